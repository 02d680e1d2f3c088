// Host files on Windows: the file system under the file services through the
// wide-character API, the clock, and the console events held back while a
// copy must not be cut off half way.

#include <algorithm>
#include <atomic>
#include <climits>

#include "toolkit/host/windows/win.h"

namespace lv::host {

namespace win {

// Converts UTF-8 to UTF-16 in two passes: the first asks the length, the second fills.
// MB_ERR_INVALID_CHARS makes a malformed byte sequence fail the call. Empty text gives an empty
// result and true; text longer than INT_MAX fails because the API takes int lengths.
bool Wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<size_t>(needed));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) == needed;
}

// As Wide, then every forward slash becomes a backslash, so a/b.txt is passed to Windows as
// a\b.txt.
bool WidePath(std::string_view path, std::wstring& wide) {
  if (!Wide(path, wide)) return false;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return true;
}

// UTF-16 to UTF-8 with the same two-pass sizing. No error flag is passed, so the conversion is not
// rejected for bad input; a length the API cannot size gives an empty string.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(std::max(needed, 0)), '\0');
  if (needed > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

// Maps a Windows error code to the toolkit's Failure. The first switch takes codes that mean the
// same in every operation; the rest depends on the operation. ERROR_DISK_FULL passes the first
// switch, so it is kDiskFull on kWrite but kTooManyFiles on kOpen or kCreate.
Failure ErrorFor(Operation operation, DWORD code) {
  // Conditions of the disk or the name, the same in every operation.
  switch (code) {
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return kDeviceIOError;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR: return kDiskNotReady;
    case ERROR_WRONG_DISK:
    case ERROR_NOT_DOS_DISK:
    case ERROR_BAD_UNIT: return kDiskMediaError;
    case ERROR_WRITE_PROTECT:       // the disk is write-protected
    case ERROR_SHARING_VIOLATION:   // in use by another program
    case ERROR_LOCK_VIOLATION: return kPermissionDenied;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION: return kBadFileName;
    case ERROR_NOT_SAME_DEVICE: return kRenameAcrossDisks;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kOutOfMemory;
    default: break;
  }
  // Each inner switch ends in a return, so no operation falls through into the next.
  switch (operation) {
    case Operation::kOpen:
    case Operation::kCreate:
      switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: return kPathNotFound;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_CANNOT_MAKE: return kTooManyFiles;
        default: return kPathFileAccessError;
      }
    case Operation::kRead:
    case Operation::kLength:
      switch (code) {
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_FUNCTION: return kPathFileAccessError;
        default: return kDeviceIOError;
      }
    case Operation::kWrite:
      switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE: return kDiskFull;
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_FUNCTION: return kPathFileAccessError;
        default: return kDeviceIOError;
      }
    case Operation::kDelete:
      switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_DIRECTORY: return kPathFileAccessError;
        default: return kFileNotFound;
      }
    case Operation::kRenameFrom:
    case Operation::kRenameTo:
      switch (code) {
        // A missing file on the source side is reported as the file, on the target side as its
        // folder.
        case ERROR_FILE_NOT_FOUND: return operation == Operation::kRenameFrom ? kFileNotFound : kPathNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: return kPathNotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
        // A target that is in the way, including one refused for access, counts as already there.
        case ERROR_ACCESS_DENIED: return kFileAlreadyExists;
        default: return kIllegalFunctionCall;
      }
  }
  // Reached only for an Operation value that no case lists.
  return kIllegalFunctionCall;
}

}  // namespace win

// -------------------------------------------------------------------- files

