#pragma once
// A command as the command interpreter is given it, how it ended and where
// what it shows goes. Files::RunCommand runs it.

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/host/host.h"

namespace lv {

// A command: its words (program first) and whether its output goes to NUL.
// The words reach the program as its arguments, never through a shell.
struct CommandLine {
  std::vector<std::string> words;
  bool toNul = false;
  // The command line as the command interpreter would be given it.
  std::string Text() const;
};

// How a command ended.
struct CommandOutcome {
  bool ran = false;   // it was started (COPY: it made its copy)
  int status = 0;     // its exit status when it ended by itself
  int signal = 0;     // the signal that ended it; 0 when none did
  // What came to this program while it ran and was passed on to it:
  // nothing, Ctrl+C, or a request to end (SIGTERM, SIGHUP, Ctrl+\).
  host::ProgramEnd::PassedOn passedOn = host::ProgramEnd::PassedOn::kNone;
  bool Succeeded() const { return ran && status == 0 && signal == 0 && passedOn == host::ProgramEnd::PassedOn::kNone; }
};

// What a command shows: the command interpreter's own lines and what its
// program prints. The caller decides where they go (the screen).
class CommandOutput {
 public:
  virtual ~CommandOutput() = default;
  // Before the command starts: what was printed before shows while it works.
  virtual void Starting() {}
  // A line of the command interpreter's own ("Bad command or file name").
  virtual void Line(std::string_view line) = 0;
  // Right before the program starts, and what it prints as it comes.
  virtual void ProgramStarting() {}
  virtual void Output(std::string_view bytes) = 0;
};

}  // namespace lv
