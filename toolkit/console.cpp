/*
 * Console operations on the 25x80 screen model: printing with row wrap and window scroll, cursor
 * and colour settings, clearing, saving and restoring rows, and key waits. Fields shown by the
 * record passes can stay deferred per row in deferred_, marked by a bit in deferredRows_.
 * Operations that read, scroll, clear or paint over cells first paint those fields, so the model
 * matches an immediate print. Changes reach the display through Changed and TellDisplay, which
 * count down changesToCall_, make pending writes before a frame and end the run on Ctrl+C unless
 * breaks are held.
 */
#include "toolkit/console.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstddef>
#include <bit>

namespace lv {

namespace {

using detail::TakeBreak;

}  // namespace

// ---------------------------------------------------------------- screen model

std::string Screen::RowText(int r) const {
  std::string text(kScreenColumns, ' ');
  // Row r counts from 1, so it reads cells[r - 1].
  for (int c = 0; c < kScreenColumns; ++c) text[c] = static_cast<char>(cells[r - 1][c].ch);
  return text;
}

std::string Screen::RowTrimmed(int r) const {
  std::string text = RowText(r);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// -------------------------------------------------------------------- console

Console::Console(Display& display, Keyboard& keyboard, bool outputRedirected)
    : display_(display), keyboard_(keyboard), outputRedirected_(outputRedirected) {}

Cell Console::Paint(uint8_t ch) const {
  // Foreground 16 to 31 means blinking, so foreground 20 gives fg 4 with blink set; background is
  // cut to 0 to 7.
  return Cell{ch, static_cast<uint8_t>(screen_.foreground & 15), static_cast<uint8_t>(screen_.background & 7),
              screen_.foreground >= 16};
}

void Console::TellDisplay() {
  // Deferred fields are painted only when this call's Changed will draw a frame, and pending
  // writes go out before it. The Ctrl+C check still runs on every call unless breaks are held.
  if (--changesToCall_ <= 0) {
    changesToCall_ = display_.ChangesPerCall();
    if ((deferredRows_ != 0 || pending_ != nullptr) && display_.WillLook()) {
      if (pending_ != nullptr) pending_->BeforeShown();
      PaintAllDeferred();
    }
    display_.Changed(screen_);
  }
  if (!breaksHeld_) BreakNow();
}

bool Console::DisplayWillLook() {
  // Setting the countdown to 1 sends the next Changed straight to TellDisplay, which paints what
  // the caller made first.
  if (detail::breakFlag.load(std::memory_order_relaxed) || display_.WillLook()) {
    changesToCall_ = 1;
    return true;
  }
  changesToCall_ = display_.ChangesPerCall();
  display_.Changed(screen_);
  return false;
}

void Console::BreakNow() {
  if (TakeBreak()) BreakRun();
}

void Console::SaveRows(int first, int last, SavedRows& into) const {
  // Painting first lets the copy hold deferred fields; rows first to last are copied, both
  // inclusive.
  PaintAllDeferred();
  into.first = first;
  into.rows.assign(screen_.cells.begin() + (first - 1), screen_.cells.begin() + last);
}

void Console::RestoreRows(const SavedRows& saved) {
  PaintAllDeferred();
  // The deferred fields were painted above, so none can later paint over the restored cells.
  std::copy(saved.rows.begin(), saved.rows.end(), screen_.cells.begin() + (saved.first - 1));
  Changed();
}

void Console::ClearScreen() {
  PaintAllDeferred();
  int last = 0;
  // Finds the lowest non-blank window row, scanning up from 24; last stays 0 when every window row
  // is blank.
  for (int r = kWindowRows; r >= 1 && last == 0; --r) {
    for (const Cell& cell : screen_.cells[r - 1]) {
      if (cell.ch != ' ') {
        last = r;
        break;
      }
    }
  }
  Shown().Clearing(screen_, last);
  const Cell blank = Paint(' ');
  // Only window rows 1 to 24 are blanked; row 25 keeps its cells.
  for (int r = 0; r < kWindowRows; ++r) screen_.cells[r].fill(blank);
  screen_.row = 1;
  screen_.column = 1;
  Changed();
}

void Console::SetColours(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    RaiseError(kIllegalFunctionCall);
  }
  screen_.foreground = foreground;
  screen_.background = background;
}

void Console::PlaceCursor(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    RaiseError(kIllegalFunctionCall);
  }
  screen_.row = row;
  screen_.column = column;
}

