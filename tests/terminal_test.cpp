// The terminal layer without a terminal: the key decoder, the keyboards and
// displays over streams in memory, and the frame renderer checked by a small
// VT screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/vtscreen.h"
#include "toolkit/console.h"
#include "toolkit/displays.h"
#include "toolkit/keyboards.h"

namespace lv::term {
namespace {

using testing::VtScreen;

// ------------------------------------------------------------------ helpers

std::string Ext(uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }

// A screen model filled by hand, for the renderer.
void Put(Screen& screen, int row, int column, std::string_view text, uint8_t fg = kWhite, uint8_t bg = kBlack) {
  for (char ch : text) screen.At(row, column++) = Cell{static_cast<uint8_t>(ch), fg, bg, false};
}

// The bytes of a display function of one code point, as UTF-8.
std::string Utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

int FgCode(int ibm) { return (ibm < 8 ? 30 : 90) + AnsiColour(ibm); }

// The terminal shows the model, clipped to its size, with the cursor. Cells
// of row 25 that the model never changed may still show what the terminal
// showed before the first frame (in its own colours: the renderer draws
// every cell in colours of its own).
void ExpectShows(const VtScreen& vt, const Screen& screen, int rows, int columns) {
  EXPECT_TRUE(vt.faults.empty()) << vt.faults.front();
  for (int r = 1; r <= std::min(rows, kScreenRows); ++r) {
    for (int c = 1; c <= std::min(columns, kScreenColumns); ++c) {
      const Cell& want = screen.At(r, c);
      const VtScreen::Glyph& have = vt.At(r, c);
      if (r == kScreenRows && want == Cell{} && have.fg == 39 && have.bg == 49) continue;
      ASSERT_EQ(have.text, std::string(Glyph(want.ch))) << "row " << r << " column " << c;
      ASSERT_EQ(have.fg, FgCode(want.fg)) << "row " << r << " column " << c;
      ASSERT_EQ(have.bg, 40 + AnsiColour(want.bg)) << "row " << r << " column " << c;
      ASSERT_EQ(have.blink, want.blink) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(vt.row(), std::clamp(screen.row, 1, std::min(rows, kScreenRows)));
  EXPECT_EQ(vt.column(), std::clamp(screen.column, 1, std::min(columns, kScreenColumns)));
  EXPECT_TRUE(vt.cursorVisible);
}

// ------------------------------------------------------------- key decoder

struct KeyCase {
  std::string bytes;
  bool final;
  std::string key;
  size_t used;
};

TEST(DecodeKey, TurnsTerminalBytesIntoKeys) {
  const std::vector<KeyCase> cases = {
      {"a", false, "a", 1},
      {"ab", false, "a", 1},
      {"\r", false, "\r", 1},
      {"\r\n", false, "\r", 2},
      {"\n", false, "\r", 1},
      {"\x7f", false, "\x7f", 1},
      {"\x08", false, "\x08", 1},
      {"\x03", false, "\x03", 1},
      {"\xe9", false, "\xe9", 1},
      {"\x1b[A", false, Ext(kKeyUp), 3},
      {"\x1b[B", false, Ext(kKeyDown), 3},
      {"\x1b[C", false, Ext(kKeyRight), 3},
      {"\x1b[D", false, Ext(kKeyLeft), 3},
      {"\x1b[H", false, Ext(kKeyHome), 3},
      {"\x1b[F", false, Ext(kKeyEnd), 3},
      {"\x1bOA", false, Ext(kKeyUp), 3},
      {"\x1bOH", false, Ext(kKeyHome), 3},
      {"\x1bOF", false, Ext(kKeyEnd), 3},
      {"\x1b[1~", false, Ext(kKeyHome), 4},
      {"\x1b[7~", false, Ext(kKeyHome), 4},
      {"\x1b[4~", false, Ext(kKeyEnd), 4},
      {"\x1b[8~", false, Ext(kKeyEnd), 4},
      {"\x1b[2~", false, Ext(kKeyInsert), 4},
      {"\x1b[3~", false, Ext(kKeyDelete), 4},
      {"\x1b[5~", false, Ext(kKeyPageUp), 4},
      {"\x1b[6~", false, Ext(kKeyPageDown), 4},
      {"\x1bOP", false, Ext(59), 3},
      {"\x1bOS", false, Ext(62), 3},
      {"\x1b[15~", false, Ext(63), 5},
      {"\x1b[17~", false, Ext(64), 5},
      {"\x1b[21~", false, Ext(68), 5},
      {"\x1b[[A", false, Ext(59), 4},
      {"\x1b[1;5C", false, Ext(kKeyRight), 6},   // Ctrl+Right counts as Right
      {"\x1b[3;2~", false, Ext(kKeyDelete), 6},
      {"\x1b[A\x1b[B", false, Ext(kKeyUp), 3},   // one key at a time
      {"\x1b[99~", false, "", 5},                // known shape, no key of ours
      {"\x1b[200~", false, "", 6},
      {"\x1bOx", false, "", 3},
      // Incomplete: wait for more, unless nothing more comes.
      {"\x1b", false, "", 0},
      {"\x1b[", false, "", 0},
      {"\x1b[1", false, "", 0},
      {"\x1b[15", false, "", 0},
      {"\x1bO", false, "", 0},
      {"\x1b", true, "\x1b", 1},
      {"\x1b[", true, "\x1b", 1},
      {"\x1b[15", true, "\x1b", 1},
      // Escape followed by something that starts no sequence.
      {"\x1bx", false, "\x1b", 1},
      {"\x1b\x1b[A", false, "\x1b", 1},
      {"\x1b[\x03", false, "\x1b", 1},
  };
  for (const KeyCase& c : cases) {
    const DecodedKey decoded = DecodeKey(c.bytes, c.final);
    EXPECT_EQ(decoded.key, c.key) << "bytes " << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.used, c.used) << "bytes " << ::testing::PrintToString(c.bytes);
  }
}

TEST(DecodeKey, FinalAlwaysTakesSomething) {
  // Whatever the bytes, a final decode makes progress, so no wait loops.
  std::mt19937 random(7);
  const std::string alphabet = "\x1b[O0123456789;~ABCDHFPS\r\n\x7f a";
  for (int i = 0; i < 5000; ++i) {
    std::string bytes;
    for (int n = 1 + random() % 8; n > 0; --n) bytes += alphabet[random() % alphabet.size()];
    const DecodedKey decoded = DecodeKey(bytes, true);
    ASSERT_GE(decoded.used, 1u) << ::testing::PrintToString(bytes);
    ASSERT_LE(decoded.used, bytes.size());
  }
}

// ---------------------------------------------------------------- keyboards

TEST(TerminalKeyboard, DecodesKeysFromTheDescriptor) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  EXPECT_EQ(keyboard.Poll(), "");  // nothing waits: at once
  stream.Put("x\x1b[Ay\x1b[6~\r");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "x");
  EXPECT_EQ(keyboard.Poll(), Ext(kKeyUp));
  EXPECT_EQ(keyboard.Poll(), "y");
  EXPECT_EQ(keyboard.Poll(), Ext(kKeyPageDown));
  EXPECT_EQ(keyboard.Poll(), "\r");
  EXPECT_EQ(keyboard.Poll(), "");
  EXPECT_FALSE(keyboard.Redirected());
}

TEST(TerminalKeyboard, LoneEscapeBecomesTheEscapeKeyAfterAWait) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("\x1b");
  EXPECT_TRUE(keyboard.Wait());  // returns once nothing more has come
  EXPECT_EQ(stream.timedOut, 1);
  EXPECT_EQ(keyboard.Poll(), "\x1b");
  EXPECT_EQ(keyboard.Poll(), "");
}

