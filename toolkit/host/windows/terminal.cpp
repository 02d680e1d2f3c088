// The process's console on Windows: standard input and output as a console
// (line mode off, the screen model drawn into its buffer) or redirected, and
// the console events that stop the run or must give the console back.

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "toolkit/host/windows/console.h"
#include "toolkit/terminal.h"
#include "toolkit/displays.h"
#include "toolkit/keyboards.h"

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

// ------------------------------------------------------------------- cells

namespace {

// The UTF-16 code of each screen byte's glyph.
struct WideGlyphs {
  wchar_t code[256];
  WideGlyphs() {
    for (int b = 0; b < 256; ++b) {
      const std::string_view utf8 = term::Glyph(static_cast<uint8_t>(b));
      const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(utf8[i])); };
      unsigned value = byte(0);
      if (utf8.size() == 2) value = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
      if (utf8.size() == 3) value = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
      code[b] = static_cast<wchar_t>(value);
    }
  }
};

const WideGlyphs& Glyphs() {
  static const WideGlyphs glyphs;
  return glyphs;
}

}  // namespace

CHAR_INFO ConsoleCell(const Cell& cell) {
  CHAR_INFO info;
  info.Char.UnicodeChar = Glyphs().code[cell.ch];
  // The console's attribute bits are the IBM colours: foreground in the low
  // four, background in the next three.
  info.Attributes = static_cast<WORD>((cell.fg & 15) | (cell.bg & 7) << 4);
  return info;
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
  // Keys without a character: the extended keys, as code 0 and the scan code.
  uint8_t scan = 0;
  switch (key.wVirtualKeyCode) {
    case VK_HOME: scan = kKeyHome; break;
    case VK_UP: scan = kKeyUp; break;
    case VK_PRIOR: scan = kKeyPageUp; break;
    case VK_LEFT: scan = kKeyLeft; break;
    case VK_RIGHT: scan = kKeyRight; break;
    case VK_END: scan = kKeyEnd; break;
    case VK_DOWN: scan = kKeyDown; break;
    case VK_NEXT: scan = kKeyPageDown; break;
    case VK_INSERT: scan = kKeyInsert; break;
    case VK_DELETE: scan = kKeyDelete; break;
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

// ----------------------------------------------------------------- display

namespace {

COORD At(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

}  // namespace

ConsoleDisplay::ConsoleDisplay(HANDLE out) : out_(out) {}

void ConsoleDisplay::Draw(const Screen& screen) {
  if (dead_ || finished_) return;
  pacer_.Drawn();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) {
    dead_ = true;
    return;
  }
  // A window that moved or changed its size shows nothing known.
  const SMALL_RECT window = info.srWindow;
  if (window.Left != window_.Left || window.Top != window_.Top || window.Right != window_.Right ||
      window.Bottom != window_.Bottom) {
    window_ = window;
    fresh_ = true;
  }
  if (fresh_) {
    rows_ = std::clamp(window_.Bottom - window_.Top + 1, 1, kScreenRows);
    columns_ = std::clamp(window_.Right - window_.Left + 1, 1, kScreenColumns);
    for (auto& row : shown_) row.fill(term::kUnknownCell);
    if (first_) {
      // Row 25 keeps what it showed before the run, as clearing the window
      // does: only the cells the program changes there are drawn. Rows
      // below 25 are cleared.
      shown_[kScreenRows - 1].fill(Cell{});
      const int windowRows = window_.Bottom - window_.Top + 1;
      const int width = window_.Right - window_.Left + 1;
      for (int r = kScreenRows; r < windowRows; ++r) {
        DWORD done;
        FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width), At(window_.Left, window_.Top + r), &done);
        FillConsoleOutputAttribute(out_, 0x07, static_cast<DWORD>(width), At(window_.Left, window_.Top + r), &done);
      }
      first_ = false;
    }
    cursorRow_ = cursorColumn_ = 0;
    fresh_ = false;
  }

  // One rectangle around every changed cell.
  int top = rows_ + 1, bottom = 0, left = columns_ + 1, right = 0;
  for (int r = 1; r <= rows_; ++r) {
    const auto& want = screen.cells[r - 1];
    auto& have = shown_[r - 1];
    for (int c = 1; c <= columns_; ++c) {
      if (want[c - 1] == have[c - 1]) continue;
      top = std::min(top, r);
      bottom = std::max(bottom, r);
      left = std::min(left, c);
      right = std::max(right, c);
    }
  }
  if (bottom > 0) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) cells_[(r - 1) * kScreenColumns + (c - 1)] = ConsoleCell(screen.cells[r - 1][c - 1]);
    SMALL_RECT region{static_cast<SHORT>(window_.Left + left - 1), static_cast<SHORT>(window_.Top + top - 1),
                      static_cast<SHORT>(window_.Left + right - 1), static_cast<SHORT>(window_.Top + bottom - 1)};
    if (!WriteConsoleOutputW(out_, cells_.data(), At(kScreenColumns, kScreenRows), At(left - 1, top - 1), &region)) {
      dead_ = true;
      return;
    }
    for (int r = top; r <= bottom; ++r)
      std::copy(screen.cells[r - 1].begin() + (left - 1), screen.cells[r - 1].begin() + right,
                shown_[r - 1].begin() + (left - 1));
  }
  // The cursor where the model has it; one past column 80 shows in column 80.
  const int row = std::clamp(screen.row, 1, rows_);
  const int column = std::clamp(screen.column, 1, columns_);
  if (row != cursorRow_ || column != cursorColumn_) {
    SetConsoleCursorPosition(out_, At(window_.Left + column - 1, window_.Top + row - 1));
    cursorRow_ = row;
    cursorColumn_ = column;
  }
}

