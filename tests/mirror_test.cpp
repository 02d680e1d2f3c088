// LVMIRROR: the mirror passes over small fixture levels, through the screen
// model, and a whole run of the program from the dialogue to the hand-off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirror/flow.h"
#include "mirror/passes.h"
#include "tests/support/levels.h"
#include "tests/support/testing.h"
#include "toolkit/levelfile.h"
#include "tools/pwad.h"

namespace lv {
namespace {

using testing::EntryOf;
using testing::ExpectTitleBar;
using testing::Exists;
using testing::FileBytes;
using testing::FlowRun;
using testing::Hex;
using testing::OpenLevel;
using testing::Over;
using testing::RowOf;
using testing::TestRun;
using testing::WithBlanks;
using testing::WithFields;

// Every test builds its run with the mirror module and the row its trace returns the cursor to.
TestRun MirrorRun() { return TestRun(kMirrorModule, kMirrorTraceReturnRow); }

// The passes run in the program's order: vertices, then linedefs, then things. Each one finds its
// lump through the directory.
void AllPasses(Run& run, const LevelDirectory& directory) {
  MirrorVertices(run, directory);
  SwapLinedefVertices(run, directory);
  MirrorThings(run, directory);
}

// x is kept and y is negated. -32768 has no 16-bit positive, so it becomes 32767.
auto Mirrored = [](int x, int y) { return std::pair{x, y == -32768 ? 32767 : -y}; };
// The two fields of a pair are exchanged, as a linedef's start and end vertices.
auto Swapped = [](int start, int end) { return std::pair{end, start}; };

// Vertices and things with the edge values of Y (and of X, which stays).
wad::Level EdgeRecords() {
  // The vertices sit at both 16-bit extremes, at zero and at mixed signs. Each thing stands on one
  // vertex with its own angle (45 per step), type (3001 upward) and flags, so a change to any
  // untouched field shows.
  wad::Level level;
  const std::vector<wad::Vertex> points = {{-32768, -32768}, {32767, 32767}, {5, 0}, {100, -50}, {-1, 1}};
  level.vertices = points;
  int16_t n = 0;
  for (const auto& p : points) {
    level.things.push_back({p.x, p.y, static_cast<int16_t>(45 * n), static_cast<int16_t>(3001 + n), 0x0707});
    ++n;
  }
  // Vertex indices such as 0xFFFF and 0x8000 check that the swap moves raw 16-bit fields without
  // reading them as indices.
  level.linedefs = {{5, 10, 1, 2, 3, 4, 0xFFFF}, {0xFFFF, 0x8000, 0x0100, 0x7F7F, 9, 0, 1}, {0, 1, 0, 0, 0, 2, 3}};
  level.sidedefs.assign(3, wad::Sidedef{});
  level.sectors = {{-8, 64}};
  return level;
}

template <class Level>
std::string EdgeLevelIn(const Level& level) {
  // The NODES lump is filled with a fixed byte so that any write outside the three lumps shows in
  // the byte comparison.
  wad::Wad w = wad::LevelWad(level);
  w.Find("NODES")->data = std::string(28, '\x33');
  return w.Bytes();
}

std::string EdgeLevel() { return EdgeLevelIn(EdgeRecords()); }

// Vertex 0 (-32768, -32768) is stored as "00 80 FF 7F", x kept and y made 32767. Vertex 1's y of
// 32767 becomes -32767, "01 80", and vertex 2's y of 0 stays 0. Linedef 0 goes from (5, 10) to "0A
// 00 05 00".
TEST(MirrorPasses, NegateYSwapLinedefVerticesAndTouchNothingElse) {
  TestRun t = MirrorRun();
  const std::string bytes = EdgeLevel();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  RunEnd end = t.Catch([&] { AllPasses(t.run, directory); });
  // An error of -1 means the passes returned normally and were not ended by the run.
  EXPECT_EQ(end.error, -1) << "the passes returned";
  t.files.CloseAllFiles();
  const std::string after = FileBytes(t, "LEVEL.WAD");

  std::string expected = WithFields(bytes, "VERTEXES", 4, Mirrored);
  expected = WithFields(expected, "LINEDEFS", 14, Swapped);
  expected = WithFields(expected, "THINGS", 10, Mirrored);
  EXPECT_EQ(Hex(after), Hex(expected));

  // The cases as bytes: Y -32768 -> 32767, 32767 -> -32767, 0 -> 0.
  const uint32_t vertexes = EntryOf(bytes, "VERTEXES").offset;
  EXPECT_EQ(Hex(after.substr(vertexes, 12)), "00 80 FF 7F FF 7F 01 80 05 00 00 00");
  const uint32_t linedefs = EntryOf(bytes, "LINEDEFS").offset;
  EXPECT_EQ(Hex(after.substr(linedefs, 4)), "0A 00 05 00");
  // Only the first 4 bytes of the 14-byte linedef change. The remaining 10 must be unchanged.
  EXPECT_EQ(after.substr(linedefs + 4, 10), bytes.substr(linedefs + 4, 10));
  const uint32_t things = EntryOf(bytes, "THINGS").offset;
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(Hex(after.substr(things + 10 * i + 4, 6)), Hex(bytes.substr(things + 10 * i + 4, 6))) << "thing " << i;
}

// Negating twice restores every y but one. -32768 goes to 32767 and then to -32767.
TEST(MirrorPasses, TwiceGiveBackTheLevelExceptYMinus32768) {
  TestRun t = MirrorRun();
  const std::string bytes = EdgeLevel();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  AllPasses(t.run, directory);
  AllPasses(t.run, directory);
  t.files.CloseAllFiles();
  auto back = [](int x, int y) { return std::pair{x, y == -32768 ? -32767 : y}; };
  std::string expected = WithFields(bytes, "VERTEXES", 4, back);
  expected = WithFields(expected, "THINGS", 10, back);
  EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(expected));
}

// In the Hexen format a thing's y is at offset 4 of 20 bytes and a
// linedef's vertices at 0 and 2 of 16; the records are counted as such.
TEST(HexenLevels, ThingYIsNegatedLinedefVerticesSwappedAndTwiceGiveTheLevelBack) {
  // THINGS is 100 bytes long because there are 5 records of 20 bytes. The last record line reads
  // "Thing:  5", which shows the pass counted 20-byte records and not 10-byte ones.
  TestRun t = MirrorRun();
  const std::string bytes = EdgeLevelIn(wad::ToHexen(EdgeRecords()));
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  t.console.ClearScreen();
  t.console.MoveCursor(10, 1);
  RunEnd end = t.Catch([&] { AllPasses(t.run, directory); });
  EXPECT_EQ(end.error, -1) << "the passes returned";
  EXPECT_EQ(t.Row(16), "Length of resource THINGS:  100");
  EXPECT_EQ(t.Row(17), "Number of Things:  5") << "Hexen records of 20 bytes";
  EXPECT_EQ(t.Row(13), "Thing:  5");
  std::string expected = WithFields(bytes, "VERTEXES", 4, Mirrored);
  expected = WithFields(expected, "LINEDEFS", 16, Swapped);
  expected = WithFields(expected, "THINGS", 20, Mirrored, 2);
  t.files.CloseAllFiles();
  EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(expected));

