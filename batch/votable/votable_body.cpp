/*
 * Turns the rows of a table into output straight from the document's bytes, in chunks that worker
 * threads transform and an OrderedWriter puts out in document order. TABLEDATA is cut at row end
 * tags and scanned by the workers, so a chunk's outcome must be known before any later one may be
 * written. BINARY2 is decoded on the calling thread and cut by row size, so its chunks go to the
 * writer while still being worked on. Both functions add their counts to the shared VoTableRows
 * and return in BodyRest the bytes from which the XML parser goes on.
 */
#include "batch/votable/votable_body.h"

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <utility>

#include "batch/shared/in_flight.h"
#include "batch/shared/ordered_writer.h"
#include "batch/shared/worker_pool.h"
#include "batch/votable/tabledata_scan.h"
#include "batch/votable/xml_text.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// A TABLEDATA row longer than this is left to the parser.
constexpr std::size_t kLongestRowCut = std::size_t{16} << 20;

// The in-flight allowance is shared among the threads and two more chunks, so more threads mean
// smaller chunks, but never under 64 KiB or over 1 MiB. Zero threads divides by 2.
std::size_t chunkBytes(unsigned threads) {
  return std::clamp<std::size_t>(kInFlightInputBytes / (threads + 2), std::size_t{64} << 10,
                                 std::size_t{1} << 20);
}

// Reads up to `bytes` more onto pending; false at the input's end.
bool readMore(const ByteReader& input, std::string& pending, std::size_t bytes = kReadBytes) {
  const std::size_t before = pending.size();
  pending.resize(before + bytes);
  const std::size_t got = input(pending.data() + before, bytes);
  pending.resize(before + got);
  return got > 0;
}

// The writer takes futures; this wraps a result that has already been waited for, because its scan
// had to be looked at first.
std::future<ChunkResult> ready(ChunkResult result) {
  std::promise<ChunkResult> promise;
  promise.set_value(std::move(result));
  return promise.get_future();
}

struct ScannedChunk {
  ChunkResult result;
  TableDataScan scan;
  long long lineBreaks = 0;  // in the bytes accepted
};

// What a BINARY2 reader skips between base64 characters: blanks (the
// decoder reads the "=" padding itself).
constexpr std::array<bool, 256> kSkipped = [] {
  std::array<bool, 256> skipped{};
  for (const char c : std::string_view(" \t\n\r")) skipped[static_cast<unsigned char>(c)] = true;
  return skipped;
}();

// Throws when a row of decoded is longer than a row may be.
void checkRowSizes(const VoTableRows& rows, const std::vector<unsigned char>& decoded) {
  // Only the throw of binaryRowSize matters here. The walk ends at the first row that is not yet
  // complete, which stays for the next text.
  std::size_t offset = 0;
  while (const std::optional<std::size_t> size =
             rows.binaryRowSize(decoded.data() + offset, decoded.size() - offset)) {
    offset += *size;
  }
}

}  // namespace

