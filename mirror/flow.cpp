#include "mirror/flow.h"

#include <string>

#include "mirror/passes.h"
#include "toolkit/handoff.h"
#include "toolkit/levelfile.h"

namespace lv {

namespace {

const std::string kTitle =
    std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Reverso v1.0" + std::string(21, ' ');

}  // namespace

void RunMirror(Run& run) {
  ShowTitleBar(run.console, kTitle);
  run.record.LevelFileName = run.console.PromptedInputText("Enter a name for the WAD to flip: ");
  run.console.PrintText("", true);

  LevelDirectory directory = OpenLevelForEditing(run);
  MirrorVertices(run, directory);
  SwapLinedefVertices(run, directory);
  MirrorThings(run, directory);
  RunNodeBuilder(run, kTitle, "Done.  Your PWAD has been fully flipped!");
}

}  // namespace lv
