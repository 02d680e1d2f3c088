// Faults around a run: a read-only level, a backup that cannot be a true
// copy, writes that fail part-way under a file-size limit, the process killed
// in the middle of a pass, the level cut short or Ctrl+C pressed while a pass
// runs, node builders that fail, hang up their output or leave a broken,
// stale or foreign TMP.WAD, a directory at offset 0, a directory larger than
// the image can hold, and long typed names.
// Each run goes through the whole program over the screen model, and none may
// lose the level: it keeps its bytes or only whole rewritten fields, and its
// backup, where one is made, is the level as it was.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/doubles.h"
#include "mirror/flow.h"
#include "mirror/passes.h"
#include "scaler/flow.h"
#include "scaler/passes.h"
#include "tests/support/levels.h"
#include "tests/support/testing.h"
#include "toolkit/handoff.h"
#include "toolkit/levelfile.h"
#include "toolkit/recordpass.h"
#include "tools/pwad.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using testing::EntryOf;
using testing::Exists;
using testing::FileBytes;
using testing::FlowRun;
using testing::ChildEnd;
using testing::InChild;
using testing::kChildSkipped;
using testing::WithFields;
using testing::WriteFile;

// ---- Programs and levels ----

struct Program {
  const char* name;
  std::string_view module;
  int traceReturnRow;
  void (*body)(Run&);
  const char* answers;  // typed after the file name
  const char* closing;
};

// LVSCALER with factor 2 and the heights, LVMIRROR.
const Program kScaler{"LVSCALER", kScalerModule, kScalerTraceReturnRow, RunScaler, "2\ry",
                      "Done.  Your PWAD has been resized!"};
const Program kMirror{"LVMIRROR", kMirrorModule, kMirrorTraceReturnRow, RunMirror, "",
                      "Done.  Your PWAD has been fully flipped!"};

std::string Level() { return wad::LevelWad(wad::SyntheticLevel(6, 3, 5, 2, 11)).Bytes(); }

// The level as a whole run of `program` leaves it without a node builder.
std::string Edited(const Program& program, const std::string& level) {
  auto twice = [](int a, int b) { return std::pair{a * 2, b * 2}; };
  auto negatedY = [](int a, int b) { return std::pair{a, -b}; };
  if (&program == &kScaler)
    return WithFields(WithFields(WithFields(level, "VERTEXES", 4, twice), "THINGS", 10, twice), "SECTORS", 26, twice);
  return WithFields(WithFields(WithFields(level, "VERTEXES", 4, negatedY), "THINGS", 10, negatedY), "LINEDEFS", 14,
                    [](int a, int b) { return std::pair{b, a}; });
}

// A record as a pass rewrites it: where it starts, and the bytes of its
// fields (offset in the file, length).
struct RecordBytes {
  size_t start, at, length;
};

// The passes of `program` as the runs here make them: the scaler with the
// heights on, the mirror without --mirror-angles. A level with a BEHAVIOR
// entry is in the Hexen format.
std::vector<PassLayout> PassesOf(const Program& program, const std::string& level) {
  bool hexen = false;
  const auto parsed = wad::Parse(level);
  for (const auto& entry : parsed->entries) hexen |= entry.name == "BEHAVIOR";
  const LevelFormat format = hexen ? LevelFormat::kHexen : LevelFormat::kDoom;
  if (&program == &kMirror) {
    const MirrorLayouts& passes = MirrorLayoutsOf(format);
    return {passes.vertices, passes.linedefs, passes.things};
  }
  const ScalerLayouts& passes = ScalerLayoutsOf(format);
  return {passes.vertices, passes.thingsAndHeights, passes.sectors};
}

// The records that `program` rewrites, in the order of its passes.
std::vector<RecordBytes> RecordsInPassOrder(const Program& program, const std::string& level) {
  std::vector<RecordBytes> records;
  for (const PassLayout& pass : PassesOf(program, level)) {
    const wad::Entry entry = EntryOf(level, std::string(pass.lookup.entryName));
    const auto size = static_cast<size_t>(pass.lookup.recordSize);
    for (size_t at = entry.offset; at + size <= size_t{entry.offset} + entry.length; at += size)
      records.push_back({at, at + static_cast<size_t>(pass.fieldOffset), 2 * static_cast<size_t>(pass.fieldCount)});
  }
  return records;
}

// The 2-byte fields that `program` rewrites, each as a record of its own, in
// the order of its passes.
std::vector<RecordBytes> FieldsInPassOrder(const Program& program, const std::string& level) {
  std::vector<RecordBytes> fields;
  for (const RecordBytes& record : RecordsInPassOrder(program, level))
    for (size_t at = record.at; at < record.at + record.length; at += 2) fields.push_back({at, at, 2});
  return fields;
}

// How far the passes got in a level: the records rewritten, and those still
// to do (the records that the run leaves as they were count in neither).
struct PassProgress {
  int rewritten = 0, stillToDo = 0;
};

// Each of `records` is in `after` as it was in `level` or as the whole run
// leaves it (`edited`), never between, and those rewritten come before those
// still to do; records that `after` no longer holds are not looked at.
void ExpectWholeAndInOrder(const std::vector<RecordBytes>& records, const std::string& level,
                           const std::string& edited, const std::string& after, PassProgress& progress) {
  for (const RecordBytes& record : records) {
    if (record.at + record.length > after.size()) break;
    const std::string now = after.substr(record.at, record.length), old = level.substr(record.at, record.length),
                      done = edited.substr(record.at, record.length);
    ASSERT_TRUE(now == old || now == done) << "the bytes at " << record.start << " are half rewritten";
    if (old == done) continue;
    EXPECT_FALSE(now == done && progress.stillToDo > 0)
        << "the bytes at " << record.start << " rewritten after some that were not";
    ++(now == done ? progress.rewritten : progress.stillToDo);
  }
}

// Runs `program` on the level named `name`, typing the name and the answers.
RunEnd RunWhole(FlowRun& f, const Program& program, const std::string& name) {
  f.keyboard.Type(name + "\r" + program.answers);
  return Conclude(f.run, program.body);
}

FlowRun NewRun(const Program& program) {
  return FlowRun(program.module, program.traceReturnRow, true, testing::HostKind::kSystem);
}

// The row that shows the fatal report for `message`, 0 when none does.
int ReportRow(const FlowRun& f, const Program& program, std::string_view message) {
  std::string start = std::string(message) + " in module " + std::string(program.module) + " at address ";
  for (int row = 1; row <= kScreenRows; ++row)
    if (f.Row(row).rfind(start, 0) == 0 && f.Row(row).size() == start.size() + 9) return row;
  return 0;
}

int RowStarting(const FlowRun& f, std::string_view text) {
  for (int row = 1; row <= kScreenRows; ++row)
    if (f.Row(row).rfind(text, 0) == 0) return row;
  return 0;
}

std::string ScreenText(const FlowRun& f) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) text += f.Row(row) + "\n";
  return text;
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// ---- Child processes ----

// The end and the screen, as a child sends them back.
std::string Describe(const FlowRun& f, const RunEnd& end) {
  return std::to_string(static_cast<int>(end.kind)) + " " + std::to_string(end.error) + "\n" + ScreenText(f);
}

// Gives up root for an ordinary user, so that file modes bind; false when
// that cannot be done here.
bool DropRoot() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && geteuid() != 0;
}

// ---- A read-only level, a directory that refuses the backup ----