TEST(TerminalKeyboard, SequenceSplitAcrossWritesIsOneKey) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("\x1b[");
  EXPECT_EQ(keyboard.Poll(), "");  // may be the start of a key: not yet
  stream.Put("3~");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), Ext(kKeyDelete));
}

TEST(TerminalKeyboard, EndOfInputEndsTheWait) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("k\x1b");
  stream.CloseWrite();
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "k");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "\x1b");
  EXPECT_FALSE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "");
}

TEST(TerminalKeyboard, DiscardDropsWhatWaits) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("abc\x1b[A");
  EXPECT_TRUE(keyboard.Wait());
  keyboard.Discard();
  EXPECT_EQ(keyboard.Poll(), "");
  stream.Put("d");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "d");
}

struct StreamCase {
  std::vector<std::string> writes;  // one after another, keys taken between
  std::vector<std::string> keys;
};

TEST(StreamKeyboard, BytesAreKeysAndLineEndsAreEnter) {
  const std::vector<StreamCase> cases = {
      {{"ab\r\ncd\nef\r"}, {"a", "b", "\r", "c", "d", "\r", "e", "f", "\r"}},
      {{"x\r", "\ny"}, {"x", "\r", "y"}},          // CR LF split across reads
      {{"\n\n"}, {"\r", "\r"}},                     // empty lines
      {{"\r\r\n"}, {"\r", "\r"}},
      {{"\x1b[A\x7f"}, {"\x1b", "[", "A", "\x7f"}},  // no decoding of sequences
      {{std::string("\0\xff", 2)}, {std::string(1, '\0'), "\xff"}},
  };
  for (const StreamCase& c : cases) {
    MemoryStream stream;
    StreamKeyboard keyboard(stream, true);
    std::vector<std::string> keys;
    for (const std::string& bytes : c.writes) {
      stream.Put(bytes);
      while (true) {
        std::string key = keyboard.Poll();
        if (key.empty()) break;
        keys.push_back(key);
      }
    }
    stream.CloseWrite();
    while (keyboard.Wait()) keys.push_back(keyboard.Poll());
    EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(c.writes);
    EXPECT_FALSE(keyboard.Wait());
    EXPECT_EQ(keyboard.Poll(), "");
    EXPECT_TRUE(keyboard.Redirected());
  }
}

