// The backup copy before the first write and the hand-off to the node
// builder after the passes, with stand-in node builders written as scripts.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/levels.h"
#include "tests/support/testing.h"
#include "toolkit/handoff.h"
#include "toolkit/levelfile.h"
#include "tools/pwad.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using testing::ExpectTitleBar;
using testing::Exists;
using testing::FileBytes;
using testing::SystemRun;
using testing::TestRun;
using testing::WriteFile;

// Every file under the run's directory, as relative paths with "/".
std::set<std::string> FilesIn(const TestRun& t) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(t.dir.path()))
    if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(t.dir.path()).generic_string());
  return names;
}

// The tests compare against fresh calls to Level() after a run, so they rely on each call giving
// the same bytes.
std::string Level() { return wad::LevelWad(wad::DemoRoom()).Bytes(); }

// ---- BackupName ----

TEST(BackupName, CutsAtTheFirstDotOfTheLastPartOfTheName) {
  // Only the last part after either kind of separator is cut, at its first dot. LEVEL.V2.WAD loses
  // .V2.WAD, the dot in the folder MAPS.D is kept, and E1M1, with no dot, just gains .BAK. The
  // stem keeps its case while the suffix is always upper-case BAK, and .WAD, whose dot comes
  // first, leaves an empty stem.
  const struct {
    const char* typed;
    const char* backup;
  } cases[] = {
      {"MAP01.WAD", "MAP01.BAK"},
      {"C:\\DOOM.2\\MAP.WAD", "C:\\DOOM.2\\MAP.BAK"},
      {"../MAPS/MAP.WAD", "../MAPS/MAP.BAK"},
      {"..\\MAPS\\MAP.WAD", "..\\MAPS\\MAP.BAK"},
      {"LEVEL.V2.WAD", "LEVEL.BAK"},
      {"E1M1", "E1M1.BAK"},
      {"MAPS.D/E1M1", "MAPS.D/E1M1.BAK"},
      {"map01.wad", "map01.BAK"},
      {".WAD", ".BAK"},
  };
  // The typed name is streamed with any failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.typed), c.backup) << c.typed;
}

// ---- BackupLevelFile ----

struct BackupCase {
  const char* typed;
  const char* onDisk;  // where the level is, from the run's directory
  const char* backup;  // where the copy must be
  const char* cwd;     // the current directory, from the run's directory
};

