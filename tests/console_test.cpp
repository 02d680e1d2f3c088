// The screen model: printing, the fit, wrap and scroll rules, colours, the
// reports that end a run, keys and text printed by child programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/testing.h"
#include "toolkit/console.h"

namespace lv {
namespace {

using testing::PrintParts;

// Tests the Console screen model against recording displays and scripted keyboards. The cases
// cover the fit rule that moves an item to the next row when it cannot finish on the current one,
// wrapping with a cursor that waits past column 80, scrolling of the 24-row window with row 25
// fixed, and colours. They also cover run-end reports, key polling, and the handling of control
// and escape bytes in child output. Two-console scripts check that ShowField and PrintField leave
// exactly the screen that printing each field in turn would leave. The remaining tests check that
// held fields are painted before a display flushes, sees a row leave or finishes.
class ConsoleTest : public testing::ConsoleFixture {
 protected:
  // A zero key-wait pause keeps the report tests from pausing before they read keys.
  ConsoleTest() { console.SetKeyWaitPause(0); }
  const Screen& screen() const { return console.screen(); }
  void ExpectCursor(int row, int column) const {
    EXPECT_EQ(screen().row, row);
    EXPECT_EQ(screen().column, column);
  }
  // Rows 1 to 24 hold "row 1" to "row 24".
  void FillWindow() {
    // Each row is reached with MoveCursor and printed without a line end, so filling the window
    // never scrolls it.
    for (int r = 1; r <= kWindowRows; ++r) {
      console.MoveCursor(r, 1);
      console.PrintText("row " + std::to_string(r), false);
    }
  }
};

// ------------------------------------------------------------- fit rule

struct FitCase {
  const char* name;
  int column;        // where the cursor stands before the item
  int number;        // > 0: PrintWholeNumber(number); else a text of `length`
  int length;
  // When true, the whole item must appear at the start of row 3 with row 2 left blank. Otherwise
  // the part that fits must appear on row 2 from the starting column.
  bool movesToNextRow;
};

// gtest calls this to name the case in failure messages instead of dumping its bytes.
void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class FitRuleTest : public ConsoleTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitRuleTest, ItemStartsOnTheNextRowOnlyWhenItDoesNotFit) {
  const FitCase& c = GetParam();
  console.MoveCursor(2, c.column);
  std::string item;
  if (c.number > 0) {
    // A whole number prints as a blank, its digits and a trailing blank. 9999999 is 9 characters
    // and fits columns 72 to 80 exactly, while 10000000 is 10 and does not.
    item = " " + std::to_string(c.number) + " ";
    console.PrintWholeNumber(c.number, false);
  } else {
    item = std::string(c.length, '#');
    console.PrintText(item, false);
  }
  if (c.movesToNextRow) {
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(screen().RowText(3).substr(0, item.size()), item);
  } else {
    // Only the columns left on row 2 are compared. An 81-character text at column 1 is longer than
    // any row, so it is not moved but wraps, and its first 80 characters are checked on row 2.
    const size_t onRow = std::min<size_t>(item.size(), kScreenColumns + 1 - c.column);
    EXPECT_EQ(screen().RowText(2).substr(c.column - 1, onRow), item.substr(0, onRow));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRuleTest,
    ::testing::Values(
        FitCase{"SevenDigitsAtColumn72", 72, 9999999, 0, false},
        FitCase{"EightDigitsAtColumn72", 72, 10000000, 0, true},
        FitCase{"TextFillingTheRow", 41, 0, 40, false},
        FitCase{"TextOneTooLong", 41, 0, 41, true},
        FitCase{"OneCharacterInColumn80", 80, 0, 1, false},
        FitCase{"LongTextAtColumn1Wraps", 1, 0, 81, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, NumberItemIncludesItsTrailingBlank) {
  console.MoveCursor(1, 75);
  console.PrintNumber(-0.5f, false);  // "-.5 " fits in 6 columns
  // Row() drops trailing blanks, so the number's trailing blank at column 78 does not show, yet
  // the cursor stands past it at 79.
  EXPECT_EQ(Row(1), std::string(74, ' ') + "-.5");
  ExpectCursor(1, 79);
  // " 12.5 " is 6 characters but only columns 79 and 80 remain, so the whole item moves to row 2,
  // and the line end then takes the cursor to row 3.
  console.PrintNumber(12.5f, true);   // " 12.5 " needs 6, 2 are left
  EXPECT_EQ(Row(2), " 12.5");
  ExpectCursor(3, 1);
}

TEST_F(ConsoleTest, LabelAndNumberShowTwoBlanksBetween) {
  console.PrintText("Factor: ", false);
  console.PrintNumber(2.0f, true);
  // One blank ends the label and the other comes before the digit. The twelfth column is the
  // number's trailing blank.
  EXPECT_EQ(screen().RowText(1).substr(0, 12), "Factor:  2  ");
}

// ------------------------------------------------------ wrap and line end

TEST_F(ConsoleTest, EightyCharactersWithLineEndTakeOneRow) {
  console.PrintText(std::string(80, 'x'), true);
  // A row filled exactly and then ended takes the cursor to row 2, not row 3. The line end is
  // absorbed by the pending wrap.
  ExpectCursor(2, 1);
  console.PrintText("next", true);
  EXPECT_EQ(Row(2), "next");
}

TEST_F(ConsoleTest, AfterColumn80TheCursorWaitsUntilTheNextCharacter) {
  console.PrintText(std::string(80, 'x'), false);
  ExpectCursor(1, 81);
  console.PrintText("", false);
  ExpectCursor(1, 81);
  console.PrintText(std::string(1, 'y'), false);
  EXPECT_EQ(Row(2), "y");
  ExpectCursor(2, 2);
}

// Only the line ends: the text already on row 1 stays as it was.
TEST_F(ConsoleTest, EmptyTextWithLineEndOnlyBreaksTheLine) {
  console.PrintText("abc", false);
  console.PrintText("", true);
  ExpectCursor(2, 1);
  EXPECT_EQ(Row(1), "abc");
}

// ----------------------------------------------------- scroll and clear

TEST_F(ConsoleTest, LineBreakOnRow24ScrollsTheWindowAndKeepsRow25) {
  FillWindow();
  console.MoveCursor(25, 1);
  console.PrintText("status", false);
  console.MoveCursor(24, 7);
  // "row 24" ends at column 6, so " more" is printed from column 7. Its line end on row 24 scrolls
  // rows 1 to 24 up by one.
  console.PrintText(" more", true);
  EXPECT_EQ(Row(1), "row 2");
  EXPECT_EQ(Row(23), "row 24 more");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "status");
  ExpectCursor(24, 1);
  // The display is told the text of each row that scrolls off the top.
  EXPECT_EQ(display.left, std::deque<std::string>{"row 1"});
}

TEST_F(ConsoleTest, WrapOnRow24Scrolls) {
  console.MoveCursor(24, 1);
  // 80 characters fill row 24. The wrap scrolls the window and the last 5 characters land on the
  // new row 24, leaving the cursor at column 6.
  console.PrintText(std::string(85, 'w'), false);
  EXPECT_EQ(Row(23), std::string(80, 'w'));
  EXPECT_EQ(Row(24), "wwwww");
  ExpectCursor(24, 6);
}

TEST_F(ConsoleTest, ClearScreenBlanksRows1To24InCurrentColoursAndKeepsRow25) {
  FillWindow();
  console.MoveCursor(25, 1);
  console.PrintText("status", false);
  console.MoveCursor(7, 1);
  console.PrintText("       ", false);  // blanks only: not shown as leaving
  console.SetColours(14, 9);
  console.ClearScreen();
  for (int r = 1; r <= kWindowRows; ++r) {
    EXPECT_EQ(Row(r), "") << r;
    // Column 80 of each cleared row takes the colours set just before, shown here as yellow on
    // blue.
    EXPECT_EQ(screen().At(r, 80), (Cell{' ', kYellow, kBlue, false})) << r;
  }
  EXPECT_EQ(Row(25), "status");
  ExpectCursor(1, 1);
  // All 24 window rows are reported as leaving because row 24 was the last non-blank one. Row 7,
  // overprinted with blanks, is reported as an empty row.
  ASSERT_EQ(display.left.size(), 24u);  // every row up to the last one used
  EXPECT_EQ(display.left.front(), "row 1");
  EXPECT_EQ(display.left[6], "");
}

TEST_F(ConsoleTest, ClearScreenReportsRowsUpToTheLastNonBlankOne) {
  console.ClearScreen();
  EXPECT_TRUE(display.left.empty());
  console.MoveCursor(3, 10);
  console.PrintText("x", false);
  console.ClearScreen();
  // Rows 1 and 2 are blank but still reported because row 3 is the last non-blank row. The
  // trailing part of each row is trimmed.
  EXPECT_EQ(display.left, (std::deque<std::string>{"", "", "         x"}));
}

// -------------------------------------------------------------- colours

TEST_F(ConsoleTest, CellsTakeTheColoursSetWhenPrinted) {
  struct Case { int fg, bg; Cell cell; };
  // Foregrounds 16 to 31 give the colour 16 lower with blinking, so 20 is red and 31 bright white.
  // Backgrounds 8, 9 and 15 come out as black, blue and white.
  const Case cases[] = {
      {7, 0, {'c', kWhite, kBlack, false}},
      {14, 9, {'c', kYellow, kBlue, false}},   // title bar
      {15, 15, {'c', kBrightWhite, kWhite, false}},
      {20, 0, {'c', kRed, kBlack, true}},      // 16 to 31 blink
      {31, 8, {'c', kBrightWhite, kBlack, true}},
  };
  int column = 1;
  for (const Case& c : cases) {
    console.SetColours(c.fg, c.bg);
    console.PrintText("c", false);
    EXPECT_EQ(screen().At(1, column), c.cell) << c.fg << " on " << c.bg;
    ++column;
  }
  console.SetColours(7, 0);
  // Changing colours afterwards leaves cells already printed as they were.
  EXPECT_EQ(screen().At(1, 1), cases[0].cell);  // printed cells keep theirs
}

TEST_F(ConsoleTest, OutOfRangeColoursAndPositionsAreIllegalFunctionCalls) {
  struct Case { const char* what; std::function<void()> call; };
  const Case cases[] = {
      {"fg 32", [&] { console.SetColours(32, 0); }},
      {"fg -1", [&] { console.SetColours(-1, 0); }},
      {"bg 16", [&] { console.SetColours(7, 16); }},
      {"bg -1", [&] { console.SetColours(7, -1); }},
      {"row 0", [&] { console.MoveCursor(0, 1); }},
      {"row 26", [&] { console.MoveCursor(26, 1); }},
      {"column 0", [&] { console.MoveCursor(1, 0); }},
      {"column 81", [&] { console.MoveCursor(1, 81); }},
  };
  for (const Case& c : cases) {
    // Each call outside the allowed ranges must raise an illegal function call. Those ranges are
    // foreground 0 to 31, background 0 to 15, row 1 to 25 and column 1 to 80.
    EXPECT_TRUE(testing::IsFatal(Catch(c.call), kIllegalFunctionCall)) << c.what;
  }
  // The far corner of the allowed range, row 25 and column 80, is accepted.
  console.MoveCursor(25, 80);
  ExpectCursor(25, 80);
}

// -------------------------------------------------------------- reports

TEST_F(ConsoleTest, StopAfterAMessageLine) {
  console.MoveCursor(13, 1);
  console.PrintText("Bad SECTORS length!", true);
  const RunEnd end = Catch([] { StopRun(); });
  keyboard.Type("early");  // pressed before the wait: does not count
  keyboard.TypeLater("kz");
  // The message's line end left the cursor on row 14. The STOP line appears on row 16 with rows 14
  // and 15 blank, and the key prompt comes two rows lower.
  console.Report(end, "LVSCALER");
  console.CloseKeyWait();
  EXPECT_EQ(Row(13), "Bad SECTORS length!");
  EXPECT_EQ(Row(14), "");
  EXPECT_EQ(Row(15), "");
  EXPECT_EQ(Row(16), "STOP in module LVSCALER at address " + end.address.Text());
  EXPECT_EQ(Row(17), "");
  EXPECT_EQ(Row(18), "Hit any key to return to system");
  ExpectCursor(19, 1);
  // The early key was discarded before the wait, "k" ended the wait, and "z" is still queued.
  EXPECT_EQ(keyboard.Waiting(), 1u);  // "k" ended the wait
}

TEST_F(ConsoleTest, FatalReportNamesTheErrorModuleAndAddress) {
  console.PrintText("Scaling", false);
  const RunEnd end = Catch([] { RaiseError(kOverflow); });
  console.Report(end, "LVMIRROR");
  EXPECT_EQ(Row(1), "Scaling");
  // Unlike STOP, a fatal report follows straight on the next row after the cursor's row, with no
  // blank rows between.
  EXPECT_EQ(Row(2), "Overflow in module LVMIRROR at address " + end.address.Text());
  ExpectCursor(3, 1);
  EXPECT_EQ(end.address.Text().size(), 9u);
}

TEST_F(ConsoleTest, BreakReportStandsAtTheCursorAndNormalEndPrintsNothing) {
  console.PrintText("Name? ab", false);
  console.Report(RunEnd{RunEnd::Kind::Normal}, "LVSCALER");
  ExpectCursor(1, 9);
  console.Report(RunEnd{RunEnd::Kind::Break}, "LVSCALER");
  // A normal end prints nothing and leaves the cursor at column 9. A break prints "*Break*" at
  // that cursor without starting a new row.
  EXPECT_EQ(Row(1), "Name? ab*Break*");
}

TEST_F(ConsoleTest, KeyWaitGoesOnWhenTheInputHasEnded) {
  // The keyboard has no more input, but the prompt must still be printed and the call must return
  // instead of blocking.
  console.CloseKeyWait();
  EXPECT_EQ(Row(2), "Hit any key to return to system");
  ExpectCursor(3, 1);
}

TEST_F(ConsoleTest, PendingBreakEndsThePrintButNotTheReport) {
  RequestBreak();
  // The whole text is printed before the pending break ends the call.
  const RunEnd end = Catch([&] { console.PrintText("abc", false); });
  EXPECT_EQ(end.kind, RunEnd::Kind::Break);
  EXPECT_EQ(Row(1), "abc");

  RequestBreak();
  console.Report(RunEnd{RunEnd::Kind::Fatal, kOverflow}, "LVSCALER");
  // Report clears the pending break instead of ending on it.
  EXPECT_FALSE(BreakRequested());
}

// ------------------------------------------------------------------ keys

TEST_F(ConsoleTest, PollKeyTakesOneKeyOrNothingAtOnce) {
  EXPECT_EQ(console.PollKey(), "");
  keyboard.Type("a");
  // An extended key is two bytes starting with NUL. PollKey must return it as one key, so the
  // string length is given explicitly.
  keyboard.Key(std::string("\0H", 2));
  EXPECT_EQ(console.PollKey(), "a");
  EXPECT_EQ(console.PollKey(), std::string("\0H", 2));
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(Row(1), "");  // not echoed
}

TEST_F(ConsoleTest, AwaitKeyLeavesTheKeyAndFailsAtTheEndOfInput) {
  keyboard.Type("q");
  console.AwaitKey();
  EXPECT_EQ(console.PollKey(), "q");
  // AwaitKey left "q" for PollKey. Waiting again with no input left ends the run as input past end
  // of file.
  EXPECT_TRUE(testing::IsFatal(Catch([&] { console.AwaitKey(); }), kInputPastEndOfFile));
}

TEST_F(ConsoleTest, BellDrawsTheScreenFirst) {
  console.SoundBell();
  EXPECT_EQ(display.bells, 1);
  // The screen is flushed before the bell sounds, so the bell never comes ahead of text printed
  // before it.
  EXPECT_EQ(display.flushes, 1);
}

// --------------------------------------------------------- child output

struct ChildCase {
  const char* name;
  std::vector<std::string> chunks;  // written one call each
  std::string row1, row2;
  int row, column;                  // cursor after
  int bells;
};

void PrintTo(const ChildCase& c, std::ostream* out) { *out << c.name; }

class ChildOutputTest : public ConsoleTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ChildOutputTest, ActsOnControlsAndDropsEscapeSequences) {
  const ChildCase& c = GetParam();
  // Each chunk goes in its own call, so an escape sequence split across chunks needs Console to
  // keep its parsing state between calls.
  for (const std::string& chunk : c.chunks) console.PrintChildOutput(chunk);
  EXPECT_EQ(Row(1), c.row1);
  EXPECT_EQ(Row(2), c.row2);
  ExpectCursor(c.row, c.column);
  EXPECT_EQ(display.bells, c.bells);
}

// Tab stops fall every 8 columns but never move past column 80. An ESC followed by '[' is dropped
// through its final letter, and ESC with any other byte drops that one byte. "\x1b" "cd" is split
// so the compiler does not read "\x1bcd" as one hex escape. Child output ignores the fit rule and
// wraps character by character, and bytes above 127 are shown as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildOutputTest,
    ::testing::Values(
        ChildCase{"LineFeed", {"abc\ndef"}, "abc", "def", 2, 4, 0},
        ChildCase{"CarriageReturn", {"abc\rX"}, "Xbc", "", 1, 2, 0},
        ChildCase{"CrLf", {"ab\r\ncd\r\n"}, "ab", "cd", 3, 1, 0},
        ChildCase{"TabStops", {"a\tb\t\tc"}, "a       b               c", "", 1, 26, 0},
        ChildCase{"TabNeverPast80", {std::string(75, '.') + "\t\tY"}, std::string(75, '.') + "    Y", "", 1, 81, 0},
        ChildCase{"Backspace", {"ab\bX"}, "aX", "", 1, 3, 0},
        ChildCase{"BackspaceStopsAtColumn1", {"\b\bX"}, "X", "", 1, 2, 0},
        ChildCase{"Bell", {"a\ab"}, "ab", "", 1, 3, 1},
        ChildCase{"ControlSequence", {"a\x1b[1;31mb\x1b[2Jc"}, "abc", "", 1, 4, 0},
        ChildCase{"TwoByteEscape", {"a\x1b=b\x1b" "cd"}, "abd", "", 1, 4, 0},
        ChildCase{"OtherControlsDropped", {"a\x01\x7f\x0c b"}, "a b", "", 1, 4, 0},
        ChildCase{"SequenceSplitAfterEscape", {"a\x1b", "[0mb"}, "ab", "", 1, 3, 0},
        ChildCase{"SequenceSplitInParameters", {"a\x1b[1;", "33", "mb"}, "ab", "", 1, 3, 0},
        ChildCase{"TwoByteEscapeSplit", {"a\x1b", "Mb"}, "ab", "", 1, 3, 0},
        ChildCase{"NoFitRuleWrapsByCharacter", {std::string(78, '-') + "wxyz"}, std::string(78, '-') + "wx", "yz", 2, 3, 0},
        ChildCase{"FullRowThenLineFeedIsOneRow", {std::string(80, '='), "\nz"}, std::string(80, '='), "z", 2, 2, 0},
        ChildCase{"HighBytesShown", {"\xdb\xb0"}, "\xdb\xb0", "", 1, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ fields

constexpr std::string_view kTraceLabel = "Current FilePos: ";
// Fifteen blanks end each vertex line so they overwrite the tail of a longer line printed before.
constexpr std::string_view kBlanks15 = "               ";

// One step of a script that runs on two consoles: on one the fields go
// through ShowField and PrintField, on the other they are spelled out as
// MoveCursor, PrintItems and MoveCursor. The screens must agree where the
// script looks at them and at its end (looking paints what is held, so a
// script looks only where it means to).
struct FieldStep {
  // kField, kLine and kText steps act on both consoles in their own ways. kColours and kClear act
  // on both the same way, and kLook compares the two.
  enum Kind { kField, kLine, kText, kColours, kClear, kLook } kind;
  int row = 0, column = 0;  // kField: where the field stands; kLine, kText: the cursor first
  FieldParts parts{};       // kField, kLine
  std::string text;         // kText
  bool lineEnd = true;      // kText
  int foreground = kWhite;  // kColours
};

// The trace of the passes at row, column.
FieldStep Trace(int row, int column, int64_t position) {
  // Only the label and the whole-number part are set, and the remaining parts stay empty.
  return {FieldStep::kField, row, column, {kTraceLabel, FieldNumber::Whole(position)}};
}
// A line printed at row, column with PrintField.
FieldStep Line(int row, int column, FieldParts parts) { return {FieldStep::kLine, row, column, parts}; }
// The vertex line of the passes at the start of `row`.
FieldStep Vertex(int row, float x, float y) {
  // The five parts are label, x, comma, y and trailing blanks. Numbers print with their sign
  // position and trailing blank.
  return Line(row, 1, {"Vertice: ", FieldNumber::Number(x), ",", FieldNumber::Number(y), kBlanks15});
}
FieldStep Progress(int row, float percent) {
  // The separator and second number are left empty, so only one number is printed before the
  // percent sign and blanks.
  return Line(row, 1, {"Progress: ", FieldNumber::Number(percent), {}, {}, "%       "});
}
FieldStep Text(int row, int column, std::string text, bool lineEnd = true) {
  return {FieldStep::kText, row, column, {}, std::move(text), lineEnd};
}
// Only the foreground is carried, and the test always pairs it with a blue background.
FieldStep Colours(int foreground) { return {FieldStep::kColours, 0, 0, {}, {}, true, foreground}; }
FieldStep Clear() { return {FieldStep::kClear}; }
FieldStep Look() { return {FieldStep::kLook}; }

struct FieldCase {
  const char* name;
  std::vector<FieldStep> steps;
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class FieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, ScreenIsAsIfEveryFieldWerePrintedInTurn) {
  RecordingDisplay shownDisplay, printedDisplay;
  ScriptedKeyboard keys;
  Console shown(shownDisplay, keys), printed(printedDisplay, keys);
  auto compare = [&] {
    for (int r = 1; r <= kScreenRows; ++r) {
      ASSERT_EQ(shown.screen().RowText(r), printed.screen().RowText(r)) << "row " << r;
      // Text alone would miss a cell left in the wrong colours, so whole cell rows are compared
      // too.
      ASSERT_TRUE(shown.screen().cells[r - 1] == printed.screen().cells[r - 1]) << "colours of row " << r;
    }
    ASSERT_EQ(shown.screen().row, printed.screen().row);
    ASSERT_EQ(shown.screen().column, printed.screen().column);
    // The rows reported as leaving must match too. A held field must be painted before its row
    // scrolls off or is cleared.
    ASSERT_EQ(shownDisplay.left, printedDisplay.left) << "rows that left the screen";
  };
  int stepNumber = 0;
  for (const FieldStep& step : GetParam().steps) {
    SCOPED_TRACE(++stepNumber);
    switch (step.kind) {
      case FieldStep::kField:
        // The last two arguments place the cursor after the field. The printed console mirrors
        // them with MoveCursor(14, 1), so ShowField must end exactly where printing and moving
        // would.
        shown.ShowField(step.row, step.column, step.parts, 14, 1);
        printed.MoveCursor(step.row, step.column);
        PrintParts(printed, step.parts);
        printed.MoveCursor(14, 1);
        break;
      case FieldStep::kLine:
        shown.MoveCursor(step.row, step.column);
        // PrintField at the cursor must leave the same screen as printing its parts one by one.
        shown.PrintField(step.parts);
        printed.MoveCursor(step.row, step.column);
        PrintParts(printed, step.parts);
        break;
      case FieldStep::kText:
        for (Console* console : {&shown, &printed}) {
          console->MoveCursor(step.row, step.column);
          console->PrintText(step.text, step.lineEnd);
        }
        break;
      case FieldStep::kColours:
        for (Console* console : {&shown, &printed}) console->SetColours(step.foreground, kBlue);
        break;
      case FieldStep::kClear:
        for (Console* console : {&shown, &printed}) console->ClearScreen();
        break;
      case FieldStep::kLook:
        compare();
        break;
    }
    // An ASSERT failing inside compare returns only from the lambda, so the loop must stop here
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
  SCOPED_TRACE("at the end");
  compare();
}

// The scripts grow and shrink numbers so shorter ones leave the tail of longer ones. They put
// fields where they wrap, touch column 80 or sit on the window's last rows, and interleave text,
// colour changes, scrolling and clearing.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FieldTest,
    ::testing::Values(
        FieldCase{"GrowingNumbers", {Trace(2, 55, 99998), Trace(2, 55, 99999), Trace(2, 55, 100000), Trace(2, 55, 100004)}},
        FieldCase{"ShorterNumberLeavesTheTailOfTheLongerOne", {Trace(2, 55, 1234567), Trace(2, 55, 12), Trace(2, 55, 13)}},
        FieldCase{"ShorterThenLongerAgain", {Trace(2, 55, 100000), Trace(2, 55, 99996), Trace(2, 55, 100002)}},
        FieldCase{"LookedAtInBetween", {Trace(2, 55, 1234567), Look(), Trace(2, 55, 12), Look(), Trace(2, 55, 3)}},
        FieldCase{"NumberTooLongForTheRowWrapsAsPrinted",
                  {Trace(2, 55, 9999998), Trace(2, 55, 10000002), Trace(2, 55, 9999999), Trace(2, 55, -5)}},
        FieldCase{"FieldEndingInColumn80AndOnePastIt", {Trace(2, 60, 12), Trace(2, 61, 12), Trace(2, 60, 1)}},
        FieldCase{"FieldsOnTheLastRowsOfTheWindow", {Trace(23, 1, 5), Trace(24, 1, 6), Trace(24, 1, 7), Trace(25, 1, 8)}},
        FieldCase{"TextPrintedIntoTheFieldsRowAndBelowIt",
                  {Trace(2, 55, 1000), Text(2, 1, "abc"), Trace(2, 55, 7), Text(3, 1, "below"), Trace(2, 55, 8),
                   Text(2, 70, "over")}},
        FieldCase{"ColoursChangeBetweenFields", {Trace(2, 55, 123456), Colours(14), Trace(2, 55, 1234567), Colours(31),
                                                 Trace(2, 55, 1), Trace(2, 55, 22)}},
        FieldCase{"ScrollMovesTheFieldUp", {Trace(2, 55, 4242), Text(24, 1, "scrolls"), Trace(2, 55, 5), Text(24, 1, "again")}},
        FieldCase{"ClearScreenAfterAField", {Trace(2, 55, 31337), Clear(), Trace(2, 55, 1), Clear()}},
        FieldCase{"FieldsAtTwoPlacesOfOneRowAndOfTwo",
                  {Trace(2, 55, 111111), Trace(2, 40, 2), Trace(5, 10, 3), Trace(2, 55, 4444444), Trace(5, 10, 5)}},
        FieldCase{"VertexLinesLongAndShort",
                  {Text(14, 1, std::string(70, '#'), false), Vertex(14, -100, 5), Vertex(14, -10, 5), Vertex(14, -100000, -32768), Vertex(14, 1, 1),
                   Vertex(14, 0.5f, -1), Colours(12), Vertex(14, 2, 2)}},
        FieldCase{"ShorterByMoreThanItsBlanks",
                  {Vertex(14, -1.234567e30f, -3.4e38f), Vertex(14, 1, 1), Look(), Vertex(14, -1.5e-20f, 7),
                   Vertex(14, 0, 0)}},
        FieldCase{"TheLinesOfAPass",
                  {Trace(2, 55, 13), Trace(2, 55, 9), Vertex(14, -64, 32), Progress(15, 0), Trace(2, 55, 13),
                   Trace(2, 55, 17), Trace(2, 55, 13), Vertex(14, -128, -8), Progress(15, 50), Trace(2, 55, 17),
                   Look(), Trace(2, 55, 21), Vertex(14, -8, 0), Progress(15, 100), Trace(2, 55, 21),
                   Text(2, 55, "                    "), Text(15, 1, "Number of Things: ")}},
        FieldCase{"LineOnTheLastRowOfTheWindowScrolls",
                  {Vertex(23, 1, 2), Vertex(24, 3, 4), Vertex(24, 5, 6), Progress(25, 7)}},
        FieldCase{"LineThatDoesNotFitTheRestOfTheRow",
                  {Line(14, 60, {"Vertice: ", FieldNumber::Number(-1), ",", FieldNumber::Number(2), kBlanks15}),
                   Line(14, 50, {"Vertice: ", FieldNumber::Number(-1), ",", FieldNumber::Number(2), kBlanks15})}},
        FieldCase{"LineAfterAFullRowWithTheCursorWaiting",
                  {Text(10, 1, std::string(80, '#'), false), Line(10, 80, {"x", {}, {}, {}, {}}),
                   Text(12, 1, std::string(80, '='), false), Vertex(13, 1, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

// A display that looks at every change, flush, bell and end, and keeps what
// row 2 showed each time.
class LookingDisplay : public Display {
 public:
  bool WillLook() override { return true; }
  // Because WillLook is true, Changed is expected after every change, so each field must be
  // painted at once, not held.
  void Changed(const Screen& screen) override { seen.push_back("change: " + screen.RowTrimmed(2)); }
  void Flush(const Screen& screen) override { seen.push_back("flush: " + screen.RowTrimmed(2)); }
  void Bell() override { seen.push_back("bell"); }
  void Finish(const Screen& screen) override { seen.push_back("finish: " + screen.RowTrimmed(2)); }
  std::vector<std::string> seen;
};

FieldParts TraceAt(int64_t position) { return {kTraceLabel, FieldNumber::Whole(position)}; }

TEST(FieldLookTest, ADisplayThatLooksSeesEveryFieldPainted) {
  LookingDisplay display;
  ScriptedKeyboard keys(true);
  Console console(display, keys);
  console.ShowField(2, 1, TraceAt(100), 14, 1);
  console.ShowField(2, 1, TraceAt(104), 14, 1);
  console.SoundBell();
  console.ShowField(2, 1, TraceAt(7), 14, 1);
  console.Flush();
  console.ShowField(2, 1, TraceAt(8), 14, 1);
  console.Report(RunEnd{RunEnd::Kind::Break}, "LVSCALER");
  console.Finish();
  // " 7 " overwrites only the first three columns of " 104 ", so a 4 remains, giving "7 4". The
  // flush comes before the bell because SoundBell flushes first. Report adds a change for printing
  // "*Break*" at the cursor even though row 2 itself is unchanged.
  EXPECT_EQ(display.seen, (std::vector<std::string>{
                              "change: Current FilePos:  100",
                              "change: Current FilePos:  104",
                              "flush: Current FilePos:  104",
                              "bell",
                              "change: Current FilePos:  7 4",
                              "flush: Current FilePos:  7 4",
                              "change: Current FilePos:  8 4",
                              "change: Current FilePos:  8 4",
                              "finish: Current FilePos:  8 4",
                          }));
}

// A display that never looks on a change still gets every field painted
// before it is flushed, told of a row leaving, or finished.
TEST(FieldLookTest, FlushScrollAndEndPaintTheHeldFields) {
  // Flush records row 2, RowLeaving records the row that leaves, and Finish records rows 1 and 3.
  struct RowKeeper : RecordingDisplay {
    void Flush(const Screen& screen) override { seen.push_back(screen.RowTrimmed(2)); }
    void RowLeaving(const Screen& screen, int row) override { seen.push_back(screen.RowTrimmed(row)); }
    void Finish(const Screen& screen) override { seen.push_back(screen.RowTrimmed(1) + "|" + screen.RowTrimmed(3)); }
    std::vector<std::string> seen;
  } display;
  ScriptedKeyboard keys(true);
  Console console(display, keys);
  console.ShowField(2, 1, TraceAt(1), 14, 1);
  console.Flush();
  console.ShowField(1, 1, TraceAt(2), 14, 1);
  console.MoveCursor(24, 1);
  // The line end on row 24 scrolls row 1 away, so the field held on row 1 must be painted before
  // it leaves, giving the second entry.
  console.PrintText("scroll", true);
  console.ShowField(1, 1, TraceAt(3), 14, 1);
  console.MoveCursor(3, 1);
  console.PrintField({"Progress: ", FieldNumber::Number(99), {}, {}, "%"});
  console.Finish();
  // After the scroll, row 1 holds the former row 2, and " 3 " replaces its " 1 ". The progress
  // line on row 3 is painted by the time Finish looks.
  EXPECT_EQ(display.seen, (std::vector<std::string>{"Current FilePos:  1", "Current FilePos:  2",
                                                    "Current FilePos:  3|Progress:  99 %"}));
}

// ---------------------------------------------------------- scripted keys

TEST(ScriptedKeyboardTest, DiscardDropsWaitingKeysAndLetsLaterOnesIn) {
  ScriptedKeyboard keyboard;
  keyboard.Type("ab");
  // TypeLater keys arrive only once a wait starts.
  keyboard.TypeLater("c");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "a");
  // Discard drops the waiting "b". The later "c" is let in and is read next without another wait.
  keyboard.Discard();
  EXPECT_EQ(keyboard.Poll(), "c");
  // Wait returns false once no keys are left to arrive, and Poll then gives an empty string.
  EXPECT_FALSE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "");
}

}  // namespace
}  // namespace lv
