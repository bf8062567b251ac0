// A TABLEDATA cell's text as its FIELD's BINARY2 bytes, for a table whose
// rows are written as BINARY2: numbers read exactly (std::from_chars, no
// locale), integers in their type's range, strings within their arraysize.
#pragma once

#include <string>
#include <string_view>

#include "batch/io/byte_buffer.h"
#include "batch/votable/votable_fields.h"

namespace quelmar::batch {

// Appends the bytes of a cell of `field` (named `name` in messages) whose
// text is `text` onto out: a variable-size field's 4-byte count, then its
// elements big-endian. Numbers and booleans are read from text separated
// by blanks (booleans and bits may also run together: "TFT", "0110"); a
// char field's text is its bytes, a unicodeChar field's UTF-16. An empty
// (or all-blank) text of a field that is not char or unicodeChar is a null
// cell: its elements are zeros (NaN for floating types, '?' for booleans)
// and the function returns true. Returns false for any other cell.
// Throws CatalogueError naming the FIELD for a text that is no value of its
// type, an integer out of its type's range, or more elements (characters)
// than the arraysize holds, or fewer than a fixed one needs.
bool appendBinaryCell(const FieldLayout& field, const std::string& name, std::string_view text,
                      ByteBuffer& out);

// The bytes a null cell of `field` takes (a variable-size one: its count
// of 0 alone), as appendBinaryCell writes it for an empty text.
void appendNullCell(const FieldLayout& field, ByteBuffer& out);

}  // namespace quelmar::batch
