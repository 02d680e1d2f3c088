// LVSCALER: the scaling passes over small fixture levels, through the screen
// model, and whole runs of the program from the dialogue to the hand-off.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scaler/flow.h"
#include "scaler/passes.h"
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
using testing::WithField;
using testing::WithFields;

// ---- Values ----

// A level whose vertex, thing and sector fields hold `values` in turn, two
// per record, with every other byte of every lump distinctive.
std::string LevelHolding(const std::vector<int>& values) {
  // Consecutive values form each record's pair: a vertex's x and y, a thing's x and y and a
  // sector's first two fields; a lone last value is dropped. The thing and sector fields that
  // follow change with i, and SEGS and REJECT get fixed bytes, so a write at a wrong offset or
  // outside the three lumps shows.
  wad::Level level = wad::DemoRoom();
  level.vertices.clear();
  level.things.clear();
  level.sectors.clear();
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    auto x = static_cast<int16_t>(values[i]), y = static_cast<int16_t>(values[i + 1]);
    level.vertices.push_back({x, y});
    level.things.push_back({x, y, static_cast<int16_t>(45 * i), static_cast<int16_t>(3001 + i), 0x0707});
    level.sectors.push_back({x, y, "FLOOR4_8", "CEIL3_5", 144, 9, static_cast<int16_t>(i)});
  }
  wad::Wad w = wad::LevelWad(level);
  w.Find("SEGS")->data = std::string(12, '\x5A');
  w.Find("REJECT")->data = "\x01\x02\x03";
  return w.Bytes();
}

// The map's keys are taken in ascending order, so they are paired in sorted order.
struct FactorCase {
  const char* what;
  float factor;
  std::map<int, int> scaled;  // field value before -> after, for every field
};