TEST(ReadOnly, AReadOnlyLevelEndsTheRunAtTheFirstWriteAndKeepsItsBytes) {
  for (const Program* program : {&kScaler, &kMirror}) {
    SCOPED_TRACE(program->name);
    FlowRun f = NewRun(*program);
    const std::string level = Level();
    WriteFile(f.dir.path() / "MAP01.WAD", level);
    fs::permissions(f.dir.path() / "MAP01.WAD", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(f.dir.path(), fs::perms::all);
    ChildEnd child = InChild([&] {
      if (!DropRoot()) _exit(kChildSkipped);
      RunEnd end = RunWhole(f, *program, "MAP01.WAD");
      return Describe(f, end);
    });
    if (child.status == kChildSkipped) GTEST_SKIP() << "cannot run as an ordinary user here";
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.message.substr(0, child.message.find('\n')),
              std::to_string(static_cast<int>(RunEnd::Kind::Fatal)) + " " + std::to_string(kPathFileAccessError));
    std::string report = "\nPath/File access error in module " + std::string(program->module) + " at address ";
    EXPECT_NE(child.message.find(report), std::string::npos) << child.message;
    EXPECT_NE(child.message.find("\nNumber of Vertices:  6\n"), std::string::npos) << child.message;
    EXPECT_EQ(FileBytes(f, "MAP01.WAD"), level);
    EXPECT_EQ(FileBytes(f, "MAP01.BAK"), level);
    EXPECT_EQ(FilesIn(f.dir.path()), (std::set<std::string>{"MAP01.WAD", "MAP01.BAK"}));
  }
}

TEST(ReadOnly, ADirectoryThatRefusesTheBackupEndsTheRunBeforeAnyWrite) {
  FlowRun f = NewRun(kScaler);
  const std::string level = Level();
  WriteFile(f.dir.path() / "MAP01.WAD", level);
  fs::permissions(f.dir.path() / "MAP01.WAD", fs::perms::all);
  const fs::perms readAndEnter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(f.dir.path(), readAndEnter);
  ChildEnd child = InChild([&] {
    if (!DropRoot()) _exit(kChildSkipped);
    RunEnd end = RunWhole(f, kScaler, "MAP01.WAD");
    return Describe(f, end);
  });
  fs::permissions(f.dir.path(), fs::perms::owner_all);
  if (child.status == kChildSkipped) GTEST_SKIP() << "cannot run as an ordinary user here";
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(child.message.substr(0, child.message.find('\n')),
            std::to_string(static_cast<int>(RunEnd::Kind::Normal)) + " 0");
  EXPECT_NE(child.message.find("\nBacking up MAP01.WAD to MAP01.BAK...\nError ** I can't make the backup MAP01.BAK!\n"),
            std::string::npos)
      << child.message;
  EXPECT_EQ(child.message.find("Directory Start Pointer"), std::string::npos) << child.message;
  EXPECT_EQ(FileBytes(f, "MAP01.WAD"), level);
  EXPECT_EQ(FilesIn(f.dir.path()), (std::set<std::string>{"MAP01.WAD"}));
}

// ---- Writes that fail part-way under a file-size limit ----

void LimitFileSize(rlim_t bytes) {
  rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kChildSkipped);
}

// ---- A backup that is not a true copy ----

// Every file under `dir` with its bytes ("name/" for a directory).
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).generic_string();
    if (entry.is_directory()) contents[name + "/"] = "";
    else contents[name] = testing::ReadFile(entry.path());
  }
  return contents;
}

struct BackupFault {
  const char* what;
  // Makes the files that stand in the copy's way, beside MAP01.WAD in `dir`.
  std::function<void(const fs::path& dir, const std::string& level)> prepare;
  // Run in the program's process right before the run.
  std::function<void(const std::string& level)> inRun;
  bool ordinaryUser;  // the run drops root, so that file modes bind
};

// The level with every byte of its directory changed: the length of the
// level, not its bytes.
std::string Stale(std::string level) {
  for (size_t at = level.size() - 16 * 11; at < level.size(); ++at) level[at] = static_cast<char>(level[at] ^ 0x5A);
  return level;
}

TEST(Backup, ABackupThatIsNotATrueCopyEndsTheRunBeforeAnyWrite) {
  const mode_t kReadOnly = 0444;
  const BackupFault cases[] = {
      {"a stale backup of the level's length, and no room for the copy",
       [](const fs::path& dir, const std::string& level) { WriteFile(dir / "MAP01.BAK", Stale(level)); },
       [](const std::string& level) { LimitFileSize(level.size() / 2); }, false},
      {"a stale read-only backup of the level's length",
       [&](const fs::path& dir, const std::string& level) {
         WriteFile(dir / "MAP01.BAK", Stale(level));
         chmod((dir / "MAP01.BAK").c_str(), kReadOnly);
         fs::permissions(dir, fs::perms::all);
       },
       nullptr, true},
      {"a stale backup of the level's length in a folder that takes no new file",
       [](const fs::path& dir, const std::string& level) {
         WriteFile(dir / "MAP01.BAK", Stale(level));
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       nullptr, true},
      {"a folder named like the backup, holding a file named like the level",
       [](const fs::path& dir, const std::string&) {
         fs::create_directory(dir / "MAP01.BAK");
         WriteFile(dir / "MAP01.BAK" / "MAP01.WAD", "another level");
       },
       nullptr, false},
  };
  for (const Program* program : {&kScaler, &kMirror}) {
    for (const BackupFault& c : cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.what);
      FlowRun f = NewRun(*program);
      const std::string level = Level();
      WriteFile(f.dir.path() / "MAP01.WAD", level);
      fs::permissions(f.dir.path() / "MAP01.WAD", fs::perms::all);
      c.prepare(f.dir.path(), level);
      const auto before = Contents(f.dir.path());
      ChildEnd child = InChild([&] {
        if (c.ordinaryUser && !DropRoot()) _exit(kChildSkipped);
        if (c.inRun) c.inRun(level);
        RunEnd end = RunWhole(f, *program, "MAP01.WAD");
        return std::to_string(ExitStatus(end)) + " " + Describe(f, end);
      });
      fs::permissions(f.dir.path(), fs::perms::owner_all);
      if (child.status == kChildSkipped) GTEST_SKIP() << "cannot run as an ordinary user here";
      ASSERT_FALSE(child.signalled) << "signal " << child.signal;
      EXPECT_EQ(child.message.substr(0, child.message.find('\n')),
                "1 " + std::to_string(static_cast<int>(RunEnd::Kind::Normal)) + " 0");
      EXPECT_NE(child.message.find("\nBacking up MAP01.WAD to MAP01.BAK...\n"
                                   "Error ** I can't make the backup MAP01.BAK!\n"),
                std::string::npos)
          << child.message;
      EXPECT_EQ(child.message.find("Directory Start Pointer"), std::string::npos) << child.message;
      EXPECT_EQ(Contents(f.dir.path()), before) << "the level, the files in the way, and nothing else";
    }
  }
}

TEST(FileSizeLimit, ABackupCutShortEndsTheRunBeforeAnyWriteAndLeavesNoPartOfIt) {
  for (const Program* program : {&kScaler, &kMirror}) {
    SCOPED_TRACE(program->name);
    FlowRun f = NewRun(*program);
    const std::string level = Level();
    WriteFile(f.dir.path() / "MAP01.WAD", level);
    ChildEnd child = InChild([&] {
      LimitFileSize(level.size() / 2);
      RunEnd end = RunWhole(f, *program, "MAP01.WAD");
      return Describe(f, end);
    });
    if (child.status == kChildSkipped) GTEST_SKIP() << "no file-size limit here";
    ASSERT_FALSE(child.signalled) << "signal " << child.signal;
    EXPECT_EQ(child.message.substr(0, child.message.find('\n')),
              std::to_string(static_cast<int>(RunEnd::Kind::Normal)) + " 0");
    EXPECT_NE(child.message.find("\nError ** I can't make the backup MAP01.BAK!\n"), std::string::npos)
        << child.message;
    EXPECT_EQ(FileBytes(f, "MAP01.WAD"), level);
    EXPECT_EQ(FilesIn(f.dir.path()), (std::set<std::string>{"MAP01.WAD"})) << "no backup, no part of one";
  }
}


