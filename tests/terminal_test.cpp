// The terminal layer without a terminal: the key decoder, the keyboards and
// displays over streams in memory, and the frame renderer checked by a small
// VT screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/vtscreen.h"
#include "toolkit/console.h"
#include "toolkit/displays.h"
#include "toolkit/keyboards.h"
#include "toolkit/terminal.h"

namespace lv::term {
namespace {

using testing::VtScreen;

// ------------------------------------------------------------------ helpers

std::string Ext(uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }

// A screen model filled by hand, for the renderer.
void Put(Screen& screen, int row, int column, std::string_view text, uint8_t fg = kWhite, uint8_t bg = kBlack) {
  // Each byte of `text` becomes one cell, one column further right per byte, all in the same
  // colours and without blink; so Put(screen, 2, 73, "5678") fills columns 73 to 76 of row 2.
  for (char ch : text) screen.At(row, column++) = Cell{static_cast<uint8_t>(ch), fg, bg, false};
}

// The bytes of a display function of one code point, as UTF-8.
std::string Utf8(char32_t code) {
  // Builds the UTF-8 bytes of one code point, so expected glyphs can be written as char32_t
  // literals and compared with the bytes Glyph gives.
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Two bytes below 0x800: U+00E9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Three bytes otherwise: U+263A gives 0xE2, 0x98, 0xBA; every code point the tests pass is
    // below 0x10000, so three is enough for them.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The SGR foreground code a cell should carry: colours below 8 use the 30s, the rest the bright
// 90s, plus AnsiColour; the first-frame test expects 93 for kYellow.
int FgCode(int ibm) { return (ibm < 8 ? 30 : 90) + AnsiColour(ibm); }

// The terminal shows the model, clipped to its size, with the cursor. Cells
// of row 25 that the model never changed may still show what the terminal
// showed before the first frame (in its own colours: the renderer draws
// every cell in colours of its own).
void ExpectShows(const VtScreen& vt, const Screen& screen, int rows, int columns) {
  // Faults collect anything drawn or addressed outside the terminal; the first one is printed if
  // there are any.
  EXPECT_TRUE(vt.faults.empty()) << vt.faults.front();
  // Only cells that both the terminal and the model have are compared, so a 10x20 terminal checks
  // 10 rows of 20 columns and a 30x100 one checks the model's full size.
  for (int r = 1; r <= std::min(rows, kScreenRows); ++r) {
    for (int c = 1; c <= std::min(columns, kScreenColumns); ++c) {
      const Cell& want = screen.At(r, c);
      const VtScreen::Glyph& have = vt.At(r, c);
      // The skip needs all three: row 25, a default Cell in the model, and default colours 39 and
      // 49 still on the terminal; a cell the renderer drew would carry explicit colours and be
      // compared.
      if (r == kScreenRows && want == Cell{} && have.fg == 39 && have.bg == 49) continue;
      // Text must be the UTF-8 that Glyph gives for the model's byte, foreground as FgCode gives
      // it, background 40 plus AnsiColour, and blink as in the model.
      ASSERT_EQ(have.text, std::string(Glyph(want.ch))) << "row " << r << " column " << c;
      ASSERT_EQ(have.fg, FgCode(want.fg)) << "row " << r << " column " << c;
      ASSERT_EQ(have.bg, 40 + AnsiColour(want.bg)) << "row " << r << " column " << c;
      ASSERT_EQ(have.blink, want.blink) << "row " << r << " column " << c;
    }
  }
  // The model's cursor may lie beyond the terminal (column 81, or row 25 on 24 rows); the terminal
  // must show it clamped into the area both share.
  EXPECT_EQ(vt.row(), std::clamp(screen.row, 1, std::min(rows, kScreenRows)));
  EXPECT_EQ(vt.column(), std::clamp(screen.column, 1, std::min(columns, kScreenColumns)));
  // Frames open by hiding the cursor, so each one must leave it visible again.
  EXPECT_TRUE(vt.cursorVisible);
}

// ------------------------------------------------------------- key decoder

struct KeyCase {
  // Bytes as a terminal sends them, possibly for more than one key.
  std::string bytes;
  // True when no more bytes will come, so an unfinished sequence must be settled now.
  bool final;
  // One byte, a zero byte with a scan code from Ext, or empty for no key.
  std::string key;
  // Bytes consumed; 0 means the decoder waits for more.
  size_t used;
};

TEST(DecodeKey, TurnsTerminalBytesIntoKeys) {
  // A row with two keys' bytes shows only the first is taken. A complete sequence that names no
  // key consumes its bytes and yields an empty key. An unfinished sequence uses nothing unless
  // final; then only its escape is given, as the Escape key. An escape that starts no sequence is
  // given alone, leaving the following bytes for the next decode.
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
  // Mostly bytes that build sequences (escape, brackets, digits, semicolon, tilde, final letters)
  // plus line ends and plain keys, so random strings often look like partial or broken sequences.
  const std::string alphabet = "\x1b[O0123456789;~ABCDHFPS\r\n\x7f a";
  // Seed 7 gives the same 5000 strings of 1 to 8 bytes on every run.
  for (int i = 0; i < 5000; ++i) {
    std::string bytes;
    for (int n = 1 + random() % 8; n > 0; --n) bytes += alphabet[random() % alphabet.size()];
    const DecodedKey decoded = DecodeKey(bytes, true);
    // Using at least one byte means a loop of final decodes always ends; using at most the
    // string's size means no byte past the input is counted.
    ASSERT_GE(decoded.used, 1u) << ::testing::PrintToString(bytes);
    ASSERT_LE(decoded.used, bytes.size());
  }
}

// ---------------------------------------------------------------- keyboards

TEST(TerminalKeyboard, DecodesKeysFromTheDescriptor) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  // With nothing waiting, Poll is expected to return empty at once instead of blocking.
  EXPECT_EQ(keyboard.Poll(), "");  // nothing waits: at once
  // One write holding letters, two sequences and Enter; each key comes from its own Poll, in
  // order.
  stream.Put("x\x1b[Ay\x1b[6~\r");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "x");
  EXPECT_EQ(keyboard.Poll(), Ext(kKeyUp));
  EXPECT_EQ(keyboard.Poll(), "y");
  EXPECT_EQ(keyboard.Poll(), Ext(kKeyPageDown));
  EXPECT_EQ(keyboard.Poll(), "\r");
  EXPECT_EQ(keyboard.Poll(), "");
  // A keyboard on the terminal itself reports no redirection.
  EXPECT_FALSE(keyboard.Redirected());
}

TEST(TerminalKeyboard, LoneEscapeBecomesTheEscapeKeyAfterAWait) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("\x1b");
  EXPECT_TRUE(keyboard.Wait());  // returns once nothing more has come
  // The stream counts waits that ran out of time; exactly one shows the lone escape was settled by
  // the time limit, not by more bytes.
  EXPECT_EQ(stream.timedOut, 1);
  EXPECT_EQ(keyboard.Poll(), "\x1b");
  EXPECT_EQ(keyboard.Poll(), "");
}

