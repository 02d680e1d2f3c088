#include "toolkit/arguments.h"

#include <cstdio>
#include <string>

namespace lv {

namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool AnswerCommandLine(int argc, const char* const* argv, const ProgramText& text) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      Print("Usage: " + std::string(text.name) + " [--help | --version]\n\n" + std::string(text.help));
      return true;
    }
    if (argument == "--version") {
      Print(std::string(text.name) + " " + std::string(text.version) + " (" + std::string(text.title) + ")\n");
      return true;
    }
  }
  return false;
}

}  // namespace lv
