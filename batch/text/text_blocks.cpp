#include "batch/text/text_blocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "batch/io/full_read.h"
#include "batch/io/gathered_write.h"
#include "batch/text/table_heads.h"
#include "batch/text/text_pipeline.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {
namespace {

constexpr std::size_t kScanPiece = std::size_t{1} << 20;

// A plain file read at offsets.
class FileAt {
 public:
  explicit FileAt(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) fail();
    size_ = static_cast<long long>(info.st_size);
  }
  ~FileAt() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileAt(const FileAt&) = delete;
  FileAt& operator=(const FileAt&) = delete;

  long long size() const { return size_; }
  // Up to n bytes from offset at (fewer at the end of the file).
  std::string read(long long at, std::size_t n) const {
    std::string bytes;
    if (at >= size_) return bytes;
    bytes.resize(
        static_cast<std::size_t>(std::min<long long>(static_cast<long long>(n), size_ - at)));
    errno = 0;
    if (readFullyAt(fd_, std::span(bytes.data(), bytes.size()), at) !=
        static_cast<long long>(bytes.size())) {
      fail();  // an error, or the file cut short since it was measured
    }
    return bytes;
  }
  // Up to buffer.size() bytes from offset at into buffer: how many.
  std::size_t readInto(long long at, std::span<char> buffer) const {
    if (at >= size_) return 0;
    const auto n = static_cast<std::size_t>(
        std::min<long long>(static_cast<long long>(buffer.size()), size_ - at));
    errno = 0;
    if (readFullyAt(fd_, buffer.first(n), at) != static_cast<long long>(n)) fail();
    return n;
  }
  // The byte at offset at, or -1 outside the file.
  int byteAt(long long at) const {
    if (at < 0 || at >= size_) return -1;
    return static_cast<unsigned char>(read(at, 1)[0]);
  }

 private:
  [[noreturn]] void fail() const {
    throw catalogue::CatalogueError(
        "cannot read " + path_ + ": " +
        (errno != 0 ? std::strerror(errno) : "the file changed while it was read"));
  }
  std::string path_;
  int fd_;
  long long size_ = 0;
};

bool insideQuotes(QuoteState state) {
  return state == QuoteState::Quoted || state == QuoteState::QuoteInQuoted;
}

// Where the first record that starts at or after offset at begins, the
// quoting state at `at` being state, when the record before it ends in the
// bytes before limit (<= the file's size); none otherwise. Adds the line
// breaks in [at, that start) to lineBreaks.
std::optional<long long> recordStartWithin(const FileAt& file, long long at, QuoteState state,
                                           TextDialect dialect, long long limit,
                                           long long& lineBreaks) {
  if (at <= 0) return 0;
  const int before = file.byteAt(at - 1);
  if (!insideQuotes(state) && (before == '\n' || before == '\r')) {
    // A record ended just before: a CR followed by LF ends it after the LF.
    if (before == '\r' && file.byteAt(at) == '\n') {
      ++lineBreaks;
      return at + 1;
    }
    return at;
  }
  for (long long offset = at; offset < limit; offset += static_cast<long long>(kScanPiece)) {
    const std::string piece =
        file.read(offset, static_cast<std::size_t>(std::min<long long>(
                              static_cast<long long>(kScanPiece), limit - offset)));
    if (piece.empty()) break;
    for (std::size_t k = 0; k < piece.size(); ++k) {
      const QuoteStep step = quoteStep(state, piece[k], dialect);
      state = step.next;
      if (!step.endsRecord) continue;
      const long long end = offset + static_cast<long long>(k);
      const bool crLf = piece[k] == '\r' && file.byteAt(end + 1) == '\n';
      lineBreaks += countLineBreaks(std::string_view(piece).substr(0, k)) + 1;
      return end + (crLf ? 2 : 1);
    }
    // No record end in the piece; a CR LF cut by its end counts once.
    lineBreaks += countLineBreaks(piece);
    if (piece.back() == '\r' &&
        file.byteAt(offset + static_cast<long long>(piece.size())) == '\n') {
      --lineBreaks;
    }
  }
  return std::nullopt;
}

// The same to the file's end: its size when no record starts there.
long long recordStartAtOrAfter(const FileAt& file, long long at, QuoteState state,
                               TextDialect dialect, long long& lineBreaks) {
  return recordStartWithin(file, at, state, dialect, file.size(), lineBreaks).value_or(file.size());
}

// Refuses a block [from, to) that is not within file.
void requireBlockOf(const FileAt& file, const std::string& path, long long from, long long to) {
  if (from < 0 || to < from || to > file.size()) {
    throw catalogue::CatalogueError(path + ": no block [" + std::to_string(from) + ", " +
                                    std::to_string(to) + ") in a file of " +
                                    std::to_string(file.size()) + " bytes");
  }
}

