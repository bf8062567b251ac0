// The C++ core's own loop over columns, the floor that the Python package's
// quelmar.transform is measured against: the same generated stars, the same
// transformColumns call, on one thread.
//
// Usage: core_loop_benchmark STARS_FILE [REPEATS]
// Prints the best times in seconds into fresh and into reused output columns.
// STARS_FILE holds the eight input columns one after the other, float32 in
// the machine's byte order (as run_benchmark.py writes them).
#include <sys/mman.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "form/star_columns.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* hugePages(std::size_t bytes) {
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, size);
  if (memory == nullptr) std::abort();
  madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

struct PageFree {
  void operator()(void* memory) const { std::free(memory); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: core_loop_benchmark STARS_FILE [REPEATS]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 2;
  std::vector<float> all;
  float buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, sizeof(float), 4096, file)) > 0;) {
    all.insert(all.end(), buffer, buffer + got);
  }
  std::fclose(file);
  const std::size_t rows = all.size() / quelmar::kInputFieldCount;
  std::vector<std::vector<float>> inputs(quelmar::kInputFieldCount);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    inputs[k].assign(all.begin() + static_cast<long>(k * rows),
                     all.begin() + static_cast<long>((k + 1) * rows));
  }
  // Into output columns allocated afresh for every run, as quelmar.transform
  // returns new arrays (in huge pages, as numpy allocates large arrays; the
  // system zeroes each page first), and into columns reused from run to run,
  // as a pass over a file reuses its buffers.
  const auto run = [&](bool fresh) {
    std::vector<std::unique_ptr<float[], PageFree>> kept(quelmar::kResultFieldCount);
    std::unique_ptr<std::uint8_t[], PageFree> keptStatus;
    double best = 1e300;
    for (int n = 0; n < repeats; ++n) {
      const auto start = std::chrono::steady_clock::now();
      if (fresh || n == 0) {
        for (auto& column : kept)
          column.reset(static_cast<float*>(hugePages(rows * sizeof(float))));
        keptStatus.reset(static_cast<std::uint8_t*>(hugePages(rows)));
      }
      quelmar::StarColumns columns;
      for (std::size_t k = 0; k < inputs.size(); ++k) columns.inputs[k] = inputs[k].data();
      for (std::size_t k = 0; k < kept.size(); ++k) columns.results[k] = kept[k].get();
      columns.status = keptStatus.get();
      quelmar::transformColumns(columns, 0, rows);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (fresh || n > 0 || repeats == 1) best = std::min(best, took.count());
    }
    return best;
  };
  std::printf("%.4f %.4f\n", run(true), run(false));
  return 0;
}
