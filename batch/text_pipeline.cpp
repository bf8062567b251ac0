#include "text_pipeline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "batch_error.h"
#include "byte_buffer.h"
#include "form/transform_texts.h"
#include "gathered_write.h"
#include "output_columns.h"
#include "worker_pool.h"

namespace quelmar::batch {
namespace {

struct ChunkResult {
  ByteBuffer input;   // the chunk's records, kept to be reused
  ByteBuffer output;  // its output records
  RowCounts counts;
};

// Room for a chunk's output: its records plus the result cells of each of
// its lines, so that the buffer does not grow by doubling past what it needs.
std::size_t outputEstimate(std::string_view chunk, long long lines) {
  return chunk.size() + static_cast<std::size_t>(lines + 1) * 160;
}

// Buffers that have been written out, kept for the next chunks: allocating
// fresh ones for every chunk would leave the allocator holding many. Shared
// by the reading and the writing thread.
class BufferPool {
 public:
  ByteBuffer take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    ByteBuffer buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.clear();
    return buffer;
  }
  void give(ByteBuffer buffer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<ByteBuffer> spare_;
};

// Writes the chunks' outputs in input order on a thread of its own, so that
// reading, transforming and writing overlap: the reading thread hands over
// each chunk's work and goes on reading while earlier chunks are written.
class OrderedWriter {
 public:
  OrderedWriter(const PieceWriter& output, BufferPool& inputs, BufferPool& outputs,
                std::size_t maxQueued)
      : output_(output), inputs_(inputs), outputs_(outputs), maxQueued_(maxQueued), thread_([this] {
          run();
        }) {}
  ~OrderedWriter() { stop(false); }
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Queues a chunk's work, waiting while maxQueued are queued or being
  // written. Throws what the writing has thrown.
  void push(std::future<ChunkResult> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The chunks being written count too, so that memory stays flat.
    changed_.wait(lock, [this] {
      return queue_.size() + std::max<std::size_t>(writing_, 1) <= maxQueued_ || error_;
    });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(work));
    changed_.notify_all();
  }

  // Waits until every chunk is written; returns their counts or throws the
  // first error (of a transformation or of the writing).
  RowCounts finish() {
    stop(true);
    if (error_) std::rethrow_exception(error_);
    return counts_;
  }

 private:
  // Ends the thread: after writing what is queued (write), or only waiting
  // for the queued work to end (after an error elsewhere).
  void stop(bool write) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) return;
      closing_ = true;
      discard_ = !write;
      changed_.notify_all();
    }
    thread_.join();
  }

  void run() {
    std::vector<ChunkResult> results;
    std::vector<std::string_view> pieces;
    while (true) {
      std::future<ChunkResult> first;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        first = std::move(queue_.front());
        queue_.pop_front();
        writing_ = 1;
      }
      try {
        results.clear();
        results.push_back(first.get());
        // The chunks after it that are already transformed go out with it,
        // in one vectored write of about kGatheredBytes.
        std::size_t gathered = results.back().output.size();
        bool discard = false;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          while (!queue_.empty() && gathered < kGatheredBytes &&
                 queue_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            std::future<ChunkResult> ready = std::move(queue_.front());
            queue_.pop_front();
            ++writing_;
            results.push_back(ready.get());
            gathered += results.back().output.size();
          }
          discard = discard_ || error_ != nullptr;
        }
        if (!discard) {
          pieces.clear();
          for (const ChunkResult& result : results) pieces.push_back(result.output.view());
          output_(pieces);
          for (const ChunkResult& result : results) counts_ += result.counts;
        }
        for (ChunkResult& result : results) {
          inputs_.give(std::move(result.input));
          outputs_.give(std::move(result.output));
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
      // Room for more work only now that these chunks' buffers are back.
      const std::lock_guard<std::mutex> lock(mutex_);
      writing_ = 0;
      changed_.notify_all();
    }
  }

  // Writes of a few chunks: large enough that a system call costs little,
  // small enough that the chunks' buffers soon come back to the reader.
  static constexpr std::size_t kGatheredBytes = std::size_t{1} << 20;

  const PieceWriter& output_;
  BufferPool& inputs_;
  BufferPool& outputs_;
  const std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::future<ChunkResult>> queue_;
  std::size_t writing_ = 0;  // chunks taken from the queue and not yet written
  bool closing_ = false;
  bool discard_ = false;
  std::exception_ptr error_;
  RowCounts counts_;
  std::thread thread_;
};