TEST(TerminalKeyboard, SequenceSplitAcrossWritesIsOneKey) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("\x1b[");
  EXPECT_EQ(keyboard.Poll(), "");  // may be the start of a key: not yet
  // The rest of the sequence comes in a second write; the start kept from before joins it, so
  // Delete comes out as one key.
  stream.Put("3~");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), Ext(kKeyDelete));
}

TEST(TerminalKeyboard, EndOfInputEndsTheWait) {
  MemoryStream stream;
  TerminalKeyboard keyboard(stream);
  stream.Put("k\x1b");
  // With the writer closed, the trailing escape can no longer grow into a sequence: after "k" it
  // is given as Escape, and only then does Wait return false.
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
  // Drops both the letters and the Up key already read in; later input is read as usual.
  keyboard.Discard();
  EXPECT_EQ(keyboard.Poll(), "");
  stream.Put("d");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "d");
}

struct StreamCase {
  // Separate writes model input that arrives in separate reads.
  std::vector<std::string> writes;  // one after another, keys taken between
  std::vector<std::string> keys;
};

TEST(StreamKeyboard, BytesAreKeysAndLineEndsAreEnter) {
  // CR, LF and CR LF each give one Enter ("\r"), so "\r\r\n" is two; escape sequences are not
  // decoded, and every byte, zero and 0xFF included, is a key of its own.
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
    // Built with true, this keyboard is expected to report Redirected(), as checked below.
    StreamKeyboard keyboard(stream, true);
    std::vector<std::string> keys;
    for (const std::string& bytes : c.writes) {
      stream.Put(bytes);
      // Poll is drained after each write, so a CR ending one read and an LF starting the next are
      // seen apart; the second case expects that LF still to be dropped.
      while (true) {
        std::string key = keyboard.Poll();
        if (key.empty()) break;
        keys.push_back(key);
      }
    }
    // Closing the write side lets Wait return true for each key still held and false once none is
    // left.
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
  // The line comes back without its CR LF.
  EXPECT_EQ(std::string(console.PromptedInputText("File? ")), "NAME.WAD");
  // A second question after the input has closed must end the run with a Fatal RunEnd carrying
  // kInputPastEndOfFile; FAIL catches a return instead.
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
  // Thirty lines overflow the 24-row window, so early rows scroll out and must be written as they
  // leave.
  for (int i = 1; i <= 30; ++i) {
    console.PrintText("Line", false);
    console.PrintWholeNumber(i, true);
  }
  console.PrintText("", true);
  console.PrintText("after an empty row", true);
  // Row 25 lies below the scrolling window and is written last, after the window's rows.
  console.MoveCursor(25, 1);
  console.PrintText("row 25", false);
  console.SoundBell();
  console.Finish();

  // Colours and the bell leave no trace: the log is text only, one line per row.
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
  // The trailing blanks are dropped: this row is written as "three".
  console.PrintText("three   ", true);
  // Clearing writes the rows still on screen; "last" stays unwritten after Flush and appears only
  // at Finish.
  console.ClearScreen();
  console.PrintText("last", true);
  console.Flush();
  EXPECT_EQ(stream.Drain(), "one\n\nthree\n");
  console.Finish();
  // A second Finish adds nothing: "last" is drained once.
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
  // From here each completed line goes out at once; the rows printed so far are written first.
  console.BeginChildOutput();
  EXPECT_EQ(stream.Drain(), "TITLE\n\nBuilding...\n");
  // "sec" is held until its line ends; "ond\n" completes it as "second".
  console.PrintChildOutput("first\nsec");
  EXPECT_EQ(stream.Drain(), "first\n");
  console.PrintChildOutput("ond\n");
  EXPECT_EQ(stream.Drain(), "second\n");
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  console.PrintChildOutput(lines);  // the window scrolls
  EXPECT_EQ(stream.Drain(), lines);
  // An unfinished child line is held until something ends it; PrintText("", true) ends it here, so
  // no empty row comes before "Done.".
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
  // Rows written early during child output, "child" and its empty row among them, are not written
  // again by the clear.
  EXPECT_EQ(stream.Drain(), "before\nchild\n\nafter the child\nnext screen\n");
}

