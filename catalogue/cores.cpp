#include "catalogue/cores.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace quelmar::catalogue {
namespace {

// The whole cores of the cgroup v2 quota of this process ("max" or no
// file: none), 0 for none.
unsigned quotaCores() {
  std::ifstream in("/sys/fs/cgroup/cpu.max");
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
  try {
    const long long microseconds = std::stoll(quota);
    if (microseconds <= 0) return 0;
    return static_cast<unsigned>((microseconds + period - 1) / period);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

unsigned coresAvailable() {
  unsigned cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  const unsigned quota = quotaCores();
  if (quota > 0) cores = std::min(cores, quota);
  return std::max(1u, cores);
}

}  // namespace quelmar::catalogue