BodyRest runTableDataBody(std::string pending, const BodyRun& run, VoTableRows& rows) {
  // With the prefix "vot:" this is "</vot:TR>".
  const std::string rowEnd = "</" + rows.prefix() + "TR>";
  const std::size_t target = chunkBytes(run.threads);
  const std::size_t maxInFlight = run.threads + 1;
  BufferPool inputs, outputs;
  ByteBuffer encoded;
  // Rows written as BINARY2 are encoded in order, as BINARY2 input's are.
  const PieceWriter write = [&run, &rows, &encoded](std::span<const std::string_view> pieces) {
    if (!rows.tableDataAsBinary()) {
      for (const std::string_view piece : pieces) run.output(piece);
      return;
    }
    if (rows.rawRows() != nullptr) {
      for (const std::string_view piece : pieces) (*rows.rawRows())(piece);
      return;
    }
    // Base64 turns three bytes into four characters and a piece may end inside such a group, so
    // the pieces must pass through the one encoder of rows, in order.
    encoded.clear();
    for (const std::string_view piece : pieces) rows.encoder().encode(piece, encoded);
    run.output(encoded.view());
  };
  OrderedWriter writer(write, inputs, outputs, 3, run.threads == 0);
  // Declared after the buffer pools and the writer, so it is destroyed before them; the tasks hold
  // references to outputs.
  WorkerPool workers(run.threads);
  std::deque<std::future<ScannedChunk>> inFlight;
  BodyRest rest;
  bool atEnd = false, lastCut = false, stopped = false;

  // Takes the oldest chunk's outcome: written, or where the parser goes on.
  const auto takeOldest = [&] {
    ScannedChunk chunk = inFlight.front().get();
    inFlight.pop_front();
    rest.lineBreaks += chunk.lineBreaks;
    const std::string_view bytes = chunk.result.input.view();
    rest.endsWithCr = !bytes.empty() && bytes.back() == '\r';
    // The scan left something to the parser. The parser must get every byte from there on, in
    // document order: the rest of this chunk, the inputs of the later chunks, whose results are
    // dropped, then what was never cut. The copy is made before the push below moves the buffer
    // away.
    if (!chunk.scan.whole) {
      stopped = true;
      rest.bytes.assign(chunk.result.input.view().substr(chunk.scan.accepted));
      while (!inFlight.empty()) {
        rest.bytes.append(inFlight.front().get().result.input.view());
        inFlight.pop_front();
      }
      rest.bytes += pending;
    }
    writer.push(ready(std::move(chunk.result)));
  };

  while (!stopped) {
    stopWhenAsked(run.stop);
    if (!lastCut) {
      while (!atEnd && pending.size() < target) {
        atEnd = !readMore(run.input, pending, target - pending.size());
      }
      // The last row end is taken, so that a chunk holds whole rows and the start of the next row
      // stays in pending.
      std::size_t cut = pending.rfind(rowEnd);
      while (cut == std::string::npos && !atEnd && pending.size() < kLongestRowCut) {
        // Only the bytes just read are searched: a long row costs no more.
        const std::size_t searched = pending.size();
        atEnd = !readMore(run.input, pending, target);
        // Steps back one byte less than the tag's length, to find a tag split between two reads.
        // With "</TR>" and 100 bytes searched, the search starts at 96, where "</TR" may wait for
        // its ">".
        const std::size_t from = searched >= rowEnd.size() ? searched - rowEnd.size() + 1 : 0;
        if (pending.find(rowEnd, from) != std::string::npos) cut = pending.rfind(rowEnd);
      }
      // At the input's end, bytes without a row end still go out as a chunk. A cut of 0 means
      // either nothing is left or the row has outgrown kLongestRowCut.
      cut = cut != std::string::npos ? cut + rowEnd.size() : atEnd ? pending.size() : 0;
      if (cut == 0) {
        lastCut = true;  // no row's end within reach: the parser reads on
      } else {
        ByteBuffer bytes = inputs.take();
        bytes.append(std::string_view(pending).substr(0, cut));
        pending.erase(0, cut);
        lastCut = atEnd && pending.empty();
        inFlight.push_back(workers.run([&rows, &outputs, bytes = std::move(bytes)]() mutable {
          ScannedChunk chunk;
          chunk.result.output = outputs.take();
          chunk.result.output.reserve(bytes.size() * 2);
          TableDataScratch scratch;
          chunk.result.counts.bins = rows.binsForThisThread();
          chunk.scan =
              scanTableData(bytes.view(), rows, chunk.result.output, chunk.result.counts, scratch);
          LineBreaks lines;
          // The bytes after the accepted ones go back to the parser, which counts their lines
          // itself.
          lines.add(bytes.view().substr(0, chunk.scan.accepted));
          chunk.lineBreaks = lines.count();
          chunk.result.input = std::move(bytes);
          return chunk;
        }));
      }
    }
    if (inFlight.empty()) break;
    // Waits for the oldest chunk once enough are in flight, or once nothing more will be cut, so
    // that the queue drains.
    if (lastCut || inFlight.size() >= maxInFlight) takeOldest();
  }
  // If a scan stopped, takeOldest has already put pending at the end of rest.bytes.
  if (!stopped) rest.bytes = std::move(pending);
  rest.endsWithCr = rest.endsWithCr && !stopped && rest.bytes.empty();
  // The counts must be in rows before the return: readBody takes the difference to tell how many
  // rows came from the bytes.
  rows.addCounts(writer.finish());
  return rest;
}

