#pragma once
// The console on Windows: the screen model drawn into the console's buffer
// with WriteConsoleOutputW, keys read with ReadConsoleInputW, and redirected
// input or output as host streams for the plain line mode.

#include <array>
#include <deque>
#include <functional>
#include <string>

#include "toolkit/console.h"
#include "toolkit/displays.h"
#include "toolkit/host/windows/win.h"

namespace lv::host::win {

// The console cell that shows a model cell: its code page 437 glyph, and
// the model's colours as the console's attribute (yellow on blue is 0x1E).
CHAR_INFO ConsoleCell(const Cell& cell);

// The keys of a key event as the line editor and the key polls take them:
// one byte per key (a letter beyond ASCII as its UTF-8 bytes), "\0" + scan
// code for the extended keys, nothing for a key of no meaning to them.
// `highSurrogate` keeps the first half of a character that comes in two.
std::string KeysOf(const KEY_EVENT_RECORD& key, wchar_t& highSurrogate);

// Standard input or output when it is a file, a pipe, or a console left in
// its own line mode.
class HandleStream : public Stream {
 public:
  explicit HandleStream(HANDLE handle);
  Got Read(std::string& into, int timeoutMs) override;
  void Discard() override;
  bool Write(std::string_view bytes) override;
  bool Size(int&, int&) override { return false; }

 private:
  enum class Kind { kFile, kPipe, kConsole };
  Got ReadPipe(std::string& into, int timeoutMs);
  Got ReadConsoleLine(std::string& into, int timeoutMs);

  HANDLE handle_;
  Kind kind_;
};

// The display in a console window: frames written into the console's buffer
// at the window's top left, at most one per frame interval while work runs,
// and always on Flush, Bell and Finish. Only the cells that changed are
// written.
class ConsoleDisplay : public Display {
 public:
  explicit ConsoleDisplay(HANDLE out);

  int ChangesPerCall() const override { return 32; }
  bool WillLook() override { return pacer_.DecideLook(); }
  void Changed(const Screen& screen) override {
    if (pacer_.TakeLook()) Draw(screen);
  }
  void Flush(const Screen& screen) override { Draw(screen); }
  void Bell() override;
  void Finish(const Screen& screen) override;
  // Runs once at Finish, after the last frame (gives the console back).
  void SetOnFinish(std::function<void()> hook) { onFinish_ = std::move(hook); }

 private:
  void Draw(const Screen& screen);

  HANDLE out_;
  bool fresh_ = true, first_ = true, dead_ = false, finished_ = false;
  SMALL_RECT window_{};
  int rows_ = 25, columns_ = 80;   // the part of the model the window shows
  int cursorRow_ = 0, cursorColumn_ = 0;
  term::FramePacer pacer_;
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> shown_{};
  std::array<CHAR_INFO, kScreenRows * kScreenColumns> cells_{};
  std::function<void()> onFinish_;
};

// Keys from a console whose line mode is off.
class ConsoleKeyboard : public Keyboard {
 public:
  explicit ConsoleKeyboard(HANDLE in) : in_(in) {}
  std::string Poll() override;
  bool Wait() override;
  void Discard() override;
  bool Redirected() const override { return false; }

 private:
  void ReadWaiting();

  HANDLE in_;
  wchar_t highSurrogate_ = 0;
  std::deque<std::string> keys_;
};

}  // namespace lv::host::win
