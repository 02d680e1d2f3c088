#pragma once
// The host side of the file and command services: DOS names on a POSIX file
// system, the errno to run-time error mapping, and child processes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::host {

// A DOS name as a host path: "\" separates directories like "/"; each part
// that does not exist as written is matched without regard to case, so
// MAP01.WAD finds map01.wad. When nothing matches, the name is kept as typed.
std::string HostPath(std::string_view dosName);

// The situations in which a file service meets a host error.
enum class Operation { kOpen, kCreate, kRead, kWrite, kSeek, kLength, kDelete, kRenameFrom, kRenameTo, kCopy };
// The run-time error number for errno `err` met in `operation`.
int ErrorFor(Operation operation, int err);

// Host paths matching a last part with "*" and "?" (any case), ordinary
// files only.
std::vector<std::string> MatchWildcard(std::string_view hostPattern);

// Finds a program as the command interpreter would: the current directory
// first (as given, or with .COM, .EXE, .BAT; any case), then each directory of
// PATH. Empty when not found.
std::string FindProgram(std::string_view name);

// Starts `path` with `args` (argv[0] is the name as typed), stdin from
// /dev/null, stdout and stderr into `output` as they arrive; waits for it.
enum class Started { kRan, kNotRunnable, kNoMemory };
Started RunProgram(const std::string& path, const std::vector<std::string>& args,
                const std::function<void(std::string_view)>& output);

}  // namespace lv::host