  // The level file is opened again after CloseAllFiles, so that the second round of passes works
  // on the file already mirrored once.
  t.files.OpenBinaryFile("LEVEL.WAD", kLevelFile);
  AllPasses(t.run, directory);
  t.files.CloseAllFiles();
  auto back = [](int x, int y) { return std::pair{x, y == -32768 ? -32767 : y}; };
  expected = WithFields(bytes, "VERTEXES", 4, back);
  expected = WithFields(expected, "THINGS", 20, back, 2);
  EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(expected));
}

// The progress line shows x negated and y as read from the file. An x of -32768 is shown as 32768,
// which is beyond 16 bits. A value that is not negative is shown with a leading blank where a
// minus sign would go.
TEST(MirrorVertices, RecordLineShowsXNegatedAndYAsRead) {
  const struct {
    wad::Vertex vertex;
    const char* line;
  } cases[] = {
      {{100, -50}, "Vertice: -100 ,-50"},
      {{0, 7}, "Vertice:  0 , 7"},
      {{-5, -32768}, "Vertice:  5 ,-32768"},
      {{-32768, 1}, "Vertice:  32768 , 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestRun t = MirrorRun();
    wad::Level level = wad::DemoRoom();
    level.vertices = {c.vertex};
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", wad::LevelWad(level).Bytes());
    MirrorVertices(t.run, directory);
    EXPECT_EQ(t.Row(13), c.line);
    EXPECT_EQ(t.Row(14), "Progress:  100 %");
  }
}

// With 2 linedefs of 14 bytes each, LINEDEFS is 28 bytes long. VERTEXES then starts at 22 + 28 =
// 50, the start shown by the vertex pass.
wad::Level LayoutLevel(size_t linedefs) {
  wad::Level level;
  level.things = {{7, -9, 90, 1, 7}};
  level.linedefs.assign(linedefs, {0, 1, 1, 0, 0, 0, 0xFFFF});
  level.vertices = {{100, -50}, {3, 4}};
  return level;  // THINGS at 12, LINEDEFS at 22, VERTEXES after them
}

// The vertex pass puts its three header lines at rows 10 to 12, the record line at 13 and progress
// at 14. It also erases the trace on row 2 and leaves the cursor at row 15. The next passes write
// their headers from row 15, each at that cursor row.
TEST(MirrorPasses, LinesStandWhereTheTraceReturnsTheCursor) {
  TestRun t = MirrorRun();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", wad::LevelWad(LayoutLevel(2)).Bytes());
  t.console.ClearScreen();
  t.console.MoveCursor(10, 1);

  MirrorVertices(t.run, directory);
  EXPECT_EQ(t.Row(10), "Start of resource VERTEXES:  50");
  EXPECT_EQ(t.Row(11), "Length of resource VERTEXES:  8");
  EXPECT_EQ(t.Row(12), "Number of Vertices:  2");
  EXPECT_EQ(t.Row(13), "Vertice: -3 , 4");
  EXPECT_EQ(t.Row(14), "Progress:  100 %");
  EXPECT_EQ(t.Row(2), "") << "the trace is erased";
  EXPECT_EQ(t.console.screen().row, 15);
  EXPECT_EQ(t.console.screen().column, 1);

  SwapLinedefVertices(t.run, directory);
  const std::string linedefLines[] = {WithBlanks("Start of resource LINEDEFS:  22 ", 16),
                                      WithBlanks("Length of resource LINEDEFS:  28 ", 17),
                                      WithBlanks("Number of Linedefs:  2 ", 13)};
  // The linedef header lines are padded with blanks, so only their leading part is compared
  // against the full row text.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.RowText(15 + i).substr(0, linedefLines[i].size()), linedefLines[i]);
  EXPECT_EQ(t.Row(13), "Linedef:  2");
  EXPECT_EQ(t.RowText(14).substr(0, 23), "Progress:  100 %       ");
  // After the linedef pass, the trace line at columns 55 onward shows "Current FilePos:  50",
  // which is where LINEDEFS ends (22 + 28).
  EXPECT_EQ(t.RowText(2).substr(54, 21), "Current FilePos:  50 ");
  EXPECT_EQ(t.console.screen().row, 15);

  MirrorThings(t.run, directory);
  EXPECT_EQ(t.Row(13), "Thing:  1");
  EXPECT_EQ(t.Row(14), "Progress:  100 %");
  // The THINGS lines are shorter than the LINEDEFS lines they land on. The expected rows are built
  // with Over from what the linedef pass left on them.
  EXPECT_EQ(t.Row(15), Over(linedefLines[0], WithBlanks("Start of resource THINGS:  12 ", 9)));
  EXPECT_EQ(t.Row(16), Over(linedefLines[1], WithBlanks("Length of resource THINGS:  10 ", 9)));
  EXPECT_EQ(t.Row(17), Over(linedefLines[2], WithBlanks("Number of Things:  1 ", 10)));
  EXPECT_EQ(t.RowText(2).substr(54, 21), "Current FilePos:  16 ");
}

// Zero linedefs write no "Linedef:" line, so row 13 keeps the vertex line. The cursor is left at
// row 13 instead of 15. The things pass then starts its header at row 13, and its record and
// progress lines fall on rows 13 and 14 over that header.
TEST(MirrorPasses, EmptyLinedefsCountZeroAndTheThingLinesStartAtRow13) {
  TestRun t = MirrorRun();
  const std::string bytes = wad::LevelWad(LayoutLevel(0)).Bytes();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  t.console.ClearScreen();
  t.console.MoveCursor(10, 1);
  MirrorVertices(t.run, directory);
  SwapLinedefVertices(t.run, directory);
  EXPECT_EQ(t.Row(17), "Number of Linedefs:  0");
  EXPECT_EQ(t.Row(13), "Vertice: -3 , 4") << "no linedef line";
  EXPECT_EQ(t.console.screen().row, 13);
  EXPECT_EQ(t.console.screen().column, 1);

  MirrorThings(t.run, directory);
  EXPECT_EQ(t.Row(13), Over(WithBlanks("Start of resource THINGS:  12 ", 9), WithBlanks("Thing:  1 ", 6)));
  EXPECT_EQ(t.Row(14), Over(WithBlanks("Length of resource THINGS:  10 ", 9), "Progress:  100 %       "));
  EXPECT_EQ(t.Row(15),
            Over(WithBlanks("Start of resource LINEDEFS:  22 ", 16), WithBlanks("Number of Things:  1 ", 10)));
  t.files.CloseAllFiles();
  std::string expected = WithFields(bytes, "VERTEXES", 4, Mirrored);
  expected = WithFields(expected, "THINGS", 10, Mirrored);
  EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(expected));
}

