#include "toolkit/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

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

std::vector<std::string> MatchEveryCase(const std::string& dir, std::string_view name) {
  std::vector<std::string> matches;
  for (const std::string& entry : DirectoryNames(dir))
    if (EqualNoCase(entry, name)) matches.push_back(Join(dir, entry));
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

// Where a program's output comes from: a pseudo-terminal of its own, on
// which it writes each line as it makes it (most programs hold back what they
// write to a pipe until a buffer fills or they end), or else a pipe.
struct OutputChannel {
  int ours = -1;    // read here, non-blocking
  int theirs = -1;  // the program's standard output and error
  ~OutputChannel() {
    if (ours >= 0) close(ours);
    CloseTheirs();
  }
  void CloseTheirs() {
    if (theirs >= 0) close(theirs);
    theirs = -1;
  }
};

bool OpenTerminal(OutputChannel& channel) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  int slave = -1;
  if (grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0)
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return false;
  }
  // The size of the screen that shows what it prints; its bytes as it
  // writes them (no CR added before each LF).
  winsize size{25, 80, 0, 0};
  ioctl(slave, TIOCSWINSZ, &size);
  termios mode;
  if (tcgetattr(slave, &mode) == 0) {
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &mode);
  }
  channel.ours = master;
  channel.theirs = slave;
  return true;
}

bool OpenChannel(OutputChannel& channel) {
  if (OpenTerminal(channel)) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  channel.ours = fds[0];
  channel.theirs = fds[1];
  return true;
}

// Reads what is waiting in the (non-blocking) channel; false at its end (a
// pseudo-terminal says EIO once the program's side is closed).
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

// While a program runs, Ctrl+C, Ctrl+\, SIGTERM and SIGHUP are not this
// program's to act on: they are read from a descriptor and passed on to the
// program, and its end is read there too (SIGCHLD). Everything is put back
// afterwards.
class ChildSignals {
 public:
  ChildSignals() {
    sigemptyset(&watched_);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&watched_, sig);
    sigprocmask(SIG_BLOCK, &watched_, &previous_);
    // An ignored SIGCHLD would never come, and the program's end with it.
    struct sigaction normal {};
    normal.sa_handler = SIG_DFL;
    sigemptyset(&normal.sa_mask);
    sigaction(SIGCHLD, &normal, &previousChild_);
    fd_ = signalfd(-1, &watched_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~ChildSignals() {
    if (fd_ >= 0) close(fd_);
    sigaction(SIGCHLD, &previousChild_, nullptr);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  int fd() const { return fd_; }
  // The next signal that came, 0 when none waits.
  int Next() {
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (info.ssi_signo != SIGCHLD) return static_cast<int>(info.ssi_signo);
    return 0;
  }

 private:
  sigset_t watched_, previous_;
  struct sigaction previousChild_ {};
  int fd_ = -1;
};

// The started program in a process group of its own (with whatever it starts
// in turn). It is never left behind: leaving early kills the group and waits.
struct Child {
  pid_t pid;
  bool reaped = false;
  ~Child() {
    if (reaped) return;
    Signal(SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  void Signal(int sig) const {
    if (kill(-pid, sig) != 0) kill(pid, sig);
  }
  // True once it has ended; its end goes into `end`. With `wait`, waits for
  // that.
  bool Ended(ProgramEnd& end, bool wait = false) {
    int status;
    pid_t got;
    while ((got = waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != pid) return false;
    reaped = true;
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return true;
  }
};

Started SpawnFailure(int failure) {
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

}  // namespace

ProgramEnd RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::function<void(std::string_view)>& output) {
  // Held from before the start, so that not even an early end is missed.
  ChildSignals signals;
  if (signals.fd() < 0) return {errno == ENOMEM ? Started::kNoMemory : Started::kFailed};
  OutputChannel channel;
  if (!OpenChannel(channel)) return {errno == ENOMEM ? Started::kNoMemory : Started::kFailed};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, channel.theirs, 1);
  posix_spawn_file_actions_adddup2(&actions, channel.theirs, 2);

  // The child starts with the signals this program ignores or blocks back
  // at their defaults, in a process group of its own: Ctrl+C on this
  // program's terminal comes to this program, which passes it on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
    sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // glibc reports a failed exec as the result of posix_spawn.
  pid_t pid = -1;
  int failure = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  channel.CloseTheirs();
  if (failure != 0) return {SpawnFailure(failure)};

  Child child{pid};
  ProgramEnd end{Started::kRan};
  // What the output callback throws waits until the program has ended.
  std::exception_ptr thrown;
  auto deliver = [&](std::string_view bytes) {
    if (thrown) return;
    try {
      output(bytes);
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  fcntl(channel.ours, F_SETFL, fcntl(channel.ours, F_GETFL) | O_NONBLOCK);
  bool reading = true;
  for (;;) {
    pollfd watch[2] = {{signals.fd(), POLLIN, 0}, {reading ? channel.ours : -1, POLLIN, 0}};
    if (poll(watch, 2, -1) < 0 && errno != EINTR) {
      // No watching is possible: it is waited for without its output.
      child.Ended(end, true);
      break;
    }
    if (watch[1].revents != 0) reading = Drain(channel.ours, deliver);
    if (watch[0].revents == 0) continue;
    while (int sig = signals.Next()) {
      // The first is passed on; another one means now.
      child.Signal(end.passedOn == 0 ? sig : SIGKILL);
      if (end.passedOn == 0) end.passedOn = sig;
    }
    // The program's own end, not its output's, ends the reading: something
    // it started may keep the output open.
    if (child.Ended(end)) {
      if (reading) Drain(channel.ours, deliver);
      break;
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  return end;
}

}  // namespace lv::host
