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
#include "catalogue/output_columns.h"
#include "form/star_columns.h"
#include "form/transform_texts.h"
#include "gathered_write.h"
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
bool sameDialect(const TextTableLayout& layout) {
  return layout.input.delimiter == layout.output.delimiter &&
         layout.input.quoting == layout.output.quoting;
}

// Fields [from, to) of a record written anew in the output's dialect, each
// after a delimiter except the record's first.
template <class Out, class LineOf>
void appendFieldsAnew(Out& out, const std::vector<std::string_view>& fields, std::size_t from,
                      std::size_t to, const TextTableLayout& layout, const LineOf& lineOf) {
  for (std::size_t k = from; k < to; ++k) {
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

template <class Out, class LineOf>
void appendInputFields(Out& out, std::string_view record,
                       const std::vector<std::string_view>& fields, const TextTableLayout& layout,
                       const LineOf& lineOf) {
  if (sameDialect(layout)) {
    out.append(record);
    return;
  }
  appendFieldsAnew(out, fields, 0, fields.size(), layout, lineOf);
}

// A line of the table's own (the header, VizieR's units and dashes) with one
// cell appended for each added column.
std::string extendedLine(std::string_view record, const TextTableLayout& layout, long long line,
                         std::span<const std::string> cells) {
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

// Whether a field is a number as a star's cells hold them ("16.500",
// "-1e3"), blanks around it allowed: no unit is written like that.
bool isNumber(std::string_view field) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  field = field.substr(first, field.find_last_not_of(' ') + 1 - first);
  std::size_t k = field.front() == '+' || field.front() == '-' ? 1 : 0;
  std::size_t digits = 0;
  for (; k < field.size() && field[k] >= '0' && field[k] <= '9'; ++k) ++digits;
  if (k < field.size() && field[k] == '.') {
    for (++k; k < field.size() && field[k] >= '0' && field[k] <= '9'; ++k) ++digits;
  }
  if (digits == 0) return false;
  if (k < field.size() && (field[k] == 'e' || field[k] == 'E')) {
    std::size_t at = k + 1;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) ++at;
    const std::size_t exponentStart = at;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') ++at;
    if (at > exponentStart) k = at;
  }
  return k == field.size();
}

// Whether the two records right under the header are VizieR's units line
// and the line of dashes under it: as many fields as the header each, the
// first holding units (no field a number: a star's row is no units line,
// even when a row of "-" nulls follows it) and the second all dashes, under
// every column.
bool areUnitsAndDashes(std::string_view units, std::string_view dashes, std::size_t columns,
                       TextDialect dialect) {
  std::vector<std::string_view> fields;
  std::string scratch;
  splitRecord(units, dialect, fields, scratch);
  if (fields.size() != columns) return false;
  for (std::string_view field : fields) {
    if (isNumber(field)) return false;
  }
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
    wrongFieldCountCell =
        wrongFieldCount.substr(0, wrongFieldCount.size() - layout.terminator.size());
    for (std::size_t k = 0; k < kResultFieldCount; ++k)
      appendEmptyCell(emptyResults, layout.output);
  }
  std::string completed;
  std::array<std::string, kBandCount> rejected;
  std::string wrongFieldCount;
  std::string wrongFieldCountCell;  // the same without the terminator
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
    // A blank line is no star: copied as it is, not counted.
    if (record.empty()) {
      out.append(layout.terminator);
      continue;
    }
    // The line is counted only when an error needs it.
    const auto line = [&] {
      return firstLine + countLineBreaks(chunk.substr(0, splitter.recordStart()));
    };
    if (layout.copyOnly) {
      appendInputFields(out, record, fields, layout, line);
      out.append(layout.terminator);
      continue;
    }
    ++counts.rows;
    if (fields.size() > columnCount) {
      // Kept whole and flagged, with the results and the status under their
      // own names: the header's columns, the added ones, then the surplus.
      ++counts.wrongFieldCount;
      if (sameDialect(layout)) {
        const std::size_t split = endOfFields(record, columnCount, layout.input);
        out.append(record.substr(0, split));
        out.append(endings.emptyResults);
        out.append(endings.wrongFieldCountCell);
        out.append(record.substr(split));
      } else {
        appendFieldsAnew(out, fields, 0, columnCount, layout, line);
        out.append(endings.emptyResults);
        out.append(endings.wrongFieldCountCell);
        appendFieldsAnew(out, fields, columnCount, fields.size(), layout, line);
      }
      out.append(layout.terminator);
      continue;
    }
    appendInputFields(out, record, fields, layout, line);
    if (fields.size() < columnCount) {
      // Kept whole, padded to the header's width, and flagged.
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
    } else {
      out.append(endings.emptyResults);
      out.append(endings.rejected[static_cast<std::size_t>(star.rejectedMagnitude)]);
    }
    counts.countStar(statusCode(star));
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
               (n < kResultFieldCount ? ", unit: " + std::string(kResultUnit) +
                                            ", datatype: " + std::string(kResultEcsvDatatype) + "}"
                                      : std::string(", datatype: string}"));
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
// dashes lines; linesBefore line breaks precede it in the input. Returns the
// offset of the first row, or npos when `head` does not yet hold enough of
// the table to tell (and atEnd is false); a head of comments alone at the
// end leaves layout.header empty. A later table (not firstTable) whose
// columns cannot be found is copied unchanged (layout.copyOnly, and why in
// layout.copyReason); the first one's failure is thrown.
std::size_t readTableHead(std::string_view head, bool atEnd, const TextRunOptions& options,
                          bool firstTable, long long linesBefore, TextTableLayout& layout,
                          std::string& out) {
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
  const long long headerLine = linesBefore + countLineBreaks(head.substr(0, start)) + 1;
  try {
    layout.columns = detectColumns(layout.header, options.overrides);
  } catch (const BatchError& error) {
    if (firstTable) throw;
    layout.copyOnly = true;
    std::string reason = error.what();
    reason = reason.substr(0, reason.find(" (looked for"));
    layout.copyReason = "line " + std::to_string(headerLine) + " (" + reason + ")";
  }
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
  // A table copied unchanged gets no added cells.
  const std::size_t added = layout.copyOnly ? 0 : kAddedColumnCount;
  out += extendedLine(headerRecord, layout, headerLine, std::span(names).first(added));
  if (haveThird && areUnitsAndDashes(second, third, layout.header.size(), layout.input)) {
    std::array<std::string, kAddedColumnCount> units;
    std::array<std::string, kAddedColumnCount> dashes;
    for (std::size_t k = 0; k < kAddedColumnCount; ++k) {
      units[k] = k < kResultFieldCount ? kResultUnit : "";
      dashes[k] = std::string(names[k].size(), '-');
    }
    out += extendedLine(second, layout, headerLine + 1, std::span(units).first(added));
    out += extendedLine(third, layout, headerLine + 2, std::span(dashes).first(added));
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
  std::string head;  // a table's start, until its header has been read
  // Line breaks in the bytes handed out so far: to the table's rows, and to
  // `head` once its header has been read.
  long long linesCut = 0;
  long long bytesCut = 0;  // the bytes handed out so far (where pending starts)
  bool atStart = true;     // nothing has been handed out yet
  // One layout for each table of the input (a SkyServer or VizieR download
  // can hold several, each with its own header). A deque: the layouts that
  // workers read stay in place while later ones are added.
  std::deque<TextTableLayout> layouts;
  std::vector<std::string> tablesCopied;

  // Input and output buffers kept apart, so that each comes back with the
  // room its kind needs and no chunk reallocates (large blocks are mapped
  // and unmapped by the system, which stalls every thread).
  BufferPool inputBuffers, outputBuffers;
  // Reading (this thread), transforming (the workers) and writing (the
  // writer's thread) overlap, with one thread transforming too.
  WorkerPool workers(options.threads);
  // Optional only so that an error can stop it before the layouts go.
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
    const TextTableLayout* layout = &layouts.back();
    writer->push(workers.run([layout, firstLine, job = std::move(job)]() mutable {
      transformRecords(job.input.view(), firstLine, *layout, job.output, job.counts);
      return std::move(job);
    }));
  };
  // Written in order with the chunks: each goes through the writer's queue.
  const auto writeText = [&](std::string text) {
    if (text.empty()) return;
    std::promise<ChunkResult> done;
    ChunkResult result{inputBuffers.take(), outputBuffers.take(), {}};
    result.output.append(text);
    done.set_value(std::move(result));
    writer->push(done.get_future());
  };
  // Reads a table's head from the bytes handed out to it; returns the bytes
  // that follow it (its first rows, perhaps another table) once the header
  // is read, and nothing while more bytes are needed.
  const auto takeHead = [&](std::string_view chunk, bool atEnd) -> std::optional<ByteBuffer> {
    std::string described;
    if (atStart && chunk.substr(0, 3) == "\xEF\xBB\xBF") {
      described = chunk.substr(0, 3);  // a UTF-8 BOM, kept at the start of the output
      chunk.remove_prefix(3);
    }
    atStart = false;
    head += chunk;
    TextTableLayout layout;
    layout.input = options.input;
    layout.output = options.output;
    layout.terminator = "\n";
    const bool firstTable = layouts.empty();
    const std::size_t rows =
        readTableHead(head, atEnd, options, firstTable, linesCut, layout, described);
    if (rows == std::string_view::npos) {
      if (!described.empty()) writeText(described);
      return std::nullopt;
    }
    if (layout.header.empty()) {
      // Comments (and blank lines) alone at the end: after a table, kept.
      if (!firstTable) writeText(std::move(head));
      head.clear();
      return std::nullopt;
    }
    layouts.push_back(std::move(layout));
    if (layouts.back().copyOnly) tablesCopied.push_back(layouts.back().copyReason);
    writeText(std::move(described));
    linesCut += countLineBreaks(std::string_view(head).substr(0, rows));
    headDone = true;
    ByteBuffer rest = inputBuffers.take();
    rest.append(std::string_view(head).substr(rows));
    head.clear();
    head.shrink_to_fit();
    return rest;
  };
  // Hands out whole records: to a table's head until its header is read,
  // then as a chunk of its rows, cut where another table starts.
  const auto handOut = [&](ByteBuffer chunk, bool atEnd) {
    while (true) {
      if (!headDone) {
        std::optional<ByteBuffer> rest = takeHead(chunk.view(), atEnd);
        inputBuffers.give(std::move(chunk));
        if (!rest) return;
        chunk = std::move(*rest);
      }
      const std::size_t next =
          options.input.ecsv ? std::string_view::npos : findTableStart(chunk.view(), options.input);
      if (next == std::string_view::npos) {
        if (chunk.empty()) {
          inputBuffers.give(std::move(chunk));
        } else {
          submit(std::move(chunk));
        }
        return;
      }
      ByteBuffer later = inputBuffers.take();
      later.append(chunk.view().substr(next));
      chunk.truncate(next);
      if (!chunk.empty()) submit(std::move(chunk));
      headDone = false;
      chunk = std::move(later);
    }
  };

  bool atEnd = false;
  try {
    while (!atEnd) {
      // Read straight into the pending bytes: no copy on the way.
      const std::size_t before = pending.size();
      if (pending.capacity() - before < readSize) {
        // A record longer than a read: its room grows by half, but never
        // far past the record limit, where it stops.
        const std::size_t grown =
            std::max(pending.capacity() + pending.capacity() / 2, before + readSize);
        pending.reserve(
            std::max(before + readSize, std::min(grown, options.maxRecordBytes + readSize)));
      }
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
      const auto linesBeforePending = [&] {
        return linesCut + (headDone ? 0 : countLineBreaks(head));
      };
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
      handOut(std::move(chunk), atEnd);
    }
  } catch (...) {
    writer.reset();  // waits for the work in flight: no thread outlives the layouts it reads
    throw;
  }
  RowCounts counts = writer->finish();
  if (layouts.empty()) throw BatchError("the input is empty: it has no header line");
  counts.tablesCopied = std::move(tablesCopied);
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
