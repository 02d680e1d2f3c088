// Typed lines: how they are read as text or as a Number, and the prompted
// input that edits them, refuses them and asks again.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/testing.h"
#include "toolkit/console.h"
#include "toolkit/replies.h"

namespace lv {
namespace {

// ------------------------------------------------------------ text replies

struct TextCase {
  const char* line;
  bool accepted;
  const char* value;
};

// Shows a typed line with its control characters spelled out.
void PrintLine(std::string_view line, std::ostream* out) {
  *out << '[';
  for (char ch : line) {
    if (ch == '\t') *out << "\\t";
    else if (ch == '\n') *out << "\\n";
    else *out << ch;
  }
  *out << ']';
}

void PrintTo(const TextCase& c, std::ostream* out) { PrintLine(c.line, out); }

class TextReplyTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextReplyTest, ReadsReply) {
  const ParsedText parsed = ParseTextReply(GetParam().line);
  EXPECT_EQ(parsed.accepted, GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_EQ(parsed.value, GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(Accepted, TextReplyTest, ::testing::Values(
    TextCase{"", true, ""},
    TextCase{"    ", true, ""},
    TextCase{"e1m1.wad", true, "e1m1.wad"},
    TextCase{"   level.wad   ", true, "level.wad"},
    TextCase{"\t\n\n name", true, "name"},
    TextCase{"my level", true, "my level"},
    TextCase{"a\"b", true, "a\"b"},
    TextCase{"\"  a, b  \"", true, "  a, b  "},
    TextCase{"  \"quoted\"   ", true, "quoted"},
    TextCase{"\"no end, here ", true, "no end, here "},
    TextCase{"\"\"", true, ""}));

INSTANTIATE_TEST_SUITE_P(Refused, TextReplyTest, ::testing::Values(
    TextCase{"a,b", false, ""},
    TextCase{"a,", false, ""},
    TextCase{",a", false, ""},
    TextCase{"\"a\",b", false, ""},
    TextCase{"\"a\" b", false, ""},
    TextCase{"\"a\"\"b\"", false, ""}));

// ---------------------------------------------------------- number replies

struct NumberCase {
  const char* line;
  ParsedNumber::Result result;
  float value;
};

void PrintTo(const NumberCase& c, std::ostream* out) { PrintLine(c.line, out); }

class NumberReplyTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReplyTest, ReadsReply) {
  const ParsedNumber parsed = ParseNumberReply(GetParam().line);
  EXPECT_EQ(parsed.result, GetParam().result);
  if (GetParam().result == ParsedNumber::kAccepted) {
    EXPECT_EQ(parsed.value, GetParam().value);
  }
}

constexpr auto kOk = ParsedNumber::kAccepted;
constexpr auto kNo = ParsedNumber::kRefused;
constexpr auto kBig = ParsedNumber::kOverflow;

INSTANTIATE_TEST_SUITE_P(Accepted, NumberReplyTest, ::testing::Values(
    NumberCase{"", kOk, 0.0f},
    NumberCase{"   ", kOk, 0.0f},
    NumberCase{"2", kOk, 2.0f},
    NumberCase{"  2  ", kOk, 2.0f},
    NumberCase{"+7", kOk, 7.0f},
    NumberCase{"-1.25", kOk, -1.25f},
    NumberCase{".3", kOk, 0.3f},
    NumberCase{"5.", kOk, 5.0f},
    NumberCase{"1.5E1", kOk, 15.0f},
    NumberCase{"1.5e+1", kOk, 15.0f},
    NumberCase{"15D-1", kOk, 1.5f},
    NumberCase{"15d1", kOk, 150.0f},
    NumberCase{"1 000", kOk, 1000.0f},
    NumberCase{"1\t5", kOk, 15.0f},
    NumberCase{"- 2 . 5 E 1", kOk, -25.0f},
    NumberCase{"2!", kOk, 2.0f},
    NumberCase{"2.5#", kOk, 2.5f},
    NumberCase{"1E3 !", kOk, 1000.0f},
    NumberCase{"16777217", kOk, 16777216.0f},  // nearest Number
    NumberCase{"3.4E38", kOk, 3.4e38f},
    NumberCase{"1E-40", kOk, 1e-40f},
    NumberCase{"1E-60", kOk, 0.0f}));

INSTANTIATE_TEST_SUITE_P(Refused, NumberReplyTest, ::testing::Values(
    NumberCase{"abc", kNo, 0},
    NumberCase{"1,5", kNo, 0},
    NumberCase{"1,", kNo, 0},
    NumberCase{".", kNo, 0},
    NumberCase{"-", kNo, 0},
    NumberCase{"+", kNo, 0},
    NumberCase{"--1", kNo, 0},
    NumberCase{"1.2.3", kNo, 0},
    NumberCase{"1E", kNo, 0},
    NumberCase{"1d+", kNo, 0},
    NumberCase{"E5", kNo, 0},
    NumberCase{"2!!", kNo, 0},
    NumberCase{"2!#", kNo, 0},
    NumberCase{"!", kNo, 0},
    NumberCase{"2x", kNo, 0},
    NumberCase{"0x10", kNo, 0},
    NumberCase{"inf", kNo, 0},
    NumberCase{"nan", kNo, 0}));

INSTANTIATE_TEST_SUITE_P(Overflow, NumberReplyTest, ::testing::Values(
    NumberCase{"1E39", kBig, 0},
    NumberCase{"-1E39", kBig, 0},
    NumberCase{"3.5E38", kBig, 0},
    NumberCase{"1000000000000000000000000000000000000000", kBig, 0}));

TEST(NumberReplyTest, NegativeZeroIsZero) {
  const ParsedNumber parsed = ParseNumberReply("-0");
  EXPECT_EQ(parsed.result, kOk);
  EXPECT_EQ(parsed.value, 0.0f);
}

// --------------------------------------------------------- prompted input

const std::string kLeft("\0K", 2), kRight("\0M", 2), kHome("\0G", 2), kEnd("\0O", 2),
    kDelete("\0S", 2), kUp("\0H", 2);

class PromptedInputTest : public testing::ConsoleFixture {
 protected:
  void Keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) keyboard.Key(key);
  }
};

// The cursor starts at row 3, column 1. The prompt's own trailing blank and the two typed blanks
// stay in the echo, which is why row 3 shows three blanks before the name. The returned value is
// trimmed. Enter then leaves the cursor at column 1 of the next row.
TEST_F(PromptedInputTest, TextReplyIsEchoedAfterThePromptAndTrimmed) {
  console.MoveCursor(3, 1);
  keyboard.Type("  e1m1.wad  \r");
  EXPECT_EQ(console.PromptedInputText("Enter PWAD file name: "), "e1m1.wad");
  EXPECT_EQ(Row(3), "Enter PWAD file name:   e1m1.wad");
  EXPECT_EQ(console.screen().row, 4);
  EXPECT_EQ(console.screen().column, 1);
}

// A bare Enter reads as 0, like the empty line in the parser table. Each case queues its keys
// before its own prompt.
TEST_F(PromptedInputTest, NumberReplies) {
  struct Case { const char* typed; float value; };
  for (const Case& c : {Case{"\r", 0.0f}, Case{".3\r", 0.3f}, Case{"1.5E1\r", 15.0f}, Case{" -2 \r", -2.0f}}) {
    keyboard.Type(c.typed);
    EXPECT_EQ(console.PromptedInputNumber("Factor? "), c.value) << c.typed;
  }
}

// Each case clears the screen, so the refused attempt is on row 1. Row 2 is left blank, and the
// message is on row 3. The second prompt and its reply "7" are on row 4, which leaves the cursor
// on row 5.
TEST_F(PromptedInputTest, RefusedLineIsFollowedByRedoFromStartAndThePromptAgain) {
  struct Case { const char* typed; bool number; };
  for (const Case& c : {Case{"a,b\r", false}, Case{"\"a\" b\r", false}, Case{"abc\r", true}, Case{"1,5\r", true}}) {
    SCOPED_TRACE(c.typed);
    console.ClearScreen();
    keyboard.Type(c.typed);
    keyboard.Type("7\r");
    if (c.number) {
      EXPECT_EQ(console.PromptedInputNumber("Factor: "), 7.0f);
    } else {
      EXPECT_EQ(console.PromptedInputText("Name: "), "7");
    }
    const std::string prompt = c.number ? "Factor: " : "Name: ";
    // The strlen minus one drops the trailing "\r". The echo holds only the typed characters,
    // never the Enter.
    EXPECT_EQ(Row(1), prompt + std::string(c.typed, std::strlen(c.typed) - 1));
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Row(3), "Redo from start");
    EXPECT_EQ(Row(4), prompt + "7");
    EXPECT_EQ(console.screen().row, 5);
  }
}

