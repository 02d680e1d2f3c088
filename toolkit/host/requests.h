#pragma once
// What Ctrl+C and the signals that end a program (on Windows the console
// events) ask of the run: noted by the host's handlers in plain flags, safe
// to set from a signal handler, and taken by the toolkit above.

#include <atomic>

namespace lv::host {

namespace detail {
inline std::atomic<bool> breakFlag{false};
inline std::atomic<bool> endsHeld{false};
inline std::atomic<int> endSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
}  // namespace detail

// Ctrl+C came: the console ends the run with "*Break*" at its next print or
// key read.
inline void RequestBreak() { detail::breakFlag.store(true); }
inline bool BreakRequested() { return detail::breakFlag.load(); }
// True once for each Ctrl+C: takes the break it reports.
inline bool TakeBreak() {
  return detail::breakFlag.load(std::memory_order_relaxed) && detail::breakFlag.exchange(false);
}

// While the record loops hold the ending signals, the first one is only
// noted; the loop ends the process with it once its records are written.
inline void HoldEnds(bool hold) { detail::endsHeld.store(hold); }
// Notes the ending signal; false when the end cannot wait: none are held, or
// one came already.
inline bool RequestEnd(int signal) {
  int none = 0;
  return detail::endsHeld.load() && detail::endSignal.compare_exchange_strong(none, signal);
}
// The signal that asked for the end; 0 when none did.
inline int EndRequested() { return detail::endSignal.load(std::memory_order_relaxed); }

}  // namespace lv::host
