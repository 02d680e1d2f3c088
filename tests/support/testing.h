#pragma once
// A run over the screen model with a scripted keyboard, in a temporary
// directory of its own, for tests that need no terminal.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/doubles.h"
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

// A whole run: model screen, scripted keys, real files in a temp directory.
struct TestRun {
  explicit TestRun(std::string_view module = "LVSCALER", int traceReturnRow = 14, bool redirected = false);
  TempDir dir;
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