BodyRest runBinary2Body(std::string text, const BodyRun& run, VoTableRows& rows) {
  const std::size_t target = chunkBytes(run.threads);
  BufferPool inputs, outputs;
  ByteBuffer encoded;
  Base64Encoder& encoder = rows.encoder();
  const PieceWriter write = [&](std::span<const std::string_view> pieces) {
    if (rows.rawRows() != nullptr) {
      for (const std::string_view piece : pieces) (*rows.rawRows())(piece);
      return;
    }
    encoded.clear();
    for (const std::string_view piece : pieces) encoder.encode(piece, encoded);
    run.output(encoded.view());
  };
  OrderedWriter writer(write, inputs, outputs, run.threads + 2, run.threads == 0);
  WorkerPool workers(run.threads);
  // Decoded bytes live in rows, as the decoder does, so a row begun here can be completed by text
  // that the parser hands over later.
  std::vector<unsigned char>& decoded = rows.binaryPending();
  LineBreaks lines;
  BodyRest rest;
  while (true) {
    stopWhenAsked(run.stop);
    // Kept to undo this text's decoding if a row size is refused. The check comes before any of
    // its rows are pushed; otherwise they would be written here and again by the parser.
    const Base64Decoder decoderBefore = rows.decoder();
    const std::size_t decodedBefore = decoded.size();
    const LineBreaks linesBefore = lines;
    const std::size_t limit = rows.decoder().decodeWhile(text, kSkipped.data(), decoded);
    lines.add(std::string_view(text).substr(0, limit));
    if (!rows.rowsOfOneSize()) {
      try {
        checkRowSizes(rows, decoded);
      } catch (const catalogue::CatalogueError&) {
        // Left to the parser from this text on, as it stood before: it names
        // the row at its line, or what is not well-formed before it (a
        // token the parser refuses ahead of the text it would hand over).
        rows.decoder() = decoderBefore;
        decoded.resize(decodedBefore);
        lines = linesBefore;
        rest.bytes = std::move(text);
        break;
      }
    }
    // The whole rows decoded, a chunk at a time.
    std::size_t offset = 0;
    bool more = true;
    while (more) {
      const std::size_t start = offset;
      // A chunk ends with the row that reaches the target. With a target of 65536 and rows of 100
      // bytes it takes 656 rows, 65600 bytes.
      while (offset - start < target) {
        const std::optional<std::size_t> size =
            rows.binaryRowSize(decoded.data() + offset, decoded.size() - offset);
        if (!size) {
          more = false;
          break;
        }
        offset += *size;
      }
      if (offset == start) break;
      ByteBuffer bytes = inputs.take();
      bytes.append({reinterpret_cast<const char*>(decoded.data() + start), offset - start});
      writer.push(workers.run([&rows, &outputs, bytes = std::move(bytes)]() mutable {
        ChunkResult result;
        result.output = outputs.take();
        result.output.reserve(bytes.size() * 2);
        result.counts.bins = rows.binsForThisThread();
        const auto* row = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t at = 0;
        while (at < bytes.size()) {
          // The size is there without a check, since the chunk was cut to hold whole rows only.
          const std::size_t size = *rows.binaryRowSize(row + at, bytes.size() - at);
          rows.appendBinaryRow(row + at, size, result.output, result.counts);
          at += size;
        }
        result.input = std::move(bytes);
        return result;
      }));
    }
    // What remains is less than one row, the start of the next.
    decoded.erase(decoded.begin(), decoded.begin() + static_cast<long>(offset));
    // The decoder stopped at a character that is neither base64 nor a blank, such as the "<" of
    // the end tag; the parser takes over at it.
    if (limit < text.size()) {
      rest.bytes = text.substr(limit);
      break;
    }
    text.clear();
    if (!readMore(run.input, text)) {
      rest.endsWithCr = lines.endsWithCr();
      break;
    }
  }
  rows.addCounts(writer.finish());
  rest.lineBreaks = lines.count();
  return rest;
}

}  // namespace quelmar::batch
