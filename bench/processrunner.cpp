#include "bench/processrunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace bench {

constexpr int kTimeoutSeconds = 300;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "programs_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

double NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

namespace {

int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits for the child while the pty master (if any, -1 otherwise) is read as
// fast as it comes; gives the time of the exit and the child's usage.
struct Waited {
  double endMs = 0;
  int status = 0;
  rusage usage{};
  bool timedOut = false;
};

Waited AwaitChild(pid_t pid, int master, uint64_t& masterBytes, double startMs) {
  Waited waited;
  const int pidfd = PidFd(pid);
  bool exited = false, masterOpen = master >= 0;
  char chunk[65536];
  while (!exited || masterOpen) {
    pollfd fds[2];
    int n = 0;
    int masterIndex = -1, pidIndex = -1;
    if (masterOpen) {
      masterIndex = n;
      fds[n++] = {master, POLLIN, 0};
    }
    if (!exited && pidfd >= 0) {
      pidIndex = n;
      fds[n++] = {pidfd, POLLIN, 0};
    }
    // Without a pidfd the exit is looked for every millisecond.
    int timeout = (!exited && pidfd < 0) ? 1 : 1000;
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (masterIndex >= 0 && ready > 0 && (fds[masterIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(master, chunk, sizeof chunk);
      if (got > 0) masterBytes += static_cast<uint64_t>(got);
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) masterOpen = false;  // EIO: the slave side is closed
    }
    if (!exited && (pidfd < 0 || (pidIndex >= 0 && ready > 0 && (fds[pidIndex].revents & POLLIN)))) {
      pid_t done = ::wait4(pid, &waited.status, pidfd < 0 ? WNOHANG : 0, &waited.usage);
      if (done == pid) {
        waited.endMs = NowMs();
        exited = true;
      }
    }
    if (!exited && NowMs() - startMs > kTimeoutSeconds * 1000.0) {
      ::kill(pid, SIGKILL);
      waited.timedOut = true;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return waited;
}

RunResult Finish(const Waited& waited, double startMs) {
  RunResult result;
  result.wallMs = waited.endMs - startMs;
  result.maxRssKiB = waited.usage.ru_maxrss;
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  result.cpuMs = ms(waited.usage.ru_utime) + ms(waited.usage.ru_stime);
  result.ok = !waited.timedOut && WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 0;
  if (waited.timedOut) result.problem = "timed out";
  else if (WIFSIGNALED(waited.status)) result.problem = "killed by signal " + std::to_string(WTERMSIG(waited.status));
  else if (!result.ok) result.problem = "exit status " + std::to_string(WEXITSTATUS(waited.status));
  return result;
}

[[noreturn]] void ExecIn(const fs::path& cwd, const std::vector<std::string>& argv) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Standard input from `input`, standard output and error to files in `cwd`.
RunResult RunRedirected(const fs::path& cwd, const std::vector<std::string>& argv, const std::string& input) {
  const fs::path in = cwd / "stdin.txt", out = cwd / "stdout.txt", err = cwd / "stderr.txt";
  WriteFile(in, input);
  int inFd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (inFd < 0 || outFd < 0 || errFd < 0) {
    std::perror("programs_bench: open");
    std::exit(1);
  }
  const double start = NowMs();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ExecIn(cwd, argv);
  }
  ::close(inFd);
  ::close(outFd);
  ::close(errFd);
  if (pid < 0) {
    std::perror("programs_bench: fork");
    std::exit(1);
  }
  uint64_t none = 0;
  RunResult result = Finish(AwaitChild(pid, -1, none, start), start);
  std::error_code ec;
  result.outputBytes = fs::file_size(out, ec);
  return result;
}

// In a pseudo-terminal of 80x25 that is the child's controlling terminal and
// its standard input, output and error; `input` is typed ahead. The slave's
// input side is set as the programs set it themselves (no line editing, no
// echo, no CR to LF), so that the keys typed before the program starts come
// through as they were typed.
RunResult RunInPty(const fs::path& cwd, const std::vector<std::string>& argv, const std::string& input) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("programs_bench: openpty");
    std::exit(1);
  }
  termios mode{};
  ::tcgetattr(slave, &mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(slave, TCSANOW, &mode);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  if (::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::perror("programs_bench: write to pty");
    std::exit(1);
  }
  const double start = NowMs();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::setenv("TERM", "xterm", 1);
    ::setenv("LINES", "25", 1);
    ::setenv("COLUMNS", "80", 1);
    ExecIn(cwd, argv);
  }
  ::close(slave);  // the master reads EIO once the child's side is closed
  if (pid < 0) {
    std::perror("programs_bench: fork");
    std::exit(1);
  }
  uint64_t bytes = 0;
  RunResult result = Finish(AwaitChild(pid, master, bytes, start), start);
  ::close(master);
  result.outputBytes = bytes;
  return result;
}

}  // namespace

// The peak memory that wait4 reports for a child counts the pages that the
// child had before its exec: a fork of this process, which holds the levels
// and the results, would add them to every figure. So each run is made by a
// fresh copy of this program (--launch), small when it forks, which measures
// the run and writes its figures on its standard output.
//
//   programs_bench --launch pty|redirected DIR INPUT PROGRAM [ARGS...]

int Launcher(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string mode = argv[2];
  const fs::path cwd = argv[3];
  const std::string input = argv[4];
  std::vector<std::string> program(argv + 5, argv + argc);
  RunResult result = mode == "pty" ? RunInPty(cwd, program, input) : RunRedirected(cwd, program, input);
  std::printf("%.6f %.6f %ld %llu %d %s\n", result.wallMs, result.cpuMs, result.maxRssKiB,
              static_cast<unsigned long long>(result.outputBytes), result.ok ? 1 : 0, result.problem.c_str());
  return 0;
}

fs::path SelfPath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

RunResult Launch(const char* mode, const fs::path& cwd, const std::vector<std::string>& program,
                 const std::string& input) {
  static const std::string self = SelfPath().string();
  std::vector<std::string> words = {self, "--launch", mode, cwd.string(), input};
  words.insert(words.end(), program.begin(), program.end());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("programs_bench: pipe");
    std::exit(1);
  }
  std::vector<char*> args;
  for (const std::string& word : words) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string reply;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
    if (got > 0) reply.append(chunk, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult result;
  unsigned long long bytes = 0;
  int ok = 0, used = 0;
  const int fields = std::sscanf(reply.c_str(), "%lf %lf %ld %llu %d %n", &result.wallMs, &result.cpuMs,
                                 &result.maxRssKiB, &bytes, &ok, &used);
  if (fields < 5) {
    result.problem = "the launcher failed";
    return result;
  }
  result.outputBytes = bytes;
  result.ok = ok == 1;
  result.problem = reply.substr(static_cast<size_t>(used));
  while (!result.problem.empty() && result.problem.back() == '\n') result.problem.pop_back();
  return result;
}

double CopyMs(const fs::path& from, const fs::path& to) {
  static char buffer[65536];
  const double start = NowMs();
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::perror("programs_bench: copy");
    std::exit(1);
  }
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put <= 0) {
        std::perror("programs_bench: copy");
        std::exit(1);
      }
      done += put;
    }
  }
  ::close(in);
  ::close(out);
  return NowMs() - start;
}

}  // namespace bench
