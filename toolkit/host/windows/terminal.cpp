// The process's console on Windows: standard input and output as a console
// (line mode off, its buffer written cell by cell) or redirected, and the
// console events that stop the run or must give the console back.

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "toolkit/host/requests.h"
#include "toolkit/host/windows/console.h"

namespace lv {
namespace host {

namespace win {

// ------------------------------------------------------------ console events

namespace {

std::atomic<int> breaksCaught{0};

}  // namespace

HANDLE BreakEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

bool BreaksCaught() { return breaksCaught.load() != 0; }

void DeliverBreak() {
  if (!BreaksCaught()) ExitProcess(STATUS_CONTROL_C_EXIT);
  RequestBreak();
  SetEvent(BreakEvent());
}

// -------------------------------------------------------------------- keys

std::string KeysOf(const KEY_EVENT_RECORD& key, wchar_t& highSurrogate) {
  if (!key.bKeyDown) return {};
  const wchar_t ch = key.uChar.UnicodeChar;
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    highSurrogate = ch;
    return {};
  }
  if (ch != 0) {
    if (ch == L'\r' || ch == L'\n') return "\r";
    std::wstring character;
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
      if (highSurrogate == 0) return {};
      character = {highSurrogate, ch};
    } else {
      character = {ch};
    }
    highSurrogate = 0;
    return Narrow(character);
  }
  // Keys without a character: the extended keys, as code 0 and the PC
  // keyboard's scan code.
  uint8_t scan = 0;
  switch (key.wVirtualKeyCode) {
    case VK_HOME: scan = 71; break;
    case VK_UP: scan = 72; break;
    case VK_PRIOR: scan = 73; break;
    case VK_LEFT: scan = 75; break;
    case VK_RIGHT: scan = 77; break;
    case VK_END: scan = 79; break;
    case VK_DOWN: scan = 80; break;
    case VK_NEXT: scan = 81; break;
    case VK_INSERT: scan = 82; break;
    case VK_DELETE: scan = 83; break;
    case VK_F11: scan = 133; break;
    case VK_F12: scan = 134; break;
    default:
      if (key.wVirtualKeyCode >= VK_F1 && key.wVirtualKeyCode <= VK_F10)
        scan = static_cast<uint8_t>(59 + key.wVirtualKeyCode - VK_F1);
      break;
  }
  if (scan == 0) return {};  // Shift, Ctrl, Alt and the like on their own
  return std::string{'\0', static_cast<char>(scan)};
}

// ----------------------------------------------------------------- streams

HandleStream::HandleStream(HANDLE handle) : handle_(handle), kind_(Kind::kFile) {
  DWORD mode;
  if (GetFileType(handle) == FILE_TYPE_PIPE) kind_ = Kind::kPipe;
  else if (GetConsoleMode(handle, &mode)) kind_ = Kind::kConsole;
}

Stream::Got HandleStream::Read(std::string& into, int timeoutMs) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return Got::kEnded;
  if (kind_ == Kind::kPipe) return ReadPipe(into, timeoutMs);
  if (kind_ == Kind::kConsole) return ReadConsoleLine(into, timeoutMs);
  char chunk[4096];
  DWORD n = 0;
  if (!ReadFile(handle_, chunk, sizeof chunk, &n, nullptr) || n == 0) return Got::kEnded;
  into.append(chunk, n);
  return Got::kBytes;
}

Stream::Got HandleStream::ReadPipe(std::string& into, int timeoutMs) {
  const int64_t start = ClockNs();
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &waiting, nullptr)) return Got::kEnded;
    if (waiting > 0) {
      char chunk[4096];
      DWORD n = 0;
      if (!ReadFile(handle_, chunk, std::min<DWORD>(waiting, sizeof chunk), &n, nullptr) || n == 0)
        return Got::kEnded;
      into.append(chunk, n);
      return Got::kBytes;
    }
    // An anonymous pipe cannot be waited for: it is looked at every few
    // milliseconds, and Ctrl+C cuts the wait short.
    const int64_t elapsedMs = (ClockNs() - start) / 1'000'000;
    if (timeoutMs >= 0 && elapsedMs >= timeoutMs) return Got::kNothing;
    const DWORD step = timeoutMs < 0 ? 10 : static_cast<DWORD>(std::min<int64_t>(10, timeoutMs - elapsedMs));
    if (WaitForSingleObject(BreakEvent(), step) == WAIT_OBJECT_0) {
      ResetEvent(BreakEvent());
      return Got::kInterrupted;
    }
  }
}

