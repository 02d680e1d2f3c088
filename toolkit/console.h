#pragma once
// Console and text services over a model of the 80x25 colour text screen.
// The model is what tests read; a Display shows it (terminal, log or nothing)
// and a Keyboard feeds keys (terminal, redirected input or a script).

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <initializer_list>
#include <string_view>

#include "toolkit/bytestring.h"
#include "toolkit/runend.h"

namespace lv {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kWindowRows = 24;  // rows 1 to 24 clear and scroll; row 25 never

// IBM PC text colours.
enum Colour : uint8_t {
  kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6, kWhite = 7,
  kGrey = 8, kLightBlue = 9, kLightGreen = 10, kLightCyan = 11, kLightRed = 12,
  kLightMagenta = 13, kYellow = 14, kBrightWhite = 15,
};

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = kWhite;   // 0 to 15
  uint8_t bg = kBlack;   // 0 to 7
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

// The screen model. Rows and columns count from 1. A cursor column of 81
// means the cursor waits at the end of the row after a character in column 80.
struct Screen {
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};
  int row = 1;
  int column = 1;
  int foreground = kWhite;  // as set, 0 to 31
  int background = kBlack;  // as set, 0 to 15

  Cell& At(int r, int c) { return cells[r - 1][c - 1]; }
  const Cell& At(int r, int c) const { return cells[r - 1][c - 1]; }
  // The 80 characters of a row.
  std::string RowText(int r) const;
  // The row without its trailing blanks.
  std::string RowTrimmed(int r) const;
};

// Where the model is shown.
class Display {
 public:
  virtual ~Display() = default;
  // The model changed; a display may draw a frame when one is due. The
  // console tells of one change in every ChangesPerCall (the passes change
  // the model several times per record; a clock need not be read for each).
  virtual void Changed(const Screen&) {}
  virtual int ChangesPerCall() const { return 1; }
  // Asked right before a Changed: true when that Changed will look at the
  // model (draw a frame), so that the console paints what it holds back.
  virtual bool WillLook() { return false; }
  // Draw now: before a wait for keys, before a child program runs, on the bell.
  virtual void Flush(const Screen&) {}
  // Row `row` is about to scroll off the top or be cleared.
  virtual void RowLeaving(const Screen&, int /*row*/) {}
  virtual void Bell() {}
  // End of the run: show the last screen and give the device back.
  virtual void Finish(const Screen&) {}
};

// Where keys come from. A key is one character, or two (code 0 and the scan
// code) for an extended key.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next waiting key, or an empty string at once when none waits.
  virtual std::string Poll() = 0;
  // Blocks until a key waits (true) or the input has ended (false).
  virtual bool Wait() = 0;
  // Throws away the keys waiting now.
  virtual void Discard() = 0;
  // True when keys come from a file or pipe rather than a keyboard.
  virtual bool Redirected() const = 0;
};

// Scan codes of the extended keys the line editor knows.
enum ScanCode : uint8_t {
  kKeyHome = 71, kKeyUp = 72, kKeyPageUp = 73, kKeyLeft = 75, kKeyRight = 77,
  kKeyEnd = 79, kKeyDown = 80, kKeyPageDown = 81, kKeyInsert = 82, kKeyDelete = 83,
};

// The number display format: sign position and digits, without the blank
// that PrintNumber adds after them.
std::string FormatNumber(float value);
std::string FormatWholeNumber(int64_t value);

// A number as PrintNumber prints it (with its trailing blank), on the stack.
struct NumberItem {
  explicit NumberItem(float value);
  std::string_view text() const { return {chars, length}; }
  char chars[32];
  size_t length;
};
// The same into `out`, which holds kNumberTextSize characters; returns the
// length written.
inline constexpr size_t kNumberTextSize = 24;
size_t FormatNumberInto(float value, char* out);
size_t FormatWholeNumberInto(int64_t value, char* out);

// What a typed line gives when read as text or as a Number.
struct ParsedText { bool accepted; ByteString value; };
struct ParsedNumber { enum Result { kAccepted, kRefused, kOverflow } result; float value; };
ParsedText ParseTextReply(std::string_view line);
ParsedNumber ParseNumberReply(std::string_view line);

// Ctrl+C: the platform layer calls RequestBreak from its signal handler; the
// console ends the run with "*Break*" at its next print or key read.
void RequestBreak();
bool BreakRequested();

class Console {
 public:
  Console(Display& display, Keyboard& keyboard, bool outputRedirected = false);

  // The model, with every field shown so far painted.
  Screen& screen() {
    Settle();
    return screen_;
  }
  const Screen& screen() const {
    Settle();
    return screen_;
  }

