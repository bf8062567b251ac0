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
#include "batch/shared/ordered_writer.h"
#include "batch/shared/worker_pool.h"
#include "batch/text/table_heads.h"
#include "batch/text/text_chunk_source.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

// Room for a chunk's output: its records plus the result cells of each of
// its lines, so that the buffer does not grow by doubling past what it needs.
std::size_t outputEstimate(std::string_view chunk, long long lines) {
  return chunk.size() + static_cast<std::size_t>(lines + 1) * 160;
}

// One run of the pipeline over a table's bytes: the reading thread's loop
// (run), which cuts the bytes from a chunk source into chunks of whole
// records and hands each to a table's head or to the workers, in order.
class TextTableRun {
 public:
  // onBorrowedDone, when given, is told of each chunk read in place once
  // it has been written (the input's pages before it can go).
  TextTableRun(const PieceWriter& output, const TextRunOptions& options,
               std::function<void(std::string_view)> onBorrowedDone)
      : options_(options),
        scanner_(options.input),
        // Every thread busy while one chunk is written; the chunks in flight
        // share a fixed budget, so memory stays flat with many threads too.
        maxInFlight_(options.threads + 2),
        readSize_(std::clamp<std::size_t>(kInFlightInputBytes / maxInFlight_, 1,
                                          std::max<std::size_t>(1, options.readBlock))),
        workers_(options.threads),
        writer_(std::in_place, output, inputBuffers_, outputBuffers_, maxInFlight_,
                options.threads == 0) {
    inputBuffers_.onBorrowedDone = std::move(onBorrowedDone);
    if (options.knownLayout != nullptr) {
      // The rows of a table whose head another task has read.
      layouts_.push_back(*options.knownLayout);
      headDone_ = true;
      atStart_ = false;
      linesCut_ = options.linesSkipped;
    }
  }

  BufferPool& inputBuffers() { return inputBuffers_; }

  RowCounts run(ChunkSource& source) {
    try {
      readAll(source);
    } catch (...) {
      writer_.reset();  // waits for the work in flight: no thread outlives the layouts it reads
      throw;
    }
    RowCounts counts = writer_->finish();
    counts += countsInMemory_;
    if (layouts_.empty()) {
      throw catalogue::CatalogueError("the input is empty: it has no header line");
    }
    counts.tablesCopied = std::move(tablesCopied_);
    return counts;
  }

 private:
  // Reads the whole input, cutting it after its last whole record each time.
  void readAll(ChunkSource& source) {
    bool atEnd = false;
    while (!atEnd) {
      stopWhenAsked(options_.stop);
      const std::size_t before = pending_.size();
      const std::size_t got = source.extend(pending_, readSize_);
      atEnd = got == 0;
      if (options_.bytesRead != nullptr) *options_.bytesRead += static_cast<long long>(got);
      // Each byte read is looked at once here: what decides the cut, and
      // the line feeds of the chunks.
      const ByteCensus fresh = takeCensus(pending_.view().substr(before));
      pendingCensus_ += fresh;
      const std::size_t found = scanner_.scan(pending_.view().substr(before), fresh);
      std::size_t cut = found == RecordBoundaryScanner::kNoBoundary ? 0 : before + found;
      if (atEnd) {
        if (scanner_.insideQuotes()) {
          throw catalogue::CatalogueError(
              "line " + std::to_string(openQuoteLine()) +
              ": the input ends inside a quoted field that opens there");
        }
        cut = pending_.size();  // the last record may lack its terminator
      } else if (cut == 0 && pending_.size() > options_.maxRecordBytes) {
        const long long line = scanner_.insideQuotes() ? openQuoteLine() : linesBeforePending() + 1;
        throw catalogue::CatalogueError("line " + std::to_string(line) + ": a record longer than " +
                                        std::to_string(options_.maxRecordBytes >> 20) +
                                        " MiB starts here (a quote that is never closed?)");
      }
      if (cut == 0 && !atEnd) continue;
      // The chunk takes the pending bytes whole; what follows the cut (part
      // of a record) is the next pending bytes.
      ByteBuffer chunk = std::move(pending_);
      pending_ = source.carryOver(chunk, cut, readSize_);
      // What follows the cut is part of a record: its census moves with it.
      ByteCensus chunkCensus = pendingCensus_;
      pendingCensus_ = takeCensus(pending_.view());
      chunkCensus.lineFeeds -= pendingCensus_.lineFeeds;
      chunk.truncate(cut);
      bytesCut_ += static_cast<long long>(cut);
      handOut(std::move(chunk), atEnd, chunkCensus);
    }
  }

