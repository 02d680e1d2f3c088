#include "toolkit/displays.h"

#include <algorithm>
#include <cstring>

namespace lv {
namespace term {

namespace {

void AppendNumber(std::string& out, int value) {
  char digits[12];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  out.append(p, end);
}

// Unicode code points of the code page 437 glyphs for the control codes
// 1 to 31, for 127, and for 128 to 255.
constexpr char16_t kLowGlyphs[32] = {
    u' ',     u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};
constexpr char16_t kHouse = u'\u2302';
constexpr char16_t kHighGlyphs[128] = {
    // 128
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 144
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 160
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 176
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 192
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 208
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 224
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 240
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// The Unicode code point of a screen byte's glyph.
constexpr char16_t GlyphCode(uint8_t b) {
  return b < 32 ? kLowGlyphs[b] : b == 127 ? kHouse : b >= 128 ? kHighGlyphs[b - 128] : char16_t{b};
}

// Each glyph in UTF-8, for the terminal.
struct GlyphTable {
  char bytes[256][4];
  uint8_t length[256];

  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      const char16_t code = GlyphCode(static_cast<uint8_t>(b));
      char* out = bytes[b];
      if (code < 0x80) {
        out[0] = static_cast<char>(code);
        length[b] = 1;
      } else if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        length[b] = 2;
      } else {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        length[b] = 3;
      }
    }
  }
};

const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

static_assert(sizeof(Cell) == 4, "rows are compared as bytes");

bool SameCells(const Cell* a, const Cell* b, int count) {
  return std::memcmp(a, b, sizeof(Cell) * static_cast<size_t>(count)) == 0;
}

}  // namespace

int LastShownRow(const Screen& screen) {
  const auto blank = [](const Cell& cell) { return (cell.ch == ' ' || cell.ch == 0) && cell.bg == kBlack; };
  int last = kScreenRows;
  while (last > 0 && std::all_of(screen.cells[last - 1].begin(), screen.cells[last - 1].end(), blank)) --last;
  return last;
}

bool FramePacer::Due() const { return host::ClockNs() - lastFrameNs_ >= kFrameIntervalNs; }

void FramePacer::Drawn() { lastFrameNs_ = host::ClockNs(); }

// ------------------------------------------------------------------ output

std::string_view Glyph(uint8_t byte) {
  const GlyphTable& table = Glyphs();
  return {table.bytes[byte], table.length[byte]};
}

int AnsiColour(int ibm) {
  // IBM orders blue, green, red in its bits; ANSI orders red, green, blue.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[ibm & 7];
}

// ---------------------------------------------------------------- renderer

void FrameRenderer::Resize(int rows, int columns) {
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  shownRows_ = std::min(rows_, kScreenRows);
  shownColumns_ = std::min(columns_, kScreenColumns);
  fresh_ = true;
}

void FrameRenderer::SetPen(const Cell& cell) {
  out_ += "\x1b[0;";
  AppendNumber(out_, cell.fg < 8 ? 30 + AnsiColour(cell.fg) : 90 + AnsiColour(cell.fg));
  out_ += ';';
  AppendNumber(out_, 40 + AnsiColour(cell.bg));
  if (cell.blink) out_ += ";5";
  out_ += 'm';
  pen_ = cell;
  penColoursKnown_ = true;
}

// Moves the terminal's cursor by the shortest of the few ways we use.
void FrameRenderer::MoveTo(int row, int column, const Screen& screen) {
  if (penRow_ == row && penColumn_ == column) return;
  if (penRow_ == row && penColumn_ > 0 && penColumn_ < column) {
    // A short gap of cells that are right already: writing them again is
    // shorter than a move, when they need no colour change.
    const int gap = column - penColumn_;
    if (gap <= 3) {
      const auto& cells = screen.cells[row - 1];
      bool plain = true;
      for (int c = penColumn_; c < column && plain; ++c) {
        const Cell& cell = cells[c - 1];
        plain = cell.ch >= 32 && cell.ch < 127 && penColoursKnown_ && cell.fg == pen_.fg &&
                cell.bg == pen_.bg && cell.blink == pen_.blink;
      }
      if (plain) {
        for (int c = penColumn_; c < column; ++c) out_ += static_cast<char>(cells[c - 1].ch);
        penColumn_ = column;
        return;
      }
    }
    out_ += "\x1b[";
    if (gap > 1) AppendNumber(out_, gap);
    out_ += 'C';
    penColumn_ = column;
    return;
  }
  if (penRow_ > 0 && row == penRow_ + 1 && column == 1) {
    out_ += "\r\n";
  } else {
    out_ += "\x1b[";
    if (row != 1 || column != 1) AppendNumber(out_, row);
    if (column != 1) {
      out_ += ';';
      AppendNumber(out_, column);
    }
    out_ += 'H';
  }
  penRow_ = row;
  penColumn_ = column;
}