// The whole-program block size (Run::blockBytes), and one that makes the
// small levels cross several block ends in each pass.
constexpr size_t kBlockSizes[] = {65536, 8};

TEST(FileSizeLimit, AWriteRefusedInAPassEndsTheRunWithDiskFullAndKeepsOnlyWholeRecords) {
  // The limit falls inside the vertices (4 bytes each, both fields): the
  // records below it are rewritten; the one it cuts through keeps its old
  // bytes, and the screen shows the last record that the file holds.
  const std::string level = Level();
  const std::string edited = Edited(kScaler, level);
  const wad::Entry vertexes = EntryOf(level, "VERTEXES");
  for (size_t block : kBlockSizes) {
    for (size_t bytesBelow : {size_t{0}, size_t{10}, size_t{22}, size_t{7}, size_t{8}}) {
      SCOPED_TRACE(std::to_string(bytesBelow) + " bytes below the limit, blocks of " + std::to_string(block));
      FlowRun f = NewRun(kScaler);
      f.run.blockBytes = block;
      WriteFile(f.dir.path() / "MAP01.WAD", level);
      const size_t limit = vertexes.offset + bytesBelow;
      ChildEnd child = InChild([&] {
        f.run.record.LevelFileName = "MAP01.WAD";
        f.run.record.ScaleFactor = 2;
        f.run.record.AffectHeights = 1;
        RunEnd end = Conclude(f.run, [&](lv::Run& run) {
          LevelDirectory directory = OpenLevelForEditing(run);
          LimitFileSize(limit);
          ScaleVertices(run, directory);
          ScaleThings(run, directory);
          ScaleSectorHeights(run, directory);
        });
        return Describe(f, end);
      });
      if (child.status == kChildSkipped) GTEST_SKIP() << "no file-size limit here";
      ASSERT_FALSE(child.signalled) << "signal " << child.signal;
      EXPECT_EQ(child.message.substr(0, child.message.find('\n')),
                std::to_string(static_cast<int>(RunEnd::Kind::Fatal)) + " " + std::to_string(kDiskFull));
      EXPECT_NE(child.message.find("\nDisk full in module LVSCALER at address "), std::string::npos)
          << child.message;
      const size_t whole = bytesBelow / 4;
      std::string expected = level;
      expected.replace(vertexes.offset, 4 * whole, edited.substr(vertexes.offset, 4 * whole));
      EXPECT_EQ(testing::Hex(FileBytes(f, "MAP01.WAD")), testing::Hex(expected));
      EXPECT_EQ(FileBytes(f, "MAP01.BAK"), level);

      // Rows 14 and 15 of the screen: the record and progress lines.
      std::vector<std::string> rows;
      std::istringstream screen(child.message);
      for (std::string row; std::getline(screen, row);) rows.push_back(row);
      ASSERT_GE(rows.size(), 16u);
      if (whole == 0) {
        EXPECT_EQ(rows[14].rfind("Vertice:", 0), std::string::npos) << rows[14];
        EXPECT_EQ(rows[15].rfind("Progress:", 0), std::string::npos) << rows[15];
      } else {
        const size_t at = vertexes.offset + 4 * (whole - 1);
        auto field = [&](size_t offset) {
          return static_cast<int16_t>(static_cast<uint8_t>(level[offset]) | static_cast<uint8_t>(level[offset + 1]) << 8);
        };
        EXPECT_EQ(rows[14], "Vertice: " + FormatNumber(static_cast<float>(-2 * field(at))) + " ," +
                                FormatNumber(static_cast<float>(field(at + 2))));
        EXPECT_EQ(rows[15], "Progress: " + FormatWholeNumber(static_cast<int64_t>(whole * 100 / 6)) + " %");
      }
    }
  }
}

// A display that kills the process when the screen model changes for the
// `killAt`-th time: the passes change it after every read, seek and write.
class KillingDisplay : public RecordingDisplay {
 public:
  explicit KillingDisplay(int64_t killAt) : killAt_(killAt) {}
  void Changed(const Screen&) override {
    if (++changes == killAt_) raise(SIGKILL);
  }
  int64_t changes = 0;

 private:
  int64_t killAt_;
};

// Runs the whole program in the current directory over a killing display;
// returns how often the screen changed when it was not killed.
int64_t RunUntilKilled(const Program& program, int64_t killAt, size_t block) {
  KillingDisplay display(killAt);
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.SetKeyWaitPause(0);
  Files files;
  Run run{console, files, program.module, program.traceReturnRow};
  run.blockBytes = block;
  keyboard.Type(std::string("MAP01.WAD\r") + program.answers);
  Conclude(run, program.body);
  return display.changes;
}

TEST(Killed, AtEveryPointOfTheRunTheBackupIsWholeAndTheFieldsWrittenAreWholeAndInOrder) {
  for (const auto& [program, block] : {std::pair{&kScaler, kBlockSizes[0]}, std::pair{&kMirror, kBlockSizes[0]},
                                       std::pair{&kScaler, kBlockSizes[1]}, std::pair{&kMirror, kBlockSizes[1]}}) {
    SCOPED_TRACE(std::string(program->name) + ", blocks of " + std::to_string(block));
    const std::string level = Level();
    const std::string edited = Edited(*program, level);
    const std::vector<RecordBytes> fields = FieldsInPassOrder(*program, level);
    int64_t changes = 0;
    {
      FlowRun f = NewRun(*program);
      WriteFile(f.dir.path() / "MAP01.WAD", level);
      ChildEnd child = InChild([&] { return std::to_string(RunUntilKilled(*program, -1, block)); });
      ASSERT_FALSE(child.signalled);
      changes = std::stoll(child.message);
      ASSERT_EQ(FileBytes(f, "MAP01.WAD"), edited) << "the run without a kill";
    }
    int midPass = 0;
    for (int64_t killAt = 1; killAt <= changes; ++killAt) {
      SCOPED_TRACE(killAt);
      FlowRun f = NewRun(*program);
      WriteFile(f.dir.path() / "MAP01.WAD", level);
      ChildEnd child = InChild([&] { return std::to_string(RunUntilKilled(*program, killAt, block)); });
      ASSERT_TRUE(child.signalled && child.signal == SIGKILL) << "not killed at change " << killAt;
      const std::string after = FileBytes(f, "MAP01.WAD");
      ASSERT_EQ(after.size(), level.size());
      if (Exists(f, "MAP01.BAK")) {
        EXPECT_EQ(FileBytes(f, "MAP01.BAK"), level) << "the backup is whole";
      }
      if (after != level) {
        EXPECT_TRUE(Exists(f, "MAP01.BAK")) << "a changed level has its backup";
      }
      // Outside the rewritten fields nothing changes.
      std::string masked = after, maskedLevel = level;
      for (const RecordBytes& field : fields) masked.replace(field.at, 2, maskedLevel.substr(field.at, 2));
      EXPECT_EQ(masked, maskedLevel);
      // Each field is as it was or as the whole run leaves it, and the
      // rewritten ones come first in the order of the passes.
      PassProgress progress;
      ASSERT_NO_FATAL_FAILURE(ExpectWholeAndInOrder(fields, level, edited, after, progress));
      if (progress.rewritten > 0 && progress.stillToDo > 0) ++midPass;
    }
    EXPECT_GT(midPass, 10) << "the kills should fall inside the passes";
  }
}

// ---- The level cut short, Ctrl+C, in the middle of a pass ----

