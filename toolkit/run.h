#pragma once
// The run record and the services one run of a program works with.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/arguments.h"
#include "toolkit/bytestring.h"
#include "toolkit/console.h"
#include "toolkit/files.h"

namespace lv {

// Values shared by a program's flow and the toolkit routines for one run.
struct RunRecord {
  ByteString LevelFileName;
  float DirectoryEntryCount = 0;
  float DecodedInteger = 0;
  float DecodedLongInteger = 0;
  // The last 4-byte field decoded, unrounded: file positions use this one, so
  // that levels past 16 MiB are edited at the right bytes.
  uint32_t DecodedLongIntegerExact = 0;
  ByteString EncodedInteger;
  float ScaleFactor = 0;
  float AffectHeights = 0;
  // The markers of the levels the passes edit, for the check of the node
  // builder's output, and the line that names them, shown again above the
  // closing text ("" for a file of one level).
  std::vector<ByteString> EditedLevels;
  ByteString LevelsEditedLine;
};

struct Run {
  Console& console;
  Files& files;
  std::string_view module;  // LVSCALER or LVMIRROR, shown by the reports
  int TraceReturnRow;       // 14 in LVSCALER, 13 in LVMIRROR
  RunRecord record{};
  CommandOptions options{};
  // Bytes of the level read and written at a time by a record loop; tests
  // make it small, so that a short level crosses block ends.
  size_t blockBytes = 65536;
};

// The level file is always file number 1.
inline constexpr int kLevelFile = 1;

// Runs `body` and turns the way it ended into the end of the run: the report,
// all files closed, the key wait unless redirected, the display finished.
// Returns the end, of which RunProgram makes the exit status. Tests run a
// program's body, or any part of it, through here.
RunEnd Conclude(Run& run, const std::function<void(Run&)>& body);

// A program's main: answers --help and --version, refuses a command line it
// does not take, or runs `body` with the options on the console device
// (terminal, console window or redirected) and returns the exit status.
int RunProgram(int argc, const char* const* argv, const ProgramText& text, std::string_view module,
               int traceReturnRow, void (*body)(Run&));

}  // namespace lv