// Keys a line at a time, as a terminal in line mode gives them; what the
// display had written by each wait is kept.
class LineKeyboard : public Keyboard {
 public:
  // `shown` is the stream the display writes to; `lines` are handed out one per Wait.
  LineKeyboard(MemoryStream& shown, std::deque<std::string> lines) : shown_(shown), lines_(std::move(lines)) {}
  std::string Poll() override {
    // Each Poll gives one byte of the lines received so far, or empty once they are used up.
    if (keys_.empty()) return {};
    const char key = keys_.front();
    keys_.pop_front();
    return std::string(1, key);
  }
  bool Wait() override {
    // Records what was written since the previous wait before handing out a line, so seen[i] is
    // what the display had shown when wait i began.
    seen.push_back(shown_.Drain());
    // With no lines left, Wait returns false as for ended input; the drain is still recorded.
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
    // Passed to LogDisplay as its second argument.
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
    // A file name; "x", which is no number and brings "Redo from start"; "2"; "y" for the key
    // wait; and "\r" for the fifth wait, which follows "Hit any key to return to system".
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
    // Foreground runs to 31 and background to 15, beyond the usual ranges, and the cursor jumps;
    // none of it may reach the log as an escape or a bell.
    console.SetColours(i % 32, i % 16);
    console.MoveCursor(2, 55);
    console.PrintText("Current FilePos: ", false);
    console.PrintWholeNumber(i * 4, true);
    console.PrintText("x", true);
  }
  console.Finish();
  const std::string log = stream.Drain();
  // A non-empty log makes the searches below cover real output.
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
  // The frame must start with cursor hidden, autowrap off and attributes reset, in that order;
  // rfind at position 0 tests a prefix.
  EXPECT_EQ(frame.rfind("\x1b[?25l\x1b[?7l\x1b[0m", 0), 0u);
  // The title run follows one SGR sequence joining the reset, foreground 93 and background 44.
  EXPECT_NE(frame.find("\x1b[0;93;44m TITLE"), std::string::npos);
  vt.Feed(frame);
  ExpectShows(vt, screen, 25, 80);
  // Autowrap stays off between frames, so a glyph in the last column neither wraps nor scrolls.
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
  // 25x80, 30x100 and 25x60 have a row 25 to keep; 24x80 has none.
  const std::vector<KeptRowCase> cases = {{25, 80, true}, {30, 100, true}, {25, 60, true}, {24, 80, false}};
  const std::string shell = "$ the command on the bottom row";
  for (const KeptRowCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns);
    Screen screen;
    Put(screen, 1, 1, " TITLE", kYellow, kBlue);
    FrameRenderer renderer(c.rows, c.columns);
    VtScreen vt(c.rows, c.columns);
    // Every row starts with text, row 25 with a shell line, to see what the first frame clears.
    for (int r = 1; r <= c.rows; ++r) vt.Print(r, r == kScreenRows ? shell : "old text on row " + std::to_string(r));
    vt.Feed(renderer.Frame(screen));
    ExpectShows(vt, screen, c.rows, c.columns);
    for (int r = 1; r <= c.rows; ++r) {
      const std::string text = vt.RowText(r);
      const bool shellLine = r == kScreenRows && c.kept;
      // "old text" must be gone everywhere; the shell line may remain only on row 25, and only
      // where kept.
      EXPECT_EQ(text.find("old text"), std::string::npos) << "row " << r;
      EXPECT_EQ(text.rfind(shell, 0) == 0, shellLine) << "row " << r;
    }
    // Cells the program writes on row 25 are drawn over it.
    Put(screen, 25, 3, "XY");
    vt.Feed(renderer.Frame(screen));
    if (c.kept) {
      // XY lands on columns 3 and 4 of "$ the command", replacing "th" and leaving "$ XYe
      // command".
      EXPECT_EQ(vt.RowText(25).rfind("$ XYe command", 0), 0u);
    }
    // A resize draws everything again: row 25 as the model has it.
    renderer.Resize(c.rows, c.columns);
    vt.Feed(renderer.Frame(screen));
    if (c.kept) {
      // After the redraw, row 25 holds only blanks from column 5 on: the shell text is covered by
      // the model's empty cells.
      EXPECT_EQ(vt.RowText(25).find_first_not_of(' ', 4), std::string::npos);
    }
  }
}

