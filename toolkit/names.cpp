/*
 * Turns names typed in DOS form into host paths and finds files and programs by them. HostPath
 * walks a name part by part, taking each as written when the host has it and otherwise the first
 * entry that matches it regardless of case. FindProgram builds candidate names with the .COM, .EXE
 * and .BAT extensions and hands them, folder by folder, to FindFileIn: first the current or named
 * folder, then each folder of the search path. MachinePrograms joins FindProgram to the system
 * file system and runs what it finds.
 */
#include "toolkit/names.h"

#include <algorithm>

namespace lv {

namespace {

// Only ASCII letters change, so other bytes compare exactly in every case-blind test here.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The entry of `folder` that is `part` without regard to case; the first in
// sorted order when several are; empty when none is.
std::string CaseMatch(host::FileSystem& fs, const std::string& folder, std::string_view part) {
  for (const std::string& name : fs.List(folder))
    if (EqualNoCase(name, part)) return name;
  return {};
}

bool IsDrive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' && Upper(part[0]) >= 'A' && Upper(part[0]) <= 'Z';
}

bool IsFile(host::FileSystem& fs, const std::string& path, bool runnable) {
  if (fs.EntryAt(path).kind != host::EntryKind::kFile) return false;
  return !runnable || fs.Runnable(path);
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// An empty folder yields the bare name, a path relative to the current folder; "a" or "a/" joined
// with "b" both give "a/b".
std::string JoinPath(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// The folder keeps its trailing slash ("x/y.wad" gives "x/", "y.wad" gives ""), so
// JoinPath(FolderOf(p), LastPartOf(p)) gives back p.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string LastPartOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Example: "DATA\Map.wad", where the host has "data/map.wad": "DATA" is missing, so the case match
// "data" is used; "data/Map.wad" is missing, so "map.wad" is used, giving "data/map.wad".
std::string HostPath(host::FileSystem& fs, std::string_view dosName) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');

  std::string result;
  size_t pos = 0;
  if (!name.empty() && name[0] == '/') {
    result.push_back('/');
    pos = 1;
  }
  bool resolving = true;
  // The test is <= so that a trailing slash, or an empty name, still passes once and yields an
  // empty last part: "a/" gives "a/".
  while (pos <= name.size()) {
    size_t next = std::min(name.find('/', pos), name.size());
    std::string part = name.substr(pos, next - pos);
    // A drive letter such as "c:" at the start is copied, and so are all later parts, without
    // being looked up.
    if (result.empty() && IsDrive(part)) resolving = false;
    if (resolving && !part.empty() && part != "." && part != "..") {
      if (fs.EntryAt(JoinPath(result, part), false).kind == host::EntryKind::kMissing) {
        std::string match = CaseMatch(fs, result, part);
        if (match.empty())
          resolving = false;  // nothing below a missing part can exist
        else
          part = match;
      }
    }
    result += part;
    if (next < name.size()) result += '/';
    pos = next + 1;
  }
  return result;
}

// Backtracks to the most recent "*" only. For "*.WAD" against "a.wad", the star first takes
// nothing, "." fails on "a", then the star takes "a" and the rest matches, ignoring case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(text[t]))) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;  // let the last "*" take one more character
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match an empty rest: "A*" matches "a".
  return p == pattern.size();
}

std::vector<std::string> MatchWildcard(host::FileSystem& fs, std::string_view hostPattern) {
  const std::string folder = FolderOf(std::string(hostPattern));
  const std::string pattern = LastPartOf(std::string(hostPattern));
  // Names starting with "." are the hidden files of this file system.
  const bool hiddenToo = !pattern.empty() && pattern[0] == '.';

  std::vector<std::string> matches;
  for (const std::string& name : fs.List(folder)) {
    // Only a pattern that itself begins with "." matches the hidden names.
    if (name[0] == '.' && !hiddenToo) continue;
    if (!WildcardMatch(pattern, name)) continue;
    std::string path = JoinPath(folder, name);
    if (IsFile(fs, path, false)) matches.push_back(path);
  }
  return matches;
}

std::vector<std::string> MatchEveryCase(host::FileSystem& fs, const std::string& folder, std::string_view name) {
  std::vector<std::string> matches;
  for (const std::string& entry : fs.List(folder))
    if (EqualNoCase(entry, name)) matches.push_back(JoinPath(folder, entry));
  return matches;
}

// Candidates are tried in order, each exactly and then case-blind in listing order, so an earlier
// candidate found by case wins over a later exact one. The folder is listed at most once, and only
// when an exact try fails.
std::string FindFileIn(host::FileSystem& fs, const std::string& folder, const std::vector<std::string>& candidates,
                       bool runnable) {
  std::vector<std::string> names;
  bool listed = false;
  for (const std::string& candidate : candidates) {
    std::string exact = JoinPath(folder, candidate);
    if (IsFile(fs, exact, runnable)) return exact;
    if (!listed) {
      names = fs.List(folder);
      listed = true;
    }
    for (const std::string& name : names) {
      if (!EqualNoCase(name, candidate)) continue;
      std::string path = JoinPath(folder, name);
      if (IsFile(fs, path, runnable)) return path;
    }
  }
  return {};
}

std::string FindProgram(host::FileSystem& fs, std::string_view name, const ProgramSearch& searchPath) {
  std::string typed(name);
  std::replace(typed.begin(), typed.end(), '\\', '/');
  const std::string last = LastPartOf(typed);
  // An empty last part, ".", or ".." can name no program.
  if (last.empty() || last == "." || last == "..") return {};

  static const char* const kExtensions[] = {".COM", ".EXE", ".BAT"};
  std::vector<std::string> withExtensions;
  for (const char* extension : kExtensions) withExtensions.push_back(last + extension);

  // In the current folder (or the one named) a name with an extension is
  // taken as given; one without is tried with each extension, then as given.
  std::vector<std::string> local;
  if (last.find('.') != std::string::npos) {
    local = {last};
  } else {
    local = withExtensions;
    local.push_back(last);
  }
  // A name with a folder is sought only in that folder, whose case HostPath resolves; the search
  // path is not used.
  if (typed.find('/') != std::string::npos) return FindFileIn(fs, HostPath(fs, FolderOf(typed)), local, false);
  if (std::string found = FindFileIn(fs, "", local, false); !found.empty()) return "./" + found;

  std::vector<std::string> onPath = withExtensions;
  // On the path, all three extensions are always tried, even after a name that has one ("run.bat"
  // tries "run.bat.COM" first). The name as given goes first or last as the search settings say.
  if (searchPath.givenNameFirst)
    onPath.insert(onPath.begin(), last);
  else
    onPath.push_back(last);
  std::string_view folders = searchPath.folders;
  while (!folders.empty()) {
    const size_t end = std::min(folders.find(searchPath.separator), folders.size());
    std::string folder(folders.substr(0, end));
    // The min keeps the last folder, which has no separator after it, from stepping past the end.
    folders.remove_prefix(std::min(end + 1, folders.size()));
    if (folder.empty()) continue;  // the current folder was searched first
    // Only here must the file also be runnable; files in the current or named folder need not be.
    if (std::string found = FindFileIn(fs, folder, onPath, true); !found.empty()) return found;
  }
  return {};
}

namespace {

class MachinePrograms : public host::Programs {
 public:
  std::string Find(std::string_view name) override {
    return FindProgram(host::SystemFiles(), name, host::SystemProgramSearch());
  }
  host::ProgramEnd Run(const std::string& path, const std::vector<std::string>& args,
                       const std::function<void(std::string_view)>& output) override {
    return host::RunSystemProgram(path, args, output);
  }
};

}  // namespace

// One instance, made on the first call, is shared by every caller.
host::Programs& SystemPrograms() {
  static MachinePrograms programs;
  return programs;
}

}  // namespace lv