void ConsoleDisplay::Bell() {
  if (finished_) return;
  // A BEL written as text would be a character in the buffer, not a sound.
  Beep(750, 150);
}

void ConsoleDisplay::Finish(const Screen& screen) {
  if (finished_) return;
  Draw(screen);
  if (!dead_) {
    // The cursor at the start of a clear row right below the last row that
    // shows anything, where the shell's prompt is to come.
    int last = kScreenRows;
    while (last > 0 && term::IsBlankRow(screen.cells[last - 1])) --last;
    const int width = window_.Right - window_.Left + 1;
    const int windowRows = window_.Bottom - window_.Top + 1;
    if (last < windowRows) {
      DWORD done;
      FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width), At(window_.Left, window_.Top + last), &done);
      FillConsoleOutputAttribute(out_, 0x07, static_cast<DWORD>(width), At(window_.Left, window_.Top + last), &done);
      SetConsoleCursorPosition(out_, At(window_.Left, window_.Top + last));
    } else {
      SetConsoleCursorPosition(out_, At(window_.Left, window_.Bottom));
      DWORD written;
      WriteConsoleW(out_, L"\n", 1, &written, nullptr);
    }
  }
  finished_ = true;
  if (onFinish_) onFinish_();
}

// ---------------------------------------------------------------- keyboard

void ConsoleKeyboard::ReadWaiting() {
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(in_, &waiting) && waiting > 0) {
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, records, std::min<DWORD>(waiting, 64), &got) || got == 0) return;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      const std::string keys = KeysOf(key, highSurrogate_);
      if (keys.empty()) continue;
      for (WORD repeat = 0; repeat < std::max<WORD>(key.wRepeatCount, 1); ++repeat) {
        if (keys[0] == '\0') keys_.push_back(keys);
        else
          for (char byte : keys) keys_.emplace_back(1, byte);
      }
    }
  }
}

std::string ConsoleKeyboard::Poll() {
  if (keys_.empty()) ReadWaiting();
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool ConsoleKeyboard::Wait() {
  for (;;) {
    if (!keys_.empty()) return true;
    HANDLE waits[2] = {in_, BreakEvent()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
      ResetEvent(BreakEvent());
      if (BreakRequested()) return true;
      continue;
    }
    if (woke != WAIT_OBJECT_0) return false;
    ReadWaiting();
  }
}

void ConsoleKeyboard::Discard() {
  FlushConsoleInputBuffer(in_);
  keys_.clear();
}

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

void Restore() {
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
  // writes its records first (EndAsSignalled), within the few seconds Windows gives.
  if (RequestEnd(static_cast<int>(event))) WaitForSingleObject(EndWritten(), 4000);
  Restore();
  return FALSE;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
  Restore();
  return EXCEPTION_CONTINUE_SEARCH;
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

class WindowsConsoleDevice : public ConsoleDevice {
 public:
  WindowsConsoleDevice()
      : inHandle_(GetStdHandle(STD_INPUT_HANDLE)),
        outHandle_(GetStdHandle(STD_OUTPUT_HANDLE)),
        input_(inHandle_),
        output_(outHandle_) {
    const bool inConsole = IsConsole(inHandle_);
    const bool outConsole = IsConsole(outHandle_);
    outputRedirected_ = !outConsole;
    console.in = inHandle_;
    console.out = outHandle_;
    if (outConsole) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (GetConsoleScreenBufferInfo(outHandle_, &info)) console.savedAttributes = info.wAttributes;
      GetConsoleCursorInfo(outHandle_, &console.savedCursor);
      console.outputTaken = true;
      auto display = std::make_unique<ConsoleDisplay>(outHandle_);
      display->SetOnFinish([] { Restore(); });
      display_ = std::move(display);
    } else {
      display_ = std::make_unique<term::LogDisplay>(output_);
    }
    // A console for keys whose output goes elsewhere keeps its own line
    // mode: the user sees and edits the line as the console echoes it.
    DWORD mode = 0;
    if (inConsole && outConsole && GetConsoleMode(inHandle_, &mode)) {
      console.savedInputMode = mode;
      // Raw keys: no line editing, no echo, no escape sequences for keys;
      // Ctrl+C stays a console event.
      DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT |
                                             ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT);
      raw |= ENABLE_PROCESSED_INPUT;
      console.inputModeSet = SetConsoleMode(inHandle_, raw) != 0;
    }
    if (console.inputModeSet) {
      keyboard_ = std::make_unique<ConsoleKeyboard>(inHandle_);
    } else {
      keyboard_ = std::make_unique<term::StreamKeyboard>(input_, !inConsole);
    }
    if (outConsole || console.inputModeSet) console.ours.store(1);
    static bool caught = false;
    if (!caught) {
      caught = true;
      SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
      SetUnhandledExceptionFilter(OnCrash);
      std::atexit(Restore);
    }
    breaksCaught.store(1);
  }
  ~WindowsConsoleDevice() override { Restore(); }

  Display& display() override { return *display_; }
  Keyboard& keyboard() override { return *keyboard_; }
  bool outputRedirected() const override { return outputRedirected_; }

 private:
  HANDLE inHandle_, outHandle_;
  HandleStream input_;
  HandleStream output_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Keyboard> keyboard_;
  bool outputRedirected_ = false;
};

}  // namespace

}  // namespace win

void EndAsSignalled(int) {
  // The console event's handler waits for this, then lets Windows end the
  // process as it would have.
  win::Restore();
  SetEvent(win::EndWritten());
  Sleep(10000);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace host

std::unique_ptr<ConsoleDevice> OpenConsoleDevice() { return std::make_unique<host::win::WindowsConsoleDevice>(); }

}  // namespace lv