TEST(FrameRenderer, WritesOnlyTheChangedCells) {
  Screen screen;
  // 24 rows that no later frame changes.
  for (int r = 1; r <= 24; ++r) Put(screen, r, 1, "Some text that stays where it is on row " + std::to_string(r));
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(renderer.Frame(screen));

  // "Current FilePos:" fills columns 55 to 70, two blanks 71 and 72, and "1234" 73 to 76.
  Put(screen, 2, 55, "Current FilePos:  1234 ");
  screen.row = 14;
  screen.column = 1;
  const std::string frame = renderer.Frame(screen);
  vt.Feed(frame);
  ExpectShows(vt, screen, 25, 80);
  EXPECT_NE(frame.find("Current FilePos:  1234"), std::string::npos);
  // No unchanged row is sent again; the whole frame, cursor moves included, stays below 50 bytes.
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
  // One past the last column, where the cursor sits after 80 characters on a row.
  screen.column = 81;
  FrameRenderer renderer(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(renderer.Frame(screen));
  ExpectShows(vt, screen, 25, 80);
  EXPECT_EQ(vt.column(), 80);
}

TEST(FrameRenderer, ShowsCodePage437Glyphs) {
  Screen screen;
  // Each byte paired with the code point Glyph must give for it; byte 0 shows as a blank.
  const uint8_t bytes[] = {0, 1, 3, 27, 127, 0x80, 0x82, 0xB0, 0xC4, 0xDB, 0xE1, 0xE3, 0xFE, 0xFF};
  const char32_t glyphs[] = {U' ', U'\u263A', U'\u2665', U'\u2190', U'\u2302', U'\u00C7', U'\u00E9',
                             U'\u2591', U'\u2500', U'\u2588', U'\u00DF', U'\u03C0', U'\u25A0', U'\u00A0'};
  for (size_t i = 0; i < std::size(bytes); ++i) {
    EXPECT_EQ(std::string(Glyph(bytes[i])), Utf8(glyphs[i])) << int(bytes[i]);
    // The same bytes on row 1, so the screen must show these characters from the renderer's output
    // too.
    screen.At(1, static_cast<int>(i) + 1) = Cell{bytes[i], kWhite, kBlack, false};
  }
  // Printable ASCII, 32 to 126, shows as itself.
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
  // Smaller, larger, 1x1, and one column wider than the model.
  const std::vector<SizeCase> sizes = {{25, 80}, {24, 80}, {20, 60}, {30, 100}, {10, 20}, {1, 1}, {25, 81}};
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.rows << "x" << size.columns);
    // Seeded from the size, so each size repeats its own run.
    std::mt19937 random(size.rows * 1000 + size.columns);
    Screen screen;
    FrameRenderer renderer(size.rows, size.columns);
    VtScreen vt(size.rows, size.columns);
    for (int step = 0; step < 400; ++step) {
      // 0 to 3 changes per frame, so some frames change nothing.
      const int changes = random() % 4;
      for (int i = 0; i < changes; ++i) {
        switch (random() % 6) {
          case 0: {  // a run of text in some colours
            const int row = 1 + random() % kScreenRows, column = 1 + random() % kScreenColumns;
            const auto fg = static_cast<uint8_t>(random() % 16), bg = static_cast<uint8_t>(random() % 8);
            const bool blink = random() % 8 == 0;
            const bool fullRow = random() % 2 == 0;  // whole rows let scrolls be moved
            const int first = fullRow ? 1 : column;
            // A short run reaches at most 29 cells past its start and is clipped at the last model
            // column.
            const int last = fullRow ? kScreenColumns : std::min<int>(kScreenColumns, column + random() % 30);
            for (int c = first; c <= last; ++c) {
              // Any byte 0 to 255; foreground below 16, background below 8.
              screen.At(row, c) = Cell{static_cast<uint8_t>(random() % 256), fg, bg, blink};
            }
            break;
          }
          case 1:
          case 2: {  // a scroll of rows 1 to 24, as the console makes it
            const int times = 1 + random() % 3;
            for (int t = 0; t < times; ++t) {
              // Each one-row scroll is announced with NoteScroll before the model's rows move up
              // and row 24 is blanked, the order the console uses.
              renderer.NoteScroll();
              for (int r = 1; r < kWindowRows; ++r) screen.cells[r - 1] = screen.cells[r];
              screen.cells[kWindowRows - 1].fill(Cell{});
            }
            break;
          }
          case 3: {  // a clear of rows 1 to 24
            // A clear is announced as a scroll and then a clear, and rows 1 to 24 become blanks on
            // one random background.
            renderer.NoteScroll();
            renderer.NoteClear();
            const Cell blank{' ', kWhite, static_cast<uint8_t>(random() % 8), false};
            for (int r = 0; r < kWindowRows; ++r) screen.cells[r].fill(blank);
            break;
          }
          default:
            // Row may be 25 and column one past the last, so positions outside small terminals are
            // covered.
            screen.row = 1 + random() % kScreenRows;
            screen.column = 1 + random() % (kScreenColumns + 1);
        }
      }
      vt.Feed(renderer.Frame(screen));
      // Stops at the first step whose terminal no longer shows the model.
      ASSERT_NO_FATAL_FAILURE(ExpectShows(vt, screen, size.rows, size.columns)) << "step " << step;
    }
    // The closing must turn autowrap back on, show the cursor, and draw nothing outside the
    // terminal.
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
  // Two announced scrolls, then new text on row 24.
  for (int t = 0; t < 2; ++t) {
    renderer.NoteScroll();
    for (int r = 1; r < kWindowRows; ++r) screen.cells[r - 1] = screen.cells[r];
    screen.cells[kWindowRows - 1].fill(Cell{});
  }
  Put(screen, 24, 1, "new");
  const std::string frame = renderer.Frame(screen);
  vt.Feed(frame);
  ExpectShows(vt, screen, 25, 80);
  // The frame sets a scroll region of rows 1 to 24 so the terminal moves the rows itself; none of
  // the long lines is sent again.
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
  // On 25 rows the cursor goes below the last line: 4 gives 5, 24 gives 25, none gives 1. A last
  // line on row 25 keeps the cursor on 25, yet that row must be clear with the row above in the
  // last line's colours. On 20 rows, a last line on row 22 lies off the terminal and the cursor
  // ends on row 20.
  const std::vector<ClosingCase> cases = {
      {25, 4, false, 5}, {25, 0, false, 1}, {25, 7, true, 8}, {25, 24, false, 25}, {25, 25, false, 25},
      {40, 4, false, 5}, {40, 25, false, 26}, {20, 4, false, 5}, {20, 19, false, 20}, {20, 22, false, 20},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, last row " << c.lastRow);
    Screen screen;
    // A title on row 1 only when the last row is lower, so lastRow 0 leaves the model empty.
    if (c.lastRow > 1) Put(screen, 1, 1, "TITLE", kYellow, kBlue);
    if (c.lastRow > 0) Put(screen, c.lastRow, 1, c.blankBar ? "     " : "last", kWhite, c.blankBar ? kBlue : kBlack);
    // Row 10 matches no expected row, so the closing cursor does not follow the model's.
    screen.row = 10;
    FrameRenderer renderer(c.rows, 80);
    VtScreen vt(c.rows, 80);
    // A shell line on row 25 wherever the terminal has one.
    if (c.rows >= kScreenRows) vt.Print(kScreenRows, "$ the command on the bottom row");
    vt.Feed(renderer.Frame(screen));
    const std::string closing = renderer.Closing(screen);
    vt.Feed(closing);
    EXPECT_EQ(vt.row(), c.cursorRow);
    EXPECT_EQ(vt.column(), 1);
    // The cursor's row must be all blanks for the prompt.
    EXPECT_EQ(vt.RowText(vt.row()).find_first_not_of(' '), std::string::npos) << "the cursor's row is not clear";
    if (c.lastRow > 0 && c.lastRow <= c.rows) {
      // The row above the cursor holds the last line's background: blue for the bar, black
      // otherwise.
      EXPECT_EQ(vt.At(vt.row() - 1, 1).bg, 40 + AnsiColour(c.blankBar ? kBlue : kBlack)) << "the last row";
    }
    EXPECT_TRUE(vt.autowrap);
    EXPECT_TRUE(vt.cursorVisible);
    // The closing resets attributes, so later output does not take the program's colours.
    EXPECT_NE(closing.find("\x1b[0m"), std::string::npos);
    EXPECT_TRUE(vt.faults.empty());
  }
}

