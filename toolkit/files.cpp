/*
 * Keeps the program's open files in a table numbered 1 to 255 over a host file system, and
 * deletes, renames and compares files by name. Names become host paths through HostPathOf, which
 * reuses the path KeepResolved stored while something is still there. A file whose access allows
 * writing is held read-only until its first write, when MakeWritable reopens it by path and checks
 * it is the same file. Deleting and renaming refuse files the table holds open, and FileAside
 * moves a file to a free name for its own lifetime.
 */
#include "toolkit/files.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "toolkit/names.h"
#include "toolkit/runend.h"

namespace lv {

namespace {

// A name given to open or rename: empty is refused by the caller's rule,
// wildcards and bytes no host name can hold are a bad file name.
void CheckPlainName(std::string_view name) {
  if (HasNul(name) || HasWildcard(name)) RaiseError(kBadFileName);
}

// A name the host-level helpers can look at at all.
bool Usable(std::string_view name) { return !name.empty() && !HasNul(name); }

// Reads until `size` bytes or the end of the file; false on a failure.
bool ReadFully(host::FileSystem& fs, host::FileHandle file, int64_t offset, char* data, size_t size, size_t& got) {
  return fs.ReadAt(file, offset, data, size, got) == 0;
}

}  // namespace

// ---- Open files -------------------------------------------------------

Files::Files(host::FileSystem& fs, host::Programs& programs) : fs_(fs), programs_(programs) {}

Files::~Files() { CloseAllFiles(); }

bool Files::IsOpen(int number) const {
  // The range test comes before the table is indexed, so 0, negatives and numbers above 255 count
  // as not open.
  return number >= 1 && number <= 255 && table_[number].handle != host::kNoFile;
}

host::Access Files::Access(int number) const {
  if (!IsOpen(number)) RaiseError(kBadFileNameOrNumber);
  return table_[number].access;
}

std::string Files::HostPathOf(std::string_view name) {
  // The kept path holds while something is there: a level moved out of the
  // way leaves its name to whatever file takes it meanwhile.
  if (!keptName_.empty() && name == keptName_ && fs_.EntryAt(keptPath_, false).kind != host::EntryKind::kMissing)
    return keptPath_;
  return HostPath(fs_, name);
}

void Files::KeepResolved(std::string_view name) {
  // The name is cleared before resolving and set only after, so the kept name is never paired with
  // a path from an earlier call.
  keptName_.clear();
  keptPath_ = HostPath(fs_, name);
  keptName_ = std::string(name);
}

bool Files::IsOpenPath(const std::string& hostPath) {
  const host::Entry entry = fs_.EntryAt(hostPath);
  // Each open file matches by identity when the path leads to something, and by full path in any
  // case, so a name that is gone can still match a file opened under it.
  const bool known = entry.kind != host::EntryKind::kMissing;
  const std::string full = fs_.FullPath(hostPath);
  for (const OpenFile& file : table_) {
    if (file.handle == host::kNoFile) continue;
    if (known && file.identity == entry.identity) return true;
    if (file.fullPath == full) return true;
  }
  return false;
}

void Files::OpenBinaryFile(std::string_view name, int number) {
  // The checks run in this order, so an empty name is reported before bad characters, a bad number
  // or a number already in use.
  if (name.empty()) RaiseError(kBadFileNameOrNumber);
  CheckPlainName(name);
  if (number < 1 || number > 255) RaiseError(kBadFileNameOrNumber);
  if (table_[number].handle != host::kNoFile) RaiseError(kFileAlreadyOpen);

  OpenFile file;
  file.path = HostPathOf(name);
  host::Failure refusal = fs_.Open(file.path, host::Access::kReadWrite, file.handle);
  if (refusal == kFileNotFound) {
    // Missing: create it empty under the name as typed.
    if (host::Failure failure = fs_.Create(file.path, file.handle)) RaiseError(failure);
  } else if ((refusal == kPathFileAccessError || refusal == kPermissionDenied) &&
             fs_.EntryAt(file.path).kind == host::EntryKind::kFile) {
    // Reading and writing refused: the first lesser access that works.
    if (fs_.Open(file.path, host::Access::kWriteOnly, file.handle) == 0) {
      file.access = host::Access::kWriteOnly;
    } else if (fs_.Open(file.path, host::Access::kReadOnly, file.handle) == 0) {
      file.access = host::Access::kReadOnly;
    } else {
      // Both lesser opens failed: the read-write refusal is the one reported.
      RaiseError(refusal);
    }
  } else if (refusal != 0) {
    RaiseError(refusal);
  }
  // The identity comes from the handle actually opened; MakeWritable and IsOpenPath compare
  // against it.
  file.identity = fs_.IdentityOf(file.handle);
  file.writable = file.access != host::Access::kReadOnly;
  if (file.access == host::Access::kReadWrite) {
    // Hold it read-only until the first write: a program file that is open
    // for writing cannot be started, and bsp.exe stays open while the node
    // builder runs.
    host::FileHandle readOnly = host::kNoFile;
    // The read-only handle replaces the read-write one only when it reaches the same file;
    // otherwise the read-write handle stays and any extra handle is closed.
    if (fs_.Open(file.path, host::Access::kReadOnly, readOnly) == 0 && fs_.IdentityOf(readOnly) == file.identity) {
      fs_.Close(file.handle);
      file.handle = readOnly;
      file.writable = false;
    } else if (readOnly != host::kNoFile) {
      fs_.Close(readOnly);
    }
  }
  file.fullPath = fs_.FullPath(file.path);
  file.position = 0;
  table_[number] = file;
}

void Files::MakeWritable(OpenFile& file) {
  // The access chosen at open decides: read-only raises, and a file already writable returns at
  // once.
  if (file.access == host::Access::kReadOnly) RaiseError(kPathFileAccessError);
  if (file.writable) return;
  // Opened again by its name, which must still lead to the same file.
  host::FileHandle handle = host::kNoFile;
  if (host::Failure failure = fs_.Open(file.path, host::Access::kReadWrite, handle)) RaiseError(failure);
  // The name may now lead elsewhere; the new handle is then closed and the old one kept.
  if (!(fs_.IdentityOf(handle) == file.identity)) {
    fs_.Close(handle);
    RaiseError(kPathFileAccessError);
  }
  // The old handle is closed only after the new one is known good, so a failure leaves the file as
  // it was.
  fs_.Close(file.handle);
  file.handle = handle;
  file.writable = true;
}

void Files::SeekFile(int number, int64_t position) {
  OpenFile& file = Get(number);
  // Positions count from 1: position 1 is byte offset 0, and 0 or less raises.
  if (position < 1) RaiseError(kBadRecordNumber);
  file.position = position - 1;
}

ByteString Files::ReadBytes(int number, int64_t count) {
  OpenFile& file = Get(number);  // a file that is not open is the first thing reported
  if (count < 0 || count > kMaxByteStringLength) RaiseError(kIllegalFunctionCall);
  ByteString bytes(static_cast<size_t>(count), '\0');
  // The string shrinks to what was read, so near the end of the file fewer bytes come back and the
  // position moves only by those.
  bytes.resize(ReadBlock(number, file.position, bytes.data(), bytes.size()));
  file.position += static_cast<int64_t>(bytes.size());
  return bytes;
}

void Files::WriteBytes(int number, std::string_view bytes) {
  OpenFile& file = Get(number);
  size_t put = 0;
  const host::Failure failure = WriteAt(file, file.position, bytes, put);
  file.position += static_cast<int64_t>(put);  // what was written stays written
  if (failure) RaiseError(failure);
}

size_t Files::ReadBlock(int number, int64_t offset, char* out, size_t count) {
  OpenFile& file = Get(number);
  size_t got = 0;
  // Reads at the given offset and leaves the file's position alone.
  if (host::Failure failure = fs_.ReadAt(file.handle, offset, out, count, got)) RaiseError(failure);
  return got;
}

void Files::WriteBlock(int number, int64_t offset, std::string_view bytes, size_t& put) {
  if (host::Failure failure = WriteAt(Get(number), offset, bytes, put)) RaiseError(failure);
}

host::Failure Files::WriteAt(OpenFile& file, int64_t offset, std::string_view bytes, size_t& put) {
  put = 0;
  // Writing nothing returns before MakeWritable, so it never reopens a file held read-only.
  if (bytes.empty()) return 0;
  MakeWritable(file);
  return fs_.WriteAt(file.handle, offset, bytes.data(), bytes.size(), put);
}

int64_t Files::FileLength(int number) {
  OpenFile& file = Get(number);
  int64_t length = 0;
  if (host::Failure failure = fs_.Length(file.handle, length)) RaiseError(failure);
  return length;
}

void Files::CloseFile(int number) {
  if (!IsOpen(number)) return;
  fs_.Close(table_[number].handle);
  table_[number] = OpenFile{};
}

void Files::CloseAllFiles() {
  for (int number = 1; number <= 255; ++number) CloseFile(number);
}

// ---- Names ------------------------------------------------------------

void Files::DeleteFiles(std::string_view name) {
  // An empty name here raises bad file name, not the bad file name or number that OpenBinaryFile
  // raises.
  if (name.empty() || HasNul(name)) RaiseError(kBadFileName);
  std::string typed(name);
  // Backslashes become slashes so the last part and its folder split alike on either; the
  // plain-name branch below still resolves the name as given.
  for (char& c : typed)
    if (c == '\\') c = '/';
  const std::string lastPart = LastPartOf(typed);

  std::vector<std::string> matches;
  // Only a wildcard in the last part makes a pattern: its folder is resolved as a host path and
  // the pattern appended to it.
  if (HasWildcard(lastPart)) {
    const std::string folder = FolderOf(typed);
    matches = MatchWildcard(fs_, (folder.empty() ? std::string() : HostPathOf(folder)) + lastPart);
  } else {
    std::string hostPath = HostPathOf(name);
    // Without a wildcard only a regular file matches; a folder of that name counts as not found.
    if (fs_.EntryAt(hostPath).kind == host::EntryKind::kFile) matches.push_back(hostPath);
  }
  if (matches.empty()) RaiseError(kFileNotFound);

  // Matches are checked and removed one at a time, so an open file or a failed removal raises
  // after earlier matches are already gone.
  for (const std::string& match : matches) {
    if (IsOpenPath(match)) RaiseError(kFileAlreadyOpen);
    if (host::Failure failure = fs_.Remove(match)) RaiseError(failure);
  }
}

void Files::RenameFile(std::string_view oldName, std::string_view newName) {
  if (oldName.empty() || newName.empty()) RaiseError(kBadFileName);
  CheckPlainName(oldName);
  CheckPlainName(newName);
  const std::string from = HostPathOf(oldName);
  const std::string to = HostPathOf(newName);

  // A missing source raises path not found when its folder is not a folder, else file not found.
  if (fs_.EntryAt(from, false).kind == host::EntryKind::kMissing) {
    const std::string folder = FolderOf(from);
    if (!folder.empty() && fs_.EntryAt(folder).kind != host::EntryKind::kFolder) RaiseError(kPathNotFound);
    RaiseError(kFileNotFound);
  }
  if (IsOpenPath(from)) RaiseError(kFileAlreadyOpen);
  // A name that differs only in case is the same name: it exists too.
  if (fs_.EntryAt(to, false).kind != host::EntryKind::kMissing) {
    // A target that is open raises already open rather than already exists.
    if (IsOpenPath(to)) RaiseError(kFileAlreadyOpen);
    RaiseError(kFileAlreadyExists);
  }
  if (host::Failure failure = fs_.Rename(from, to, false)) RaiseError(failure);
}

// ---- Host-level helpers -----------------------------------------------

bool Files::ReplaceFile(std::string_view fromName, std::string_view toName) {
  // The host-level helpers report by their result (false, an empty list, -1) and raise no error.
  if (!Usable(fromName) || !Usable(toName)) return false;
  std::string to = HostPathOf(toName);
  // A link stays a link: the file it leads to is the one replaced.
  if (fs_.EntryAt(to, false).link) {
    // A link that leads nowhere returns false instead of being replaced.
    if (fs_.EntryAt(to).kind == host::EntryKind::kMissing) return false;
    to = fs_.FullPath(to);
  }
  return fs_.Rename(HostPathOf(fromName), to, true) == 0;
}

void Files::RemoveEveryCase(std::string_view name, std::string_view sparing) {
  // An empty name, one holding a NUL or one with a wildcard removes nothing.
  if (!Usable(name) || HasWildcard(name)) return;
  const std::string path = HostPathOf(name);
  const host::Entry spared = Usable(sparing) ? fs_.EntryAt(HostPathOf(sparing)) : host::Entry{};
  // Every name in the folder matching the last part in any case is a candidate; folders are
  // skipped, the file that is the same as `sparing` by identity is kept, and a failed removal is
  // ignored.
  for (const std::string& match : MatchEveryCase(fs_, FolderOf(path), LastPartOf(path))) {
    if (fs_.EntryAt(match, false).kind == host::EntryKind::kFolder) continue;
    const host::Entry target = fs_.EntryAt(match);
    if (spared.kind != host::EntryKind::kMissing && target.kind != host::EntryKind::kMissing &&
        target.identity == spared.identity)
      continue;
    fs_.Remove(match);
  }
}

std::vector<std::string> Files::HereAsLeadingTo(std::string_view hereName, std::string_view name) {
  std::vector<std::string> names;
  if (!Usable(name)) return names;
  const host::Entry file = fs_.EntryAt(HostPathOf(name));
  if (file.kind == host::EntryKind::kMissing) return names;
  // Looks in the current folder for every case form of `hereName` and keeps those that reach the
  // same file as `name`.
  for (const std::string& match : MatchEveryCase(fs_, "", hereName)) {
    const host::Entry target = fs_.EntryAt(match);
    if (target.kind != host::EntryKind::kMissing && target.identity == file.identity) names.push_back(match);
  }
  return names;
}

bool Files::SameFile(std::string_view a, std::string_view b) {
  if (!Usable(a) || !Usable(b)) return false;
  const host::Entry first = fs_.EntryAt(HostPathOf(a));
  const host::Entry second = fs_.EntryAt(HostPathOf(b));
  return first.kind != host::EntryKind::kMissing && second.kind != host::EntryKind::kMissing &&
         first.identity == second.identity;
}

bool Files::SameContents(std::string_view a, std::string_view b) {
  if (!Usable(a) || !Usable(b)) return false;
  host::ScopedFile first{fs_}, second{fs_};
  if (fs_.Open(HostPathOf(a), host::Access::kReadOnly, first.handle) != 0 ||
      fs_.Open(HostPathOf(b), host::Access::kReadOnly, second.handle) != 0)
    return false;
  int64_t one = 0, two = 0;
  // Different lengths return false before any byte is read.
  if (fs_.Length(first.handle, one) != 0 || fs_.Length(second.handle, two) != 0 || one != two) return false;
  constexpr size_t kBlock = 1 << 18;
  auto left = std::make_unique_for_overwrite<char[]>(kBlock);
  auto right = std::make_unique_for_overwrite<char[]>(kBlock);
  for (int64_t offset = 0;;) {
    size_t got = 0, other = 0;
    // Both reads must give the same count; a read of 0 marks the end, and the files match only if
    // that end is the length measured, so a file that shrank or grew meanwhile does not match.
    if (!ReadFully(fs_, first.handle, offset, left.get(), kBlock, got) ||
        !ReadFully(fs_, second.handle, offset, right.get(), kBlock, other) || got != other)
      return false;
    if (got == 0) return offset == one;
    if (std::memcmp(left.get(), right.get(), got) != 0) return false;
    offset += static_cast<int64_t>(got);
  }
}

bool Files::IsFolder(std::string_view name) {
  return Usable(name) && fs_.EntryAt(HostPathOf(name)).kind == host::EntryKind::kFolder;
}

int64_t Files::HostFileLength(std::string_view name) {
  if (!Usable(name)) return -1;
  const host::Entry entry = fs_.EntryAt(HostPathOf(name));
  // A missing name, a folder or any other entry that is not a file gives -1.
  return entry.kind == host::EntryKind::kFile ? entry.length : -1;
}

FileAside::FileAside(Files& files, std::string_view name) : fs_(files.fs()) {
  if (!Usable(name)) return;
  own_ = files.HostPathOf(name);
  const std::string folder = FolderOf(own_);
  // The seed comes from this object's address; with seed 1, attempt 0 tries LV007919.WAD and
  // attempt 1 LV007920.WAD, in the file's own folder.
  const auto seed = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) >> 4);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char fresh[32];
    std::snprintf(fresh, sizeof fresh, "LV%06u.WAD", (seed * 7919u + attempt) % 1000000u);
    const std::string candidate = folder + fresh;
    const host::Failure failure = fs_.Rename(own_, candidate, false);
    if (failure == 0) {
      aside_ = candidate;
      return;
    }
    // Any failure other than the name being taken stops trying and leaves the file where it was,
    // without setting the aside name.
    if (failure != kFileAlreadyExists) return;
  }
}

FileAside::~FileAside() {
  // Only a file that was moved aside is renamed back, with the same replacing form ReplaceFile
  // uses.
  if (moved()) fs_.Rename(aside_, own_, true);
}

}  // namespace lv
