#include "scaler/passes.h"

#include <cfloat>
#include <cmath>

#include "toolkit/intcodec.h"
#include "toolkit/recordpass.h"

namespace lv {

namespace {

// floor(v x ScaleFactor) of the 16-bit field at `field`. The product of a
// 16-bit value and a single-precision factor is exact in double precision.
double ScaledValue(const Run& run, const char* field) {
  const double product = static_cast<double>(FieldValue(field)) * double{run.record.ScaleFactor};
  if (std::fabs(product) > FLT_MAX) [[unlikely]] RaiseError(kOverflow);
  return Floor(product);
}

inline uint16_t ScaledField(const Run& run, std::string_view record, int k) {
  return WholeBits(ScaledValue(run, record.data() + 2 * k));
}

// The passes over a level of each format. A Hexen thing keeps its x, y and
// height at offsets 2, 4 and 6 of 20 bytes; the height is scaled with the
// sector heights.
struct ScalerLayouts {
  PassLayout vertices;
  PassLayout things;            // the heights off: the run's last lookup
  PassLayout thingsAndHeights;  // the heights on: the sectors follow
  PassLayout sectors;
};

constexpr std::string_view kPercentAndBlanks = "%       ";
constexpr PassLayout kVertices{kVertexesLookup, 0, 2, "Vertice: ", 15, "%", PassShape::kLinesBetweenWrites, true, false};
constexpr PassLayout kSectors{kSectorsLookup, 0, 2, "Sector: ", 6, kPercentAndBlanks, PassShape::kLinesAfterWrites,
                              false, true};

constexpr ScalerLayouts kDoomLayouts{
    kVertices,
    {kThingsLookup, 0, 2, "Thing: ", 11, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, true},
    {kThingsLookup, 0, 2, "Thing: ", 11, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, false},
    kSectors,
};

constexpr ScalerLayouts kHexenLayouts{
    kVertices,
    {kHexenThingsLookup, 2, 2, "Thing: ", 11, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, true},
    {kHexenThingsLookup, 2, 3, "Thing: ", 11, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, false},
    kSectors,
};

const ScalerLayouts& LayoutsOf(const LevelDirectory& directory) {
  return directory.format == LevelFormat::kHexen ? kHexenLayouts : kDoomLayouts;
}

}  // namespace

void ScaleVertices(Run& run, const LevelDirectory& directory) {
  RunVertexPass(
      run, directory, LayoutsOf(directory).vertices,
      [](Run& r, std::string_view record) { return ScaledValue(r, record.data()); },
      [](Run& r, std::string_view record, int k) { return ScaledField(r, record, k); });
}

void ScaleThings(Run& run, const LevelDirectory& directory) {
  const ScalerLayouts& layouts = LayoutsOf(directory);
  RunNumberedPass(run, directory, run.record.AffectHeights == 1 ? layouts.thingsAndHeights : layouts.things,
                  [](Run& r, std::string_view record, int k) { return ScaledField(r, record, k); });
}

void ScaleSectorHeights(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(run, directory, LayoutsOf(directory).sectors,
                  [](Run& r, std::string_view record, int k) { return ScaledField(r, record, k); });
}

}  // namespace lv
