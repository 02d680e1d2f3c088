#pragma once
// DOS names on the host's file system: "\" separates folders like "/", and a
// name finds its file whatever the case of its letters, as on DOS.

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/host/host.h"

namespace lv {

// A NUL byte, which no host name can hold.
inline bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }
// "*" or "?", which stand for any characters.
inline bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// True when both texts are the same without regard to the case of a to z.
bool EqualNoCase(std::string_view a, std::string_view b);

// `folder` + `name`, where an empty folder is the current one.
std::string JoinPath(const std::string& folder, std::string_view name);
// The folder part of a host path, with its trailing "/"; empty for a name in
// the current folder.
std::string FolderOf(const std::string& path);
// The last part of a host path.
std::string LastPartOf(const std::string& path);

// A DOS name as a host path: each part that does not exist as written is
// matched without regard to case, so MAP01.WAD finds map01.wad (the first
// match in sorted order when several differ only in case). A part that
// matches nothing, and everything after it, is kept as typed, so a new file
// is created under the name as typed. A drive prefix such as "C:" is kept
// too; it is simply not found.
std::string HostPath(host::FileSystem& fs, std::string_view dosName);

// True when `text` matches `pattern` ("*" any run, "?" any one character),
// without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// Host paths matching a last part with "*" and "?" (any case), ordinary
// files only, in sorted order; names starting with "." only when the
// pattern does. The folder part is used as given.
std::vector<std::string> MatchWildcard(host::FileSystem& fs, std::string_view hostPattern);

// Host paths of the entries of `folder` (ending in "/", or empty for the
// current one) whose name is `name` without regard to case, in sorted order.
std::vector<std::string> MatchEveryCase(host::FileSystem& fs, const std::string& folder, std::string_view name);

// The first of `candidates` that is an ordinary file in `folder` (and may
// be run, when `runnable`), each looked for under its exact name first and
// then without regard to case; empty when none is.
std::string FindFileIn(host::FileSystem& fs, const std::string& folder, const std::vector<std::string>& candidates,
                       bool runnable);

using host::ProgramSearch;

// Finds a program as the command interpreter does: only in the folder that
// the name names, if it names one; else in the current folder first (a name
// with an extension as given, one without with .COM, .EXE, .BAT and then as
// given; any case), then in each folder of the search path (files that may
// be run only). The host path found; empty when none is.
std::string FindProgram(host::FileSystem& fs, std::string_view name, const ProgramSearch& searchPath);

// The machine's programs: found as above along the host's search path, run
// by the host.
host::Programs& SystemPrograms();

}  // namespace lv