// An empty cell: nothing, or "" in ECSV.
template <class Out>
void appendEmptyCell(Out& out, TextDialect dialect) {
  out += dialect.delimiter;
  if (dialect.ecsv) out.append("\"\"");
}

// A record's input fields: its bytes as they were when the output has the
// input's dialect, else each field written anew. TSV cannot hold a tab or a
// line break in a field: such a field stops the run, naming lineOf(), the
// record's line.
template <class Out, class LineOf>
void appendInputFields(Out& out, std::string_view record,
                       const std::vector<std::string_view>& fields, const TextTableLayout& layout,
                       const LineOf& lineOf) {
  if (layout.input.delimiter == layout.output.delimiter &&
      layout.input.quoting == layout.output.quoting) {
    out.append(record);
    return;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (!layout.output.quoting && fields[k].find_first_of("\t\r\n") != std::string_view::npos) {
      const std::string column = k < layout.header.size() ? layout.header[k] : "";
      throw BatchError("line " + std::to_string(lineOf()) + ", column " + std::to_string(k + 1) +
                       (column.empty() ? "" : " (" + column + ")") +
                       ": the field holds a tab or a line break, which TSV cannot hold; write "
                       "CSV instead (--output-format csv)");
    }
    if (k > 0) out += layout.output.delimiter;
    appendField(out, fields[k], layout.output);
  }
}

// A line of the table's own (the header, VizieR's units and dashes) with one
// cell appended for each added column.
std::string extendedLine(std::string_view record, const TextTableLayout& layout, long long line,
                         const std::array<std::string, kAddedColumnCount>& cells) {
  std::vector<std::string_view> fields;
  std::string scratch;
  splitRecord(record, layout.input, fields, scratch);
  std::string out;
  appendInputFields(out, record, fields, layout, [line] { return line; });
  for (const std::string& cell : cells) {
    out += layout.output.delimiter;
    appendField(out, cell, layout.output);
  }
  out.append(layout.terminator);
  return out;
}

