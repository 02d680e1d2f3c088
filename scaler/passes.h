#pragma once
// The scaling passes: vertices, things and, on request, sector heights,
// multiplied by ScaleFactor and rounded down, in place.

#include "toolkit/levelfile.h"
#include "toolkit/recordpass.h"
#include "toolkit/run.h"

namespace lv {

// The passes of the scaler over a level of one format.
struct ScalerLayouts {
  PassLayout vertices;
  PassLayout things;            // the heights off: the run's last lookup
  PassLayout thingsAndHeights;  // the heights on: the sectors follow
  PassLayout sectors;
};
const ScalerLayouts& ScalerLayoutsOf(LevelFormat format);

void ScaleVertices(Run& run, const LevelDirectory& directory);
void ScaleThings(Run& run, const LevelDirectory& directory);
void ScaleSectorHeights(Run& run, const LevelDirectory& directory);

}  // namespace lv