// A LINEDEFS length of 20 is not a whole number of 14-byte records. The run stops with the error
// message. The vertices written before that stay mirrored, while linedefs and things stay as they
// were.
TEST(MirrorPasses, LinedefsNotWholeRecordsStopAfterTheVertices) {
  TestRun t = MirrorRun();
  wad::Wad w = wad::LevelWad(LayoutLevel(2));
  w.Find("LINEDEFS")->length = 20;
  const std::string bytes = w.Bytes();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  RunEnd end = t.Catch([&] { AllPasses(t.run, directory); });
  EXPECT_EQ(end.kind, RunEnd::Kind::Stop);
  EXPECT_NE(RowOf(t, "Error ** There is slight prob with the resource area...[gulp!]"), 0);
  t.files.CloseAllFiles();
  EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(WithFields(bytes, "VERTEXES", 4, Mirrored)));
}

// ---- Whole run ----

const std::string kTitle = std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Reverso v1.0" + std::string(21, ' ');

// The keyboard supplies only the file name. The fullest screen shown before the hand-off must
// match the 17-line data file on rows 2 to 17. The final screen holds the closing text and the
// bell rings once. DEMO.BAK keeps the original bytes, and no bsp.exe is left behind.
TEST(RunMirror, WholeRunFromTheDialogueToTheClosingText) {
  FlowRun f(kMirrorModule, kMirrorTraceReturnRow);
  const std::string bytes = wad::LevelWad(wad::DemoRoom()).Bytes();
  f.Put("DEMO.WAD", bytes);
  f.keyboard.Type("DEMO.WAD\r");
  RunEnd end = Conclude(f.run, RunMirror);
  EXPECT_EQ(end.kind, RunEnd::Kind::Normal);

  const Screen before = f.display.Fullest();
  ExpectTitleBar(before, kTitle);
  // The rows as the hand-off clears them; the redirected log shows the same.
  const std::vector<std::string> rows = testing::TestDataLines("mirror_demo_screen.txt");
  ASSERT_EQ(rows.size(), 17u);
  // rows[row - 1] maps screen rows 2 to 17 onto entries 1 to 16 of the data file. Entry 0 is not
  // compared here.
  for (int row = 2; row <= 17; ++row) EXPECT_EQ(before.RowTrimmed(row), rows[row - 1]) << "row " << row;
  for (int row = 18; row <= 24; ++row) EXPECT_EQ(before.RowTrimmed(row), "") << "row " << row;

  ExpectTitleBar(f.console.screen(), kTitle);
  EXPECT_EQ(f.Row(2), "You need to use a node builder like BSP (by Varnhollow) to use this wad.");
  EXPECT_EQ(f.Row(3), "");
  EXPECT_EQ(f.Row(4), "Done.  Your PWAD has been fully flipped!");
  EXPECT_EQ(f.Row(5), "");
  EXPECT_EQ(f.display.bells, 1);

  std::string expected = WithFields(bytes, "VERTEXES", 4, Mirrored);
  expected = WithFields(expected, "LINEDEFS", 14, Swapped);
  expected = WithFields(expected, "THINGS", 10, Mirrored);
  EXPECT_EQ(Hex(FileBytes(f, "DEMO.WAD")), Hex(expected));
  EXPECT_EQ(FileBytes(f, "DEMO.BAK"), bytes);
  EXPECT_FALSE(Exists(f, "bsp.exe"));
}