// ---------------------------------------------------------- terminal display

TEST(TerminalDisplay, DrawsOnFlushRingsTheBellAndFinishesOnce) {
  MemoryStream stream;
  TerminalDisplay display(stream, 25, 80);
  int finishes = 0;
  // The callback counts calls; two Finish calls must make one.
  display.SetOnFinish([&] { ++finishes; });
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.ClearScreen();
  console.PrintText("Hello", false);
  // Flush writes a frame at once.
  console.Flush();
  VtScreen vt(25, 80);
  vt.Feed(stream.Drain());
  ExpectShows(vt, console.screen(), 25, 80);

  console.PrintText(" there", false);
  console.SoundBell();  // the frame comes before the bell
  const std::string bell = stream.Drain();
  ASSERT_FALSE(bell.empty());
  // The bell is the last byte, after the frame holding " there".
  EXPECT_EQ(bell.back(), '\a');
  EXPECT_NE(bell.find(" there"), std::string::npos);
  vt.Feed(bell);
  EXPECT_EQ(vt.bells, 1);

  console.Finish();
  console.Finish();
  const std::string closing = stream.Drain();
  // The closing turns autowrap back on.
  EXPECT_NE(closing.find("\x1b[?7h"), std::string::npos);
  EXPECT_EQ(finishes, 1);
  // After Finish, printing and flushing write nothing.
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
  // Each print rewrites the same cells at row 2, column 55.
  for (int i = 0; i < 20000; ++i) {
    console.MoveCursor(2, 55);
    console.PrintWholeNumber(i, true);
  }
  // Flush sends the last state; the drain only empties the stream.
  console.Flush();
  stream.Drain();
  // The frame clock and the change counter both hold frames far below prints.
  EXPECT_LT(display.frames(), 20000u / 4);
}

TEST(TerminalDisplay, GoneTerminalStopsDrawingWithoutHarm) {
  MemoryStream stream;
  // Every write to this stream fails.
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
  // Finish still runs the callback.
  EXPECT_TRUE(finished);
  // bytesWritten is expected to count the one failed attempt.
  EXPECT_GT(display.bytesWritten(), 0u);
  EXPECT_EQ(stream.writes, 1);  // nothing more once the first write failed
}


// --------------------------------------------------------- decoded keyboard

TEST(DecodedKeyboard, ZeroAndAScanCodeIsOneKeyAndEveryOtherByteIsOne) {
  // "\0H" gives Up; "\0;" gives Ext(59), ';' being 0x3B; "\0\x86" gives Ext(134). The bytes of a
  // UTF-8 letter come as separate keys, and escape is a plain key here.
  const std::vector<StreamCase> cases = {
      {{std::string("a\0Hb\r", 5)}, {"a", Ext(kKeyUp), "b", "\r"}},
      {{std::string("x\0", 2), std::string("S", 1)}, {"x", Ext(kKeyDelete)}},  // a key across reads
      {{"\xC3\x84\x1b"}, {"\xC3", "\x84", "\x1b"}},  // a letter beyond ASCII is its bytes
      {{std::string("\0;\0\x86", 4)}, {Ext(59), Ext(134)}},
  };
  for (const StreamCase& c : cases) {
    MemoryStream stream;
    DecodedKeyboard keyboard(stream);
    // Nothing written yet: Poll returns empty without blocking.
    EXPECT_EQ(keyboard.Poll(), "");
    std::vector<std::string> keys;
    for (const std::string& bytes : c.writes) {
      stream.Put(bytes);
      for (std::string key = keyboard.Poll(); !key.empty(); key = keyboard.Poll()) keys.push_back(key);
    }
    stream.CloseWrite();
    while (keyboard.Wait()) keys.push_back(keyboard.Poll());
    EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(c.writes);
    // This keyboard reports no redirection.
    EXPECT_FALSE(keyboard.Redirected());
  }
}

