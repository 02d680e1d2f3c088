#pragma once
// A run over the screen model with a scripted keyboard, in a temporary
// directory of its own, for tests that need no terminal.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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

// A field's number as the console prints it on its own: the number and a
// blank, or nothing for a field without one.
std::string NumberText(const FieldNumber& number);
// Prints `parts` as plain items, the way a line printed without holding
// shows them.
void PrintParts(Console& console, const FieldParts& parts);

// Row 1 of `screen` begins with `title` as a bar, its cells yellow on blue,
// and the rest of the row is white on black.
void ExpectTitleBar(const Screen& screen, std::string_view title);

// ---- How a piece of a run ends ----

// The RunEnd that `body` raised, or none when it returned.
template <class Body>
std::optional<RunEnd> RaisedEnd(Body&& body) {
  try {
    body();
  } catch (const RunEnd& end) {
    return end;
  }
  return std::nullopt;
}

// The way `body` ends: the RunEnd it raised or, when it returned, a Normal
// end with error -1, which no raised end carries.
template <class Body>
RunEnd EndOf(Body&& body) {
  return RaisedEnd(body).value_or(RunEnd{RunEnd::Kind::Normal, -1, {}});
}

// The RunEnd that `body` must raise; a body that returns fails the test.
template <class Body>
RunEnd RequiredEnd(Body&& body) {
  std::optional<RunEnd> end = RaisedEnd(body);
  if (!end) {
    ADD_FAILURE() << "the run went on";
    return {};
  }
  return *end;
}

// ---- Whole runs ----

// A whole run: the screen model shown on a `Shown` display, scripted keys,
// and files in memory or, with kSystem, real files in a temp directory of
// its own.
template <class Shown>
struct ModelRun {
  ModelRun(std::string_view module, int traceReturnRow, bool keysRedirected, bool outputRedirected, HostKind host)
      : hostKind(host),
        keyboard(keysRedirected),
        console(display, keyboard, outputRedirected),
        files(host == HostKind::kMemory ? static_cast<host::FileSystem&>(memoryFiles) : host::SystemFiles(),
              host == HostKind::kMemory ? static_cast<host::Programs&>(memoryPrograms) : SystemPrograms()),
        run{console, files, module, traceReturnRow} {
    console.SetKeyWaitPause(0);
  }
  // A file of the run's own folder, by a path that does not depend on the
  // current folder.
  std::string Path(const std::string& name) const {
    return hostKind == HostKind::kMemory ? "/" + name : (dir.path() / name).string();
  }
  // Makes `name` a file of `bytes` in the run's folder.
  void Put(const std::string& name, std::string_view bytes) { PutFile(files.fs(), Path(name), bytes); }

  HostKind hostKind;
  TempDir dir;
  MemoryFileSystem memoryFiles;
  MemoryPrograms memoryPrograms{memoryFiles};
  Shown display;
  ScriptedKeyboard keyboard;
  Console console;
  Files files;
  Run run;

  std::string Row(int row) const { return console.screen().RowTrimmed(row); }
  std::string RowText(int row) const { return console.screen().RowText(row); }
  // Runs `body` and catches the way it ends, without the report.
  template <class Body>
  RunEnd Catch(Body&& body) {
    return EndOf(body);
  }
};

// A whole run shown on a recording display; `redirected` redirects both its
// keys and its output.
struct TestRun : ModelRun<RecordingDisplay> {
  explicit TestRun(std::string_view module = "LVSCALER", int traceReturnRow = 14, bool redirected = false,
                   HostKind host = HostKind::kMemory)
      : ModelRun(module, traceReturnRow, redirected, redirected, host) {}
};

// A TestRun on this machine's own files and programs.
struct SystemRun : TestRun {
  explicit SystemRun(std::string_view module = "LVSCALER", int traceReturnRow = 14, bool redirected = false)
      : TestRun(module, traceReturnRow, redirected, HostKind::kSystem) {}
};

// True when `end` is a fatal end with run-time error `number`.
bool IsFatal(const RunEnd& end, int number);

// The screen model alone with scripted keys, for the console's own tests.
class ConsoleFixture : public ::testing::Test {
 protected:
  RecordingDisplay display;
  ScriptedKeyboard keyboard;
  Console console{display, keyboard};

  std::string Row(int r) const { return console.screen().RowTrimmed(r); }
  // Runs `body`, which must end the run, and gives the way it ended.
  template <class Body>
  RunEnd Catch(Body&& body) {
    return RequiredEnd(body);
  }
};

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
