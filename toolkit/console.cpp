#include "toolkit/console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <bit>
#include <thread>

namespace lv {

namespace {

std::atomic<bool>& breakFlag = detail::breakFlag;

bool TakeBreak() {
  return breakFlag.load(std::memory_order_relaxed) && breakFlag.exchange(false);
}

// Writes the decimal digits of `value` backwards so that they end at `end`;
// returns where they start.
char* WriteDigits(char* end, uint64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (value >= 100) {
    const size_t pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  if (value >= 10) {
    *--end = kPairs[value * 2 + 1];
    *--end = kPairs[value * 2];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

constexpr uint8_t kBackspace = 8, kTab = 9, kLineFeed = 10, kReturn = 13, kEscape = 27,
                  kDelete = 127, kBellChar = 7, kCtrlC = 3;
constexpr size_t kMaxLineLength = 255;

}  // namespace

void RequestBreak() { breakFlag.store(true); }
bool BreakRequested() { return breakFlag.load(); }

// ---------------------------------------------------------------- screen model

std::string Screen::RowText(int r) const {
  std::string text(kScreenColumns, ' ');
  for (int c = 0; c < kScreenColumns; ++c) text[c] = static_cast<char>(cells[r - 1][c].ch);
  return text;
}

std::string Screen::RowTrimmed(int r) const {
  std::string text = RowText(r);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// ---------------------------------------------------------- number formatting

namespace {

// Sign position and digits of a whole number of `magnitude`, written straight
// into `out`; returns the length.
size_t WriteWholeNumber(char* out, bool negative, uint64_t magnitude) {
  const size_t digits = detail::DigitCount(magnitude);
  out[0] = negative ? '-' : ' ';
  WriteDigits(out + 1 + digits, magnitude);
  return digits + 1;
}

}  // namespace

size_t FormatWholeNumberInto(int64_t value, char* out) {
  return WriteWholeNumber(out, value < 0, detail::Magnitude(value));
}

std::string FormatWholeNumber(int64_t value) {
  char text[kNumberTextSize];
  return std::string(text, FormatWholeNumberInto(value, text));
}

std::string FormatNumber(float value) {
  char text[kNumberTextSize];
  return std::string(text, FormatNumberInto(value, text));
}

size_t FormatNumberInto(float value, char* out) {
  if (value == 0.0f) {
    std::memcpy(out, " 0", 2);
    return 2;
  }
  const char sign = std::signbit(value) ? '-' : ' ';
  const float magnitude = std::fabs(value);

  // Whole numbers of up to seven digits show all their digits as they are.
  if (magnitude < 1e7f) {
    const auto whole = static_cast<uint32_t>(magnitude);
    if (static_cast<float>(whole) == magnitude) return WriteWholeNumber(out, sign == '-', whole);
  }
  if (std::isnan(magnitude) || std::isinf(magnitude)) {
    out[0] = sign;
    std::memcpy(out + 1, std::isnan(magnitude) ? "NAN" : "INF", 3);
    return 4;
  }

  // Sixteen significant digits first ("d.ddddddddddddddde+xx"), then seven by
  // looking at the eighth digit alone, half up.
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, static_cast<double>(magnitude),
                               std::chars_format::scientific, 15);
  const char* exponentText = std::find(text, written.ptr, 'e') + 1;
  if (*exponentText == '+') ++exponentText;
  int exponent = 0;  // of the first digit
  std::from_chars(exponentText, written.ptr, exponent);

  char digits[7] = {text[0], text[2], text[3], text[4], text[5], text[6], text[7]};
  if (text[8] >= '5') {
    int i = 6;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  int n = 7;
  while (n > 1 && digits[n - 1] == '0') --n;
  const int e = exponent - (n - 1);  // |x| = D * 10^e
  const int p = e + n;               // digits before the decimal point

  size_t length = 0;
  auto put = [&](char ch) { out[length++] = ch; };
  auto putDigits = [&](const char* from, int count) {
    for (int k = 0; k < count; ++k) put(from[k]);
  };
  auto putZeros = [&](int count) {
    for (int k = 0; k < count; ++k) put('0');
  };
  put(sign);
  if (std::abs(e) <= 7 && p <= 7) {
    if (p >= n) {
      putDigits(digits, n);
      putZeros(p - n);
    } else if (p > 0) {
      putDigits(digits, p);
      put('.');
      putDigits(digits + p, n - p);
    } else {
      put('.');
      putZeros(-p);
      putDigits(digits, n);
    }
  } else {
    put(digits[0]);
    if (n > 1) {
      put('.');
      putDigits(digits + 1, n - 1);
    }
    put('E');
    put(exponent >= 0 ? '+' : '-');
    const int shown = std::abs(exponent);
    if (shown < 10) put('0');
    char expDigits[4];
    char* end = expDigits + sizeof expDigits;
    char* first = WriteDigits(end, static_cast<uint64_t>(shown));
    putDigits(first, static_cast<int>(end - first));
  }
  return length;
}

// -------------------------------------------------------------- reply parsing

ParsedText ParseTextReply(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  if (i < line.size() && line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return {true, ByteString(line.substr(i + 1))};
    for (size_t j = close + 1; j < line.size(); ++j) {
      if (line[j] != ' ') return {false, {}};
    }
    return {true, ByteString(line.substr(i + 1, close - i - 1))};
  }
  std::string_view reply = line.substr(i);
  if (reply.find(',') != std::string_view::npos) return {false, {}};
  const size_t last = reply.find_last_not_of(' ');
  return {true, ByteString(last == std::string_view::npos ? std::string_view{} : reply.substr(0, last + 1))};
}

ParsedNumber ParseNumberReply(std::string_view line) {
  std::string clean;
  clean.reserve(line.size());
  for (char ch : line) {
    if (ch != ' ' && ch != '\t') clean += ch;
  }
  if (clean.empty()) return {ParsedNumber::kAccepted, 0.0f};

  const ParsedNumber refused{ParsedNumber::kRefused, 0.0f};
  size_t i = 0;
  if (clean[i] == '+' || clean[i] == '-') ++i;
  size_t mantissaDigits = 0;
  for (; i < clean.size() && IsDigit(clean[i]); ++i) ++mantissaDigits;
  if (i < clean.size() && clean[i] == '.') {
    for (++i; i < clean.size() && IsDigit(clean[i]); ++i) ++mantissaDigits;
  }
  if (mantissaDigits == 0) return refused;
  if (i < clean.size() && (clean[i] == 'E' || clean[i] == 'e' || clean[i] == 'D' || clean[i] == 'd')) {
    clean[i++] = 'e';
    if (i < clean.size() && (clean[i] == '+' || clean[i] == '-')) ++i;
    size_t exponentDigits = 0;
    for (; i < clean.size() && IsDigit(clean[i]); ++i) ++exponentDigits;
    if (exponentDigits == 0) return refused;
  }
  const size_t numberEnd = i;
  if (i < clean.size() && (clean[i] == '!' || clean[i] == '#')) ++i;
  if (i != clean.size()) return refused;

  clean.resize(numberEnd);
  const float value = std::strtof(clean.c_str(), nullptr);
  if (std::isinf(value)) return {ParsedNumber::kOverflow, 0.0f};
  return {ParsedNumber::kAccepted, value};
}

// -------------------------------------------------------------------- console

Console::Console(Display& display, Keyboard& keyboard, bool outputRedirected)
    : display_(display), keyboard_(keyboard), outputRedirected_(outputRedirected) {}

Cell Console::Paint(uint8_t ch) const {
  return Cell{ch, static_cast<uint8_t>(screen_.foreground & 15), static_cast<uint8_t>(screen_.background & 7),
              screen_.foreground >= 16};
}

void Console::TellDisplay() {
  if (--changesToCall_ <= 0) {
    changesToCall_ = display_.ChangesPerCall();
    if ((heldRows_ != 0 || pending_ != nullptr) && display_.WillLook()) {
      if (pending_ != nullptr) pending_->BeforeShown();
      Settle();
    }
    display_.Changed(screen_);
  }
  if (!breaksHeld_) BreakNow();
}

bool Console::DisplayWillLook() {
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
  Settle();
  into.first = first;
  into.rows.assign(screen_.cells.begin() + (first - 1), screen_.cells.begin() + last);
}

void Console::RestoreRows(const SavedRows& saved) {
  Settle();
  std::copy(saved.rows.begin(), saved.rows.end(), screen_.cells.begin() + (saved.first - 1));
  Changed();
}

void Console::ClearScreen() {
  Settle();
  int last = 0;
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
  Settle();
  Shown().RowLeaving(screen_, 1);
  std::copy(screen_.cells.begin() + 1, screen_.cells.begin() + kWindowRows, screen_.cells.begin());
  screen_.cells[kWindowRows - 1].fill(Paint(' '));
  ++scrolls_;
}

void Console::LineBreak() {
  screen_.column = 1;
  if (screen_.row >= kWindowRows) {
    ScrollWindow();
    screen_.row = kWindowRows;
  } else {
    ++screen_.row;
  }
}

void Console::PutChar(uint8_t ch) {
  Settle();
  if (screen_.column > kScreenColumns) LineBreak();
  screen_.At(screen_.row, screen_.column) = Paint(ch);
  ++screen_.column;
}

namespace {

// Paints `text` into the cells from `cells` on, each cell one 32-bit word of
// `colours` and the character. The traces and record lines of the passes
// come through here several times per record.
void PaintRun(Cell* cells, std::string_view text, uint32_t colours) {
  const auto* chars = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t k = 0; k < text.size(); ++k) {
    const uint32_t word = colours | chars[k];
    std::memcpy(static_cast<void*>(cells + k), &word, sizeof word);
  }
}

}  // namespace

void Console::PaintCells(int row, int column, std::string_view text) {
  SettleRow(row);
  PaintRun(&screen_.At(row, column), text, ColourWord());
}

namespace {

// The text of a field number, trailing blank included, into `out`; returns
// its length.
size_t WriteFieldNumber(const FieldNumber& number, char* out) {
  size_t length = 0;
  switch (number.kind) {
    case FieldNumber::Kind::kNone: return 0;
    case FieldNumber::Kind::kNumber: length = FormatNumberInto(number.number, out); break;
    case FieldNumber::Kind::kWhole: length = FormatWholeNumberInto(number.whole, out); break;
  }
  out[length] = ' ';
  return length + 1;
}

// Room for the text of any field that can be held.
constexpr size_t kFieldTextSize = kScreenColumns + 2 * (kNumberTextSize + 1);

size_t WriteField(const FieldParts& parts, char* out) {
  size_t length = 0;
  auto text = [&](std::string_view part) {
    if (part.empty()) return;  // an empty part may have no characters at all
    std::memcpy(out + length, part.data(), part.size());
    length += part.size();
  };
  text(parts.head);
  length += WriteFieldNumber(parts.first, out + length);
  text(parts.between);
  length += WriteFieldNumber(parts.second, out + length);
  text(parts.tail);
  return length;
}

}  // namespace

size_t detail::WrittenFieldNumberLength(const FieldNumber& number) {
  char text[kNumberTextSize + 1];
  return WriteFieldNumber(number, text);
}

void Console::PaintHeld(int row) const {
  heldRows_ &= ~(1U << row);
  const HeldField& field = held_[row - 1];
  char text[kFieldTextSize];
  const size_t length = WriteField(field.parts, text);
  PaintRun(&screen_.At(row, field.column), std::string_view(text, length), field.colours);
}

void Console::PaintAllHeld() const {
  for (int row = 1; row < kWindowRows; ++row) SettleRow(row);
}

void Console::Uncover(int row, int column, size_t length) {
  const HeldField& field = held_[row - 1];
  if (field.column != column) {
    PaintHeld(row);
    return;
  }
  // The new field covers the old one but for the old one's end, which stays
  // on the screen: paint that part now, from the old tail when it lies there
  // (the blanks that end a record line).
  const size_t tailStart = field.length - field.parts.tail.size();
  if (length >= tailStart) {
    PaintRun(&screen_.At(row, column) + length, field.parts.tail.substr(length - tailStart), field.colours);
  } else {
    PaintHeld(row);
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
  if (length <= static_cast<size_t>(std::max(0, kScreenColumns + 1 - screen_.column))) {
    SettleRow(screen_.row);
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
  PrintText(std::string_view(item, WriteFieldNumber(FieldNumber::Number(value), item)), lineEnd);
}

void Console::PrintWholeNumber(int64_t value, bool lineEnd) {
  char item[kNumberTextSize + 1];
  PrintText(std::string_view(item, WriteFieldNumber(FieldNumber::Whole(value), item)), lineEnd);
}

// ----------------------------------------------------------------- line input

void Console::RefuseReply(bool overflow) {
  LineBreak();
  if (overflow) Print("Overflow", true);
  Print("Redo from start", true);
  Changed();
}

ByteString Console::PromptedInputText(std::string_view prompt) {
  for (;;) {
    PrintText(prompt, false);
    ParsedText reply = ParseTextReply(ReadLine());
    if (reply.accepted) return std::move(reply.value);
    RefuseReply(false);
  }
}

float Console::PromptedInputNumber(std::string_view prompt) {
  for (;;) {
    PrintText(prompt, false);
    const ParsedNumber reply = ParseNumberReply(ReadLine());
    if (reply.result == ParsedNumber::kAccepted) return reply.value;
    RefuseReply(reply.result == ParsedNumber::kOverflow);
  }
}

// Reads one line key by key, echoing it at the cursor. The line is drawn from
// where the cursor stood when it began; that place moves up with the screen
// when typing scrolls it.
ByteString Console::ReadLine() {
  Settle();
  std::string line;
  size_t pos = 0;  // edit position, 0 to line.size()
  int startRow = screen_.row;
  const int startColumn = screen_.column;
  int64_t scrollsSeen = scrolls_;

  // The cursor right after the first k characters: after a character in
  // column 80 it waits at the end of that row.
  auto placeAfter = [&](size_t k) {
    const int offset = startColumn - 1 + static_cast<int>(k);
    if (offset > 0 && offset % kScreenColumns == 0) {
      screen_.row = startRow + offset / kScreenColumns - 1;
      screen_.column = kScreenColumns + 1;
    } else {
      screen_.row = startRow + offset / kScreenColumns;
      screen_.column = offset % kScreenColumns + 1;
    }
    screen_.row = std::clamp(screen_.row, 1, kScreenRows);
  };
  // The cursor on character k.
  auto placeOn = [&](size_t k) {
    const int offset = startColumn - 1 + static_cast<int>(k);
    screen_.row = std::clamp(startRow + offset / kScreenColumns, 1, kScreenRows);
    screen_.column = offset % kScreenColumns + 1;
  };
  auto placeAtEditPosition = [&] {
    if (pos < line.size()) placeOn(pos);
    else placeAfter(pos);
  };
  // Draws the line from character `from` on, then `erase` blanks over what a
  // longer line showed.
  auto redraw = [&](size_t from, size_t erase) {
    placeAfter(from);
    for (size_t i = from; i < line.size(); ++i) PutChar(static_cast<uint8_t>(line[i]));
    for (size_t i = 0; i < erase; ++i) PutChar(' ');
    startRow -= static_cast<int>(scrolls_ - scrollsSeen);
    scrollsSeen = scrolls_;
    placeAtEditPosition();
    display_.Changed(screen_);
  };
  auto endLine = [&] {
    placeAfter(line.size());
    LineBreak();
    display_.Changed(screen_);
  };
  auto breakNow = [&] {
    placeAfter(line.size());
    display_.Changed(screen_);
    BreakRun();
  };

  bool firstKey = true;
  for (;;) {
    if (TakeBreak()) breakNow();
    std::string key = keyboard_.Poll();
    if (key.empty()) {
      Shown().Waiting(screen_);
      const bool more = keyboard_.Wait();
      if (TakeBreak()) breakNow();
      if (!more) {
        if (line.empty()) RaiseError(kInputPastEndOfFile);
        endLine();
        return line;
      }
      continue;
    }
    const bool afterReturn = firstKey && lineEndedByReturn_;
    firstKey = false;
    lineEndedByReturn_ = false;

    if (key.size() >= 2 && key[0] == '\0') {
      const auto scan = static_cast<uint8_t>(key[1]);
      if (scan == kKeyLeft && pos > 0) {
        --pos;
      } else if (scan == kKeyRight && pos < line.size()) {
        ++pos;
      } else if (scan == kKeyHome) {
        pos = 0;
      } else if (scan == kKeyEnd) {
        pos = line.size();
      } else if (scan == kKeyDelete && pos < line.size()) {
        line.erase(pos, 1);
        redraw(pos, 1);
        continue;
      }
      placeAtEditPosition();
      display_.Changed(screen_);
      continue;
    }

    for (char keyChar : key) {
      const auto ch = static_cast<uint8_t>(keyChar);
      if (ch == kReturn || ch == kLineFeed) {
        if (ch == kLineFeed && afterReturn && line.empty()) continue;
        lineEndedByReturn_ = ch == kReturn;
        endLine();
        return line;
      }
      if (ch == kCtrlC) breakNow();
      if (ch == kBackspace || ch == kDelete) {
        if (pos > 0) {
          line.erase(--pos, 1);
          redraw(pos, 1);
        }
      } else if (ch == kEscape) {
        const size_t erase = line.size();
        line.clear();
        pos = 0;
        redraw(0, erase);
      } else if (ch >= 32) {
        if (line.size() >= kMaxLineLength) {
          SoundBell();
        } else {
          line.insert(pos++, 1, static_cast<char>(ch));
          redraw(pos - 1, 0);
        }
      }
    }
  }
}

// ------------------------------------------------------------------ keyboard

ByteString Console::PollKey() { return keyboard_.Poll(); }

void Console::AwaitKey() {
  Settle();
  Changed();
  Shown().Waiting(screen_);
  const bool more = keyboard_.Wait();
  if (TakeBreak()) BreakRun();
  if (!more) RaiseError(kInputPastEndOfFile);
}

void Console::SoundBell() {
  Settle();
  Shown().Flush(screen_);
  Shown().Bell();
}

void Console::Flush() {
  Settle();
  Shown().Flush(screen_);
}

// ------------------------------------------------------------- child output

void Console::BeginChildOutput() {
  Settle();
  Shown().RowsDone(screen_, screen_.row - 1);
  Shown().Flush(screen_);
}

void Console::PrintChildOutput(std::string_view bytes) {
  Settle();
  for (char byte : bytes) {
    const auto ch = static_cast<uint8_t>(byte);
    if (childState_ == ChildState::kEscape) {
      childState_ = ch == '[' ? ChildState::kControlSequence : ChildState::kText;
      continue;
    }
    if (childState_ == ChildState::kControlSequence && ch >= 0x20) {
      // Parameter and intermediate bytes go on; a final byte ends the sequence.
      if (ch > 0x3F) childState_ = ChildState::kText;
      continue;
    }
    if (ch >= 32 && ch != kDelete) {
      PutChar(ch);
      continue;
    }
    switch (ch) {
      case kLineFeed: LineBreak(); break;
      case kReturn: screen_.column = 1; break;
      case kTab:
        if (screen_.column <= kScreenColumns) {
          screen_.column = std::min(((screen_.column - 1) / 8 + 1) * 8 + 1, kScreenColumns);
        }
        break;
      case kBackspace:
        if (screen_.column > 1) screen_.column = std::min(screen_.column - 1, kScreenColumns);
        break;
      case kBellChar: SoundBell(); break;
      case kEscape: childState_ = ChildState::kEscape; break;
      default: break;
    }
  }
  Changed();
  Shown().RowsDone(screen_, screen_.row - 1);
  Shown().Flush(screen_);
}

// ------------------------------------------------------------------- reports

void Console::Report(const RunEnd& end, std::string_view module) {
  Settle();
  breakFlag.store(false);
  switch (end.kind) {
    case RunEnd::Kind::Normal: return;
    case RunEnd::Kind::Break: Print("*Break*", false); break;
    case RunEnd::Kind::Stop:
    case RunEnd::Kind::Fatal:
      if (end.kind == RunEnd::Kind::Stop) LineBreak();
      LineBreak();
      Print(end.kind == RunEnd::Kind::Stop ? "STOP" : ErrorMessage(end.error), false);
      Print(" in ", false);
      Print("module ", false);
      Print(module, false);
      Print(" at address ", false);
      Print(end.address.Text(), true);
      break;
  }
  display_.Changed(screen_);
}

void Console::CloseKeyWait() {
  Settle();
  LineBreak();
  Print("Hit any key to return to system", false);
  display_.Changed(screen_);
  Shown().Waiting(screen_);
  if (keyWaitPauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(keyWaitPauseMs_));
  keyboard_.Discard();
  if (keyboard_.Wait()) keyboard_.Poll();
  LineBreak();
  display_.Changed(screen_);
}

void Console::Finish() {
  Settle();
  Shown().Finish(screen_);
}

}  // namespace lv