TEST(DecodedKeyboard, DiscardDropsWhatWaits) {
  MemoryStream stream;
  DecodedKeyboard keyboard(stream);
  // "ab" and a zero byte whose scan code has not come yet.
  stream.Put(std::string("ab\0", 3));
  EXPECT_EQ(keyboard.Poll(), "a");
  // Drops "b" and the half key, so the later "d" is not read as a scan code.
  keyboard.Discard();
  EXPECT_EQ(keyboard.Poll(), "");
  stream.Put("d");
  EXPECT_TRUE(keyboard.Wait());
  EXPECT_EQ(keyboard.Poll(), "d");
}

// ------------------------------------------------------------ window display

TEST(WindowCellOf, ShowsTheModelsColoursAndCodePage437Glyphs) {
  // Each case pairs a model cell with the UTF-16 glyph and attribute word expected; byte 0 shows
  // as a blank and bytes above 127 as code page 437 characters.
  const struct {
    Cell cell;
    char16_t glyph;
    uint16_t attributes;
  } cases[] = {
      {{'A', kYellow, kBlue, false}, u'A', 0x1E},
      {{'x', kWhite, kBlack, false}, u'x', 0x07},
      {{0xDB, kLightRed, kCyan, false}, u'\u2588', 0x3C},
      {{0xC4, kBrightWhite, kWhite, false}, u'\u2500', 0x7F},
      {{0, kWhite, kBlack, false}, u' ', 0x07},
      {{0x81, kGreen, kRed, false}, u'\u00FC', 0x42},
  };
  for (const auto& c : cases) {
    const host::WindowCell cell = WindowCellOf(c.cell);
    EXPECT_EQ(cell.code, c.glyph) << "byte " << int{c.cell.ch};
    EXPECT_EQ(cell.attributes, c.attributes) << "byte " << int{c.cell.ch};
  }
}

// A console buffer in memory, of which the window shows `area`.
class MemoryWindow : public host::CellWindow {
 public:
  // Larger than the window, so cells outside `area` can be seen untouched.
  static constexpr int kColumns = 120, kRows = 60;
  // Every cell starts as '.' in attribute 0x07, so cells never written differ from blanked ones.
  MemoryWindow() : cells(kRows, std::vector<host::WindowCell>(kColumns, host::WindowCell{u'.', 0x07})) {}

  // Gives the visible area; false once the console is gone.
  bool Area(host::WindowArea& shown) override {
    shown = area;
    return !gone;
  }
  bool Write(const std::vector<host::WindowCell>& from, const host::WindowArea& to) override {
    // Every call is logged, failed ones too, so tests can count attempts.
    writes.push_back(to);
    if (gone) return false;
    // The cells come row by row and must fill the inclusive rectangle exactly.
    EXPECT_EQ(from.size(), static_cast<size_t>(to.width() * to.height()));
    size_t i = 0;
    for (int r = to.top; r <= to.bottom; ++r)
      for (int c = to.left; c <= to.right; ++c) cells[r][c] = from[i++];
    return true;
  }
  void Blank(int column, int row, int width) override {
    // Default WindowCells, which differ from the '.' fill.
    for (int c = column; c < column + width; ++c) cells[row][c] = host::WindowCell{};
  }
  void PlaceCursor(int column, int row) override {
    cursorColumn = column;
    cursorRow = row;
  }
  void NewLine() override { ++newLines; }
  void Beep() override { ++beeps; }

  // The cell at `row` and `column` of the window, counted from 1.
  const host::WindowCell& At(int row, int column) const { return cells[area.top + row - 1][area.left + column - 1]; }

  // Left, top, right and bottom, inclusive and counted from 0 in the buffer: columns 4 to 83, rows
  // 10 to 39.
  host::WindowArea area{4, 10, 4 + 79, 10 + 29};  // 80 columns, 30 rows
  bool gone = false;
  std::vector<std::vector<host::WindowCell>> cells;
  std::vector<host::WindowArea> writes;
  // -1 until the display places the cursor.
  int cursorColumn = -1, cursorRow = -1, newLines = 0, beeps = 0;
};

// The window shows the model where it reaches, with the cursor.
void ExpectWindowShows(const MemoryWindow& window, const Screen& screen, int rows) {
  // Compares rows 1 to `rows` and every column that both window and model have.
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= std::min(window.area.width(), kScreenColumns); ++c)
      ASSERT_EQ(window.At(r, c), WindowCellOf(screen.At(r, c))) << "row " << r << " column " << c;
  // Buffer coordinates: the model's cursor clamped into the window, counted from 0 at the area's
  // corner.
  EXPECT_EQ(window.cursorRow, window.area.top + std::clamp(screen.row, 1, window.area.height()) - 1);
  EXPECT_EQ(window.cursorColumn, window.area.left + std::clamp(screen.column, 1, window.area.width()) - 1);
}

