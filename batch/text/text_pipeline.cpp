#include "batch/text/text_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "batch/io/byte_buffer.h"
#include "batch/io/gathered_write.h"
#include "batch/text/ordered_writer.h"
#include "batch/text/table_heads.h"
#include "batch/worker_pool.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// Room for a chunk's output: its records plus the result cells of each of
// its lines, so that the buffer does not grow by doubling past what it needs.
std::size_t outputEstimate(std::string_view chunk, long long lines) {
  return chunk.size() + static_cast<std::size_t>(lines + 1) * 160;
}

// The table from input, or when input is null from the bytes inPlace,
// which are read where they lie: each chunk a view of them.
RowCounts runTextTableFrom(const ByteReader* input, std::string_view inPlace,
                           const PieceWriter& output, const TextRunOptions& options,
                           const std::function<void(std::size_t)>& doneBefore) {
  RecordBoundaryScanner scanner(options.input);
  ByteBuffer pending;        // bytes read but not yet handed out as whole records
  ByteCensus pendingCensus;  // their census
  // The chunks in flight share a fixed budget, so memory stays flat with
  // many threads too.
  const std::size_t inFlightBudget = kInFlightInputBytes;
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
  if (doneBefore) {
    inputBuffers.onBorrowedDone = [&](std::string_view bytes) {
      doneBefore(static_cast<std::size_t>(bytes.data() + bytes.size() - inPlace.data()));
    };
  }
  // Reading (this thread), transforming (the workers) and writing (the
  // writer's thread) overlap, with one thread transforming too.
  WorkerPool workers(options.threads);
  // Optional only so that an error can stop it before the layouts go.
  std::optional<OrderedWriter> writer(std::in_place, output, inputBuffers, outputBuffers,
                                      maxInFlight);
  // knownLines: the chunk's line breaks when already counted, else -1.
  const auto submit = [&](ByteBuffer chunk, long long knownLines) {
    const long long firstLine = linesCut + 1;
    const long long lines = knownLines >= 0 ? knownLines : countLineBreaks(chunk.view());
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
    if (firstTable) linesCut += options.linesSkipped;
    headDone = true;
    ByteBuffer rest = inputBuffers.take();
    rest.append(std::string_view(head).substr(rows));
    head.clear();
    head.shrink_to_fit();
    return rest;
  };
  // Hands out whole records: to a table's head until its header is read,
  // then as a chunk of its rows, cut where another table starts.
  // census: the chunk's takeCensus, counted as it was read (its flags may
  // tell of bytes just after it, which only costs a closer look).
  const auto handOut = [&](ByteBuffer chunk, bool atEnd, ByteCensus census) {
    while (true) {
      if (!headDone) {
        std::optional<ByteBuffer> rest = takeHead(chunk.view(), atEnd);
        inputBuffers.give(std::move(chunk));
        if (!rest) return;
        chunk = std::move(*rest);
        census = takeCensus(chunk.view());
      }
      const std::size_t next = options.input.ecsv || !census.hashes
                                   ? std::string_view::npos
                                   : findTableStart(chunk.view(), options.input);
      if (next == std::string_view::npos) {
        if (chunk.empty()) {
          inputBuffers.give(std::move(chunk));
        } else {
          submit(std::move(chunk),
                 census.carriageReturns ? -1 : static_cast<long long>(census.lineFeeds));
        }
        return;
      }
      ByteBuffer later = inputBuffers.take();
      later.append(chunk.view().substr(next));
      chunk.truncate(next);
      if (!chunk.empty()) submit(std::move(chunk), -1);
      headDone = false;
      chunk = std::move(later);
      census = takeCensus(chunk.view());
    }
  };

  bool atEnd = false;
  try {
    while (!atEnd) {
      const std::size_t before = pending.size();
      std::size_t got = 0;
      if (input == nullptr) {
        // The next bytes in place: the pending ones grow over them.
        const auto pendingStart = static_cast<std::size_t>(bytesCut);
        got = std::min(readSize, inPlace.size() - (pendingStart + before));
        pending = ByteBuffer::borrowing(inPlace.substr(pendingStart, before + got));
      } else {
        // Read straight into the pending bytes: no copy on the way.
        if (pending.capacity() - before < readSize) {
          // A record longer than a read: its room grows by half, but never
          // far past the record limit, where it stops.
          const std::size_t grown =
              std::max(pending.capacity() + pending.capacity() / 2, before + readSize);
          pending.reserve(
              std::max(before + readSize, std::min(grown, options.maxRecordBytes + readSize)));
        }
        char* const room = pending.room(readSize);
        got = (*input)(room, readSize);
        pending.commit(room + got);
      }
      atEnd = got == 0;
      if (options.bytesRead != nullptr) *options.bytesRead += static_cast<long long>(got);
      // Each byte read is looked at once here: what decides the cut, and
      // the line feeds of the chunks.
      const ByteCensus fresh = takeCensus(pending.view().substr(before));
      pendingCensus += fresh;
      const std::size_t found = scanner.scan(pending.view().substr(before), fresh);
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
          throw catalogue::CatalogueError(
              "line " + std::to_string(openQuoteLine()) +
              ": the input ends inside a quoted field that opens there");
        }
        cut = pending.size();  // the last record may lack its terminator
      } else if (cut == 0 && pending.size() > options.maxRecordBytes) {
        const long long line = scanner.insideQuotes() ? openQuoteLine() : linesBeforePending() + 1;
        throw catalogue::CatalogueError("line " + std::to_string(line) + ": a record longer than " +
                                        std::to_string(options.maxRecordBytes >> 20) +
                                        " MiB starts here (a quote that is never closed?)");
      }
      if (cut == 0 && !atEnd) continue;
      // The chunk takes the pending bytes whole; what follows the cut (part
      // of a record) moves to a fresh buffer, or stays in place.
      ByteBuffer chunk = std::move(pending);
      if (input == nullptr) {
        pending = ByteBuffer::borrowing(chunk.view().substr(cut));
      } else {
        pending = inputBuffers.take();
        pending.reserve(readSize + (chunk.size() - cut));
        pending.append(chunk.view().substr(cut));
      }
      // What follows the cut is part of a record: its census moves with it.
      ByteCensus chunkCensus = pendingCensus;
      pendingCensus = takeCensus(pending.view());
      chunkCensus.lineFeeds -= pendingCensus.lineFeeds;
      chunk.truncate(cut);
      bytesCut += static_cast<long long>(cut);
      handOut(std::move(chunk), atEnd, chunkCensus);
    }
  } catch (...) {
    writer.reset();  // waits for the work in flight: no thread outlives the layouts it reads
    throw;
  }
  RowCounts counts = writer->finish();
  if (layouts.empty()) throw catalogue::CatalogueError("the input is empty: it has no header line");
  counts.tablesCopied = std::move(tablesCopied);
  return counts;
}

}  // namespace

RowCounts runTextTable(const ByteReader& input, const PieceWriter& output,
                       const TextRunOptions& options) {
  return runTextTableFrom(&input, {}, output, options, {});
}

RowCounts runTextTable(std::string_view input, const PieceWriter& output,
                       const TextRunOptions& options,
                       const std::function<void(std::size_t)>& doneBefore) {
  return runTextTableFrom(nullptr, input, output, options, doneBefore);
}

RowCounts runTextTable(std::FILE* input, std::FILE* output, const TextRunOptions& options) {
  const ByteReader read = [input](char* buffer, std::size_t capacity) {
    const std::size_t got = std::fread(buffer, 1, capacity, input);
    if (got < capacity && std::ferror(input)) {
      throw catalogue::CatalogueError(std::string("cannot read the input: ") +
                                      std::strerror(errno));
    }
    return got;
  };
  const PieceWriter write = [output](std::span<const std::string_view> pieces) {
    if (!writeGathered(output, pieces)) {
      throw catalogue::CatalogueError(std::string("cannot write the output: ") +
                                      std::strerror(errno));
    }
  };
  return runTextTable(read, write, options);
}

}  // namespace quelmar::batch