// Whether two records after the header are VizieR's units line and the line
// of dashes under it: as many fields as the header each, and the second all
// dashes, under every column.
bool areUnitsAndDashes(std::string_view units, std::string_view dashes, std::size_t columns,
                       TextDialect dialect) {
  std::vector<std::string_view> fields;
  std::string scratch;
  splitRecord(units, dialect, fields, scratch);
  if (fields.size() != columns) return false;
  splitRecord(dashes, dialect, fields, scratch);
  if (fields.size() != columns) return false;
  for (std::string_view field : fields) {
    if (field.empty() || field.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

// What ends every output record of a table, written once: the status cell
// of each outcome with the terminator, and the empty results of a row
// without them.
struct RecordEndings {
  explicit RecordEndings(const TextTableLayout& layout) {
    const auto ending = [&layout](std::string_view status) {
      std::string cell(1, layout.output.delimiter);
      appendField(cell, status, layout.output);  // quoted where it has a space in ECSV
      cell.append(layout.terminator);
      return cell;
    };
    completed = ending(kCompletedMessage);
    for (std::size_t band = 0; band < kBandCount; ++band) {
      rejected[band] = ending(kMagnitudeErrorMessages[band]);
    }
    wrongFieldCount = ending(kWrongFieldCountStatus);
    for (std::size_t k = 0; k < kResultFieldCount; ++k)
      appendEmptyCell(emptyResults, layout.output);
  }
  std::string completed;
  std::array<std::string, kBandCount> rejected;
  std::string wrongFieldCount;
  std::string emptyResults;
};

// The longest cell a result can take: its delimiter and a "%.3f" text.
constexpr std::size_t kResultCellRoom = 1 + kMaxThreeDecimalLength + 1;

// Writes result K of a completed star at out, with the delimiter before
// it; an absent uncertainty is an empty cell. Returns the end.
template <std::size_t K>
char* writeResultCell(char* out, const StarTransform& star, TextDialect dialect) {
  constexpr const ResultQuantity& quantity = kResultQuantities[K];
  *out++ = dialect.delimiter;
  const float value = quantity.valueIn(star.magnitudes, star.uncertainties);
  if (!isAbsentResult(quantity, value)) return writeThreeDecimals(value, out);
  if (dialect.ecsv) {
    out[0] = '"';
    out[1] = '"';
    out += 2;
  }
  return out;
}

template <std::size_t... K>
char* writeResultCells(char* out, const StarTransform& star, TextDialect dialect,
                       std::index_sequence<K...>) {
  ((out = writeResultCell<K>(out, star, dialect)), ...);
  return out;
}

}  // namespace

void transformRecords(std::string_view chunk, long long firstLine, const TextTableLayout& layout,
                      ByteBuffer& out, RowCounts& counts) {
  const RecordEndings endings(layout);
  std::vector<std::string_view> fields;
  RecordSplitter splitter(chunk, layout.input);
  std::string_view record;
  const std::size_t columnCount = layout.header.size();
  while (splitter.next(record, fields)) {
    ++counts.rows;
    // The line is counted only when an error needs it.
    const auto line = [&] {
      return firstLine + countLineBreaks(chunk.substr(0, splitter.recordStart()));
    };
    appendInputFields(out, record, fields, layout, line);
    if (fields.size() != columnCount) {
      // Kept whole, padded to the header's width when short, and flagged.
      for (std::size_t k = fields.size(); k < columnCount; ++k) appendEmptyCell(out, layout.output);
      out.append(endings.emptyResults);
      out.append(endings.wrongFieldCount);
      ++counts.wrongFieldCount;
      continue;
    }
    InputTexts inputs;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      const int column = layout.columns[role];
      inputs[role] = column >= 0 ? fields[static_cast<std::size_t>(column)] : std::string_view();
    }
    const StarTransform star = transformInputTexts(inputs);
    if (star.completed()) {
      char* const cells = out.room(kResultFieldCount * kResultCellRoom);
      out.commit(writeResultCells(cells, star, layout.output,
                                  std::make_index_sequence<kResultFieldCount>()));
      out.append(endings.completed);
      ++counts.completed;
    } else {
      const auto band = static_cast<std::size_t>(star.rejectedMagnitude);
      out.append(endings.emptyResults);
      out.append(endings.rejected[band]);
      ++counts.rejectedMagnitude[band];
    }
  }
}

namespace {

// An ECSV header with the added columns described after the last entry of
// its datatype list: the results as float32 in mag, the status as a string.
std::string ecsvHeaderWithResults(std::string_view comments,
                                  const std::array<std::string, kAddedColumnCount>& names,
                                  std::string_view terminator) {
  std::vector<std::string_view> lines;
  for (std::size_t offset = 0; offset < comments.size();) {
    std::size_t end = comments.find_first_of("\r\n", offset);
    if (end == std::string_view::npos) end = comments.size();
    lines.push_back(comments.substr(offset, end - offset));
    offset = end < comments.size() && comments.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
  }
  // The datatype list: "# datatype:", then its entries "# - ..." and their
  // continuation lines "#   ...".
  std::size_t insertAt = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("# datatype:", 0) != 0) continue;
    insertAt = k + 1;
    while (insertAt < lines.size() &&
           (lines[insertAt].rfind("# -", 0) == 0 || lines[insertAt].rfind("#  ", 0) == 0)) {
      ++insertAt;
    }
  }
  if (insertAt == lines.size() && lines.size() > 0 && lines.back().rfind("# schema", 0) == 0) {
    --insertAt;
  }
  std::string out;
  for (std::size_t k = 0; k <= lines.size(); ++k) {
    if (k == insertAt) {
      for (std::size_t n = 0; n < kAddedColumnCount; ++n) {
        out += "# - {name: " + names[n] +
               (n < kResultFieldCount ? ", unit: mag, datatype: float32}" : ", datatype: string}");
        out.append(terminator);
      }
    }
    if (k < lines.size()) {
      out.append(lines[k]);
      out.append(terminator);
    }
  }
  return out;
}

