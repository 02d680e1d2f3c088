// DOS names on the host file system, the errno mapping, and child programs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/testing.h"
#include "toolkit/host/host.h"
#include "toolkit/host/posix/errors.h"
#include "toolkit/names.h"
#include "toolkit/runend.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using host::Operation;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteScript;

// Each row pairs an operation with a host errno and the run-time error it must become; the same
// errno maps differently by operation, e.g. ENOENT is kPathNotFound for open, create and rename-to
// but kFileNotFound for delete and rename-from, and ENOSPC is kTooManyFiles on create but
// kDiskFull on write.
TEST(ErrorFor, MapsHostErrorsOntoRunTimeErrors) {
  struct Case {
    Operation operation;
    int err;
    int expected;
  };
  const Case cases[] = {
      {Operation::kOpen, ENOENT, kPathNotFound},
      {Operation::kOpen, ENOTDIR, kPathNotFound},
      {Operation::kOpen, EACCES, kPathFileAccessError},
      {Operation::kOpen, EPERM, kPathFileAccessError},
      {Operation::kOpen, EISDIR, kPathFileAccessError},
      {Operation::kOpen, ELOOP, kPathFileAccessError},
      {Operation::kOpen, EROFS, kPermissionDenied},
      {Operation::kOpen, ETXTBSY, kPermissionDenied},
      {Operation::kOpen, ENAMETOOLONG, kBadFileName},
      {Operation::kOpen, EIO, kDeviceIOError},
      {Operation::kOpen, ENOMEDIUM, kDiskNotReady},
      {Operation::kOpen, EMEDIUMTYPE, kDiskMediaError},
      {Operation::kOpen, EMFILE, kTooManyFiles},
      {Operation::kCreate, ENOENT, kPathNotFound},
      {Operation::kCreate, ENOSPC, kTooManyFiles},
      {Operation::kCreate, EDQUOT, kTooManyFiles},
      {Operation::kCreate, EACCES, kPathFileAccessError},
      {Operation::kCreate, EROFS, kPermissionDenied},
      {Operation::kRead, EIO, kDeviceIOError},
      {Operation::kRead, EBADF, kPathFileAccessError},
      {Operation::kLength, EOVERFLOW, kDeviceIOError},
      {Operation::kWrite, ENOSPC, kDiskFull},
      {Operation::kWrite, EFBIG, kDiskFull},
      {Operation::kWrite, EDQUOT, kDiskFull},
      {Operation::kWrite, EBADF, kPathFileAccessError},
      {Operation::kWrite, EACCES, kPathFileAccessError},
      {Operation::kWrite, EROFS, kPermissionDenied},
      {Operation::kWrite, EIO, kDeviceIOError},
      {Operation::kDelete, EACCES, kPathFileAccessError},
      {Operation::kDelete, EPERM, kPathFileAccessError},
      {Operation::kDelete, EROFS, kPermissionDenied},
      {Operation::kDelete, ENOENT, kFileNotFound},
      {Operation::kDelete, ELOOP, kFileNotFound},
      {Operation::kDelete, EIO, kDeviceIOError},
      {Operation::kRenameFrom, ENOENT, kFileNotFound},
      {Operation::kRenameFrom, ENOTDIR, kPathNotFound},
      {Operation::kRenameTo, ENOENT, kPathNotFound},
      {Operation::kRenameTo, EEXIST, kFileAlreadyExists},
      {Operation::kRenameTo, ENOTEMPTY, kFileAlreadyExists},
      {Operation::kRenameTo, EACCES, kFileAlreadyExists},
      {Operation::kRenameTo, EXDEV, kRenameAcrossDisks},
      {Operation::kRenameTo, EROFS, kPermissionDenied},
      {Operation::kRenameTo, EBUSY, kIllegalFunctionCall},
      {Operation::kRenameTo, EINVAL, kIllegalFunctionCall},
  };
  for (const Case& c : cases) {
    // The operation is printed as its enum's integer value beside the errno, so a failing row can
    // be found in the table.
    EXPECT_EQ(host::ErrorFor(c.operation, c.err), c.expected)
        << "operation " << static_cast<int>(c.operation) << ", errno " << c.err;
  }
}