// Overflow gets a row of its own before "Redo from start". Starting at row 5, the second prompt
// lands on row 9, one row lower than a plain refusal would put it.
TEST_F(PromptedInputTest, TooLargeNumberShowsOverflowThenRedoFromStart) {
  console.MoveCursor(5, 1);
  keyboard.Type("1E39\r2\r");
  EXPECT_EQ(console.PromptedInputNumber("Factor: "), 2.0f);
  EXPECT_EQ(Row(5), "Factor: 1E39");
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(Row(7), "Overflow");
  EXPECT_EQ(Row(8), "Redo from start");
  EXPECT_EQ(Row(9), "Factor: 2");
}

// Of 257 typed characters, only the first 255 are kept. Each of the two extra ones rings the bell
// once and is dropped, so bells reaches 2.
TEST_F(PromptedInputTest, TakesAtMost255CharactersAndRingsForMore) {
  keyboard.Type(std::string(257, 'x') + "\r");
  EXPECT_EQ(console.PromptedInputText(""), std::string(255, 'x'));
  EXPECT_EQ(display.bells, 2);
  // 255 characters from column 1 fill three rows and 15 columns of a fourth.
  EXPECT_EQ(Row(4), std::string(15, 'x'));
  EXPECT_EQ(console.screen().row, 5);
}

