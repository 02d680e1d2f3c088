// Binary files by number: positions, short reads, creation, DOS names,
// wildcard delete, rename and the run-time errors they end a run with.

#include "toolkit/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "tests/support/testing.h"
#include "toolkit/runend.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The run-time error that `body` ends the run with; -1 when it returns.
int ErrorOf(const std::function<void()>& body) {
  // Only a RunEnd is caught. Any other exception goes on to the test framework, so a stray
  // exception fails the test instead of being read as an error number.
  try {
    body();
  } catch (const RunEnd& end) {
    // A RunEnd of any kind other than Fatal gives -2. That value cannot match a real error number
    // or the -1 of a normal return, so a test expecting either one fails.
    return end.kind == RunEnd::Kind::Fatal ? end.error : -2;
  }
  return -1;
}

// Collects the bare file names of the current directory's entries. A set ignores the order the
// directory yields them in, but it keeps case, so "TMP.WAD" and "tmp.wad" count as two entries.
std::set<std::string> Listing() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
  return names;
}

// Runs `body` in a child process and gives its result (0 to 255). With
// kAsUser a root process first becomes an ordinary user, so that file
// permissions bind; kNoUser when it cannot.
constexpr bool kAsUser = true, kAsThisUser = false;
// Callers compare the child's status with this value to skip the test instead of failing it.
constexpr int kNoUser = 200;
int InChild(bool asUser, const std::function<int()>& body) {
  // A separate process keeps the user switch and any setrlimit away from the test process. Once
  // dropped, neither can be undone there.
  pid_t pid = fork();
  if (pid == 0) {
    // The group is set before the user, because after giving up root the process may no longer
    // change its group. A process that is not root skips the switch, since permissions already
    // bind it.
    if (asUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoUser);
    // Only the low 8 bits of an exit status survive, hence the mask. For example, -1 from ErrorOf
    // arrives as 255 and -2 as 254. _exit keeps the child from running the parent's exit handlers.
    _exit(body() & 0xff);
  }
  int status = 0;
  // A failed fork, a failed wait and a child killed by a signal all give -1. No test expects -1
  // from a child.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Members are built in order and destroyed in reverse, so the temporary directory exists before
// Files is made and outlives it.
class FilesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Files files_;
};

TEST_F(FilesTest, OpeningAMissingNameCreatesItEmpty) {
  WriteFile("empty.wad", "");
  // The list covers an upper-case new name, an existing empty file, and a name containing a blank.
  for (const char* name : {"NEW.WAD", "empty.wad", "with blank.wad"}) {
    SCOPED_TRACE(name);
    // File number 1 is reused for each name, so CloseFile must free it. Otherwise the next open
    // would end with kFileAlreadyOpen, as the refusal test expects.
    files_.OpenBinaryFile(name, 1);
    EXPECT_EQ(files_.FileLength(1), 0);
    EXPECT_EQ(files_.FilePosition(1), 0);
    EXPECT_EQ(files_.Access(1), host::Access::kReadWrite);
    files_.CloseFile(1);
    EXPECT_TRUE(fs::is_regular_file(name));
  }
}

// SeekFile takes 1-based positions, while FilePosition reports the count of bytes before the next
// one. A seek to n therefore shows n - 1.
TEST_F(FilesTest, PositionAfterSeekAndRead) {
  WriteFile("ten.wad", "0123456789");
  files_.OpenBinaryFile("ten.wad", 1);
  struct Case {
    int64_t seekTo;
    int64_t count;
    const char* bytes;
    int64_t positionAfter;
  };
  // Worked case {8, 4}: the seek leaves 7 bytes before the next, so only bytes "789" remain. Three
  // come back and the position becomes 7 + 3 = 10.
  const Case cases[] = {
      {1, 4, "0123", 4},   // the first byte is position 1
      {5, 0, "", 4},       // a count of 0 reads nothing
      {8, 4, "789", 10},   // a short read at the end
      {10, 1, "9", 10},
      {11, 4, "", 10},     // at the end: an empty string
      {20, 2, "", 19},     // beyond the end is allowed
  };
  // Every case seeks first, so no case depends on where the previous one left the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seekTo);
    files_.SeekFile(1, c.seekTo);
    EXPECT_EQ(files_.FilePosition(1), c.seekTo - 1);
    EXPECT_EQ(files_.ReadBytes(1, c.count), c.bytes);
    EXPECT_EQ(files_.FilePosition(1), c.positionAfter);
  }
}