std::string HexenLevel() { return wad::LevelWad(wad::ToHexen(wad::SyntheticLevel(6, 3, 5, 2, 11))).Bytes(); }

// Runs the whole program on MAP01.WAD in the current directory over
// `display`, redirected, with `files`, which the display may look at.
RunEnd RunOver(Display& display, Files& files, const Program& program, Screen* last = nullptr,
               size_t block = kBlockSizes[0]) {
  ScriptedKeyboard keyboard(true);
  Console console(display, keyboard, true);
  console.SetKeyWaitPause(0);
  Run run{console, files, program.module, program.traceReturnRow};
  run.blockBytes = block;
  keyboard.Type(std::string("MAP01.WAD\r") + program.answers);
  RunEnd end = Conclude(run, program.body);
  detail::breakFlag.store(false);  // a break asked for after the last change is not taken
  if (last != nullptr) *last = console.screen();
  return end;
}

// After a run that was ended in a pass, the screen shows no record of it as
// done that the file (`after`) does not hold rewritten: the record line's
// number and the progress line's percentage go no further than the records
// of that pass that come before the first one left as it was. While a vertex
// pass runs, its record line may show the record between its two fields.
void ExpectScreenNoAheadOfTheFile(const Screen& screen, const Program& program, const std::string& level,
                                  const std::string& after, const std::string& edited, bool running = false) {
  const std::string line = screen.RowTrimmed(program.traceReturnRow);
  const std::string progress = screen.RowTrimmed(program.traceReturnRow + 1);
  static const std::pair<std::string_view, const char*> kLabels[] = {
      {"Vertice: ", "VERTEXES"}, {"Thing: ", "THINGS"}, {"Sector: ", "SECTORS"}, {"Linedef: ", "LINEDEFS"}};
  const char* resource = nullptr;
  std::string_view label;
  for (const auto& [text, name] : kLabels)
    if (line.rfind(text, 0) == 0) std::tie(label, resource) = std::pair{text, name};
  if (resource == nullptr) return;  // no record line yet
  // The progress line, unless the report or the next pass's lines stand there.
  int percent = 0;
  std::sscanf(progress.c_str(), "Progress: %d", &percent);
  const wad::Entry entry = EntryOf(level, resource);
  size_t count = 0, held = 0;
  bool gap = false;
  for (const RecordBytes& r : RecordsInPassOrder(program, level)) {
    if (r.start < entry.offset || r.start >= size_t{entry.offset} + entry.length) continue;
    ++count;
    const std::string done = edited.substr(r.at, r.length);
    const bool rewritten = r.at + r.length <= after.size() && after.substr(r.at, r.length) == done;
    if (level.substr(r.at, r.length) != done && !rewritten) gap = true;
    if (!gap) held = count;
  }
  ASSERT_GT(count, 0u);
  if (label != "Vertice: ") {
    EXPECT_LE(std::stoul(line.substr(label.size())), held) << line << ": the file holds " << held;
    return;  // the progress line may still be the pass before's, for a moment
  }
  if (running) held = std::min(held + 1, count);
  EXPECT_LE(static_cast<size_t>(percent), held * 100 / count)
      << "\"" << line << "\", \"" << progress << "\": the file holds " << held << " of " << count;
}

// The level as a whole run of `program` leaves it, and the number of screen
// changes in that run.
std::pair<std::string, int64_t> EditedByARun(const Program& program, const std::string& level,
                                              size_t block = kBlockSizes[0]);

// A display that cuts the level file to `length` bytes the first time the
// screen changes while the level's position is `at`, as another program
// might while a pass runs.
class CuttingDisplay : public RecordingDisplay {
 public:
  CuttingDisplay(Files& files, int64_t at, int64_t length) : files_(files), at_(at), length_(length) {}
  void Changed(const Screen& screen) override {
    RecordingDisplay::Changed(screen);
    if (!cut && files_.IsOpen(kLevelFile) && files_.FilePosition(kLevelFile) == at_) {
      fs::resize_file("MAP01.WAD", static_cast<uintmax_t>(length_));
      cut = true;
    }
    last = screen;
  }
  bool cut = false;
  Screen last;

 private:
  Files& files_;
  int64_t at_, length_;
};

struct CutCase {
  const char* what;
  const Program* program;
  bool hexen;
  size_t record;  // in the order of the passes; the level is cut inside this one
  size_t kept;    // bytes of it before the cut, from the record's first byte
};

TEST(CutShort, ALevelCutInsideARecordWhileAPassRunsEndsWithTheStopReportAndGrowsNoByte) {
  // The records: scaler 6 vertices, 3 things, 2 sectors; mirror 6 vertices,
  // 5 linedefs, 3 things. The record before the cut one is of the same pass,
  // so that the cut comes before the pass reads the cut record.
  const CutCase cases[] = {
      {"scaler: the third vertex, after its first byte", &kScaler, false, 2, 1},
      {"scaler: the second thing, inside its Y", &kScaler, false, 7, 3},
      {"scaler: the second sector, at its first byte", &kScaler, false, 10, 0},
      {"scaler: the second thing, after its fields", &kScaler, false, 7, 4},
      {"mirror: the fourth linedef, between its vertex numbers", &kMirror, false, 9, 2},
      {"mirror: the last thing, inside its X", &kMirror, false, 13, 1},
      {"Hexen scaler: the third thing, inside its Y", &kScaler, true, 8, 5},
      {"Hexen scaler: the second thing, inside its tid", &kScaler, true, 7, 1},
      {"Hexen scaler: the second thing, inside its height", &kScaler, true, 7, 7},
      {"Hexen mirror: the second linedef, inside its second vertex", &kMirror, true, 7, 3},
  };
  for (const auto& [c, block] : [&] {
         std::vector<std::pair<CutCase, size_t>> all;
         for (size_t block : kBlockSizes)
           for (const CutCase& c : cases) all.push_back({c, block});
         return all;
       }()) {
    SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
    const Program& program = *c.program;
    const std::string level = c.hexen ? HexenLevel() : Level();
    const auto records = RecordsInPassOrder(program, level);
    ASSERT_LT(c.record, records.size());
    const std::string edited = EditedByARun(program, level, block).first;
    // The level is cut once the record before the cut one has been read.
    const RecordBytes before = records[c.record - 1];
    const int64_t at = static_cast<int64_t>(before.at + before.length);
    const size_t length = records[c.record].start + c.kept;

    testing::TempDir dir;
    WriteFile(dir.path() / "MAP01.WAD", level);
    Files files;
    CuttingDisplay display(files, at, static_cast<int64_t>(length));
    Screen last;
    RunEnd end = RunOver(display, files, program, &last, block);
    ASSERT_TRUE(display.cut) << "the level was never cut";
    EXPECT_EQ(end.kind, RunEnd::Kind::Stop) << static_cast<int>(end.kind) << " " << end.error;
    EXPECT_EQ(display.finishes, 1);
    // The message stands below the last record's lines, the report three
    // rows further down.
    const Screen& screen = display.last;
    const int message = program.traceReturnRow + 2;
    EXPECT_EQ(screen.RowTrimmed(message), "Error ** The WAD got shorter while I was working on it!");
    EXPECT_EQ(screen.RowTrimmed(message + 3).rfind("STOP in module " + std::string(program.module) + " at address ", 0),
              0u)
        << screen.RowTrimmed(message + 3);

    // The records before the cut one are rewritten, and the cut one when the
    // cut spares its fields; the file ends where it was cut.
    std::string expected = level;
    for (size_t k = 0; k <= c.record; ++k) {
      const RecordBytes record = records[k];
      if (k == c.record && record.at + record.length > length) break;
      expected.replace(record.at, record.length, edited.substr(record.at, record.length));
    }
    expected.resize(length);
    EXPECT_EQ(testing::Hex(testing::ReadFile(dir.path() / "MAP01.WAD")), testing::Hex(expected));
    EXPECT_EQ(testing::ReadFile(dir.path() / "MAP01.BAK"), level);
    ExpectScreenNoAheadOfTheFile(last, program, level, testing::ReadFile(dir.path() / "MAP01.WAD"), edited);
  }
}

