/*
 * Models a terminal in a grid of glyphs, each with colour and blink. Feed walks the bytes: control
 * bytes move the cursor, Escape decodes CSI sequences, Draw places text and LineFeed scrolls the
 * region. Anything the model does not handle is reported to Flag instead of being guessed.
 */
#include "tests/support/vtscreen.h"

#include <algorithm>
#include <cstdint>

namespace lv::testing {

void VtScreen::Print(int row, std::string_view text) {
  for (size_t i = 0; i < text.size() && static_cast<int>(i) < columns_; ++i) {
    cells_[row - 1][i] = Glyph{std::string(1, text[i]), 39, 49, false};
  }
}

std::string VtScreen::RowText(int row) const {
  std::string text;
  for (const Glyph& glyph : cells_[row - 1]) text += glyph.text;
  return text;
}

// 0x18 is dropped silently, while other control bytes are flagged.
void VtScreen::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1b) {
      i = Escape(bytes, i);
    } else if (b == '\r') {
      column_ = 1, ++i;
    } else if (b == '\n') {
      LineFeed(), ++i;
    } else if (b == '\a') {
      ++bells, ++i;
    } else if (b == 0x18) {
      ++i;
    } else if (b < 0x20) {
      Flag("control byte " + std::to_string(b)), ++i;
    } else {
      // The glyph's byte count comes from its lead byte. Example: "é" is C3 A9, so the lead C3
      // takes two bytes as one cell.
      size_t length = b < 0x80 ? 1 : b >= 0xE0 ? 3 : 2;
      Draw(std::string(bytes.substr(i, length)));
      i += length;
    }
  }
}

// At the bottom of the scroll region, rows top..bottom move up one and the last is blanked in the
// current background. Rows outside the region never move.
void VtScreen::LineFeed() {
  if (row_ == bottom_) {
    for (int r = top_; r < bottom_; ++r) cells_[r - 1] = cells_[r];
    cells_[bottom_ - 1].assign(columns_, Glyph{" ", 39, bg_, false});
  } else if (row_ < rows_) {
    ++row_;
  }
}

// Drawing at the last column leaves the cursor there without wrapping. If autowrap mode is on,
// this is flagged, since a real terminal would wrap.
void VtScreen::Draw(const std::string& text) {
  if (column_ > columns_ || row_ > rows_) {
    Flag("drawn outside the terminal");
    return;
  }
  cells_[row_ - 1][column_ - 1] = Glyph{text, fg_, bg_, blink_};
  if (column_ < columns_) ++column_;
  else if (autowrap) Flag("autowrap left on at the last column");
}

// Only CSI sequences are decoded. Empty parameters stay -1, and param() treats -1 and 0 as absent.
// Example: "\x1b[5;H" gives params {5, -1}, which moves to row 5, column 1.
size_t VtScreen::Escape(std::string_view bytes, size_t i) {
  if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
    Flag("unknown escape");
    return i + 1;
  }
  size_t j = i + 2;
  bool isPrivate = false;
  if (j < bytes.size() && bytes[j] == '?') isPrivate = true, ++j;
  std::vector<int> params;
  int current = -1;
  for (; j < bytes.size(); ++j) {
    const char ch = bytes[j];
    if (ch >= '0' && ch <= '9') {
      current = (current < 0 ? 0 : current * 10) + (ch - '0');
    } else if (ch == ';') {
      params.push_back(current);
      current = -1;
    } else {
      break;
    }
  }
  params.push_back(current);
  if (j >= bytes.size()) {
    Flag("sequence cut short");
    // A truncated sequence returns the end of input, which ends Feed.
    return j;
  }
  const char final = bytes[j];
  auto param = [&](size_t k, int otherwise) { return k < params.size() && params[k] > 0 ? params[k] : otherwise; };
  if (isPrivate) {
    const bool on = final == 'h';
    if (params[0] == 25) cursorVisible = on;
    else if (params[0] == 7) autowrap = on;
    else Flag("unknown mode");
  } else if (final == 'H') {
    const int r = param(0, 1), c = param(1, 1);
    if (r > rows_ || c > columns_) Flag("cursor moved outside the terminal");
    row_ = std::min(r, rows_);
    column_ = std::min(c, columns_);
  } else if (final == 'C') {
    const int n = param(0, 1);
    if (column_ + n > columns_) Flag("cursor moved right past the terminal");
    column_ = std::min(column_ + n, columns_);
  } else if (final == 'J' || final == 'K') {
    // 0 (or none): from the cursor on; 1: up to the cursor; 2: all. J the
    // screen, K the cursor's row.
    const int how = std::max(params[0], 0);
    if (how > 2) Flag("unknown erase");
    // K clears only the cursor's row. J with 1 clears from row 1 and J with 0 clears to the last
    // row. Cells before or after the cursor are then skipped according to how.
    const int first = final == 'K' || how == 0 ? row_ : 1;
    const int last = final == 'K' || how == 1 ? row_ : rows_;
    for (int r = first; r <= last; ++r) {
      for (int c = 1; c <= columns_; ++c) {
        const bool before = r < row_ || (r == row_ && c < column_);
        const bool after = r > row_ || (r == row_ && c > column_);
        if ((how == 0 && before) || (how == 1 && after)) continue;
        cells_[r - 1][c - 1] = Glyph{" ", 39, bg_, false};
      }
    }
  } else if (final == 'r') {
    top_ = param(0, 1);
    bottom_ = param(1, rows_);
    if (bottom_ > rows_ || top_ >= bottom_) Flag("bad scroll region");
    // Setting the region homes the cursor.
    row_ = column_ = 1;
  } else if (final == 'm') {
    for (int p : params) {
      // An empty or 0 parameter resets colours and blink.
      if (p <= 0) fg_ = 39, bg_ = 49, blink_ = false;
      else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) fg_ = p;
      else if (p >= 40 && p <= 47) bg_ = p;
      else if (p == 5) blink_ = true;
      else Flag("unknown SGR " + std::to_string(p));
    }
  } else {
    Flag(std::string("unknown final ") + final);
  }
  return j + 1;
}

}  // namespace lv::testing