TEST(StreamKeyboard, EndedInputGivesInputPastEndOfFile) {
  MemoryStream stream;
  StreamKeyboard keyboard(stream, true);
  RecordingDisplay display;
  Console console(display, keyboard, true);
  stream.Put("NAME.WAD\r\n");
  stream.CloseWrite();
  EXPECT_EQ(std::string(console.PromptedInputText("File? ")), "NAME.WAD");
  try {
    console.PromptedInputText("Again? ");
    FAIL() << "no end of the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.kind, RunEnd::Kind::Fatal);
    EXPECT_EQ(end.error, kInputPastEndOfFile);
  }
}

// ----------------------------------------------------------------- log display

TEST(LogDisplay, WritesRowsAsTheyLeaveAndTheRestAtTheEnd) {
  MemoryStream stream;
  LogDisplay display(stream);
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.ClearScreen();
  console.SetColours(kYellow, 9);
  console.PrintText("TITLE", true);
  console.SetColours(kWhite, kBlack);
  for (int i = 1; i <= 30; ++i) {
    console.PrintText("Line", false);
    console.PrintWholeNumber(i, true);
  }
  console.PrintText("", true);
  console.PrintText("after an empty row", true);
  console.MoveCursor(25, 1);
  console.PrintText("row 25", false);
  console.SoundBell();
  console.Finish();

  std::string expected = "TITLE\n";
  for (int i = 1; i <= 30; ++i) expected += "Line " + std::to_string(i) + "\n";
  expected += "\nafter an empty row\n";
  expected += "\n";  // the window scrolled: that line is on row 23, row 24 is blank
  expected += "row 25\n";
  EXPECT_EQ(stream.Drain(), expected);
}

TEST(LogDisplay, ClearedRowsAreWrittenAndNothingAfterTheLastLine) {
  MemoryStream stream;
  LogDisplay display(stream);
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.ClearScreen();  // a blank screen leaves nothing
  console.PrintText("one", true);
  console.PrintText("", true);
  console.PrintText("three   ", true);
  console.ClearScreen();
  console.PrintText("last", true);
  console.Flush();
  EXPECT_EQ(stream.Drain(), "one\n\nthree\n");
  console.Finish();
  console.Finish();
  EXPECT_EQ(stream.Drain(), "last\n");
}

TEST(LogDisplay, AChildProgramsLinesAreWrittenAsTheyComeAndOnlyOnce) {
  MemoryStream stream;
  LogDisplay display(stream);
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.ClearScreen();
  console.PrintText("TITLE", true);
  console.PrintText("", true);
  console.PrintText("Building...", true);
  console.BeginChildOutput();
  EXPECT_EQ(stream.Drain(), "TITLE\n\nBuilding...\n");
  console.PrintChildOutput("first\nsec");
  EXPECT_EQ(stream.Drain(), "first\n");
  console.PrintChildOutput("ond\n");
  EXPECT_EQ(stream.Drain(), "second\n");
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  console.PrintChildOutput(lines);  // the window scrolls
  EXPECT_EQ(stream.Drain(), lines);
  console.PrintChildOutput("no line end yet");
  EXPECT_EQ(stream.Drain(), "");
  console.PrintText("", true);
  console.PrintText("Done.", true);
  console.Finish();
  EXPECT_EQ(stream.Drain(), "no line end yet\nDone.\n");
}

