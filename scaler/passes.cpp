#include "scaler/passes.h"

#include <cfloat>
#include <cmath>

#include "toolkit/intcodec.h"
#include "toolkit/recordpass.h"

namespace lv {

namespace {

// floor(v x ScaleFactor) of a 16-bit field. The product of a 16-bit value and
// a single-precision factor is exact in double precision.
double ScaledField(Run& run, std::string_view field) {
  IntegerFromBytes(run, field);
  double product = double{run.record.DecodedInteger} * double{run.record.ScaleFactor};
  if (std::fabs(product) > FLT_MAX) RaiseError(kOverflow);
  return std::floor(product);
}

std::string_view ScaledFirst(Run& run, std::string_view record) { return EncodeField(run, ScaledField(run, record.substr(0, 2))); }
std::string_view ScaledSecond(Run& run, std::string_view record) { return EncodeField(run, ScaledField(run, record.substr(2))); }

}  // namespace

void ScaleVertices(Run& run, const LevelDirectory& directory) {
  RunVertexPass(run, directory, [](Run& r, std::string_view record) { return ScaledField(r, record.substr(0, 2)); },
                ScaledSecond);
}

void ScaleThings(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(run, directory, kThingsLookup, PassShape::kLinesAfterWrites, ScaledFirst, ScaledSecond, "Thing: ", 11);
}

void ScaleSectorHeights(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(run, directory, kSectorsLookup, PassShape::kLinesAfterWrites, ScaledFirst, ScaledSecond, "Sector: ",
                  6);
}

}  // namespace lv