void FrameRenderer::PutCell(int row, int column, const Cell& cell) {
  if (!penColoursKnown_ || cell.fg != pen_.fg || cell.bg != pen_.bg || cell.blink != pen_.blink) SetPen(cell);
  if (cell.ch >= 32 && cell.ch < 127) out_ += static_cast<char>(cell.ch);
  else out_ += Glyph(cell.ch);
  shown_[row - 1][column - 1] = cell;
  // In the terminal's last column the cursor stays put or waits to wrap,
  // depending on the terminal: its place is not known.
  if (column >= columns_) penRow_ = penColumn_ = 0;
  else penColumn_ = column + 1;
}

// When the console scrolled the window since the last frame, scrolls the
// terminal's rows the same way, so that only the new rows need drawing.
void FrameRenderer::ShiftRows(const Screen& screen) {
  const int window = std::min(kWindowRows, shownRows_);
  const int shift = scrolls_;
  if (cleared_ || shift <= 0 || shift >= window) return;
  int kept = 0, shifted = 0;
  for (int r = 1; r <= window; ++r) {
    kept += SameCells(screen.cells[r - 1].data(), shown_[r - 1].data(), shownColumns_);
    if (r + shift <= window) {
      shifted += SameCells(screen.cells[r - 1].data(), shown_[r - 1 + shift].data(), shownColumns_);
    }
  }
  if (shifted <= kept + 1) return;

  out_ += "\x1b[1;";
  AppendNumber(out_, window);
  out_ += 'r';            // scroll only the window's rows
  out_ += "\x1b[";
  AppendNumber(out_, window);
  out_ += 'H';
  for (int i = 0; i < shift; ++i) out_ += '\n';
  out_ += "\x1b[r";       // whole screen again; the cursor goes home
  penRow_ = penColumn_ = 1;
  penColoursKnown_ = false;
  for (int r = 1; r <= window; ++r) {
    if (r + shift <= window) shown_[r - 1] = shown_[r - 1 + shift];
    else shown_[r - 1].fill(kUnknownCell);
  }
}

const std::string& FrameRenderer::Frame(const Screen& screen) {
  out_.clear();
  bool hidden = false;
  if (fresh_) {
    // Autowrap off, so that the last column never scrolls the terminal;
    // then a clean screen in the terminal's own colours.
    out_ += "\x1b[?25l\x1b[?7l\x1b[0m";
    hidden = true;
    for (auto& row : shown_) row.fill(kUnknownCell);
    penRow_ = penColumn_ = 1;
    if (first_ && rows_ >= kScreenRows) {
      // The first frame clears all rows but 25, which keeps what it showed
      // and counts as showing the model's row 25 as it starts (blank): only
      // cells that the program changes there are drawn.
      out_ += "\x1b[24;";
      AppendNumber(out_, columns_);
      out_ += "H\x1b[1J";
      if (rows_ > kScreenRows) out_ += "\x1b[26H\x1b[J";
      shown_[kScreenRows - 1].fill(Cell{});
      penRow_ = penColumn_ = 0;
    } else {
      out_ += "\x1b[H\x1b[2J";
    }
    first_ = false;
    penColoursKnown_ = false;
    cursorRow_ = cursorColumn_ = 0;
    fresh_ = false;
  } else if (scrolls_ > 0 && !cleared_) {
    const size_t before = out_.size();
    out_ += "\x1b[?25l";
    ShiftRows(screen);
    if (out_.size() == before + 6) out_.resize(before);  // nothing scrolled
    else hidden = true;
  }
  scrolls_ = 0;
  cleared_ = false;

  for (int r = 1; r <= shownRows_; ++r) {
    const auto& want = screen.cells[r - 1];
    const auto& have = shown_[r - 1];
    if (SameCells(want.data(), have.data(), shownColumns_)) continue;
    for (int c = 1; c <= shownColumns_; ++c) {
      if (want[c - 1] == have[c - 1]) continue;
      if (!hidden) {
        out_ += "\x1b[?25l";
        hidden = true;
      }
      MoveTo(r, c, screen);
      PutCell(r, c, want[c - 1]);
    }
  }

  // The cursor where the model has it; one past column 80 shows in column 80.
  const int row = std::clamp(screen.row, 1, shownRows_);
  const int column = std::clamp(screen.column, 1, shownColumns_);
  if (hidden || row != cursorRow_ || column != cursorColumn_) {
    MoveTo(row, column, screen);
    if (hidden) out_ += "\x1b[?25h";
    cursorRow_ = row;
    cursorColumn_ = column;
  }
  return out_;
}