TEST_F(FilesTest, ReadsGoOnFromThePositionAndStopShortAtTheEnd) {
  // The explicit length is needed because the bytes contain a NUL. A string built from a plain
  // char pointer would stop there.
  WriteFile("six.wad", std::string("ab\0de\xff", 6));
  files_.OpenBinaryFile("six.wad", 1);
  EXPECT_EQ(files_.ReadBytes(1, 4), std::string("ab\0d", 4));
  EXPECT_EQ(files_.ReadBytes(1, 4), "e\xff");
  EXPECT_EQ(files_.FilePosition(1), 6);
  EXPECT_EQ(files_.ReadBytes(1, 4), "");
  EXPECT_EQ(files_.FilePosition(1), 6);
}

// ReadFile opens the file separately, so each check shows the bytes reached the disk without a
// close or flush.
TEST_F(FilesTest, WritesReachTheFileAtOnce) {
  WriteFile("level.wad", "0123");
  files_.OpenBinaryFile("level.wad", 1);
  files_.SeekFile(1, 2);
  files_.WriteBytes(1, "ab");
  EXPECT_EQ(files_.FilePosition(1), 3);
  EXPECT_EQ(ReadFile("level.wad"), "0ab3");  // overwritten in place, nothing held back
  files_.WriteBytes(1, "cd");
  EXPECT_EQ(files_.FileLength(1), 5);  // extended by one
  EXPECT_EQ(ReadFile("level.wad"), "0abcd");
  // Seeking to 8 leaves the next byte at offset 7, two past the 5-byte end. The write fills the
  // gap with zero bytes, and the length becomes 8.
  files_.SeekFile(1, 8);
  files_.WriteBytes(1, "z");
  EXPECT_EQ(files_.FileLength(1), 8);
  EXPECT_EQ(ReadFile("level.wad"), std::string("0abcd\0\0z", 8));
  // An empty write moves nothing.
  files_.WriteBytes(1, "");
  EXPECT_EQ(files_.FilePosition(1), 8);
  files_.SeekFile(1, 2);
  EXPECT_EQ(files_.ReadBytes(1, 3), "abc");  // read back through the same file
}

