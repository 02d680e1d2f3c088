// Child programs on POSIX: found as the command interpreter finds them and
// started directly, no shell, with what they print read as it comes and the
// signals that come meanwhile passed on to them.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "toolkit/host/held_output.h"
#include "toolkit/host/host.h"

extern char** environ;

namespace lv::host {

namespace {

// Where a program's output comes from: a pseudo-terminal of its own, on
// which it writes each line as it makes it (most programs hold back what they
// write to a pipe until a buffer fills or they end), or else a pipe. The
// pseudo-terminal is also its controlling terminal, the one it reads when it
// asks a question.
struct OutputChannel {
  int ours = -1;    // read here, non-blocking
  int theirs = -1;  // the program's standard output and error
  std::string terminalName;  // the pseudo-terminal's device; empty for a pipe
  ~OutputChannel() {
    if (ours >= 0) close(ours);
    CloseTheirs();
  }
  void CloseTheirs() {
    if (theirs >= 0) close(theirs);
    theirs = -1;
  }
};

void CloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// `echo`: the pseudo-terminal echoes what is typed into it, for a user whose
// own terminal does not (one in raw mode).
bool OpenTerminal(OutputChannel& channel, bool echo) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  CloseOnExec(master);
  int slave = -1;
  const char* name = nullptr;
  if (grantpt(master) == 0 && unlockpt(master) == 0) {
    name = ptsname(master);
    if (name != nullptr) slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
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
    if (echo) mode.c_lflag |= ECHO;
    else mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &mode);
  }
  channel.ours = master;
  channel.theirs = slave;
  channel.terminalName = name;
  return true;
}

bool OpenChannel(OutputChannel& channel, bool echo) {
  if (OpenTerminal(channel, echo)) return true;
  int fds[2];
  if (pipe(fds) != 0) return false;
  CloseOnExec(fds[0]);
  CloseOnExec(fds[1]);
  channel.ours = fds[0];
  channel.theirs = fds[1];
  return true;
}

// Keys typed on this program's terminal while a program runs go to that
// program: true when standard input is a terminal on which this program is in
// the foreground. `echoes` says whether the terminal shows what is typed
// itself (line mode) or leaves that to the program (raw mode).
bool KeysFromTerminal(bool& echoes) {
  termios mode;
  if (isatty(STDIN_FILENO) != 1 || tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &mode) != 0)
    return false;
  echoes = (mode.c_lflag & ECHO) != 0;
  return true;
}

// Hands what was typed to the program's terminal; false once this program's
// input has ended, after the end of input (Ctrl+D) is handed on too.
bool ForwardKeys(int terminal) {
  char buffer[256];
  const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) {
    [[maybe_unused]] ssize_t n = write(terminal, "\x04", 1);
    return false;
  }
  for (ssize_t done = 0; done < got;) {
    const ssize_t put = write(terminal, buffer + done, static_cast<size_t>(got - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // a terminal that takes no more: the rest is dropped
    done += put;
  }
  return true;
}

// Reads what is waiting in the (non-blocking) channel; false at its end (a
// pseudo-terminal says EIO once the program's side is closed).
bool Drain(int fd, HeldOutput& output) {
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

// The signals that a running program is to have instead of this one, and
// its end (SIGCHLD).
constexpr int kWatched[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};
// Where the handler puts the number of each signal that comes.
int signalPipe[2] = {-1, -1};

void OnWatchedSignal(int sig) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &number, 1);
  errno = savedErrno;
}