TEST(LogDisplay, RowsWrittenEarlyAreNotWrittenAgainWhenCleared) {
  MemoryStream stream;
  LogDisplay display(stream);
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.PrintText("before", true);
  console.BeginChildOutput();
  console.PrintChildOutput("child\n\n");
  console.PrintText("after the child", true);
  console.ClearScreen();
  console.PrintText("next screen", true);
  console.Finish();
  EXPECT_EQ(stream.Drain(), "before\nchild\n\nafter the child\nnext screen\n");
}

// Keys a line at a time, as a terminal in line mode gives them; what the
// display had written by each wait is kept.
class LineKeyboard : public Keyboard {
 public:
  LineKeyboard(MemoryStream& shown, std::deque<std::string> lines) : shown_(shown), lines_(std::move(lines)) {}
  std::string Poll() override {
    if (keys_.empty()) return {};
    const char key = keys_.front();
    keys_.pop_front();
    return std::string(1, key);
  }
  bool Wait() override {
    seen.push_back(shown_.Drain());
    if (lines_.empty()) return false;
    keys_.insert(keys_.end(), lines_.front().begin(), lines_.front().end());
    lines_.pop_front();
    return true;
  }
  void Discard() override {}
  bool Redirected() const override { return false; }
  std::vector<std::string> seen;

 private:
  MemoryStream& shown_;
  std::deque<std::string> lines_;
  std::deque<char> keys_;
};

TEST(LogDisplay, OnATerminalWithoutCursorAddressingEachQuestionIsWrittenBeforeItsWait) {
  const struct {
    bool showsPrompts;
    std::vector<std::string> seen;  // written by each wait
  } cases[] = {
      {true, {"Enter a name: ", "Enter a factor: ", "Enter a factor: ", "Go on?", "Hit any key to return to system"}},
      {false, {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showsPrompts ? "shows prompts" : "a file");
    MemoryStream stream;
    LogDisplay display(stream, c.showsPrompts);
    LineKeyboard keyboard(stream, {"MAP01.WAD\r", "x\r", "2\r", "y", "\r"});
    Console console(display, keyboard, true);
    console.ClearScreen();
    console.PrintText("TITLE", true);
    console.PromptedInputText("Enter a name: ");
    console.PromptedInputNumber("Enter a factor: ");
    console.PrintText("Go on?", false);
    console.AwaitKey();
    console.PollKey();
    console.PrintText(" Yes.", true);
    console.CloseKeyWait();
    console.Finish();
    EXPECT_EQ(keyboard.seen, c.seen);
    // The rows themselves are written as in a file.
    EXPECT_EQ(stream.Drain(),
              "TITLE\nEnter a name: MAP01.WAD\nEnter a factor: x\n\nRedo from start\nEnter a factor: 2\nGo on? Yes.\n"
              "\nHit any key to return to system\n");
  }
}

TEST(LogDisplay, NeverWritesEscapes) {
  MemoryStream stream;
  LogDisplay display(stream);
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.ClearScreen();
  for (int i = 0; i < 40; ++i) {
    console.SetColours(i % 32, i % 16);
    console.MoveCursor(2, 55);
    console.PrintText("Current FilePos: ", false);
    console.PrintWholeNumber(i * 4, true);
    console.PrintText("x", true);
  }
  console.Finish();
  const std::string log = stream.Drain();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\a'), std::string::npos);
}

// ------------------------------------------------------------ frame renderer

TEST(FrameRenderer, FirstFrameClearsAndDrawsEverything) {
  Screen screen;
  Put(screen, 1, 1, " TITLE", kYellow, kBlue);
  screen.row = 3;
  screen.column = 7;
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  const std::string frame = renderer.Frame(screen);
  EXPECT_EQ(frame.rfind("\x1b[?25l\x1b[?7l\x1b[0m", 0), 0u);
  EXPECT_NE(frame.find("\x1b[0;93;44m TITLE"), std::string::npos);
  vt.Feed(frame);
  ExpectShows(vt, screen, 25, 80);
  EXPECT_FALSE(vt.autowrap);
  EXPECT_EQ(renderer.Frame(screen), "");  // nothing changed: nothing written
}

struct KeptRowCase {
  int rows, columns;
  bool kept;  // row 25 still shows what the shell left there
};

// The first frame clears every row but 25, as clearing the window does; a
// terminal without row 25 is cleared whole, and so is any terminal on a
// redraw after a resize.
TEST(FrameRenderer, FirstFrameKeepsWhatRow25Showed) {
  const std::vector<KeptRowCase> cases = {{25, 80, true}, {30, 100, true}, {25, 60, true}, {24, 80, false}};
  const std::string shell = "$ the command on the bottom row";
  for (const KeptRowCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns);
    Screen screen;
    Put(screen, 1, 1, " TITLE", kYellow, kBlue);
    FrameRenderer renderer(c.rows, c.columns);
    VtScreen vt(c.rows, c.columns);
    for (int r = 1; r <= c.rows; ++r) vt.Print(r, r == kScreenRows ? shell : "old text on row " + std::to_string(r));
    vt.Feed(renderer.Frame(screen));
    ExpectShows(vt, screen, c.rows, c.columns);
    for (int r = 1; r <= c.rows; ++r) {
      const std::string text = vt.RowText(r);
      const bool shellLine = r == kScreenRows && c.kept;
      EXPECT_EQ(text.find("old text"), std::string::npos) << "row " << r;
      EXPECT_EQ(text.rfind(shell, 0) == 0, shellLine) << "row " << r;
    }
    // Cells the program writes on row 25 are drawn over it.
    Put(screen, 25, 3, "XY");
    vt.Feed(renderer.Frame(screen));
    if (c.kept) {
      EXPECT_EQ(vt.RowText(25).rfind("$ XYe command", 0), 0u);
    }
    // A resize draws everything again: row 25 as the model has it.
    renderer.Resize(c.rows, c.columns);
    vt.Feed(renderer.Frame(screen));
    if (c.kept) {
      EXPECT_EQ(vt.RowText(25).find_first_not_of(' ', 4), std::string::npos);
    }
  }
}

