// The clock on POSIX: the monotonic clock.

#include <time.h>

#include <cerrno>

#include <cstdint>

#include "toolkit/host/host.h"

namespace lv::host {

int64_t ClockNs() {
  timespec now;
  // A coarse clock is plenty for frames 25 ms apart and much cheaper where
  // the system has one.
#if defined(CLOCK_MONOTONIC_COARSE) && !defined(LV_PORTABLE_POSIX)
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepMs(int milliseconds) {
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
  // A signal that cuts the sleep short leaves the rest of it to sleep.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace lv::host