// A display told of one change in 3 that looks each time, and cuts the
// level file to `length` bytes at the first look from its `cutAt`th on that
// shows a vertex line on `row` with a progress of at most `percent`: as
// another program might, before the pass reaches the cut.
class PacedCuttingDisplay : public RecordingDisplay {
 public:
  PacedCuttingDisplay(int64_t cutAt, size_t length, int row, int percent)
      : cutAt_(cutAt), length_(length), row_(row), percent_(percent) {}
  int ChangesPerCall() const override { return 3; }
  bool WillLook() override { return true; }
  void Changed(const Screen& screen) override {
    const std::string progress = screen.RowTrimmed(row_ + 1);
    if (++looks >= cutAt_ && cutAt_ > 0 && !cut && screen.RowTrimmed(row_).rfind("Vertice: ", 0) == 0 &&
        progress.rfind("Progress: ", 0) == 0 && std::stoi(progress.substr(10)) <= percent_ &&
        std::filesystem::file_size("MAP01.WAD") > length_) {
      std::filesystem::resize_file("MAP01.WAD", length_);
      cut = true;
    }
  }
  int64_t looks = 0;
  bool cut = false;

 private:
  int64_t cutAt_;
  size_t length_;
  int row_, percent_;
};

TEST(CutShort, ALevelCutBetweenFramesOfUnseenRecordsStopsWithTheScreenNotAheadOfTheFile) {
  for (const Program* program : {&kScaler, &kMirror}) {
    SCOPED_TRACE(program->name);
    const std::string level = wad::LevelWad(wad::SyntheticLevel(40, 30, 30, 20, 5)).Bytes();
    const std::string edited = Edited(*program, level);
    const auto records = RecordsInPassOrder(*program, level);
    // Inside a vertex, two thirds into the first pass; the cut comes while
    // the screen shows none past the vertex before it.
    const size_t cutRecord = 40 * 2 / 3;
    const size_t length = records[cutRecord].at + 1;
    const int percent = static_cast<int>(cutRecord * 100 / 40);
    int64_t looks = 0;
    {
      testing::TempDir dir;
      WriteFile(dir.path() / "MAP01.WAD", level);
      Files files;
      PacedCuttingDisplay display(-1, length, program->traceReturnRow, percent);
      RunOver(display, files, *program, nullptr, kBlockSizes[1]);
      looks = display.looks;
    }
    int stops = 0;
    for (int64_t cutAt = 1; cutAt <= looks; ++cutAt) {
      SCOPED_TRACE(cutAt);
      testing::TempDir dir;
      WriteFile(dir.path() / "MAP01.WAD", level);
      Files files;
      PacedCuttingDisplay display(cutAt, length, program->traceReturnRow, percent);
      Screen last;
      const RunEnd end = RunOver(display, files, *program, &last, kBlockSizes[1]);
      if (!display.cut) continue;
      const std::string after = testing::ReadFile(dir.path() / "MAP01.WAD");
      ASSERT_EQ(after.size(), length) << "no write makes the level longer";
      EXPECT_EQ(testing::ReadFile(dir.path() / "MAP01.BAK"), level);
      ExpectScreenNoAheadOfTheFile(last, *program, level, after, edited);
      PassProgress progress;
      ASSERT_NO_FATAL_FAILURE(ExpectWholeAndInOrder(records, level, edited, after, progress));
      if (end.kind == RunEnd::Kind::Stop &&
          last.RowTrimmed(program->traceReturnRow + 2) == "Error ** The WAD got shorter while I was working on it!")
        ++stops;
      else
        EXPECT_NE(end.kind, RunEnd::Kind::Normal) << "a run that lost part of its level does not end as done";
    }
    EXPECT_GT(stops, 3) << "the cuts should fall inside the first pass";
  }
}

// A display that asks for a break, as Ctrl+C does, when the screen changes
// for the `breakAt`-th time.
class BreakingDisplay : public RecordingDisplay {
 public:
  explicit BreakingDisplay(int64_t breakAt) : breakAt_(breakAt) {}
  void Changed(const Screen&) override {
    if (++changes == breakAt_) RequestBreak();
  }
  int64_t changes = 0;

 private:
  int64_t breakAt_;
};

std::pair<std::string, int64_t> EditedByARun(const Program& program, const std::string& level, size_t block) {
  testing::TempDir dir;
  WriteFile(dir.path() / "MAP01.WAD", level);
  Files files;
  BreakingDisplay display(-1);
  RunOver(display, files, program, nullptr, block);
  return {testing::ReadFile(dir.path() / "MAP01.WAD"), display.changes};
}

TEST(Interrupted, CtrlCAtAnyChangeLeavesEveryRecordWhollyOldOrWhollyNewAndInOrder) {
  const struct {
    const Program* program;
    bool hexen;
    size_t block;
  } variants[] = {{&kScaler, false, kBlockSizes[0]}, {&kMirror, false, kBlockSizes[0]},
                  {&kScaler, true, kBlockSizes[0]},  {&kMirror, true, kBlockSizes[0]},
                  {&kScaler, false, kBlockSizes[1]}, {&kMirror, false, kBlockSizes[1]},
                  {&kScaler, true, 12},              {&kMirror, true, 20}};
  for (const auto& v : variants) {
    const Program& program = *v.program;
    SCOPED_TRACE(std::string(program.name) + (v.hexen ? " Hexen" : " Doom") + ", blocks of " +
                 std::to_string(v.block));
    const std::string level = v.hexen ? HexenLevel() : Level();
    const auto [edited, changes] = EditedByARun(program, level, v.block);
    ASSERT_NE(edited, level);
    const auto records = RecordsInPassOrder(program, level);
    int midPass = 0;
    for (int64_t breakAt = 1; breakAt <= changes; ++breakAt) {
      SCOPED_TRACE(breakAt);
      testing::TempDir dir;
      WriteFile(dir.path() / "MAP01.WAD", level);
      Files files;
      BreakingDisplay display(breakAt);
      Screen last;
      RunEnd end = RunOver(display, files, program, &last, v.block);
      const std::string after = testing::ReadFile(dir.path() / "MAP01.WAD");
      ASSERT_EQ(after.size(), level.size());
      ExpectScreenNoAheadOfTheFile(last, program, level, after, edited);
      PassProgress progress;
      ASSERT_NO_FATAL_FAILURE(ExpectWholeAndInOrder(records, level, edited, after, progress));
      if (progress.rewritten > 0 && progress.stillToDo > 0) {
        ++midPass;
        EXPECT_EQ(end.kind, RunEnd::Kind::Break);
      }
    }
    EXPECT_GT(midPass, 10) << "the breaks should fall inside the passes";
  }
}

// A display told of one change in `every` that looks each time, where
// Ctrl+C comes at its `breakAt`th look.
class PacedBreakingDisplay : public RecordingDisplay {
 public:
  PacedBreakingDisplay(int every, int64_t breakAt) : every_(every), breakAt_(breakAt) {}
  int ChangesPerCall() const override { return every_; }
  bool WillLook() override { return true; }
  void Changed(const Screen&) override {
    if (++looks == breakAt_) RequestBreak();
  }
  int64_t looks = 0;

 private:
  int every_;
  int64_t breakAt_;
};

