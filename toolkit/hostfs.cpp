#include "toolkit/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "toolkit/runend.h"

extern char** environ;

namespace lv::host {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// `dir` + "/" + `name`, where an empty dir is the current one.
std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The names in `dir` (empty: the current directory), "." and ".." left out.
std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of `dir` that is `part` without regard to case; the first in
// sorted order when several are; empty when none is.
std::string CaseMatch(const std::string& dir, std::string_view part) {
  for (const std::string& name : DirectoryNames(dir))
    if (EqualNoCase(name, part)) return name;
  return {};
}

bool IsDrive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' && Upper(part[0]) >= 'A' && Upper(part[0]) <= 'Z';
}

bool IsRegular(const std::string& path, bool executable) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !executable || faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The first of `candidates` that is an ordinary file in `dir`, each looked
// for under its exact name first and then without regard to case.
std::string FindIn(const std::string& dir, const std::vector<std::string>& candidates, bool executable) {
  std::vector<std::string> names;
  bool listed = false;
  for (const std::string& candidate : candidates) {
    std::string exact = Join(dir, candidate);
    if (IsRegular(exact, executable)) return exact;
    if (!listed) {
      names = DirectoryNames(dir);
      listed = true;
    }
    for (const std::string& name : names) {
      if (!EqualNoCase(name, candidate)) continue;
      std::string path = Join(dir, name);
      if (IsRegular(path, executable)) return path;
    }
  }
  return {};
}

}  // namespace

// ---- Names ------------------------------------------------------------

std::string HostPath(std::string_view dosName) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');

  std::string result;
  size_t pos = 0;
  if (!name.empty() && name[0] == '/') {
    result = "/";
    pos = 1;
  }
  bool resolving = true;
  while (pos <= name.size()) {
    size_t next = std::min(name.find('/', pos), name.size());
    std::string part = name.substr(pos, next - pos);
    if (result.empty() && IsDrive(part)) resolving = false;
    if (resolving && !part.empty() && part != "." && part != "..") {
      struct stat st;
      std::string exact = Join(result, part);
      if (lstat(exact.c_str(), &st) != 0 && errno == ENOENT) {
        std::string match = CaseMatch(result, part);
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
  return p == pattern.size();
}

std::vector<std::string> MatchWildcard(std::string_view hostPattern) {
  size_t slash = hostPattern.rfind('/');
  std::string dir = slash == std::string_view::npos ? std::string() : std::string(hostPattern.substr(0, slash + 1));
  std::string_view pattern = slash == std::string_view::npos ? hostPattern : hostPattern.substr(slash + 1);
  // Names starting with "." are the hidden files of this file system.
  bool hiddenToo = !pattern.empty() && pattern[0] == '.';

  std::vector<std::string> matches;
  for (const std::string& name : DirectoryNames(dir)) {
    if (name[0] == '.' && !hiddenToo) continue;
    if (!WildcardMatch(pattern, name)) continue;
    std::string path = Join(dir, name);
    if (IsRegular(path, false)) matches.push_back(path);
  }
  return matches;
}

// ---- Errors -----------------------------------------------------------

int ErrorFor(Operation operation, int err) {
  // Conditions of the disk or the name, the same in every operation.
  switch (err) {
    case EIO: return kDeviceIOError;
    case ENOMEDIUM:
    case ENXIO: return kDiskNotReady;
    case EMEDIUMTYPE: return kDiskMediaError;
    case EROFS: return kPermissionDenied;   // the disk is write-protected
    case ETXTBSY: return kPermissionDenied; // in use by a running program
    case ENAMETOOLONG: return kBadFileName;
    case EXDEV: return kRenameAcrossDisks;
    case ENOMEM: return kOutOfMemory;
    default: break;
  }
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
        case ENOENT: return operation == Operation::kRenameFrom ? kFileNotFound : kPathNotFound;
        case ENOTDIR: return kPathNotFound;
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR:
        case EACCES:
        case EPERM: return kFileAlreadyExists;
        default: return kIllegalFunctionCall;
      }
  }
  return kIllegalFunctionCall;
}

