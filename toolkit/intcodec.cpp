#include "toolkit/intcodec.h"

#include "toolkit/bytestring.h"

namespace lv {

void IntegerFromBytes(Run& run, std::string_view bytes) {
  if (bytes.size() != 2) run.console.PrintText("Invalid Integer length!", true);
  // The first character is the low byte and the last the high byte, whatever
  // the length; an empty field has no first character.
  if (bytes.empty()) RaiseError(kIllegalFunctionCall);
  int low = static_cast<uint8_t>(bytes.front());
  int high = static_cast<uint8_t>(bytes.back());
  int value = low + 256 * high;
  if (high >= 128) value -= 65536;
  run.record.DecodedInteger = static_cast<float>(value);
}

void LongIntegerFromBytes(Run& run, std::string_view bytes) {
  if (bytes.size() != 4) {
    run.console.PrintText("Invalid Long Integer length!", true);
    StopRun();
  }
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<uint8_t>(bytes[k]);
  run.record.DecodedLongIntegerExact = value;
  // One rounding to single precision, to nearest, ties to even.
  run.record.DecodedLongInteger = static_cast<float>(value);
}


}  // namespace lv