TEST(FrameRenderer, WritesOnlyTheChangedCells) {
  Screen screen;
  for (int r = 1; r <= 24; ++r) Put(screen, r, 1, "Some text that stays where it is on row " + std::to_string(r));
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(renderer.Frame(screen));

  Put(screen, 2, 55, "Current FilePos:  1234 ");
  screen.row = 14;
  screen.column = 1;
  const std::string frame = renderer.Frame(screen);
  vt.Feed(frame);
  ExpectShows(vt, screen, 25, 80);
  EXPECT_NE(frame.find("Current FilePos:  1234"), std::string::npos);
  EXPECT_EQ(frame.find("Some text"), std::string::npos);
  EXPECT_LT(frame.size(), 50u);

  // One figure changes: one short run of cells.
  Put(screen, 2, 73, "5678");
  const std::string next = renderer.Frame(screen);
  vt.Feed(next);
  ExpectShows(vt, screen, 25, 80);
  EXPECT_NE(next.find("5678"), std::string::npos);
  EXPECT_LT(next.size(), 30u);
}

TEST(FrameRenderer, CursorAfterColumn80ShowsInColumn80) {
  Screen screen;
  Put(screen, 4, 1, std::string(80, '#'));
  screen.row = 4;
  screen.column = 81;
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(renderer.Frame(screen));
  ExpectShows(vt, screen, 25, 80);
  EXPECT_EQ(vt.column(), 80);
}

TEST(FrameRenderer, ShowsCodePage437Glyphs) {
  Screen screen;
  const uint8_t bytes[] = {0, 1, 3, 27, 127, 0x80, 0x82, 0xB0, 0xC4, 0xDB, 0xE1, 0xE3, 0xFE, 0xFF};
  const char32_t glyphs[] = {U' ', U'\u263A', U'\u2665', U'\u2190', U'\u2302', U'\u00C7', U'\u00E9',
                             U'\u2591', U'\u2500', U'\u2588', U'\u00DF', U'\u03C0', U'\u25A0', U'\u00A0'};
  for (size_t i = 0; i < std::size(bytes); ++i) {
    EXPECT_EQ(std::string(Glyph(bytes[i])), Utf8(glyphs[i])) << int(bytes[i]);
    screen.At(1, static_cast<int>(i) + 1) = Cell{bytes[i], kWhite, kBlack, false};
  }
  for (int b = 32; b < 127; ++b) EXPECT_EQ(std::string(Glyph(static_cast<uint8_t>(b))), std::string(1, char(b)));
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(renderer.Frame(screen));
  ExpectShows(vt, screen, 25, 80);
}