TEST(Interrupted, CtrlCBetweenFramesOfUnseenRecordsLeavesThemInOrderAndTheScreenNotAheadOfTheFile) {
  for (const Program* program : {&kScaler, &kMirror}) {
    for (int every : {3, 32}) {
      SCOPED_TRACE(std::string(program->name) + ", told of one change in " + std::to_string(every));
      const std::string level = wad::LevelWad(wad::SyntheticLevel(40, 30, 30, 20, 5)).Bytes();
      const std::string edited = Edited(*program, level);
      const auto records = RecordsInPassOrder(*program, level);
      int64_t looks = 0;
      {
        testing::TempDir dir;
        WriteFile(dir.path() / "MAP01.WAD", level);
        Files files;
        PacedBreakingDisplay display(every, -1);
        RunOver(display, files, *program, nullptr, kBlockSizes[1]);
        looks = display.looks;
        ASSERT_EQ(testing::ReadFile(dir.path() / "MAP01.WAD"), edited);
      }
      int midPass = 0;
      for (int64_t breakAt = 1; breakAt <= looks; ++breakAt) {
        SCOPED_TRACE(breakAt);
        testing::TempDir dir;
        WriteFile(dir.path() / "MAP01.WAD", level);
        Files files;
        PacedBreakingDisplay display(every, breakAt);
        Screen last;
        RunOver(display, files, *program, &last, kBlockSizes[1]);
        const std::string after = testing::ReadFile(dir.path() / "MAP01.WAD");
        ExpectScreenNoAheadOfTheFile(last, *program, level, after, edited);
        PassProgress progress;
        ASSERT_NO_FATAL_FAILURE(ExpectWholeAndInOrder(records, level, edited, after, progress));
        if (progress.rewritten > 0 && progress.stillToDo > 0) ++midPass;
      }
      EXPECT_GT(midPass, 3) << "the breaks should fall inside the passes";
    }
  }
}

// A terminal's display: it looks at the model at every change, as a frame
// does. Each time, the level file holds every record the screen shows done.
class LookingDisplay : public RecordingDisplay {
 public:
  LookingDisplay(const Program& program, const std::string& level, const std::string& edited)
      : program_(program), level_(level), edited_(edited) {}
  bool WillLook() override { return true; }
  void Changed(const Screen& screen) override {
    ++looks;
    const std::string after = testing::ReadFile("MAP01.WAD");
    if (after != level_) ++looksAtAnEditedLevel;
    ExpectScreenNoAheadOfTheFile(screen, program_, level_, after, edited_, true);
  }
  int looks = 0, looksAtAnEditedLevel = 0;

 private:
  const Program& program_;
  const std::string& level_;
  const std::string& edited_;
};

TEST(Frames, EveryFrameShowsOnlyRecordsThatTheFileHolds) {
  for (const Program* program : {&kScaler, &kMirror}) {
    for (bool hexen : {false, true}) {
      SCOPED_TRACE(std::string(program->name) + (hexen ? " Hexen" : " Doom"));
      const std::string level = hexen ? HexenLevel() : Level();
      const std::string edited = EditedByARun(*program, level).first;
      testing::TempDir dir;
      WriteFile(dir.path() / "MAP01.WAD", level);
      Files files;
      LookingDisplay display(*program, level, edited);
      RunOver(display, files, *program);
      EXPECT_EQ(testing::ReadFile(dir.path() / "MAP01.WAD"), edited);
      EXPECT_GT(display.looksAtAnEditedLevel, 20) << "of " << display.looks;
    }
  }
}

// A display told of one change in `every`, that looks at the model each
// time, as a terminal's does when a frame is due: the records between are
// not shown it, and their lines are made only for the frames.
class PacedDisplay : public RecordingDisplay {
 public:
  explicit PacedDisplay(int every) : every_(every) {}
  int ChangesPerCall() const override { return every_; }
  bool WillLook() override { return true; }
  void Changed(const Screen& screen) override { frames.push_back(screen); }
  std::vector<Screen> frames;

 private:
  int every_;
};

// A display told of every change, which keeps every screen it is shown.
class EveryChangeDisplay : public RecordingDisplay {
 public:
  bool WillLook() override { return true; }
  void Changed(const Screen& screen) override { screens.push_back(screen); }
  std::vector<Screen> screens;
};

bool SameScreen(const Screen& a, const Screen& b) {
  return a.cells == b.cells && a.row == b.row && a.column == b.column;
}

TEST(Frames, AFrameShowsWhatPrintingEveryRecordWouldHaveShown) {
  // Vertex lines of every width, so that a shorter line leaves a longer
  // one's end on the row; scaled a million times, some numbers show with an
  // exponent and a line's text reaches past the end of a short one.
  wad::Level level = wad::SyntheticLevel(0, 9, 7, 5, 3);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0},       {-32768, 32767}, {5, -7},     {12345, 3},
                                                            {-1, 0},      {300, -30000},   {0, 9},      {32767, -32768},
                                                            {-12, 4567},  {1, 1},          {-4000, 20}, {7, -32768}})
    level.vertices.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
  const Program scaledByAMillion{kScaler.name, kScaler.module, kScaler.traceReturnRow, kScaler.body, "1000000\ry",
                                 kScaler.closing};
  for (const Program* program : {&kScaler, &scaledByAMillion, &kMirror}) {
    for (bool hexen : {false, true}) {
      for (size_t block : {size_t{65536}, size_t{24}}) {
        SCOPED_TRACE(std::string(program->name) + (program == &scaledByAMillion ? " x1000000" : "") +
                     (hexen ? " Hexen" : " Doom") + ", blocks of " + std::to_string(block));
        const std::string bytes = hexen ? wad::LevelWad(wad::ToHexen(level)).Bytes() : wad::LevelWad(level).Bytes();
        testing::TempDir dir;
        WriteFile(dir.path() / "MAP01.WAD", bytes);
        Files printedFiles;
        EveryChangeDisplay printed;
        Screen printedLast;
        RunOver(printed, printedFiles, *program, &printedLast, block);
        const std::string edited = testing::ReadFile(dir.path() / "MAP01.WAD");
        ASSERT_NE(edited, bytes);
        for (int every : {2, 3, 7, 32, 1 << 30}) {
          SCOPED_TRACE("told of one change in " + std::to_string(every));
          WriteFile(dir.path() / "MAP01.WAD", bytes);
          std::filesystem::remove(dir.path() / "MAP01.BAK");
          Files files;
          PacedDisplay paced(every);
          Screen last;
          RunOver(paced, files, *program, &last, block);
          EXPECT_EQ(testing::ReadFile(dir.path() / "MAP01.WAD"), edited);
          EXPECT_TRUE(SameScreen(last, printedLast)) << "the screen at the end";
          for (size_t f = 0; f < paced.frames.size(); ++f) {
            const bool seen = std::any_of(printed.screens.begin(), printed.screens.end(),
                                          [&](const Screen& screen) { return SameScreen(screen, paced.frames[f]); });
            if (!seen) {
              // The printed screen nearest to it, row by row.
              std::string rows;
              size_t fewest = SIZE_MAX;
              for (const Screen& screen : printed.screens) {
                std::string differing;
                size_t count = 0;
                for (int r = 1; r <= kScreenRows; ++r) {
                  if (screen.RowText(r) == paced.frames[f].RowText(r)) continue;
                  ++count;
                  differing += "  row " + std::to_string(r) + ": \"" + paced.frames[f].RowTrimmed(r) + "\" against \"" +
                               screen.RowTrimmed(r) + "\"\n";
                }
                if (count < fewest) {
                  fewest = count;
                  rows = differing + "  cursor " + std::to_string(paced.frames[f].row) + "," +
                         std::to_string(paced.frames[f].column) + " against " + std::to_string(screen.row) + "," +
                         std::to_string(screen.column);
                }
              }
              ADD_FAILURE() << "frame " << f << " of " << paced.frames.size()
                            << " is no screen that printing every record shows; the nearest:\n"
                            << rows;
            }
          }
          if (every == 2) {
            EXPECT_GT(paced.frames.size(), 20u);
          }
        }
      }
    }
  }
}

