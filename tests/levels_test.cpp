// The levels a run edits in the files mappers have: levels saved without
// nodes, lumps that share bytes, small files, files of several levels with
// --level and --all-levels, things turned by --mirror-angles, and what a
// node builder's output must hold of the levels edited.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mirror/flow.h"
#include "scaler/flow.h"
#include "tests/support/levels.h"
#include "tools/pwad.h"
#include "tests/support/testing.h"
#include "toolkit/levelfile.h"

namespace lv {
namespace {

using testing::Exists;
using testing::FileBytes;
using testing::FlowRun;
using testing::RowOf;

// Each room adds one thing and one sector to the demo room. `shift` moves every vertex's x, so
// levels joined in one file differ byte for byte.
wad::Level Room(const std::string& marker, int16_t shift = 0) {
  wad::Level level = wad::DemoRoom();
  level.marker = marker;
  level.things.push_back({-300, 7, 45, 3004, 4});
  level.sectors.push_back({-16, 200});
  for (auto& v : level.vertices) v.x = static_cast<int16_t>(v.x + shift);
  return level;
}

// The level as lvscaler leaves it with factor 2.
wad::Level Scaled(wad::Level level, bool heights) {
  for (auto& v : level.vertices) v = {static_cast<int16_t>(2 * v.x), static_cast<int16_t>(2 * v.y)};
  for (auto& t : level.things) t.x = static_cast<int16_t>(2 * t.x), t.y = static_cast<int16_t>(2 * t.y);
  // Sector heights are doubled only when the run was told to scale them.
  if (heights)
    for (auto& s : level.sectors) s.floor = static_cast<int16_t>(2 * s.floor), s.ceiling = static_cast<int16_t>(2 * s.ceiling);
  return level;
}

// The level as lvmirror leaves it.
wad::Level Mirrored(wad::Level level, bool angles) {
  for (auto& v : level.vertices) v.y = static_cast<int16_t>(-v.y);
  for (auto& t : level.things) {
    t.y = static_cast<int16_t>(-t.y);
    // Maps angle a to (360 - a) mod 360, brought into 0..359: 90 gives 270, -90 gives 90, 360
    // gives 0 and 359 gives 1.
    if (angles) t.angle = static_cast<int16_t>(((360 - t.angle) % 360 + 360) % 360);
  }
  for (auto& l : level.linedefs) std::swap(l.start, l.end);
  return level;
}

wad::Wad WithoutNodes(wad::Wad w) {
  // The other lumps keep their order, so an eleven-lump level becomes eight lumps.
  std::erase_if(w.lumps, [](const wad::Lump& l) { return l.name == "SEGS" || l.name == "SSECTORS" || l.name == "NODES"; });
  return w;
}

wad::Wad Joined(const std::vector<wad::Wad>& parts) {
  wad::Wad all;
  // Only lumps are gathered; the result's header comes from a default Wad.
  for (const wad::Wad& part : parts) all.lumps.insert(all.lumps.end(), part.lumps.begin(), part.lumps.end());
  return all;
}

// A level in the text format: its marker, TEXTMAP, ENDMAP.
wad::Wad TextLevel(const std::string& marker) {
  wad::Wad w;
  w.lumps = {{marker, ""}, {"TEXTMAP", "namespace = \"doom\";\n"}, {"ENDMAP", ""}};
  return w;
}

// A whole run of lvscaler (factor 2) or lvmirror on LEVELS.WAD.
struct Outcome {
  int status;
  // LEVELS.WAD's bytes after the run.
  std::string after;
};

Outcome RunOn(FlowRun& f, const std::string& bytes, const std::string& keys, bool mirror) {
  f.Put("LEVELS.WAD", bytes);
  // The keys answer the prompts in order: the file name, then for the scaler the factor 2 and y or
  // n for sector heights, as the heights-on and heights-off cases show.
  f.keyboard.Type(keys);
  RunEnd end = Conclude(f.run, mirror ? RunMirror : RunScaler);
  return {ExitStatus(end), FileBytes(f, "LEVELS.WAD")};
}

// True when `text` stood on a row of the screen before the hand-off cleared it.
bool ShownBeforeTheHandOff(const FlowRun& f, std::string_view text) {
  const Screen screen = f.display.Fullest();
  // A row counts only when, trimmed, it equals the whole text.
  for (int row = 1; row <= kScreenRows; ++row)
    if (screen.RowTrimmed(row) == text) return true;
  return false;
}

// Each flow is built with its module and the row its trace returns the cursor to.
FlowRun ScalerRun() { return FlowRun(kScalerModule, kScalerTraceReturnRow); }
FlowRun MirrorRun() { return FlowRun(kMirrorModule, kMirrorTraceReturnRow); }

// ---- Levels without nodes ----

TEST(LevelsWithoutNodes, AreEditedByTheirOwnEntriesAndNoOtherLevels) {
  // In each case only the level without nodes is scaled. A whole MAP02 after it, shifted by 8, and
  // a PLAYPAL lump before E1M1 come out unchanged.
  const struct {
    const char* what;
    wad::Wad before, after;
  } cases[] = {
      {"alone: 8 entries", WithoutNodes(wad::LevelWad(Room("MAP01"))),
       WithoutNodes(wad::LevelWad(Scaled(Room("MAP01"), true)))},
      {"before a whole level",
       Joined({WithoutNodes(wad::LevelWad(Room("MAP01"))), wad::LevelWad(Room("MAP02", 8))}),
       Joined({WithoutNodes(wad::LevelWad(Scaled(Room("MAP01"), true))), wad::LevelWad(Room("MAP02", 8))})},
      {"after a lump that belongs to no level",
       Joined({wad::Wad{"PWAD", {{"PLAYPAL", "palette"}}}, WithoutNodes(wad::LevelWad(Room("E1M1")))}),
       Joined({wad::Wad{"PWAD", {{"PLAYPAL", "palette"}}}, WithoutNodes(wad::LevelWad(Scaled(Room("E1M1"), true)))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = ScalerRun();
    Outcome o = RunOn(f, c.before.Bytes(), "LEVELS.WAD\r2\ry", false);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.after, c.after.Bytes());
    // Two sectors are counted from MAP01's own SECTORS entry; no entry of MAP02 is taken for it.
    EXPECT_TRUE(ShownBeforeTheHandOff(f, "Number of Sectors:  2"));
  }
}

TEST(LevelsWithoutNodes, ALevelWithoutAResourceAPassNeedsIsRefusedBeforeAnyWrite) {
  const struct {
    const char* what;
    std::function<wad::Wad()> level;
    const char* keys;
    bool mirror;
    const char* line;
  } cases[] = {
      {"SECTORS only in the next level, heights on",
       [] {
         wad::Wad first = WithoutNodes(wad::LevelWad(Room("MAP01")));
         std::erase_if(first.lumps, [](const wad::Lump& l) { return l.name == "SECTORS"; });
         // COLORMAP belongs to no level and follows MAP01's last entry.
         first.lumps.push_back({"COLORMAP", "map"});
         return Joined({first, wad::LevelWad(Room("MAP02"))});
       },
       "LEVELS.WAD\r2\ry", false, "Error ** I can't find MAP01's SECTORS entry!"},
      {"no THINGS, found last of the three passes",
       [] {
         wad::Wad w = wad::LevelWad(Room("MAP01"));
         // Even with THINGS missing, the mirror run is refused before its first pass writes
         // anything.
         w.Find("THINGS")->name = "THINGZ";
         return w;
       },
       "LEVELS.WAD\r", true, "Error ** I can't find the THINGS entry!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = c.mirror ? MirrorRun() : ScalerRun();
    const std::string bytes = c.level().Bytes();
    Outcome o = RunOn(f, bytes, c.keys, c.mirror);
    // Each refusal exits with 1 and leaves the file's bytes as they were.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.after, bytes);
    const int row = RowOf(f, c.line);
    // On failure, row 12 is printed to show what appeared instead.
    ASSERT_NE(row, 0) << f.Row(12);
    // The line before the refusal must be the directory's second listing length, 16 bytes per
    // entry.
    EXPECT_EQ(f.Row(row - 1), "Length of Directory Listing(2):  " + std::to_string(16 * wad::Parse(bytes)->entries.size()))
        << "refused right after the figures, before any lookup";
  }
}

// ---- Small files ----

TEST(SmallFiles, OnlyALevelWithoutNodesOrInTheTextFormatPassesTheEntryCount) {
  // Eight entries without nodes; seven once REJECT is removed too.
  wad::Wad noReject = WithoutNodes(wad::LevelWad(Room("MAP01")));
  std::erase_if(noReject.lumps, [](const wad::Lump& l) { return l.name == "REJECT"; });
  const struct {
    const char* what;
    wad::Wad level;
    const char* line;  // the line after the figures, or the entry count's refusal
    int status;
  } cases[] = {
      {"MAP01, TEXTMAP, ENDMAP", TextLevel("MAP01"), "Error ** MAP01 is in the text format (UDMF): I can't edit it!", 1},
      {"a level without nodes or REJECT", noReject, "The WAD you have chosen is not a standard level PWAD!", 1},
      {"a level without nodes", WithoutNodes(wad::LevelWad(Room("MAP01"))), "Start of resource VERTEXES:  198", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = MirrorRun();
    const std::string bytes = c.level.Bytes();
    Outcome o = RunOn(f, bytes, "LEVELS.WAD\r", true);
    EXPECT_EQ(o.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(o.after, bytes);
    }
    // The count refusal's line begins with "The WAD", while the text-format refusal's begins with
    // "Error".
    const bool refusedByCount = std::string(c.line).starts_with("The WAD");
    // LEVELS.BAK exists in every case except the count refusal, including the text-format refusal.
    EXPECT_EQ(Exists(f, "LEVELS.BAK"), !refusedByCount);
    if (c.status == 0) continue;
    const int row = RowOf(f, c.line);
    ASSERT_NE(row, 0);
    // A count refusal follows the entry-count line; a text-format refusal follows the last
    // directory figure.
    EXPECT_EQ(f.Row(row - 1).starts_with(refusedByCount ? "Number of Directory Entries:" : "Length of Directory Listing(2):"),
              true)
        << f.Row(row - 1);
  }
}

// ---- Bytes shared between entries ----

TEST(SharedBytes, AreRefusedBeforeAnyWriteWhenAPassWouldRewriteThem) {
  // MAP02's SECTORS entry points at MAP01's, as a WAD optimiser leaves it.
  auto mergedSectors = [] {
    wad::Wad w = Joined({wad::LevelWad(Room("MAP01")), wad::LevelWad(Room("MAP02", 8))});
    std::string bytes = w.Bytes();
    const auto parsed = wad::Parse(bytes);
    const uint32_t directory = wad::Uint32At(bytes, 8);
    // MAP01 fills entries 0 to 10, so MAP02's SECTORS is entry 11 + 8 = 19. Writing MAP01's
    // SECTORS offset (entry 8) into entry 19 makes both point at the same bytes.
    wad::PutUint32(bytes, directory + 16 * 19, parsed->entries[8].offset);
    return bytes;
  };
  // `lump` moved to `by` bytes after the start of `over`, and given its
  // length too when `sameLength`.
  auto overlapping = [](const std::string& lump, const std::string& over, int64_t by, bool sameLength = false) {
    return [=] {
      std::string bytes = wad::LevelWad(Room("MAP01")).Bytes();
      const auto parsed = wad::Parse(bytes);
      const uint32_t directory = wad::Uint32At(bytes, 8);
      for (size_t j = 0; j < parsed->entries.size(); ++j)
        if (parsed->entries[j].name == lump)
          for (const auto& other : parsed->entries)
            if (other.name == over) {
              // Each entry named `lump` gets the offset of the entry named `over` plus `by`. Its
              // length field, 4 bytes further on, is copied only when `sameLength` is set.
              wad::PutUint32(bytes, directory + 16 * j, static_cast<uint32_t>(other.offset + by));
              if (sameLength) wad::PutUint32(bytes, directory + 16 * j + 4, other.length);
            }
      return bytes;
    };
  };
  // Shared bytes are refused only when a pass would rewrite them. With heights off, under the
  // mirror, or with REJECT over SIDEDEFS, the run completes. THINGS placed 10 bytes before
  // SIDEDEFS lies over LINEDEFS' last bytes.
  const struct {
    const char* what;
    std::function<std::string()> bytes;
    bool mirror;
    const char* keys;
    const char* line;  // nullptr: the run does its whole job
  } cases[] = {
      {"merged SECTORS, heights on", mergedSectors, false, "LEVELS.WAD\r2\ry",
       "Error ** MAP01's SECTORS shares its bytes with MAP02's SECTORS!"},
      {"merged SECTORS, heights off", mergedSectors, false, "LEVELS.WAD\r2\rn", nullptr},
      {"merged SECTORS, mirrored", mergedSectors, true, "LEVELS.WAD\r", nullptr},
      {"VERTEXES over THINGS", overlapping("VERTEXES", "THINGS", 0), true, "LEVELS.WAD\r",
       "Error ** VERTEXES shares its bytes with THINGS!"},
      {"THINGS over the last bytes of LINEDEFS", overlapping("THINGS", "SIDEDEFS", -10), false, "LEVELS.WAD\r2\rn",
       "Error ** THINGS shares its bytes with LINEDEFS!"},
      {"LINEDEFS over VERTEXES and SECTORS", overlapping("LINEDEFS", "VERTEXES", 0), true, "LEVELS.WAD\r",
       "Error ** VERTEXES shares its bytes with LINEDEFS!"},
      {"REJECT merged with SIDEDEFS: neither rewritten", overlapping("REJECT", "SIDEDEFS", 0, true), true,
       "LEVELS.WAD\r", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = c.mirror ? MirrorRun() : ScalerRun();
    const std::string bytes = c.bytes();
    Outcome o = RunOn(f, bytes, c.keys, c.mirror);
    if (c.line == nullptr) {
      EXPECT_EQ(o.status, 0);
      // A completed run changes the file, so equal bytes would mean nothing was edited.
      EXPECT_NE(o.after, bytes);
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.after, bytes) << "nothing written";
    // The backup holds the original bytes even though nothing was written.
    EXPECT_EQ(FileBytes(f, "LEVELS.BAK"), bytes);
    EXPECT_NE(RowOf(f, c.line), 0) << f.Row(12);
  }
}

// ---- --level and --all-levels ----

TEST(LevelOption, EditsTheLevelNamedOrEveryLevelInTurn) {
  // Shifts of 0, 8 and 16 make the three levels' bytes differ, so an edit that lands on the wrong
  // level shows up.
  const wad::Level first = Room("MAP01"), second = Room("MAP02", 8), third = Room("MAP03", 16);
  const std::string bytes = Joined({wad::LevelWad(first), wad::LevelWad(second), wad::LevelWad(third)}).Bytes();
  const struct {
    const char* what;
    std::string level;
    bool all;
    std::string after;
    const char* lastLine;  // above the closing text
  } cases[] = {
      {"--level MAP02", "MAP02", false,
       Joined({wad::LevelWad(first), wad::LevelWad(Mirrored(second, false)), wad::LevelWad(third)}).Bytes(),
       "Only MAP02 is edited: your PWAD holds 3 levels."},
      {"--level map03 in lower case", "MAP03", false,
       Joined({wad::LevelWad(first), wad::LevelWad(second), wad::LevelWad(Mirrored(third, false))}).Bytes(),
       "Only MAP03 is edited: your PWAD holds 3 levels."},
      {"--all-levels", "", true,
       Joined({wad::LevelWad(Mirrored(first, false)), wad::LevelWad(Mirrored(second, false)),
               wad::LevelWad(Mirrored(third, false))})
           .Bytes(),
       "All 3 levels of your PWAD are edited."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = MirrorRun();
    // The options are set directly on the run before it starts.
    f.run.options.levelName = c.level;
    f.run.options.allLevels = c.all;
    Outcome o = RunOn(f, bytes, "LEVELS.WAD\r", true);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.after, c.after);
    // Row 4 says what was edited and row 5 closes the run.
    EXPECT_EQ(f.Row(4), c.lastLine);
    EXPECT_EQ(f.Row(5), "Done.  Your PWAD has been fully flipped!");
  }
}

TEST(LevelOption, EveryLevelIsShownAsAFilesOnlyLevelIs) {
  // The screen before the hand-off, as each level's passes left it.
  std::vector<Screen> screens;
  const wad::Level first = Room("MAP01"), second = Room("MAP02");
  for (bool all : {false, true}) {
    FlowRun f = MirrorRun();
    f.run.options.allLevels = all;
    const std::string bytes =
        all ? Joined({wad::LevelWad(first), wad::LevelWad(second)}).Bytes() : wad::LevelWad(first).Bytes();
    Outcome o = RunOn(f, bytes, "LEVELS.WAD\r", true);
    EXPECT_EQ(o.status, 0);
    screens.push_back(f.display.Fullest());
  }
  // Rows 10 on: the lookups and passes, whose figures differ with the
  // levels' places in the file. The second level's screen adds the line
  // that names it below the things' count.
  auto withoutDigits = [](std::string text) {
    // Digits are dropped from both screens' rows, so offsets and counts that depend on a level's
    // place in the file are not compared.
    std::erase_if(text, [](char c) { return c >= '0' && c <= '9'; });
    return text;
  };
  for (int row = 10; row <= 24; ++row) {
    const std::string one = withoutDigits(screens[0].RowTrimmed(row));
    const std::string all = screens[1].RowTrimmed(row);
    // The all-levels screen's line naming MAP02 stands where the one-level screen is blank, so
    // that row is skipped.
    if (one.empty() && all == "MAP02 is edited: level 2 of the 2 your PWAD holds.") continue;
    EXPECT_EQ(withoutDigits(all), one) << "row " << row;
  }
}

TEST(LevelOption, ALevelTheRunCannotEditIsRefusedBeforeAnyWrite) {
  const std::string two = Joined({wad::LevelWad(Room("MAP01")), wad::LevelWad(Room("MAP02"))}).Bytes();
  const std::string withText = Joined({wad::LevelWad(Room("E1M1")), TextLevel("E1M2")}).Bytes();
  const struct {
    const char* what;
    std::string bytes, level;
    bool all;
    const char* line;
  } cases[] = {
      {"a name the file does not hold", two, "MAP07", false,
       "Error ** MAP07 is not in your PWAD, which holds MAP01, MAP02."},
      {"a name in a file without levels", wad::Wad{"PWAD", std::vector<wad::Lump>(11, wad::Lump{"PAD", ""})}.Bytes(),
       "E1M1", false, "Error ** E1M1 is not in your PWAD, which holds no level."},
      {"every level, one in the text format", withText, "", true,
       "Error ** E1M2 is in the text format (UDMF): I can't edit it!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = ScalerRun();
    f.run.options.levelName = c.level;
    f.run.options.allLevels = c.all;
    Outcome o = RunOn(f, c.bytes, "LEVELS.WAD\r2\ry", false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.after, c.bytes);
    const int row = RowOf(f, c.line);
    ASSERT_NE(row, 0) << f.Row(12);
    // Every refusal comes right after the last directory figure, before any pass, and leaves the
    // file unchanged.
    EXPECT_TRUE(f.Row(row - 1).starts_with("Length of Directory Listing(2):")) << f.Row(row - 1);
  }
}

// ---- --mirror-angles ----

TEST(MirrorAngles, ThingsFaceTheirMirroredDirectionInBothFormats) {
  wad::Level level = Room("MAP01");
  // The angles include -90, 360 and 359 so that wrapping into 0..359 is exercised.
  level.things = {{1, 2, 0, 1, 7}, {3, 4, 90, 1, 7}, {5, 6, 45, 1, 7}, {7, 8, 270, 1, 7},
                  {9, 10, 180, 1, 7}, {11, 12, -90, 1, 7}, {13, 14, 360, 1, 7}, {15, 16, 359, 1, 7}};
  // Expected facings with --mirror-angles, in order: 0 → 0, 90 → 270, 45 → 315, 270 → 90, 180 →
  // 180, -90 → 90, 360 → 0, 359 → 1.
  const std::vector<int> facing = {0, 270, 315, 90, 180, 90, 0, 1};
  for (bool hexen : {false, true}) {
    for (bool angles : {false, true}) {
      SCOPED_TRACE(std::string(hexen ? "Hexen" : "Doom") + (angles ? ", --mirror-angles" : ""));
      FlowRun f = MirrorRun();
      f.run.options.mirrorAngles = angles;
      // Hexen files come from ToHexen of the same level, so both formats carry the same things.
      const std::string bytes = hexen ? wad::LevelWad(wad::ToHexen(level)).Bytes() : wad::LevelWad(level).Bytes();
      Outcome o = RunOn(f, bytes, "LEVELS.WAD\r", true);
      EXPECT_EQ(o.status, 0);
      wad::Level expected = Mirrored(level, angles);
      if (angles) {
        // Confirms that Mirrored's formula matches the table before the file is compared.
        for (size_t i = 0; i < facing.size(); ++i) ASSERT_EQ(expected.things[i].angle, facing[i]);
      }
      const std::string want = hexen ? wad::LevelWad(wad::ToHexen(expected)).Bytes() : wad::LevelWad(expected).Bytes();
      EXPECT_EQ(o.after, want);
    }
  }
}

// ---- What a node builder's output must hold ----

TEST(HoldsEditedLevels, EveryEntryOfTheLevelsEditedButTheirGlNodes) {
  const std::vector<std::string> level = {"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                          "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP"};
  // GL node entries, which the rebuilt list may drop or keep without failing the check.
  const std::vector<std::string> gl = {"GL_MAP01", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto without = [](std::vector<std::string> a, const std::string& name) {
    std::erase(a, name);
    return a;
  };
  auto renamed = [](std::vector<std::string> a, const std::string& marker) {
    a[0] = marker;
    return a;
  };
  const std::vector<std::string> second = renamed(level, "MAP02");
  const struct {
    const char* what;
    std::vector<std::string> before, rebuilt;
    std::vector<ByteString> edited;
    bool holds;
  } cases[] = {
      {"the same entries", level, level, {"MAP01"}, true},
      {"GL nodes dropped", with(level, gl), level, {"MAP01"}, true},
      {"GL nodes rebuilt", with(level, gl), with(level, gl), {"MAP01"}, true},
      {"nodes added to a level without them", without(without(without(level, "SEGS"), "SSECTORS"), "NODES"), level,
       {"MAP01"}, true},
      {"REJECT dropped", level, without(level, "REJECT"), {"MAP01"}, false},
      {"the marker renamed", level, renamed(level, "MAP02"), {"MAP01"}, false},
      {"REJECT only in the next level", level, with(without(level, "REJECT"), second), {"MAP01"}, false},
      {"a level not edited dropped", with(level, second), level, {"MAP01"}, true},
      {"every level edited, one dropped", with(level, second), level, {"MAP01", "MAP02"}, false},
      {"no level: every entry", {"THINGS", "PLAYPAL"}, {"THINGS"}, {""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An entry counts only inside its own level: a REJECT found only in MAP02 does not keep
    // MAP01's, and a renamed marker loses the level. A level not named in `edited` may be dropped.
    EXPECT_EQ(HoldsEditedLevels(c.before, c.rebuilt, c.edited), c.holds);
  }
}

}  // namespace
}  // namespace lv
