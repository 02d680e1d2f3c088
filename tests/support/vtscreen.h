#pragma once
// A small VT screen that understands the sequences a frame may hold and
// flags anything drawn or addressed outside the terminal: the renderer's
// output is fed to it and its cells are checked against the model.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lv::testing {

class VtScreen {
 public:
  // One cell: its text (one UTF-8 character) and its SGR colour codes.
  struct Glyph {
    std::string text = " ";
    int fg = 39, bg = 49;
    bool blink = false;
  };

  VtScreen(int rows, int columns) : rows_(rows), columns_(columns), cells_(rows, std::vector<Glyph>(columns)) {
    bottom_ = rows;
  }

  // Text on a row before any frame, as a shell leaves it.
  void Print(int row, std::string_view text);
  std::string RowText(int row) const;
  // Takes the bytes a terminal would receive.
  void Feed(std::string_view bytes);

  const Glyph& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursorVisible = true;
  bool autowrap = true;
  int bells = 0;
  // What the terminal was sent that it would not show as the model.
  std::vector<std::string> faults;

 private:
  void Flag(const std::string& what) { faults.push_back(what); }
  void LineFeed();
  void Draw(const std::string& text);
  // Takes the escape sequence at `i`; gives the index after it.
  size_t Escape(std::string_view bytes, size_t i);

  int rows_, columns_;
  std::vector<std::vector<Glyph>> cells_;
  int row_ = 1, column_ = 1;
  int top_ = 1, bottom_ = 0;
  int fg_ = 39, bg_ = 49;
  bool blink_ = false;
};

}  // namespace lv::testing
