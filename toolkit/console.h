#pragma once
// Console and text services over a model of the 80x25 colour text screen.
// The model is what tests read; a Display shows it (terminal, log or nothing)
// and a Keyboard feeds keys (terminal, redirected input or a script).

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "toolkit/bytestring.h"
#include "toolkit/fieldtext.h"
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
  // model (draw a frame), so that the console paints the fields it deferred.
  virtual bool WillLook() { return false; }
  // Draw now: before a wait for keys, before a child program runs, on the bell.
  virtual void Flush(const Screen&) {}
  // The program is about to wait for a reply or a key: draw now, with what
  // the user is asked.
  virtual void Waiting(const Screen& screen) { Flush(screen); }
  // Row `row` is about to scroll off the top or be cleared.
  virtual void RowLeaving(const Screen&, int /*row*/) {}
  // Rows 1 to `last` are about to be cleared; the rows below are blank.
  virtual void Clearing(const Screen& screen, int last) {
    for (int row = 1; row <= last; ++row) RowLeaving(screen, row);
  }
  // Rows 1 to `rows` are done: they stay as they are until they leave the
  // screen (the lines a child program has finished). A log writes them now,
  // so that they come out while the child runs.
  virtual void RowsDone(const Screen&, int /*rows*/) {}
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

namespace detail {

// Set by RequestBreak (from a signal handler), taken by the console.
using host::detail::breakFlag;
using host::TakeBreak;

}  // namespace detail

// Writes held back from the file that the screen must not run ahead of (the
// record loops batch their writes): they are made right before the display
// is shown the model.
class PendingWrites {
 public:
  virtual void BeforeShown() = 0;

 protected:
  ~PendingWrites() = default;
};

// Rows of the model as they were, to be put back.
struct SavedRows {
  int first = 1;
  std::vector<std::array<Cell, kScreenColumns>> rows;
};

class Console {
 public:
  Console(Display& display, Keyboard& keyboard, bool outputRedirected = false);

