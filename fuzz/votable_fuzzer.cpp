// Feeds arbitrary bytes to the catalogue tool's VOTable reader, after a
// header that declares u, g, r, i (and one field of the input's choosing)
// and a TABLEDATA or BINARY2 opening, and checks what it writes: whenever
// the run succeeds, its output is well-formed XML (read again by expat).
// A document it cannot read must be reported, not crash. The rows read
// from the bytes on threads and the rows read by the parser alone must
// give the same bytes, or the same message, whatever the pieces the
// document comes in (1 to 97 bytes, or 1 to 30 varying), a long token
// before the rows, and expat's deferred parse of one on or off; so must
// TABLEDATA rows written as BINARY2 (when the first byte asks for it).
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "batch/votable/votable.h"
#include "catalogue/catalogue_error.h"

namespace {

bool wellFormed(const std::string& document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::batch;
  // The first byte picks the serialization; the rest follows the opening,
  // so that most inputs reach the rows.
  if (size == 0) return 0;
  const bool binary2 = (data[0] & 1) != 0;
  const bool raw = (data[0] & 2) != 0;  // the whole document from the input
  const bool varying = (data[0] & 4) != 0;
  const bool longToken = (data[0] & 8) != 0;
  const std::optional<bool> deferral =
      (data[0] & 16) != 0 ? std::optional<bool>((data[0] & 32) != 0) : std::nullopt;
  const bool asBinary2 = (data[0] & 64) != 0;  // TABLEDATA rows written as BINARY2
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string input;
  if (raw) {
    input.assign(rest);
  } else {
    input =
        "<?xml version=\"1.0\"?><VOTABLE><RESOURCE><TABLE><FIELD name=\"u\" datatype=\"float\"/>"
        "<FIELD name=\"g\" datatype=\"double\"/><FIELD name=\"r\" datatype=\"short\"/>"
        "<FIELD name=\"i\" datatype=\"float\"/><FIELD name=\"x\" datatype=\"char\" "
        "arraysize=\"*\"/>";
    if (longToken) {
      input += "<PARAM name=\"moc\" datatype=\"char\" arraysize=\"*\" value=\"" +
               std::string(5000, 'x') + "\"/>";
    }
    input += "<DATA>";
    input += binary2 ? "<BINARY2><STREAM encoding=\"base64\">" : "<TABLEDATA>";
    input.append(rest);
  }
  // Documents arrive in pieces: of one size, or of 1 to 30 bytes as the
  // input's own bytes say.
  const std::size_t block = 1 + size % 97;
  // The output, or "!" and the message.
  const auto runWith = [&](bool rowsOnThreads) {
    std::size_t offset = 0, pieces = 0;
    const ByteReader read = [&](char* buffer, std::size_t capacity) {
      const std::size_t piece =
          varying && !rest.empty()
              ? 1 + static_cast<unsigned char>(rest[pieces++ % rest.size()]) % 30
              : block;
      const std::size_t n = std::min({capacity, piece, input.size() - offset});
      std::copy_n(input.data() + offset, n, buffer);
      offset += n;
      return n;
    };
    std::string output;
    const ByteWriter write = [&](std::string_view bytes) { output.append(bytes); };
    VoTableRunOptions options;
    options.threads = 2;
    options.rowsOnThreads = rowsOnThreads;
    if (rowsOnThreads) options.reparseDeferral = deferral;
    options.binary2Output = asBinary2;
    try {
      runVoTable(read, write, options);
    } catch (const catalogue::CatalogueError& error) {
      return "!" + std::string(error.what());
    }
    return output;
  };
  const std::string output = runWith(false);
  const std::string onThreads = runWith(true);
  if (output != onThreads) {
    std::fprintf(stderr, "the parser alone:\n%s\n\nthe rows on threads:\n%s\n", output.c_str(),
                 onThreads.c_str());
    std::abort();
  }
  if (output.starts_with("!")) return 0;
  if (!wellFormed(output)) {
    std::fprintf(stderr, "the output is not well-formed XML:\n%s\n", output.c_str());
    std::abort();
  }
  return 0;
}