// Each part of a typed DOS path is matched against its directory without regard to case and
// backslashes become slashes; a part that matches nothing is kept as typed, and so is everything
// below it.
TEST(HostPath, MatchesEachPartWithoutRegardToCase) {
  TempDir dir;
  // Relative names here and in the cases resolve inside the temporary directory, as the absolute
  // case at the end confirms.
  WriteFile("map01.wad", "m");
  fs::create_directory("Sub");
  WriteFile("Sub/Inner.WAD", "i");
  // Twin.wad and TWIN.WAD differ only in case, giving a case-blind lookup two candidates; the two
  // Twin cases check which one is chosen.
  WriteFile("Twin.wad", "1");
  WriteFile("TWIN.WAD", "2");

  struct Case {
    const char* typed;
    const char* expected;
  };
  // Dot parts, "..", a drive prefix such as "C:" and a trailing separator pass through as literal
  // parts; only the separator changes, and an empty name stays empty.
  const Case cases[] = {
      {"MAP01.WAD", "map01.wad"},
      {"map01.wad", "map01.wad"},
      {"SUB\\INNER.wad", "Sub/Inner.WAD"},
      {"sub/inner.wad", "Sub/Inner.WAD"},
      {"sub\\NEW.WAD", "Sub/NEW.WAD"},        // created as typed
      {"NEW.WAD", "NEW.WAD"},
      {"NODIR\\MAP01.WAD", "NODIR/MAP01.WAD"},  // nothing below a missing part
      {"Twin.wad", "Twin.wad"},                 // the exact name wins
      {"twin.WAD", "TWIN.WAD"},                 // else the first in sorted order
      {".\\MAP01.WAD", "./map01.wad"},
      {"Sub\\..\\MAP01.WAD", "Sub/../map01.wad"},
      {"C:\\MAP01.WAD", "C:/MAP01.WAD"},
      {"SUB\\", "Sub/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(host::SystemFiles(), c.typed), c.expected) << c.typed;

  // An absolute path goes through the same matching: the temporary directory's own parts match
  // exactly and only the last part is corrected to map01.wad.
  std::string absolute = dir.path().string() + "/MAP01.WAD";
  EXPECT_EQ(HostPath(host::SystemFiles(), absolute), dir.path().string() + "/map01.wad");
}

// '*' takes any run of characters including none, '?' exactly one, and the whole text must be used
// up, so "tmp.wad" fails on "tmp.wa" and "a*b*c" fails on "aXbYcZ"; "abcbc" matches only if the
// second star can move past the first 'c'.
TEST(WildcardMatch, StarAndQuestionMarkWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*.wad", "MAP01.WAD", true},  {"MAP??.wad", "map01.wad", true}, {"map?.wad", "map01.wad", false},
      {"*", "", true},               {"*", "anything", true},          {"?", "", false},
      {"*01*", "map01.wad", true},   {"a*b*c", "aXbYc", true},         {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "abcbc", true},      {"E1M?", "e1m1", true},           {"E1M?", "e1m10", false},
      {"tmp.wad", "TMP.WAD", true},  {"tmp.wad", "tmp.wa", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// Only regular files come back: dir.wad is a directory and is left out, and .hidden.wad is left
// out of "*.WAD" but returned for ".*", whose pattern itself starts with a dot.
TEST(MatchWildcard, OrdinaryVisibleFilesInSortedOrder) {
  TempDir dir;
  fs::create_directory("Sub");
  fs::create_directory("dir.wad");
  for (const char* name : {"a1.wad", "A2.WAD", "b.wad", "keep.txt", ".hidden.wad", "Sub/x.wad", "Sub/y.WAD"})
    WriteFile(name, "x");

  using Names = std::vector<std::string>;
  // Sorted order is by byte, so the upper-case "A2.WAD" comes before "a1.wad".
  EXPECT_EQ(MatchWildcard(host::SystemFiles(), "*.WAD"), (Names{"A2.WAD", "a1.wad", "b.wad"}));
  EXPECT_EQ(MatchWildcard(host::SystemFiles(), "A?.wad"), (Names{"A2.WAD", "a1.wad"}));
  // A directory in the pattern is searched and kept as the prefix of each returned name.
  EXPECT_EQ(MatchWildcard(host::SystemFiles(), "Sub/*.wad"), (Names{"Sub/x.wad", "Sub/y.WAD"}));
  EXPECT_EQ(MatchWildcard(host::SystemFiles(), ".*"), (Names{".hidden.wad"}));
  // No match and a missing directory both give an empty list rather than an error.
  EXPECT_EQ(MatchWildcard(host::SystemFiles(), "none*"), Names{});
  EXPECT_EQ(MatchWildcard(host::SystemFiles(), "missing/*"), Names{});
}

// A current directory and a PATH of our own for finding programs.
class FindProgramTest : public ::testing::Test {
 protected:
  // PATH is saved so TearDown can put it back; the test PATH holds a nonexistent directory and an
  // empty entry ahead of bin, so the search must pass over entries that yield nothing.
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    fs::create_directory("bin");
    WriteFile("bsp.exe", "x");  // the current directory needs no execute bit
    WriteFile("TOOL.COM", "x");
    WriteFile("tool.exe", "x");
    WriteFile("plain", "x");
    // dir.exe.txt holds ".exe" only inside its name, and other.exe is a directory; neither may be
    // taken for a program.
    WriteFile("dir.exe.txt", "x");
    fs::create_directory("other.exe");
    fs::create_directory("sub");
    WriteFile("sub/Helper.bat", "x");
    // Files made by WriteScript serve as the PATH's executables; bin/noexec, written with
    // WriteFile, is the one the cases expect not to be found there.
    WriteScript("bin/pathprog", "");
    WriteScript("bin/PathTool.EXE", "");
    WriteFile("bin/noexec", "x");
    WriteScript("bin/bsp", "");  // the current directory comes first
    setenv("PATH", ("/nonexistent::" + (dir_.path() / "bin").string()).c_str(), 1);
  }
  // PATH is restored only when SetUp found it set.
  void TearDown() override {
    if (savedPath_) setenv("PATH", savedPath_->c_str(), 1);
  }

  // dir_ is built with the fixture, before SetUp runs, so SetUp's relative names land inside it.
  TempDir dir_;
  std::optional<std::string> savedPath_;
};

// In the current directory a bare name is tried case-blind with the extensions .COM before .EXE,
// and .BAT as the helper case shows; hits there get a "./" prefix, hits on the PATH get their
// directory, and no hit gives an empty string.
TEST_F(FindProgramTest, CurrentDirectoryWithExtensionsThenPath) {
  std::string bin = (dir_.path() / "bin").string();
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"bsp", "./bsp.exe"},
      {"BSP", "./bsp.exe"},
      {"bsp.exe", "./bsp.exe"},
      {"tool", "./TOOL.COM"},  // .COM before .EXE
      {"tool.exe", "./tool.exe"},
      {"plain", "./plain"},
      {"other", ""},  // a directory is no program
      {"pathprog", bin + "/pathprog"},
      {"pathtool", bin + "/PathTool.EXE"},
      {"noexec", ""},  // on the PATH only executable files count
      {"sub\\helper", "sub/Helper.bat"},
      {"sub\\pathprog", ""},  // a name with a directory is looked up only there
      {"missing", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemPrograms().Find(c.name), c.expected) << c.name;
}

struct Ran {
  host::Started started;
  std::string output;
};

// Every chunk passed to the callback is appended, so output is the concatenation in order of
// arrival; of Run's result only started is kept.
Ran RunAndCollect(const std::string& path, const std::vector<std::string>& args) {
  Ran ran{};
  ran.started = SystemPrograms().Run(path, args, [&](std::string_view bytes) { ran.output += bytes; }).started;
  return ran;
}

// The script prints each argument in brackets, and "$@" leaves out the first one, the program name
// "show".
TEST(RunProgram, PassesEachArgumentUntouchedAndRunsNoShell) {
  TempDir dir;
  WriteScript("show", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  // These names hold separators, substitutions, a space, a star, quotes and backslashes; if any
  // went through a shell, PWNED would be created or an argument split or expanded, and the
  // bracketed output would differ.
  const std::vector<std::string> names = {
      "a;touch PWNED;b.wad", "$(touch PWNED)", "`touch PWNED`", "my level.wad", "*", "x|touch PWNED", "'\"",
      "C:\\MAPS\\MAP01.WAD",
  };
  std::vector<std::string> args = {"show"};
  std::string expected;
  for (const std::string& name : names) {
    args.push_back(name);
    expected += "[" + name + "]\n";
  }
  Ran ran = RunAndCollect("./show", args);
  EXPECT_EQ(ran.started, host::Started::kRan);
  EXPECT_EQ(ran.output, expected);
  EXPECT_FALSE(fs::exists("PWNED"));
}

TEST(RunProgram, StandardOutputAndErrorArriveThroughOnePipe) {
  TempDir dir;
  // The stderr line arrives between the two stdout lines, so both streams share one ordered pipe;
  // read meets end of input at once, so its echo never runs.
  WriteScript("both", "echo out; echo err >&2; read line && echo \"read $line\"; echo end");
  Ran ran = RunAndCollect("./both", {"both"});
  EXPECT_EQ(ran.started, host::Started::kRan);
  EXPECT_EQ(ran.output, "out\nerr\nend\n");  // stdin is empty
}

TEST(RunProgram, WaitsForAChildThatClosedItsOutputEarly) {
  TempDir dir;
  // Closing stdout and stderr ends the pipe about 0.3 seconds before the script exits; finished
  // existing after Run returns shows Run waited for the child and not only for the end of its
  // output.
  WriteScript("quiet", "echo bye; exec >&- 2>&-; sleep 0.3; : > finished");
  Ran ran = RunAndCollect("./quiet", {"quiet"});
  EXPECT_EQ(ran.output, "bye\n");
  EXPECT_TRUE(fs::exists("finished"));
}

// An exit gives its code in status with signal 0; a kill gives status 0 and the signal's number;
// passedOn stays kNone because no signal reached this process.
TEST(RunProgram, TellsHowTheProgramEnded) {
  const struct {
    const char* script;
    int status, signal;
  } cases[] = {{"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -9 $$", 0, 9}, {"kill -15 $$", 0, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    WriteScript("ends", c.script);
    host::ProgramEnd end = SystemPrograms().Run("./ends", {"ends"}, [](std::string_view) {});
    EXPECT_EQ(end.started, host::Started::kRan);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(end.passedOn, host::ProgramEnd::PassedOn::kNone);
  }
}

TEST(RunProgram, ALineArrivesWhileTheProgramRuns) {
  // A program whose output is held back in a buffer unless it goes to a
  // terminal goes on only once its first line has arrived here.
  TempDir dir;
  WriteScript("halfway",
              "exec /usr/bin/python3 -c '\n"
              "import os, time\n"
              "print(\"half way\")\n"
              "start = time.time()\n"
              "while not os.path.exists(\"go\") and time.time() - start < 20: time.sleep(0.01)\n"
              "print(\"went on\" if os.path.exists(\"go\") else \"gave up\")\n"
              "'");
  // The callback creates go as soon as exactly the first line has been collected; if that line
  // came only when the program ended, the script would wait its 20 seconds and print "gave up"
  // instead.
  std::string output;
  SystemPrograms().Run("./halfway", {"halfway"}, [&](std::string_view bytes) {
    output += bytes;
    if (output == "half way\n") WriteFile("go", "");
  });
  EXPECT_EQ(output, "half way\nwent on\n");
}

// Is `pid` gone (or a zombie) within a minute?
bool Ends(pid_t pid) {
  // 6000 tries of 10 ms each make the minute; the state letter follows the last ')' and a space,
  // and rfind is used because the name inside the parentheses may itself hold ')'.
  for (int tries = 0; tries < 6000; ++tries) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    // No ')' at all, as when the process's entry has gone, also counts as ended.
    if (paren == std::string::npos || stat.substr(paren + 2, 1) == "Z") return true;
    usleep(10000);
  }
  return false;
}

// What was passed on to a program, in a word.
std::string PassedOn(const host::ProgramEnd& end) {
  switch (end.passedOn) {
    case host::ProgramEnd::PassedOn::kNone: return "none";
    case host::ProgramEnd::PassedOn::kBreak: return "break";
    case host::ProgramEnd::PassedOn::kEnd: return "end";
  }
  // Reached only for a passedOn value outside the three cases.
  return "?";
}

// The runner is in a forked child so the signal, sent by the script to its parent, hits that child
// and not the test process; the script records its background sleep's pid in started before
// sending.
TEST(RunProgram, ASignalThatComesMeanwhileIsPassedOnToTheProgramAndWhatItStarted) {
  // The program sends the signal to this process, as a user or the system
  // would; it is ended by the signal passed on.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    WriteScript("sends", "sleep 60 > /dev/null 2>&1 &\necho $! > started\nkill -" + std::to_string(sig) +
                             " $PPID\nexec sleep 60");
    testing::ChildEnd child = testing::InChild([sig] {
      signal(sig, SIG_DFL);  // a background job of a shell starts with Ctrl+C and Ctrl+\ ignored
      host::ProgramEnd end = SystemPrograms().Run("./sends", {"sends"}, [](std::string_view) {});
      return std::to_string(end.signal) + " " + PassedOn(end);
    });
    ASSERT_FALSE(child.signalled) << "signal " << child.signal;
    // SIGINT is reported as a break and every other signal as an end, each with the signal that
    // ended the program.
    EXPECT_EQ(child.message, std::to_string(sig) + (sig == SIGINT ? " break" : " end"));
    // A job started in the background ignores Ctrl+C and Ctrl+\.
    if (sig != SIGINT && sig != SIGQUIT) {
      // For SIGTERM and SIGHUP the background sleep must also end, showing the signal reached what
      // the program started; for SIGINT and SIGQUIT the test kills it itself so it does not run
      // on.
      EXPECT_TRUE(Ends(std::stoi(ReadFile("started")))) << "what it started still runs";
    } else {
      kill(std::stoi(ReadFile("started")), SIGKILL);
    }
  }
}

// The script traps TERM, so the first TERM passed on only creates got and it keeps running; its
// second TERM to the runner must end it with SIGKILL.
TEST(RunProgram, ASecondSignalKillsAProgramThatWentOnAfterTheFirst) {
  TempDir dir;
  WriteScript("stubborn",
              "trap 'touch got' TERM\nkill -TERM $PPID\nwhile [ ! -e got ]; do sleep 0.01; done\n"
              "kill -TERM $PPID\nwhile :; do sleep 0.01; done");
  testing::ChildEnd child = testing::InChild([] {
    host::ProgramEnd end = SystemPrograms().Run("./stubborn", {"stubborn"}, [](std::string_view) {});
    return std::to_string(end.signal) + " " + PassedOn(end);
  });
  ASSERT_FALSE(child.signalled) << "signal " << child.signal;
  EXPECT_EQ(child.message, std::to_string(SIGKILL) + " end");
}

// An executable file with no runnable format, a script without the execute bit and a missing file
// all give kNotRunnable.
TEST(RunProgram, FilesThatCannotRunAreReported) {
  TempDir dir;
  WriteFile("data", "no program here\n");
  chmod("data", 0755);  // executable, but no binary and no #! line
  WriteFile("notexec", "#!/bin/sh\necho hi\n");
  chmod("notexec", 0644);
  EXPECT_EQ(RunAndCollect("./data", {"data"}).started, host::Started::kNotRunnable);
  EXPECT_EQ(RunAndCollect("./notexec", {"notexec"}).started, host::Started::kNotRunnable);
  EXPECT_EQ(RunAndCollect("./missing", {"missing"}).started, host::Started::kNotRunnable);
}

// The callback raises an error on the first output, which leaves Run as a RunEnd; the child must
// still be waited for, so finished exists and waitpid finds no child left, failing with ECHILD.
TEST(RunProgram, TheChildIsWaitedForWhenTheOutputEndsTheRun) {
  TempDir dir;
  WriteScript("chatty", "echo first; sleep 0.2; : > finished; echo second");
  bool ended = false;
  try {
    SystemPrograms().Run("./chatty", {"chatty"}, [](std::string_view) { RaiseError(kIllegalFunctionCall); });
  } catch (const RunEnd&) {
    ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(fs::exists("finished"));
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // nothing left to reap
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace lv
