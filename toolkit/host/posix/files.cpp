// Host files on POSIX: the file system under the file services, and the
// signals held back while a copy must not be cut off half way.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "toolkit/host/host.h"
#include "toolkit/host/posix/errors.h"

// Calls that only Linux has, each with the portable way beside it; a build
// with LV_PORTABLE_POSIX takes the portable ways, as on macOS.
#if defined(__linux__) && !defined(LV_PORTABLE_POSIX)
#define LV_LINUX_CALLS 1
#endif

namespace lv::host {

// Maps an errno value in two steps: the first switch catches conditions that mean the same in
// every operation and wins over the per-operation mapping, so EROFS during a write gives
// kPermissionDenied, not kDiskFull or kPathFileAccessError.
Failure ErrorFor(Operation operation, int err) {
  // Conditions of the disk or the name, the same in every operation.
  switch (err) {
    case EIO: return kDeviceIOError;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case ENXIO: return kDiskNotReady;
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE: return kDiskMediaError;
#endif
    case EROFS: return kPermissionDenied;   // the disk is write-protected
    case ETXTBSY: return kPermissionDenied; // in use by a running program
    case ENAMETOOLONG: return kBadFileName;
    case EXDEV: return kRenameAcrossDisks;
    case ENOMEM: return kOutOfMemory;
    default: break;
  }
  // Every inner switch returns on every path, so the final return is reached only for an operation
  // value not listed here.
  switch (operation) {
    case Operation::kOpen:
    case Operation::kCreate:
      switch (err) {
        case ENOENT:
        case ENOTDIR: return kPathNotFound;
        case ENOSPC:
        case EDQUOT:
        case EMLINK:
        case EMFILE:
        case ENFILE: return kTooManyFiles;
        case EILSEQ:
        case EINVAL: return kBadFileName;  // a name the file system refuses
        default: return kPathFileAccessError;
      }
    case Operation::kRead:
    case Operation::kLength:
      switch (err) {
        case EBADF:
        case EISDIR:
        case EINVAL: return kPathFileAccessError;
        default: return kDeviceIOError;
      }
    case Operation::kWrite:
      switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return kDiskFull;
        case EBADF:
        case EACCES:
        case EPERM:
        case EINVAL: return kPathFileAccessError;
        default: return kDeviceIOError;
      }
    case Operation::kDelete:
      switch (err) {
        case EACCES:
        case EPERM:
        case EBUSY:
        case EISDIR: return kPathFileAccessError;
        default: return kFileNotFound;
      }
    case Operation::kRenameFrom:
    case Operation::kRenameTo:
      switch (err) {
        // Rename always reports through kRenameTo, after checking the source itself; ENOENT then
        // means the destination's folder is missing.
        case ENOENT: return operation == Operation::kRenameFrom ? kFileNotFound : kPathNotFound;
        case ENOTDIR: return kPathNotFound;
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR:
        case EACCES:
        // An occupied destination and a refused one both come back as kFileAlreadyExists.
        case EPERM: return kFileAlreadyExists;
        default: return kIllegalFunctionCall;
      }
  }
  return kIllegalFunctionCall;
}

namespace {

// Device plus inode: two handles, or two hard links, to the same file give equal identities.
FileIdentity IdentityOfStat(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Entry EntryOfStat(const struct stat& st) {
  Entry entry;
  entry.kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kFolder
                                     : EntryKind::kOther;
  // Only a call that did not follow links (lstat) can see a link here; with stat this stays false.
  entry.link = S_ISLNK(st.st_mode);
  entry.length = static_cast<int64_t>(st.st_size);
  entry.identity = IdentityOfStat(st);
  return entry;
}

class PosixFileSystem : public FileSystem {
 public:
  // Runs once, when SystemFiles builds its static instance.
  PosixFileSystem() {
    // A file size limit would otherwise kill the process with SIGXFSZ;
    // ignored, the write fails with EFBIG, which is "Disk full".
    signal(SIGXFSZ, SIG_IGN);
  }

  // O_CLOEXEC keeps the descriptor out of spawned programs; O_NOCTTY stops a terminal device from
  // becoming the controlling terminal.
  Failure Open(const std::string& path, Access access, FileHandle& file) override {
    const int flags = access == Access::kReadWrite ? O_RDWR : access == Access::kWriteOnly ? O_WRONLY : O_RDONLY;
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    // A missing file is reported here as kFileNotFound, whereas ErrorFor would say kPathNotFound
    // for ENOENT on open.
    if (fd < 0) return errno == ENOENT ? kFileNotFound : ErrorFor(Operation::kOpen, errno);
    file = fd;
    return 0;
  }

  Failure Create(const std::string& path, FileHandle& file) override {
    // O_EXCL makes an existing name fail with EEXIST, which ErrorFor turns into
    // kPathFileAccessError; the 0666 mode is reduced by the umask.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return ErrorFor(Operation::kCreate, errno);
    file = fd;
    return 0;
  }

  // Loops until `count` bytes are read or the file ends; reading 100 bytes at an offset 60 bytes
  // before the end gives got = 60 and success. On an error `got` still holds what was read before
  // it.
  Failure ReadAt(FileHandle file, int64_t offset, char* out, size_t count, size_t& got) override {
    got = 0;
    while (got < count) {
      // pread leaves the descriptor's own offset unchanged, so reads at different offsets do not
      // disturb each other.
      const ssize_t n = pread(static_cast<int>(file), out + got, count - got, static_cast<off_t>(offset) + got);
      if (n == 0) break;  // the end of the file: a short read
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrorFor(Operation::kRead, errno);
      }
      got += static_cast<size_t>(n);
    }
    return 0;
  }

  Failure WriteAt(FileHandle file, int64_t offset, const char* bytes, size_t count, size_t& put) override {
    put = 0;
    while (put < count) {
      const ssize_t n = pwrite(static_cast<int>(file), bytes + put, count - put, static_cast<off_t>(offset) + put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrorFor(Operation::kWrite, errno);
      }
      // A write that takes nothing would loop for ever; it is taken as a full disk.
      if (n == 0) return kDiskFull;
      put += static_cast<size_t>(n);
    }
    return 0;
  }

  Failure Length(FileHandle file, int64_t& length) override {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) return ErrorFor(Operation::kLength, errno);
    length = static_cast<int64_t>(st.st_size);
    return 0;
  }