  void ClearScreen();
  void SetColours(int foreground, int background);
  void MoveCursor(int row, int column);
  void PrintText(std::string_view text, bool lineEnd);
  void PrintNumber(float value, bool lineEnd);
  void PrintWholeNumber(int64_t value, bool lineEnd);
  // Prints the items one after another as PrintText would, then the line end
  // if asked; items that all fit on the rest of the row go out in one write.
  void PrintItems(std::initializer_list<std::string_view> items, bool lineEnd);
  // Shows `label` and `number` (as PrintWholeNumber prints it, with its
  // trailing blank) at row, column, ends the line and moves the cursor to
  // returnRow, returnColumn: MoveCursor, PrintItems and MoveCursor as one
  // change. For a field shown far more often than anyone can see it: while
  // it fits its row above the last one of the window and covers the field
  // shown there before, its cells are painted only when the model is next
  // looked at or painted in that row. `label` must outlive the console.
  void ShowField(int row, int column, std::string_view label, int64_t number, int returnRow, int returnColumn);
  ByteString PromptedInputText(std::string_view prompt);
  float PromptedInputNumber(std::string_view prompt);
  ByteString PollKey();
  // Sleeps until a key waits; the end of redirected input raises
  // "Input past end of file". Keeps no core busy.
  void AwaitKey();
  void SoundBell();
  // Draw the model on the display now.
  void Flush();
  // Writes text that a child program printed, at the cursor: LF, CR, tab,
  // backspace and bell act as on a terminal, other control bytes are dropped.
  void PrintChildOutput(std::string_view bytes);

  // Either side is a file or pipe: the reports then wait for no key.
  bool Redirected() const { return outputRedirected_ || keyboard_.Redirected(); }
  // Prints the report of `end` (stop, fatal or break) with the module name,
  // then the closing key wait unless redirected, and finishes the display.
  // The caller closes the files between the report and the key wait.
  void Report(const RunEnd& end, std::string_view module);
  void CloseKeyWait();
  void Finish();

  // Length of the pause before the closing key wait, in milliseconds.
  void SetKeyWaitPause(int milliseconds) { keyWaitPauseMs_ = milliseconds; }

 private:
  void PrintItem(std::string_view item);
  // Paints `text` into row `row` from `column` on, in the current colours; it
  // must fit the row.
  void PaintCells(int row, int column, std::string_view text);
  void PlaceCursor(int row, int column);
  // Paints the field that ShowField holds back, if any. Reading the model
  // does this, hence const.
  void Settle() const {
    if (held_.active) PaintHeld();
  }
  void PaintHeld() const;
  // ShowField spelled out, for a field that cannot be held.
  void ShowFieldNow(int row, int column, std::string_view label, int64_t number, int returnRow, int returnColumn);
  void PutChar(uint8_t ch);
  void LineBreak();
  ByteString ReadLine();
  void Changed();

  // Printing without the check for Ctrl+C, for the reports.
  void Print(std::string_view text, bool lineEnd);
  // Scrolls rows 1 to 24 up by one row; row 24 becomes blank.
  void ScrollWindow();
  // A cell showing `ch` in the current colours.
  Cell Paint(uint8_t ch) const;
  // Line break, optionally "Overflow", then "Redo from start".
  void RefuseReply(bool overflow);

  // Where an escape sequence from a child program stands, across calls.
  enum class ChildState : uint8_t { kText, kEscape, kControlSequence };
  ChildState childState_ = ChildState::kText;
  // The last line ended with a carriage return: a line feed right after it
  // belongs to the same Enter (redirected input with CR LF line ends).
  bool lineEndedByReturn_ = false;
  // Scrolls so far; the line editor follows its line up the screen with it.
  int64_t scrolls_ = 0;

  // The field that ShowField holds back.
  struct HeldField {
    bool active = false;
    int row = 0, column = 0;
    std::string_view label;
    int64_t number = 0;
    size_t length = 0;
    uint32_t colours = 0;
  };
  mutable HeldField held_;
  int changesToCall_ = 1;  // changes until the display is told of one

  mutable Screen screen_;  // mutable for Settle only
  Display& display_;
  Keyboard& keyboard_;
  bool outputRedirected_;
  int keyWaitPauseMs_ = 300;
};

// A keyboard for tests: keys come from a script; Discard drops what waits and
// lets the keys queued as `later` arrive.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(bool redirected = false) : redirected_(redirected) {}
  // Each character of `text` is one key; "\r" is Enter.
  void Type(std::string_view text);
  void Key(std::string key) { keys_.push_back(std::move(key)); }
  void TypeLater(std::string_view text);
  std::string Poll() override;
  bool Wait() override { return !keys_.empty(); }
  void Discard() override;
  bool Redirected() const override { return redirected_; }
  size_t Waiting() const { return keys_.size(); }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> later_;
  bool redirected_;
};

// A display for tests: counts what the console told it.
class RecordingDisplay : public Display {
 public:
  void Flush(const Screen&) override { ++flushes; }
  void RowLeaving(const Screen& screen, int row) override { left.push_back(screen.RowTrimmed(row)); }
  void Bell() override { ++bells; }
  void Finish(const Screen&) override { ++finishes; }
  int flushes = 0, bells = 0, finishes = 0;
  std::deque<std::string> left;
};

}  // namespace lv