// Each field becomes the floor of value times factor, clamped to -32768..32767: 0.5 times -3 is
// -1.5 and floors to -2; 0.7f lies just below 0.7, so 10 times it is just below 7 and gives 6;
// 0.3f lies just above 0.3, so -10 times it gives -4; 10 times 3277 is 32770 and clamps to 32767.
TEST(ScalingPasses, RewriteEveryFieldFlooredAndClampedAndNothingElse) {
  const FactorCase cases[] = {
      {"2", 2.0f,
       {{10, 20}, {20, 40}, {-7, -14}, {0, 0}, {16383, 32766}, {16384, 32767}, {-16384, -32768}, {-16385, -32768}}},
      {"0.5 with negatives", 0.5f, {{3, 1}, {-3, -2}, {1, 0}, {-1, -1}, {32767, 16383}, {-32768, -16384}}},
      {".7 as a float", 0.7f, {{10, 6}, {-10, -7}, {100, 69}, {0, 0}}},
      {".3 as a float", 0.3f, {{10, 3}, {-10, -4}, {100, 30}, {-100, -31}}},
      {"10 with clamping", 10.0f,
       {{4000, 32767}, {-4000, -32768}, {3276, 32760}, {3277, 32767}, {-3276, -32760}, {-3277, -32768}}},
      {"1 keeps every value", 1.0f, {{-32768, -32768}, {32767, 32767}, {0, 0}, {-1, -1}, {1, 1}, {12345, 12345}}},
      {"-2", -2.0f, {{10, -20}, {-7, 14}, {-16384, 32767}, {16384, -32768}}},
      {"0", 0.0f, {{123, 0}, {-5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> values;
    for (const auto& [before, after] : c.scaled) values.push_back(before);
    const std::string bytes = LevelHolding(values);
    // One map serves all three lumps, since every lump's pairs come from the same values.
    auto scale = [&](int a, int b) { return std::pair{c.scaled.at(a), c.scaled.at(b)}; };
    // Records are 4 bytes for VERTEXES, 10 for THINGS and 26 for SECTORS, with the scaled pair at
    // the start of each.
    std::string expected = WithFields(bytes, "VERTEXES", 4, scale);
    expected = WithFields(expected, "THINGS", 10, scale);
    expected = WithFields(expected, "SECTORS", 26, scale);

    TestRun t;
    t.run.record.ScaleFactor = c.factor;
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
    RunEnd end = t.Catch([&] {
      ScaleVertices(t.run, directory);
      ScaleThings(t.run, directory);
      ScaleSectorHeights(t.run, directory);
    });
    // An error of -1 means all three passes returned without raising.
    EXPECT_EQ(end.error, -1) << "the passes returned";
    // The files are closed before the level's bytes are read back.
    t.files.CloseAllFiles();
    const std::string after = FileBytes(t, "LEVEL.WAD");
    ASSERT_EQ(after.size(), bytes.size());
    // Only the first difference is reported, with two bytes of hex from that offset.
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != expected[i]) {
        ADD_FAILURE() << "first wrong byte at offset " << i << ": " << Hex(after.substr(i, 2)) << " instead of "
                      << Hex(expected.substr(i, 2));
        break;
      }
  }
}

// ---- Record and progress lines ----

TEST(ScaleVertices, RecordLineShowsTheNewXNegatedAndTheOldY) {
  // The record line shows the scaled X negated and before clamping (40000, though the file gets
  // 32767) and the Y as read: 0.5 times -3 floors to -2 and shows as " 2"; 1.5 times 3 is 4.5 and
  // shows as -4.
  const struct {
    float factor;
    wad::Vertex vertex;
    const char* line;
  } cases[] = {
      {2.0f, {10, 20}, "Vertice: -20 , 20"},
      {10.0f, {4000, 7}, "Vertice: -40000 , 7"},
      {10.0f, {-4000, -7}, "Vertice:  40000 ,-7"},
      {0.5f, {1, 3}, "Vertice:  0 , 3"},
      {0.5f, {-3, -5}, "Vertice:  2 ,-5"},
      {0.3f, {10, 0}, "Vertice: -3 , 0"},
      {1.5f, {3, 1}, "Vertice: -4 , 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestRun t;
    t.run.record.ScaleFactor = c.factor;
    wad::Level level = wad::DemoRoom();
    level.vertices = {c.vertex};
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", wad::LevelWad(level).Bytes());
    ScaleVertices(t.run, directory);
    EXPECT_EQ(t.Row(14), c.line);
    EXPECT_EQ(t.Row(15), "Progress:  100 %");
  }
}

// A level whose vertices lie past offset 10,000 so that the trace's number
// is long enough to outlast the erase.
wad::Wad LayoutLevel(size_t vertices) {
  wad::Level level;
  level.things = {{7, -9, 90, 1, 7}};
  // Vertex i is (i, 20), so with three vertices the last record line is for (2, 20), whose X
  // doubles to 4 and shows as -4.
  for (size_t i = 0; i < vertices; ++i) level.vertices.push_back({static_cast<int16_t>(i), 20});
  level.sectors = {{0, 128}};
  wad::Wad w = wad::LevelWad(level);
  w.Find("SIDEDEFS")->data = std::string(12000, '\0');
  return w;  // THINGS at 12, VERTEXES at 12022, SECTORS after them
}

// The trace on row 2 shows the file position from column 55; each pass writes its lines from the
// cursor and leaves it where the following checks expect.
TEST(ScalingPasses, LinesStandWhereTheTraceReturnsTheCursor) {
  TestRun t;
  t.run.record.ScaleFactor = 2;
  const std::string bytes = LayoutLevel(3).Bytes();
  const uint32_t sectors = EntryOf(bytes, "SECTORS").offset;
  ASSERT_EQ(sectors, 12034u);
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  t.console.ClearScreen();
  t.console.MoveCursor(12, 1);

  ScaleVertices(t.run, directory);
  EXPECT_EQ(t.Row(12), "Start of resource VERTEXES:  12022");
  EXPECT_EQ(t.Row(13), "Length of resource VERTEXES:  12");
  EXPECT_EQ(t.Row(14), "Vertice: -4 , 20");
  EXPECT_EQ(t.Row(15), "Progress:  100 %");
  // The erase covers columns 55 to 74; the end of " 12034 " stays.
  EXPECT_EQ(t.Row(2), std::string(74, ' ') + "034");
  EXPECT_EQ(t.console.screen().row, 15);
  EXPECT_EQ(t.console.screen().column, 1);

  ScaleThings(t.run, directory);
  // The things' start line lands on row 15, where the vertex pass left the cursor, and shares it
  // with the progress line.
  EXPECT_EQ(t.Row(14), "Thing:  1");
  EXPECT_EQ(t.Row(15), Over(WithBlanks("Start of resource THINGS:  12 ", 9), "Progress:  100 %       "));
  EXPECT_EQ(t.Row(16), "Length of resource THINGS:  10");
  EXPECT_EQ(t.Row(17), "Number of Things:  1");
  // 16 is THINGS at 12 plus the one thing's x and y.
  EXPECT_EQ(t.RowText(2).substr(54, 21), "Current FilePos:  16 ") << "no erase after the things";

  ScaleSectorHeights(t.run, directory);
  EXPECT_EQ(t.Row(14), "Sector:  1");
  EXPECT_EQ(t.Row(15), Over(WithBlanks("Start of resource THINGS:  12 ", 9), "Progress:  100 %       "));
  EXPECT_EQ(t.Row(16), "Start of resource SECTORS:  12034");
  EXPECT_EQ(t.Row(17), "Length of resource SECTORS:  26");
  EXPECT_EQ(t.Row(18), "Number of Sectors:  1");
  // 12038 is SECTORS at 12034 plus the one sector's two heights.
  EXPECT_EQ(t.RowText(2).substr(54, 24), "Current FilePos:  12038 ");
  EXPECT_EQ(t.Row(19), "");
}

// With a VERTEXES length of 0 the pass prints only the count, erases the trace and leaves the
// cursor on row 15; the things pass still doubles the thing (7, -9) to (14, -18).
TEST(ScaleVertices, EmptyResourceCountsZeroErasesTheTraceAndTheThingsFollow) {
  TestRun t;
  t.run.record.ScaleFactor = 2;
  const std::string bytes = LayoutLevel(0).Bytes();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  t.console.ClearScreen();
  t.console.MoveCursor(12, 1);
  ScaleVertices(t.run, directory);
  EXPECT_EQ(t.Row(14), "Number of Vertices:  0");
  EXPECT_EQ(t.Row(15), "");
  EXPECT_EQ(t.RowText(2).substr(54, 20), std::string(20, ' '));
  EXPECT_EQ(t.console.screen().row, 15);
  ScaleThings(t.run, directory);
  t.files.CloseAllFiles();
  EXPECT_EQ(FileBytes(t, "LEVEL.WAD"),
            WithFields(bytes, "THINGS", 10, [](int x, int y) { return std::pair{2 * x, 2 * y}; }));
}

// ---- Failures inside a pass ----

TEST(ScaleThings, LengthOf25StopsAfterTheVerticesAreRewritten) {
  TestRun t;
  t.run.record.ScaleFactor = 2;
  wad::Level level = wad::DemoRoom();
  level.things.push_back({1, 2, 3, 4, 5});
  level.things.push_back({6, 7, 8, 9, 10});
  wad::Wad w = wad::LevelWad(level);
  // 25 is not a whole number of 10-byte things, so the pass stops with its message before it
  // changes any thing.
  w.Find("THINGS")->length = 25;
  const std::string bytes = w.Bytes();
  LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
  RunEnd end = t.Catch([&] {
    ScaleVertices(t.run, directory);
    ScaleThings(t.run, directory);
  });
  EXPECT_EQ(end.kind, RunEnd::Kind::Stop);
  // RowOf gives 0 when no row shows the text.
  EXPECT_NE(RowOf(t, "Error ** There is slight prob with the resource area...[gulp!]"), 0);
  t.files.CloseAllFiles();
  EXPECT_EQ(FileBytes(t, "LEVEL.WAD"),
            WithFields(bytes, "VERTEXES", 4, [](int x, int y) { return std::pair{2 * x, 2 * y}; }));
}

TEST(ScaleVertices, ProductBeyondTheFloatRangeIsAnOverflowAndLeavesOnlyWholeRecords) {
  // The first vertex is done (clamped both ways); the overflow comes in the
  // second vertex's X, or in its Y once its X and its line are done: either
  // way it is not touched, and the screen shows the first one's lines.
  const struct {
    const char* what;
    std::vector<wad::Vertex> vertices;
  } cases[] = {
      {"in the X", {{1, -1}, {2, 5}, {0, 0}}},
      {"in the Y", {{1, -1}, {0, 5}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    // 3e38 times 1 or -1 stays within the float range and clamps to 32767 or -32768; times 2 in
    // the first case's X, or times 5 in the second case's Y, it exceeds about 3.4e38.
    t.run.record.ScaleFactor = 3e38f;
    wad::Level level = wad::DemoRoom();
    level.vertices = c.vertices;
    const std::string bytes = wad::LevelWad(level).Bytes();
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
    RunEnd end = t.Catch([&] { ScaleVertices(t.run, directory); });
    EXPECT_TRUE(testing::IsFatal(end, kOverflow));
    EXPECT_EQ(t.Row(14), "Vertice: -3E+38 ,-1");
    // One of the three vertices was done, hence 33 %.
    EXPECT_EQ(t.Row(15), "Progress:  33 %");
    t.files.CloseAllFiles();
    std::string expected = bytes;
    const uint32_t at = EntryOf(bytes, "VERTEXES").offset;
    // Only the first vertex's two fields change, to the clamped ends.
    wad::PutInt16(expected, at, 32767);
    wad::PutInt16(expected, at + 2, -32768);
    EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(expected));
  }
}

// ---- Hexen-format levels ----

// A Hexen level whose vertex x and y, thing x, y and z and sector heights
// hold `values` in turn, with distinctive bytes in every other field.
std::string HexenLevelHolding(const std::vector<int>& values) {
  // The values rotate through the fields: record i gets v[i] and v[i+1] as its pair and v[i+2] as
  // the thing's z, wrapping around, so n values make n records and each value appears in every
  // scaled field.
  wad::Level doom = wad::DemoRoom();
  doom.vertices.clear();
  doom.things.clear();
  doom.sectors.clear();
  const size_t n = values.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<int16_t>(values[i]), y = static_cast<int16_t>(values[(i + 1) % n]);
    doom.vertices.push_back({x, y});
    doom.things.push_back({x, y, static_cast<int16_t>(45 * i), static_cast<int16_t>(3001 + i), 0x0707});
    doom.sectors.push_back({x, y, "FLOOR4_8", "CEIL3_5", 144, 9, static_cast<int16_t>(i)});
  }
  wad::HexenLevel level = wad::ToHexen(doom);
  for (size_t i = 0; i < n; ++i) level.things[i].z = static_cast<int16_t>(values[(i + 2) % n]);
  wad::Wad w = wad::LevelWad(level);
  w.Find("SEGS")->data = std::string(12, '\x5A');
  return w.Bytes();
}

// A Hexen thing is 20 bytes with its x and y at offset 2 and its z at offset 6; without heights
// the z and the sector heights are left alone.
TEST(HexenLevels, ThingXAndYAndWithTheHeightsZAreScaledAndNothingElse) {
  const struct {
    const char* what;
    float factor;
    bool heights;
    std::map<int, int> scaled;
  } cases[] = {
      {"2, heights on", 2.0f, true, {{10, 20}, {-7, -14}, {0, 0}, {16384, 32767}, {-16385, -32768}, {300, 600}}},
      {"2, heights off", 2.0f, false, {{10, 20}, {-7, -14}, {0, 0}, {16384, 32767}, {-16385, -32768}, {300, 600}}},
      {"0.5 with negatives, heights on", 0.5f, true, {{3, 1}, {-3, -2}, {1, 0}, {-1, -1}, {32767, 16383}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> values;
    for (const auto& [before, after] : c.scaled) values.push_back(before);
    const std::string bytes = HexenLevelHolding(values);
    auto one = [&](int v) { return c.scaled.at(v); };
    auto two = [&](int a, int b) { return std::pair{one(a), one(b)}; };
    std::string expected = WithFields(bytes, "VERTEXES", 4, two);
    // The trailing argument starts the pair 2 bytes into each record; WithField below changes the
    // single field at offset 6.
    expected = WithFields(expected, "THINGS", 20, two, 2);
    if (c.heights) {
      expected = WithField(expected, "THINGS", 20, 6, one);
      expected = WithFields(expected, "SECTORS", 26, two);
    }

    TestRun t;
    t.run.record.ScaleFactor = c.factor;
    t.run.record.AffectHeights = c.heights ? 1 : 0;
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
    t.console.ClearScreen();
    t.console.MoveCursor(12, 1);
    RunEnd end = t.Catch([&] {
      ScaleVertices(t.run, directory);
      ScaleThings(t.run, directory);
      if (c.heights) ScaleSectorHeights(t.run, directory);
    });
    EXPECT_EQ(end.error, -1) << "the passes returned";
    if (!c.heights) {
      EXPECT_EQ(t.Row(16), "Length of resource THINGS:  " + std::to_string(20 * values.size()));
      EXPECT_EQ(t.Row(17), "Number of Things:  " + std::to_string(values.size())) << "Hexen records of 20 bytes";
    }
    // The trailing space makes the check fail if digits from an earlier, longer record line were
    // left after the count.
    const std::string last = (c.heights ? "Sector:  " : "Thing:  ") + std::to_string(values.size()) + " ";
    EXPECT_EQ(t.RowText(14).substr(0, last.size()), last);
    t.files.CloseAllFiles();
    EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(expected));
  }
}

// Scaled by 2 and then by 0.5, heights on, a level whose values all stay
// inside the 16-bit range comes back as it was, in either format.
TEST(ScalingPasses, ByTwoThenByAHalfGiveTheLevelBack) {
  const wad::Level level = wad::SyntheticLevel(40, 12, 30, 9, 5);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"Doom", wad::LevelWad(level).Bytes()}, {"Hexen", wad::LevelWad(wad::ToHexen(level)).Bytes()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    t.run.record.AffectHeights = 1;
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", c.bytes);
    std::string scaled;
    // The directory opened once serves both runs; floor of 2v times 0.5 is v again as long as 2v
    // stays in the 16-bit range.
    for (float factor : {2.0f, 0.5f}) {
      t.run.record.ScaleFactor = factor;
      RunEnd end = t.Catch([&] {
        ScaleVertices(t.run, directory);
        ScaleThings(t.run, directory);
        ScaleSectorHeights(t.run, directory);
      });
      ASSERT_EQ(end.error, -1) << "the passes returned";
      // Only the bytes after the first factor are kept.
      if (scaled.empty()) scaled = FileBytes(t, "LEVEL.WAD");
    }
    // This guards against a round trip that would pass because nothing changed.
    EXPECT_NE(scaled, c.bytes) << "the first run changed the level";
    EXPECT_EQ(Hex(FileBytes(t, "LEVEL.WAD")), Hex(c.bytes));
  }
}

// ---- Whole runs ----

const std::string kOpeningTitle = std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Magni v1.0" + std::string(22, ' ');
// The title bar at the hand-off differs from the opening one by one more blank.
const std::string kHandOffTitle = kOpeningTitle + " ";

std::string DemoBytes() { return wad::LevelWad(wad::DemoRoom()).Bytes(); }

TEST(RunScaler, WholeRunFromTheDialogueToTheClosingText) {
  FlowRun f(kScalerModule, kScalerTraceReturnRow);
  const std::string bytes = DemoBytes();
  f.Put("DEMO.WAD", bytes);
  // The typed keys give the file name, the factor 2 and yes to the heights question.
  f.keyboard.Type("DEMO.WAD\r2\ry");
  RunEnd end = Conclude(f.run, RunScaler);
  EXPECT_EQ(end.kind, RunEnd::Kind::Normal);

  const Screen before = f.display.Fullest();
  ExpectTitleBar(before, kOpeningTitle);
  // The rows as the hand-off clears them; the redirected log shows the same.
  const std::vector<std::string> rows = testing::TestDataLines("scaler_demo_screen.txt");
  // rows[0] stands for the title row, which ExpectTitleBar checks, so rows 2 to 18 are compared
  // with rows[1] to rows[17].
  ASSERT_EQ(rows.size(), 18u);
  for (int row = 2; row <= 18; ++row) EXPECT_EQ(before.RowTrimmed(row), rows[row - 1]) << "row " << row;
  for (int row = 19; row <= 24; ++row) EXPECT_EQ(before.RowTrimmed(row), "") << "row " << row;

  ExpectTitleBar(f.console.screen(), kHandOffTitle);
  EXPECT_EQ(f.Row(2), "You need to use a node builder like BSP (by Varnhollow) to use this wad.");
  EXPECT_EQ(f.Row(3), "");
  EXPECT_EQ(f.Row(4), "Done.  Your PWAD has been resized!");
  EXPECT_EQ(f.Row(5), "");
  // One bell and one finish are counted for the whole run.
  EXPECT_EQ(f.display.bells, 1);
  EXPECT_EQ(f.display.finishes, 1);

  auto twice = [](int a, int b) { return std::pair{2 * a, 2 * b}; };
  std::string expected = WithFields(bytes, "VERTEXES", 4, twice);
  expected = WithFields(expected, "THINGS", 10, twice);
  expected = WithFields(expected, "SECTORS", 26, twice);
  EXPECT_EQ(Hex(FileBytes(f, "DEMO.WAD")), Hex(expected));
  // The backup holds the level as it was before any pass.
  EXPECT_EQ(FileBytes(f, "DEMO.BAK"), bytes);
  EXPECT_FALSE(Exists(f, "bsp.exe"));
  EXPECT_FALSE(f.files.IsOpen(kLevelFile));
}

TEST(RunScaler, OnlyYesAnswersTheHeightsQuestionAndTheKeyIsNotEchoed) {
  const struct {
    const char* key;
    bool yes;
  } cases[] = {{"y", true}, {"Y", true}, {"n", false}, {"\r", false}, {" ", false}, {"j", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.key));
    FlowRun f(kScalerModule, kScalerTraceReturnRow);
    const std::string bytes = DemoBytes();
    f.Put("DEMO.WAD", bytes);
    f.keyboard.Type("DEMO.WAD\r.5\r");
    f.keyboard.Type(c.key);
    RunEnd end = Conclude(f.run, RunScaler);
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    const Screen before = f.display.Fullest();
    EXPECT_EQ(before.RowTrimmed(3), "Enter a sizing factor (.3 to 10): .5");
    EXPECT_EQ(before.RowTrimmed(4), c.yes ? "Do you want this to affect the heights? Yes."
                                          : "Do you want this to affect the heights? No.");
    EXPECT_EQ(before.RowTrimmed(5), "");
    bool sectorLines = false;
    for (int row = 1; row <= kScreenRows; ++row)
      sectorLines |= before.RowTrimmed(row).find("SECTORS") != std::string::npos;
    // Lines naming SECTORS appear only when the heights were chosen.
    EXPECT_EQ(sectorLines, c.yes);
    auto half = [](int a, int b) { return std::pair{a / 2, b / 2}; };  // all values are even
    std::string expected = WithFields(bytes, "VERTEXES", 4, half);
    expected = WithFields(expected, "THINGS", 10, half);
    if (c.yes) expected = WithFields(expected, "SECTORS", 26, half);
    EXPECT_EQ(Hex(FileBytes(f, "DEMO.WAD")), Hex(expected));
  }
}

TEST(RunScaler, RedirectedKeysEndingBeforeTheHeightsKeyEndTheRunBeforeTheLevelIsOpened) {
  FlowRun f(kScalerModule, kScalerTraceReturnRow, /*redirected=*/true);
  const std::string bytes = DemoBytes();
  f.Put("DEMO.WAD", bytes);
  // The keys end after the factor, so input runs out at the heights question.
  f.keyboard.Type("DEMO.WAD\r2\r");
  RunEnd end = Conclude(f.run, RunScaler);
  EXPECT_TRUE(testing::IsFatal(end, kInputPastEndOfFile));
  EXPECT_EQ(f.Row(4), "Do you want this to affect the heights?");
  // rfind with a start of 0 checks that the row begins with the text.
  EXPECT_EQ(f.Row(5).rfind("Input past end of file in module LVSCALER at address ", 0), 0u) << f.Row(5);
  EXPECT_EQ(RowOf(f, "Hit any key to return to system"), 0) << "no key wait when redirected";
  // The level is untouched and no backup exists, so both come after the heights question.
  EXPECT_EQ(FileBytes(f, "DEMO.WAD"), bytes);
  EXPECT_FALSE(Exists(f, "DEMO.BAK"));
  EXPECT_FALSE(f.files.IsOpen(kLevelFile));
}

TEST(RunScaler, AStopInThePassesShowsTheReportAndWaitsForAKey) {
  FlowRun f(kScalerModule, kScalerTraceReturnRow);
  wad::Wad w = wad::LevelWad(wad::DemoRoom());
  w.Find("THINGS")->length = 25;
  const std::string bytes = w.Bytes();
  f.Put("DEMO.WAD", bytes);
  f.keyboard.Type("DEMO.WAD\r2\rn");
  // The x is held back until the run asks for a key; Waiting of 0 shows the closing prompt took
  // it.
  f.keyboard.TypeLater("x");
  RunEnd end = Conclude(f.run, RunScaler);
  EXPECT_EQ(end.kind, RunEnd::Kind::Stop);
  const int message = RowOf(f, "Error ** There is slight prob with the resource area...[gulp!]");
  ASSERT_NE(message, 0);
  // The report is the message, two blank rows, the STOP line, a blank row and the prompt.
  EXPECT_EQ(f.Row(message + 1), "");
  EXPECT_EQ(f.Row(message + 2), "");
  EXPECT_EQ(f.Row(message + 3).rfind("STOP in module LVSCALER at address ", 0), 0u) << f.Row(message + 3);
  EXPECT_EQ(f.Row(message + 4), "");
  EXPECT_EQ(f.Row(message + 5), "Hit any key to return to system");
  EXPECT_EQ(f.keyboard.Waiting(), 0u) << "the key was taken";
  // The vertices are rewritten, the things are not, the backup is the level as it was.
  EXPECT_EQ(FileBytes(f, "DEMO.WAD"),
            WithFields(bytes, "VERTEXES", 4, [](int x, int y) { return std::pair{2 * x, 2 * y}; }));
  EXPECT_EQ(FileBytes(f, "DEMO.BAK"), bytes);
}

TEST(RunScaler, AHexenLevelShowsItsOwnRecordCountsAndKeepsItsOtherFields) {
  FlowRun f(kScalerModule, kScalerTraceReturnRow);
  const std::string bytes = wad::LevelWad(wad::ToHexen(wad::DemoRoom())).Bytes();
  f.Put("DEMO.WAD", bytes);
  f.keyboard.Type("DEMO.WAD\r2\rn");
  RunEnd end = Conclude(f.run, RunScaler);
  EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
  EXPECT_TRUE(end.jobDone);
  const Screen before = f.display.Fullest();
  // 462 is the directory start 270 plus 12 entries of 16 bytes, 192; VERTEXES is 16 bytes, four
  // vertices, and THINGS is 20 bytes, one Hexen thing.
  const std::string rows[] = {
      "Number of Directory Entries:  12",
      "Backing up DEMO.WAD to DEMO.BAK...",
      "Directory Start Pointer:  270",
      "Length of WAD file:  462",
      "Length of Directory Listing(1):  192",
      "Length of Directory Listing(2):  192",
      "Start of resource VERTEXES:  216",
      "Length of resource VERTEXES:  16",
      "Thing:  1",
      Over(WithBlanks("Start of resource THINGS:  12 ", 9), "Progress:  100 %       "),
      "Length of resource THINGS:  20",
      "Number of Things:  1",
  };
  for (int row = 6; row <= 17; ++row) EXPECT_EQ(before.RowTrimmed(row), rows[row - 6]) << "row " << row;
  for (int row = 18; row <= 24; ++row) EXPECT_EQ(before.RowTrimmed(row), "") << "row " << row;
  // The prompt and DEMO.WAD take 42 columns and 12 blanks follow, so the trace begins at column
  // 55; 18 is THINGS at 12 plus the 2-byte field before x, then x and y.
  EXPECT_EQ(before.RowTrimmed(2), WithBlanks("Enter a name for the WAD to size: DEMO.WAD", 12) + "Current FilePos:  18")
      << "after the thing's x and y at offsets 14 to 17";
  EXPECT_EQ(f.Row(4), "Done.  Your PWAD has been resized!");
  auto twice = [](int a, int b) { return std::pair{2 * a, 2 * b}; };
  std::string expected = WithFields(bytes, "VERTEXES", 4, twice);
  expected = WithFields(expected, "THINGS", 20, twice, 2);
  EXPECT_EQ(Hex(FileBytes(f, "DEMO.WAD")), Hex(expected));
  EXPECT_EQ(FileBytes(f, "DEMO.BAK"), bytes);
}

// A file of several levels: the first is edited, and a line after the last
// lookup, where no record line reaches it, names it and the number of levels.
TEST(RunScaler, AFileOfSeveralLevelsNamesTheLevelEditedAfterTheLastLookup) {
  const struct {
    const char* heights;
    int levels;
    // The count line of the last lookup is the row above it: sectors on row 18 with heights,
    // things on row 17 without.
    int row;                  // of the line
    std::string lastLookup;   // the row above it
  } cases[] = {
      {"y", 2, 19, "Number of Sectors:  1"},
      {"n", 3, 18, "Number of Things:  1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heights);
    FlowRun f(kScalerModule, kScalerTraceReturnRow);
    wad::Wad w = wad::LevelWad(wad::DemoRoom());
    for (int level = 2; level <= c.levels; ++level) {
      wad::Level other = wad::SyntheticLevel(5, 4, 3, 2, level);
      // The extra levels are named MAP02, MAP03 and so on; the name is built from one digit.
      other.marker = "MAP0" + std::to_string(level);
      for (const auto& lump : wad::LevelWad(other).lumps) w.lumps.push_back(lump);
    }
    const std::string bytes = w.Bytes();
    f.Put("DEMO.WAD", bytes);
    f.keyboard.Type(std::string("DEMO.WAD\r2\r") + c.heights);
    RunEnd end = Conclude(f.run, RunScaler);
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    const Screen before = f.display.Fullest();
    EXPECT_EQ(before.RowTrimmed(12), "Start of resource VERTEXES:  198");
    EXPECT_EQ(before.RowTrimmed(13), "Length of resource VERTEXES:  16");
    EXPECT_EQ(before.RowTrimmed(14), c.heights == std::string("y") ? "Sector:  1" : "Thing:  1");
    EXPECT_EQ(before.RowTrimmed(c.row - 1), c.lastLookup);
    EXPECT_EQ(before.RowTrimmed(c.row),
              "Only MAP01 is edited: your PWAD holds " + std::to_string(c.levels) + " levels.");
    for (int row = c.row + 1; row <= 24; ++row) EXPECT_EQ(before.RowTrimmed(row), "") << "row " << row;
    auto twice = [](int a, int b) { return std::pair{2 * a, 2 * b}; };
    std::string expected = WithFields(bytes, "VERTEXES", 4, twice);
    expected = WithFields(expected, "THINGS", 10, twice);
    if (c.heights == std::string("y")) expected = WithFields(expected, "SECTORS", 26, twice);
    // Only the first level's records change; the levels appended after it keep every byte.
    EXPECT_EQ(Hex(FileBytes(f, "DEMO.WAD")), Hex(expected)) << "only the first level's records";
  }
}

}  // namespace
}  // namespace lv