// ---- Node builders that go wrong ----

// A FIFO that a node builder waits on until the test releases it.
class Gate {
 public:
  explicit Gate(fs::path path) : path_(std::move(path)) { mkfifo(path_.c_str(), 0600); }
  ~Gate() { Release(0); }
  // Lets a reader through, waiting up to `waitMs` for one that has yet to
  // come.
  void Release(int waitMs) {
    if (released_) return;
    released_ = true;
    int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    for (int tries = 0; fd < 0 && errno == ENXIO && tries < waitMs / 10; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    }
    if (fd >= 0) {
      [[maybe_unused]] ssize_t put = write(fd, "go\n", 3);
      close(fd);
    }
  }

 private:
  fs::path path_;
  bool released_ = false;
};

struct BuilderCase {
  const char* what;
  const char* script;       // the body of bsp.exe, a shell script
  bool replaces;            // the level becomes REBUILT
  const char* errorLine;    // the line that says why not, when it does not
};

TEST(NodeBuilder, ABuilderThatFailsOrLeavesABrokenTmpWadNeverCostsTheLevel) {
  const BuilderCase cases[] = {
      {"writes nothing", "echo 'bsp: nothing done'\n", false,
       "Error ** No TMP.WAD from the node builder; MAP01.WAD keeps its edits."},
      {"exits with a failure and writes nothing", "echo 'bsp: out of memory'\nexit 3\n", false,
       "Error ** The node builder ended with status 3; MAP01.WAD keeps its edits."},
      {"writes all of TMP.WAD, then exits with a failure", "cat REBUILT > TMP.WAD\nexit 2\n", false,
       "Error ** The node builder ended with status 2; MAP01.WAD keeps its edits."},
      {"is killed after writing half of TMP.WAD", "head -c 200 REBUILT > TMP.WAD\nkill -9 $$\n", false,
       "Error ** The node builder was ended by signal 9; MAP01.WAD keeps its edits."},
      {"writes a WAD header with no entries", "printf 'PWAD\\000\\000\\000\\000\\014\\000\\000\\000' > TMP.WAD\n", false,
       "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."},
      {"writes a whole WAD that holds another level", "cat OTHER > TMP.WAD\n", false,
       "Error ** TMP.WAD does not hold the level; MAP01.WAD keeps its edits."},
      {"writes all of TMP.WAD but its last byte", "head -c $(( $(wc -c < REBUILT) - 1 )) REBUILT > TMP.WAD\n", false,
       "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."},
      {"writes a TMP.WAD whose directory ends past its end",
       "cat REBUILT > TMP.WAD\nprintf '\\377\\377' | dd of=TMP.WAD bs=1 seek=4 conv=notrunc 2>/dev/null\n", false,
       "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."},
      {"writes a TMP.WAD with an entry past its end",
       "cat REBUILT > TMP.WAD\nprintf '\\377\\377\\377' | dd of=TMP.WAD bs=1 seek=$(( $(wc -c < REBUILT) - 12 )) "
       "conv=notrunc 2>/dev/null\n",
       false, "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."},
      {"writes something that is not a WAD", "printf 'Segmentation fault' > TMP.WAD\n", false,
       "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."},
      {"writes an empty TMP.WAD", ": > TMP.WAD\n", false,
       "Error ** TMP.WAD from the node builder is empty; MAP01.WAD keeps its edits."},
      {"makes TMP.WAD a directory", "mkdir TMP.WAD\n", false,
       "Error ** No TMP.WAD from the node builder; MAP01.WAD keeps its edits."},
      {"hangs up its output, then writes TMP.WAD", "exec >&- 2>&-\ntouch HUNG-UP\nread x < GATE\ncat REBUILT > TMP.WAD\n",
       true, nullptr},
      {"leaves its output open in a process that outlives it", "(read x < GATE) &\ncat REBUILT > TMP.WAD\n", true,
       nullptr},
  };
  const std::string level = Level();
  wad::Wad rebuiltWad = wad::LevelWad(wad::SyntheticLevel(6, 3, 5, 2, 11));
  rebuiltWad.Find("NODES")->data = std::string(28, '\x07');
  const std::string rebuilt = rebuiltWad.Bytes();
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun f = NewRun(kScaler);
    WriteFile(f.dir.path() / "MAP01.WAD", level);
    WriteFile(f.dir.path() / "REBUILT", rebuilt);
    // Whole WADs from earlier runs, in either case, must not pass for this
    // run's output.
    WriteFile(f.dir.path() / "TMP.WAD", wad::LevelWad(wad::DemoRoom()).Bytes());
    WriteFile(f.dir.path() / "tmp.wad", wad::LevelWad(wad::DemoRoom()).Bytes());
    wad::Level other = wad::DemoRoom();
    other.marker = "E1M1";
    WriteFile(f.dir.path() / "OTHER", wad::LevelWad(other).Bytes());
    WriteFile(f.dir.path() / "bsp.exe", std::string("#!/bin/sh\n") + c.script);
    fs::permissions(f.dir.path() / "bsp.exe", fs::perms::owner_all);
    Gate gate(f.dir.path() / "GATE");
    // The builder that hangs up its output goes on only once it has done so.
    std::thread opener;
    if (std::string_view(c.script).find("HUNG-UP") != std::string_view::npos)
      opener = std::thread([&] {
        for (int tries = 0; tries < 6000 && !fs::exists(f.dir.path() / "HUNG-UP"); ++tries)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gate.Release(60000);
      });
    RunEnd end = RunWhole(f, kScaler, "MAP01.WAD");
    if (opener.joinable()) opener.join();
    // A reader the builder left behind waits at the gate by now, unless the
    // end of the builder's session hung it up.
    gate.Release(std::string_view(c.script).find("GATE") != std::string_view::npos ? 2000 : 0);
    EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
    EXPECT_EQ(ExitStatus(end), c.replaces ? 0 : 1);
    const int building = RowStarting(f, "Building Blockmap and Node Trees for MAP01.WAD...");
    ASSERT_GT(building, 0) << ScreenText(f);
    EXPECT_EQ(f.Row(1), std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Magni v1.0");
    EXPECT_EQ(FileBytes(f, "MAP01.BAK"), level);
    if (c.replaces) {
      const int closing = RowStarting(f, kScaler.closing);
      ASSERT_GT(closing, building) << ScreenText(f);
      EXPECT_EQ(f.Row(closing - 1), "");
      EXPECT_EQ(f.display.bells, 1);
      EXPECT_EQ(FileBytes(f, "MAP01.WAD"), rebuilt);
      EXPECT_EQ(RowStarting(f, "Error **"), 0) << ScreenText(f);
      EXPECT_FALSE(Exists(f, "TMP.WAD"));
      EXPECT_FALSE(Exists(f, "tmp.wad"));
    } else {
      // The Error line is the last one: no closing text, no bell.
      EXPECT_EQ(FileBytes(f, "MAP01.WAD"), Edited(kScaler, level));
      const int error = RowStarting(f, c.errorLine);
      ASSERT_GT(error, building) << ScreenText(f);
      for (int row = error + 1; row <= kScreenRows; ++row) EXPECT_EQ(f.Row(row), "") << ScreenText(f);
      EXPECT_EQ(f.display.bells, 0);
    }
  }
}

