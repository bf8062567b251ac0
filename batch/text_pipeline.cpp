#include "text_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <vector>

#include "batch_error.h"
#include "form/transform_texts.h"
#include "output_columns.h"

namespace quelmar::batch {
namespace {

struct ChunkResult {
  std::string input;   // the chunk's records, kept to be reused
  std::string output;  // its output records
  RowCounts counts;
};

// Room for a chunk's output: its records plus the result cells of each,
// so that the buffer does not grow by doubling past what it needs.
std::size_t outputEstimate(std::string_view chunk) {
  const auto rows = static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n')) + 1;
  return chunk.size() + rows * 160;
}

// Buffers that have been written out, kept for the next chunks: allocating
// fresh ones for every chunk would leave the allocator holding many.
class BufferPool {
 public:
  std::string take() {
    if (spare_.empty()) return {};
    std::string buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.clear();
    return buffer;
  }
  void give(std::string buffer) { spare_.push_back(std::move(buffer)); }

 private:
  std::vector<std::string> spare_;
};

void appendResults(std::string& out, const TransformOutcome& outcome, TextDialect dialect) {
  for (const NumberText& text : outcome.results) {
    out += dialect.delimiter;
    // An absent uncertainty is shown as one space in the window: here, empty.
    if (text.view() != kAbsentUncertaintyText) out.append(text.view());
  }
}

void appendEmptyResults(std::string& out, TextDialect dialect) {
  out.append(kResultFieldCount, dialect.delimiter);
}

// A record's input fields: its bytes as they were when the output has the
// input's dialect, else each field written anew.
void appendInputFields(std::string& out, std::string_view record,
                       const std::vector<std::string_view>& fields, const TextTableLayout& layout) {
  if (layout.input.delimiter == layout.output.delimiter &&
      layout.input.quoting == layout.output.quoting) {
    out.append(record);
    return;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += layout.output.delimiter;
    appendField(out, fields[k], layout.output);
  }
}

std::string headerLine(const std::vector<std::string_view>& fields, const TextTableLayout& layout,
                       std::string_view rawHeader) {
  std::string out;
  appendInputFields(out, rawHeader, fields, layout);
  for (std::string_view name : kResultColumnNames) {
    out += layout.output.delimiter;
    out.append(name);
  }
  out += layout.output.delimiter;
  out.append(kStatusColumnName);
  out.append(layout.terminator);
  return out;
}

void writeAll(std::FILE* output, std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), output) != bytes.size()) {
    throw BatchError(std::string("cannot write the output: ") + std::strerror(errno));
  }
}

}  // namespace

void transformRecords(std::string_view chunk, const TextTableLayout& layout, std::string& out,
                      RowCounts& counts) {
  std::vector<std::string_view> fields;
  std::string scratch;
  std::size_t offset = 0;
  std::string_view record;
  while (nextRecord(chunk, layout.input, offset, record)) {
    splitRecord(record, layout.input, fields, scratch);
    ++counts.rows;
    appendInputFields(out, record, fields, layout);
    if (fields.size() != layout.columnCount) {
      // Kept whole, padded to the header's width when short, and flagged.
      if (fields.size() < layout.columnCount) {
        out.append(layout.columnCount - fields.size(), layout.output.delimiter);
      }
      appendEmptyResults(out, layout.output);
      out += layout.output.delimiter;
      out.append(kWrongFieldCountStatus);
      out.append(layout.terminator);
      ++counts.wrongFieldCount;
      continue;
    }
    InputTexts inputs;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
      const int column = layout.columns[role];
      inputs[role] = column >= 0 ? fields[static_cast<std::size_t>(column)] : std::string_view();
    }
    const TransformOutcome outcome = transformTexts(inputs);
    if (outcome.completed()) {
      appendResults(out, outcome, layout.output);
      ++counts.completed;
    } else {
      appendEmptyResults(out, layout.output);
      ++counts.rejectedMagnitude[static_cast<std::size_t>(outcome.rejectedMagnitude)];
    }
    out += layout.output.delimiter;
    out.append(outcome.message);
    out.append(layout.terminator);
  }
}