struct EditCase {
  const char* name;
  std::vector<std::string> keys;  // before Enter
  const char* line;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

// TEST_P needs WithParamInterface. Mixing it in keeps the console fixture and its Keys helper.
class LineEditingTest : public PromptedInputTest, public ::testing::WithParamInterface<EditCase> {};

// Row 1 must equal the prompt plus the final line exactly. Any character left on screen by an edit
// that shortened the line would make it differ.
TEST_P(LineEditingTest, EditsTheLineAndShowsIt) {
  Keys(GetParam().keys);
  keyboard.Type("\r");
  EXPECT_EQ(console.PromptedInputText("? "), GetParam().line);
  EXPECT_EQ(Row(1), std::string("? ") + GetParam().line);
}

// Here is how BackspaceInMiddle works. After "abc", two lefts put the cursor before "b", and
// backspace removes "a", giving "bc". In HomeRightEnd, X goes in after "a" to make "aXbc", then
// End appends Y. Escape empties the whole line. Control bytes, tab and the up key are ignored,
// while bytes above 0x7F are typed as characters.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditingTest,
    ::testing::Values(
        EditCase{"BackspaceAtEnd", {"a", "b", "c", "\b", "d"}, "abd"},
        EditCase{"RuboutAtEnd", {"a", "b", "c", "\x7f"}, "ab"},
        EditCase{"BackspaceInMiddle", {"a", "b", "c", kLeft, kLeft, "\b"}, "bc"},
        EditCase{"BackspaceAtStartDoesNothing", {"a", "b", kHome, "\b"}, "ab"},
        EditCase{"InsertInMiddle", {"a", "b", "c", kLeft, "X"}, "abXc"},
        EditCase{"HomeRightEnd", {"a", "b", "c", kHome, kRight, "X", kEnd, "Y"}, "aXbcY"},
        EditCase{"LeftStopsAtStart", {"a", kLeft, kLeft, kLeft, "X"}, "Xa"},
        EditCase{"RightStopsAtEnd", {"a", kRight, kRight, "X"}, "aX"},
        EditCase{"DeleteAtCursor", {"a", "b", "c", kHome, kDelete}, "bc"},
        EditCase{"DeleteAtEndDoesNothing", {"a", "b", kDelete}, "ab"},
        EditCase{"EscapeClearsLine", {"a", "b", "c", "\x1b", "d"}, "d"},
        EditCase{"ShorterLineLeavesNothingBehind", {"a", "b", "c", "\b", "\b", "x"}, "ax"},
        EditCase{"ControlBytesAndOtherKeysIgnored", {"a", "\x01", "\t", kUp, "b"}, "ab"},
        EditCase{"HighBytesTyped", {"\xe9", "t", "\xe9"}, "\xe9t\xe9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 100 typed characters and the prompt start on the last row. Home followed by "Z" makes 101
// characters. End and backspace then drop the last "a", leaving "Z" and 99 of them. The two rows
// shown hold 77 + 22 = 99 letters "a".
TEST_F(PromptedInputTest, EditingAWrappedLineRedrawsItWhereItMovedWhenTheScreenScrolled) {
  console.MoveCursor(24, 1);
  keyboard.Type(std::string(100, 'a'));
  Keys({kHome, "Z", kEnd, "\b"});
  keyboard.Type("\r");
  const std::string line = console.PromptedInputText("> ");
  EXPECT_EQ(line, "Z" + std::string(99, 'a'));
  // "> " and 100 characters took two rows: the screen scrolled twice, once
  // while typing and once after Enter.
  EXPECT_EQ(Row(22), "> Z" + std::string(77, 'a'));
  EXPECT_EQ(Row(23), std::string(22, 'a'));
  EXPECT_EQ(Row(24), "");
}

// "> " plus 78 characters is exactly 80, one full row. Together the wrap and the Enter move down
// one row, not two, so the cursor ends on row 3 and row 3 stays empty.
TEST_F(PromptedInputTest, LineOfExactlyARowEndsOnTheNextRow) {
  console.MoveCursor(2, 1);
  keyboard.Type(std::string(78, 'b') + "\r");
  console.PromptedInputText("> ");
  EXPECT_EQ(console.screen().row, 3);
  EXPECT_EQ(console.screen().column, 1);
  EXPECT_EQ(Row(3), "");
}

// Byte 3 ends the input while the cursor is two places left of the end. Report still writes
// "*Break*" after all of "abc", not at the cursor.
TEST_F(PromptedInputTest, CtrlCEndsTheRunWithBreakAfterTheTypedText) {
  console.MoveCursor(4, 1);
  keyboard.Type("abc");
  Keys({kLeft, kLeft, "\x03"});
  const RunEnd end = Catch([&] { console.PromptedInputText("Name? "); });
  EXPECT_EQ(end.kind, RunEnd::Kind::Break);
  console.Report(end, "LVSCALER");
  EXPECT_EQ(Row(4), "Name? abc*Break*");
}

// The break is requested before any key, so the whole queued line is never taken. BreakRequested
// is false afterwards, meaning the request is used up by this one input.
TEST_F(PromptedInputTest, BreakRequestedByTheSignalEndsTheInput) {
  RequestBreak();
  keyboard.Type("abc\r");
  const RunEnd end = Catch([&] { console.PromptedInputText("Name? "); });
  EXPECT_EQ(end.kind, RunEnd::Kind::Break);
  EXPECT_FALSE(BreakRequested());
}

// No Enter is queued, so the keyboard runs dry. What was typed, "12", becomes the reply, and the
// cursor still moves on to row 2.
TEST_F(PromptedInputTest, EndedInputTakesThePartialLine) {
  keyboard.Type("12");
  EXPECT_EQ(console.PromptedInputNumber("Factor: "), 12.0f);
  EXPECT_EQ(console.screen().row, 2);
  keyboard.Type("name");
  EXPECT_EQ(console.PromptedInputText("Name: "), "name");
}

// The refused "1,2" puts the redo message on row 3 and the prompt again on row 4. The input then
// ends with nothing typed, which is fatal with kInputPastEndOfFile. The display is flushed at
// least once before that.
TEST_F(PromptedInputTest, EndedInputWithNothingTypedIsInputPastEndOfFile) {
  keyboard.Type("1,2\r");  // refused; then the input ends
  const RunEnd end = Catch([&] { console.PromptedInputNumber("Factor: "); });
  EXPECT_TRUE(testing::IsFatal(end, kInputPastEndOfFile));
  EXPECT_EQ(Row(4), "Factor:");
  EXPECT_GE(display.flushes, 1);
}

// The "\n" after each "\r" is swallowed. Without that, it would end the second prompt with an
// empty reply, which reads as 0. The second prompt therefore sits right on row 2.
TEST_F(PromptedInputTest, CarriageReturnLineFeedIsOneEnter) {
  keyboard.Type("level.wad\r\n2\r\n");
  EXPECT_EQ(console.PromptedInputText("Name: "), "level.wad");
  EXPECT_EQ(console.PromptedInputNumber("Factor: "), 2.0f);
  EXPECT_EQ(Row(2), "Factor: 2");
}

}  // namespace
}  // namespace lv