Stream::Got HandleStream::ReadConsoleLine(std::string& into, int timeoutMs) {
  // The console gives a line only once Enter ends it: nothing is there to
  // take without waiting.
  if (timeoutMs == 0) return Got::kNothing;
  HANDLE waits[2] = {handle_, BreakEvent()};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (woke == WAIT_TIMEOUT) return Got::kNothing;
  if (woke == WAIT_OBJECT_0 + 1) {
    ResetEvent(BreakEvent());
    return Got::kInterrupted;
  }
  wchar_t line[1024];
  DWORD n = 0;
  if (!ReadConsoleW(handle_, line, static_cast<DWORD>(std::size(line)), &n, nullptr)) {
    if (GetLastError() == ERROR_OPERATION_ABORTED) return Got::kInterrupted;
    return Got::kEnded;
  }
  if (n == 0) return BreakRequested() ? Got::kInterrupted : Got::kEnded;
  // Ctrl+Z at the start of a line ends the input, as it does for a file.
  if (line[0] == 0x1A) return Got::kEnded;
  into += Narrow(std::wstring_view(line, n));
  return Got::kBytes;
}

void HandleStream::Discard() {
  if (kind_ == Kind::kConsole) {
    FlushConsoleInputBuffer(handle_);
    return;
  }
  if (kind_ != Kind::kPipe) return;
  std::string dropped;
  while (ReadPipe(dropped, 0) == Got::kBytes) dropped.clear();
}

bool HandleStream::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(handle_, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// ------------------------------------------------------------------ window

namespace {

COORD At(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

}  // namespace

bool ConsoleWindow::Area(WindowArea& area) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) return false;
  area = {info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom};
  return true;
}

bool ConsoleWindow::Write(const std::vector<WindowCell>& cells, const WindowArea& area) {
  cells_.resize(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    cells_[i].Char.UnicodeChar = static_cast<wchar_t>(cells[i].code);
    cells_[i].Attributes = cells[i].attributes;
  }
  SMALL_RECT region{static_cast<SHORT>(area.left), static_cast<SHORT>(area.top), static_cast<SHORT>(area.right),
                    static_cast<SHORT>(area.bottom)};
  return WriteConsoleOutputW(out_, cells_.data(), At(area.width(), area.height()), At(0, 0), &region) != 0;
}

void ConsoleWindow::Blank(int column, int row, int width) {
  DWORD done;
  FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width), At(column, row), &done);
  FillConsoleOutputAttribute(out_, 0x07, static_cast<DWORD>(width), At(column, row), &done);
}

void ConsoleWindow::PlaceCursor(int column, int row) { SetConsoleCursorPosition(out_, At(column, row)); }

void ConsoleWindow::NewLine() {
  DWORD written;
  WriteConsoleW(out_, L"\n", 1, &written, nullptr);
}

void ConsoleWindow::Beep() { ::Beep(750, 150); }

// -------------------------------------------------------------------- keys

bool ConsoleKeys::ReadWaiting(std::string& into) {
  const size_t before = into.size();
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(in_, &waiting) && waiting > 0) {
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, records, std::min<DWORD>(waiting, 64), &got) || got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      const std::string keys = KeysOf(key, highSurrogate_);
      for (WORD repeat = 0; repeat < std::max<WORD>(key.wRepeatCount, 1); ++repeat) into += keys;
    }
  }
  return into.size() > before;
}

Stream::Got ConsoleKeys::Read(std::string& into, int timeoutMs) {
  const int64_t start = ClockNs();
  for (;;) {
    if (ReadWaiting(into)) return Got::kBytes;
    DWORD wait = INFINITE;
    if (timeoutMs >= 0) {
      const int64_t leftMs = timeoutMs - (ClockNs() - start) / 1'000'000;
      if (leftMs <= 0) return Got::kNothing;
      wait = static_cast<DWORD>(leftMs);
    }
    HANDLE waits[2] = {in_, BreakEvent()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, wait);
    if (woke == WAIT_TIMEOUT) return Got::kNothing;
    if (woke == WAIT_OBJECT_0 + 1) {
      ResetEvent(BreakEvent());
      return Got::kInterrupted;
    }
    if (woke != WAIT_OBJECT_0) return Got::kEnded;
  }
}