RowCounts runTextTable(std::FILE* input, std::FILE* output, const TextRunOptions& options) {
  RecordBoundaryScanner scanner(options.input);
  std::string pending;  // bytes read but not yet handed out as whole records
  // The chunks in flight share a fixed budget, so memory stays flat with
  // many threads too.
  const std::size_t inFlightBudget = 8u << 20;
  const std::size_t blockSize =
      options.threads > 1
          ? std::clamp<std::size_t>(inFlightBudget / (options.threads + 2), 1, options.readBlock)
          : options.readBlock;
  std::vector<char> block(std::max<std::size_t>(1, blockSize));
  bool headerDone = false;
  TextTableLayout layout{options.input, options.output, 0, {}, "\n"};
  RowCounts counts;
  std::deque<std::future<ChunkResult>> inFlight;
  // Enough chunks to keep every thread busy while the oldest is written.
  const std::size_t maxInFlight = options.threads > 1 ? options.threads + 2 : 0;

  BufferPool buffers;
  const auto finishOldest = [&] {
    ChunkResult result = inFlight.front().get();
    inFlight.pop_front();
    writeAll(output, result.output);
    counts += result.counts;
    buffers.give(std::move(result.input));
    buffers.give(std::move(result.output));
  };
  const auto submit = [&](std::string chunk) {
    ChunkResult job{std::move(chunk), buffers.take(), {}};
    if (maxInFlight == 0) {
      job.output.reserve(outputEstimate(job.input));
      transformRecords(job.input, layout, job.output, job.counts);
      writeAll(output, job.output);
      counts += job.counts;
      buffers.give(std::move(job.input));
      buffers.give(std::move(job.output));
      return;
    }
    if (inFlight.size() >= maxInFlight) finishOldest();
    inFlight.push_back(std::async(std::launch::async, [&layout, job = std::move(job)]() mutable {
      job.output.reserve(outputEstimate(job.input));
      transformRecords(job.input, layout, job.output, job.counts);
      return std::move(job);
    }));
  };
  // The header is the first record: it fixes the columns and the terminator.
  const auto takeHeader = [&](std::string_view text) -> std::size_t {
    std::size_t offset = 0;
    std::string_view record;
    if (!nextRecord(text, options.input, offset, record)) return 0;
    if (record.substr(0, 3) == "\xEF\xBB\xBF") record.remove_prefix(3);  // a UTF-8 BOM
    std::vector<std::string_view> fields;
    std::string scratch;
    splitRecord(record, options.input, fields, scratch);
    const std::vector<std::string> header(fields.begin(), fields.end());
    layout.columnCount = fields.size();
    layout.columns = detectColumns(header, options.overrides);
    layout.terminator = offset >= 2 && text[offset - 2] == '\r' ? "\r\n" : "\n";
    writeAll(output, headerLine(fields, layout, record));
    headerDone = true;
    return offset;
  };

  bool atEnd = false;
  while (!atEnd) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), input);
    if (got < block.size()) {
      if (std::ferror(input)) {
        throw BatchError(std::string("cannot read the input: ") + std::strerror(errno));
      }
      atEnd = true;
    }
    if (options.bytesRead != nullptr) *options.bytesRead += static_cast<long long>(got);
    const std::size_t before = pending.size();
    pending.append(block.data(), got);
    std::size_t cut = scanner.scan(std::string_view(pending).substr(before));
    cut = cut > 0 ? before + cut : 0;
    if (atEnd) {
      if (scanner.insideQuotes()) {
        throw BatchError("line " + std::to_string(scanner.openQuoteLine()) +
                         ": the input ends inside a quoted field that opens there");
      }
      cut = pending.size();  // the last record may lack its terminator
    }
    if (cut == 0) continue;
    std::string chunk = buffers.take();
    chunk.assign(pending, 0, cut);
    pending.erase(0, cut);
    std::size_t skip = 0;
    if (!headerDone) skip = takeHeader(chunk);
    if (skip > 0) chunk.erase(0, skip);
    if (!chunk.empty()) submit(std::move(chunk));
  }
  while (!inFlight.empty()) finishOldest();
  if (!headerDone) throw BatchError("the input is empty: it has no header line");
  return counts;
}

}  // namespace quelmar::batch
