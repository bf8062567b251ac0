// "Every core", as quelmar-batch's --threads and the Python package's
// threads=None mean it: the cores this process may run on, which taskset,
// a cgroup's cpuset and a container's CPU quota (cgroup v2 cpu.max) may
// make fewer than the machine has.
#pragma once

namespace quelmar::catalogue {

// The cores available to this process: its CPU affinity's count, lowered
// to the whole cores (rounded up) of a cgroup v2 quota where one is set.
// At least 1.
unsigned coresAvailable();

}  // namespace quelmar::catalogue
