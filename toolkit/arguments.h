#pragma once
// The command line: the programs take their answers from the dialogue; the
// options only choose which levels a run edits and, in lvmirror, whether the
// things turn with the mirror.

#include <optional>
#include <string>
#include <string_view>

namespace lv {

struct ProgramText {
  std::string_view name;     // lvscaler or lvmirror
  std::string_view version;  // 1.0
  std::string_view title;    // the title bar's own words
  std::string_view help;     // what --help prints after the usage line
  bool mirrorAngles = false;  // the program takes --mirror-angles
};

// What the options of the command line ask of a run.
struct CommandOptions {
  std::string levelName;      // --level NAME, upper case; "" for the first level
  bool allLevels = false;     // --all-levels
  bool mirrorAngles = false;  // --mirror-angles
};

// Reads the command line into `options`. Prints the help or the version when
// the command line asks for one, and the usage line on standard error when
// it holds an argument the program does not take; returns the exit status
// the program then ends with (0, or 2 for a refused command line). Nothing
// when the run goes on.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, const ProgramText& text,
                                     CommandOptions& options);

}  // namespace lv
