// System calls that Emscripten's C library declares but does not have, as
// "not here" (ENOSYS): the engine then takes its other way (copies through
// its buffer, the cores the browser reports, plain writes).
#include <errno.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {

ssize_t copy_file_range(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

int fallocate(int, int, off_t, off_t) {
  errno = ENOSYS;
  return -1;
}

int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
  errno = ENOSYS;
  return -1;
}

// CPU_COUNT's helper, reached only after sched_getaffinity succeeds.
int __sched_cpucount(size_t, const cpu_set_t*) {
  return 0;
}
}
