#pragma once
// The displays of the console: the frame renderer and the display on a
// terminal, the display in a console window written cell by cell, and the
// plain-text display when output is a file or pipe, each working on what the
// host gives (a stream, a window).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/console.h"
#include "toolkit/host/host.h"

namespace lv::term {

// The UTF-8 text of a screen byte: 32 to 126 as themselves, 0 as a blank,
// every other byte as its code page 437 glyph.
std::string_view Glyph(uint8_t byte);

// The SGR colour number of an IBM colour 0 to 7 (30 + it for the foreground,
// 40 + it for the background).
int AnsiColour(int ibm);

// Turns the screen model into VT sequences. It keeps a copy of what the
// terminal shows and writes only the cells that differ from it, at the
// terminal's top left, clipped to the terminal's size.
class FrameRenderer {
 public:
  // `rows` and `columns`: the terminal's size.
  FrameRenderer(int rows, int columns) { Resize(rows, columns); }

  // The console scrolled the window up by a row, or is clearing it: hints
  // that let a frame scroll the terminal instead of drawing every row again.
  void NoteScroll() { ++scrolls_; }
  void NoteClear() { cleared_ = true; }

  // A new terminal size: the next frame clears and draws everything.
  void Resize(int rows, int columns);
  // The next frame clears and draws everything (the terminal lost its content).
  void Invalidate() { fresh_ = true; }

  // The bytes that bring the terminal to `screen`; empty when it shows it
  // already. What they draw counts as shown from now on. The first frame
  // leaves the terminal's row 25 as it was (what a shell left on its bottom
  // row), as clearing the window does; only cells the model changes there
  // are drawn.
  const std::string& Frame(const Screen& screen);
  // A last frame, then the colours reset, the cursor at the start of a clear
  // row right below the last row that shows anything (where the shell's
  // prompt is to come), autowrap and the cursor back on.
  const std::string& Closing(const Screen& screen);
  // What a signal that ends the process writes to a terminal of `rows` rows:
  // it cancels a sequence that the signal may have cut in half, puts
  // colours, autowrap and the cursor back, and moves the cursor to row 25,
  // which the programs never use, cleared of what it showed before the run,
  // or below the last row shown.
  static std::string SignalClosing(int rows);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  void MoveTo(int row, int column, const Screen& screen);
  void SetPen(const Cell& cell);
  void PutCell(int row, int column, const Cell& cell);
  void ShiftRows(const Screen& screen);

  int rows_ = 25, columns_ = 80;              // the terminal's size
  int shownRows_ = 25, shownColumns_ = 80;    // the part of the model shown
  bool fresh_ = true;
  bool first_ = true;                         // no frame drawn yet
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> shown_{};
  int penRow_ = 0, penColumn_ = 0;            // the terminal's cursor; 0: unknown
  Cell pen_{};
  bool penColoursKnown_ = false;
  int cursorRow_ = 0, cursorColumn_ = 0;      // where the last frame left the cursor
  int scrolls_ = 0;                           // since the last frame
  bool cleared_ = false;
  std::string out_;
};

// A cell that no model cell equals: what a display thinks of cells whose
// content on the device it does not know.
inline constexpr Cell kUnknownCell{0, 0xFF, 0xFF, true};

// The last row that shows anything (not only blanks or NULs on black); 0
// when none does. The displays leave the cursor below it at the end.
int LastShownRow(const Screen& screen);

// Frames drawn at most this often while the model keeps changing.
inline constexpr int64_t kFrameIntervalNs = 25'000'000;

// The pace of the displays that draw frames (a terminal, a console window):
// a frame when one frame interval has passed since the last. The clock is
// read once per change the console tells of: WillLook decides for the
// Changed that follows it.
class FramePacer {
 public:
  // For Display::WillLook: whether the next Changed draws a frame.
  bool DecideLook() {
    decided_ = true;
    return due_ = Due();
  }
  // For Display::Changed: whether it draws a frame now.
  bool TakeLook() {
    const bool due = decided_ ? due_ : Due();
    decided_ = false;
    return due;
  }
  // A frame is being drawn now.
  void Drawn();

 private:
  bool Due() const;

  bool decided_ = false, due_ = false;  // WillLook's answer for the next Changed
  int64_t lastFrameNs_ = INT64_MIN / 2;
};

// The display on a terminal: frames written to `out`, at most one per frame
// interval while work runs, and always on Flush, Bell and Finish.
class TerminalDisplay : public Display {
 public:
  // `rows` and `columns` of 0: ask the terminal, and again after it was
  // resized.
  explicit TerminalDisplay(host::Stream& out, int rows = 0, int columns = 0);