// The scan of a block (see TextBlockScan), its bytes fed in order: read
// here, or seen as another reader of the file reads them.
class BlockScanner {
 public:
  BlockScanner(const FileAt& file, long long from, TextDialect dialect)
      : file_(file),
        dialect_(dialect),
        from_(from),
        next_(from),
        previous_(file.byteAt(from - 1)) {}

  // Where the bytes fed so far end.
  long long next() const { return next_; }
  // The state after them, for the state before the block.
  QuoteState stateAfter(QuoteState atFrom) const {
    return states_[static_cast<std::size_t>(atFrom)];
  }

  // The bytes at offset at (read by someone else): what of them follows
  // the bytes fed so far, up to `to`.
  void see(long long at, std::string_view bytes, long long to) {
    if (at > next_ || at + static_cast<long long>(bytes.size()) <= next_) return;
    bytes.remove_prefix(static_cast<std::size_t>(next_ - at));
    if (next_ + static_cast<long long>(bytes.size()) > to) {
      bytes = bytes.substr(0, static_cast<std::size_t>(std::max<long long>(0, to - next_)));
    }
    if (!bytes.empty()) feed(bytes);
  }

  // Reads and feeds the bytes up to `to`.
  void readUpTo(long long to) {
    if (next_ >= to) return;
    // One piece's room for the whole block: a fresh megabyte a piece would
    // be mapped and faulted in each time.
    const std::unique_ptr<char[]> piece(new char[kScanPiece]);
    while (next_ < to) {
      const std::size_t n = file_.readInto(
          next_, std::span(piece.get(), static_cast<std::size_t>(std::min<long long>(
                                            static_cast<long long>(kScanPiece), to - next_))));
      if (n == 0) break;
      feed(std::string_view(piece.get(), n));
    }
  }

  // The scan, once every byte before `to` (the block's end) is fed.
  TextBlockScan finish(long long to) {
    // A CR LF cut by the block's end counts in the block that holds its LF.
    if (next_ > from_ && previous_ == '\r' && file_.byteAt(to) == '\n') --scan_.lineBreaks;
    scan_.stateAfter = states_;
    return scan_;
  }

 private:
  void feed(std::string_view bytes) {
    // Line breaks: a CR at the end of what was fed is one unless an LF
    // follows (a CR before the block is the block before's).
    scan_.lineBreaks += countLineBreaks(bytes);
    if (next_ > from_ && previous_ == '\r' && bytes.front() == '\n') --scan_.lineBreaks;
    for (std::size_t at = bytes.find('#'); at != std::string_view::npos;
         at = bytes.find('#', at + 1)) {
      const int before = at == 0 ? previous_ : static_cast<unsigned char>(bytes[at - 1]);
      if (before == -1 || before == '\n' || before == '\r') {
        scan_.lastHashLine = next_ + static_cast<long long>(at);
      }
    }
    previous_ = static_cast<unsigned char>(bytes.back());
    next_ += static_cast<long long>(bytes.size());
    if (!dialect_.quoting || bytes.find('"') == std::string_view::npos) {
      // No quote: outside quotes the last byte decides the state; inside
      // they stay (a quote just closed decides on the first byte).
      const QuoteState outside = quoteStep(QuoteState::Unquoted, bytes.back(), dialect_).next;
      for (QuoteState& state : states_) {
        if (state == QuoteState::Quoted) continue;
        if (state == QuoteState::QuoteInQuoted && bytes.size() == 1) {
          state = quoteStep(state, bytes[0], dialect_).next;
        } else {
          state = outside;
        }
      }
      return;
    }
    for (QuoteState& state : states_) {
      for (const char c : bytes) state = quoteStep(state, c, dialect_).next;
    }
  }

  const FileAt& file_;
  TextDialect dialect_;
  long long from_;
  long long next_;
  int previous_;  // the byte before next_, -1 at the file's start
  TextBlockScan scan_;
  std::array<QuoteState, kQuoteStateCount> states_ = {
      QuoteState::FieldStart, QuoteState::Unquoted, QuoteState::Quoted, QuoteState::QuoteInQuoted};
};

// Where the rows of block start: the first record at or after its start
// (never within the file's head). Adds the line breaks up to there to
// lineBreaks.
long long rowsStartOf(const FileAt& file, const TextBlock& block, long long headBytes,
                      TextDialect dialect, long long& lineBreaks) {
  if (block.from == 0) return headBytes;
  return std::max(recordStartAtOrAfter(file, block.from, block.stateAtFrom, dialect, lineBreaks),
                  headBytes);
}

