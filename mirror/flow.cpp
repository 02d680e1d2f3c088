/*
 * Runs the mirror program. It shows the title, reads the file name into the run record, opens the
 * level and checks the three resources it will rewrite. It then applies the vertex, linedef and
 * thing passes to each level, in that order, before handing the file to the node builder.
 */
#include "mirror/flow.h"

#include <string>

#include "mirror/passes.h"
#include "toolkit/handoff.h"
#include "toolkit/levelfile.h"

namespace lv {

namespace {

// The title is padded with 21 blanks on each side; the same string is used for the title bar and
// for the hand-off.
const std::string kTitle =
    std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Reverso v1.0" + std::string(21, ' ');

// The passes over one level.
void MirrorLevel(Run& run, const LevelDirectory& directory) {
  MirrorVertices(run, directory);
  SwapLinedefVertices(run, directory);
  MirrorThings(run, directory);
}

}  // namespace

void RunMirror(Run& run) {
  ShowTitleBar(run.console, kTitle);
  run.record.LevelFileName = run.console.PromptedInputText("Enter a name for the WAD to flip: ");
  run.console.PrintText("", true);

  LevelDirectory directory = OpenLevelForEditing(run);
  CheckRewrittenResources(run, directory, {"VERTEXES", "LINEDEFS", "THINGS"});
  EditEachLevel(run, directory, MirrorLevel);
  RunNodeBuilder(run, kTitle, "Done.  Your PWAD has been fully flipped!");
}

}  // namespace lv