// The start of a table, up to and including the lines that describe its
// columns: what comes before the header, the header, and VizieR's units and
// dashes lines. Returns the offset of the first row, or npos when `head`
// does not yet hold enough of the table to tell (and atEnd is false).
std::size_t readTableHead(std::string_view head, bool atEnd, const TextRunOptions& options,
                          TextTableLayout& layout, std::string& out) {
  RecordSplitter reader(head, options.input);
  std::vector<std::string_view> fields;
  std::string_view record;
  // Comment and blank lines before the header, copied as they are.
  std::size_t start = 0;
  while (true) {
    start = reader.offset();
    if (!reader.next(record, fields)) return atEnd ? head.size() : std::string_view::npos;
    if (!(record.empty() || record.front() == '#')) break;
  }
  const std::size_t offset = reader.offset();
  // Three records (the header, and perhaps units and dashes) or the end.
  std::string_view second, third;
  const bool haveSecond = reader.next(second, fields);
  const bool haveThird = haveSecond && reader.next(third, fields);
  const std::size_t probe = reader.offset();
  if (!haveThird && !atEnd) return std::string_view::npos;

  if (options.input.ecsv) {
    // "# delimiter: ','" in the header replaces the space.
    const std::string_view comments = head.substr(0, start);
    const std::size_t at = comments.find("# delimiter: ");
    if (at != std::string_view::npos && at + 14 < comments.size()) {
      const char quote = comments[at + 13];
      const char delimiter = quote == '\'' || quote == '"' ? comments[at + 14] : quote;
      layout.input.delimiter = delimiter;
      if (layout.output.ecsv) layout.output.delimiter = delimiter;
    }
  }
  std::string_view headerRecord = record;
  std::string scratch;
  splitRecord(headerRecord, layout.input, fields, scratch);
  layout.header.assign(fields.begin(), fields.end());
  layout.columns = detectColumns(layout.header, options.overrides);
  const std::string_view ending =
      head.substr(start + headerRecord.size(), offset - start - headerRecord.size());
  layout.terminator = ending == "\r\n" ? "\r\n" : ending == "\r" ? "\r" : "\n";

  // The comments, as they were; ECSV's YAML header with the new columns
  // described, or left out when the output is another format.
  const std::string_view comments = head.substr(0, start);
  if (!options.input.ecsv) {
    out.append(comments);
  } else if (options.output.ecsv) {
    out += ecsvHeaderWithResults(comments, addedColumnNames(layout.header), layout.terminator);
  }
  const auto names = addedColumnNames(layout.header);
  const long long headerLine = countLineBreaks(head.substr(0, start)) + 1;
  out += extendedLine(headerRecord, layout, headerLine, names);
  if (haveThird && areUnitsAndDashes(second, third, layout.header.size(), layout.input)) {
    std::array<std::string, kAddedColumnCount> units;
    std::array<std::string, kAddedColumnCount> dashes;
    for (std::size_t k = 0; k < kAddedColumnCount; ++k) {
      units[k] = k < kResultFieldCount ? "mag" : "";
      dashes[k] = std::string(names[k].size(), '-');
    }
    out += extendedLine(second, layout, headerLine + 1, units);
    out += extendedLine(third, layout, headerLine + 2, dashes);
    return probe;
  }
  return offset;
}

}  // namespace

