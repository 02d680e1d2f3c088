// LVMIRROR: mirrors one DOOM level in a PWAD file across the X axis.

#include "mirror/flow.h"
#include "toolkit/run.h"

namespace {

// Holds the program name, LV_VERSION, the title, the help text and a final true. The scaler's
// kText passes no fifth value.
constexpr lv::ProgramText kText{"lvmirror", LV_VERSION, "Kestrelmoore's DOOM PWAD Reverso v1.0",
                                "Mirrors the first DOOM level of a PWAD file across the X axis, in place:\n"
                                "every vertex and thing gets its Y negated and every linedef its start and\n"
                                "end vertex swapped. It asks for the file's name; the answer may come from a\n"
                                "file or a pipe, and the screen then goes to standard output as plain text.\n"
                                "\n"
                                "The level is first copied to its backup (MAP01.WAD to MAP01.BAK) and the\n"
                                "copy checked byte for byte. After the passes, a node builder named bsp.exe\n"
                                "in the current folder, when there is one, rebuilds the level's nodes into\n"
                                "TMP.WAD, which then takes the level's place.\n"
                                "\n"
                                "Options:\n"
                                "  --level NAME     edit the level NAME (E2M4, MAP05) instead of the first\n"
                                "  --all-levels     edit every level of the file, one after the other\n"
                                "  --mirror-angles  also turn every thing to face its mirrored direction\n"
                                "\n"
                                "Exit status: 0 when the whole job was done, 1 otherwise, 2 for a command\n"
                                "line it does not take.\n"
                                "See lvmirror(1) for the dialogue, scripted runs and attaching a node builder.\n",
                                true};

}  // namespace

// Hands the arguments, this text, the module name, trace return row 13 and RunMirror to
// RunProgram, and returns RunProgram's result as the exit status.
int main(int argc, char** argv) {
  return lv::RunProgram(argc, argv, kText, lv::kMirrorModule, lv::kMirrorTraceReturnRow, lv::RunMirror);
}