// While a program runs, Ctrl+C, Ctrl+\, SIGTERM and SIGHUP are not this
// program's to act on: a handler writes each into a pipe, from which they
// are passed on to the program, and its end comes there too. Signals that
// this program ignores stay ignored. Everything is put back afterwards.
class ChildSignals {
 public:
  ChildSignals() {
    if (pipe(signalPipe) != 0) return;
    for (int fd : signalPipe) {
      CloseOnExec(fd);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    for (size_t i = 0; i < std::size(kWatched); ++i) {
      struct sigaction current {};
      sigaction(kWatched[i], nullptr, &current);
      previous_[i] = current;
      // An ignored SIGCHLD would never come, and the program's end with it.
      if (current.sa_handler == SIG_IGN && kWatched[i] != SIGCHLD) continue;
      struct sigaction watch {};
      watch.sa_handler = OnWatchedSignal;
      sigemptyset(&watch.sa_mask);
      watch.sa_flags = SA_RESTART;
      sigaction(kWatched[i], &watch, nullptr);
    }
    ready_ = true;
  }
  ~ChildSignals() {
    if (ready_)
      for (size_t i = 0; i < std::size(kWatched); ++i) sigaction(kWatched[i], &previous_[i], nullptr);
    for (int& fd : signalPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  int fd() const { return ready_ ? signalPipe[0] : -1; }
  // The next signal that came, 0 when none waits.
  int Next() {
    unsigned char number;
    while (read(signalPipe[0], &number, 1) == 1)
      if (number != SIGCHLD) return number;
    return 0;
  }

 private:
  struct sigaction previous_[std::size(kWatched)] {};
  bool ready_ = false;
};

// The signals that a caller may hold back (HeldSignals) come through while
// a program runs, to be passed on to it, and are held again before its end
// is reported, so that the caller's renames afterwards are not cut off.
class EndingSignalsLetThrough {
 public:
  EndingSignalsLetThrough() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_UNBLOCK, &ending, &previous_);
  }
  ~EndingSignalsLetThrough() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsLetThrough(const EndingSignalsLetThrough&) = delete;
  EndingSignalsLetThrough& operator=(const EndingSignalsLetThrough&) = delete;

 private:
  sigset_t previous_;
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

ProgramSearch SystemProgramSearch() {
  const char* path = std::getenv("PATH");
  return ProgramSearch{path ? path : "", ':', true};
}

ProgramEnd RunSystemProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& output) {
  // Held from before the start, so that not even an early end is missed.
  ChildSignals signals;
  if (signals.fd() < 0) return {errno == ENOMEM ? Started::kNoMemory : Started::kFailed};
  // Held again before the handlers above are put back.
  EndingSignalsLetThrough letThrough;
  bool terminalEchoes = false;
  bool keys = KeysFromTerminal(terminalEchoes);
  OutputChannel channel;
  if (!OpenChannel(channel, keys && !terminalEchoes)) return {errno == ENOMEM ? Started::kNoMemory : Started::kFailed};
#ifdef POSIX_SPAWN_SETSID
  // On its own pseudo-terminal the program is in a session of its own, which
  // the terminal is the controlling terminal of: it reads the terminal it
  // writes to, in the foreground there.
  const bool ownSession = !channel.terminalName.empty();
#else
  const bool ownSession = false;
#endif
  keys = keys && ownSession;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (ownSession) {
    // Opened anew in the new session, the terminal becomes its controlling
    // terminal. Its input is the terminal when keys come from this program's
    // terminal, and empty otherwise, as for a redirected run.
    posix_spawn_file_actions_addopen(&actions, 1, channel.terminalName.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keys) posix_spawn_file_actions_adddup2(&actions, 1, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel.theirs, 1);
    posix_spawn_file_actions_adddup2(&actions, channel.theirs, 2);
  }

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
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
  if (ownSession) flags |= POSIX_SPAWN_SETSID;  // a process group of its own, too
#endif
  if (!ownSession) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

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
  HeldOutput deliver(output);
  fcntl(channel.ours, F_SETFL, fcntl(channel.ours, F_GETFL) | O_NONBLOCK);
  bool reading = true;
  for (;;) {
    pollfd watch[3] = {{signals.fd(), POLLIN, 0},
                       {reading ? channel.ours : -1, POLLIN, 0},
                       {keys ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(watch, 3, -1) < 0 && errno != EINTR) {
      // No watching is possible: it is waited for without its output.
      child.Ended(end, true);
      break;
    }
    if (watch[1].revents != 0) reading = Drain(channel.ours, deliver);
    if (watch[2].revents != 0) keys = ForwardKeys(channel.ours);
    if (watch[0].revents == 0) continue;
    while (int sig = signals.Next()) {
      // The first is passed on; another one means now.
      const bool first = end.passedOn == ProgramEnd::PassedOn::kNone;
      child.Signal(first ? sig : SIGKILL);
      if (first) end.passedOn = sig == SIGINT ? ProgramEnd::PassedOn::kBreak : ProgramEnd::PassedOn::kEnd;
    }
    // The program's own end, not its output's, ends the reading: something
    // it started may keep the output open.
    if (child.Ended(end)) {
      if (reading) Drain(channel.ours, deliver);
      break;
    }
  }
  deliver.RethrowHeld();
  return end;
}

}  // namespace lv::host
