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

std::string_view SameFirst(Run& run, std::string_view record) { return EncodeField(run, FirstFieldValue(run, record)); }

// Y negated; -32768 becomes 32768, which the encoder writes as 32767.
std::string_view NegatedSecond(Run& run, std::string_view record) {
  IntegerFromBytes(run, record.substr(2));
  return EncodeField(run, double{run.record.DecodedInteger} * -1);
}

}  // namespace

void MirrorVertices(Run& run, const LevelDirectory& directory) {
  RunVertexPass(run, directory, FirstFieldValue, NegatedSecond);
}

// The start and end vertex numbers change places as raw bytes.
void SwapLinedefVertices(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(
      run, directory, kLinedefsLookup, PassShape::kFieldsSwapped,
      [](Run&, std::string_view record) { return record.substr(2); },
      [](Run&, std::string_view record) { return record.substr(0, 2); }, "Linedef: ", 9);
}

void MirrorThings(Run& run, const LevelDirectory& directory) {
  RunNumberedPass(run, directory, kThingsLookup, PassShape::kLinesAfterWrites, SameFirst, NegatedSecond, "Thing: ", 6);
}

}  // namespace lv