void Console::MoveCursor(int row, int column) {
  PlaceCursor(row, column);
  Changed();
}

void Console::ScrollWindow() {
  PaintAllDeferred();
  Shown().RowLeaving(screen_, 1);
  // Shown() makes pending writes and reports row 1 before the copy overwrites it; row 25 never
  // moves.
  std::copy(screen_.cells.begin() + 1, screen_.cells.begin() + kWindowRows, screen_.cells.begin());
  screen_.cells[kWindowRows - 1].fill(Paint(' '));
  ++scrolls_;
}

void Console::LineBreak() {
  screen_.column = 1;
  // A cursor on row 24 or 25 scrolls the window and lands on row 24.
  if (screen_.row >= kWindowRows) {
    ScrollWindow();
    screen_.row = kWindowRows;
  } else {
    ++screen_.row;
  }
}

void Console::PutChar(uint8_t ch) {
  PaintAllDeferred();
  // Column 81 is a waiting wrap: the line break comes only when another character arrives.
  if (screen_.column > kScreenColumns) LineBreak();
  screen_.At(screen_.row, screen_.column) = Paint(ch);
  ++screen_.column;
}

namespace {

// Paints `text` into the cells from `cells` on, each cell one 32-bit word of
// `colours` and the character. The traces and record lines of the passes
// come through here several times per record.
void PaintRun(Cell* cells, std::string_view text, uint32_t colours) {
  // Each word is the colour word ORed with the character byte, which relies on the layout and
  // endianness asserts in ColourWord.
  const auto* chars = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t k = 0; k < text.size(); ++k) {
    const uint32_t word = colours | chars[k];
    std::memcpy(static_cast<void*>(cells + k), &word, sizeof word);
  }
}

}  // namespace

void Console::PaintCells(int row, int column, std::string_view text) {
  PaintDeferredRow(row);
  PaintRun(&screen_.At(row, column), text, ColourWord());
}

// Room for the text of any field that can be deferred.
constexpr size_t kFieldTextSize = kScreenColumns + 2 * (kNumberTextSize + 1);

void Console::PaintDeferredField(int row) const {
  // Bit `row` (1 to 23) marks the row, and it is cleared before painting.
  deferredRows_ &= ~(1U << row);
  const DeferredField& field = deferred_[row - 1];
  char text[kFieldTextSize];
  const size_t length = WriteField(field.parts, text);
  PaintRun(&screen_.At(row, field.column), std::string_view(text, length), field.colours);
}

void Console::PaintEveryDeferredRow() const {
  // Row 24 is excluded because the last window row never defers.
  for (int row = 1; row < kWindowRows; ++row) PaintDeferredRow(row);
}

void Console::Uncover(int row, int column, size_t length) {
  const DeferredField& field = deferred_[row - 1];
  // When the columns differ, the old field is painted whole; the new field paints over it later.
  if (field.column != column) {
    PaintDeferredField(row);
    return;
  }
  // The new field covers the old one but for the old one's end, which stays
  // on the screen: paint that part now, from the old tail when it lies there
  // (the blanks that end a record line).
  const size_t tailStart = field.length - field.parts.tail.size();
  // Example: an old field 80 long whose tail is 30 blanks has tailStart 50. A new field 60 long
  // paints tail.substr(10), which is 20 cells starting at column + 60.
  if (length >= tailStart) {
    PaintRun(&screen_.At(row, column) + length, field.parts.tail.substr(length - tailStart), field.colours);
  } else {
    PaintDeferredField(row);
  }
}

