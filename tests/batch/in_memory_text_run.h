// The catalogue tool's text pipeline run from a string to a string, for the
// tests and the fuzzer: no files, nothing left open, whatever it throws.
#pragma once

#include <stdio.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/text/text_pipeline.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::batch {

struct InMemoryRun {
  std::string output;
  RowCounts counts;
};

// Runs runTextTable over input read as a stream; a CatalogueError it throws
// reaches the caller.
inline InMemoryRun runTextFromStream(std::string_view input, const TextRunOptions& options) {
  std::string bytes(input);
  const auto closeFile = [](std::FILE* file) {
    if (file != nullptr) std::fclose(file);
  };
  std::unique_ptr<std::FILE, decltype(closeFile)> in(fmemopen(bytes.data(), bytes.size(), "rb"),
                                                     closeFile);
  char* outData = nullptr;
  std::size_t outSize = 0;
  std::unique_ptr<char, decltype(&std::free)> outKeeper(nullptr, &std::free);
  std::unique_ptr<std::FILE, decltype(closeFile)> out(open_memstream(&outData, &outSize),
                                                      closeFile);
  InMemoryRun run;
  try {
    run.counts = runTextTable(in.get(), out.get(), options);
  } catch (...) {
    out.reset();
    outKeeper.reset(outData);
    throw;
  }
  out.reset();  // flushes outData and outSize
  outKeeper.reset(outData);
  run.output.assign(outData, outSize);
  return run;
}

// The same over input lying in memory (as a mapped file is read), each
// chunk read in place.
inline InMemoryRun runTextInPlace(std::string_view input, const TextRunOptions& options) {
  InMemoryRun run;
  const PieceWriter write = [&run](std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) run.output.append(piece);
  };
  run.counts = runTextTable(input, write, options);
  return run;
}

// Runs input both ways, which must agree to the byte, in their counts and
// in the error they throw: the result, or that error. A disagreement is
// thrown as std::logic_error, which no test expects.
inline InMemoryRun runTextInMemory(std::string_view input, const TextRunOptions& options) {
  std::string streamError, inPlaceError;
  InMemoryRun streamed, inPlace;
  try {
    streamed = runTextFromStream(input, options);
  } catch (const catalogue::CatalogueError& error) {
    streamError = error.what();
  }
  try {
    inPlace = runTextInPlace(input, options);
  } catch (const catalogue::CatalogueError& error) {
    inPlaceError = error.what();
  }
  if (streamError != inPlaceError || streamed.output != inPlace.output ||
      streamed.counts.summary() != inPlace.counts.summary()) {
    throw std::logic_error("read in place, the run differs from the stream's: \"" +
                           (inPlaceError.empty() ? inPlace.counts.summary() : inPlaceError) +
                           "\" against \"" +
                           (streamError.empty() ? streamed.counts.summary() : streamError) + "\"");
  }
  if (!streamError.empty()) throw catalogue::CatalogueError(streamError);
  return streamed;
}

}  // namespace quelmar::batch