// A Hexen level named MAP02 follows the first level in the same file. Only the first level's
// records change. The closing lines name MAP01 and count 2 levels.
TEST(RunMirror, AFileOfSeveralLevelsNamesTheLevelEditedAfterTheLastLookup) {
  FlowRun f(kMirrorModule, kMirrorTraceReturnRow);
  wad::Wad w = wad::LevelWad(wad::DemoRoom());
  wad::Level second = wad::SyntheticLevel(5, 4, 3, 2, 9);
  second.marker = "MAP02";
  for (const auto& lump : wad::LevelWad(wad::ToHexen(second)).lumps) w.lumps.push_back(lump);
  const std::string bytes = w.Bytes();
  f.Put("DEMO.WAD", bytes);
  f.keyboard.Type("DEMO.WAD\r");
  RunEnd end = Conclude(f.run, RunMirror);
  EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
  const Screen before = f.display.Fullest();
  const std::string rows[] = {
      "Start of resource VERTEXES:  198",
      "Length of resource VERTEXES:  16",
      "Number of Vertices:  4",
      "Thing:  1",
      "Progress:  100 %",
      "Start of resource THINGS:  12",
      "Length of resource THINGS:  10",
      "Number of Things:  1",
      "Only MAP01 is edited: your PWAD holds 2 levels.",
  };
  for (int row = 10; row <= 18; ++row) EXPECT_EQ(before.RowTrimmed(row), rows[row - 10]) << "row " << row;
  for (int row = 19; row <= 24; ++row) EXPECT_EQ(before.RowTrimmed(row), "") << "row " << row;
  std::string expected = WithFields(bytes, "VERTEXES", 4, Mirrored);
  expected = WithFields(expected, "LINEDEFS", 14, Swapped);
  expected = WithFields(expected, "THINGS", 10, Mirrored);
  EXPECT_EQ(Hex(FileBytes(f, "DEMO.WAD")), Hex(expected)) << "only the first level's records";
}

// For a name that does not exist, the run prints its message and still ends normally. It creates
// neither the file nor a backup, and rings no bell.
TEST(RunMirror, MissingLevelEndsAfterItsMessageWithoutABackup) {
  FlowRun f(kMirrorModule, kMirrorTraceReturnRow);
  f.keyboard.Type("NOPE.WAD\r");
  RunEnd end = Conclude(f.run, RunMirror);
  EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
  EXPECT_EQ(f.Row(2), "Enter a name for the WAD to flip: NOPE.WAD");
  EXPECT_EQ(f.Row(3), "");
  EXPECT_EQ(f.Row(4), "The WAD name you have chosen doesn't exist!");
  EXPECT_FALSE(Exists(f, "NOPE.WAD"));
  EXPECT_FALSE(Exists(f, "NOPE.BAK"));
  EXPECT_EQ(f.display.bells, 0);
}

}  // namespace
}  // namespace lv