TEST(BackupLevelFile, CopiesTheLevelByteForByteAndOpensItAgain) {
  // Backslashes in the typed name act as folder separators on disk. A name typed in another case
  // still finds the file, while the backup takes the typed case. Names holding shell characters
  // such as ;, $( ), backquotes, | and > must be copied as plain names.
  const BackupCase cases[] = {
      {"MAP01.WAD", "MAP01.WAD", "MAP01.BAK", ""},
      {"E1M1", "E1M1", "E1M1.BAK", ""},
      {"map01.wad", "map01.wad", "map01.BAK", ""},
      {"LEVEL.V2.WAD", "LEVEL.V2.WAD", "LEVEL.BAK", ""},
      {"maps.v2/MAP.WAD", "maps.v2/MAP.WAD", "maps.v2/MAP.BAK", ""},
      {"maps.v2\\MAP.WAD", "maps.v2/MAP.WAD", "maps.v2/MAP.BAK", ""},
      {"..\\MAPS\\MAP.WAD", "MAPS/MAP.WAD", "MAPS/MAP.BAK", "cwd"},
      {"MAP01.WAD", "map01.wad", "MAP01.BAK", ""},
      {"my map.wad", "my map.wad", "my map.BAK", ""},
      {"a;touch PWNED;b.wad", "a;touch PWNED;b.wad", "a;touch PWNED;b.BAK", ""},
      {"$(touch PWNED).wad", "$(touch PWNED).wad", "$(touch PWNED).BAK", ""},
      {"`touch PWNED`.wad", "`touch PWNED`.wad", "`touch PWNED`.BAK", ""},
      {"a|touch PWNED.wad", "a|touch PWNED.wad", "a|touch PWNED.BAK", ""},
      {"a>PWNED.wad", "a>PWNED.wad", "a>PWNED.BAK", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SystemRun t;
    const std::string bytes = Level();
    // For a bare name, parent_path is the run's directory itself, which already exists, so this
    // only makes the folders of nested cases.
    fs::create_directories((t.dir.path() / c.onDisk).parent_path());
    WriteFile(t.dir.path() / c.onDisk, bytes);
    // An empty cwd keeps the current directory; otherwise the run moves into a child folder so
    // that ..\MAPS leads back into the run's directory.
    if (*c.cwd) {
      fs::create_directory(t.dir.path() / c.cwd);
      fs::current_path(t.dir.path() / c.cwd);
    }
    t.run.record.LevelFileName = c.typed;
    // Catch runs both steps and reports how the run ended; error -1 means both returned without
    // ending it.
    RunEnd end = t.Catch([&] {
      OpenLevelFile(t.run);
      BackupLevelFile(t.run);
    });
    EXPECT_EQ(end.error, -1) << "returned";
    EXPECT_EQ(t.Row(2), std::string("Backing up ") + c.typed + " to " + BackupName(c.typed) + "...");
    // After the copy the level must be open again as file 1, rewound to its start, so reading
    // resumes from the header.
    EXPECT_TRUE(t.files.IsOpen(kLevelFile));
    EXPECT_EQ(t.files.FilePosition(kLevelFile), 0);
    EXPECT_EQ(t.files.ReadBytes(kLevelFile, 4), "PWAD") << "file 1 is the level";
    t.files.CloseAllFiles();
    EXPECT_EQ(FileBytes(t, c.onDisk), bytes);
    EXPECT_EQ(FileBytes(t, c.backup), bytes);
    // Exactly the level and its copy are there, with no file named PWNED and none made by a >
    // redirect.
    EXPECT_EQ(FilesIn(t), (std::set<std::string>{c.onDisk, c.backup})) << "nothing else was made";
  }
}

// A level already named .BAK is its own backup. MAP.bak gives MAP.BAK, which the case-blind lookup
// shown above treats as the same file.
TEST(BackupLevelFile, ABackupThatIsTheLevelItselfEndsTheRunBeforeAnyWrite) {
  const struct {
    const char* typed;
    const char* onDisk;
  } cases[] = {{"MAP.BAK", "MAP.BAK"}, {"MAP.bak", "MAP.bak"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SystemRun t;
    const std::string bytes = Level();
    WriteFile(t.dir.path() / c.onDisk, bytes);
    t.run.record.LevelFileName = c.typed;
    RunEnd end = t.Catch([&] {
      OpenLevelFile(t.run);
      BackupLevelFile(t.run);
    });
    // The run ends normally with error 0 after the Error row, the level is closed, its bytes are
    // untouched and no copy is made.
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    EXPECT_EQ(end.error, 0) << "the run was ended";
    EXPECT_EQ(t.Row(3), std::string("Error ** I can't make the backup ") + BackupName(c.typed) + "!");
    EXPECT_FALSE(t.files.IsOpen(kLevelFile));
    EXPECT_EQ(FileBytes(t, c.onDisk), bytes);
    EXPECT_EQ(FilesIn(t), (std::set<std::string>{c.onDisk}));
  }
}

// ---- RunNodeBuilder ----

const std::string kTitle = std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Reverso v1.0" + std::string(21, ' ');
const char* kClosing = "Done.  Your PWAD has been fully flipped!";
const char* kNeedNodeBuilder = "You need to use a node builder like BSP (by Varnhollow) to use this wad.";

// What the stand-in node builders write before their own trailer: the level
// they are given, whole.
const char* kCopyLevelToTmp = "cp -- \"$1\" TMP.WAD\n";

// Writes a stand-in node builder: a shell script named bsp.exe.
void WriteNodeBuilder(const TestRun& t, const std::string& body) {
  // The shebang line lets the system start the script directly.
  WriteFile(t.dir.path() / "bsp.exe", "#!/bin/sh\n" + body);
  // Owner execute is what makes the script runnable; group and others only read it.
  fs::permissions(t.dir.path() / "bsp.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The level named `name` open as file 1, as the passes leave it; then the hand-off.
RunEnd HandOff(TestRun& t, const std::string& name) {
  // The name is set as typed and the file is opened under it, which is the state the passes leave
  // before the hand-off.
  t.run.record.LevelFileName = name;
  t.files.OpenBinaryFile(name, kLevelFile);
  return t.Catch([&] { RunNodeBuilder(t.run, kTitle, kClosing); });
}

TEST(RunNodeBuilder, WithoutANodeBuilderTellsTheUserAndLeavesTheLevel) {
  // An absent bsp.exe and an empty one both count as no node builder; the empty one is also
  // removed, as the last check shows.
  for (bool emptyBspPresent : {false, true}) {
    SCOPED_TRACE(emptyBspPresent ? "empty bsp.exe" : "no bsp.exe");
    SystemRun t;
    const std::string bytes = Level();
    WriteFile(t.dir.path() / "MAP01.WAD", bytes);
    if (emptyBspPresent) WriteFile(t.dir.path() / "bsp.exe", "");
    // This text must not survive: the hand-off redraws the screen under the title bar, so row 2
    // holds its own message.
    t.console.PrintText("left from the passes", true);
    RunEnd end = HandOff(t, "MAP01.WAD");
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    EXPECT_EQ(end.error, 0);
    ExpectTitleBar(t.console.screen(), kTitle);
    EXPECT_EQ(t.Row(2), kNeedNodeBuilder);
    EXPECT_EQ(t.Row(3), "");
    EXPECT_EQ(t.Row(4), kClosing);
    EXPECT_EQ(t.Row(5), "");
    // Exactly one bell rings, the level is closed and it keeps its bytes.
    EXPECT_EQ(t.display.bells, 1);
    EXPECT_FALSE(t.files.IsOpen(kLevelFile));
    EXPECT_EQ(FileBytes(t, "MAP01.WAD"), bytes);
    EXPECT_EQ(FilesIn(t), (std::set<std::string>{"MAP01.WAD"})) << "no bsp.exe left";
  }
}

TEST(RunNodeBuilder, PutsTheRebuiltLevelInPlaceAndShowsTheRows) {
  SystemRun t;
  WriteFile(t.dir.path() / "MAP01.WAD", Level());
  const std::string builder =
      std::string("echo \"bsp: rebuilding $1\"\n") + kCopyLevelToTmp + "printf 'REBUILT %s' \"$1\" >> TMP.WAD\n";
  WriteNodeBuilder(t, builder);
  RunEnd end = HandOff(t, "MAP01.WAD");
  EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
  EXPECT_EQ(end.error, 0);
  ExpectTitleBar(t.console.screen(), kTitle);
  const char* rows[] = {"", "", "", "Building Blockmap and Node Trees for MAP01.WAD...", "bsp: rebuilding MAP01.WAD",
                        "", kClosing, ""};
  // Rows 2 to 4 stay blank, row 5 announces the build, row 6 is the builder's own output, then
  // come a blank row, the closing text and another blank row.
  for (int row = 2; row <= 9; ++row) EXPECT_EQ(t.Row(row), rows[row - 2]) << "row " << row;
  EXPECT_EQ(t.display.bells, 1);
  EXPECT_EQ(FileBytes(t, "MAP01.WAD"), Level() + "REBUILT MAP01.WAD");
  EXPECT_EQ(FileBytes(t, "bsp.exe"), "#!/bin/sh\n" + builder);
  // TMP.WAD ends up in the level's place rather than beside it, and bsp.exe stays exactly as
  // written.
  EXPECT_EQ(FilesIn(t), (std::set<std::string>{"MAP01.WAD", "bsp.exe"})) << "no TMP.WAD left";
}

TEST(RunNodeBuilder, WithoutARebuiltTmpWadTheLevelKeepsItsBytes) {
  // Each case either leaves no usable TMP.WAD or ends with a non-zero status. The status wins even
  // when a TMP.WAD was written.
  const struct {
    const char* what;
    const char* builder;
    std::vector<const char*> stale;  // the names of TMP.WADs there before
    const char* error;
  } cases[] = {
      {"writes nothing", "echo 'bsp: nothing done'\n", {}, "Error ** No TMP.WAD from the node builder; MAP01.WAD keeps its edits."},
      {"writes an empty TMP.WAD", "echo 'bsp: nothing done'\n: > TMP.WAD\n", {},
       "Error ** TMP.WAD from the node builder is empty; MAP01.WAD keeps its edits."},
      {"a stale TMP.WAD and writes nothing", "echo 'bsp: nothing done'\n", {"TMP.WAD"},
       "Error ** No TMP.WAD from the node builder; MAP01.WAD keeps its edits."},
      {"stale TMP.WAD and tmp.wad and writes nothing", "echo 'bsp: nothing done'\n", {"TMP.WAD", "tmp.wad"},
       "Error ** No TMP.WAD from the node builder; MAP01.WAD keeps its edits."},
      {"fails", "echo 'bsp: nothing done'\nexit 3\n", {"TMP.WAD"},
       "Error ** The node builder ended with status 3; MAP01.WAD keeps its edits."},
      {"writes its TMP.WAD, then fails", "echo 'bsp: nothing done'\ncp MAP01.WAD TMP.WAD\nexit 1\n", {},
       "Error ** The node builder ended with status 1; MAP01.WAD keeps its edits."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SystemRun t;
    const std::string bytes = Level();
    WriteFile(t.dir.path() / "MAP01.WAD", bytes);
    // Stale files carry STALE after the level's bytes, so moving one into place would fail the
    // byte check below.
    for (const char* stale : c.stale) WriteFile(t.dir.path() / stale, bytes + "STALE");
    WriteNodeBuilder(t, c.builder);
    RunEnd end = HandOff(t, "MAP01.WAD");
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    // ExitStatus is 1 for every failure, whatever status the builder itself returned.
    EXPECT_EQ(ExitStatus(end), 1);
    EXPECT_EQ(FileBytes(t, "MAP01.WAD"), bytes);
    EXPECT_EQ(t.Row(5), "Building Blockmap and Node Trees for MAP01.WAD...");
    EXPECT_EQ(t.Row(6), "bsp: nothing done");
    // The Error line is the last one: no closing text, no bell.
    EXPECT_EQ(t.Row(7), c.error);
    EXPECT_EQ(t.Row(8), "");
    EXPECT_EQ(t.Row(9), "");
    // A failure rings no bell, unlike the success path with its one.
    EXPECT_EQ(t.display.bells, 0);
    for (const char* stale : c.stale) {
      EXPECT_FALSE(Exists(t, stale)) << stale << ": stale TMP.WADs are removed before bsp runs";
    }
  }
}

TEST(RunNodeBuilder, TheNodeBuilderGetsTheLevelNameAsOneArgumentAndNoShell) {
  const struct {
    const char* typed;
    const char* onDisk;
  } cases[] = {
      {"MAP01.WAD", "MAP01.WAD"},
      {"my map.wad", "my map.wad"},
      {"a;touch PWNED;b.wad", "a;touch PWNED;b.wad"},
      {"$(touch PWNED).wad", "$(touch PWNED).wad"},
      {"a>PWNED.wad", "a>PWNED.wad"},
      {"maps\\MAP01.WAD", "maps/MAP01.WAD"},
      {"map01.wad", "MAP01.WAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SystemRun t;
    fs::create_directories((t.dir.path() / c.onDisk).parent_path());
    WriteFile(t.dir.path() / c.onDisk, Level());
    // $# gives the argument count and $1 the name, both appended after the copied level, so a name
    // split by a shell would show a count other than 1.
    WriteNodeBuilder(t, std::string(kCopyLevelToTmp) + "printf '%s|%s' \"$#\" \"$1\" >> TMP.WAD\n");
    RunEnd end = HandOff(t, c.typed);
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    // The screen shows the name as typed, while the builder gets the name found on disk:
    // backslashes become slashes and map01.wad becomes MAP01.WAD.
    EXPECT_EQ(t.Row(5), std::string("Building Blockmap and Node Trees for ") + c.typed + "...");
    // The node builder is given the file's own name on disk.
    EXPECT_EQ(FileBytes(t, c.onDisk), Level() + "1|" + c.onDisk);
    // No PWNED file and no redirect output appear beside the level and bsp.exe.
    EXPECT_EQ(FilesIn(t), (std::set<std::string>{c.onDisk, "bsp.exe"}));
  }
}

TEST(RunNodeBuilder, LinksTmpWadNamesAndOptionLikeNamesEndRebuiltInPlace) {
  // The stand-in refuses a name that looks like an option, notes the name it
  // is given, and opens its output before it reads the level, as a node
  // builder may.
  auto builder = [](const char* output) {
    // The case line turns a leading - into an error with status 2. ARG records $1 with no newline.
    // exec 3> truncates the output before cat reads the level, so handing over a level that is
    // itself the output would lose its bytes.
    return std::string("case \"$1\" in -*) echo \"bsp: unknown option $1\"; exit 2;; esac\n") +
           "printf '%s' \"$1\" > ARG\nexec 3> " + output + "\ncat -- \"$1\" >&3\nprintf REBUILT >&3\n";
  };
  // Links must rebuild their target and stay links. A level named TMP.WAD or tmp.wad must survive
  // the builder writing either spelling, and -o.wad must reach the builder as ./-o.wad.
  const struct {
    const char* what;
    const char* typed;
    const char* file;    // where the level's bytes are
    const char* link;    // a symbolic link to it under the typed name; nullptr: none
    const char* output;  // the name the node builder writes
    const char* arg;     // the name it must be given; nullptr: any
  } cases[] = {
      {"a symbolic link", "DEMO.WAD", "maps/REAL.WAD", "DEMO.WAD", "TMP.WAD", "DEMO.WAD"},
      {"a link in another folder", "maps/LINK.WAD", "REAL.WAD", "maps/LINK.WAD", "TMP.WAD", "maps/LINK.WAD"},
      {"TMP.WAD", "TMP.WAD", "TMP.WAD", nullptr, "TMP.WAD", nullptr},
      {"tmp.wad typed as TMP.WAD", "TMP.WAD", "tmp.wad", nullptr, "TMP.WAD", nullptr},
      {"TMP.WAD, the node builder writing tmp.wad", "TMP.WAD", "TMP.WAD", nullptr, "tmp.wad", nullptr},
      {"a name like an option", "-o.wad", "-o.wad", nullptr, "TMP.WAD", "./-o.wad"},
      {"TMP.WAD in another folder", "maps/TMP.WAD", "maps/TMP.WAD", nullptr, "TMP.WAD", "maps/TMP.WAD"},
      {"a link to TMP.WAD", "MAP01.WAD", "TMP.WAD", "MAP01.WAD", "TMP.WAD", nullptr},
      {"a link to tmp.wad, the node builder writing tmp.wad", "MAP01.WAD", "tmp.wad", "MAP01.WAD", "tmp.wad", nullptr},
      {"a link in another folder to TMP.WAD", "maps/LINK.WAD", "TMP.WAD", "maps/LINK.WAD", "TMP.WAD", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SystemRun t;
    // maps and the links use relative paths, which these lines take to resolve in the run's
    // directory. maps is made in every case so nested files have a folder.
    fs::create_directories("maps");
    WriteFile(t.dir.path() / c.file, Level());
    // The link target is relative to the link's own folder: for maps/LINK.WAD it is ../REAL.WAD.
    if (c.link) fs::create_symlink(fs::relative(t.dir.path() / c.file, (t.dir.path() / c.link).parent_path()), c.link);
    WriteNodeBuilder(t, builder(c.output));
    RunEnd end = HandOff(t, c.typed);
    EXPECT_EQ(ExitStatus(end), 0);
    EXPECT_EQ(t.Row(5), std::string("Building Blockmap and Node Trees for ") + c.typed + "...");
    EXPECT_EQ(t.Row(6), "");
    EXPECT_EQ(t.Row(7), kClosing);
    // A null arg leaves the name free, since those cases only check the result.
    if (c.arg) {
      EXPECT_EQ(FileBytes(t, "ARG"), c.arg);
    }
    // The rebuilt bytes land in the real file, whatever name the level was typed under.
    EXPECT_EQ(FileBytes(t, c.file), Level() + "REBUILT");
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(c.link)) << "the link stays a link";
    }
    // Only ARG and bsp.exe are allowed beside the level and its link; any other temporary file
    // fails this check.
    std::set<std::string> left{c.file, "ARG", "bsp.exe"};
    if (c.link) left.insert(c.link);
    EXPECT_EQ(FilesIn(t), left) << "no stray file";
  }
}

}  // namespace
}  // namespace lv
