#pragma once
// The backup copy before the first write, and the hand-off to the outside
// node builder after the passes.

#include <string>
#include <string_view>

#include "toolkit/run.h"

namespace lv {

// Runs a command with what it shows on the screen at the cursor: the
// command interpreter's lines, and its program's output as it comes.
CommandOutcome RunCommandOnScreen(Run& run, const CommandLine& command);

// Clears the screen and shows `titleLine` as the title bar, yellow on blue;
// later output is white on black.
void ShowTitleBar(Console& console, std::string_view titleLine);

// The typed name up to its first "." in the last part of the name, then
// ".BAK"; the whole name then ".BAK" when that part holds no dot.
ByteString BackupName(std::string_view levelFileName);

// Copies the level file to its backup name and opens the level again as
// file 1. A copy that fails, a backup that is the level itself or is not
// byte for byte the level, and a folder under the backup name end the run
// before any byte of the level is written.
void BackupLevelFile(Run& run);

// OpenLevelFile, BackupLevelFile and ReadDirectoryImage: the level checked,
// backed up and its directory read, ready for the passes.
struct LevelDirectory;
LevelDirectory OpenLevelForEditing(Run& run);

// Closes the level, shows the title again, runs bsp.exe when a non-empty one
// is in the current directory and puts its TMP.WAD in place of the level;
// prints the closing text, sounds the bell and ends the run. A hand-off that
// fails ends the run at its Error line, without the closing text or the bell.
[[noreturn]] void RunNodeBuilder(Run& run, std::string_view titleLine, std::string_view closingText);

}  // namespace lv