struct SizeCase {
  int rows, columns;
};

// Random changes, scrolls and clears, on terminals of several sizes: after
// every frame the terminal shows the model, clipped, and nothing is drawn or
// addressed outside it.
TEST(FrameRenderer, TerminalFollowsTheModelAtAnySize) {
  const std::vector<SizeCase> sizes = {{25, 80}, {24, 80}, {20, 60}, {30, 100}, {10, 20}, {1, 1}, {25, 81}};
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.rows << "x" << size.columns);
    std::mt19937 random(size.rows * 1000 + size.columns);
    Screen screen;
    FrameRenderer renderer(size.rows, size.columns);
    VtScreen vt(size.rows, size.columns);
    for (int step = 0; step < 400; ++step) {
      const int changes = random() % 4;
      for (int i = 0; i < changes; ++i) {
        switch (random() % 6) {
          case 0: {  // a run of text in some colours
            const int row = 1 + random() % kScreenRows, column = 1 + random() % kScreenColumns;
            const auto fg = static_cast<uint8_t>(random() % 16), bg = static_cast<uint8_t>(random() % 8);
            const bool blink = random() % 8 == 0;
            const bool fullRow = random() % 2 == 0;  // whole rows let scrolls be moved
            const int first = fullRow ? 1 : column;
            const int last = fullRow ? kScreenColumns : std::min<int>(kScreenColumns, column + random() % 30);
            for (int c = first; c <= last; ++c) {
              screen.At(row, c) = Cell{static_cast<uint8_t>(random() % 256), fg, bg, blink};
            }
            break;
          }
          case 1:
          case 2: {  // a scroll of rows 1 to 24, as the console makes it
            const int times = 1 + random() % 3;
            for (int t = 0; t < times; ++t) {
              renderer.NoteScroll();
              for (int r = 1; r < kWindowRows; ++r) screen.cells[r - 1] = screen.cells[r];
              screen.cells[kWindowRows - 1].fill(Cell{});
            }
            break;
          }
          case 3: {  // a clear of rows 1 to 24
            renderer.NoteScroll();
            renderer.NoteClear();
            const Cell blank{' ', kWhite, static_cast<uint8_t>(random() % 8), false};
            for (int r = 0; r < kWindowRows; ++r) screen.cells[r].fill(blank);
            break;
          }
          default:
            screen.row = 1 + random() % kScreenRows;
            screen.column = 1 + random() % (kScreenColumns + 1);
        }
      }
      vt.Feed(renderer.Frame(screen));
      ASSERT_NO_FATAL_FAILURE(ExpectShows(vt, screen, size.rows, size.columns)) << "step " << step;
    }
    vt.Feed(renderer.Closing(screen));
    EXPECT_TRUE(vt.autowrap);
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_TRUE(vt.faults.empty());
  }
}

TEST(FrameRenderer, ScrollMovesRowsInsteadOfRedrawingThem) {
  Screen screen;
  for (int r = 1; r <= 24; ++r) {
    Put(screen, r, 1, "A long line of text that fills much of row " + std::to_string(r) + " ....");
  }
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(renderer.Frame(screen));
  for (int t = 0; t < 2; ++t) {
    renderer.NoteScroll();
    for (int r = 1; r < kWindowRows; ++r) screen.cells[r - 1] = screen.cells[r];
    screen.cells[kWindowRows - 1].fill(Cell{});
  }
  Put(screen, 24, 1, "new");
  const std::string frame = renderer.Frame(screen);
  vt.Feed(frame);
  ExpectShows(vt, screen, 25, 80);
  EXPECT_NE(frame.find("\x1b[1;24r"), std::string::npos);
  EXPECT_EQ(frame.find("A long line"), std::string::npos);
}

struct ClosingCase {
  int rows;
  int lastRow;    // the last row that shows anything; 0: none
  bool blankBar;  // that row is a bar of coloured blanks
  int cursorRow;  // where the terminal's cursor ends
};

