// ECSV's YAML header as the tool reads and writes it: the units of the
// datatype list in either YAML style and with any line end, and the header
// written back with the added columns after the list.
#include "batch/text/ecsv_header.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "catalogue/output_columns.h"

namespace quelmar::batch {
namespace {

using Units = std::map<std::string, std::string, std::less<>>;

// Both headers are built with bare line feeds and then rewritten with each of three line ends, so
// six texts must give the same map. The id column carries no unit and must be absent from the map,
// not present with an empty one.
TEST(EcsvHeader, UnitsComeFromTheDatatypeListInEitherStyleAndWithAnyLineEnd) {
  const std::string flow =
      "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: u, unit: mag, datatype: float32}\n"
      "# - {name: e_u, unit: 'mmag', datatype: float32}\n# - {name: id, datatype: int64}\n"
      "# schema: astropy-2.0\n";
  const std::string block =
      "# %ECSV 1.0\n# ---\n# datatype:\n# - name: u\n#   unit: mag\n#   datatype: float32\n"
      "# - name: e_u\n#   unit: \"mmag\"\n#   datatype: float32\n# - name: id\n"
      "#   datatype: int64\n";
  const Units expected{{"e_u", "mmag"}, {"u", "mag"}};
  for (const std::string& header : {flow, block}) {
    for (const std::string ending : {"\n", "\r\n", "\r"}) {
      std::string text = header;
      // The search resumes past the inserted ending, because "\r\n" itself holds a '\n': resuming
      // at its start would find that one again and never finish.
      for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
        text.replace(at, 1, ending);
        at += ending.size();
      }
      SCOPED_TRACE(text);
      EXPECT_EQ(ecsvColumnUnits(text), expected);
    }
  }
}

TEST(EcsvHeader, TheAddedColumnsFollowTheDatatypeListInTheTablesLineEnds) {
  std::array<std::string, catalogue::kAddedColumnCount> names;
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = "c" + std::to_string(k);
  const std::string written = ecsvHeaderWithResults(
      "# %ECSV 1.0\r\n# ---\r\n# datatype:\r\n# - {name: u, datatype: float32}\r\n"
      "# schema: astropy-2.0\r\n",
      names, "\r\n");
  const std::size_t first = written.find("# - {name: c0, unit: mag, datatype: float32}\r\n");
  ASSERT_NE(first, std::string::npos) << written;
  // A missing u line fails here too, since find then gives npos, which is greater than any
  // position.
  EXPECT_LT(written.find("# - {name: u, datatype: float32}\r\n"), first);
  const std::string last = "# - {name: " + names.back() + ", datatype: string}\r\n";
  // The end of the last added entry must be the very start of the schema line, so nothing may
  // stand between the list and the keys after it.
  EXPECT_EQ(written.find(last) + last.size(), written.find("# schema: astropy-2.0\r\n"));
  EXPECT_EQ(written.find('\n', 0), written.find("\r\n") + 1) << "every line ends in CR LF";
}

}  // namespace
}  // namespace quelmar::batch
