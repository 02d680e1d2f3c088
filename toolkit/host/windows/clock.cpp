// The clock on Windows: the performance counter.

#include "toolkit/host/windows/win.h"

namespace lv::host {

int64_t ClockNs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int64_t ticks = now.QuadPart;
  // Whole seconds and the remainder are scaled apart so that ticks times 1e9 cannot overflow; at
  // 10,000,000 per second, 25,000,003 ticks give 2,000,000,000 + 300 ns.
  return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

void SleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace lv::host
