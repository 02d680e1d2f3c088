/*
 * Runs the scaler dialogue. It reads the file name, the factor and a one-key yes or no for the
 * heights into the run record, then opens the level, checks the resources the passes will rewrite,
 * scales each level and runs the node builder. AffectHeights is set only on a Y and is read twice
 * more: once to add SECTORS to the checked resources and once in ScaleLevel to add the sector
 * pass.
 */
#include "scaler/flow.h"

#include <string>

#include "scaler/passes.h"
#include "toolkit/handoff.h"
#include "toolkit/levelfile.h"

namespace lv {

namespace {

const std::string kTitle = std::string(21, ' ') + "Kestrelmoore's DOOM PWAD Magni v1.0";
// The opening title gets 22 trailing blanks and the hand-off title 23, after the same 21 leading
// ones.
const std::string kOpeningTitle = kTitle + std::string(22, ' ');
const std::string kHandOffTitle = kTitle + std::string(23, ' ');

// The next key pressed, not echoed; sleeps while none comes.
ByteString AwaitOneKey(Console& console) {
  // Polls first; only when nothing is waiting does it block and then poll again, looping until a
  // key arrives.
  ByteString key = console.PollKey();
  while (key.empty()) {
    console.AwaitKey();
    key = console.PollKey();
  }
  return key;
}

// The passes over one level.
void ScaleLevel(Run& run, const LevelDirectory& directory) {
  ScaleVertices(run, directory);
  ScaleThings(run, directory);
  if (run.record.AffectHeights == 1) ScaleSectorHeights(run, directory);
}

}  // namespace

void RunScaler(Run& run) {
  Console& console = run.console;
  RunRecord& record = run.record;
  ShowTitleBar(console, kOpeningTitle);
  record.LevelFileName = console.PromptedInputText("Enter a name for the WAD to size: ");
  record.ScaleFactor = console.PromptedInputNumber("Enter a sizing factor (.3 to 10): ");
  console.PrintText("Do you want this to affect the heights?", false);
  // UpperCase makes y and Y both count as yes; any other key, such as Enter, counts as no and
  // leaves AffectHeights as it was.
  if (UpperCase(AwaitOneKey(console)) == "Y") {
    record.AffectHeights = 1;
    console.PrintText(" Yes.", true);
  } else {
    console.PrintText(" No.", true);
  }
  console.PrintText("", true);

  LevelDirectory directory = OpenLevelForEditing(run);
  if (record.AffectHeights == 1) {
    CheckRewrittenResources(run, directory, {"VERTEXES", "THINGS", "SECTORS"});
  } else {
    CheckRewrittenResources(run, directory, {"VERTEXES", "THINGS"});
  }
  EditEachLevel(run, directory, ScaleLevel);
  RunNodeBuilder(run, kHandOffTitle, "Done.  Your PWAD has been resized!");
}

}  // namespace lv
