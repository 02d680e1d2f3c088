#pragma once
// The machine under the toolkit, as one narrow interface: the process's
// terminal or console, the clock, host files and child programs. Each
// operating system has one implementation of it (toolkit/host/posix, and
// toolkit/host/windows); nothing else in the programs includes an
// operating-system header.

#include <cstdint>
#include <string>
#include <string_view>

namespace lv::host {

// ------------------------------------------------------------------- clock

// A monotonic clock in nanoseconds, cheap enough to read every few prints.
int64_t ClockNs();

// ----------------------------------------------------------------- streams

// Standard input or output as the console uses it: a terminal, or a file or
// pipe when redirected.
class Stream {
 public:
  virtual ~Stream() = default;

  enum class Got { kBytes, kNothing, kInterrupted, kEnded };
  // Appends what can be read within `timeoutMs` (0: only what is there now;
  // -1: as long as it takes) and says kBytes; kNothing when the time ran out,
  // kInterrupted when a signal cut the wait short, kEnded at the end of the
  // input.
  virtual Got Read(std::string& into, int timeoutMs) = 0;
  // Throws away what waits to be read now.
  virtual void Discard() = 0;
  // Writes all of `bytes`; false when the other side is gone.
  virtual bool Write(std::string_view bytes) = 0;
  // The terminal's size in rows and columns; false when it tells none.
  virtual bool Size(int& rows, int& columns) = 0;
  // True once after the terminal was resized or came back from a suspend:
  // what it shows must be drawn anew.
  virtual bool TakeRedraw() { return false; }
};

}  // namespace lv::host
