#pragma once
// The host side of the file and command services: DOS names on a POSIX file
// system, the errno to run-time error mapping, and child processes.

#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::host {

// A DOS name as a host path: "\" separates directories like "/"; each part
// that does not exist as written is matched without regard to case, so
// MAP01.WAD finds map01.wad (the first match in sorted order when several
// differ only in case). A part that matches nothing, and everything after it,
// is kept as typed, so a new file is created under the name as typed. A drive
// prefix such as "C:" is kept too; it is simply not found.
std::string HostPath(std::string_view dosName);

// True when `text` matches `pattern` ("*" any run, "?" any one character),
// without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// The situations in which a file service meets a host error.
enum class Operation { kOpen, kCreate, kRead, kWrite, kLength, kDelete, kRenameFrom, kRenameTo };
// The run-time error number for errno `err` met in `operation`.
int ErrorFor(Operation operation, int err);

// Host paths matching a last part with "*" and "?" (any case), ordinary
// files only, in sorted order. The directory part is used as given.
std::vector<std::string> MatchWildcard(std::string_view hostPattern);

// Holds back Ctrl+C (SIGINT), SIGTERM and SIGHUP while it lives, so that
// work which must not be cut off half-way (a copy, a child program) can end
// itself cleanly first; one that came meanwhile is delivered when it ends.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  // True when one of them has come and waits.
  bool Pending() const;

 private:
  sigset_t previous_;
};

// Host paths of the entries of `dir` (a host path ending in "/", or empty
// for the current directory) whose name is `name` without regard to case, in
// sorted order.
std::vector<std::string> MatchEveryCase(const std::string& dir, std::string_view name);

// A file size limit would otherwise kill the process with SIGXFSZ; ignored,
// the write fails with EFBIG and the run ends with "Disk full".
void IgnoreFileSizeSignal();

// Finds a program as the command interpreter would: the current directory
// first (as given when the name has an extension, else with .COM, .EXE, .BAT
// and then as given; any case), then each directory of PATH (as given, then
// with the extensions; executable files only). A name with a directory part
// is looked up only there. Empty when not found.
std::string FindProgram(std::string_view name);

// Starts `path` directly, no shell, with `args` as its argument vector
// (args[0] is the name as typed), stdin from /dev/null, stdout and stderr
// into `output` as they arrive (through a pseudo-terminal where one can be
// had, so that the program writes its lines as it makes them); waits for it
// to end. Ctrl+C, Ctrl+\ (SIGQUIT), SIGTERM and SIGHUP that come meanwhile
// are passed on to it and whatever it started; a second one kills them.
// kNotRunnable: the file cannot be executed; kNoMemory: the process could
// not be made for lack of memory or processes; kFailed: anything else.
enum class Started { kRan, kNotRunnable, kNoMemory, kFailed };
struct ProgramEnd {
  Started started = Started::kFailed;
  int status = 0;    // its exit status, when it ended by itself
  int signal = 0;    // the signal that ended it; 0 when none did
  int passedOn = 0;  // the signal passed on to it; 0 when none came
};
ProgramEnd RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::function<void(std::string_view)>& output);

}  // namespace lv::host
