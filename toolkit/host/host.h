#pragma once
// The machine under the toolkit, as one narrow interface: the process's
// terminal or console, the clock, host files and child programs. Each
// operating system has one implementation of it (toolkit/host/posix, and
// toolkit/host/windows); nothing else in the programs includes an
// operating-system header.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/host/errornumbers.h"

namespace lv::host {

// ------------------------------------------------------------------- clock

// A monotonic clock in nanoseconds, cheap enough to read every few prints.
int64_t ClockNs();

// Sleeps for `milliseconds`, keeping no core busy.
void SleepMs(int milliseconds);

// ----------------------------------------------------------------- streams

// Standard input or output as the console uses it: a terminal, or a file or
// pipe when redirected.
class Stream {
 public:
  virtual ~Stream() = default;

  enum class Got { kBytes, kNothing, kInterrupted, kEnded };
  // Appends what can be read within `timeoutMs` (0: only what is there now;
  // -1: as long as it takes) and says kBytes; kNothing when the time ran out,
  // kInterrupted when a signal cut the wait short, kEnded at the end of the
  // input.
  virtual Got Read(std::string& into, int timeoutMs) = 0;
  // Throws away what waits to be read now.
  virtual void Discard() = 0;
  // Writes all of `bytes`; false when the other side is gone.
  virtual bool Write(std::string_view bytes) = 0;
  // The terminal's size in rows and columns; false when it tells none.
  virtual bool Size(int& rows, int& columns) = 0;
  // True once after the terminal was resized or came back from a suspend:
  // what it shows must be drawn anew.
  virtual bool TakeRedrawRequest() { return false; }
};

// Text for standard output or standard error before any console is open
// (the answers to --help and --version, the usage line), written at once
// through the C runtime, which ends its lines as the host's text files end.
inline void WriteStandardText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
inline void WriteStandardOutput(std::string_view text) { WriteStandardText(stdout, text); }
inline void WriteStandardError(std::string_view text) { WriteStandardText(stderr, text); }

// ------------------------------------------------------------------- files

// What a host call met: 0 when it succeeded, else the run-time error number
// (see toolkit/runend.h) that the failure stands for in that call.
using Failure = int;

// The situations in which a file call meets a host error, for the
// run-time error number it becomes.
enum class Operation { kOpen, kCreate, kRead, kWrite, kLength, kDelete, kRenameFrom, kRenameTo };

// An open host file.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Which file a name or handle leads to, whatever the name.
struct FileIdentity {
  uint64_t volume = 0, index = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class EntryKind { kMissing, kFile, kFolder, kOther };
struct Entry {
  EntryKind kind = EntryKind::kMissing;
  bool link = false;       // a symbolic link (looked at without following it)
  int64_t length = 0;      // of a file
  FileIdentity identity;
};

enum class Access { kReadWrite, kWriteOnly, kReadOnly };

// Host files and folders by host path ("/" separates folders; a path
// without one is in the current folder).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file. "File not found" when there is none; "Path/File
  // access error" or "Permission denied" when this access is refused.
  virtual Failure Open(const std::string& path, Access access, FileHandle& file) = 0;
  // Creates a new empty file, for reading and writing; it must not exist.
  virtual Failure Create(const std::string& path, FileHandle& file) = 0;
  // Up to `count` bytes at `offset`; `got` says how many (fewer at the end).
  virtual Failure ReadAt(FileHandle file, int64_t offset, char* out, size_t count, size_t& got) = 0;
  // `put` says how many were written before a failure, or all of them.
  virtual Failure WriteAt(FileHandle file, int64_t offset, const char* bytes, size_t count, size_t& put) = 0;
  virtual Failure Length(FileHandle file, int64_t& length) = 0;
  // The file's bytes are on the disk when it returns.
  virtual Failure Flush(FileHandle file) = 0;
  virtual void Close(FileHandle file) = 0;
  virtual FileIdentity IdentityOf(FileHandle file) = 0;
  // Makes a file made by a copy look like a new one: ordinary permissions,
  // and dated like `like`.
  virtual void StampAsCopyOf(FileHandle file, FileHandle like) = 0;