// ---- Directories of any size, and headers that claim more than the file holds ----

struct DirectoryCase {
  const char* what;
  std::function<void(wad::Wad&)> change;
  int error;                // run-time error of the fatal report, 0: none
  const char* lastLine;     // the line just before the report, or the last one
  bool edited;              // the passes rewrote the level
};

// `count` entries: the level's own, then empty lumps with other names.
void PadDirectory(wad::Wad& w, size_t count) {
  for (size_t i = w.lumps.size(); i < count; ++i) w.lumps.push_back({"PAD" + std::to_string(i), ""});
}

TEST(Directory, AnyEntryCountTheFileHoldsIsReadAndOthersEndTheRunBeforeAnyWrite) {
  const DirectoryCase cases[] = {
      {"directory offset 0", [](wad::Wad& w) { w.directoryOffset = 0; }, kBadRecordNumber,
       "Directory Start Pointer:  0", false},
      {"2,047 entries: 32,752 bytes", [](wad::Wad& w) { PadDirectory(w, 2047); }, 0, nullptr, true},
      {"2,048 entries: 32,768 bytes", [](wad::Wad& w) { PadDirectory(w, 2048); }, 0, nullptr, true},
      {"65,536 entries: 1 MiB", [](wad::Wad& w) { PadDirectory(w, 65536); }, 0, nullptr, true},
      {"a header that claims 100,000 entries", [](wad::Wad& w) { w.entryCount = 100000; }, 0,
       "Error ** The directory runs past the end of your PWAD!", false},
      {"2,047 entries with VERTEXES last", [](wad::Wad& w) {
         PadDirectory(w, 2046);
         wad::Lump vertexes = *w.Find("VERTEXES");
         w.Find("VERTEXES")->name = "VERTICES";
         w.lumps.push_back(vertexes);
       },
       0, "Error ** I can't find the VERTEXES entry!", false},
  };
  for (const Program* program : {&kScaler, &kMirror}) {
    for (const DirectoryCase& c : cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.what);
      wad::Wad w = wad::LevelWad(wad::SyntheticLevel(6, 3, 5, 2, 11));
      c.change(w);
      const std::string level = w.Bytes();
      FlowRun f = NewRun(*program);
      WriteFile(f.dir.path() / "MAP01.WAD", level);
      RunEnd end = RunWhole(f, *program, "MAP01.WAD");
      EXPECT_EQ(FileBytes(f, "MAP01.BAK"), level);
      if (c.edited) {
        EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
        EXPECT_GT(RowStarting(f, program->closing), 0) << ScreenText(f);
        EXPECT_EQ(FileBytes(f, "MAP01.WAD"), Edited(*program, level));
        continue;
      }
      EXPECT_EQ(FileBytes(f, "MAP01.WAD"), level);
      if (c.error != 0) {
        EXPECT_TRUE(testing::IsFatal(end, c.error)) << static_cast<int>(end.kind) << " " << end.error;
        const int report = ReportRow(f, *program, ErrorMessage(c.error));
        ASSERT_GT(report, 2) << ScreenText(f);
        EXPECT_EQ(f.Row(report - 1), "");
        EXPECT_EQ(f.Row(report - 2), c.lastLine);
      } else {
        EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
        EXPECT_GT(RowStarting(f, c.lastLine), 0) << ScreenText(f);
      }
    }
  }
}

// A resource whose records overlap the header or the directory: its pass
// would rewrite them, and a later lookup would follow the rewritten entry.
// Disabled until the record check refuses such a resource before any write.
struct OverlapCase {
  const char* what;
  const Program* program;
  std::function<void(wad::Wad&, uint32_t directoryOffset)> change;
};

TEST(Directory, AResourceOverlappingTheHeaderOrTheDirectoryLeavesThemAsTheyWere) {
  const OverlapCase cases[] = {
      {"LINEDEFS over the first entries", &kMirror,
       [](wad::Wad& w, uint32_t directory) {
         w.Find("LINEDEFS")->offset = directory + 2;
         w.Find("LINEDEFS")->length = 56;
       }},
      {"VERTEXES over the header", &kScaler,
       [](wad::Wad& w, uint32_t) {
         w.Find("VERTEXES")->offset = 0;
         w.Find("VERTEXES")->length = 12;
       }},
      {"THINGS over the last entries", &kScaler,
       [](wad::Wad& w, uint32_t directory) {
         w.Find("THINGS")->offset = directory + 16 * 9;
         w.Find("THINGS")->length = 20;
       }},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.what);
    wad::Wad w = wad::LevelWad(wad::SyntheticLevel(6, 3, 5, 2, 11));
    c.change(w, wad::Uint32At(w.Bytes(), 8));
    const std::string level = w.Bytes();
    const uint32_t directory = wad::Uint32At(level, 8);
    FlowRun f = NewRun(*c.program);
    WriteFile(f.dir.path() / "MAP01.WAD", level);
    RunWhole(f, *c.program, "MAP01.WAD");
    const std::string after = FileBytes(f, "MAP01.WAD");
    ASSERT_EQ(after.size(), level.size());
    EXPECT_EQ(after.substr(0, 12), level.substr(0, 12)) << "the header";
    EXPECT_EQ(after.substr(directory), level.substr(directory)) << "the directory";
    EXPECT_EQ(FileBytes(f, "MAP01.BAK"), level);
  }
}

// ---- Long typed names ----

struct NameCase {
  const char* what;
  std::string typed;   // the keys typed before Enter
  std::string onDisk;  // the level's name, as the line input takes it
  bool runs;           // the name fits the commands and the run goes on
};

TEST(TypedName, NamesTooLongForTheCommandLineEndTheRunBeforeAnyWrite) {
  // COPY name backup >NUL: 2 x 56 + 11 = 123 characters fit, 2 x 57 + 11 do not.
  const std::string name56 = std::string(52, 'M') + ".WAD", name57 = std::string(53, 'M') + ".WAD";
  const std::string name255 = std::string(251, 'M') + ".WAD";
  const NameCase cases[] = {
      {"56 characters", name56, name56, true},
      {"57 characters", name57, name57, false},
      {"255 characters", name255, name255, false},
      {"255 characters without a dot", std::string(255, 'N'), std::string(255, 'N'), false},
      {"300 characters typed, 255 taken", name255 + std::string(45, 'X'), name255, false},
  };
  for (const Program* program : {&kScaler, &kMirror}) {
    for (const NameCase& c : cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.what);
      FlowRun f = NewRun(*program);
      const std::string level = Level();
      WriteFile(f.dir.path() / c.onDisk, level);
      RunEnd end = RunWhole(f, *program, c.typed);
      EXPECT_EQ(f.run.record.LevelFileName, c.onDisk);
      if (c.runs) {
        EXPECT_EQ(end.kind, RunEnd::Kind::Normal);
        EXPECT_EQ(FileBytes(f, c.onDisk), Edited(*program, level));
        EXPECT_EQ(FileBytes(f, c.onDisk.substr(0, c.onDisk.find('.')) + ".BAK"), level);
        continue;
      }
      EXPECT_TRUE(testing::IsFatal(end, kIllegalFunctionCall)) << static_cast<int>(end.kind) << " " << end.error;
      EXPECT_GT(ReportRow(f, *program, "Illegal function call"), 0) << ScreenText(f);
      EXPECT_EQ(RowStarting(f, "Directory Start Pointer"), 0) << ScreenText(f);
      EXPECT_EQ(FileBytes(f, c.onDisk), level);
      EXPECT_EQ(FilesIn(f.dir.path()), (std::set<std::string>{c.onDisk})) << "no backup";
    }
  }
}

}  // namespace
}  // namespace lv
