// The Windows host layer on real files, child programs and console records:
// wide names, errors, the C runtime's splitting of a command line, keys and
// console cells.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "toolkit/host/windows/console.h"
#include "toolkit/host/windows/win.h"
#include "toolkit/names.h"
#include "toolkit/runend.h"

// The C runtime's own splitting of this process's command line into wide
// arguments, as a started program's main gets them.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, int* startInfo);

namespace {

// The parent sets this variable on its own environment just before Run and clears it right after,
// so only the child it starts inherits it and switches into echo mode.
constexpr wchar_t kEchoVariable[] = L"LV_TEST_ECHO_ARGUMENTS";

// Started as a child with kEchoVariable set, this program writes its
// arguments, one per line after their count, and ends with status 3.
const bool echoed = [] {
  // With a null buffer the call returns 0 when the variable is absent, so an ordinary run skips
  // the echo; the initializer runs during static initialization, so an echo child ends before any
  // test runs.
  if (GetEnvironmentVariableW(kEchoVariable, nullptr, 0) == 0) return false;
  int argc = 0, startInfo = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  // Taking argv from the C runtime's own split (glob 0, so no wildcard expansion) checks that
  // Run's quoting survives the same parsing a started program's main gets.
  __wgetmainargs(&argc, &argv, &env, 0, &startInfo);
  // The count comes first so that an empty argument still shows as its own empty line; nine
  // arguments give "9\n" and then nine lines.
  std::string text = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) text += lv::host::win::Narrow(argv[i]) + "\n";
  DWORD written;
  // A raw WriteFile on the standard output handle, so no "\n" gains a "\r" on the way and the
  // parent can compare the bytes exactly.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Status 3 tells the echo child's end apart from a 0 or a crash.
  ExitProcess(3);
}();

// The full path of this test program, so Run can start it again as the echo child; n counts the
// characters copied, so the view leaves out the terminator.
std::string OwnPath() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return lv::host::win::Narrow(std::wstring_view(path, n));
}

}  // namespace

