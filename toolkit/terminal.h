#pragma once
// The console on the host: a VT/ANSI terminal in raw mode or a console
// window drawn from the screen model in frames, or plain text when output is
// redirected, and keys from the terminal or from redirected input.

#include <memory>

#include "toolkit/console.h"
#include "toolkit/host/host.h"

namespace lv {

// The display and keyboard of this process, chosen by what the host says
// standard input and output are: a terminal display when output is a
// terminal that can place its cursor, a window display in a console window
// written cell by cell, else plain text rows; raw keys when input is such a
// terminal or console too, else keys read byte by byte (a terminal for keys
// whose output goes to a file keeps its own line mode). The displays are in
// toolkit/displays.h, the keyboards in toolkit/keyboards.h. Opening it takes
// the console (host::ProcessConsole::Take: raw mode, and its restoring on
// every way out); closing it (or Display::Finish) restores it. Output that
// nobody reads any more is the end of the output, not of the run.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual Display& display() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual bool outputRedirected() const = 0;
};

// The device on the process's console, or on `console`.
std::unique_ptr<ConsoleDevice> OpenConsoleDevice();
std::unique_ptr<ConsoleDevice> OpenConsoleDevice(std::unique_ptr<host::ProcessConsole> console);

}  // namespace lv
