// How a delimited-text table is run: its dialects in and out, the columns
// chosen, the threads, and the bounds on what is held in memory. Shared by
// the pipeline, the table heads and the Dask blocks.
#pragma once

#include <atomic>
#include <cstddef>

#include "batch/io/byte_stream.h"
#include "batch/shared/in_flight.h"
#include "batch/shared/star_bins.h"
#include "batch/text/delimited_text.h"
#include "catalogue/column_detection.h"

namespace quelmar::batch {

class ByteBuffer;
struct TextTableLayout;

struct TextRunOptions {
  TextDialect input = kCsv;
  TextDialect output = kCsv;
  catalogue::ColumnOverrides overrides;
  // How messages name a column's option.
  catalogue::OptionStyle optionStyle = catalogue::OptionStyle::CommandLine;
  // Threads that transform; 0: the caller's thread reads, transforms and
  // writes alone (one task of many on a machine whose cores are all busy).
  unsigned threads = 1;
  // With threads 0, the buffer the output ends up in, when the caller keeps
  // it in memory (the writer appends to it): the rows are transformed
  // straight into it, not copied there chunk by chunk.
  ByteBuffer* outputInMemory = nullptr;
  std::atomic<long long>* bytesRead = nullptr;  // progress, when not null
  std::size_t readBlock = 1 << 20;  // bytes read at a time, and so the size of a chunk of work
  std::size_t maxRecordBytes = kMaxRecordBytes;
  // Line breaks of the file between the first table's head and the bytes
  // that follow it here (a block of a file cut for several tasks), so that
  // messages name the file's lines.
  long long linesSkipped = 0;
  // The first table's layout, when another task has read its head: the
  // input then starts at its rows, and linesSkipped counts every line
  // break of the file before them, the head's included.
  const TextTableLayout* knownLayout = nullptr;
  const std::atomic<bool>* stop = nullptr;  // see stopWhenAsked
  // When given: where the completed stars are binned for a picture.
  StarBinning* binning = nullptr;
};

}  // namespace quelmar::batch
