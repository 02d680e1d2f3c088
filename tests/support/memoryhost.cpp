/*
 * Holds a whole file system in one sorted map from normalized path to shared node, plus a map from
 * open handles to nodes. A second class pairs test functions with placeholder files in that map so
 * they can be found and run as programs. Every path goes through Normal first, so "a", "/a" and
 * "./x/../a" reach the same node. A handle holds its node by shared pointer, so it keeps reading
 * and writing that node's bytes after the path is removed or renamed.
 */
#include "tests/support/memoryhost.h"

#include <algorithm>
#include <cstring>

#include "toolkit/runend.h"

namespace lv {

namespace {

// Folds ASCII letters only, so program names compare without regard to case.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// The root folder "/" is made first, so it takes index 1 and every top-level path has a parent.
MemoryFileSystem::MemoryFileSystem() {
  auto root = std::make_shared<Node>();
  root->folder = true;
  root->index = nextIndex_++;
  nodes_["/"] = root;
}

// Splits on '/', drops empty and "." parts, and pops one part for each ".." but never goes above
// the root. Example: "a/./b/../c" keeps a and c, giving "/a/c"; "", "/" and ".." all give "/".
std::string MemoryFileSystem::Normal(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs once more at start == size, so a last part with no trailing slash is still taken.
  while (start <= path.size()) {
    size_t slash = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  return full.empty() ? "/" : full;
}

// Expects an already normalized path: "/a/c" gives "/a", while "/a" and "/" both give "/".
std::string MemoryFileSystem::Parent(const std::string& full) {
  size_t slash = full.rfind('/');
  return slash == 0 ? "/" : full.substr(0, slash);
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Find(const std::string& path) const {
  auto it = nodes_.find(Normal(path));
  return it == nodes_.end() ? nullptr : it->second;
}

int64_t MemoryFileSystem::Used() const {
  int64_t used = 0;
  for (const auto& [path, node] : nodes_) used += static_cast<int64_t>(node->bytes.size());
  return used;
}

// Creates a missing node with the next index; an existing node keeps its index and readOnly and
// only has its bytes replaced. No parent folder is required.
void MemoryFileSystem::Put(const std::string& path, std::string_view bytes) {
  std::string full = Normal(path);
  auto& node = nodes_[full];
  if (!node) {
    node = std::make_shared<Node>();
    node->index = nextIndex_++;
  }
  node->bytes = std::string(bytes);
}

std::string MemoryFileSystem::Get(const std::string& path) const {
  auto node = Find(path);
  return node && !node->folder ? node->bytes : std::string();
}

bool MemoryFileSystem::Has(const std::string& path) const {
  auto node = Find(path);
  return node && !node->folder;
}

void MemoryFileSystem::MakeFolder(const std::string& path) {
  auto node = std::make_shared<Node>();
  node->folder = true;
  node->index = nextIndex_++;
  nodes_[Normal(path)] = node;
}

void MemoryFileSystem::MakeReadOnly(const std::string& path) {
  if (auto node = Find(path)) node->readOnly = true;
}

std::vector<std::string> MemoryFileSystem::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_)
    if (path != "/") paths.push_back(path);
  return paths;
}

// A missing node gives kFileNotFound when its parent path exists and kPathNotFound otherwise. Each
// success hands out a new handle, counting up from 3, and records the access mode that ReadAt and
// WriteAt check.
host::Failure MemoryFileSystem::Open(const std::string& path, host::Access access, host::FileHandle& file) {
  auto node = Find(path);
  if (!node) return nodes_.count(Parent(Normal(path))) ? kFileNotFound : kPathNotFound;
  if (node->folder) return kPathFileAccessError;
  if (node->readOnly && access != host::Access::kReadOnly) return kPathFileAccessError;
  file = nextHandle_++;
  open_[file] = {node, access};
  return 0;
}

// Refuses any existing path, file or folder. It then requires the parent to be a folder and opens
// the new empty file read-write.
host::Failure MemoryFileSystem::Create(const std::string& path, host::FileHandle& file) {
  std::string full = Normal(path);
  if (nodes_.count(full)) return kPathFileAccessError;
  auto parent = nodes_.find(Parent(full));
  if (parent == nodes_.end() || !parent->second->folder) return kPathNotFound;
  Put(full, "");
  return Open(full, host::Access::kReadWrite, file);
}

// An offset at or past the end succeeds with got 0. Example: with 10 bytes, offset 6 and count 8
// give got 4.
host::Failure MemoryFileSystem::ReadAt(host::FileHandle file, int64_t offset, char* out, size_t count, size_t& got) {
  got = 0;
  auto it = open_.find(file);
  if (it == open_.end() || it->second.access == host::Access::kWriteOnly) return kPathFileAccessError;
  const std::string& bytes = it->second.node->bytes;
  if (offset < static_cast<int64_t>(bytes.size())) {
    got = std::min(count, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(out, bytes.data() + offset, got);
  }
  return 0;
}

// Only bytes past the current end count against capacity, so overwriting inside a file is never
// cut short. Example: with capacity 100, Used 95, a 10-byte file, offset 8 and count 10, end is
// 18, growth 8 and room 5. So fits is 10 - 3 = 7: the file grows to 15 bytes, put is 7, and the
// call returns kDiskFull.
host::Failure MemoryFileSystem::WriteAt(host::FileHandle file, int64_t offset, const char* data, size_t count,
                                        size_t& put) {
  put = 0;
  auto it = open_.find(file);
  if (it == open_.end() || it->second.access == host::Access::kReadOnly) return kPathFileAccessError;
  std::string& bytes = it->second.node->bytes;
  const int64_t end = offset + static_cast<int64_t>(count);
  const int64_t growth = std::max<int64_t>(0, end - static_cast<int64_t>(bytes.size()));
  const int64_t room = capacity - Used();
  size_t fits = growth <= room ? count : static_cast<size_t>(std::max<int64_t>(0, count - (growth - room)));
  if (static_cast<int64_t>(bytes.size()) < offset + static_cast<int64_t>(fits))
    bytes.resize(static_cast<size_t>(offset) + fits, '\0');
  std::memcpy(bytes.data() + offset, data, fits);
  put = fits;
  return fits == count ? 0 : kDiskFull;
}

host::Failure MemoryFileSystem::Length(host::FileHandle file, int64_t& length) {
  auto it = open_.find(file);
  if (it == open_.end()) return kBadFileNameOrNumber;
  length = static_cast<int64_t>(it->second.node->bytes.size());
  return 0;
}

// Every node reports volume 1 and its own index, which moves with it on Rename.
host::FileIdentity MemoryFileSystem::IdentityOf(host::FileHandle file) {
  auto it = open_.find(file);
  return it == open_.end() ? host::FileIdentity{} : host::FileIdentity{1, it->second.node->index};
}

// The follow flag is ignored. A missing path gives a default-built Entry.
host::Entry MemoryFileSystem::EntryAt(const std::string& path, bool) {
  host::Entry entry;
  auto node = Find(path);
  if (!node) return entry;
  entry.kind = node->folder ? host::EntryKind::kFolder : host::EntryKind::kFile;
  entry.length = static_cast<int64_t>(node->bytes.size());
  entry.identity = {1, node->index};
  return entry;
}

// Keeps only direct children by comparing each path's parent, then strips the folder prefix. In
// "/d", "/d/x" gives "x" and "/d/x/y" is skipped.
std::vector<std::string> MemoryFileSystem::List(const std::string& folder) {
  std::string full = Normal(folder);
  std::vector<std::string> names;
  for (const auto& [path, node] : nodes_)
    if (path != "/" && Parent(path) == full) names.push_back(path.substr(full == "/" ? 1 : full.size() + 1));
  return names;  // the map keeps them sorted
}

host::Failure MemoryFileSystem::Remove(const std::string& path) {
  auto it = nodes_.find(Normal(path));
  if (it == nodes_.end()) return kFileNotFound;
  if (it->second->folder || it->second->readOnly) return kPathFileAccessError;
  nodes_.erase(it);
  return 0;
}

// Checks run in this order: missing source, missing target parent, same path (success with no
// change), then an existing target. An existing target blocks unless replace is set and it is not
// a folder. The node moves as a whole, so its index and open handles follow it.
host::Failure MemoryFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
  std::string source = Normal(from), target = Normal(to);
  auto it = nodes_.find(source);
  if (it == nodes_.end()) return kFileNotFound;
  if (!nodes_.count(Parent(target))) return kPathNotFound;
  if (source == target) return 0;
  auto there = nodes_.find(target);
  if (there != nodes_.end() && (!replace || there->second->folder)) return kFileAlreadyExists;
  auto node = it->second;
  nodes_.erase(it);
  nodes_[target] = node;
  return 0;
}

std::string MemoryFileSystem::FullPath(const std::string& path) { return Normal(path); }

bool MemoryFileSystem::Writable(const std::string& path) {
  auto node = Find(path);
  return node && !node->readOnly;
}

// The "MZ" file makes the name visible to Has, Runnable and List. The function is keyed by the
// upper-cased name.
void MemoryPrograms::Add(const std::string& name, Program program) {
  files_.Put(name, "MZ");
  programs_[Upper(name)] = std::move(program);
}

// Tries the name with .COM, .EXE and .BAT, then as typed. For each candidate it scans the root's
// entries case-insensitively, and a match also needs a function added under that upper-cased name.
// Example: after Add("bsp.exe"), Find("bsp") misses BSP.COM and returns "./bsp.exe". If nothing
// matches, the result is empty.
std::string MemoryPrograms::Find(std::string_view name) {
  const std::string typed = Upper(std::string(name));
  for (const std::string& candidate : {typed + ".COM", typed + ".EXE", typed + ".BAT", typed}) {
    for (const std::string& present : files_.List("")) {
      if (Upper(present) == candidate && programs_.count(candidate)) return "./" + present;
    }
  }
  return {};
}

host::ProgramEnd MemoryPrograms::Run(const std::string& path, const std::vector<std::string>& args,
                                     const std::function<void(std::string_view)>& output) {
  // Arguments are recorded before the lookup, so runs also lists calls for names that are not
  // runnable.
  runs.push_back(args);
  // Looks up only the last path component, upper-cased, so "./bsp.exe" finds "BSP.EXE".
  auto it = programs_.find(Upper(path.substr(path.rfind('/') + 1)));
  if (it == programs_.end()) return {host::Started::kNotRunnable};
  return it->second(args, output);
}

}  // namespace lv