TEST(WindowDisplay, DrawsTheModelAndThenOnlyTheCellsThatChanged) {
  MemoryWindow window;
  WindowDisplay display(window);
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.ClearScreen();
  console.PrintText("Hello", false);
  console.Flush();
  ExpectWindowShows(window, console.screen(), 24);
  // Row 25 keeps what it showed before the run; the rows below it are cleared.
  EXPECT_EQ(window.At(25, 1).code, u'.');
  // Rows 26 to 30 are blanked, row 25 keeps '.', and the column left of the window still holds
  // '.'.
  EXPECT_EQ(window.At(26, 1), host::WindowCell{});
  EXPECT_EQ(window.At(30, 80), host::WindowCell{});
  EXPECT_EQ(window.cells[window.area.top][window.area.left - 1].code, u'.');  // outside the window

  window.writes.clear();
  console.MoveCursor(3, 10);
  console.PrintText("xy", false);
  console.Flush();
  ASSERT_EQ(window.writes.size(), 1u);
  // "xy" at row 3, columns 10 and 11 gives one write with left 4+9, top 10+2, right 4+10 and
  // bottom 10+2.
  EXPECT_EQ(window.writes[0], (host::WindowArea{4 + 9, 10 + 2, 4 + 10, 10 + 2}));
  ExpectWindowShows(window, console.screen(), 24);

  console.Flush();  // nothing changed: nothing written
  EXPECT_EQ(window.writes.size(), 1u);

  console.SoundBell();
  EXPECT_EQ(window.beeps, 1);
}

TEST(WindowDisplay, AWindowThatMovedOrShrankIsDrawnAnewWhereItReaches) {
  MemoryWindow window;
  WindowDisplay display(window);
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.ClearScreen();
  console.PrintText("first line", true);
  console.MoveCursor(20, 70);
  console.PrintText("far", false);
  console.Flush();
  // 60 columns and 15 rows in another place; the next flush must draw the model again where it
  // fits, though only the cursor moved.
  window.area = {0, 2, 59, 2 + 14};  // 60 columns, 15 rows, elsewhere
  console.MoveCursor(1, 1);
  console.Flush();
  ExpectWindowShows(window, console.screen(), 15);
  console.MoveCursor(22, 79);  // beyond the window: in its last row and column
  console.Flush();
  // Row 22 and column 79 clamp to the window's last row, 2+14, and last column, 59.
  EXPECT_EQ(window.cursorRow, 2 + 14);
  EXPECT_EQ(window.cursorColumn, 59);
}

TEST(WindowDisplay, FinishLeavesTheCursorOnAClearRowBelowTheLastLine) {
  for (const int lastRow : {3, 24, 25}) {
    SCOPED_TRACE(lastRow);
    MemoryWindow window;
    window.area = {0, 0, 79, 24};  // 25 rows: no room below row 25
    WindowDisplay display(window);
    int finishes = 0;
    display.SetOnFinish([&] { ++finishes; });
    ScriptedKeyboard keyboard;
    Console console(display, keyboard);
    console.ClearScreen();
    console.MoveCursor(lastRow, 1);
    console.PrintText("last", false);
    console.Finish();
    console.Finish();
    EXPECT_EQ(finishes, 1);
    if (lastRow < 25) {
      EXPECT_EQ(window.cursorRow, lastRow);  // the row below, counted from 0
      EXPECT_EQ(window.cursorColumn, 0);
      // The row below the last line is blank.
      EXPECT_EQ(window.At(lastRow + 1, 1), host::WindowCell{});
      EXPECT_EQ(window.newLines, 0);
    } else {
      // With the last line on row 25 there is no row below: the cursor stays on index 24 and one
      // NewLine moves the text up.
      EXPECT_EQ(window.cursorRow, 24);
      EXPECT_EQ(window.newLines, 1);
    }
    // After Finish, nothing is written and no beep sounds.
    window.writes.clear();
    console.PrintText("after the end", true);
    console.Flush();
    console.SoundBell();
    EXPECT_TRUE(window.writes.empty());
    EXPECT_EQ(window.beeps, 0);
  }
}

TEST(WindowDisplay, AConsoleThatIsGoneIsNotDrawnOnAgain) {
  MemoryWindow window;
  // Area reports the console gone from the start.
  window.gone = true;
  WindowDisplay display(window);
  bool finished = false;
  display.SetOnFinish([&] { finished = true; });
  ScriptedKeyboard keyboard;
  Console console(display, keyboard);
  console.PrintText("nobody sees this", true);
  console.Flush();
  // Even once Area succeeds again, nothing more is drawn.
  window.gone = false;
  console.PrintText("nor this", true);
  console.Flush();
  console.Finish();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(window.writes.empty());
  // The cursor was never placed.
  EXPECT_EQ(window.cursorRow, -1);
}

// ------------------------------------------------------------ console device

// A host console whose kind a test chooses, telling what was asked of it.
class ChosenConsole : public host::ProcessConsole {
 public:
  // The log is owned by the test, so it can be read after the device is destroyed.
  struct Log {
    int takes = 0;
    bool draws = false, rawKeys = false;
    std::vector<bool> restores;  // the `closing` of each Restore
    std::string signalClosing;
  };
  ChosenConsole(Output output, bool inputTerminal, KeyBytes keys, Log& log)
      : output_(output), inputTerminal_(inputTerminal), keys_(keys), log_(log) {}

