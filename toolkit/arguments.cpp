/*
 * Reads a program's command line into CommandOptions and decides whether the run goes on.
 * AnswerCommandLine checks every argument, then answers a refused line first, help second and
 * version third. UsageLine builds the one usage line that both the refusal and the help print,
 * showing --mirror-angles only for a program that takes it.
 */
#include "toolkit/arguments.h"

#include <string>

#include "toolkit/bytestring.h"
#include "toolkit/host/host.h"

namespace lv {

namespace {

// For lvmirror with mirrorAngles set this gives "Usage: lvmirror [--help | ... | --all-levels]
// [--mirror-angles]\n".
std::string UsageLine(const ProgramText& text) {
  return "Usage: " + std::string(text.name) + " [--help | --version | --level NAME | --all-levels" +
         (text.mirrorAngles ? "] [--mirror-angles" : "") + "]\n";
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, const ProgramText& text,
                                     CommandOptions& options) {
  // Every argument is checked before --help or --version is answered, so
  // that a mistyped command line never passes for a good one.
  bool help = false, version = false, refused = false;
  // The loop stops at the first refused argument.
  for (int i = 1; i < argc && !refused; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--level" && i + 1 < argc && argv[i + 1][0] != '\0' && options.levelName.empty()) {
      // --level takes the next argument only if it exists and is not empty, and only once: a
      // trailing --level or a second one is refused; ++i consumes the name so it is never read as
      // an option.
      options.levelName = UpperCase(argv[++i]);
    } else if (argument == "--all-levels") {
      options.allLevels = true;
    } else if (argument == "--mirror-angles" && text.mirrorAngles) {
      options.mirrorAngles = true;
    } else {
      refused = true;
    }
  }
  // One level, or every level: not both.
  refused = refused || (options.allLevels && !options.levelName.empty());
  // A refusal wins over --help and --version, giving the usage line on standard error and status
  // 2.
  if (refused) {
    host::WriteStandardError(UsageLine(text));
    return 2;
  }
  if (help) {
    host::WriteStandardOutput(UsageLine(text) + "\n" + std::string(text.help));
    return 0;
  }
  if (version) {
    host::WriteStandardOutput(std::string(text.name) + " " + std::string(text.version) + " (" + std::string(text.title) + ")\n");
    return 0;
  }
  // Nothing returned means the run goes on, with `options` filled in.
  return std::nullopt;
}

}  // namespace lv
