// The record lines that a record loop holds back while the display does not
// look: placed, they leave the row as printing every line in turn would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/testing.h"
#include "toolkit/console.h"
#include "toolkit/recordpass.h"

namespace lv {
namespace {

constexpr int kRow = 14;

FieldParts Vertex(float x, float y) {
  return {"Vertice: ", FieldNumber::Number(x), ",", FieldNumber::Number(y), Blanks(15)};
}
FieldParts Short(float x) { return {"Rec: ", FieldNumber::Number(x), {}, {}, Blanks(2)}; }

struct UnshownLinesCase {
  const char* name;
  std::vector<FieldParts> lines;  // of one pass: only their numbers differ
};

void PrintTo(const UnshownLinesCase& c, std::ostream* out) { *out << c.name; }

class UnshownLinesTest : public ::testing::TestWithParam<UnshownLinesCase> {};

TEST_P(UnshownLinesTest, PlacedTheyLeaveTheRowAsPrintingEveryLineWould) {
  const std::vector<FieldParts>& lines = GetParam().lines;
  // Placed after every line, every other line, ..., and only at the end.
  for (size_t every = 1; every <= lines.size(); ++every) {
    SCOPED_TRACE("placed after every " + std::to_string(every));
    RecordingDisplay printedDisplay, heldDisplay;
    ScriptedKeyboard keys;
    Console printed(printedDisplay, keys), held(heldDisplay, keys);
    // What the row showed before: longer than any line, so that a line
    // that reached too far, or not far enough, shows.
    for (Console* console : {&printed, &held}) {
      console->MoveCursor(kRow, 1);
      console->PrintText(std::string(79, 'x'), false);
    }
    pass::UnshownLines unshown(lines.front().tail.size());
    for (size_t k = 0; k < lines.size(); ++k) {
      const FieldParts& line = lines[k];
      printed.MoveCursor(kRow, 1);
      testing::PrintParts(printed, line);
      const size_t length = detail::FieldLength(line);
      if (!unshown.Add(length)) {
        ASSERT_GT(k, 0U);
        unshown.Place(held, kRow, lines[k - 1]);  // the lines before it first
        ASSERT_TRUE(unshown.Add(length)) << "line " << k;
      }
      if ((k + 1) % every == 0 || k + 1 == lines.size()) {
        unshown.Place(held, kRow, line);
        EXPECT_EQ(held.screen().RowText(kRow), printed.screen().RowText(kRow)) << "after line " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnshownLinesTest,
    ::testing::Values(
        UnshownLinesCase{"ShorterLinesLeaveTheBlanksOfLongerOnes",
                      {Vertex(-65536, 32767), Vertex(5, -7), Vertex(0, 0), Vertex(-12, 4567), Vertex(1, 1)}},
        UnshownLinesCase{"LongestInTheMiddle", {Vertex(0, 0), Vertex(3, 4), Vertex(-32768, -32768), Vertex(9, 9),
                                             Vertex(10, 0)}},
        UnshownLinesCase{"NumbersWithExponents",
                      {Vertex(-3.402823e38f, 5), Vertex(0, 0), Vertex(1.234567e10f, -32768), Vertex(7, 0)}},
        UnshownLinesCase{"ATextThatReachesPastAShorterLine",
                      {Short(123456789), Short(1), Short(22), Short(-7654321), Short(0), Short(4)}},
        UnshownLinesCase{"GrowingLines", {Short(1), Short(9), Short(10), Short(99), Short(100), Short(1000)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The vertex line's length, counted from the numbers' digits, is the length
// of the line itself: negative, zero, 16-bit ends, scaled values past the
// 16-bit range, up to 7 digits and beyond (shown with an exponent).
TEST(VertexLineLength, IsTheLengthOfTheLine) {
  const size_t texts = kVertexPass.recordLabel.size() + 1 + 15;
  for (double x : {0.0, -0.0, 1.0, -1.0, 9.0, 10.0, -32768.0, 32767.0, 65534.0, -65536.0, 9999999.0, -9999999.0,
                   10000000.0, -10000000.0, 123456789.0, -3.0e38, 2.5e10}) {
    for (int y : {0, 1, -1, 9, -10, 99, 100, -32768, 32767}) {
      const auto bits = static_cast<uint16_t>(static_cast<int16_t>(y));
      const char record[4] = {0, 0, static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
      const std::string_view fields(record, 4);
      EXPECT_EQ(VertexLineLength(texts, x, fields), detail::FieldLength(VertexLine(kVertexPass, x, fields)))
          << "x " << x << ", y " << y;
    }
  }
}

}  // namespace
}  // namespace lv