const std::string& FrameRenderer::Closing(const Screen& screen) {
  Frame(screen);
  out_ += "\x1b[0m";
  // The row below the last one that shows anything, cleared (row 25 may still
  // show what was there before the run); a new line when that row is below
  // the terminal's last.
  const int last = LastShownRow(screen);
  out_ += "\x1b[";
  if (last < rows_) {
    AppendNumber(out_, last + 1);
    out_ += "H\x1b[K";
  } else {
    AppendNumber(out_, rows_);
    out_ += "H\r\n";
  }
  out_ += "\x1b[?7h\x1b[?25h";
  fresh_ = true;
  return out_;
}

std::string FrameRenderer::SignalClosing(int rows) {
  std::string text = "\x18\x1b[0m\x1b[?7h\x1b[?25h\x1b[";
  AppendNumber(text, std::min(rows, kScreenRows));
  text += 'H';
  text += rows < kScreenRows ? "\r\n" : "\x1b[K";
  return text;
}

// ---------------------------------------------------------- terminal display

TerminalDisplay::TerminalDisplay(host::Stream& out, int rows, int columns)
    : out_(out), askSize_(rows <= 0 || columns <= 0), renderer_(rows > 0 ? rows : 25, columns > 0 ? columns : 80) {
  if (askSize_) TakeSize();
}

void TerminalDisplay::TakeSize() {
  int rows = 0, columns = 0;
  if (out_.Size(rows, columns) && rows > 0 && columns > 0) {
    renderer_.Resize(rows, columns);
  } else {
    renderer_.Resize(kScreenRows, kScreenColumns);
  }
  if (onResize_) onResize_(renderer_.rows());
}

void TerminalDisplay::Draw(const Screen& screen) {
  if (dead_ || finished_) return;
  if (redraw_ || out_.TakeRedrawRequest()) {
    redraw_ = false;
    if (askSize_) TakeSize();
    else renderer_.Invalidate();
  }
  const std::string& bytes = renderer_.Frame(screen);
  pacer_.Drawn();
  if (bytes.empty()) return;
  ++frames_;
  Write(bytes);
}

void TerminalDisplay::Write(std::string_view bytes) {
  if (dead_) return;
  bytes_ += bytes.size();
  if (!out_.Write(bytes)) dead_ = true;
}

void TerminalDisplay::Flush(const Screen& screen) {
  last_ = &screen;
  Draw(screen);
}

void TerminalDisplay::RedrawIfNeeded() {
  if (last_ == nullptr || !out_.TakeRedrawRequest()) return;
  redraw_ = true;
  Draw(*last_);
}

void TerminalDisplay::Bell() {
  if (last_ != nullptr) Draw(*last_);
  if (!finished_) Write("\a");
}

void TerminalDisplay::Finish(const Screen& screen) {
  if (finished_) return;
  last_ = &screen;
  if (!dead_) {
    if ((redraw_ || out_.TakeRedrawRequest()) && askSize_) TakeSize();
    Write(renderer_.Closing(screen));
  }
  finished_ = true;
  if (onFinish_) onFinish_();
}

// --------------------------------------------------------------- log display

void LogDisplay::Line(const Screen& screen, int row) {
  const auto& cells = screen.cells[row - 1];
  int end = kScreenColumns;
  while (end > 0 && (cells[end - 1].ch == ' ' || cells[end - 1].ch == 0)) --end;
  for (int c = 0; c < end; ++c) buffer_ += static_cast<char>(cells[c].ch == 0 ? ' ' : cells[c].ch);
  buffer_ += '\n';
}

void LogDisplay::Waiting(const Screen& screen) {
  FlushBuffer();
  if (!showsPrompts_ || finished_ || dead_) return;
  if (screen.row == promptRow_ && rowsLeft_ == promptRowsLeft_) return;
  promptRow_ = screen.row;
  promptRowsLeft_ = rowsLeft_;
  const auto& cells = screen.cells[screen.row - 1];
  const int end = std::min(screen.column - 1, kScreenColumns);
  std::string prompt;
  for (int c = 0; c < end; ++c) prompt += static_cast<char>(cells[c].ch == 0 ? ' ' : cells[c].ch);
  if (!prompt.empty() && !out_.Write(prompt)) dead_ = true;
}