// Whether the rows of a block that starts at `at` in state start at start
// (>= at, as rowsStartOf finds them from another state): only the bytes
// before start are read, since a record end past them starts later rows.
bool rowsStartAt(const FileAt& file, long long at, QuoteState state, TextDialect dialect,
                 long long start, long long headBytes) {
  long long unused = 0;
  const std::optional<long long> found = recordStartWithin(file, at, state, dialect, start, unused);
  return found && std::max(*found, headBytes) == start;
}

}  // namespace

TextBlockScan scanTextBlock(const std::string& path, long long from, long long to,
                            TextDialect dialect) {
  const FileAt file(path);
  requireBlockOf(file, path, from, to);
  BlockScanner scanner(file, from, dialect);
  scanner.readUpTo(to);
  return scanner.finish(to);
}

std::vector<TextBlock> composeTextBlocks(const std::vector<long long>& ranges,
                                         const std::vector<TextBlockScan>& scans,
                                         long long headBytes) {
  std::vector<TextBlock> blocks;
  if (ranges.size() != scans.size() + 1) {
    throw catalogue::CatalogueError("a block scan for every block is needed");
  }
  QuoteState state = QuoteState::FieldStart;
  long long lines = 0;
  for (std::size_t k = 0; k < scans.size(); ++k) {
    if (scans[k].lastHashLine >= headBytes) return {};
    TextBlock block;
    block.from = ranges[k];
    block.to = ranges[k + 1];
    block.stateAtFrom = state;
    block.lineBreaksBefore = lines;
    state = scans[k].stateAfter[static_cast<std::size_t>(state)];
    block.stateAtTo = state;
    lines += scans[k].lineBreaks;
    blocks.push_back(block);
  }
  return blocks;
}