namespace {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

HeldSignals::HeldSignals() {
  sigset_t held = EndingSignals();
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

bool HeldSignals::Pending() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&pending, sig) == 1 && sigismember(&previous_, sig) == 0) return true;
  return false;
}

void IgnoreFileSizeSignal() {
  static const bool done = [] {
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)done;
}

// ---- Programs ---------------------------------------------------------

std::string FindProgram(std::string_view name) {
  std::string typed(name);
  std::replace(typed.begin(), typed.end(), '\\', '/');
  size_t slash = typed.rfind('/');
  std::string last = slash == std::string::npos ? typed : typed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};

  static const char* const kExtensions[] = {".COM", ".EXE", ".BAT"};
  std::vector<std::string> withExtensions;
  for (const char* extension : kExtensions) withExtensions.push_back(last + extension);

  // In the current directory (or the one named) a name with an extension is
  // taken as given; one without is tried with each extension, then as given.
  std::vector<std::string> local;
  if (last.find('.') != std::string::npos) {
    local = {last};
  } else {
    local = withExtensions;
    local.push_back(last);
  }
  if (slash != std::string::npos) return FindIn(HostPath(typed.substr(0, slash + 1)), local, false);
  if (std::string found = FindIn("", local, false); !found.empty()) return "./" + found;

  std::vector<std::string> onPath = {last};
  onPath.insert(onPath.end(), withExtensions.begin(), withExtensions.end());
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t colon = std::min(dirs.find(':'), dirs.size());
    std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    if (dir.empty()) continue;  // the current directory was searched first
    if (std::string found = FindIn(dir, onPath, true); !found.empty()) return found;
  }
  return {};
}

namespace {

// Reads what is waiting in the (non-blocking) pipe; false at its end.
bool Drain(int fd, const std::function<void(std::string_view)>& output) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      output(std::string_view(buffer, static_cast<size_t>(got)));
    } else if (got == 0) {
      return false;
    } else if (errno == EINTR) {
      continue;
    } else {
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
}

// Closes the pipe and waits for the child however the reading ended, also
// when the output callback ends the run.
struct ChildGuard {
  pid_t pid;
  int pipe = -1;
  int pidfd = -1;
  ~ChildGuard() {
    if (pipe >= 0) close(pipe);
    if (pidfd >= 0) close(pidfd);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Started RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::function<void(std::string_view)>& output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno == ENOMEM ? Started::kNoMemory : Started::kFailed;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  // The child starts with the signals this program ignores or blocks back
  // at their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
    sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // glibc reports a failed exec as the result of posix_spawn.
  pid_t pid = -1;
  int failure = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (failure != 0) {
    close(fds[0]);
    switch (failure) {
      case ENOMEM:
      case EAGAIN: return Started::kNoMemory;
      case ENOEXEC:
      case EACCES:
      case EPERM:
      case ENOENT:
      case ENOTDIR:
      case EISDIR:
      case ELOOP:
      case ETXTBSY:
      case ENAMETOOLONG: return Started::kNotRunnable;
      default: return Started::kFailed;
    }
  }

  ChildGuard child{pid, fds[0]};
  fcntl(child.pipe, F_SETFL, fcntl(child.pipe, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  // Watching the child itself as well ends the reading when it ends, even if
  // something it started holds the pipe open.
  child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  bool reading = true;
  while (reading) {
    pollfd watch[2] = {{child.pipe, POLLIN, 0}, {child.pidfd, POLLIN, 0}};
    if (poll(watch, child.pidfd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watch[0].revents != 0) reading = Drain(child.pipe, output);
    if (reading && child.pidfd >= 0 && watch[1].revents != 0) {
      Drain(child.pipe, output);  // what it wrote before it ended
      reading = false;
    }
  }
  return Started::kRan;
}

}  // namespace lv::host
