// The catalogue tool's text pipeline run from a string to a string, for the
// tests and the fuzzer: no files, nothing left open, whatever it throws.
#pragma once

#include <stdio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "batch/text_pipeline.h"

namespace quelmar::batch {

struct InMemoryRun {
  std::string output;
  RowCounts counts;
};

// Runs runTextTable over input; a BatchError it throws reaches the caller.
inline InMemoryRun runTextInMemory(std::string_view input, const TextRunOptions& options) {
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

}  // namespace quelmar::batch