void Console::ShowFieldNow(int row, int column, const FieldParts& parts, int returnRow, int returnColumn) {
  MoveCursor(row, column);
  PrintFieldNow(parts);
  MoveCursor(returnRow, returnColumn);
}

void Console::PrintFieldNow(const FieldParts& parts) {
  char first[kNumberTextSize + 1], second[kNumberTextSize + 1];
  const size_t firstLength = WriteFieldNumber(parts.first, first);
  const size_t secondLength = WriteFieldNumber(parts.second, second);
  PrintItems({parts.head, std::string_view(first, firstLength), parts.between, std::string_view(second, secondLength),
              parts.tail},
             true);
}

// Writes the item a row's run at a time.
void Console::PrintItem(std::string_view item) {
  // An item that does not fit the rest of the row starts a new row, unless the cursor is already
  // in column 1. A 200-character item at column 1 then goes out in runs of 80, 80 and 40.
  const int left = kScreenColumns + 1 - screen_.column;
  if (screen_.column != 1 && static_cast<int64_t>(item.size()) > left) LineBreak();
  size_t done = 0;
  while (done < item.size()) {
    if (screen_.column > kScreenColumns) LineBreak();
    const size_t run = std::min(item.size() - done, static_cast<size_t>(kScreenColumns + 1 - screen_.column));
    PaintCells(screen_.row, screen_.column, item.substr(done, run));
    screen_.column += static_cast<int>(run);
    done += run;
  }
}

void Console::Print(std::string_view text, bool lineEnd) {
  PrintItem(text);
  if (lineEnd) LineBreak();
}

void Console::PrintText(std::string_view text, bool lineEnd) {
  Print(text, lineEnd);
  Changed();
}

void Console::PrintItems(std::initializer_list<std::string_view> items, bool lineEnd) {
  // Items that all fit on the rest of the row each fit where they start, so
  // the fit rule moves none of them: they are painted one after another.
  size_t length = 0;
  for (std::string_view item : items) length += item.size();
  // At column 81 room is 0, so only empty items take this path; the min below keeps the cell
  // pointer inside the row.
  if (length <= static_cast<size_t>(std::max(0, kScreenColumns + 1 - screen_.column))) {
    PaintDeferredRow(screen_.row);
    Cell* cell = &screen_.At(screen_.row, std::min(screen_.column, kScreenColumns));
    const uint32_t colours = ColourWord();
    for (std::string_view item : items) {
      PaintRun(cell, item, colours);
      cell += item.size();
    }
    screen_.column += static_cast<int>(length);
  } else {
    for (std::string_view item : items) PrintItem(item);
  }
  if (lineEnd) LineBreak();
  Changed();
}

void Console::PrintNumber(float value, bool lineEnd) {
  char item[kNumberTextSize + 1];
  // The number's text goes into a stack buffer of kNumberTextSize + 1 bytes, and only its written
  // length is printed.
  PrintText(std::string_view(item, WriteFieldNumber(FieldNumber::Number(value), item)), lineEnd);
}

void Console::PrintWholeNumber(int64_t value, bool lineEnd) {
  char item[kNumberTextSize + 1];
  PrintText(std::string_view(item, WriteFieldNumber(FieldNumber::Whole(value), item)), lineEnd);
}

// ------------------------------------------------------------------ keyboard

ByteString Console::PollKey() { return keyboard_.Poll(); }

void Console::AwaitKey() {
  // The display is told and shown the prompt before blocking. A break is taken before the end of
  // input is reported.
  PaintAllDeferred();
  Changed();
  Shown().Waiting(screen_);
  const bool more = keyboard_.Wait();
  if (TakeBreak()) BreakRun();
  if (!more) RaiseError(kInputPastEndOfFile);
}

void Console::SoundBell() {
  PaintAllDeferred();
  // The bell sounds only after the display has drawn the current model.
  Shown().Flush(screen_);
  Shown().Bell();
}

void Console::Flush() {
  PaintAllDeferred();
  Shown().Flush(screen_);
}

}  // namespace lv