TEST_F(FilesTest, RefusedArgumentsEndTheRun) {
  WriteFile("a.wad", "abc");
  files_.OpenBinaryFile("a.wad", 1);
  struct Case {
    const char* what;
    std::function<void()> body;
    int error;
  };
  // File 1 stays open throughout, which the "number in use" case relies on. Backslash is the
  // directory separator in names given to Files.
  const Case cases[] = {
      {"seek to 0", [&] { files_.SeekFile(1, 0); }, kBadRecordNumber},
      {"seek to -1", [&] { files_.SeekFile(1, -1); }, kBadRecordNumber},
      {"negative count", [&] { files_.ReadBytes(1, -1); }, kIllegalFunctionCall},
      {"count past a byte string", [&] { files_.ReadBytes(1, 32768); }, kIllegalFunctionCall},
      {"empty name", [&] { files_.OpenBinaryFile("", 2); }, kBadFileNameOrNumber},
      {"file number 0", [&] { files_.OpenBinaryFile("b.wad", 0); }, kBadFileNameOrNumber},
      {"file number 256", [&] { files_.OpenBinaryFile("b.wad", 256); }, kBadFileNameOrNumber},
      {"number in use", [&] { files_.OpenBinaryFile("b.wad", 1); }, kFileAlreadyOpen},
      {"star", [&] { files_.OpenBinaryFile("*.wad", 2); }, kBadFileName},
      {"question mark", [&] { files_.OpenBinaryFile("a?.wad", 2); }, kBadFileName},
      {"NUL byte", [&] { files_.OpenBinaryFile(std::string("a\0.wad", 6), 2); }, kBadFileName},
      {"name too long", [&] { files_.OpenBinaryFile(std::string(300, 'n'), 2); }, kBadFileName},
      {"missing directory", [&] { files_.OpenBinaryFile("nodir\\a.wad", 2); }, kPathNotFound},
      {"file as directory", [&] { files_.OpenBinaryFile("a.wad\\b.wad", 2); }, kPathNotFound},
      {"a directory", [&] { files_.OpenBinaryFile(".", 2); }, kPathFileAccessError},
      {"seek unopened", [&] { files_.SeekFile(2, 1); }, kBadFileNameOrNumber},
      {"read unopened", [&] { files_.ReadBytes(2, 1); }, kBadFileNameOrNumber},
      {"write unopened", [&] { files_.WriteBytes(2, "x"); }, kBadFileNameOrNumber},
      {"length unopened", [&] { files_.FileLength(0); }, kBadFileNameOrNumber},
      {"position unopened", [&] { files_.FilePosition(300); }, kBadFileNameOrNumber},
      {"close unopened", [&] { files_.CloseFile(2); }, -1},  // ignored
  };
  // Each refused call must end the run with exactly its error number. Closing an unopened number
  // must return normally.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.body), c.error) << c.what;
  // Refused opens must not create the file or any directory.
  EXPECT_FALSE(fs::exists("b.wad"));
  EXPECT_FALSE(fs::exists("nodir"));
}

// An existing name is found in any case. A new name is created in the case it was typed, as
// "New.Wad" shows.
TEST_F(FilesTest, NamesMatchWithoutRegardToCaseAndAreCreatedAsTyped) {
  WriteFile("map01.wad", "PWAD");
  files_.OpenBinaryFile("MAP01.WAD", 1);
  EXPECT_EQ(files_.ReadBytes(1, 4), "PWAD");
  files_.OpenBinaryFile("New.Wad", 2);
  files_.CloseAllFiles();
  EXPECT_FALSE(files_.IsOpen(1));
  EXPECT_FALSE(files_.IsOpen(2));
  // Opening "MAP01.WAD" reused map01.wad instead of adding a second file.
  EXPECT_EQ(Listing(), (std::set<std::string>{"map01.wad", "New.Wad"}));
}

TEST_F(FilesTest, AReadOnlyFileOpensForReadingOnly) {
  WriteFile("locked.wad", "data");
  chmod("locked.wad", 0444);
  // The body runs as an ordinary user, because root ignores permission bits and could write the
  // file anyway.
  int status = InChild(kAsUser, [] {
    Files files;
    files.OpenBinaryFile("LOCKED.WAD", 1);
    if (files.Access(1) != host::Access::kReadOnly) return 1;
    if (files.ReadBytes(1, 4) != "data") return 2;
    // The write's error number becomes the child's exit status. A write that returned normally
    // would give 255.
    return ErrorOf([&] { files.WriteBytes(1, "x"); });
  });
  if (status == kNoUser) GTEST_SKIP() << "cannot act as an ordinary user";
  EXPECT_EQ(status, kPathFileAccessError);
  EXPECT_EQ(ReadFile("locked.wad"), "data");
}

TEST_F(FilesTest, AFileNothingMayOpenIsRefused) {
  WriteFile("secret.wad", "data");
  chmod("secret.wad", 0);
  int status = InChild(kAsUser, [] { return ErrorOf([] { Files().OpenBinaryFile("secret.wad", 1); }); });
  if (status == kNoUser) GTEST_SKIP() << "cannot act as an ordinary user";
  EXPECT_EQ(status, kPathFileAccessError);
}

