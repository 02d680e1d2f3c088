#include "mirror/passes.h"

#include "toolkit/intcodec.h"
#include "toolkit/recordpass.h"

namespace lv {

namespace {

// X goes back as read; WholeBits gives the same two bytes again.
double FirstFieldValue(Run&, std::string_view record) { return FieldValue(record.data()); }

// Y negated; -32768 becomes 32768, which the encoder writes as 32767.
uint16_t NegatedSecond(std::string_view record) {
  return WholeBits(static_cast<double>(FieldValue(record.data() + 2)) * -1);
}

// X as read, then Y negated, then (with --mirror-angles) the angle a thing
// faces turned to (360 - a) mod 360, the direction the mirror makes of it.
inline uint16_t MirroredField(Run& run, std::string_view record, int k) {
  if (k == 0) return WholeBits(FirstFieldValue(run, record));
  if (k == 1) return NegatedSecond(record);
  // The angle is the last field; a Hexen thing's height, between, stays.
  const auto at = static_cast<size_t>(2 * k);
  if (at + 2 < record.size()) return static_cast<uint16_t>(FieldValue(record.data() + at));
  const int angle = FieldValue(record.data() + at);
  return WholeBits(((360 - angle) % 360 + 360) % 360);
}

// The start and end vertex numbers change places as raw bytes.
uint16_t SwappedField(Run&, std::string_view record, int k) {
  return static_cast<uint16_t>(FieldValue(record.data() + (k == 0 ? 2 : 0)));
}

// A linedef pass: the two vertex numbers at the start of the record.
constexpr PassLayout LinedefPass(const Lookup& lookup) {
  return {.lookup = lookup,
          .fieldOffset = 0,
          .fieldCount = 2,
          .recordLabel = "Linedef: ",
          .recordBlanks = 9,
          .progressSuffix = kPercentAndBlanks,
          .shape = PassShape::kFieldsSwapped};
}

// A thing pass, the run's last: `fieldCount` fields from `fieldOffset` on.
constexpr PassLayout ThingPass(const Lookup& lookup, int fieldOffset, int fieldCount) {
  return {.lookup = lookup,
          .fieldOffset = fieldOffset,
          .fieldCount = fieldCount,
          .recordLabel = "Thing: ",
          .recordBlanks = 6,
          .progressSuffix = kPercentAndBlanks,
          .shape = PassShape::kLinesAfterWrites,
          .namesLevel = true};
}

// A Doom thing: x, y and the angle at 0, 2 and 4 of 10 bytes.
constexpr MirrorLayouts kDoomLayouts{
    .vertices = kVertexPass,
    .linedefs = LinedefPass(kLinedefsLookup),
    .things = ThingPass(kThingsLookup, 0, 2),
    .thingsAndAngles = ThingPass(kThingsLookup, 0, 3),
};

// A Hexen thing keeps its x and y at offsets 2 and 4 of 20 bytes (the angle
// at 8, the height between); a Hexen linedef its vertices at 0 and 2 of 16.
constexpr MirrorLayouts kHexenLayouts{
    .vertices = kVertexPass,
    .linedefs = LinedefPass(kHexenLinedefsLookup),
    .things = ThingPass(kHexenThingsLookup, 2, 2),
    .thingsAndAngles = ThingPass(kHexenThingsLookup, 2, 4),
};

}  // namespace

const MirrorLayouts& MirrorLayoutsOf(LevelFormat format) {
  return format == LevelFormat::kHexen ? kHexenLayouts : kDoomLayouts;
}

void MirrorVertices(Run& run, const LevelDirectory& directory) {
  RunVertexPass(
      run, directory, MirrorLayoutsOf(directory.format).vertices,
      [](Run& r, std::string_view record) { return FirstFieldValue(r, record); },
      [](Run&, std::string_view record, int) { return NegatedSecond(record); });
}

void SwapLinedefVertices(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(run, directory, MirrorLayoutsOf(directory.format).linedefs,
                  [](Run& r, std::string_view record, int k) { return SwappedField(r, record, k); });
}

void MirrorThings(Run& run, const LevelDirectory& directory) {
  const MirrorLayouts& layouts = MirrorLayoutsOf(directory.format);
  RunNumberedPass(run, directory, run.options.mirrorAngles ? layouts.thingsAndAngles : layouts.things,
                  [](Run& r, std::string_view record, int k) { return MirroredField(r, record, k); });
}

}  // namespace lv
