#pragma once
// The console on the host: a VT/ANSI terminal in raw mode drawn from the
// screen model in frames, or plain text when output is redirected, and keys
// from the terminal or from redirected input.

#include <memory>

#include "toolkit/console.h"

namespace lv {

// The display and keyboard of this process, chosen by whether standard input
// and output are terminals: a terminal display when output is a terminal
// that can place its cursor (TERM set, and not "dumb"), else plain text
// rows; raw terminal keys when both are such terminals, else keys read byte
// by byte (a terminal for keys whose output goes to a file keeps its own
// line mode). The displays are in toolkit/displays.h, the keyboards in
// toolkit/keyboards.h. Opening it puts a terminal into raw mode and sets up
// the restoring of it on every way out (exit, fatal report, SIGINT,
// SIGTERM, SIGHUP); closing it (or Display::Finish) restores it. SIGPIPE is
// ignored: output that nobody reads any more is the end of the output, not
// of the run.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual Display& display() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual bool outputRedirected() const = 0;
};

std::unique_ptr<ConsoleDevice> OpenConsoleDevice();

}  // namespace lv
