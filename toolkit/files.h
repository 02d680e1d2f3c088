#pragma once
// File and command services: binary files by number with 1-based positions,
// no buffering, DOS names on the host file system, and one command run at a
// time. Every failure ends the run with the fatal report.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/bytestring.h"
#include "toolkit/runend.h"

namespace lv {

class Console;

enum class FileAccess { kReadWrite, kWriteOnly, kReadOnly };

class Files {
 public:
  Files();
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens `name` for binary access as file `number`, creating it empty when it
  // does not exist; the position is 0.
  void OpenBinaryFile(std::string_view name, int number);
  // Makes the 1-based `position` the next one read or written.
  void SeekFile(int number, int64_t position);
  // Up to `count` bytes from the position; fewer at the end of the file.
  ByteString ReadBytes(int number, int64_t count);
  // The same into `out`, for the record loops; returns how many were read.
  size_t ReadInto(int number, char* out, size_t count);
  void WriteBytes(int number, std::string_view bytes);
  int64_t FileLength(int number);
  // Bytes before the next byte to be read or written.
  int64_t FilePosition(int number) { return Get(number).position; }
  void CloseFile(int number);
  void CloseAllFiles();
  // Deletes the named file; "*" and "?" may stand in the last part.
  void DeleteFiles(std::string_view name);
  void RenameFile(std::string_view oldName, std::string_view newName);

  bool IsOpen(int number) const;
  FileAccess Access(int number) const;

 private:
  struct OpenFile {
    int fd = -1;
    std::string path;  // host path, full
    FileAccess access = FileAccess::kReadWrite;
    int64_t position = 0;
    // A read-write file is held read-only until its first write, so that a
    // program file that is open but not written can still be started.
    bool writable = false;
    uint64_t device = 0, inode = 0;  // to recognise the file under any name
  };
  OpenFile& Get(int number) {
    if (number < 1 || number > 255 || table_[number].fd < 0) RaiseError(kBadFileNameOrNumber);
    return table_[number];
  }
  // The descriptor of `file`, able to write.
  int WriteDescriptor(OpenFile& file);
  bool IsOpenPath(const std::string& hostPath) const;

  std::array<OpenFile, 256> table_{};
};

// A command: its words (program first) and whether its output goes to NUL.
// The words reach the program as its arguments, never through a shell.
struct CommandLine {
  std::vector<std::string> words;
  bool toNul = false;
  // The command line as the command interpreter would be given it.
  std::string Text() const;
};

// What came to this program while a command ran, and was passed on to it:
// nothing, Ctrl+C, or a request to end (SIGTERM, SIGHUP, Ctrl+\).
enum class Interruption { kNone, kBreak, kEnd };

// How a command ended.
struct CommandOutcome {
  bool ran = false;   // it was started (COPY: it made its copy)
  int status = 0;     // its exit status when it ended by itself
  int signal = 0;     // the signal that ended it; 0 when none did
  Interruption interruption = Interruption::kNone;
  bool Succeeded() const { return ran && status == 0 && signal == 0 && interruption == Interruption::kNone; }
};

// Runs a command and waits for it. COPY is done here as a byte-for-byte copy;
// any other program is found as the command interpreter finds it (current
// directory with .COM, .EXE, .BAT or as given, then PATH) and started
// directly. What it prints goes through the console at the cursor as it
// comes. A command that cannot be found prints "Bad command or file name".
// Ctrl+C during COPY stops the copy, leaving no part of it, and ends the run
// with "*Break*".
CommandOutcome RunCommand(Console& console, const CommandLine& command);

// Host-level helpers for the backup check and the node-builder hand-off.
// They take DOS names like the services above, but never end the run: they
// report failure in their result.

// Renames `fromName` to `toName` in one step, replacing a file that has that
// name (rename(2): never a moment without a file under `toName`). When
// `toName` is a symbolic link, the file it leads to is replaced and the link
// stays. False when the rename fails; nothing is changed then.
bool ReplaceFile(std::string_view fromName, std::string_view toName);
// Deletes every file in the folder of `name` whose name is the last part of
// `name` without regard to case (TMP.WAD and tmp.wad alike); folders stay.
void RemoveEveryCase(std::string_view name);
// True when `name` leads to an entry of the current folder whose name is
// `hereName` without regard to case.
bool IsHereAs(std::string_view name, std::string_view hereName);
// Moves a file out of the way, under a fresh name in its own folder, while
// it lives, and back under its own name when it ends, over any file that has
// taken that name meanwhile.
class FileAside {
 public:
  explicit FileAside(std::string_view name);
  ~FileAside();
  FileAside(const FileAside&) = delete;
  FileAside& operator=(const FileAside&) = delete;
  // False when it could not be moved.
  bool moved() const { return !aside_.empty(); }
  // Its name meanwhile.
  const std::string& name() const { return aside_; }

 private:
  std::string own_, aside_;  // host paths
};
// True when both names lead to the same file (same device and inode); false
// when either is missing.
bool SameFile(std::string_view a, std::string_view b);
// True when both names hold the same bytes. They are compared a block at a
// time, so that a level of any size takes little memory.
bool SameContents(std::string_view a, std::string_view b);
// True when the name leads to a folder.
bool IsFolder(std::string_view name);
// The length of the named file in bytes; -1 when it is missing or not an
// ordinary file.
int64_t HostFileLength(std::string_view name);

}  // namespace lv