namespace lv::host {
namespace {

using testing::TempDir;

TEST(WindowsProgramsTest, ArgumentsReachTheProgramAsTheyWereGiven) {
  // The cases test the quoting: a blank, a letter beyond ASCII in UTF-8, embedded quotes, trailing
  // backslashes, backslashes before a quote, an empty argument and a tab.
  const std::vector<std::string> arguments = {
      "MY MAP.WAD", "M\xC3\x84P.WAD", "say \"hi\"", "trailing\\", "C:\\dir with blank\\", "", "tab\there",
      "a\\\\\"b", "plain",
  };
  // "echo" is only the program's name word; the child prints argv[1] onward, so the expected
  // output holds just `arguments`.
  std::vector<std::string> args = {"echo"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  SetEnvironmentVariableW(kEchoVariable, L"1");
  std::string output;
  const ProgramEnd end = SystemPrograms().Run(OwnPath(), args, [&](std::string_view bytes) { output += bytes; });
  SetEnvironmentVariableW(kEchoVariable, nullptr);
  // An assertion, so that a program that never started stops the test before its output is
  // compared.
  ASSERT_EQ(end.started, Started::kRan);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.passedOn, ProgramEnd::PassedOn::kNone);
  std::string expected = std::to_string(arguments.size()) + "\n";
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(output, expected);
}

// "BSP" finding "./Bsp.Exe" shows both the added extension and a case-blind lookup; the file is
// found, but its contents are no program, so Run reports kNotRunnable.
TEST(WindowsProgramsTest, FindsAProgramInTheCurrentFolderInAnyCaseAndRefusesOneThatIsNot) {
  TempDir dir;
  testing::WriteFile(dir.path() / "Bsp.Exe", "not a program");
  // The file system finds it under the name as typed, in any case.
  EXPECT_TRUE(EqualNoCase(SystemPrograms().Find("BSP"), "./Bsp.Exe"));
  EXPECT_TRUE(EqualNoCase(SystemPrograms().Find("bsp.exe"), "./Bsp.Exe"));
  EXPECT_EQ(SystemPrograms().Find("nothere"), "");
  const ProgramEnd end = SystemPrograms().Run("./Bsp.Exe", {"bsp", "X.WAD"}, [](std::string_view) {});
  EXPECT_EQ(end.started, Started::kNotRunnable);
}

// Only an empty argument or one with a blank or a quote gets quotes; a trailing backslash is
// doubled only when a closing quote follows it, and backslashes before an inner quote are doubled
// before the quote is escaped: x\\"y becomes "x\\\\\"y".
TEST(WindowsProgramsTest, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::wstring argument, quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"MY MAP.WAD", L"\"MY MAP.WAD\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"dir\\", L"dir\\"},
      {L"dir with blank\\", L"\"dir with blank\\\\\""},
      {L"x\\\\\"y", L"\"x\\\\\\\\\\\"y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(win::QuoteArgument(c.argument), c.quoted);
}

// The file system's relative names resolve inside the TempDir, as the checks through dir.path()
// show.
TEST(WindowsFilesTest, WideNamesReadWriteRenameAndIdentity) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  const std::string name = "M\xC3\x84P ONE.WAD";  // a blank and a letter beyond ASCII
  FileHandle file = kNoFile;
  // Create makes only new files: a name that already exists is refused with kPathFileAccessError.
  ASSERT_EQ(fs.Create(name, file), 0);
  FileHandle second = kNoFile;
  EXPECT_EQ(fs.Create(name, second), kPathFileAccessError) << "it exists";
  size_t put = 0, got = 0;
  // The write at offset 5 comes before the one at 0, so the writes are placed by their offsets
  // alone; reading 16 bytes from offset 3 gets only the 7 that are left, "loworld".
  ASSERT_EQ(fs.WriteAt(file, 5, "world", 5, put), 0);
  ASSERT_EQ(fs.WriteAt(file, 0, "hello", 5, put), 0);
  EXPECT_EQ(put, 5u);
  char back[16] = {};
  ASSERT_EQ(fs.ReadAt(file, 3, back, sizeof back, got), 0);
  EXPECT_EQ(std::string(back, got), "loworld");
  int64_t length = 0;
  ASSERT_EQ(fs.Length(file, length), 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(fs.Flush(file), 0);
  // The identity of the open handle must match what EntryAt reports by name, even through a name
  // in another case.
  const FileIdentity identity = fs.IdentityOf(file);
  fs.Close(file);

  EXPECT_EQ(fs.List(""), std::vector<std::string>{name});
  const Entry entry = fs.EntryAt(name);
  EXPECT_EQ(entry.kind, EntryKind::kFile);
  EXPECT_EQ(entry.length, 10);
  EXPECT_EQ(entry.identity, identity);
  EXPECT_EQ(fs.EntryAt("m\xC3\x84p one.wad").identity, identity) << "names are case-blind";
  EXPECT_EQ(fs.EntryAt(".").kind, EntryKind::kFolder);
  EXPECT_EQ(fs.EntryAt("NOPE.WAD").kind, EntryKind::kMissing);
  // NUL is a device, so it is neither file, folder nor missing.
  EXPECT_EQ(fs.EntryAt("NUL").kind, EntryKind::kOther);

  testing::WriteFile(dir.path() / "OTHER.WAD", "other");
  // Without replacing, Rename refuses an existing target and leaves the source whole; with
  // replacing, the target is overwritten and one entry is left.
  EXPECT_EQ(fs.Rename("OTHER.WAD", name, false), kFileAlreadyExists);
  EXPECT_EQ(testing::ReadFile(dir.path() / "OTHER.WAD"), "other");
  EXPECT_EQ(fs.Rename("OTHER.WAD", name, true), 0);
  EXPECT_EQ(fs.List(""), std::vector<std::string>{name});
  EXPECT_EQ(fs.Rename("GONE.WAD", "X.WAD", true), kFileNotFound);

  FileHandle missing = kNoFile;
  EXPECT_EQ(fs.Open("GONE.WAD", Access::kReadOnly, missing), kFileNotFound);
  // A missing folder gives kPathNotFound, while a missing file in an existing folder gives
  // kFileNotFound.
  EXPECT_EQ(fs.Open("NOFOLDER/GONE.WAD", Access::kReadOnly, missing), kPathNotFound);
  EXPECT_EQ(fs.Open("\xC3(", Access::kReadOnly, missing), kBadFileName) << "not UTF-8";
  EXPECT_EQ(fs.Remove(name), 0);
  // A second Remove finds nothing and reports kFileNotFound.
  EXPECT_EQ(fs.Remove(name), kFileNotFound);
  // FullPath separates with "/" even on this host.
  EXPECT_TRUE(fs.FullPath("A.WAD").ends_with("/A.WAD"));
}

// One system code can mean different failures depending on the call: ERROR_ACCESS_DENIED is
// kPathFileAccessError on open and delete, while a sharing violation on open is kPermissionDenied.
TEST(WindowsFilesTest, ErrorsOfTheSystemAreTheRunTimeErrorsOfTheirCall) {
  const struct {
    Operation operation;
    DWORD code;
    Failure failure;
  } cases[] = {
      {Operation::kOpen, ERROR_PATH_NOT_FOUND, kPathNotFound},
      {Operation::kOpen, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Operation::kOpen, ERROR_SHARING_VIOLATION, kPermissionDenied},
      {Operation::kCreate, ERROR_TOO_MANY_OPEN_FILES, kTooManyFiles},
      {Operation::kWrite, ERROR_DISK_FULL, kDiskFull},
      {Operation::kWrite, ERROR_WRITE_PROTECT, kPermissionDenied},
      {Operation::kRead, ERROR_CRC, kDeviceIOError},
      {Operation::kRead, ERROR_NOT_READY, kDiskNotReady},
      {Operation::kDelete, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Operation::kDelete, ERROR_FILE_NOT_FOUND, kFileNotFound},
      {Operation::kRenameTo, ERROR_ALREADY_EXISTS, kFileAlreadyExists},
      {Operation::kRenameTo, ERROR_NOT_SAME_DEVICE, kRenameAcrossDisks},
      {Operation::kRenameFrom, ERROR_FILE_NOT_FOUND, kFileNotFound},
      {Operation::kCreate, ERROR_INVALID_NAME, kBadFileName},
      {Operation::kLength, ERROR_NOT_ENOUGH_MEMORY, kOutOfMemory},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::ErrorFor(c.operation, c.code), c.failure) << "code " << c.code;
}

// On an empty pipe, waits of 0 and 30 return kNothing rather than blocking; a wait of -1 returns
// kBytes once bytes are there, and kEnded once the writing end is closed.
TEST(WindowsConsoleTest, RedirectedInputFromAPipeWaitsThenEnds) {
  HANDLE reader = nullptr, writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  win::HandleStream in(reader);
  std::string got;
  EXPECT_EQ(in.Read(got, 0), Stream::Got::kNothing);
  EXPECT_EQ(in.Read(got, 30), Stream::Got::kNothing);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(writer, "DEMO.WAD\r\n", 10, &put, nullptr));
  EXPECT_EQ(in.Read(got, -1), Stream::Got::kBytes);
  EXPECT_EQ(got, "DEMO.WAD\r\n");
  CloseHandle(writer);
  EXPECT_EQ(in.Read(got, -1), Stream::Got::kEnded);
  CloseHandle(reader);
}

TEST(WindowsConsoleTest, RedirectedOutputToAFileTakesEveryByte) {
  TempDir dir;
  // CREATE_NEW with a relative name makes the file in the TempDir's folder, which is where
  // ReadFile looks through dir.path().
  HANDLE file = CreateFileW(L"LOG.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  win::HandleStream out(file);
  // Bytes that are not valid UTF-8 must reach the file unchanged.
  EXPECT_TRUE(out.Write("row one\n\xC4\xCD\n"));
  CloseHandle(file);
  EXPECT_EQ(testing::ReadFile(dir.path() / "LOG.TXT"), "row one\n\xC4\xCD\n");
}

TEST(WindowsConsoleTest, KeyEventsAreTheKeysOfTheLineEditor) {
  // The other fields of the record stay zero.
  auto key = [](WORD virtualKey, wchar_t ch, bool down = true) {
    KEY_EVENT_RECORD record{};
    record.bKeyDown = down;
    record.wRepeatCount = 1;
    record.wVirtualKeyCode = virtualKey;
    record.uChar.UnicodeChar = ch;
    return record;
  };
  const struct {
    KEY_EVENT_RECORD record;
    std::string keys;
  } cases[] = {
      {key(VK_RETURN, L'\r'), "\r"},
      {key(VK_BACK, L'\b'), "\b"},
      {key(VK_ESCAPE, 0x1B), "\x1b"},
      {key('A', L'a'), "a"},
      {key(0, L'\u00C4'), "\xC3\x84"},
      {key(VK_UP, 0), std::string("\0H", 2)},
      {key(VK_LEFT, 0), std::string("\0K", 2)},
      {key(VK_RIGHT, 0), std::string("\0M", 2)},
      {key(VK_DOWN, 0), std::string("\0P", 2)},
      {key(VK_HOME, 0), std::string("\0G", 2)},
      {key(VK_END, 0), std::string("\0O", 2)},
      {key(VK_DELETE, 0), std::string("\0S", 2)},
      {key(VK_F1, 0), std::string("\0;", 2)},
      {key(VK_F10, 0), std::string("\0D", 2)},
      {key(VK_F12, 0), std::string("\0\x86", 2)},
      {key(VK_SHIFT, 0), ""},
      {key('A', L'a', false), ""},
  };
  for (const auto& c : cases) {
    // A fresh `high` for each case, so no half of a pair carries over from one case to the next.
    wchar_t high = 0;
    EXPECT_EQ(win::KeysOf(c.record, high), c.keys) << "virtual key " << c.record.wVirtualKeyCode;
  }
  // A character beyond the first plane comes in two halves.
  wchar_t high = 0;
  // The first half gives nothing and is kept in `high`; the second half completes the pair, which
  // comes out as four UTF-8 bytes.
  EXPECT_EQ(win::KeysOf(key(0, 0xD83D), high), "");
  EXPECT_EQ(win::KeysOf(key(0, 0xDE00), high), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace lv::host
