#include "scaler/passes.h"

#include <cfloat>
#include <cmath>

#include "toolkit/intcodec.h"
#include "toolkit/recordpass.h"

namespace lv {

namespace {

// v x ScaleFactor of the 16-bit field at `field`, `factor` being the run's
// ScaleFactor. The product of a 16-bit value and a single-precision factor
// is exact in double precision.
double ScaledProduct(double factor, const char* field) {
  const double product = static_cast<double>(FieldValue(field)) * factor;
  if (std::fabs(product) > FLT_MAX) [[unlikely]] RaiseError(kOverflow);
  return product;
}

// The bits of floor(v x ScaleFactor) of field k.
inline uint16_t ScaledField(double factor, std::string_view record, int k) {
  return IntegerBits(ScaledProduct(factor, record.data() + 2 * k));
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
  const double factor = run.record.ScaleFactor;
  RunVertexPass(
      run, directory, LayoutsOf(directory).vertices,
      [factor](Run&, std::string_view record) { return Floor(ScaledProduct(factor, record.data())); },
      [factor](Run&, std::string_view record, int k) { return ScaledField(factor, record, k); });
}

void ScaleThings(Run& run, const LevelDirectory& directory) {
  const ScalerLayouts& layouts = LayoutsOf(directory);
  const double factor = run.record.ScaleFactor;
  RunNumberedPass(run, directory, run.record.AffectHeights == 1 ? layouts.thingsAndHeights : layouts.things,
                  [factor](Run&, std::string_view record, int k) { return ScaledField(factor, record, k); });
}

void ScaleSectorHeights(Run& run, const LevelDirectory& directory) {
  const double factor = run.record.ScaleFactor;
  RunNumberedPass(run, directory, LayoutsOf(directory).sectors,
                  [factor](Run&, std::string_view record, int k) { return ScaledField(factor, record, k); });
}

}  // namespace lv
