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
  if (std::fabs(product) > FLT_MAX) [[unlikely]]
    RaiseError(kOverflow);
  return product;
}

// The bits of floor(v x ScaleFactor) of field k.
inline uint16_t ScaledField(double factor, std::string_view record, int k) {
  return IntegerBits(ScaledProduct(factor, record.data() + 2 * k));
}

// A thing pass: `fieldCount` fields from `fieldOffset` on; the run's last
// lookup when the heights stay.
constexpr PassLayout ThingPass(const Lookup& lookup, int fieldOffset, int fieldCount, bool lastLookup) {
  return {.lookup = lookup,
          .fieldOffset = fieldOffset,
          .fieldCount = fieldCount,
          .recordLabel = "Thing: ",
          .recordBlanks = 11,
          .progressSuffix = kPercentAndBlanks,
          .shape = PassShape::kLinesAfterWrites,
          .namesLevel = lastLookup};
}

// The floor and ceiling heights at the start of a sector, the run's last
// lookup when it asks for the heights.
constexpr PassLayout kSectors{.lookup = kSectorsLookup,
                              .fieldOffset = 0,
                              .fieldCount = 2,
                              .recordLabel = "Sector: ",
                              .recordBlanks = 6,
                              .progressSuffix = kPercentAndBlanks,
                              .shape = PassShape::kLinesAfterWrites,
                              .namesLevel = true};

// A Doom thing: x and y at 0 and 2 of 10 bytes.
constexpr ScalerLayouts kDoomLayouts{
    .vertices = kVertexPass,
    .things = ThingPass(kThingsLookup, 0, 2, true),
    .thingsAndHeights = ThingPass(kThingsLookup, 0, 2, false),
    .sectors = kSectors,
};

// A Hexen thing keeps its x, y and height at offsets 2, 4 and 6 of 20 bytes;
// the height is scaled with the sector heights.
constexpr ScalerLayouts kHexenLayouts{
    .vertices = kVertexPass,
    .things = ThingPass(kHexenThingsLookup, 2, 2, true),
    .thingsAndHeights = ThingPass(kHexenThingsLookup, 2, 3, false),
    .sectors = kSectors,
};

}  // namespace

const ScalerLayouts& ScalerLayoutsOf(LevelFormat format) {
  return format == LevelFormat::kHexen ? kHexenLayouts : kDoomLayouts;
}

void ScaleVertices(Run& run, const LevelDirectory& directory) {
  const double factor = run.record.ScaleFactor;
  RunVertexPass(
      run, directory, ScalerLayoutsOf(directory.format).vertices,
      [factor](Run&, std::string_view record) { return Floor(ScaledProduct(factor, record.data())); },
      [factor](Run&, std::string_view record, int k) { return ScaledField(factor, record, k); });
}

void ScaleThings(Run& run, const LevelDirectory& directory) {
  const ScalerLayouts& layouts = ScalerLayoutsOf(directory.format);
  const double factor = run.record.ScaleFactor;
  RunNumberedPass(run, directory, run.record.AffectHeights == 1 ? layouts.thingsAndHeights : layouts.things,
                  [factor](Run&, std::string_view record, int k) { return ScaledField(factor, record, k); });
}

void ScaleSectorHeights(Run& run, const LevelDirectory& directory) {
  const double factor = run.record.ScaleFactor;
  RunNumberedPass(run, directory, ScalerLayoutsOf(directory.format).sectors,
                  [factor](Run&, std::string_view record, int k) { return ScaledField(factor, record, k); });
}

}  // namespace lv
