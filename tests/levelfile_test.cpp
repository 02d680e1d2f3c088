// Opening and checking the level file, the directory image, resource lookups
// (with the checks that keep a stray or missing entry from being used),
// record counts and the file-position trace.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mirror/passes.h"
#include "scaler/passes.h"
#include "tests/support/levels.h"
#include "tests/support/testing.h"
#include "toolkit/levelfile.h"
#include "tools/pwad.h"

namespace lv {
namespace {

using testing::EntryOf;
using testing::Exists;
using testing::FileBytes;
using testing::OpenLevel;
using testing::RowOf;
using testing::TestRun;
using testing::PutFile;

// Adds one sector and one thing to the demo room, so the level's record counts differ from the
// room's own. Its file has eleven directory entries, the count that the accepted case of
// OpenLevelFile's table expects.
wad::Level SmallLevel() {
  wad::Level level = wad::DemoRoom();
  level.sectors.push_back({-16, 200});
  level.things.push_back({-300, 7, 180, 3004, 4});
  return level;
}

// ---- OpenLevelFile ----

struct OpenCase {
  // Label passed to SCOPED_TRACE so that a failing expectation names its case.
  const char* what;
  std::optional<std::string> contents;  // nothing: no such file
  // An empty string in this list expects that row to stay blank.
  std::vector<std::string> rows;        // rows 1, 2, ... afterwards
  // True when OpenLevelFile returns (error -1) and leaves kLevelFile open. False when it ends the
  // run (error 0) with the file closed.
  bool accepted;
  // Whether LEVEL.WAD still exists afterwards. When it does, its bytes must equal `contents`, so
  // no refusal may write to it.
  bool fileLeft;
};

// Signatures are compared byte for byte, so a lower-case "pwad" and an "IWAD" both get the
// not-a-PWAD message. An existing empty file gets the missing-file message and does not survive
// the run. A two-byte file, too short to hold a signature, is kept and refused as not a PWAD.
TEST(OpenLevelFile, ChecksNameSignatureAndEntryCount) {
  // Dropping the last lump of an eleven-entry level gives a header that counts 10 entries, and
  // that count is refused.
  wad::Wad ten = wad::LevelWad(SmallLevel());
  ten.lumps.pop_back();
  const std::string eleven = wad::LevelWad(SmallLevel()).Bytes();
  std::string lowerCase = eleven;
  lowerCase.replace(0, 4, "pwad");
  std::string iwad = eleven;
  iwad.replace(0, 4, "IWAD");
  const char* missing = "The WAD name you have chosen doesn't exist!";
  const char* notPwad = "The WAD name you have chosen is not a PWAD!";
  const OpenCase cases[] = {
      {"no such file", std::nullopt, {missing}, false, false},
      {"existing empty file", std::string(), {missing}, false, false},
      {"lower-case signature", lowerCase, {notPwad}, false, true},
      {"IWAD", iwad, {notPwad}, false, true},
      {"shorter than a signature", std::string("PW"), {notPwad}, false, true},
      {"ten entries", ten.Bytes(),
       {"Number of Directory Entries:  10", "The WAD you have chosen is not a standard level PWAD!"}, false, true},
      {"eleven entries", eleven, {"Number of Directory Entries:  11", ""}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    if (c.contents) PutFile(t.files.fs(), "LEVEL.WAD", *c.contents);
    t.run.record.LevelFileName = "LEVEL.WAD";
    // Catch runs the call and reports how the run ended: error -1 when the call returned, 0 when
    // it ended the run. The kind is Normal in both cases.
    RunEnd end = t.Catch([&] { OpenLevelFile(t.run); });
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    EXPECT_EQ(end.error, c.accepted ? -1 : 0) << "returned (-1) or ended the run (0)";
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(t.Row(static_cast<int>(i) + 1), c.rows[i]);
    EXPECT_EQ(t.files.IsOpen(kLevelFile), c.accepted);
    EXPECT_EQ(Exists(t, "LEVEL.WAD"), c.fileLeft);
    if (c.fileLeft) {
      EXPECT_EQ(FileBytes(t, "LEVEL.WAD"), *c.contents);
    }
    if (c.accepted) {
      EXPECT_EQ(t.run.record.DirectoryEntryCount, 11);
      // Accepting reads the 4-byte signature and the 4-byte entry count, so the 0-based position
      // is 8, where the 32-bit directory pointer begins.
      EXPECT_EQ(t.files.FilePosition(kLevelFile), 8);
    }
  }
}

// ---- ReadDirectoryImage ----

TEST(ReadDirectoryImage, PrintsTheFiguresAndReadsFromTheByteBeforeTheDirectory) {
  TestRun t;
  wad::Wad level = wad::LevelWad(wad::DemoRoom());  // directory at 240, 11 entries
  // The 4-byte trailer after the directory makes the two listing lengths differ. From the
  // directory to the end of the file is 420 - 240 = 180 bytes, against 11 * 16 = 176 bytes of
  // entries.
  level.trailer = "TAIL";
  const std::string bytes = level.Bytes();
  ASSERT_EQ(bytes.size(), 420u);
  LevelDirectory directory = OpenLevel(t, "DEMO.WAD", bytes);
  EXPECT_EQ(directory.DirectoryStart, 240u);
  EXPECT_EQ(directory.LevelFileLength, 420);
  // The image holds exactly the 176 entry bytes and leaves the trailer out.
  EXPECT_EQ(directory.entries, bytes.substr(240, 176));
  const char* rows[] = {"Number of Directory Entries:  11", "Directory Start Pointer:  240", "Length of WAD file:  420",
                        "Length of Directory Listing(1):  180", "Length of Directory Listing(2):  176"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.Row(i + 1), rows[i]);
  // Five figure rows leave the cursor at column 1 of row 6.
  EXPECT_EQ(t.console.screen().row, 6);
  EXPECT_EQ(t.console.screen().column, 1);
}

// ---- The first level's format, and how many levels the file holds ----

// Two levels, `first` and then `second`, in one file.
wad::Wad TwoLevels(wad::Wad first, wad::Wad second) {
  // Only lumps are appended; the header and trailer of `first` stay as they are, so the directory
  // lists both levels' entries in order.
  for (auto& lump : second.lumps) first.lumps.push_back(lump);
  return first;
}

wad::Wad HexenLevel(const std::string& marker = "MAP01") {
  wad::Level level = SmallLevel();
  level.marker = marker;
  // ToHexen converts the level; the format cases below take the converted file's last lump to be
  // BEHAVIOR.
  return wad::LevelWad(wad::ToHexen(level));
}

wad::Wad DoomLevel(const std::string& marker) {
  wad::Level level = SmallLevel();
  level.marker = marker;
  return wad::LevelWad(level);
}

// A level in the text format: its marker, TEXTMAP, ..., ENDMAP.
wad::Wad TextLevel(const std::string& marker) {
  wad::Wad w;
  w.lumps = {{marker, ""}, {"TEXTMAP", "namespace = \"zdoom\";\nthing { x = 10.0; y = 20.0; type = 1; }\n"},
             {"ZNODES", ""}, {"REJECT", ""}, {"BLOCKMAP", ""}, {"BEHAVIOR", "ACS"}, {"ENDMAP", ""}};
  return w;
}

struct FormatCase {
  const char* what;
  std::function<wad::Wad()> level;
  LevelFormat format;
  const char* levelName;
  // Levels counted in the directory image by their markers; 0 when THINGS has no marker before it.
  int64_t levelCount;
};

TEST(ReadDirectoryImage, TellsTheFirstLevelsFormatFromItsOwnEntriesAndCountsTheLevels) {
  const FormatCase cases[] = {
      {"a Doom level", [] { return DoomLevel("MAP01"); }, LevelFormat::kDoom, "MAP01", 1},
      {"a Hexen level, BEHAVIOR last and cut off the image", [] { return HexenLevel(); }, LevelFormat::kHexen, "MAP01",
       1},
      {"a Hexen level with SCRIPTS after BEHAVIOR",
       [] {
         wad::Wad w = HexenLevel();
         w.lumps.push_back({"SCRIPTS", "script 1 open { }"});
         return w;
       },
       LevelFormat::kHexen, "MAP01", 1},
      {"BEHAVIOX last: the eighth letter comes from the file",
       [] {
         // Only the eighth name byte differs from BEHAVIOR, and it is the last byte of the
         // directory. The Doom result shows that the format check compares that byte too.
         wad::Wad w = HexenLevel();
         w.lumps.back().name = "BEHAVIOX";
         return w;
       },
       LevelFormat::kDoom, "MAP01", 1},
      {"BEHAVIOR only in the second level", [] { return TwoLevels(DoomLevel("MAP01"), HexenLevel("MAP02")); },
       LevelFormat::kDoom, "MAP01", 2},
      {"a Hexen level before a Doom level", [] { return TwoLevels(HexenLevel("E1M1"), DoomLevel("E1M2")); },
       LevelFormat::kHexen, "E1M1", 2},
      {"three levels",
       [] { return TwoLevels(TwoLevels(DoomLevel("E2M7"), DoomLevel("E2M8")), HexenLevel("E2M9")); },
       LevelFormat::kDoom, "E2M7", 3},
      {"a level in the text format after a Doom level", [] { return TwoLevels(DoomLevel("MAP07"), TextLevel("MAP08")); },
       LevelFormat::kDoom, "MAP07", 2},
      {"no marker before THINGS",
       [] {
         // The marker is removed and an empty PAD lump appended, which keeps eleven entries. With
         // THINGS first, no level is named or counted, yet the call returns and the format is
         // Doom.
         wad::Wad w = DoomLevel("MAP01");
         w.lumps.erase(w.lumps.begin());
         w.lumps.push_back({"PAD", ""});
         return w;
       },
       LevelFormat::kDoom, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    const std::string bytes = c.level().Bytes();
    LevelDirectory directory;
    RunEnd end = t.Catch([&] { directory = OpenLevel(t, "LEVEL.WAD", bytes); });
    EXPECT_EQ(end.error, -1) << "returned";
    EXPECT_EQ(directory.format, c.format);
    EXPECT_EQ(directory.levelName, c.levelName);
    EXPECT_EQ(directory.levelCount, c.levelCount);
    EXPECT_EQ(t.Row(6), "") << "nothing printed after the figures";
    // Files are closed before the bytes are compared; reading the directory must leave them
    // unchanged.
    t.files.CloseAllFiles();
    EXPECT_EQ(FileBytes(t, "LEVEL.WAD"), bytes);
  }
}

TEST(ReadDirectoryImage, AFirstLevelInTheTextFormatIsRefusedAfterTheFigures) {
  const struct {
    const char* what;
    std::function<wad::Wad()> level;
    const char* line;
  } cases[] = {
      {"alone, padded to 11 entries",
       [] {
         wad::Wad w = TextLevel("MAP01");
         // Four empty PAD lumps bring the seven text-format lumps to eleven entries.
         for (int i = 0; i < 4; ++i) w.lumps.push_back({"PAD" + std::to_string(i), ""});
         return w;
       },
       "Error ** MAP01 is in the text format (UDMF): I can't edit it!"},
      {"before a Doom level", [] { return TwoLevels(TextLevel("E1M1"), DoomLevel("E1M2")); },
       "Error ** E1M1 is in the text format (UDMF): I can't edit it!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    const std::string bytes = c.level().Bytes();
    RunEnd end = t.Catch([&] { OpenLevel(t, "LEVEL.WAD", bytes); });
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    EXPECT_EQ(end.error, 0) << "the run was ended";
    EXPECT_FALSE(end.jobDone);
    // Row 5 is 16 bytes per entry: 176 for eleven entries, and 288 for the seven text lumps
    // followed by an eleven-lump Doom level.
    EXPECT_EQ(t.Row(5), "Length of Directory Listing(2):  " + std::to_string(16 * wad::Parse(bytes)->entries.size()));
    EXPECT_EQ(t.Row(6), c.line);
    EXPECT_EQ(t.Row(7), "");
    // Refusing closes the level file and leaves its bytes as they were.
    EXPECT_FALSE(t.files.IsOpen(kLevelFile));
    EXPECT_EQ(FileBytes(t, "LEVEL.WAD"), bytes);
  }
}

// ---- FindResource ----

// The eleven lumps of a level, VERTEXES as entry 3 and the directory at
// offset 1000.
wad::Wad DirectoryAt1000() {
  wad::Wad w;
  // The lump sizes place the directory at 1000. The 12-byte header plus THINGS 10, LINEDEFS 14,
  // VERTEXES 8, SIDEDEFS 930 and SECTORS 26 bytes sum to 1000, and the empty lumps add nothing.
  // The assert before the lookup loop checks this.
  w.lumps = {{"E1M1", ""},
             {"THINGS", wad::Encode(std::vector<wad::Thing>{{1, 2, 3, 4, 5}})},
             {"LINEDEFS", wad::Encode(std::vector<wad::Linedef>{{0, 1, 1, 0, 0, 0, 0xFFFF}})},
             {"VERTEXES", wad::Encode(std::vector<wad::Vertex>{{1, 2}, {3, 4}})},
             {"SIDEDEFS", std::string(930, 'S')},
             {"SEGS", ""},
             {"SSECTORS", ""},
             {"NODES", ""},
             {"SECTORS", wad::Encode(std::vector<wad::Sector>{{0, 128}})},
             {"REJECT", ""},
             {"BLOCKMAP", ""}};
  return w;
}

// A level with its lumps in the given order of names.
wad::Wad Reordered(const std::vector<std::string>& names) {
  wad::Wad standard = wad::LevelWad(SmallLevel());
  wad::Wad w;
  // Lumps are copied from SmallLevel's file by name, so a moved lump keeps its own data. A name
  // that file lacks gets the contents "data".
  for (const auto& name : names) {
    wad::Lump* lump = standard.Find(name);
    w.lumps.push_back(lump ? *lump : wad::Lump{name, "data"});
  }
  return w;
}

struct FindCase {
  const char* what;
  std::function<std::string()> bytes;
  Lookup lookup;
  int entryRead;  // the directory entry whose fields are read; -1: not usable
};

// A level saved before its first node build: no SEGS, SSECTORS or NODES.
wad::Wad WithoutNodes(const std::string& marker) {
  wad::Level level = SmallLevel();
  level.marker = marker;
  wad::Wad w = wad::LevelWad(level);
  // Removing the three node lumps leaves eight entries, with SECTORS at index 5.
  std::erase_if(w.lumps, [](const wad::Lump& l) { return l.name == "SEGS" || l.name == "SSECTORS" || l.name == "NODES"; });
  return w;
}

TEST(FindResource, FindsTheEntryByItsOwnNameAmongTheLevelsOwnEntries) {
  const FindCase cases[] = {
      {"directory at 1000, VERTEXES in entry 3", [] { return DirectoryAt1000().Bytes(); }, kVertexesLookup, 3},
      {"SECTORS by its own name, not two entries after SSECTORS",
       [] {
         // SSECTORS comes before SEGS and SECTORS before NODES. SECTORS stands at entry 7 and must
         // be matched by its name.
         return Reordered({"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SSECTORS", "SEGS", "SECTORS",
                           "NODES", "REJECT", "BLOCKMAP"})
             .Bytes();
       },
       kSectorsLookup, 7},
      {"SECTORS after REJECT",
       [] {
         // SECTORS at entry 9: the lookup reaches past REJECT to find it.
         return Reordered({"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES",
                           "REJECT", "SECTORS", "BLOCKMAP"})
             .Bytes();
       },
       kSectorsLookup, 9},
      {"eight letters in the last entry",
       [] {
         return Reordered({"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "SEGS", "SSECTORS", "NODES", "SECTORS",
                           "REJECT", "BLOCKMAP", "VERTEXES"})
             .Bytes();
       },
       kVertexesLookup, 10},
      {"SECTORS last, after SSECTORS",
       [] {
         // SECTORS as the last entry, index 10, with its name in the directory's final eight
         // bytes.
         return Reordered({"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES",
                           "REJECT", "BLOCKMAP", "SECTORS"})
             .Bytes();
       },
       kSectorsLookup, 10},
      {"two levels: the first one's entry",
       [] {
         // A second level, the plain demo room as MAP02, follows. THINGS must come from the first
         // level's entry 1, not from MAP02's.
         wad::Wad both = wad::LevelWad(SmallLevel());
         wad::Level second = wad::DemoRoom();
         second.marker = "MAP02";
         for (const auto& lump : wad::LevelWad(second).lumps) both.lumps.push_back(lump);
         return both.Bytes();
       },
       kThingsLookup, 1},
      {"a level without nodes before a whole one: its own SECTORS",
       [] { return TwoLevels(WithoutNodes("MAP01"), DoomLevel("MAP02")).Bytes(); }, kSectorsLookup, 5},
      {"a level without SECTORS before a whole one: none of the next level's",
       [] {
         // Without nodes or SECTORS, MAP01 holds six entries, and the SECTORS entry of MAP02 that
         // follows must not be taken as MAP01's.
         wad::Wad w = WithoutNodes("MAP01");
         std::erase_if(w.lumps, [](const wad::Lump& l) { return l.name == "SECTORS"; });
         return TwoLevels(w, DoomLevel("MAP02")).Bytes();
       },
       kSectorsLookup, -1},
      {"a lump that belongs to no level ends the level",
       [] {
         // PLAYPAL belongs to no level, so it closes MAP01's entries. The SECTORS after it is not
         // MAP01's, and the lookup finds none.
         wad::Wad w = WithoutNodes("MAP01");
         std::erase_if(w.lumps, [](const wad::Lump& l) { return l.name == "SECTORS"; });
         w.lumps.push_back({"PLAYPAL", "palette"});
         w.lumps.push_back({"SECTORS", wad::Encode(std::vector<wad::Sector>{{0, 128}})});
         w.lumps.push_back({"COLORMAP", "map"});
         w.lumps.push_back({"ENDOOM", "end"});
         return w.Bytes();
       },
       kSectorsLookup, -1},
      {"THINGS missing",
       [] {
         wad::Wad w = wad::LevelWad(SmallLevel());
         // Renamed so that no entry carries the name: the lookup is unusable and reads nothing.
         w.Find("THINGS")->name = "THINGZ";
         return w.Bytes();
       },
       kThingsLookup, -1},
      {"a marker whose name holds THINGS is not the THINGS entry",
       [] {
         wad::Wad w = wad::LevelWad(SmallLevel());
         // XTHINGS contains THINGS but does not match it whole, so the real THINGS at entry 1 is
         // still found.
         w.lumps[0].name = "XTHINGS";
         return w.Bytes();
       },
       kThingsLookup, 1},
      {"THINGS spelt across the marker's offset and length fields",
       [] {
         wad::Wad w = wad::LevelWad(SmallLevel());
         // The marker's offset field holds T, H, I, N and its length field G, S, little-endian, so
         // "THINGS" starts the marker's directory entry. The lookup still reads entry 1, matching
         // names only in each entry's name field.
         w.lumps[0].offset = 'T' | 'H' << 8 | 'I' << 16 | uint32_t{'N'} << 24;
         w.lumps[0].length = 'G' | 'S' << 8;
         return w.Bytes();
       },
       kThingsLookup, 1},
  };
  // Confirms DirectoryAt1000's sums: the 32-bit directory pointer at header offset 8 is 1000.
  ASSERT_EQ(wad::Uint32At(DirectoryAt1000().Bytes(), 8), 1000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    const std::string bytes = c.bytes();
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
    // Clearing after the open leaves rows 1 and 2 to hold only what the lookup prints.
    t.console.ClearScreen();
    // Taken before the lookup so that an unusable lookup can be shown to leave the file where it
    // was.
    const int64_t before = t.files.FilePosition(kLevelFile);
    ResourceEntry entry;
    RunEnd end = t.Catch([&] { entry = FindResource(t.run, directory, c.lookup); });
    EXPECT_EQ(end.error, -1) << "the lookup returned";
    EXPECT_EQ(entry.index, c.entryRead);
    EXPECT_EQ(entry.usable, c.entryRead >= 0);
    if (c.entryRead < 0) {
      EXPECT_EQ(t.files.FilePosition(kLevelFile), before) << "nothing read";
      EXPECT_EQ(t.Row(1), "");
      continue;
    }
    const wad::Entry expected = wad::Parse(bytes)->entries.at(static_cast<size_t>(c.entryRead));
    EXPECT_EQ(entry.ResourceStart, expected.offset);
    EXPECT_EQ(entry.ResourceLength, expected.length);
    // The entry is read from its first byte (position 1049 for entry 3 of a
    // directory at 1000): the two fields leave the file 8 bytes further.
    const int64_t entryPosition = directory.DirectoryStart + 16 * c.entryRead + 1;
    // Worked through: a directory at 1000 and entry 3 put the entry at 0-based 1048, and the file
    // ends at 1056.
    EXPECT_EQ(t.files.FilePosition(kLevelFile), entryPosition - 1 + 8);
    // Rows 1 and 2 print the lookup's labels with the start and length read, and the cursor moves
    // on to row 3.
    EXPECT_EQ(t.Row(1), std::string(c.lookup.startLabel) + " " + std::to_string(expected.offset));
    EXPECT_EQ(t.Row(2), std::string(c.lookup.lengthLabel) + " " + std::to_string(expected.length));
    EXPECT_EQ(t.console.screen().row, 3);
  }
}

// A name in the last entry is read whole, its eighth byte too.
TEST(FindResource, TheLastEntrysEighthNameByteCounts) {
  const struct {
    const char* lastName;
    bool usable;
  } cases[] = {{"SECTORS", true}, {"SECTORS1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastName);
    TestRun t;
    // SECTORS is put last so that its name is the directory's final eight bytes.
    wad::Wad w = Reordered({"MAP01", "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "NODES", "REJECT",
                            "SSECTORS", "BLOCKMAP", "SECTORS"});
    w.lumps.back().name = c.lastName;
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", w.Bytes());
    ResourceEntry entry;
    RunEnd end = t.Catch([&] { entry = FindResource(t.run, directory, kSectorsLookup); });
    EXPECT_EQ(end.error, -1) << "the lookup returned";
    EXPECT_EQ(entry.usable, c.usable);
  }
}

// A lookup that cannot be used, or a resource that does not lie inside the
// file, ends its pass before it writes anything.
struct RefusedCase {
  const char* what;
  std::function<wad::Wad()> level;
  // The pass run for the case; it takes the run and the directory image.
  void (*pass)(Run&, const LevelDirectory&);
  const char* message;
  // Normal: the run is ended, the error is on row 1 and the file is closed. Stop: the
  // resource-area message appears somewhere on the screen.
  RunEnd::Kind kind;
};

TEST(ResourceChecks, UnusableEntriesAndResourcesPastTheEndWriteNothing) {
  // Returns a factory for SmallLevel's file with the lump `from` renamed `to`, so no entry carries
  // the name the pass looks up.
  auto renamed = [](const char* from, const char* to) {
    return [from, to] {
      wad::Wad w = wad::LevelWad(SmallLevel());
      w.Find(from)->name = to;
      return w;
    };
  };
  const RefusedCase cases[] = {
      {"VERTEXES missing", renamed("VERTEXES", "VERTICES"), ScaleVertices,
       "Error ** I can't find the VERTEXES entry!", RunEnd::Kind::Normal},
      {"THINGS missing", renamed("THINGS", "THINGZ"), ScaleThings, "Error ** I can't find the THINGS entry!",
       RunEnd::Kind::Normal},
      {"THINGS missing (mirror)", renamed("THINGS", "THINGZ"), MirrorThings,
       "Error ** I can't find the THINGS entry!", RunEnd::Kind::Normal},
      {"LINEDEFS missing", renamed("LINEDEFS", "LINES"), SwapLinedefVertices,
       "Error ** I can't find the LINEDEFS entry!", RunEnd::Kind::Normal},
      {"SECTORS only in the next level",
       [] {
         wad::Wad w = WithoutNodes("MAP01");
         std::erase_if(w.lumps, [](const wad::Lump& l) { return l.name == "SECTORS"; });
         return TwoLevels(w, DoomLevel("MAP02"));
       },
       ScaleSectorHeights, "Error ** I can't find the SECTORS entry!", RunEnd::Kind::Normal},
      {"VERTEXES running past the end of the file",
       [] {
         wad::Wad w = wad::LevelWad(SmallLevel());
         // 4000 bytes from VERTEXES' start reach past the end of this small file.
         w.Find("VERTEXES")->length = 4000;
         return w;
       },
       ScaleVertices, "Error ** There is slight prob with the resource area...[gulp!]", RunEnd::Kind::Stop},
      {"THINGS starting past the end of the file",
       [] {
         wad::Wad w = wad::LevelWad(SmallLevel());
         w.Find("THINGS")->offset = 100000;
         return w;
       },
       ScaleThings, "Error ** There is slight prob with the resource area...[gulp!]", RunEnd::Kind::Stop},
      {"LINEDEFS whose offset and length wrap around 32 bits",
       [] {
         wad::Wad w = wad::LevelWad(SmallLevel());
         // 0xFFFFFFF2 + 28 is 2^32 + 14. A 32-bit sum would wrap that to 14, inside the file, yet
         // the pass still stops.
         w.Find("LINEDEFS")->offset = 0xFFFFFFF2u;
         w.Find("LINEDEFS")->length = 28;
         return w;
       },
       SwapLinedefVertices, "Error ** There is slight prob with the resource area...[gulp!]", RunEnd::Kind::Stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    // Factor 2 lets the scaling passes change values, so unchanged bytes afterwards show that
    // nothing was written.
    t.run.record.ScaleFactor = 2;
    const std::string bytes = c.level().Bytes();
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
    t.console.ClearScreen();
    RunEnd end = t.Catch([&] { c.pass(t.run, directory); });
    EXPECT_EQ(end.kind, c.kind);
    if (c.kind == RunEnd::Kind::Normal) {
      EXPECT_EQ(end.error, 0) << "the run was ended, not returned from";
      EXPECT_FALSE(t.files.IsOpen(kLevelFile));
      EXPECT_EQ(t.Row(1), c.message) << "nothing printed before the message";
    } else {
      // A stop leaves its message on whatever row the pass reached, so only the message's presence
      // is checked.
      EXPECT_NE(RowOf(t, c.message), 0);
    }
    // Stopped passes are not checked to close the file, so every file is closed here before the
    // bytes are read.
    t.files.CloseAllFiles();
    EXPECT_EQ(FileBytes(t, "LEVEL.WAD"), bytes);
  }
}

TEST(ResourceChecks, AResourceOfLength0IsNoRecordsWhereverItsOffsetPoints) {
  const struct {
    const char* what;
    const char* lump;
    uint32_t offset;
    void (*pass)(lv::Run&, const LevelDirectory&);
    const char* countLine;
  } cases[] = {
      {"VERTEXES past the end of the file", "VERTEXES", 100000, ScaleVertices, "Number of Vertices:  0"},
      {"THINGS far past the end of the file", "THINGS", 9000000, MirrorThings, "Number of Things:  0"},
      {"LINEDEFS over the header", "LINEDEFS", 4, SwapLinedefVertices, "Number of Linedefs:  0"},
      {"SECTORS at 0", "SECTORS", 0, ScaleSectorHeights, "Number of Sectors:  0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    t.run.record.ScaleFactor = 2;
    wad::Wad w = wad::LevelWad(SmallLevel());
    // The offset is moved past the end, over the header or to 0. With length 0, none of these is
    // treated as a resource outside the file.
    w.Find(c.lump)->offset = c.offset;
    w.Find(c.lump)->length = 0;
    const std::string bytes = w.Bytes();
    LevelDirectory directory = OpenLevel(t, "LEVEL.WAD", bytes);
    t.console.ClearScreen();
    RunEnd end = t.Catch([&] { c.pass(t.run, directory); });
    EXPECT_EQ(end.error, -1) << "the pass returned";
    // Rows 1 and 2 are the lookup's start and length lines, so the record count lands on row 3.
    EXPECT_EQ(t.Row(3), c.countLine);
    t.files.CloseAllFiles();
    EXPECT_EQ(FileBytes(t, "LEVEL.WAD"), bytes);
  }
}

// ---- CountRecords ----

TEST(CountRecords, CountsWholeRecordsInsideTheFileAndStopsOtherwise) {
  // The cases imply these record sizes: 4 bytes per vertex (16 → 4), 10 per thing (30 → 3), 14 per
  // linedef (28 → 2) and 26 per sector (52 → 2). A length that is not a multiple, such as 14 bytes
  // of vertices or 27 of sectors, stops the run.
  const struct {
    const char* what;
    const Lookup& lookup;
    uint32_t start, length;
    int64_t count;  // -1: the resource-area message and the stop report
    const char* line;
  } cases[] = {
      {"VERTEXES of 14 bytes", kVertexesLookup, 100, 14, -1, nullptr},
      {"VERTEXES of 0 bytes", kVertexesLookup, 100, 0, 0, "Number of Vertices:  0"},
      {"VERTEXES of 0 bytes past the end of the file", kVertexesLookup, 5000, 0, 0, "Number of Vertices:  0"},
      {"THINGS of 0 bytes at offset 2^32 - 1", kThingsLookup, 0xFFFFFFFFu, 0, 0, "Number of Things:  0"},
      {"VERTEXES of 16 bytes", kVertexesLookup, 100, 16, 4, "Number of Vertices:  4"},
      {"THINGS of 25 bytes", kThingsLookup, 100, 25, -1, nullptr},
      {"THINGS of 30 bytes", kThingsLookup, 100, 30, 3, "Number of Things:  3"},
      {"LINEDEFS of 28 bytes", kLinedefsLookup, 100, 28, 2, "Number of Linedefs:  2"},
      {"SECTORS of 52 bytes", kSectorsLookup, 100, 52, 2, "Number of Sectors:  2"},
      {"SECTORS of 27 bytes", kSectorsLookup, 100, 27, -1, nullptr},
      {"ending at the last byte", kVertexesLookup, 988, 12, 3, "Number of Vertices:  3"},
      {"ending one record past it", kVertexesLookup, 992, 12, -1, nullptr},
      {"start and length past 2^32", kVertexesLookup, 0xFFFFFFF0u, 32, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t;
    LevelDirectory directory;
    // The file is taken as 1000 bytes long, and a resource must end at or before it. 988 + 12 =
    // 1000 passes and 992 + 12 = 1004 stops. 0xFFFFFFF0 + 32 stops even though it wraps to 16 in
    // 32 bits.
    directory.LevelFileLength = 1000;
    ResourceEntry entry{58, true, c.start, c.length};
    // -2 marks a count that was never assigned, distinct from the table's -1.
    int64_t count = -2;
    RunEnd end = t.Catch([&] { count = CountRecords(t.run, directory, entry, c.lookup); });
    if (c.count < 0) {
      EXPECT_EQ(end.kind, RunEnd::Kind::Stop);
      // A stop prints only the resource-area message and nothing after it.
      EXPECT_EQ(t.Row(1), "Error ** There is slight prob with the resource area...[gulp!]");
      EXPECT_EQ(t.Row(2), "");
    } else {
      EXPECT_EQ(end.error, -1) << "returned";
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(t.Row(1), c.line);
      // A count prints one row and leaves the cursor on row 2.
      EXPECT_EQ(t.console.screen().row, 2);
    }
  }
}

// ---- ShowFilePosition ----

TEST(ShowFilePosition, ShowsThePositionAtRow2Column55AndReturnsTheCursor) {
  // SeekFile takes 1-based positions while the trace shows 0-based ones: seeking to 1050 shows
  // 1049. Up to 9999999 the number follows the label on row 2. From 10000000 on, the label stands
  // alone and the number goes to row 3, columns 1 to 10, with a blank on each side.
  const struct {
    int64_t seekTo;
    int traceReturnRow;
    std::string row2;  // from column 55 on, trailing blanks dropped
    std::string row3;  // columns 1 to 10
  } cases[] = {
      {1, 14, "Current FilePos:  0", std::string(10, ' ')},
      {1050, 13, "Current FilePos:  1049", std::string(10, ' ')},
      {10000000, 14, "Current FilePos:  9999999", std::string(10, ' ')},
      {10000001, 13, "Current FilePos:", " 10000000 "},
      {16777221, 14, "Current FilePos:", " 16777220 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seekTo);
    // The second argument is the row the trace returns the cursor to; the cases alternate 14 and
    // 13.
    TestRun t("LVSCALER", c.traceReturnRow);
    PutFile(t.files.fs(), "F.WAD", "PWAD");
    t.files.OpenBinaryFile("F.WAD", kLevelFile);
    t.files.SeekFile(kLevelFile, c.seekTo);
    // The cursor is moved away first, so ending at column 1 of traceReturnRow comes from the trace
    // itself.
    t.console.MoveCursor(20, 7);
    ShowFilePosition(t.run);
    // 54 blanks put the text at column 55.
    EXPECT_EQ(t.Row(2), std::string(54, ' ') + c.row2);
    EXPECT_EQ(t.RowText(3).substr(0, 10), c.row3);
    EXPECT_EQ(t.console.screen().row, c.traceReturnRow);
    EXPECT_EQ(t.console.screen().column, 1);
    EXPECT_EQ(t.files.FilePosition(kLevelFile), c.seekTo - 1) << "the trace does not move the file";
  }
}

// ---- Levels past 16 MiB ----

TEST(LargeLevel, FieldsPast16MiBAreRewrittenAtTheirOwnBytes) {
  TestRun t;
  wad::Wad w = wad::LevelWad(wad::DemoRoom());
  // The filler sizes SIDEDEFS so that VERTEXES starts at 16777219, as the assert below checks.
  w.Find("SIDEDEFS")->data = std::string(16777219 - 12 - 10 - 56, '\x55');
  // Two vertices make 8 bytes; 16383 doubles to 32766, which still fits in int16.
  w.Find("VERTEXES")->data = wad::Encode(std::vector<wad::Vertex>{{10, -20}, {-3, 16383}});
  const std::string bytes = w.Bytes();
  const wad::Entry vertexes = EntryOf(bytes, "VERTEXES");
  ASSERT_EQ(vertexes.offset, 16777219u) << "odd, above 2^24, not a single-precision value";
  // The directory starts 34 bytes past VERTEXES' start, at 16777253.
  ASSERT_EQ(wad::Uint32At(bytes, 8), 16777219u + 8 + 26);

  std::string expected = bytes;
  // Expected bytes: each vertex coordinate doubled at its own offset, the first thing's first two
  // fields doubled to 256 and 128, and every other byte unchanged.
  wad::PutInt16(expected, vertexes.offset + 0, 20);
  wad::PutInt16(expected, vertexes.offset + 2, -40);
  wad::PutInt16(expected, vertexes.offset + 4, -6);
  wad::PutInt16(expected, vertexes.offset + 6, 32766);
  const wad::Entry things = EntryOf(bytes, "THINGS");
  wad::PutInt16(expected, things.offset + 0, 256);
  wad::PutInt16(expected, things.offset + 2, 128);

  t.run.record.ScaleFactor = 2;
  LevelDirectory directory = OpenLevel(t, "BIG.WAD", bytes);
  EXPECT_EQ(directory.DirectoryStart, 16777253u);
  // The printed figure is rounded to seven significant digits, while DirectoryStart keeps the
  // exact value.
  EXPECT_EQ(t.Row(2), "Directory Start Pointer:  1.677725E+07");
  t.console.ClearScreen();
  // Starting at row 12 puts the VERTEXES lookup's lines on rows 12 and 13.
  t.console.MoveCursor(12, 1);
  RunEnd end = t.Catch([&] {
    ScaleVertices(t.run, directory);
    ScaleThings(t.run, directory);
  });
  EXPECT_EQ(end.error, -1);
  // The printed start is rounded, yet the writes compared below must land at 16777219 exactly.
  EXPECT_EQ(t.Row(12), "Start of resource VERTEXES:  1.677722E+07");
  EXPECT_EQ(t.Row(13), "Length of resource VERTEXES:  8");
  t.files.CloseAllFiles();
  const std::string after = FileBytes(t, "BIG.WAD");
  ASSERT_EQ(after.size(), expected.size());
  // Scans for the first byte that differs so that a failure names its offset.
  size_t firstDifference = 0;
  while (firstDifference < after.size() && after[firstDifference] == expected[firstDifference]) ++firstDifference;
  EXPECT_EQ(firstDifference, after.size()) << "first wrong byte at offset " << firstDifference;
}

TEST(LargeLevel, TheTraceShowsPositionsPast16MiBExactly) {
  TestRun t;
  wad::Wad w = wad::LevelWad(wad::DemoRoom());
  w.Find("SIDEDEFS")->data = std::string(16777219 - 12 - 10 - 56, '\x55');
  const std::string bytes = w.Bytes();
  // Factor 1; only the trace's last shown position is checked.
  t.run.record.ScaleFactor = 1;
  LevelDirectory directory = OpenLevel(t, "BIG.WAD", bytes);
  t.console.ClearScreen();
  t.console.MoveCursor(12, 1);
  RunEnd end = t.Catch([&] { ScaleVertices(t.run, directory); });
  EXPECT_EQ(end.error, -1);
  // The last trace, after the last field written: 16777219 + 16 bytes.
  EXPECT_EQ(t.RowText(3).substr(0, 10), " 16777235 ");
}

}  // namespace
}  // namespace lv