RowCounts runTextTable(const ByteReader& input, const PieceWriter& output,
                       const TextRunOptions& options) {
  RecordBoundaryScanner scanner(options.input);
  ByteBuffer pending;  // bytes read but not yet handed out as whole records
  // The chunks in flight share a fixed budget, so memory stays flat with
  // many threads too.
  const std::size_t inFlightBudget = 4u << 20;
  const std::size_t maxInFlight = options.threads + 2;  // every thread busy while one is written
  const std::size_t readSize = std::clamp<std::size_t>(inFlightBudget / maxInFlight, 1,
                                                       std::max<std::size_t>(1, options.readBlock));
  bool headDone = false;
  std::string head;        // the table's start, until its header has been read
  long long linesCut = 0;  // line breaks in the bytes handed out so far
  long long bytesCut = 0;  // the bytes handed out so far (where pending starts)
  TextTableLayout layout{options.input, options.output, {}, {}, "\n"};

  // Input and output buffers kept apart, so that each comes back with the
  // room its kind needs and no chunk reallocates (large blocks are mapped
  // and unmapped by the system, which stalls every thread).
  BufferPool inputBuffers, outputBuffers;
  // Reading (this thread), transforming (the workers) and writing (the
  // writer's thread) overlap, with one thread transforming too.
  WorkerPool workers(options.threads);
  // Optional only so that an error can stop it before the layout goes.
  std::optional<OrderedWriter> writer(std::in_place, output, inputBuffers, outputBuffers,
                                      maxInFlight);
  const auto submit = [&](ByteBuffer chunk) {
    const long long firstLine = linesCut + 1;
    const long long lines = countLineBreaks(chunk.view());
    linesCut += lines;
    ChunkResult job{std::move(chunk), outputBuffers.take(), {}};
    // Allocated here, on the reading thread: buffers that worker threads
    // allocated would stay in their own arenas when freed.
    job.output.reserve(outputEstimate(job.input.view(), lines));
    writer->push(workers.run([&layout, firstLine, job = std::move(job)]() mutable {
      transformRecords(job.input.view(), firstLine, layout, job.output, job.counts);
      return std::move(job);
    }));
  };
  const auto takeHead = [&](std::string_view chunk, bool atEnd) {
    if (head.empty() && chunk.substr(0, 3) == "\xEF\xBB\xBF")
      chunk.remove_prefix(3);  // a UTF-8 BOM
    head += chunk;
    std::string described;
    const std::size_t rows = readTableHead(head, atEnd, options, layout, described);
    if (rows == std::string_view::npos) return;
    headDone = !layout.header.empty();
    if (!described.empty()) output({{std::string_view(described)}});
    linesCut = countLineBreaks(std::string_view(head).substr(0, rows));
    ByteBuffer rest = inputBuffers.take();
    rest.append(std::string_view(head).substr(rows));
    head.clear();
    head.shrink_to_fit();
    if (headDone && !rest.empty()) submit(std::move(rest));
  };

  bool atEnd = false;
  try {
    while (!atEnd) {
      // Read straight into the pending bytes: no copy on the way.
      const std::size_t before = pending.size();
      char* const room = pending.room(readSize);
      const std::size_t got = input(room, readSize);
      pending.commit(room + got);
      atEnd = got == 0;
      if (options.bytesRead != nullptr) *options.bytesRead += static_cast<long long>(got);
      const std::size_t found = scanner.scan(pending.view().substr(before));
      std::size_t cut = found == RecordBoundaryScanner::kNoBoundary ? 0 : before + found;
      // The line breaks before the pending bytes; the line of the quote that
      // opens the field still open, which is in the pending bytes (no
      // record is handed out before it is whole).
      const auto linesBeforePending = [&] { return headDone ? linesCut : countLineBreaks(head); };
      const auto openQuoteLine = [&] {
        const auto quote = static_cast<std::size_t>(scanner.openQuoteOffset() - bytesCut);
        return linesBeforePending() + 1 + countLineBreaks(pending.view().substr(0, quote));
      };
      if (atEnd) {
        if (scanner.insideQuotes()) {
          throw BatchError("line " + std::to_string(openQuoteLine()) +
                           ": the input ends inside a quoted field that opens there");
        }
        cut = pending.size();  // the last record may lack its terminator
      } else if (cut == 0 && pending.size() > options.maxRecordBytes) {
        const long long line = scanner.insideQuotes() ? openQuoteLine() : linesBeforePending() + 1;
        throw BatchError("line " + std::to_string(line) + ": a record longer than " +
                         std::to_string(options.maxRecordBytes >> 20) +
                         " MiB starts here (a quote that is never closed?)");
      }
      if (cut == 0 && !atEnd) continue;
      // The chunk takes the pending bytes whole; what follows the cut (part
      // of a record) moves to a fresh buffer.
      ByteBuffer chunk = std::move(pending);
      pending = inputBuffers.take();
      pending.reserve(readSize + (chunk.size() - cut));
      pending.append(chunk.view().substr(cut));
      chunk.truncate(cut);
      bytesCut += static_cast<long long>(cut);
      if (!headDone) {
        takeHead(chunk.view(), atEnd);
        inputBuffers.give(std::move(chunk));
      } else if (!chunk.empty()) {
        submit(std::move(chunk));
      }
    }
  } catch (...) {
    writer.reset();  // waits for the work in flight: no thread outlives the layout it reads
    throw;
  }
  RowCounts counts = writer->finish();
  if (!headDone) throw BatchError("the input is empty: it has no header line");
  return counts;
}

RowCounts runTextTable(std::FILE* input, std::FILE* output, const TextRunOptions& options) {
  const ByteReader read = [input](char* buffer, std::size_t capacity) {
    const std::size_t got = std::fread(buffer, 1, capacity, input);
    if (got < capacity && std::ferror(input)) {
      throw BatchError(std::string("cannot read the input: ") + std::strerror(errno));
    }
    return got;
  };
  const PieceWriter write = [output](std::span<const std::string_view> pieces) {
    if (!writeGathered(output, pieces)) {
      throw BatchError(std::string("cannot write the output: ") + std::strerror(errno));
    }
  };
  return runTextTable(read, write, options);
}

}  // namespace quelmar::batch
