#pragma once
// File and command services: binary files by number with 1-based positions,
// no buffering, DOS names on the host file system, and one command run at a
// time (its interpreter in command.cpp). Every failure ends the run with the
// fatal report.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/bytestring.h"
#include "toolkit/command.h"
#include "toolkit/host/host.h"
#include "toolkit/names.h"
#include "toolkit/runend.h"

namespace lv {

class Files {
 public:
  explicit Files(host::FileSystem& fs = host::SystemFiles(), host::Programs& programs = SystemPrograms());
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
  // Block access for the record loops, at a 0-based offset, leaving the
  // position as it is. ReadBlock returns how many bytes were read (fewer at
  // the end of the file). WriteBlock sets `put` to the bytes written before
  // it raises a failure: what was written stays written.
  size_t ReadBlock(int number, int64_t offset, char* out, size_t count);
  void WriteBlock(int number, int64_t offset, std::string_view bytes, size_t& put);
  int64_t FileLength(int number);
  // Bytes before the next byte to be read or written.
  int64_t FilePosition(int number) { return Get(number).position; }
  void CloseFile(int number);
  void CloseAllFiles();
  // Deletes the named file; "*" and "?" may stand in the last part.
  void DeleteFiles(std::string_view name);
  void RenameFile(std::string_view oldName, std::string_view newName);

  bool IsOpen(int number) const;
  host::Access Access(int number) const;

  // Runs a command and waits for it. COPY is done here as a byte-for-byte
  // copy; any other program is found as the command interpreter finds it
  // (current folder with .COM, .EXE, .BAT or as given, then the search path)
  // and started directly. What it prints goes to `output` as it comes. A
  // command that cannot be found says "Bad command or file name". Ctrl+C
  // during COPY stops the copy, leaving no part of it, and ends the run with
  // "*Break*".
  CommandOutcome RunCommand(const CommandLine& command, CommandOutput& output);

  // The host path of a DOS name. The name given to KeepResolved (the level's)
  // is resolved once and kept for the rest of the run, while its file is
  // there.
  std::string HostPathOf(std::string_view name);
  void KeepResolved(std::string_view name);

  // Host-level helpers for the backup check and the node-builder hand-off.
  // They take DOS names like the services above, but never end the run:
  // they report failure in their result.

  // Renames `fromName` to `toName` in one step, replacing a file that has
  // that name (never a moment without a file under `toName`). When `toName`
  // is a symbolic link, the file it leads to is replaced and the link stays.
  // False when the rename fails; nothing is changed then.
  bool ReplaceFile(std::string_view fromName, std::string_view toName);
  // Deletes every file in the folder of `name` whose name is the last part
  // of `name` without regard to case (TMP.WAD and tmp.wad alike); folders
  // stay, and so does every name that leads to the file `sparing` leads to.
  void RemoveEveryCase(std::string_view name, std::string_view sparing);
  // The entries of the current folder whose name is `hereName` without
  // regard to case and that lead to the file `name` leads to, through
  // symbolic links: the file itself, a link to it, another hard link to it.
  // Host paths, in sorted order.
  std::vector<std::string> HereAsLeadingTo(std::string_view hereName, std::string_view name);
  // True when both names lead to the same file; false when either is
  // missing.
  bool SameFile(std::string_view a, std::string_view b);
  // True when both names hold the same bytes. They are compared a block at a
  // time, so that a level of any size takes little memory.
  bool SameContents(std::string_view a, std::string_view b);
  // True when the name leads to a folder.
  bool IsFolder(std::string_view name);
  // The length of the named file in bytes; -1 when it is missing or not an
  // ordinary file.
  int64_t HostFileLength(std::string_view name);

  host::FileSystem& fs() { return fs_; }

 private:
  struct OpenFile {
    host::FileHandle handle = host::kNoFile;
    std::string path;      // host path as opened, to open it again for writing
    std::string fullPath;  // to recognise it by name
    host::Access access = host::Access::kReadWrite;
    int64_t position = 0;
    // A read-write file is held read-only until its first write, so that a
    // program file that is open but not written can still be started.
    bool writable = false;
    host::FileIdentity identity;  // to recognise the file under any name
  };
  OpenFile& Get(int number) {
    if (number < 1 || number > 255 || table_[number].handle == host::kNoFile) RaiseError(kBadFileNameOrNumber);
    return table_[number];
  }
  // Opens `file` for writing if it was held read-only.
  void MakeWritable(OpenFile& file);
  // Writes `bytes` at `offset`, opening the file for writing first; `put`
  // is what was written before a failure.
  host::Failure WriteAt(OpenFile& file, int64_t offset, std::string_view bytes, size_t& put);
  bool IsOpenPath(const std::string& hostPath);
  enum class Copied { kDone, kSourceMissing, kOntoItself, kFailed, kInterrupted };
  Copied CopyFile(std::string_view sourceName, std::string_view destinationName);

  host::FileSystem& fs_;
  host::Programs& programs_;
  std::string keptName_, keptPath_;
  std::array<OpenFile, 256> table_{};
};

// Moves a file out of the way, under a fresh name in its own folder, while
// it lives, and back under its own name when it ends, over any file that has
// taken that name meanwhile.
class FileAside {
 public:
  FileAside(Files& files, std::string_view name);
  ~FileAside();
  FileAside(const FileAside&) = delete;
  FileAside& operator=(const FileAside&) = delete;
  // False when it could not be moved.
  bool moved() const { return !aside_.empty(); }
  // Its name meanwhile.
  const std::string& name() const { return aside_; }

 private:
  host::FileSystem& fs_;
  std::string own_, aside_;  // host paths
};

}  // namespace lv