  Output output() const override { return output_; }
  bool inputIsTerminal() const override { return inputTerminal_; }
  host::Stream& in() override { return in_; }
  host::Stream& out() override { return out_; }
  // Only a cell-window console has a window.
  host::CellWindow* window() override { return output_ == Output::kCellWindow ? &window_ : nullptr; }
  KeyBytes keyBytes() const override { return keys_; }
  // Records the flags of each take; a raw stream is given only when raw keys are asked for.
  host::Stream* Take(bool draws, bool rawKeys) override {
    ++log_.takes;
    log_.draws = draws;
    log_.rawKeys = rawKeys;
    return rawKeys ? &raw_ : nullptr;
  }
  void SetSignalClosing(std::string_view bytes) override { log_.signalClosing = bytes; }
  void Restore(bool closing) override { log_.restores.push_back(closing); }

 private:
  Output output_;
  bool inputTerminal_;
  KeyBytes keys_;
  Log& log_;
  MemoryStream in_, out_, raw_;
  MemoryWindow window_;
};

TEST(ConsoleDevice, ChoosesTheDisplayAndKeyboardForWhatTheHostHas) {
  using Output = host::ProcessConsole::Output;
  using KeyBytes = host::ProcessConsole::KeyBytes;
  enum class Shown { kFrames, kCells, kLines, kLinesWithPrompts };
  enum class Keys { kTerminal, kDecoded, kBytes, kRedirectedBytes };
  // A VT terminal gets frames and a cell window gets cells; a line terminal with terminal input
  // gets lines with prompts, and every other case plain lines. Terminal and decoded keys come only
  // when such output has a terminal for input; otherwise keys are bytes, redirected exactly when
  // input is not a terminal.
  const struct {
    Output output;
    bool inputTerminal;
    KeyBytes keyBytes;
    Shown shown;
    Keys keys;
  } cases[] = {
      {Output::kVtTerminal, true, KeyBytes::kTerminal, Shown::kFrames, Keys::kTerminal},
      {Output::kVtTerminal, false, KeyBytes::kTerminal, Shown::kFrames, Keys::kRedirectedBytes},
      {Output::kCellWindow, true, KeyBytes::kDecoded, Shown::kCells, Keys::kDecoded},
      {Output::kCellWindow, false, KeyBytes::kDecoded, Shown::kCells, Keys::kRedirectedBytes},
      {Output::kLineTerminal, true, KeyBytes::kTerminal, Shown::kLinesWithPrompts, Keys::kBytes},
      {Output::kLineTerminal, false, KeyBytes::kTerminal, Shown::kLines, Keys::kRedirectedBytes},
      {Output::kFile, true, KeyBytes::kTerminal, Shown::kLines, Keys::kBytes},
      {Output::kFile, false, KeyBytes::kDecoded, Shown::kLines, Keys::kRedirectedBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "output " << static_cast<int>(c.output) << ", input terminal "
                                      << c.inputTerminal);
    ChosenConsole::Log log;
    {
      auto device = OpenConsoleDevice(std::make_unique<ChosenConsole>(c.output, c.inputTerminal, c.keyBytes, log));
      // Frames and cells are drawn; lines count as redirected output.
      const bool draws = c.shown == Shown::kFrames || c.shown == Shown::kCells;
      EXPECT_EQ(log.takes, 1);
      EXPECT_EQ(log.draws, draws);
      EXPECT_EQ(log.rawKeys, draws && c.inputTerminal);  // a terminal for keys alone keeps its line mode
      EXPECT_EQ(device->outputRedirected(), !draws);
      Display* display = &device->display();
      switch (c.shown) {
        case Shown::kFrames:
          EXPECT_NE(dynamic_cast<TerminalDisplay*>(display), nullptr);
          // The host is given the sequence FrameRenderer::SignalClosing gives for 25 rows.
          EXPECT_EQ(log.signalClosing, FrameRenderer::SignalClosing(25));
          break;
        case Shown::kCells: EXPECT_NE(dynamic_cast<WindowDisplay*>(display), nullptr); break;
        case Shown::kLines:
        case Shown::kLinesWithPrompts: EXPECT_NE(dynamic_cast<LogDisplay*>(display), nullptr); break;
      }
      Keyboard* keyboard = &device->keyboard();
      switch (c.keys) {
        case Keys::kTerminal: EXPECT_NE(dynamic_cast<TerminalKeyboard*>(keyboard), nullptr); break;
        case Keys::kDecoded: EXPECT_NE(dynamic_cast<DecodedKeyboard*>(keyboard), nullptr); break;
        case Keys::kBytes:
        case Keys::kRedirectedBytes: EXPECT_NE(dynamic_cast<StreamKeyboard*>(keyboard), nullptr); break;
      }
      // Redirected() holds exactly in the cases whose input is not a terminal.
      EXPECT_EQ(keyboard->Redirected(), c.keys == Keys::kRedirectedBytes);

      // A finished display gives the console back without the signal's
      // closing; closing the device gives it back in any case.
      Console console(device->display(), device->keyboard(), device->outputRedirected());
      console.PrintText("Question? ", false);
      console.Finish();
      // Finishing a drawn display restores the console once, with closing false; a line display
      // restores nothing.
      if (draws) EXPECT_EQ(log.restores, std::vector<bool>{false});
      else EXPECT_TRUE(log.restores.empty());
    }
    // Leaving the block destroys the device, whose last Restore has closing true.
    EXPECT_EQ(log.restores.back(), true);
  }
}

}  // namespace
}  // namespace lv::term
