/*
 * Builds a FITS file in memory as one string, with one HDU for each of the diagram's two panels.
 * addPanel gathers the header from 80-character cards, fills it up to whole blocks, then does the
 * same with the panel's counts. FITS fixes the order of the first cards, from SIMPLE or XTENSION
 * through the NAXIS ones, so the calls that add them can't be moved about.
 */
#include "batch/picture/hess_fits_image.h"

#include <cstdint>
#include <limits>

#include "batch/io/big_endian.h"
#include "batch/shared/fits_blocks.h"

namespace quelmar::batch {
namespace {

constexpr std::size_t kCard = 80;

// A card whose value is written as given (a number or T), right-aligned in
// columns 11 to 30 as FITS's fixed format has it.
void addCard(std::string& header, const std::string& keyword, const std::string& value,
             const std::string& comment = {}) {
  std::string card = keyword;
  card.resize(8, ' ');
  card += "= ";
  // The keyword and "= " take ten columns, so padding to 20 makes the value end in column 30: "32"
  // gets 18 spaces before it.
  card += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
  if (!comment.empty()) card += " / " + comment;
  card.resize(kCard, ' ');
  header += card;
}

// A card with a string value (quotes doubled, at least 8 characters).
void addTextCard(std::string& header, const std::string& keyword, const std::string& text,
                 const std::string& comment = {}) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // The 9 counts the opening quote: "mag" gets five spaces before its closing quote.
  if (quoted.size() < 9) quoted.resize(9, ' ');
  quoted += "'";
  std::string card = keyword;
  card.resize(8, ' ');
  card += "= " + quoted;
  if (!comment.empty()) card += " / " + comment;
  card.resize(kCard, ' ');
  header += card;
}

// Rounds the length up to whole blocks and leaves an exact multiple alone: with FITS's 2880-byte
// blocks, 3000 bytes become 5760 and 2880 stay.
void padTo(std::string& bytes, char fill) {
  bytes.resize((bytes.size() + kFitsBlockBytes - 1) / kFitsBlockBytes * kFitsBlockBytes, fill);
}

void addPanel(std::string& file, const HessPanel& panel, bool primary, const char* name,
              const HessDiagram& diagram, const FigureTitle& title) {
  // One bin above 2147483647 widens every pixel of this panel; the other panel is judged by its
  // own counts.
  const bool wide =
      panel.most > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  std::string header;
  if (primary) {
    addCard(header, "SIMPLE", "T", "a FITS file");
  } else {
    addTextCard(header, "XTENSION", "IMAGE", "an image extension");
  }
  addCard(header, "BITPIX", wide ? "64" : "32", "signed integer counts");
  addCard(header, "NAXIS", "2");
  addCard(header, "NAXIS1", std::to_string(panel.x.bins), "B-V bins");
  addCard(header, "NAXIS2", std::to_string(panel.y.bins), std::string(panel.y.name) + " bins");
  if (primary) {
    addCard(header, "EXTEND", "T");
  } else {
    // FITS requires both cards in an extension; 0 and 1 are the values for a plain image.
    addCard(header, "PCOUNT", "0");
    addCard(header, "GCOUNT", "1");
  }
  addTextCard(header, "EXTNAME", name);
  addTextCard(header, "BUNIT", "count", "stars per bin");
  const HessAxis* axes[2] = {&panel.x, &panel.y};
  for (int k = 0; k < 2; ++k) {
    const HessAxis& axis = *axes[k];
    const std::string n = std::to_string(k + 1);
    // x from its first bin up; y from its last bin down (the picture's bottom row).
    const std::int32_t centre = k == 0 ? axis.first + axis.width / 2 : axis.end() - axis.width / 2;
    addTextCard(header, "CTYPE" + n, axis.name);
    addTextCard(header, "CUNIT" + n, "mag");
    addCard(header, "CRPIX" + n, "1.0", "the first pixel");
    addCard(header, "CRVAL" + n, thousandthsText(centre, 3), "its bin's centre");
    // The y step is negative because the rows start at the axis's end: with bins 20 wide ending at
    // 2000, the first row's centre is 1990 and the next one's 1970.
    addCard(header, "CDELT" + n, thousandthsText(k == 0 ? axis.width : -axis.width, 3),
            "a bin's width");
  }
  addCard(header, "NSTARS", std::to_string(diagram.stars), "completed stars");
  addCard(header, "NOUTSIDE", std::to_string(panel.outside), "completed stars outside the axes");
  addCard(header, "NROWS", std::to_string(title.rows), "rows of the table");
  addCard(header, "NREJECT", std::to_string(title.rejected), "rows rejected");
  addTextCard(header, "ORIGIN", "quelmar-batch");
  // END must be a full card and the last one, with only the padding's spaces after it.
  header += std::string("END").append(kCard - 3, ' ');
  padTo(header, ' ');
  file += header;
  std::string data;
  data.reserve(panel.counts.size() * (wide ? 8 : 4));
  // Last row first, to agree with the CRVAL2 and CDELT2 written above.
  for (std::int32_t y = panel.y.bins - 1; y >= 0; --y) {
    for (std::int32_t x = 0; x < panel.x.bins; ++x) {
      unsigned char bytes[8];
      const std::uint64_t count = panel.at(x, y);
      if (wide) {
        writeBigEndian(count, bytes);
        data.append(reinterpret_cast<const char*>(bytes), 8);
      } else {
        // The cast loses nothing here, as without wide the largest count fits 31 bits.
        writeBigEndian(static_cast<std::uint32_t>(count), bytes);
        data.append(reinterpret_cast<const char*>(bytes), 4);
      }
    }
  }
  padTo(data, '\0');
  file += data;
}

}  // namespace

std::string hessFitsBytes(const HessDiagram& diagram, const FigureTitle& title) {
  std::string file;
  // The primary HDU has to come first. Each call leaves file at a block boundary, where the next
  // HDU must begin.
  addPanel(file, diagram.magnitude, true, "MAGNITUDE", diagram, title);
  addPanel(file, diagram.colours, false, "COLOURS", diagram, title);
  return file;
}

}  // namespace quelmar::batch