  // The line breaks before the pending bytes.
  long long linesBeforePending() const {
    return linesCut_ + (headDone_ ? 0 : countLineBreaks(head_));
  }
  // The line of the quote that opens the field still open, which is in the
  // pending bytes (no record is handed out before it is whole).
  long long openQuoteLine() const {
    const auto quote = static_cast<std::size_t>(scanner_.openQuoteOffset() - bytesCut_);
    return linesBeforePending() + 1 + countLineBreaks(pending_.view().substr(0, quote));
  }

  // A chunk of rows to the workers, its output to the writer in order.
  // knownLines: the chunk's line breaks when already counted, else -1.
  void submit(ByteBuffer chunk, long long knownLines) {
    const long long firstLine = linesCut_ + 1;
    const long long lines = knownLines >= 0 ? knownLines : countLineBreaks(chunk.view());
    linesCut_ += lines;
    StarBinning* const binning = options_.binning;
    if (options_.threads == 0 && options_.outputInMemory != nullptr) {
      if (binning != nullptr) countsInMemory_.bins = &binning->forThisThread();
      // Everything is on this thread, in order: the rows go straight to
      // the output's end.
      transformRecords(chunk.view(), firstLine, layouts_.back(), *options_.outputInMemory,
                       countsInMemory_);
      inputBuffers_.give(std::move(chunk));
      return;
    }
    ChunkResult job{std::move(chunk), outputBuffers_.take(), {}};
    // Allocated here, on the reading thread: buffers that worker threads
    // allocated would stay in their own arenas when freed.
    job.output.reserve(outputEstimate(job.input.view(), lines));
    const TextTableLayout* layout = &layouts_.back();
    writer_->push(workers_.run([layout, firstLine, binning, job = std::move(job)]() mutable {
      if (binning != nullptr) job.counts.bins = &binning->forThisThread();
      transformRecords(job.input.view(), firstLine, *layout, job.output, job.counts);
      return std::move(job);
    }));
  }

  // Text written in order with the chunks: it goes through the writer's queue.
  void writeText(std::string text) {
    if (text.empty()) return;
    std::promise<ChunkResult> done;
    ChunkResult result{inputBuffers_.take(), outputBuffers_.take(), {}};
    result.output.append(text);
    done.set_value(std::move(result));
    writer_->push(done.get_future());
  }

  // Reads a table's head from the bytes handed out to it; returns the bytes
  // that follow it (its first rows, perhaps another table) once the header
  // is read, and nothing while more bytes are needed.
  std::optional<ByteBuffer> takeHead(std::string_view chunk, bool atEnd) {
    std::string described;
    if (atStart_ && chunk.substr(0, 3) == "\xEF\xBB\xBF") {
      described = chunk.substr(0, 3);  // a UTF-8 BOM, kept at the start of the output
      chunk.remove_prefix(3);
    }
    atStart_ = false;
    head_ += chunk;
    if (!layouts_.empty()) {
      // "#" lines after a table's rows: another table, or a note between
      // the stars of this one, kept as it is, the rows going on.
      const CommentBlock block = readCommentBlock(head_, atEnd, layouts_.back());
      if (block.opens == CommentBlock::Opens::Unknown) return std::nullopt;
      if (block.opens == CommentBlock::Opens::SameTable) {
        const std::string_view comments = std::string_view(head_).substr(0, block.rowsStart);
        linesCut_ += countLineBreaks(comments);
        writeText(std::string(comments));
        headDone_ = true;
        ByteBuffer rest = inputBuffers_.take();
        rest.append(std::string_view(head_).substr(block.rowsStart));
        head_.clear();
        return rest;
      }
    }
    TextTableLayout layout;
    layout.input = options_.input;
    layout.output = options_.output;
    layout.terminator = "\n";
    const bool firstTable = layouts_.empty();
    const std::size_t rows =
        readTableHead(head_, atEnd, options_, firstTable, linesCut_, layout, described);
    if (rows == std::string_view::npos) {
      if (!described.empty()) writeText(described);
      return std::nullopt;
    }
    if (layout.header.empty()) {
      // Comments (and blank lines) alone at the end: after a table, kept.
      if (!firstTable) writeText(std::move(head_));
      head_.clear();
      return std::nullopt;
    }
    layouts_.push_back(std::move(layout));
    if (layouts_.back().copyOnly) tablesCopied_.push_back(layouts_.back().copyReason);
    writeText(std::move(described));
    linesCut_ += countLineBreaks(std::string_view(head_).substr(0, rows));
    if (firstTable) linesCut_ += options_.linesSkipped;
    headDone_ = true;
    ByteBuffer rest = inputBuffers_.take();
    rest.append(std::string_view(head_).substr(rows));
    head_.clear();
    head_.shrink_to_fit();
    return rest;
  }

