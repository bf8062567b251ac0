// The catalogue tool on delimited text: streams the input in chunks of whole
// records, transforms the chunks on several threads and writes them in
// input order, so memory stays flat whatever the size of the input.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "column_detection.h"
#include "delimited_text.h"
#include "row_counts.h"

namespace quelmar::batch {

struct TextRunOptions {
  TextDialect input = kCsv;
  TextDialect output = kCsv;
  ColumnOverrides overrides;
  unsigned threads = 1;                         // 1 or more
  std::atomic<long long>* bytesRead = nullptr;  // progress, when not null
  std::size_t readBlock = 1 << 20;  // bytes read at a time, and so the size of a chunk of work
};

// How the rows of one table are read and written.
struct TextTableLayout {
  TextDialect input;
  TextDialect output;
  std::size_t columnCount;  // fields in the header
  ColumnChoice columns;
  std::string_view terminator;  // "\n" or "\r\n", as the input's header
};

// Transforms every record of chunk (whole records, header excluded),
// appending each output record to out: the input fields unchanged (a short
// row padded with empty fields), the eighteen result cells (empty for an
// absent uncertainty and for a rejected row) and the status.
void transformRecords(std::string_view chunk, const TextTableLayout& layout, std::string& out,
                      RowCounts& counts);

// Runs the whole table from input to output. Throws BatchError for an
// input that cannot be read or parsed (naming the line), or no header.
RowCounts runTextTable(std::FILE* input, std::FILE* output, const TextRunOptions& options);

}  // namespace quelmar::batch
