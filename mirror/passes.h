#pragma once
// The mirror passes: Y of vertices and things negated, linedef vertices
// swapped, in place.

#include "toolkit/levelfile.h"
#include "toolkit/recordpass.h"
#include "toolkit/run.h"

namespace lv {

// The passes of the mirror over a level of one format.
struct MirrorLayouts {
  PassLayout vertices;
  PassLayout linedefs;
  PassLayout things;           // the run's last lookup
  PassLayout thingsAndAngles;  // the same with the angle, which follows Y
};
const MirrorLayouts& MirrorLayoutsOf(LevelFormat format);

void MirrorVertices(Run& run, const LevelDirectory& directory);
void SwapLinedefVertices(Run& run, const LevelDirectory& directory);
void MirrorThings(Run& run, const LevelDirectory& directory);

}  // namespace lv