  // Hands out whole records: to a table's head until its header is read,
  // then as a chunk of its rows, cut where another table starts.
  // census: the chunk's takeCensus, counted as it was read (its flags may
  // tell of bytes just after it, which only costs a closer look).
  void handOut(ByteBuffer chunk, bool atEnd, ByteCensus census) {
    while (true) {
      if (!headDone_) {
        std::optional<ByteBuffer> rest = takeHead(chunk.view(), atEnd);
        inputBuffers_.give(std::move(chunk));
        if (!rest) return;
        chunk = std::move(*rest);
        census = takeCensus(chunk.view());
      }
      const std::size_t next = options_.input.ecsv || !census.hashes
                                   ? std::string_view::npos
                                   : findTableStart(chunk.view(), options_.input);
      if (next == std::string_view::npos) {
        if (chunk.empty()) {
          inputBuffers_.give(std::move(chunk));
        } else {
          submit(std::move(chunk),
                 census.carriageReturns ? -1 : static_cast<long long>(census.lineFeeds));
        }
        return;
      }
      ByteBuffer later = inputBuffers_.take();
      later.append(chunk.view().substr(next));
      chunk.truncate(next);
      if (!chunk.empty()) submit(std::move(chunk), -1);
      headDone_ = false;
      chunk = std::move(later);
      census = takeCensus(chunk.view());
    }
  }

  const TextRunOptions& options_;
  RecordBoundaryScanner scanner_;
  ByteBuffer pending_;        // bytes read but not yet handed out as whole records
  ByteCensus pendingCensus_;  // their census
  const std::size_t maxInFlight_;
  const std::size_t readSize_;
  bool headDone_ = false;
  std::string head_;  // a table's start, until its header has been read
  // Line breaks in the bytes handed out so far: to the table's rows, and to
  // head_ once its header has been read.
  long long linesCut_ = 0;
  RowCounts countsInMemory_;  // of the rows transformed into outputInMemory
  long long bytesCut_ = 0;    // the bytes handed out so far (where pending_ starts)
  bool atStart_ = true;       // nothing has been handed out yet
  // One layout for each table of the input (a SkyServer or VizieR download
  // can hold several, each with its own header). A deque: the layouts that
  // workers read stay in place while later ones are added.
  std::deque<TextTableLayout> layouts_;
  std::vector<std::string> tablesCopied_;
  // Input and output buffers kept apart, so that each comes back with the
  // room its kind needs and no chunk reallocates (large blocks are mapped
  // and unmapped by the system, which stalls every thread).
  BufferPool inputBuffers_, outputBuffers_;
  // Reading (this thread), transforming (the workers) and writing (the
  // writer's thread) overlap, with one thread transforming too.
  WorkerPool workers_;
  // Optional only so that an error can stop it before the layouts go.
  std::optional<OrderedWriter> writer_;
};

}  // namespace

RowCounts runTextTable(const ByteReader& input, const PieceWriter& output,
                       const TextRunOptions& options) {
  TextTableRun run(output, options, {});
  ReadChunkSource source(input, options.maxRecordBytes, run.inputBuffers());
  return run.run(source);
}

RowCounts runTextTable(std::string_view input, const PieceWriter& output,
                       const TextRunOptions& options,
                       const std::function<void(std::size_t)>& doneBefore) {
  std::function<void(std::string_view)> onBorrowedDone;
  if (doneBefore) {
    onBorrowedDone = [&doneBefore, input](std::string_view bytes) {
      doneBefore(static_cast<std::size_t>(bytes.data() + bytes.size() - input.data()));
    };
  }
  TextTableRun run(output, options, std::move(onBorrowedDone));
  InPlaceChunkSource source(input);
  return run.run(source);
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