namespace {

using win::ErrorFor;

// A FileHandle holds the HANDLE value itself, cast to it in Open and Create and back here.
HANDLE HandleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The OVERLAPPED that makes a read or write start at `position`.
OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  // The 64-bit position is split into its DWORD halves: 0x1'0000'0010 gives Offset 0x10 and
  // OffsetHigh 1.
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// Other programs may read, write, rename and delete a file while it is open
// here, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The volume serial plus the 64-bit file index built from its two halves, equal for two handles to
// the same file.
FileIdentity IdentityOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Case-insensitive suffix match: ASCII lowercase letters of the path's tail are raised to
// uppercase, so `extension` must be given in uppercase; "run.exe" matches ".EXE".
bool HasExtension(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - extension.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i] >= 'a' && tail[i] <= 'z' ? static_cast<char>(tail[i] - 32) : tail[i];
    if (c != extension[i]) return false;
  }
  return true;
}

class WindowsFileSystem : public FileSystem {
 public:
  // OPEN_EXISTING never creates. kReadWrite and kWriteOnly map to their rights; any other access
  // reads only.
  Failure Open(const std::string& path, Access access, FileHandle& file) override {
    std::wstring wide;
    if (!win::WidePath(path, wide)) return kBadFileName;
    const DWORD rights = access == Access::kReadWrite  ? GENERIC_READ | GENERIC_WRITE
                         : access == Access::kWriteOnly ? GENERIC_WRITE
                                                        : GENERIC_READ;
    HANDLE handle = CreateFileW(wide.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // A missing file is kFileNotFound here, where ErrorFor would say kPathNotFound for kOpen.
      return code == ERROR_FILE_NOT_FOUND ? kFileNotFound : ErrorFor(Operation::kOpen, code);
    }
    // A device (NUL, CON, COM1) is no file to open by number.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      // The device handle is closed so that a refused open leaks nothing.
      CloseHandle(handle);
      return kPathFileAccessError;
    }
    file = reinterpret_cast<FileHandle>(handle);
    return 0;
  }

  // CREATE_NEW fails on an existing file; ERROR_FILE_EXISTS is not listed for kCreate, so it
  // becomes kPathFileAccessError.
  Failure Create(const std::string& path, FileHandle& file) override {
    std::wstring wide;
    if (!win::WidePath(path, wide)) return kBadFileName;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ErrorFor(Operation::kCreate, GetLastError());
    file = reinterpret_cast<FileHandle>(handle);
    return 0;
  }

  // Positioned reads: the handle is synchronous, and the OVERLAPPED only supplies the offset. The
  // end of the file stops the loop with `got` short of `count` and still returns 0.
  Failure ReadAt(FileHandle file, int64_t offset, char* out, size_t count, size_t& got) override {
    got = 0;
    while (got < count) {
      OVERLAPPED at = At(static_cast<uint64_t>(offset) + got);
      // ReadFile takes a DWORD count, so reads go in pieces of at most 2^30 bytes: 3 GiB takes
      // three calls.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - got, 1u << 30));
      DWORD n = 0;
      if (!ReadFile(HandleOf(file), out + got, chunk, &n, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) break;  // the end of the file: a short read
        return ErrorFor(Operation::kRead, code);
      }
      // Zero bytes without an error is also the end of the file.
      if (n == 0) break;
      got += n;
    }
    return 0;
  }

  // Same chunking as ReadAt. A write that takes no bytes counts as a full disk, which keeps the
  // loop from spinning.
  Failure WriteAt(FileHandle file, int64_t offset, const char* bytes, size_t count, size_t& put) override {
    put = 0;
    while (put < count) {
      OVERLAPPED at = At(static_cast<uint64_t>(offset) + put);
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - put, 1u << 30));
      DWORD n = 0;
      if (!WriteFile(HandleOf(file), bytes + put, chunk, &n, &at)) return ErrorFor(Operation::kWrite, GetLastError());
      if (n == 0) return kDiskFull;
      put += n;
    }
    return 0;
  }

  Failure Length(FileHandle file, int64_t& length) override {
    LARGE_INTEGER size;
    // Only the size is asked; the file position is not touched.
    if (!GetFileSizeEx(HandleOf(file), &size)) return ErrorFor(Operation::kLength, GetLastError());
    length = size.QuadPart;
    return 0;
  }

  Failure Flush(FileHandle file) override {
    if (FlushFileBuffers(HandleOf(file))) return 0;
    const DWORD code = GetLastError();
    // A file open only for reading has nothing to flush.
    return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_HANDLE ? 0 : ErrorFor(Operation::kWrite, code);
  }

  void Close(FileHandle file) override { CloseHandle(HandleOf(file)); }

  // An empty FileIdentity when the information cannot be read.
  FileIdentity IdentityOf(FileHandle file) override {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(HandleOf(file), &info) ? IdentityOfInfo(info) : FileIdentity{};
  }

  // Copies last-access and last-write times from `like`; the creation time is left as is. Failures
  // of either call are ignored.
  void StampAsCopyOf(FileHandle file, FileHandle like) override {
    FILETIME created, accessed, written;
    if (GetFileTime(HandleOf(like), &created, &accessed, &written))
      SetFileTime(HandleOf(file), nullptr, &accessed, &written);
  }

  // An empty or unconvertible path gives a default Entry, as does a path that cannot be found at
  // all.
  Entry EntryAt(const std::string& path, bool follow) override {
    std::wstring wide;
    if (path.empty() || !win::WidePath(path, wide)) return {};
    // No access rights: only what the file is, for folders too, and without
    // following a link when asked so.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Opening with FILE_READ_ATTRIBUTES only succeeds even where reading the contents would be
    // refused.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // One that cannot be opened at all (in use without sharing) is still
      // there: its attributes tell what it is.
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return {};
      Entry entry;
      entry.kind = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kFolder : EntryKind::kFile;
      // A link is only reported when not following, the same as with an open handle.
      entry.link = !follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entry.length = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
      return entry;
    }
    Entry entry;
    BY_HANDLE_FILE_INFORMATION info;
    // The handle is closed after every branch below.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      entry.kind = EntryKind::kOther;  // a device: NUL, CON, a pipe
    } else if (GetFileInformationByHandle(handle, &info)) {
      entry.link = !follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entry.kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kFolder : EntryKind::kFile;
      entry.length = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
      entry.identity = IdentityOfInfo(info);
    } else {
      entry.kind = EntryKind::kOther;
    }
    CloseHandle(handle);
    return entry;
  }

  // Names in the folder without "." and "..", sorted by their UTF-8 bytes. An empty folder name
  // means the current one. A folder that cannot be searched gives the same empty list as an empty
  // folder.
  std::vector<std::string> List(const std::string& folder) override {
    std::vector<std::string> names;
    std::wstring pattern;
    if (!win::WidePath(folder.empty() ? "." : folder, pattern)) return names;
    // "C:\dir" becomes "C:\dir\*"; a path already ending in a backslash gets no second one.
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(win::Narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

  Failure Remove(const std::string& path) override {
    std::wstring wide;
    if (!win::WidePath(path, wide)) return kBadFileName;
    // A failure is mapped through kDelete, where codes it does not list become kFileNotFound.
    return DeleteFileW(wide.c_str()) ? 0 : ErrorFor(Operation::kDelete, GetLastError());
  }

  Failure Rename(const std::string& from, const std::string& to, bool replace) override {
    std::wstring source, target;
    if (!win::WidePath(from, source) || !win::WidePath(to, target)) return kBadFileName;
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk. Without `replace`, an existing
    // target fails and maps to kFileAlreadyExists.
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(source.c_str(), target.c_str(), flags)) return 0;
    const DWORD code = GetLastError();
    // Not found may be about either path: a missing source gives kFileNotFound, otherwise the
    // target's folder is missing.
    if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) &&
        GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES)
      return kFileNotFound;
    return ErrorFor(Operation::kRenameTo, code);
  }

  // An existing file gets its final path through every link; otherwise GetFullPathNameW completes
  // the path without looking at the disk. If both fail, the path comes back unchanged. Backslashes
  // become slashes in the result.
  std::string FullPath(const std::string& path) override {
    std::wstring wide;
    if (!win::WidePath(path, wide)) return path;
    std::wstring full;
    // Where the file is, through every link, when it exists.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      wchar_t buffer[MAX_PATH * 4];
      const DWORD n = GetFinalPathNameByHandleW(handle, buffer, static_cast<DWORD>(std::size(buffer)), 0);
      // A result of n >= the buffer size is the size needed, not a path; `full` stays empty and
      // the second way is tried.
      if (n > 0 && n < std::size(buffer)) full.assign(buffer, n);
      CloseHandle(handle);
      // "\\?\UNC\srv\share" becomes "\\srv\share", and "\\?\C:\x" becomes "C:\x".
      if (full.starts_with(L"\\\\?\\UNC\\")) full = L"\\\\" + full.substr(8);
      else if (full.starts_with(L"\\\\?\\")) full = full.substr(4);
    }
    if (full.empty()) {
      wchar_t buffer[MAX_PATH * 4];
      const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
      if (n == 0 || n >= std::size(buffer)) return path;
      full.assign(buffer, n);
    }
    std::string text = win::Narrow(full);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }

  // Only the read-only attribute is checked; a missing file is not writable.
  bool Writable(const std::string& path) override {
    std::wstring wide;
    if (!win::WidePath(path, wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  }

  bool Runnable(const std::string& path) override {
    // Programs that CreateProcessW starts itself.
    return EntryAt(path, true).kind == EntryKind::kFile && (HasExtension(path, ".EXE") || HasExtension(path, ".COM"));
  }
};

// ------------------------------------------------------------ held signals

// The events held back now; the innermost holder sees them first.
std::atomic<int> holders{0};
// Reset by the outermost HeldSignals on entry; delivered as a break by the last one on exit.
std::atomic<int> heldBreak{0};     // a Ctrl+C or Ctrl+Break came
std::atomic<int> heldClose{0};     // the window is closing, or the session ending
// A manual-reset event, created once and kept; reset while holders exist, set when they are gone.
HANDLE heldOver = nullptr;         // set when the last holder lets go

// Runs on the console's handler thread. TRUE swallows Ctrl+C or Ctrl+Break for the destructor to
// deliver later. Close, logoff and shutdown are noted, then wait up to 4 seconds for the holders
// to finish; FALSE leaves the event to the next handler.
BOOL WINAPI HoldEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: heldBreak.store(1); return TRUE;
    default:
      // The process ends once this returns; the copy gets a few seconds to
      // undo itself first.
      heldClose.store(1);
      if (heldOver != nullptr) WaitForSingleObject(heldOver, 4000);
      return FALSE;
  }
}

}  // namespace

