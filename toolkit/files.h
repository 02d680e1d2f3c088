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

namespace lv {

class Console;

enum class FileAccess { kReadWrite, kWriteOnly, kReadOnly };

class Files {
 public:
  Files() = default;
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
  void WriteBytes(int number, std::string_view bytes);
  int64_t FileLength(int number);
  // Bytes before the next byte to be read or written.
  int64_t FilePosition(int number);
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
  };
  OpenFile& Get(int number);
  bool IsOpenPath(const std::string& path) const;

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

// Runs a command and waits for it. COPY is done here as a byte-for-byte copy;
// any other program is found as the command interpreter finds it (current
// directory with .COM, .EXE, .BAT or as given, then PATH) and started
// directly. What it prints goes through the console at the cursor. A command
// that cannot be found prints "Bad command or file name".
void RunCommand(Console& console, const CommandLine& command);

}  // namespace lv
