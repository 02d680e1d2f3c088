#pragma once
// The command line: the programs take their answers from the dialogue, so
// only --help and --version mean anything; every other argument is ignored.

#include <string_view>

namespace lv {

struct ProgramText {
  std::string_view name;     // lvscaler or lvmirror
  std::string_view version;  // 1.0
  std::string_view title;    // the title bar's own words
  std::string_view help;     // what --help prints after the usage line
};

// Prints the help or the version when the command line asks for one and
// returns true: the program then ends with exit status 0. False otherwise.
bool AnswerCommandLine(int argc, const char* const* argv, const ProgramText& text);

}  // namespace lv
