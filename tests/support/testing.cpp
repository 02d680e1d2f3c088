/*
 * Provides test helpers. TempDir gives each test a fresh working directory, and further helpers
 * move file bytes either through std streams or through a host::FileSystem. Others print field
 * parts, check the title bar row, and run code in a forked child that reports back through a pipe.
 */
#include "tests/support/testing.h"

// Shell scripts and forked children exist only on POSIX; the Windows test
// programs leave out the tests that use them.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace lv::testing {

// Random names are tried up to 100 times. create_directory returns false for a name that already
// exists, so an existing directory is never reused.
TempDir::TempDir() {
  previous_ = std::filesystem::current_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("lvtest-" + std::to_string(random()) + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      std::filesystem::current_path(path_);
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

// Returns to the previous directory before removing this one. Error codes are ignored so that the
// destructor never throws.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
void WriteScript(const std::filesystem::path& path, std::string_view body) {
  WriteFile(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  chmod(path.c_str(), 0755);
}
#endif

// The trailing blank separates the number from the text after it. The final return covers values
// outside the enum.
std::string NumberText(const FieldNumber& number) {
  switch (number.kind) {
    case FieldNumber::Kind::kNone: return "";
    case FieldNumber::Kind::kNumber: return FormatNumber(number.number) + " ";
    case FieldNumber::Kind::kWhole: return FormatWholeNumber(number.whole) + " ";
  }
  return "";
}

void PrintParts(Console& console, const FieldParts& parts) {
  const std::string first = NumberText(parts.first), second = NumberText(parts.second);
  console.PrintItems({parts.head, first, parts.between, second, parts.tail}, true);
}

// Checks all kScreenColumns cells of row 1: the cells under the title must be yellow on blue and
// the rest white on black.
void ExpectTitleBar(const Screen& screen, std::string_view title) {
  EXPECT_EQ(screen.RowText(1).substr(0, title.size()), title);
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& cell = screen.At(1, column);
    const bool bar = column <= static_cast<int>(title.size());
    EXPECT_EQ(cell.fg, bar ? kYellow : kWhite) << "column " << column;
    EXPECT_EQ(cell.bg, bar ? kBlue : kBlack) << "column " << column;
  }
}

// Sizes the buffer from Length, then trims to the bytes actually read. An open failure gives an
// empty string.
std::string GetFile(host::FileSystem& fs, const std::string& path) {
  host::FileHandle file = host::kNoFile;
  if (fs.Open(path, host::Access::kReadOnly, file) != 0) return {};
  int64_t length = 0;
  fs.Length(file, length);
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = 0;
  fs.ReadAt(file, 0, bytes.data(), bytes.size(), got);
  fs.Close(file);
  bytes.resize(got);
  return bytes;
}

// Removes first because Create refuses an existing path. A missing file simply makes Remove fail,
// which is ignored.
void PutFile(host::FileSystem& fs, const std::string& path, std::string_view bytes) {
  fs.Remove(path);
  host::FileHandle file = host::kNoFile;
  if (fs.Create(path, file) != 0) throw std::runtime_error("cannot make " + path);
  size_t put = 0;
  fs.WriteAt(file, 0, bytes.data(), bytes.size(), put);
  fs.Close(file);
}

// True for folders as well as files.
bool HasFile(host::FileSystem& fs, const std::string& path) { return fs.EntryAt(path).kind != host::EntryKind::kMissing; }

std::vector<std::string> TestDataLines(std::string_view name) {
  std::ifstream in(std::filesystem::path(LV_TEST_DATA_DIR) / name, std::ios::binary);
  if (!in) throw std::runtime_error("no test data " + std::string(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsFatal(const RunEnd& end, int number) {
  return end.kind == RunEnd::Kind::Fatal && end.error == number;
}

#ifndef _WIN32
ChildEnd InChild(const std::function<std::string()>& body) {
  int fds[2];
  // Not inherited by programs the child starts, which may outlive it.
  if (pipe2(fds, O_CLOEXEC) != 0) return {false, 0, -1, "no pipe"};
  // Flushes stdio buffers before fork so that pending output is not written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string message = body();
    for (size_t done = 0; done < message.size();) {
      ssize_t put = write(fds[1], message.data() + done, message.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    // _exit skips atexit handlers and stdio flushing, so the child never runs test-framework
    // teardown. A body that returns always gives status 0.
    _exit(0);
  }
  // The parent must close its write end, or read would never see end of file.
  close(fds[1]);
  ChildEnd end;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    end.message.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.signalled = WIFSIGNALED(status);
  end.signal = end.signalled ? WTERMSIG(status) : 0;
  // A child killed by a signal reports status -1.
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

#endif

}  // namespace lv::testing
