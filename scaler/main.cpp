// LVSCALER: scales one DOOM level in a PWAD file by a typed factor.

#include "scaler/flow.h"
#include "toolkit/run.h"

namespace {

// The help text and the title are passed as for the mirror, but with no fifth value after the help
// text.
constexpr lv::ProgramText kText{"lvscaler", LV_VERSION, "Kestrelmoore's DOOM PWAD Magni v1.0",
                                "Scales the first DOOM level of a PWAD file in place: the X and Y of every\n"
                                "vertex and thing, and on request every sector's floor and ceiling height, by\n"
                                "a factor you type (.3 to 10), rounding down. It asks for the file's name, the\n"
                                "factor and whether the heights change; the answers may come from a file or\n"
                                "a pipe, and the screen then goes to standard output as plain text.\n"
                                "\n"
                                "The level is first copied to its backup (MAP01.WAD to MAP01.BAK) and the\n"
                                "copy checked byte for byte. After the passes, a node builder named bsp.exe\n"
                                "in the current folder, when there is one, rebuilds the level's nodes into\n"
                                "TMP.WAD, which then takes the level's place.\n"
                                "\n"
                                "Options:\n"
                                "  --level NAME  edit the level NAME (MAP05, E2M4) instead of the first\n"
                                "  --all-levels  edit every level of the file, one after the other\n"
                                "\n"
                                "Exit status: 0 when the whole job was done, 1 otherwise, 2 for a command\n"
                                "line it does not take.\n"
                                "See lvscaler(1) for the dialogue, scripted runs and attaching a node builder.\n"};

}  // namespace

// Same hand-off as the mirror's main, but with module LVSCALER, trace return row 14 and RunScaler.
int main(int argc, char** argv) {
  return lv::RunProgram(argc, argv, kText, lv::kScalerModule, lv::kScalerTraceReturnRow, lv::RunScaler);
}
