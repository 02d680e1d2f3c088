// Running one command: COPY done here, other programs started directly with
// their output on the screen model at the cursor.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/support/testing.h"
#include "toolkit/files.h"
#include "toolkit/handoff.h"
#include "toolkit/runend.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using testing::IsFatal;
using testing::ReadFile;
using testing::SystemRun;
using testing::WriteFile;
using testing::WriteScript;

// Tests RunCommandOnScreen through a SystemRun fixture that supplies a run, a console, a display
// and an open-file table, with files written by relative path. COPY is carried out in-process, and
// the tests check its length limit, byte-exact copying, case-insensitive names, messages and the
// effect of >NUL. Any other first word starts a script written as name.exe, and the tests check
// where its output lands on the screen model, that arguments arrive unchanged and one per word,
// and how its end is reported in a CommandOutcome. Listing returns the set of names in a directory
// so a test can prove no extra file was left.
std::set<std::string> Listing(const fs::path& dir = ".") {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Every byte value, NUL and line ends included.
std::string AllBytes() {
  std::string bytes;
  // Each of the 256 byte values appears three times in order. This includes NUL, CR and LF, so a
  // copy that treats the file as text or stops at a zero byte fails.
  for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>(i % 256);
  return bytes;
}

TEST(CommandLine, TextIsTheWordsAndTheRedirection) {
  // Text joins the words with single blanks and adds " >NUL" only when the flag is true. A name
  // holding a blank, as in the second case, is not quoted.
  EXPECT_EQ((CommandLine{{"COPY", "MAP01.WAD", "MAP01.BAK"}, true}).Text(), "COPY MAP01.WAD MAP01.BAK >NUL");
  EXPECT_EQ((CommandLine{{"bsp", "my map.wad"}, false}).Text(), "bsp my map.wad");
}

TEST(RunCommand, AtMost124Characters) {
  SystemRun t;
  WriteFile("a.wad", "level");
  // "COPY a.wad " + name + " >NUL" is 16 characters beside the name.
  CommandLine fits{{"COPY", "a.wad", std::string(108, 'b')}, true};
  // The text is 109 + 16 = 125 characters, one past the limit. The fitting line beside it is 108 +
  // 16 = 124.
  CommandLine tooLong{{"COPY", "a.wad", std::string(109, 'c')}, true};
  ASSERT_EQ(fits.Text().size(), 124u);
  // The line of exactly 124 characters runs, and Catch reports error -1 for it.
  EXPECT_EQ(t.Catch([&] { RunCommandOnScreen(t.run, fits); }).error, -1);
  EXPECT_EQ(ReadFile(std::string(108, 'b')), "level");
  // The over-long line is rejected with an illegal function call before anything runs. The next
  // line checks that no destination was created.
  EXPECT_TRUE(IsFatal(t.Catch([&] { RunCommandOnScreen(t.run, tooLong); }), kIllegalFunctionCall));
  EXPECT_FALSE(fs::exists(std::string(109, 'c')));
}

TEST(RunCommand, CopyMakesAnExactCopyAndShowsNothing) {
  SystemRun t;
  // The file on disk is lower case while the command names it in upper case, so the source lookup
  // must ignore case.
  WriteFile("map01.wad", AllBytes());
  t.console.PrintText("Backing up MAP01.WAD to MAP01.BAK...", true);
  RunCommandOnScreen(t.run, {{"COPY", "MAP01.WAD", "MAP01.BAK"}, true});
  EXPECT_EQ(ReadFile("MAP01.BAK"), AllBytes());
  // With >NUL, COPY prints nothing: row 2 stays empty and the cursor stays where the message's
  // line end left it.
  EXPECT_EQ(t.Row(2), "");
  EXPECT_EQ(t.console.screen().row, 2);
  EXPECT_EQ(t.console.screen().column, 1);
  // Exactly two names means the destination was created under the case typed, MAP01.BAK, and no
  // temporary file was left.
  EXPECT_EQ(Listing(), (std::set<std::string>{"map01.wad", "MAP01.BAK"}));  // no temporary left
}

TEST(RunCommand, CopyOutcomesAndTheirMessages) {
  struct Case {
    const char* source;
    const char* destination;
    const char* row1;
    const char* row2;
  };
  // A success prints one count line, and a failure prints the reason and then a count of 0. The
  // third case names the same file in a different case, so it counts as copying onto itself.
  const Case cases[] = {
      {"MAP01.WAD", "MAP01.BAK", "        1 file(s) copied", ""},
      {"NONE.WAD", "NONE.BAK", "File not found - NONE.WAD", "        0 file(s) copied"},
      {"map01.wad", "MAP01.WAD", "File cannot be copied onto itself", "        0 file(s) copied"},
  };
  for (const Case& c : cases) {
    // Every case runs with and without >NUL. With >NUL both rows stay blank, even for failures.
    for (bool toNul : {false, true}) {
      SCOPED_TRACE(std::string(c.source) + (toNul ? " >NUL" : ""));
      SystemRun t;
      WriteFile("map01.wad", "level");
      RunCommandOnScreen(t.run, {{"COPY", c.source, c.destination}, toNul});
      EXPECT_EQ(t.Row(1), toNul ? "" : c.row1);
      EXPECT_EQ(t.Row(2), toNul ? "" : c.row2);
      // The source must never be altered, not even when it is also the destination.
      EXPECT_EQ(ReadFile("map01.wad"), "level");
    }
  }
}

// An existing destination that differs only in case is overwritten under its own lower-case name
// rather than gaining a second file. A destination that matches a directory, SAVED against Saved,
// receives the file inside it under the source name as typed.
TEST(RunCommand, CopyOverwritesTheDestinationUnderItsOwnCase) {
  SystemRun t;
  WriteFile("map01.wad", "new level");
  WriteFile("map01.bak", "old backup");
  fs::create_directory("Saved");
  RunCommandOnScreen(t.run, {{"COPY", "MAP01.WAD", "MAP01.BAK"}, true});
  RunCommandOnScreen(t.run, {{"COPY", "MAP01.WAD", "SAVED"}, true});  // into the directory
  EXPECT_EQ(Listing(), (std::set<std::string>{"map01.wad", "map01.bak", "Saved"}));
  EXPECT_EQ(ReadFile("map01.bak"), "new level");
  EXPECT_EQ(ReadFile("Saved/MAP01.WAD"), "new level");
}

TEST(RunCommand, AProgramThatCannotBeFoundIsReported) {
  SystemRun t;
  WriteFile("data.exe", "no program\n");
  chmod("data.exe", 0755);
  t.console.PrintText("Building Blockmap and Node Trees for MAP01.WAD...", true);
  RunCommandOnScreen(t.run, {{"nosuch", "MAP01.WAD"}, false});
  // data.exe is executable but holds no program, so starting it fails. The message still appears
  // even though output goes to NUL.
  RunCommandOnScreen(t.run, {{"data", "MAP01.WAD"}, true});  // found, but cannot run
  EXPECT_EQ(t.Row(2), "Bad command or file name");
  EXPECT_EQ(t.Row(3), "Bad command or file name");
  // Each failure takes one row after the cursor, so the two messages fill rows 2 and 3 and the
  // cursor ends on row 4.
  EXPECT_EQ(t.console.screen().row, 4);
}

TEST(RunCommand, TheNodeBuilderIsFoundInTheCurrentDirectoryAndPrintsAtTheCursor) {
  SystemRun t;
  WriteScript("bsp.exe", "echo \"Building $1\"; printf 'nodes\\tdone'");
  // The hand-off keeps bsp.exe open as file 1 while it runs.
  t.files.OpenBinaryFile("bsp.exe", 1);
  // The script's length is read while file 1 holds it open, so the program must still be able to
  // run while the toolkit has it open.
  ASSERT_GT(t.files.FileLength(1), 0);
  t.console.PrintText("Building for MAP01.WAD...", false);
  int flushes = t.display.flushes;
  RunCommandOnScreen(t.run, {{"bsp", "MAP01.WAD"}, false});
  // Flush count rising shows the screen was drawn before the child started, so text printed
  // without a line end is visible beside its output.
  EXPECT_GT(t.display.flushes, flushes);  // the screen was up to date when it started
  // Output starts right after the text that had no line end. echo's newline then moves to row 2.
  EXPECT_EQ(t.Row(1), "Building for MAP01.WAD...Building MAP01.WAD");
  // The tab after "nodes" (columns 1 to 5) moves to the stop at column 9. "done" fills columns 9
  // to 12, leaving the cursor at 13.
  EXPECT_EQ(t.Row(2), "nodes   done");
  EXPECT_EQ(t.console.screen().row, 2);
  EXPECT_EQ(t.console.screen().column, 13);

  // The upper-case BSP still finds bsp.exe. With >NUL its output never reaches the screen.
  RunCommandOnScreen(t.run, {{"BSP", "MAP01.WAD"}, true});  // its output to NUL
  EXPECT_EQ(t.Row(3), "");
}

TEST(RunCommand, LevelNamesReachTheProgramAsOneArgumentEach) {
  const char* names[] = {
      "a;touch PWNED;b.wad", "$(touch PWNED)", "`touch PWNED`", "my level.wad", "a&&touch PWNED", "*.wad", "x>PWNED",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    SystemRun t;
    WriteScript("bsp.exe", "printf '%s|' \"$#\" \"$@\" > args.txt");
    RunCommandOnScreen(t.run, {{"bsp", name}, false});
    // The script writes $# and then each argument, so "1|" followed by the whole name proves the
    // name arrived as one argument. The shell characters in the name were not interpreted.
    EXPECT_EQ(ReadFile("args.txt"), std::string("1|") + name + "|");
    EXPECT_FALSE(fs::exists("PWNED"));
  }
}

TEST(RunCommand, NamesThatLookLikeOptionsReachTheProgramAsPaths) {
  const struct {
    const char* typed;
    const char* given;
  } cases[] = {{"-o.wad", "./-o.wad"}, {"--help", "./--help"}, {"-", "./-"}, {"a-b.wad", "a-b.wad"},
               {"sub\\-x.wad", "sub/-x.wad"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SystemRun t;
    WriteScript("bsp.exe", "printf '%s|' \"$#\" \"$@\" > args.txt");
    RunCommandOnScreen(t.run, {{"bsp", c.typed}, false});
    EXPECT_EQ(ReadFile("args.txt"), std::string("1|") + c.given + "|");
  }
}

TEST(RunCommand, TellsHowTheProgramEnded) {
  const struct {
    const char* script;
    CommandOutcome outcome;
  } cases[] = {{"exit 0", {true, 0, 0}}, {"exit 4", {true, 4, 0}}, {"kill -9 $$", {true, 0, 9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    SystemRun t;
    WriteScript("bsp.exe", c.script);
    CommandOutcome outcome = RunCommandOnScreen(t.run, {{"bsp", "MAP01.WAD"}, false});
    EXPECT_EQ(outcome.ran, c.outcome.ran);
    EXPECT_EQ(outcome.status, c.outcome.status);
    EXPECT_EQ(outcome.signal, c.outcome.signal);
    EXPECT_EQ(outcome.Succeeded(), c.outcome.status == 0 && c.outcome.signal == 0);
  }
  SystemRun t;
  // A program that cannot be found reports ran as false.
  EXPECT_FALSE(RunCommandOnScreen(t.run, {{"nosuch", "MAP01.WAD"}, false}).ran);
  WriteFile("map01.wad", "level");
  EXPECT_TRUE(RunCommandOnScreen(t.run, {{"COPY", "MAP01.WAD", "MAP01.BAK"}, true}).Succeeded());
  EXPECT_FALSE(RunCommandOnScreen(t.run, {{"COPY", "NONE.WAD", "NONE.BAK"}, true}).Succeeded());
  // A missing source and a copy onto itself, which differs only in case, both make COPY fail.
  EXPECT_FALSE(RunCommandOnScreen(t.run, {{"COPY", "MAP01.WAD", "map01.wad"}, true}).Succeeded());
}

TEST(RunCommand, AProgramThatClosesItsOutputEarlyIsWaitedFor) {
  SystemRun t;
  // The script closes its output and error streams and then keeps running. The end of its output
  // must therefore not be taken as its end.
  WriteScript("bsp.exe", "echo start; exec >&- 2>&-; sleep 0.3; echo rebuilt > TMP.WAD");
  RunCommandOnScreen(t.run, {{"bsp", "MAP01.WAD"}, false});
  EXPECT_EQ(t.Row(1), "start");
  // TMP.WAD is written only after the pause, so finding it means RunCommandOnScreen waited for the
  // process to exit.
  EXPECT_EQ(ReadFile("TMP.WAD"), "rebuilt\n");
}

}  // namespace
}  // namespace lv
