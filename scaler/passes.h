#pragma once
// The scaling passes: vertices, things and, on request, sector heights,
// multiplied by ScaleFactor and rounded down, in place.

#include "toolkit/levelfile.h"
#include "toolkit/run.h"

namespace lv {

void ScaleVertices(Run& run, const LevelDirectory& directory);
void ScaleThings(Run& run, const LevelDirectory& directory);
void ScaleSectorHeights(Run& run, const LevelDirectory& directory);

}  // namespace lv