TEST_F(FilesTest, AFullDiskEndsTheWrite) {
  // /dev/full opens normally, but every write to it fails for lack of space.
  files_.OpenBinaryFile("/dev/full", 1);
  EXPECT_EQ(ErrorOf([&] { files_.WriteBytes(1, "x"); }), kDiskFull);
}

TEST_F(FilesTest, AFileSizeLimitEndsTheWriteWithDiskFull) {
  // Permissions do not matter here. The child is needed only because the lowered hard limit cannot
  // be raised again.
  int status = InChild(kAsThisUser, [] {
    Files files;  // ignores SIGXFSZ, which would otherwise kill the process
    files.OpenBinaryFile("BIG.WAD", 1);
    // The limit is set after the open so that only the write meets it. Of the eight bytes, the
    // first four fit and the rest are refused.
    rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    return ErrorOf([&] { files.WriteBytes(1, "12345678"); });
  });
  EXPECT_EQ(status, kDiskFull);
  EXPECT_EQ(ReadFile("BIG.WAD"), "1234");  // what was written stays written
}

TEST_F(FilesTest, DeleteMatchesWildcardsWithoutRegardToCase) {
  struct Case {
    const char* name;
    std::set<std::string> left;
  };
  // Each case starts from the same four files and the subdirectory. "?" matches exactly one
  // character, so "?.WAD" takes only b.wad. "*" removes every file but leaves the directory "sub".
  const Case cases[] = {
      {"A*.WAD", {"b.wad", "keep.txt", "sub"}},
      {"*.wad", {"keep.txt", "sub"}},
      {"?.WAD", {"a1.wad", "A2.WAD", "keep.txt", "sub"}},
      {"*", {"sub"}},
      {"B.WAD", {"a1.wad", "A2.WAD", "keep.txt", "sub"}},
      {".\\a2.wad", {"a1.wad", "b.wad", "keep.txt", "sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are written again on each pass, because the previous case deleted some of them.
    for (const char* name : {"a1.wad", "A2.WAD", "b.wad", "keep.txt"}) WriteFile(name, "x");
    fs::create_directory("sub");
    files_.DeleteFiles(c.name);
    EXPECT_EQ(Listing(), c.left);
  }
  WriteFile("sub/inner.wad", "x");
  // The directory part "SUB" is also matched without regard to case, so the pattern reaches sub's
  // files.
  files_.DeleteFiles("SUB\\*.WAD");
  EXPECT_TRUE(fs::is_empty("sub"));
}

TEST_F(FilesTest, DeleteRefusals) {
  fs::create_directory("sub");
  WriteFile("a.wad", "x");
  WriteFile("b.wad", "x");
  EXPECT_EQ(ErrorOf([&] { files_.DeleteFiles("none*.wad"); }), kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { files_.DeleteFiles("missing.wad"); }), kFileNotFound);
  // A directory does not count as a match, so it is reported like a missing name.
  EXPECT_EQ(ErrorOf([&] { files_.DeleteFiles("sub"); }), kFileNotFound);  // not an ordinary file
  EXPECT_EQ(ErrorOf([&] { files_.DeleteFiles(""); }), kBadFileName);

  files_.OpenBinaryFile("B.WAD", 1);
  EXPECT_EQ(ErrorOf([&] { files_.DeleteFiles("b.wad"); }), kFileAlreadyOpen);
  EXPECT_EQ(ErrorOf([&] { files_.DeleteFiles("*.wad"); }), kFileAlreadyOpen);
  // Matches are removed one by one, so a refused wildcard delete can still have removed some
  // files.
  EXPECT_EQ(Listing(), (std::set<std::string>{"b.wad", "sub"}));  // a.wad went before the refusal
}

TEST_F(FilesTest, DeleteInAReadOnlyDirectoryIsRefused) {
  fs::create_directory("ro");
  WriteFile("ro/a.wad", "x");
  chmod("ro", 0555);
  // Removing a file needs write permission on its directory, which 0555 withholds from an ordinary
  // user.
  int status = InChild(kAsUser, [] { return ErrorOf([] { Files().DeleteFiles("RO\\*.wad"); }); });
  if (status == kNoUser) GTEST_SKIP() << "cannot act as an ordinary user";
  EXPECT_EQ(status, kPathFileAccessError);
  EXPECT_TRUE(fs::exists("ro/a.wad"));
}

TEST_F(FilesTest, RenameRefusals) {
  WriteFile("tmp.wad", "new");
  WriteFile("map01.wad", "old");
  fs::create_directory("sub");
  struct Case {
    const char* from;
    const char* to;
    int error;
  };
  // A target that exists in any case is refused, even when it is the source itself under another
  // spelling.
  const Case cases[] = {
      {"TMP.WAD", "map01.wad", kFileAlreadyExists},
      {"TMP.WAD", "MAP01.WAD", kFileAlreadyExists},  // the same DOS name
      {"TMP.WAD", "tmp.wad", kFileAlreadyExists},
      {"missing.wad", "x.wad", kFileNotFound},
      {"nodir\\tmp.wad", "x.wad", kPathNotFound},
      {"TMP.WAD", "nodir\\x.wad", kPathNotFound},
      {"TMP.WAD", "*.wad", kBadFileName},
      {"?.wad", "x.wad", kBadFileName},
      {"", "x.wad", kBadFileName},
  };
  // Every case is refused, so no name changes, as the listing after the open-file cases confirms.
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { files_.RenameFile(c.from, c.to); }), c.error) << c.from << " -> " << c.to;

  files_.OpenBinaryFile("map01.wad", 1);
  // An open file is refused as a source even when it is named in another case.
  EXPECT_EQ(ErrorOf([&] { files_.RenameFile("MAP01.WAD", "x.wad"); }), kFileAlreadyOpen);
  files_.CloseFile(1);
  files_.OpenBinaryFile("tmp.wad", 1);
  EXPECT_EQ(ErrorOf([&] { files_.RenameFile("tmp.wad", "y.wad"); }), kFileAlreadyOpen);
  EXPECT_EQ(Listing(), (std::set<std::string>{"tmp.wad", "map01.wad", "sub"}));
}