TextHead probeTextHead(const std::string& path, const TextRunOptions& options) {
  const FileAt file(path);
  TextHead head;
  std::string bytes;
  std::size_t bom = 0;
  for (long long offset = 0;; offset += static_cast<long long>(kScanPiece)) {
    const std::string piece = file.read(offset, kScanPiece);
    bytes += piece;
    const bool atEnd = offset + static_cast<long long>(piece.size()) >= file.size();
    if (offset == 0 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bom = 3;
    TextTableLayout layout;
    layout.input = options.input;
    layout.output = options.output;
    layout.terminator = "\n";
    std::string described;
    const std::size_t rows = readTableHead(std::string_view(bytes).substr(bom), atEnd, options,
                                           true, 0, layout, described);
    if (rows != std::string_view::npos && !layout.header.empty()) {
      head.inputBytes = static_cast<long long>(bom + rows);
      head.layout = std::move(layout);
      break;
    }
    if (atEnd) {  // no table: the whole file is the first block's
      head.inputBytes = file.size();
      break;
    }
  }
  head.lineBreaks =
      countLineBreaks(std::string_view(bytes).substr(0, static_cast<std::size_t>(head.inputBytes)));
  if (head.layout.header.empty()) return head;
  // The head's output: the engine's own, on the head alone.
  const std::string_view input =
      std::string_view(bytes).substr(0, static_cast<std::size_t>(head.inputBytes));
  const PieceWriter keep = [&](std::span<const std::string_view> pieces) {
    for (std::string_view piece : pieces) head.output.append(piece);
  };
  runTextTable(input, keep, options);
  return head;
}

namespace {

// The rows of block (see transformTextBlockInto) from file. With a scanner
// (fed up to the rows' start, or the block's end before it), the bytes
// read are shown to it too, and the state at the block's end, which decides
// where its rows end, is the scanner's from `assumed` once the reading gets
// there (block.stateAtTo is not used).
RowCounts transformRowsOf(const FileAt& file, const TextBlock& block, const TextHead& head,
                          const TextRunOptions& options, const PieceWriter& write,
                          BlockScanner* scanner, QuoteState assumed) {
  long long linesToStart = 0;
  const long long start = rowsStartOf(file, block, head.inputBytes, options.input, linesToStart);
  std::optional<long long> end;
  const auto findEnd = [&](QuoteState stateAtTo) {
    long long unused = 0;
    end = block.to >= file.size()
              ? file.size()
              : std::max(recordStartAtOrAfter(file, block.to, stateAtTo, options.input, unused),
                         head.inputBytes);
  };
  if (scanner == nullptr) findEnd(block.stateAtTo);
  TextRunOptions run = options;
  // The rows alone, read with the head's layout; messages name the file's
  // lines, counted to the block's first record.
  run.knownLayout = &head.layout;
  run.linesSkipped =
      start == head.inputBytes ? head.lineBreaks : block.lineBreaksBefore + linesToStart;
  long long at = start;
  const ByteReader read = [&](char* buffer, std::size_t capacity) -> std::size_t {
    if (!end && at >= block.to) {
      scanner->readUpTo(block.to);
      findEnd(scanner->stateAfter(assumed));
    }
    const long long limit = end ? *end : block.to;
    if (at >= limit) return 0;
    const std::size_t n =
        file.readInto(at, std::span(buffer, static_cast<std::size_t>(std::min<long long>(
                                                static_cast<long long>(capacity), limit - at))));
    if (scanner != nullptr) scanner->see(at, std::string_view(buffer, n), block.to);
    at += static_cast<long long>(n);
    return n;
  };
  if (block.from == 0) {
    const std::string_view headOutput = head.output;
    write(std::span(&headOutput, 1));
  }
  if (head.layout.header.empty()) {
    // No table in the file: the first block reads it whole, and the
    // engine says why it cannot be transformed (as every block does).
    run.knownLayout = nullptr;
    run.linesSkipped = 0;
    if (block.from == 0) at = 0;
  }
  return runTextTable(read, write, run);
}

}  // namespace

RowCounts transformTextBlockInto(const std::string& path, const TextBlock& block,
                                 const TextHead& head, const TextRunOptions& options,
                                 const PieceWriter& write) {
  return transformRowsOf(FileAt(path), block, head, options, write, nullptr,
                         QuoteState::FieldStart);
}

bool quotedLineBreakNearHead(const std::string& path, const TextHead& head, TextDialect dialect) {
  if (!dialect.quoting) return false;
  const FileAt file(path);
  const std::string rows = file.read(head.inputBytes, kScanPiece);
  if (rows.find('"') == std::string::npos) return false;
  QuoteState state = QuoteState::FieldStart;
  for (const char c : rows) {
    if (state == QuoteState::Quoted && (c == '\n' || c == '\r')) return true;
    state = quoteStep(state, c, dialect).next;
  }
  return false;
}

TextBlockAhead transformTextBlockAhead(const std::string& path, long long from, long long to,
                                       const TextHead& head, const TextRunOptions& options,
                                       const PieceWriter& write) {
  TextBlockAhead ahead;
  const FileAt file(path);
  requireBlockOf(file, path, from, to);
  // Past a record's or a field's end a field starts; elsewhere the cut is
  // taken to be inside an unquoted field.
  const int before = file.byteAt(from - 1);
  ahead.assumed = before < 0 || before == '\n' || before == '\r' ||
                          before == static_cast<unsigned char>(options.input.delimiter)
                      ? QuoteState::FieldStart
                      : QuoteState::Unquoted;
  TextBlock block;
  block.from = from;
  block.to = to;
  block.stateAtFrom = ahead.assumed;
  // The block's scan: the bytes before its rows read here, the others seen
  // as its rows are read (and read here after them when the rows stop short).
  BlockScanner scanner(file, from, options.input);
  long long unused = 0;
  const long long start = rowsStartOf(file, block, head.inputBytes, options.input, unused);
  scanner.readUpTo(std::min(start, to));
  for (std::size_t state = 0; state < kQuoteStateCount; ++state) {
    ahead.readsAlike[state] = static_cast<QuoteState>(state) == ahead.assumed ||
                              rowsStartAt(file, from, static_cast<QuoteState>(state), options.input,
                                          start, head.inputBytes);
  }
  try {
    ahead.counts = transformRowsOf(file, block, head, options, write, &scanner, ahead.assumed);
  } catch (const catalogue::CatalogueError&) {
    ahead.counts.reset();  // see TextBlockAhead::counts
  }
  scanner.readUpTo(to);  // what the rows did not read
  ahead.scan = scanner.finish(to);
  return ahead;
}

RowCounts transformTextBlock(const std::string& path, const TextBlock& block, const TextHead& head,
                             const TextRunOptions& options, const std::string& partPath) {
  std::FILE* part = std::fopen(partPath.c_str(), "wb");
  if (part == nullptr) throw catalogue::FileError("cannot write", partPath, errno);
  const auto write = [&](std::span<const std::string_view> pieces) {
    if (!writeGathered(part, pieces)) {
      throw catalogue::FileError("cannot write", partPath, errno);
    }
  };
  RowCounts counts;
  try {
    counts = transformTextBlockInto(path, block, head, options, write);
  } catch (...) {
    std::fclose(part);
    std::remove(partPath.c_str());
    throw;
  }
  if (std::fclose(part) != 0) {
    std::remove(partPath.c_str());
    throw catalogue::FileError("cannot write", partPath, errno);
  }
  return counts;
}

}  // namespace quelmar::batch