// One function-local instance shared by every caller.
FileSystem& SystemFiles() {
  static WindowsFileSystem files;
  return files;
}

struct HeldSignals::Saved {
  int breakBefore = 0;
};

// Only the outermost holder resets the flags and installs the handler; nested holders only add to
// the count.
HeldSignals::HeldSignals() : saved_(std::make_unique<Saved>()) {
  if (holders.fetch_add(1) == 0) {
    heldBreak.store(0);
    heldClose.store(0);
    if (heldOver == nullptr) heldOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (heldOver != nullptr) ResetEvent(heldOver);
    SetConsoleCtrlHandler(HoldEvent, TRUE);
  }
}

// Only the last holder removes the handler, releases a close handler waiting on heldOver, then
// delivers a held break once. heldClose stays set until the next outermost holder starts.
HeldSignals::~HeldSignals() {
  if (holders.fetch_sub(1) != 1) return;
  SetConsoleCtrlHandler(HoldEvent, FALSE);
  if (heldOver != nullptr) SetEvent(heldOver);
  if (heldBreak.exchange(0) != 0) win::DeliverBreak();
}

// Lets a holder see that an event came while held, whether a break or a close.
bool HeldSignals::Pending() const { return heldBreak.load() != 0 || heldClose.load() != 0; }

}  // namespace lv::host