TEST_F(FilesTest, RenameMovesIntoAnotherDirectory) {
  WriteFile("tmp.wad", "rebuilt");
  fs::create_directory("Wads");
  // Both the source and the target directory are found without regard to case. The new final name
  // keeps the case it was typed in.
  files_.RenameFile("TMP.WAD", "wads\\MAP01.WAD");
  EXPECT_FALSE(fs::exists("tmp.wad"));
  EXPECT_EQ(ReadFile("Wads/MAP01.WAD"), "rebuilt");
}

TEST_F(FilesTest, RenameAcrossFileSystems) {
  struct stat here, shm;
  // Equal device numbers mean the same file system, so there is nothing to cross.
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system";
  WriteFile("tmp.wad", "x");
  std::string target = "/dev/shm/lvtest-" + std::to_string(getpid()) + ".wad";
  // The move is refused outright. The two checks after it show nothing was copied or left behind.
  EXPECT_EQ(ErrorOf([&] { files_.RenameFile("tmp.wad", target); }), kRenameAcrossDisks);
  EXPECT_TRUE(fs::exists("tmp.wad"));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FilesTest, ReplaceFileRenamesOverAnExistingFile) {
  WriteFile("tmp.wad", "rebuilt");
  WriteFile("map01.wad", "edited");
  struct stat before, after;
  ASSERT_EQ(stat("tmp.wad", &before), 0);
  EXPECT_TRUE(files_.ReplaceFile("TMP.WAD", "MAP01.WAD"));
  ASSERT_EQ(stat("map01.wad", &after), 0);
  // An unchanged inode number means the file was moved into place, not copied.
  EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied
  EXPECT_EQ(ReadFile("map01.wad"), "rebuilt");
  EXPECT_EQ(Listing(), (std::set<std::string>{"map01.wad"}));

  // A missing source makes ReplaceFile return false instead of ending the run, and the target is
  // left as it was.
  EXPECT_FALSE(files_.ReplaceFile("tmp.wad", "map01.wad"));  // nothing under the old name
  EXPECT_EQ(ReadFile("map01.wad"), "rebuilt");
}