  // What is under `path`; `follow`: through a symbolic link to its target.
  virtual Entry EntryAt(const std::string& path, bool follow = true) = 0;
  // The names in a folder ("" is the current one), "." and ".." left out,
  // in sorted order.
  virtual std::vector<std::string> List(const std::string& folder) = 0;
  virtual Failure Remove(const std::string& path) = 0;
  // Gives `from` the name `to` in one step. `replace`: a file under `to` is
  // replaced, so that there is no moment without one; else one there makes
  // it fail with "File already exists".
  virtual Failure Rename(const std::string& from, const std::string& to, bool replace) = 0;
  // The path as a full path, through every symbolic link where it exists.
  virtual std::string FullPath(const std::string& path) = 0;
  // True when this process may write the file.
  virtual bool Writable(const std::string& path) = 0;
  // True when the file may be run as a program.
  virtual bool Runnable(const std::string& path) = 0;
};

// An open host file, closed when it goes out of scope.
struct ScopedFile {
  FileSystem& fs;
  FileHandle handle = kNoFile;
  ~ScopedFile() {
    if (handle != kNoFile) fs.Close(handle);
  }
};

// The machine's file system.
FileSystem& SystemFiles();

// ----------------------------------------------------------------- signals

// Ends the process as the ending signal `signal` (SIGTERM, SIGHUP, SIGQUIT;
// on Windows a console event) would have, with the terminal given back: the
// end that RequestEnd held back.
[[noreturn]] void EndAsSignalled(int signal);

// Holds back Ctrl+C and the signals or console events that end a program
// while it lives, so that work which must not be cut off half way (a copy)
// can end itself cleanly first; one that came meanwhile is delivered when it
// ends.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  // True when one has come and waits.
  bool Pending() const;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// ---------------------------------------------------------------- programs

// How a child program ended.
enum class Started { kRan, kNotRunnable, kNoMemory, kFailed };
struct ProgramEnd {
  Started started = Started::kFailed;
  int status = 0;    // its exit status, when it ended by itself
  int signal = 0;    // the signal that ended it; 0 when none did
  // What came to this program while it ran and was passed on to it.
  enum class PassedOn { kNone, kBreak, kEnd } passedOn = PassedOn::kNone;
};

class Programs {
 public:
  virtual ~Programs() = default;
  // The host path of a program as the command interpreter finds it: the
  // current folder first (as given when the name has an extension, else
  // with .COM, .EXE, .BAT and then as given; any case), then each folder of
  // the search path. A name with a folder part is looked up only there.
  // Empty when not found.
  virtual std::string Find(std::string_view name) = 0;
  // Starts `path` with `args` as its arguments (args[0] is the name as
  // typed), no shell, and hands what it prints to `output` as it comes (a
  // pseudo-terminal of its own where one can be had, so that it writes its
  // lines as it makes them); waits for it to end. The terminal it reads is
  // the one it writes to: while this program runs in the foreground of a
  // terminal, the keys typed there reach it (on POSIX its input is then its
  // pseudo-terminal), so that it can ask and be answered; otherwise its input
  // is empty. Ctrl+C and the signals that end a program are passed on to it
  // (and whatever it started) meanwhile, also when the caller holds them
  // back (HeldSignals), which they are again once it has ended; a second one
  // ends them at once. kNotRunnable: the file cannot be run; kNoMemory: no
  // process could be made for lack of memory; kFailed: anything else.
  virtual ProgramEnd Run(const std::string& path, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& output) = 0;
};

// Where the machine looks for programs: the folders of its search path, split
// at `separator`, and whether a name on it is tried as given before it is
// tried with each extension. The search along it is the toolkit's.
struct ProgramSearch {
  std::string folders;
  char separator;
  bool givenNameFirst;
};
ProgramSearch SystemProgramSearch();

// Runs a program of the machine, as Programs::Run says.
ProgramEnd RunSystemProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& output);

}  // namespace lv::host