  Failure Flush(FileHandle file) override {
    // EINVAL means the descriptor cannot be synced at all, such as a pipe, and counts as success.
    return fsync(static_cast<int>(file)) == 0 || errno == EINVAL ? 0 : ErrorFor(Operation::kWrite, errno);
  }

  void Close(FileHandle file) override { close(static_cast<int>(file)); }

  FileIdentity IdentityOf(FileHandle file) override {
    struct stat st;
    // A failed fstat gives the default identity.
    return fstat(static_cast<int>(file), &st) == 0 ? IdentityOfStat(st) : FileIdentity{};
  }

  // Copies access and modification times from `like`; any failure leaves `file` unchanged with no
  // error reported.
  void StampAsCopyOf(FileHandle file, FileHandle like) override {
    struct stat st;
    if (fstat(static_cast<int>(like), &st) != 0) return;
#ifdef __APPLE__
    struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    futimens(static_cast<int>(file), times);
  }

  Entry EntryAt(const std::string& path, bool follow) override {
    struct stat st;
    // A path that cannot be examined gives a default Entry.
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return {};
    return EntryOfStat(st);
  }

  std::vector<std::string> List(const std::string& folder) override {
    std::vector<std::string> names;
    // An empty folder name means the current directory; a folder that cannot be opened gives an
    // empty list, as an empty one does.
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (dirent* entry = readdir(d)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(d);
    // Sorted bytewise, so the order does not depend on the directory's own order.
    std::sort(names.begin(), names.end());
    return names;
  }

  Failure Remove(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? 0 : ErrorFor(Operation::kDelete, errno);
  }

  Failure Rename(const std::string& from, const std::string& to, bool replace) override {
    int result;
    if (replace) {
      result = rename(from.c_str(), to.c_str());
    } else {
#ifdef LV_LINUX_CALLS
      // RENAME_NOREPLACE makes the check and the rename one step; EINVAL (file system without it)
      // or ENOSYS (kernel without the call) falls back to RenameIfFree.
      result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) result = RenameIfFree(from, to);
#else
      result = RenameIfFree(from, to);
#endif
    }
    if (result == 0) return 0;
    // Saved first, because the lstat below may change errno.
    const int err = errno;
    struct stat st;
    // ENOENT with the source missing is "file not found"; with the source present it is the
    // destination's path that is missing.
    if (err == ENOENT && lstat(from.c_str(), &st) != 0) return kFileNotFound;
    return ErrorFor(Operation::kRenameTo, err);
  }

  std::string FullPath(const std::string& path) override {
    // realpath resolves links and "." and ".." but only for an existing path; otherwise a relative
    // path is joined to the working directory as is, so "new/x" in /home/u gives "/home/u/new/x".
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      std::string full = resolved;
      std::free(resolved);
      return full;
    }
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
  }

  // AT_EACCESS checks with the effective user and group, not the real ones.
  bool Writable(const std::string& path) override { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

  bool Runnable(const std::string& path) override {
    struct stat st;
    // Requires a regular file after following links, so a searchable folder with execute
    // permission is not runnable.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  }

 private:
  // A rename that does not replace: the new name is checked to be free first
  // (a file system without the no-replace rename, or a system without it).
  static int RenameIfFree(const std::string& from, const std::string& to) {
    struct stat st;
    // lstat, so even a link pointing nowhere makes the new name taken.
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return -1;
    }
    return rename(from.c_str(), to.c_str());
  }
};

// Ctrl+C, SIGTERM, SIGHUP and Ctrl+\.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

FileSystem& SystemFiles() {
  // One instance, built on the first call; C++ makes that initialisation happen once even with
  // threads.
  static PosixFileSystem files;
  return files;
}

struct HeldSignals::Saved {
  sigset_t previous;
};

HeldSignals::HeldSignals() : saved_(std::make_unique<Saved>()) {
  sigset_t held = EndingSignals();
  // The previous mask is kept so that the destructor restores exactly it, not an unblocked set.
  sigprocmask(SIG_BLOCK, &held, &saved_->previous);
}

// Any ending signal that arrived meanwhile and was not blocked before is delivered as soon as the
// mask is restored.
HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &saved_->previous, nullptr); }

bool HeldSignals::Pending() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : kEndingSignals)
    if (sigismember(&pending, sig) == 1 && sigismember(&saved_->previous, sig) == 0) return true;
  return false;
}

}  // namespace lv::host