TEST_F(FilesTest, ReplaceFileOverASymbolicLinkReplacesTheFileItLeadsTo) {
  fs::create_directory("maps");
  WriteFile("maps/map01.wad", "edited");
  fs::create_symlink("maps/map01.wad", "level.wad");
  fs::create_symlink("level.wad", "chain.wad");
  WriteFile("tmp.wad", "rebuilt");
  // chain.wad leads through level.wad to maps/map01.wad. The replacement lands on that final file,
  // and both links stay links.
  EXPECT_TRUE(files_.ReplaceFile("TMP.WAD", "CHAIN.WAD"));
  EXPECT_TRUE(fs::is_symlink("chain.wad"));
  EXPECT_TRUE(fs::is_symlink("level.wad"));
  EXPECT_EQ(ReadFile("maps/map01.wad"), "rebuilt");
  EXPECT_EQ(Listing(), (std::set<std::string>{"chain.wad", "level.wad", "maps"}));
}

TEST_F(FilesTest, HostLevelQueries) {
  WriteFile("map01.wad", "12345");
  // A hard link shares the file itself, so SameFile matches by identity and not by name.
  fs::create_hard_link("map01.wad", "link.wad");
  WriteFile("other.wad", "12345");
  fs::create_directory("sub");

  EXPECT_TRUE(files_.SameFile("MAP01.WAD", "map01.wad"));
  EXPECT_TRUE(files_.SameFile("map01.wad", "LINK.WAD"));
  EXPECT_FALSE(files_.SameFile("map01.wad", "other.wad"));
  EXPECT_FALSE(files_.SameFile("map01.wad", "missing.wad"));

  // HostFileLength gives -1 both for a missing name and for a directory.
  EXPECT_EQ(files_.HostFileLength("MAP01.WAD"), 5);
  EXPECT_EQ(files_.HostFileLength("missing.wad"), -1);
  EXPECT_EQ(files_.HostFileLength("sub"), -1);

  EXPECT_TRUE(files_.IsFolder("SUB"));
  EXPECT_FALSE(files_.IsFolder("map01.wad"));
  EXPECT_FALSE(files_.IsFolder("missing"));

  // Equal bytes match. A single differing byte, a different length, a directory or a missing name
  // all give false.
  EXPECT_TRUE(files_.SameContents("MAP01.WAD", "other.wad"));
  EXPECT_FALSE(files_.SameContents("MAP01.WAD", "sub"));
  EXPECT_FALSE(files_.SameContents("MAP01.WAD", "missing.wad"));
  WriteFile("other.wad", "12346");
  EXPECT_FALSE(files_.SameContents("MAP01.WAD", "other.wad"));
  WriteFile("other.wad", "123456");
  EXPECT_FALSE(files_.SameContents("MAP01.WAD", "other.wad"));
}

// Only names in the current directory spelled like the first argument, in any case, are reported.
// LINK.WAD never appears even though it leads to the file.
TEST_F(FilesTest, HereAsLeadingToFindsEveryNameHereThatLeadsToTheFileInAnyCase) {
  fs::create_directory("sub");
  WriteFile("tmp.wad", "level");
  fs::create_symlink("tmp.wad", "LINK.WAD");
  fs::create_symlink("LINK.WAD", "Tmp.Wad");  // through two links
  fs::create_hard_link("tmp.wad", "TMP.WAD");
  WriteFile("tMp.wad", "another file");
  WriteFile("sub/TMP.WAD", "not here");
  fs::create_symlink("../tmp.wad", "sub/link.wad");
  fs::create_symlink("../sub/TMP.WAD", "sub/far.wad");
  // The result is compared as a vector, so order matters. The expected names are in byte order,
  // where upper case sorts before lower case.
  const std::vector<std::string> level{"TMP.WAD", "Tmp.Wad", "tmp.wad"};
  const struct {
    const char* name;
    std::vector<std::string> here;
  } cases[] = {
      {"tmp.wad", level},      {"LINK.WAD", level},        {"link.wad", level},   {"sub/link.wad", level},
      {"SUB\\LINK.WAD", level}, {"./TMP.WAD", level},      {"tMp.wad", {"tMp.wad"}}, {"sub/TMP.WAD", {}},
      {"sub/far.wad", {}},     {"missing.wad", {}},
  };
  // sub/far.wad leads to sub/TMP.WAD, which is not in the current directory, so nothing is found.
  // The same holds for the unrelated file tMp.wad under its other names.
  for (const auto& c : cases) EXPECT_EQ(files_.HereAsLeadingTo("TMP.WAD", c.name), c.here) << c.name;
}

