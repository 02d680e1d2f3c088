#pragma once
// A run over the screen model with a scripted keyboard, in a temporary
// directory of its own, for tests that need no terminal.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/memoryhost.h"
#include "toolkit/console.h"
#include "toolkit/files.h"
#include "toolkit/run.h"

namespace lv::testing {

// Makes a fresh directory and makes it the current one while it lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The lines of a file in tests/data, without their line ends: screens that
// the C++ and the Python tests both check are written there once.
std::vector<std::string> TestDataLines(std::string_view name);
// A shell script that may be run: "#!/bin/sh", `body`, a line end.
void WriteScript(const std::filesystem::path& path, std::string_view body);

// Where a test's files and programs are: in memory, or this machine's own.
enum class HostKind { kMemory, kSystem };

// A file's bytes through a host file system, by path; empty when missing.
std::string GetFile(host::FileSystem& fs, const std::string& path);
// Makes `path` a file of `bytes`, anew.
void PutFile(host::FileSystem& fs, const std::string& path, std::string_view bytes);
bool HasFile(host::FileSystem& fs, const std::string& path);

// A whole run: model screen, scripted keys, and files in memory or, with
// kSystem, real files in a temp directory of its own.
struct TestRun {
  explicit TestRun(std::string_view module = "LVSCALER", int traceReturnRow = 14, bool redirected = false,
                   HostKind host = HostKind::kMemory);
  // A file of the run's own folder, by a path that does not depend on the
  // current folder.
  std::string Path(const std::string& name) const {
    return hostKind == HostKind::kMemory ? "/" + name : (dir.path() / name).string();
  }

  HostKind hostKind;
  TempDir dir;
  MemoryFileSystem memoryFiles;
  MemoryPrograms memoryPrograms{memoryFiles};
  RecordingDisplay display;
  ScriptedKeyboard keyboard;
  Console console;
  Files files;
  Run run;

  std::string Row(int row) const { return console.screen().RowTrimmed(row); }
  std::string RowText(int row) const { return console.screen().RowText(row); }
  // Runs `body` and catches the way it ends, without the report.
  template <class Body>
  RunEnd Catch(Body&& body) {
    try {
      body();
    } catch (const RunEnd& end) {
      return end;
    }
    return RunEnd{RunEnd::Kind::Normal, -1, {}};  // error -1: the body returned
  }
};

// A TestRun on this machine's own files and programs.
struct SystemRun : TestRun {
  explicit SystemRun(std::string_view module = "LVSCALER", int traceReturnRow = 14, bool redirected = false)
      : TestRun(module, traceReturnRow, redirected, HostKind::kSystem) {}
};

// True when `end` is a fatal end with run-time error `number`.
bool IsFatal(const RunEnd& end, int number);

// What a forked child reports back through a pipe, and how it ended.
struct ChildEnd {
  bool signalled = false;
  int signal = 0;
  int status = -1;
  std::string message;
};

// The exit status of a child that cannot do its test here.
inline constexpr int kChildSkipped = 77;

// Runs `body` in a forked child. Its result travels back through a pipe; the
// child never returns into the test framework.
ChildEnd InChild(const std::function<std::string()>& body);

}  // namespace lv::testing
