// The process's terminal on POSIX: standard input and output as streams,
// raw mode, and the signals that must put the terminal back or stop the run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "toolkit/host/posix/descriptor.h"
#include "toolkit/host/requests.h"

namespace lv::host {

namespace {

// Set from signal handlers: the terminal was resized or came back from a
// suspend, so the next frame asks its size and draws everything.
std::atomic<int> redrawWanted{0};
// Some frame has been written to the terminal: its modes need putting back.
std::atomic<int> terminalDrawn{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

}  // namespace

// ------------------------------------------------------------- descriptors

Stream::Got DescriptorStream::Read(std::string& into, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready == 0) return Got::kNothing;
  if (ready < 0) return errno == EINTR ? Got::kInterrupted : Got::kEnded;
  char chunk[4096];
  const ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<size_t>(n));
    return Got::kBytes;
  }
  if (n < 0 && errno == EINTR) return Got::kInterrupted;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::kNothing;
  return Got::kEnded;
}

void DescriptorStream::Discard() {
  ::tcflush(fd_, TCIFLUSH);
  std::string dropped;
  while (Read(dropped, 0) == Got::kBytes) dropped.clear();
}

bool DescriptorStream::Write(std::string_view bytes) {
  if (drawsTerminal_) terminalDrawn.store(1);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the descriptor non-blocking: wait until it takes more.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool DescriptorStream::Size(int& rows, int& columns) {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

bool DescriptorStream::TakeRedrawRequest() { return drawsTerminal_ && redrawWanted.exchange(0) != 0; }

// ------------------------------------------------------ the process's terminal

namespace {

// What this process changed on its terminal, for putting it back from any
// way out, signal handlers included.
struct TerminalState {
  std::atomic<int> ours{0};  // 1 while something is to be put back
  int keyboardFd = -1;       // in raw mode; -1 when none
  termios saved{};
  termios raw{};
  int displayFd = -1;        // drawn on; -1 when none
};
TerminalState terminal;

// What a signal that ends the process writes to the terminal drawn on
// (ProcessConsole::SetSignalClosing), in two copies.
struct ClosingBytes {
  char bytes[2][48];
  size_t length[2] = {0, 0};
  std::atomic<int> current{0};
};
ClosingBytes signalClosing;

// Only async-signal-safe calls.
void PutBack(bool output) {
  if (output && terminal.displayFd >= 0 && terminalDrawn.load() != 0) {
    const int which = signalClosing.current.load();
    [[maybe_unused]] ssize_t n = ::write(terminal.displayFd, signalClosing.bytes[which], signalClosing.length[which]);
  }
  if (terminal.keyboardFd >= 0) ::tcsetattr(terminal.keyboardFd, TCSANOW, &terminal.saved);
}

// Puts the terminal back, once.
void RestoreTerminal(bool output) {
  if (terminal.ours.exchange(0) == 1) PutBack(output);
}

void OnInterrupt(int) { RequestBreak(); }

void OnTerminate(int signal) {
  const int savedErrno = errno;
  RestoreTerminal(true);
  // The handler was reset to the default on entry: the signal, raised again,
  // ends the process as soon as this handler returns.
  ::raise(signal);
  errno = savedErrno;
}

void EndByDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

// SIGTERM, SIGHUP, SIGQUIT: noted while a record loop holds them, which then
// ends the process with it once its records are written.
void OnEnding(int signal) {
  if (RequestEnd(signal)) return;
  const int savedErrno = errno;
  RestoreTerminal(true);
  EndByDefault(signal);
  ::raise(signal);  // delivered as soon as this handler returns
  errno = savedErrno;
}

void OnResize(int) { redrawWanted.store(1); }

void OnContinue(int) {
  if (terminal.ours.load() == 1 && terminal.keyboardFd >= 0) {
    ::tcsetattr(terminal.keyboardFd, TCSANOW, &terminal.raw);
  }
  redrawWanted.store(1);
}

void OnSuspend(int) {
  const int savedErrno = errno;
  if (terminal.ours.load() == 1) PutBack(true);
  struct sigaction stop {}, previous{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &previous);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  ::raise(SIGTSTP);  // stops here until continued
  ::sigaction(SIGTSTP, &previous, nullptr);
  OnContinue(SIGCONT);
  errno = savedErrno;
}

// Installs `handler` unless the signal is ignored (as nohup and background
// jobs of a shell leave some).
void Catch(int signal, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

void CatchSignals(bool terminalInUse) {
  static bool caught = false;
  if (caught) return;
  caught = true;
  Catch(SIGINT, OnInterrupt, SA_RESTART);
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) Catch(signal, OnEnding, 0);
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) Catch(signal, OnTerminate, SA_RESETHAND);
  if (terminalInUse) {
    Catch(SIGWINCH, OnResize, SA_RESTART);
    Catch(SIGTSTP, OnSuspend, SA_RESTART);
    Catch(SIGCONT, OnContinue, SA_RESTART);
  }
  std::atexit([] { RestoreTerminal(true); });
}

// Raw keys: no echo, no line editing, no CR to LF and no XON/XOFF; Ctrl+C
// still raises SIGINT, without throwing away output that is on its way.
bool EnterRawMode(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  terminal.saved = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG | NOFLSH;
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  terminal.raw = mode;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return false;
  terminal.keyboardFd = fd;
  return true;
}

// False for a terminal that cannot place its cursor: TERM unset, empty or
// "dumb", as editors' shell windows and build logs have it.
bool CursorAddressable() {
  const char* name = std::getenv("TERM");
  return name != nullptr && *name != '\0' && std::strcmp(name, "dumb") != 0;
}

class PosixConsole : public ProcessConsole {
 public:
  PosixConsole() {
    inputTerminal_ = ::isatty(STDIN_FILENO) == 1;
    if (::isatty(STDOUT_FILENO) != 1) output_ = Output::kFile;
    else output_ = CursorAddressable() ? Output::kVtTerminal : Output::kLineTerminal;
  }

  Output output() const override { return output_; }
  bool inputIsTerminal() const override { return inputTerminal_; }
  Stream& in() override { return in_; }
  Stream& out() override { return out_; }
  CellWindow* window() override { return nullptr; }
  KeyBytes keyBytes() const override { return KeyBytes::kTerminal; }

  Stream* Take(bool draws, bool rawKeys) override {
    if (draws) terminal.displayFd = STDOUT_FILENO;
    const bool raw = rawKeys && inputTerminal_ && EnterRawMode(STDIN_FILENO);
    if (draws || raw) terminal.ours.store(1);
    // A reader that goes away (`... | head -c1`) must not end the run half
    // way: the write fails instead, and the display writes no more.
    ::signal(SIGPIPE, SIG_IGN);
    CatchSignals(draws);
    return raw ? &in_ : nullptr;
  }

  // Two copies, so that a resize can write one while a handler may be
  // reading the other.
  void SetSignalClosing(std::string_view bytes) override {
    const int next = 1 - signalClosing.current.load();
    const size_t length = std::min(bytes.size(), sizeof signalClosing.bytes[next]);
    std::memcpy(signalClosing.bytes[next], bytes.data(), length);
    signalClosing.length[next] = length;
    signalClosing.current.store(next);
  }

  void Restore(bool closing) override { RestoreTerminal(closing); }

 private:
  Output output_ = Output::kFile;
  bool inputTerminal_ = false;
  DescriptorStream in_{STDIN_FILENO};
  DescriptorStream out_{STDOUT_FILENO, true};
};

}  // namespace

void EndAsSignalled(int signal) {
  RestoreTerminal(true);
  EndByDefault(signal);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal);
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal's default is to end the process
}

std::unique_ptr<ProcessConsole> OpenProcessConsole() { return std::make_unique<PosixConsole>(); }

}  // namespace lv::host
