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

// A cell of a console window that is written cell by cell: its character
// in UTF-16 and its IBM colour attribute (the foreground in the low four
// bits, the background in the next three).
struct WindowCell {
  char16_t code = u' ';
  uint16_t attributes = 0x07;
  bool operator==(const WindowCell&) const = default;
};

// A rectangle of a console window's buffer, in buffer columns and rows
// counted from 0, its edges included.
struct WindowArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool operator==(const WindowArea&) const = default;
};

// A console window whose buffer is written cell by cell (the Windows
// console), rather than through a stream of escape sequences.
class CellWindow {
 public:
  virtual ~CellWindow() = default;
  // The part of the buffer the window shows; false when the console is gone.
  virtual bool Area(WindowArea& area) = 0;
  // Writes `cells`, the rows of `area` one after the other; false when the
  // console is gone.
  virtual bool Write(const std::vector<WindowCell>& cells, const WindowArea& area) = 0;
  // Blanks `width` cells from `column` on in `row`, in the console's
  // everyday colours.
  virtual void Blank(int column, int row, int width) = 0;
  virtual void PlaceCursor(int column, int row) = 0;
  // Ends the line the cursor is on, scrolling the buffer at its bottom.
  virtual void NewLine() = 0;
  // Sounds the bell: a BEL in the buffer would be a character, not a sound.
  virtual void Beep() = 0;
};

// The process's console as the host has it: standard input and output,
// what each of them is, and the modes that are put back on every way out.
class ProcessConsole {
 public:
  virtual ~ProcessConsole() = default;

  // What standard output is.
  enum class Output {
    kFile,          // a file or a pipe
    kLineTerminal,  // a terminal that cannot place its cursor: TERM unset,
                    // empty or "dumb", as editors' shell windows have it
    kVtTerminal,    // a terminal that takes VT sequences
    kCellWindow,    // a console window written cell by cell (window())
  };
  virtual Output output() const = 0;
  // True when standard input is a terminal or console that a user types at.
  virtual bool inputIsTerminal() const = 0;
  virtual Stream& in() = 0;
  virtual Stream& out() = 0;
  // The window of a kCellWindow output; nullptr for the others.
  virtual CellWindow* window() = 0;

  // How the keys of raw mode come: as a terminal sends them (escape
  // sequences for the extended keys), or decoded (a character's bytes, or
  // "\0" and the PC keyboard's scan code for an extended key).
  enum class KeyBytes { kTerminal, kDecoded };
  virtual KeyBytes keyBytes() const = 0;

  // Takes the console for the run. `draws`: the program draws on the
  // output, whose colours, cursor and modes are put back at the end.
  // `rawKeys`: the input's line mode and echo are turned off, Ctrl+C
  // staying a break. From now on what was changed is put back on every way
  // out (exit, a crash, a signal or console event that ends the process),
  // Ctrl+C is a break request and the ending signals are end requests (see
  // toolkit/host/requests.h), and a reader that goes away makes writes
  // fail rather than end the process. Returns the raw keys, or nullptr when
  // raw mode was not asked for or cannot be had.
  virtual Stream* Take(bool draws, bool rawKeys) = 0;
  // What a signal that ends the process writes to a drawn output first
  // (the terminal's closing bytes).
  virtual void SetSignalClosing(std::string_view bytes) = 0;
  // Puts back what Take changed, once. `closing`: the signal closing is
  // written first when something has been drawn.
  virtual void Restore(bool closing) = 0;
};

// This process's console. Opening it changes nothing on it.
std::unique_ptr<ProcessConsole> OpenProcessConsole();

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