// The shell's prompt is to come right below the last line shown, on a clear
// row: also on row 25 when the terminal still shows there what it showed
// before the run.
TEST(FrameRenderer, ClosingPutsTheCursorBelowTheLastLine) {
  const std::vector<ClosingCase> cases = {
      {25, 4, false, 5}, {25, 0, false, 1}, {25, 7, true, 8}, {25, 24, false, 25}, {25, 25, false, 25},
      {40, 4, false, 5}, {40, 25, false, 26}, {20, 4, false, 5}, {20, 19, false, 20}, {20, 22, false, 20},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, last row " << c.lastRow);
    Screen screen;
    if (c.lastRow > 1) Put(screen, 1, 1, "TITLE", kYellow, kBlue);
    if (c.lastRow > 0) Put(screen, c.lastRow, 1, c.blankBar ? "     " : "last", kWhite, c.blankBar ? kBlue : kBlack);
    screen.row = 10;
    FrameRenderer renderer(c.rows, 80);
    VtScreen vt(c.rows, 80);
    if (c.rows >= kScreenRows) vt.Print(kScreenRows, "$ the command on the bottom row");
    vt.Feed(renderer.Frame(screen));
    const std::string closing = renderer.Closing(screen);
    vt.Feed(closing);
    EXPECT_EQ(vt.row(), c.cursorRow);
    EXPECT_EQ(vt.column(), 1);
    EXPECT_EQ(vt.RowText(vt.row()).find_first_not_of(' '), std::string::npos) << "the cursor's row is not clear";
    if (c.lastRow > 0 && c.lastRow <= c.rows) {
      EXPECT_EQ(vt.At(vt.row() - 1, 1).bg, 40 + AnsiColour(c.blankBar ? kBlue : kBlack)) << "the last row";
    }
    EXPECT_TRUE(vt.autowrap);
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_NE(closing.find("\x1b[0m"), std::string::npos);
    EXPECT_TRUE(vt.faults.empty());
  }
}

// ---------------------------------------------------------- terminal display

TEST(TerminalDisplay, DrawsOnFlushRingsTheBellAndFinishesOnce) {
  MemoryStream stream;
  TerminalDisplay display(stream, 25, 80);
  int finishes = 0;
  display.SetOnFinish([&] { ++finishes; });
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.ClearScreen();
  console.PrintText("Hello", false);
  console.Flush();
  VtScreen vt(25, 80);
  vt.Feed(stream.Drain());
  ExpectShows(vt, console.screen(), 25, 80);

  console.PrintText(" there", false);
  console.SoundBell();  // the frame comes before the bell
  const std::string bell = stream.Drain();
  ASSERT_FALSE(bell.empty());
  EXPECT_EQ(bell.back(), '\a');
  EXPECT_NE(bell.find(" there"), std::string::npos);
  vt.Feed(bell);
  EXPECT_EQ(vt.bells, 1);

  console.Finish();
  console.Finish();
  const std::string closing = stream.Drain();
  EXPECT_NE(closing.find("\x1b[?7h"), std::string::npos);
  EXPECT_EQ(finishes, 1);
  console.PrintText("after the end", true);
  console.Flush();
  EXPECT_EQ(stream.Drain(), "");
}

TEST(TerminalDisplay, ManyPrintsMakeFewFrames) {
  MemoryStream stream;
  TerminalDisplay display(stream, 25, 80);
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.ClearScreen();
  for (int i = 0; i < 20000; ++i) {
    console.MoveCursor(2, 55);
    console.PrintWholeNumber(i, true);
  }
  console.Flush();
  stream.Drain();
  // The frame clock and the change counter both hold frames far below prints.
  EXPECT_LT(display.frames(), 20000u / 4);
}

TEST(TerminalDisplay, GoneTerminalStopsDrawingWithoutHarm) {
  MemoryStream stream;
  stream.gone = true;
  TerminalDisplay display(stream, 25, 80);
  bool finished = false;
  display.SetOnFinish([&] { finished = true; });
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.PrintText("nobody reads this", true);
  console.Flush();
  console.SoundBell();
  console.Finish();
  EXPECT_TRUE(finished);
  EXPECT_GT(display.bytesWritten(), 0u);
  EXPECT_EQ(stream.writes, 1);  // nothing more once the first write failed
}

}  // namespace
}  // namespace lv::term