TEST_F(FilesTest, SameContentsComparesFilesLargerThanItsBlocks) {
  // Three MiB of data. The changed byte is the last one, so the difference shows only at the very
  // end of the comparison.
  std::string big(3 << 20, 'x');
  WriteFile("a.wad", big);
  WriteFile("b.wad", big);
  EXPECT_TRUE(files_.SameContents("a.wad", "b.wad"));
  big[(3 << 20) - 1] = 'y';
  WriteFile("b.wad", big);
  EXPECT_FALSE(files_.SameContents("a.wad", "b.wad"));
}

TEST_F(FilesTest, RemoveEveryCaseRemovesEachFileOfTheNameButFolders) {
  WriteFile("TMP.WAD", "1");
  WriteFile("tmp.wad", "2");
  WriteFile("Tmp.Wad", "3");
  // A link that leads nowhere is still removed, since it carries the name.
  fs::create_symlink("nowhere", "tMP.wad");
  WriteFile("TMP.WAD2", "4");
  fs::create_directory("sub");
  fs::create_directory("sub/tmp.WAD");
  WriteFile("sub/TMP.wad", "5");
  // Names that lead to the level are spared.
  WriteFile("LEVEL.WAD", "6");
  // One name is a symbolic link and the other a hard link, so the sparing must recognise the level
  // both ways.
  fs::create_symlink("LEVEL.WAD", "TmP.wad");
  fs::create_hard_link("LEVEL.WAD", "tmP.WAD");
  files_.RemoveEveryCase("TMP.WAD", "level.wad");
  // This call removes the file sub/TMP.wad, while the directory sub/tmp.WAD of the same name
  // stays.
  files_.RemoveEveryCase("SUB/TMP.WAD", "");
  EXPECT_EQ(Listing(), (std::set<std::string>{"LEVEL.WAD", "TMP.WAD2", "TmP.wad", "sub", "tmP.WAD"}));
  EXPECT_TRUE(fs::is_directory("sub/tmp.WAD"));
  EXPECT_FALSE(fs::exists("sub/TMP.wad"));
}

TEST_F(FilesTest, FileAsideMovesAFileOutOfTheWayAndBack) {
  WriteFile("tmp.wad", "level");
  {
    // The constructor moves the file to aside.name(), and the end of the scope moves it back.
    FileAside aside(files_, "TMP.WAD");
    ASSERT_TRUE(aside.moved());
    EXPECT_FALSE(fs::exists("tmp.wad"));
    EXPECT_EQ(ReadFile(aside.name()), "level");
    WriteFile("TMP.WAD", "in the way");  // taken meanwhile under another case
    WriteFile(aside.name(), "rebuilt");
  }
  // The file returns under its own spelling "tmp.wad" with the rebuilt contents. The "TMP.WAD"
  // written meanwhile is left alone.
  EXPECT_EQ(Listing(), (std::set<std::string>{"TMP.WAD", "tmp.wad"}));
  EXPECT_EQ(ReadFile("tmp.wad"), "rebuilt");
  // With nothing to move, moved() is false.
  FileAside missing(files_, "missing.wad");
  EXPECT_FALSE(missing.moved());
}

}  // namespace
}  // namespace lv