  // The clock is read only every few changes: the model changes after
  // every print.
  int ChangesPerCall() const override { return 32; }
  bool WillLook() override { return pacer_.DecideLook(); }
  void Changed(const Screen& screen) override {
    last_ = &screen;
    if (pacer_.TakeLook()) Draw(screen);
  }
  void Flush(const Screen& screen) override;
  void RowLeaving(const Screen&, int row) override {
    if (row == 1) renderer_.NoteScroll();
    else renderer_.NoteClear();
  }
  void Bell() override;
  void Finish(const Screen& screen) override;

  // Draws again when the terminal was resized or came back from a suspend;
  // called while the keyboard waits.
  void RedrawIfNeeded();
  // Runs once at Finish, after the closing bytes (gives the terminal back).
  void SetOnFinish(std::function<void()> hook) { onFinish_ = std::move(hook); }
  // Runs with the terminal's number of rows now and whenever it changes.
  void SetOnResize(std::function<void(int rows)> hook) {
    onResize_ = std::move(hook);
    onResize_(renderer_.rows());
  }

  uint64_t frames() const { return frames_; }
  uint64_t bytesWritten() const { return bytes_; }

 private:
  void Draw(const Screen& screen);
  void Write(std::string_view bytes);
  void TakeSize();

  host::Stream& out_;
  bool askSize_;
  bool redraw_ = false;    // the terminal asked to be drawn anew
  FrameRenderer renderer_;
  const Screen* last_ = nullptr;
  FramePacer pacer_;
  bool dead_ = false;      // a write failed: the terminal is gone
  bool finished_ = false;
  std::function<void()> onFinish_;
  std::function<void(int)> onResize_;
  uint64_t frames_ = 0, bytes_ = 0;
};

// The console window cell that shows a model cell: its code page 437 glyph
// in UTF-16, and the model's colours as the IBM attribute (yellow on blue
// is 0x1E).
host::WindowCell WindowCellOf(const Cell& cell);

// The display in a console window written cell by cell: frames written into
// the window's buffer at its top left, at most one per frame interval while
// work runs, and always on Flush, Bell and Finish. Only the cells that
// changed are written, as one rectangle around them.
class WindowDisplay : public Display {
 public:
  explicit WindowDisplay(host::CellWindow& window) : window_(window) {}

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

  host::CellWindow& window_;
  bool fresh_ = true, first_ = true, dead_ = false, finished_ = false;
  host::WindowArea area_{-1, -1, -2, -2};  // where the window was at the last frame
  int rows_ = 25, columns_ = 80;            // the part of the model the window shows
  int cursorRow_ = 0, cursorColumn_ = 0;
  FramePacer pacer_;
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> shown_{};
  std::vector<host::WindowCell> cells_;
  std::function<void()> onFinish_;
};

// The display when output is a file or pipe: plain text, each row as it
// leaves the screen and the rows still on it at the end. On a terminal that
// cannot place its cursor (`showsPrompts`), the row the cursor is on is also
// written as far as the cursor, without a line end, before the program waits
// for a reply or a key: the user sees the question.
class LogDisplay : public Display {
 public:
  explicit LogDisplay(host::Stream& out, bool showsPrompts = false) : out_(out), showsPrompts_(showsPrompts) {}
  ~LogDisplay() override { FlushBuffer(); }

  // A log draws no frames: changes are nothing to it.
  int ChangesPerCall() const override { return 1 << 30; }
  void Flush(const Screen&) override { FlushBuffer(); }
  void Waiting(const Screen& screen) override;
  void RowLeaving(const Screen& screen, int row) override;
  void Clearing(const Screen& screen, int last) override;
  void RowsDone(const Screen& screen, int rows) override;
  void Finish(const Screen& screen) override;

 private:
  void Line(const Screen& screen, int row);
  void FlushBuffer();

  host::Stream& out_;
  bool showsPrompts_;
  bool dead_ = false;
  bool finished_ = false;
  int written_ = 0;  // rows at the top of the screen written already
  // Rows that have left the screen, and the row whose prompt was written
  // when that many had: a prompt is written once however often it is waited
  // at.
  int64_t rowsLeft_ = 0;
  int promptRow_ = 0;
  int64_t promptRowsLeft_ = -1;
  std::string buffer_;
};

}  // namespace lv::term