  // The model, with every field shown so far painted.
  Screen& screen() {
    PaintAllDeferred();
    return screen_;
  }
  const Screen& screen() const {
    PaintAllDeferred();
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
  // Fields: lines shown far more often than anyone can see them (the traces
  // and record lines of the passes). A field that fits the rest of its row,
  // on a row above the last one of the window, is deferred: its text is made
  // and painted only when the model is next looked at, or painted, scrolled
  // or cleared in that row, or when a field shown there after it does not
  // cover it. The screen is always as if it had been printed at once.
  //
  // ShowField: MoveCursor(row, column), PrintItems of the parts with the
  // line end, then MoveCursor(returnRow, returnColumn), as one change.
  void ShowField(int row, int column, const FieldParts& parts, int returnRow, int returnColumn) {
    if (returnRow >= 1 && returnRow <= kScreenRows && returnColumn >= 1 && returnColumn <= kScreenColumns &&
        Defer(row, column, parts)) {
      screen_.row = returnRow;
      screen_.column = returnColumn;
      Changed();
    } else {
      ShowFieldNow(row, column, parts, returnRow, returnColumn);
    }
  }
  // PrintField: PrintItems of the parts at the cursor, with the line end.
  void PrintField(const FieldParts& parts) {
    if (Defer(screen_.row, screen_.column, parts)) {
      ++screen_.row;
      screen_.column = 1;
      Changed();
    } else {
      PrintFieldNow(parts);
    }
  }
  ByteString PromptedInputText(std::string_view prompt);
  float PromptedInputNumber(std::string_view prompt);
  ByteString PollKey();
  // Sleeps until a key waits; the end of redirected input raises
  // "Input past end of file". Keeps no core busy.
  void AwaitKey();
  void SoundBell();
  // Draw the model on the display now.
  void Flush();
  // Before a child program prints: the rows above the cursor are done and
  // the screen is shown as it is.
  void BeginChildOutput();
  // Writes text that a child program printed, at the cursor: LF, CR, tab,
  // backspace and bell act as on a terminal, other control bytes are dropped.
  // It is shown at once; its finished lines are done.
  void PrintChildOutput(std::string_view bytes);

  // Either side is a file or pipe: the reports then wait for no key.
  bool Redirected() const { return outputRedirected_ || keyboard_.Redirected(); }
  // Prints the report of `end` (stop, fatal or break) with the module name;
  // nothing for a normal end. It neither waits nor finishes the display: the
  // caller closes the files, then asks for the closing key wait (unless
  // Redirected) and finishes the display.
  void Report(const RunEnd& end, std::string_view module);
  // "Hit any key to return to system", and the wait for that key.
  void CloseKeyWait();
  // Shows the last screen and gives the display back.
  void Finish();

  // Ctrl+C held back: while held, a change of the screen does not end the
  // run; TakeHeldBreak ends it with "*Break*" when Ctrl+C came meanwhile.
  // The record loops hold it so that no record is left half rewritten.
  void HoldBreaks(bool hold) { breaksHeld_ = hold; }
  void TakeHeldBreak() {
    if (detail::breakFlag.load(std::memory_order_relaxed)) BreakNow();
  }

  // For the record loops, which make a record's lines only when the display
  // is about to look at the model (or the loop ends or is cut short).
  //
  // True when the display is told of every change: a display that may look
  // at any change (a test's) is shown each line as it is made.
  bool TellsEveryChange() const { return display_.ChangesPerCall() <= 1; }
  // Counts off `changes` changes made without the console, telling the
  // display of one when it asks to be told. True when the display will look
  // at the model then, or when Ctrl+C waits: the model must first show what
  // the changes made, and the next change tells the display.
  bool ChangesDue(int changes) {
    if (changesToCall_ > changes && !detail::breakFlag.load(std::memory_order_relaxed)) {
      changesToCall_ -= changes;
      return false;
    }
    return DisplayWillLook();
  }
  // Defers a field at row, column as ShowField and PrintField do, leaving the
  // cursor where it is and telling the display nothing; false, with nothing
  // done, when the field cannot be deferred there.
  bool PlaceField(int row, int column, const FieldParts& parts) { return Defer(row, column, parts); }
  // Places the cursor, telling the display nothing.
  void PlaceCursor(int row, int column);

  // While set, `pending` writes what it holds back before the display is
  // shown the model (a frame, a flush, a row leaving). Null: none.
  void SetPendingWrites(PendingWrites* pending) { pending_ = pending; }
  // Copies rows first to last of the model, and puts them back as they were.
  void SaveRows(int first, int last, SavedRows& into) const;
  void RestoreRows(const SavedRows& saved);

  // Length of the pause before the closing key wait, in milliseconds.
  void SetKeyWaitPause(int milliseconds) { keyWaitPauseMs_ = milliseconds; }

 private:
  void PrintItem(std::string_view item);
  // Paints `text` into row `row` from `column` on, in the current colours; it
  // must fit the row.
  void PaintCells(int row, int column, std::string_view text);
  // Paints every deferred field. Reading the model does this, hence const.
  void PaintAllDeferred() const {
    if (deferredRows_ != 0) PaintEveryDeferredRow();
  }
  void PaintDeferredRow(int row) const {
    if ((deferredRows_ >> row) & 1U) PaintDeferredField(row);
  }
  void PaintEveryDeferredRow() const;
  void PaintDeferredField(int row) const;
  // Defers the field at row, column when it can be deferred; false otherwise.
  bool Defer(int row, int column, const FieldParts& parts) {
    // Deferred, a field changes only its own cells: no wrap and no scroll.
    if (row < 1 || row >= kWindowRows || column < 1 || column > kScreenColumns) return false;
    const size_t length = detail::FieldLength(parts);
    if (static_cast<size_t>(column) - 1 + length > kScreenColumns) return false;
    DeferredField& field = deferred_[row - 1];
    // A field that covers the one deferred there paints every cell that one
    // would.
    if (((deferredRows_ >> row) & 1U) && (field.column != column || field.length > length)) {
      Uncover(row, column, length);
    }
    field.parts = parts;
    field.column = column;
    field.length = length;
    field.colours = ColourWord();
    deferredRows_ |= 1U << row;
    return true;
  }
  // Paints what a field of `length` at `column` would not cover of the one
  // deferred on `row`.
  void Uncover(int row, int column, size_t length);
  // The fields spelled out as prints, when they cannot be deferred.
  void ShowFieldNow(int row, int column, const FieldParts& parts, int returnRow, int returnColumn);
  void PrintFieldNow(const FieldParts& parts);
  // The current colours as a cell's 32-bit word without its character (the
  // character is the low byte: cells are written as such words).
  uint32_t ColourWord() const {
    static_assert(sizeof(Cell) == 4 && offsetof(Cell, ch) == 0 && offsetof(Cell, fg) == 1 &&
                  offsetof(Cell, bg) == 2 && offsetof(Cell, blink) == 3);
    static_assert(std::endian::native == std::endian::little);
    return static_cast<uint32_t>(screen_.foreground & 15) << 8 | static_cast<uint32_t>(screen_.background & 7) << 16 |
           static_cast<uint32_t>(screen_.foreground >= 16) << 24;
  }
  void PutChar(uint8_t ch);
  void LineBreak();
  ByteString ReadLine();
  // The model changed: tells the display when it asks to be told, and ends
  // the run with "*Break*" when Ctrl+C was pressed. Inline for the passes,
  // which change the model several times per record.
  void Changed() {
    if (changesToCall_ > 1 && !detail::breakFlag.load(std::memory_order_relaxed)) {
      --changesToCall_;
      return;
    }
    TellDisplay();
  }
  void TellDisplay();
  bool DisplayWillLook();
  // The display, once the writes held back are made.
  Display& Shown() {
    if (pending_ != nullptr) pending_->BeforeShown();
    return display_;
  }
  // Ends the run with "*Break*" when Ctrl+C was pressed.
  void BreakNow();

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

  // The field deferred on a row: its parts, where it starts, its length and
  // the colours it was shown in.
  struct DeferredField {
    FieldParts parts;
    int column = 0;
    size_t length = 0;
    uint32_t colours = 0;
  };
  mutable std::array<DeferredField, kWindowRows> deferred_{};  // by row; the last row never defers
  mutable uint32_t deferredRows_ = 0;                      // bit r: row r has a deferred field
  int changesToCall_ = 1;  // changes until the display is told of one
  bool breaksHeld_ = false;
  PendingWrites* pending_ = nullptr;

  mutable Screen screen_;  // mutable for PaintAllDeferred only
  Display& display_;
  Keyboard& keyboard_;
  bool outputRedirected_;
  int keyWaitPauseMs_ = 300;
};

}  // namespace lv
