#pragma once
// The console on Windows: cells written into the console's buffer with
// WriteConsoleOutputW, keys read with ReadConsoleInputW, and redirected
// input or output as host streams for the plain line mode.

#include <string>
#include <vector>

#include "toolkit/host/host.h"
#include "toolkit/host/windows/win.h"

namespace lv::host::win {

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

// The console window as cells: the screen buffer of standard output.
class ConsoleWindow : public CellWindow {
 public:
  explicit ConsoleWindow(HANDLE out) : out_(out) {}
  bool Area(WindowArea& area) override;
  bool Write(const std::vector<WindowCell>& cells, const WindowArea& area) override;
  void Blank(int column, int row, int width) override;
  void PlaceCursor(int column, int row) override;
  void NewLine() override;
  void Beep() override;

 private:
  HANDLE out_;
  std::vector<CHAR_INFO> cells_;
};

// The keys of a console whose line mode is off, decoded from its key events
// (KeysOf): what Read gives are whole keys. Ctrl+C cuts a wait short.
class ConsoleKeys : public Stream {
 public:
  explicit ConsoleKeys(HANDLE in) : in_(in) {}
  Got Read(std::string& into, int timeoutMs) override;
  void Discard() override;
  bool Write(std::string_view) override { return false; }
  bool Size(int&, int&) override { return false; }

 private:
  // Appends the keys of the events waiting now; false when there were none.
  bool ReadWaiting(std::string& into);

  HANDLE in_;
  wchar_t highSurrogate_ = 0;
};

}  // namespace lv::host::win