void ConsoleKeys::Discard() { FlushConsoleInputBuffer(in_); }

// ------------------------------------------------------------------ device

namespace {

// What this process changed on its console, for putting it back from any
// way out.
struct ConsoleState {
  std::atomic<int> ours{0};  // 1 while something is to be put back
  HANDLE in = nullptr;
  DWORD savedInputMode = 0;
  bool inputModeSet = false;
  HANDLE out = nullptr;
  WORD savedAttributes = 0x07;
  CONSOLE_CURSOR_INFO savedCursor{};
  bool outputTaken = false;
};
ConsoleState console;

// Set once a held end has had its records written.
HANDLE EndWritten() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void RestoreConsole() {
  if (console.ours.exchange(0) != 1) return;
  if (console.inputModeSet) SetConsoleMode(console.in, console.savedInputMode);
  if (console.outputTaken) {
    SetConsoleTextAttribute(console.out, console.savedAttributes);
    SetConsoleCursorInfo(console.out, &console.savedCursor);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    RequestBreak();
    SetEvent(BreakEvent());
    return TRUE;
  }
  // The window closing, the user logging off, the system shutting down:
  // the process ends once this returns. A record loop that holds the end
  // writes its records first (EndAsSignalled), within the few seconds
  // Windows gives.
  if (RequestEnd(static_cast<int>(event))) WaitForSingleObject(EndWritten(), 4000);
  RestoreConsole();
  return FALSE;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
  RestoreConsole();
  return EXCEPTION_CONTINUE_SEARCH;
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

class WindowsConsole : public ProcessConsole {
 public:
  WindowsConsole()
      : inHandle_(GetStdHandle(STD_INPUT_HANDLE)),
        outHandle_(GetStdHandle(STD_OUTPUT_HANDLE)),
        inConsole_(IsConsole(inHandle_)),
        outConsole_(IsConsole(outHandle_)),
        in_(inHandle_),
        out_(outHandle_),
        window_(outHandle_),
        keys_(inHandle_) {}

  Output output() const override { return outConsole_ ? Output::kCellWindow : Output::kFile; }
  bool inputIsTerminal() const override { return inConsole_; }
  Stream& in() override { return in_; }
  Stream& out() override { return out_; }
  CellWindow* window() override { return outConsole_ ? &window_ : nullptr; }
  KeyBytes keyBytes() const override { return KeyBytes::kDecoded; }

  Stream* Take(bool draws, bool rawKeys) override {
    console.in = inHandle_;
    console.out = outHandle_;
    if (draws && outConsole_) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (GetConsoleScreenBufferInfo(outHandle_, &info)) console.savedAttributes = info.wAttributes;
      GetConsoleCursorInfo(outHandle_, &console.savedCursor);
      console.outputTaken = true;
    }
    DWORD mode = 0;
    if (rawKeys && inConsole_ && GetConsoleMode(inHandle_, &mode)) {
      console.savedInputMode = mode;
      // Raw keys: no line editing, no echo, no escape sequences for keys;
      // Ctrl+C stays a console event.
      DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT |
                                             ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT);
      raw |= ENABLE_PROCESSED_INPUT;
      console.inputModeSet = SetConsoleMode(inHandle_, raw) != 0;
    }
    if (console.outputTaken || console.inputModeSet) console.ours.store(1);
    static bool caught = false;
    if (!caught) {
      caught = true;
      SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
      SetUnhandledExceptionFilter(OnCrash);
      std::atexit(RestoreConsole);
    }
    breaksCaught.store(1);
    return console.inputModeSet ? &keys_ : nullptr;
  }

  // Nothing is written when the process ends: the console keeps its cells.
  void SetSignalClosing(std::string_view) override {}
  void Restore(bool) override { RestoreConsole(); }

 private:
  HANDLE inHandle_, outHandle_;
  bool inConsole_, outConsole_;
  HandleStream in_, out_;
  ConsoleWindow window_;
  ConsoleKeys keys_;
};

}  // namespace

}  // namespace win

void EndAsSignalled(int) {
  // The console event's handler waits for this, then lets Windows end the
  // process as it would have.
  win::RestoreConsole();
  SetEvent(win::EndWritten());
  Sleep(10000);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::unique_ptr<ProcessConsole> OpenProcessConsole() { return std::make_unique<win::WindowsConsole>(); }

}  // namespace host
}  // namespace lv
