#include "mirror/passes.h"

#include "toolkit/intcodec.h"
#include "toolkit/recordpass.h"

namespace lv {

namespace {

// X goes back as read; IntegerToBytes gives the same two bytes again.
double FirstFieldValue(Run& run, std::string_view record) {
  IntegerFromBytes(run, record.substr(0, 2));
  return run.record.DecodedInteger;
}

// Y negated; -32768 becomes 32768, which the encoder writes as 32767.
std::string_view NegatedSecond(Run& run, std::string_view record) {
  IntegerFromBytes(run, record.substr(2, 2));
  return EncodeField(run, double{run.record.DecodedInteger} * -1);
}

// X as read, then Y negated, then (with --mirror-angles) the angle a thing
// faces turned to (360 - a) mod 360, the direction the mirror makes of it.
std::string_view MirroredField(Run& run, std::string_view record, int k) {
  if (k == 0) return EncodeField(run, FirstFieldValue(run, record));
  if (k == 1) return NegatedSecond(run, record);
  // The angle is the last field; a Hexen thing's height, between, stays.
  const auto at = static_cast<size_t>(2 * k);
  if (at + 2 < record.size()) return record.substr(at, 2);
  IntegerFromBytes(run, record.substr(at, 2));
  const int angle = static_cast<int>(run.record.DecodedInteger);
  return EncodeField(run, ((360 - angle) % 360 + 360) % 360);
}

// The start and end vertex numbers change places as raw bytes.
std::string_view SwappedField(Run&, std::string_view record, int k) { return record.substr(k == 0 ? 2 : 0, 2); }

// The passes over a level of each format. A Hexen thing keeps its x and y
// at offsets 2 and 4 of 20 bytes; a Hexen linedef its vertices at 0 and 2
// of 16.
struct MirrorLayouts {
  PassLayout vertices;
  PassLayout linedefs;
  PassLayout things;  // the run's last lookup
  PassLayout thingsAndAngles;  // the same with the angle, which follows Y
};

constexpr std::string_view kPercentAndBlanks = "%       ";
constexpr PassLayout kVertices{kVertexesLookup, 0, 2, "Vertice: ", 15, "%", PassShape::kLinesBetweenWrites, true, false};

constexpr MirrorLayouts kDoomLayouts{
    kVertices,
    {kLinedefsLookup, 0, 2, "Linedef: ", 9, kPercentAndBlanks, PassShape::kFieldsSwapped, false, false},
    {kThingsLookup, 0, 2, "Thing: ", 6, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, true},
    {kThingsLookup, 0, 3, "Thing: ", 6, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, true},
};

constexpr MirrorLayouts kHexenLayouts{
    kVertices,
    {kHexenLinedefsLookup, 0, 2, "Linedef: ", 9, kPercentAndBlanks, PassShape::kFieldsSwapped, false, false},
    {kHexenThingsLookup, 2, 2, "Thing: ", 6, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, true},
    {kHexenThingsLookup, 2, 4, "Thing: ", 6, kPercentAndBlanks, PassShape::kLinesAfterWrites, false, true},
};

const MirrorLayouts& LayoutsOf(const LevelDirectory& directory) {
  return directory.format == LevelFormat::kHexen ? kHexenLayouts : kDoomLayouts;
}

}  // namespace

void MirrorVertices(Run& run, const LevelDirectory& directory) {
  RunVertexPass(run, directory, LayoutsOf(directory).vertices, FirstFieldValue,
                [](Run& r, std::string_view record, int) { return NegatedSecond(r, record); });
}

void SwapLinedefVertices(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(run, directory, LayoutsOf(directory).linedefs, SwappedField);
}

void MirrorThings(Run& run, const LevelDirectory& directory) {
  const MirrorLayouts& layouts = LayoutsOf(directory);
  RunNumberedPass(run, directory, run.options.mirrorAngles ? layouts.thingsAndAngles : layouts.things, MirroredField);
}

}  // namespace lv