void LogDisplay::RowLeaving(const Screen& screen, int row) {
  if (finished_) return;
  ++rowsLeft_;
  // Clearing comes through Clearing: this is the window scrolling.
  if (row == 1 && written_ > 0) {
    --written_;
    return;
  }
  Line(screen, row);
  if (buffer_.size() >= 65536) FlushBuffer();
}

void LogDisplay::Clearing(const Screen& screen, int last) {
  if (finished_) return;
  rowsLeft_ += last;
  for (int r = written_ + 1; r <= last; ++r) Line(screen, r);
  written_ = 0;
  if (buffer_.size() >= 65536) FlushBuffer();
}

void LogDisplay::RowsDone(const Screen& screen, int rows) {
  if (finished_) return;
  for (int r = written_ + 1; r <= rows; ++r) Line(screen, r);
  written_ = std::max(written_, rows);
}

void LogDisplay::Finish(const Screen& screen) {
  if (finished_) return;
  int last = kScreenRows;
  auto blank = [&](int row) {
    for (const Cell& cell : screen.cells[row - 1]) {
      if (cell.ch != ' ' && cell.ch != 0) return false;
    }
    return true;
  };
  while (last > 0 && blank(last)) --last;
  for (int r = written_ + 1; r <= last; ++r) Line(screen, r);
  FlushBuffer();
  finished_ = true;
}

void LogDisplay::FlushBuffer() {
  if (!dead_ && !buffer_.empty() && !out_.Write(buffer_)) dead_ = true;
  buffer_.clear();
}

// ------------------------------------------------------------ window display

host::WindowCell WindowCellOf(const Cell& cell) {
  return {GlyphCode(cell.ch), static_cast<uint16_t>((cell.fg & 15) | (cell.bg & 7) << 4)};
}

void WindowDisplay::Draw(const Screen& screen) {
  if (dead_ || finished_) return;
  pacer_.Drawn();
  host::WindowArea area;
  if (!window_.Area(area)) {
    dead_ = true;
    return;
  }
  // A window that moved or changed its size shows nothing known.
  if (area != area_) {
    area_ = area;
    fresh_ = true;
  }
  if (fresh_) {
    rows_ = std::clamp(area_.height(), 1, kScreenRows);
    columns_ = std::clamp(area_.width(), 1, kScreenColumns);
    for (auto& row : shown_) row.fill(kUnknownCell);
    if (first_) {
      // Row 25 keeps what it showed before the run, as clearing the window
      // does: only the cells the program changes there are drawn. Rows
      // below 25 are cleared.
      shown_[kScreenRows - 1].fill(Cell{});
      for (int r = kScreenRows; r < area_.height(); ++r) window_.Blank(area_.left, area_.top + r, area_.width());
      first_ = false;
    }
    cursorRow_ = cursorColumn_ = 0;
    fresh_ = false;
  }

  // One rectangle around every changed cell.
  int top = rows_ + 1, bottom = 0, left = columns_ + 1, right = 0;
  for (int r = 1; r <= rows_; ++r) {
    const auto& want = screen.cells[r - 1];
    const auto& have = shown_[r - 1];
    for (int c = 1; c <= columns_; ++c) {
      if (want[c - 1] == have[c - 1]) continue;
      top = std::min(top, r);
      bottom = std::max(bottom, r);
      left = std::min(left, c);
      right = std::max(right, c);
    }
  }
  if (bottom > 0) {
    cells_.clear();
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) cells_.push_back(WindowCellOf(screen.cells[r - 1][c - 1]));
    const host::WindowArea region{area_.left + left - 1, area_.top + top - 1, area_.left + right - 1,
                                  area_.top + bottom - 1};
    if (!window_.Write(cells_, region)) {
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
    window_.PlaceCursor(area_.left + column - 1, area_.top + row - 1);
    cursorRow_ = row;
    cursorColumn_ = column;
  }
}

void WindowDisplay::Bell() {
  if (!finished_) window_.Beep();
}

void WindowDisplay::Finish(const Screen& screen) {
  if (finished_) return;
  Draw(screen);
  if (!dead_) {
    // The cursor at the start of a clear row right below the last row that
    // shows anything, where the shell's prompt is to come.
    const int last = LastShownRow(screen);
    if (last < area_.height()) {
      window_.Blank(area_.left, area_.top + last, area_.width());
      window_.PlaceCursor(area_.left, area_.top + last);
    } else {
      window_.PlaceCursor(area_.left, area_.bottom);
      window_.NewLine();
    }
  }
  finished_ = true;
  if (onFinish_) onFinish_();
}

}  // namespace term
}  // namespace lv
