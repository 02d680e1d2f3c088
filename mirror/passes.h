#pragma once
// The mirror passes: Y of vertices and things negated, linedef vertices
// swapped, in place.

#include "toolkit/levelfile.h"
#include "toolkit/run.h"

namespace lv {

void MirrorVertices(Run& run, const LevelDirectory& directory);
void SwapLinedefVertices(Run& run, const LevelDirectory& directory);
void MirrorThings(Run& run, const LevelDirectory& directory);

}  // namespace lv
