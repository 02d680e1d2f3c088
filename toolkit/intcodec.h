#pragma once
// Little-endian integer fields: 2-byte signed and 4-byte unsigned to Numbers,
// and Numbers to 2-byte fields. Results are left in the run record.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "toolkit/run.h"

namespace lv {

// Sets DecodedInteger from a 2-character field (prints "Invalid Integer
// length!" and goes on for any other length).
void IntegerFromBytes(Run& run, std::string_view bytes);
// Sets DecodedLongInteger (and its exact twin) from a 4-character field;
// any other length prints "Invalid Long Integer length!" and stops the run.
void LongIntegerFromBytes(Run& run, std::string_view bytes);
// The value of the 2-byte field at `field`, as IntegerFromBytes decodes it.
inline int FieldValue(const char* field) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(field[0]) |
                                                    static_cast<uint8_t>(field[1]) << 8));
}
// std::floor, without its library call for the values that fit an int (the
// fields the passes write): the passes floor every field they write.
inline double Floor(double value) {
  if (value > -2147483648.0 && value < 2147483647.0) {
    const auto whole = static_cast<double>(static_cast<int>(value));  // toward zero
    return whole > value ? whole - 1 : whole;
  }
  return std::floor(value);
}
// The bits of the 2-byte field IntegerToBytes makes of a whole number (one
// that Floor leaves as it is; the low byte is the low 8 bits). Inline: every
// field a pass writes comes through here.
inline uint16_t WholeBits(double whole) {
  // Out-of-range values stop at the ends of the 16-bit range, never wrap.
  const int v = whole >= 32767.0 ? 32767 : whole <= -32768.0 ? -32768 : static_cast<int>(whole);
  return static_cast<uint16_t>(static_cast<int16_t>(v));
}
// The same for any value: its floor's bits. A value within the 16-bit range
// (the common case) is floored and taken as it is, without the clamps.
inline uint16_t IntegerBits(double value) {
  if (value > -32768.0 && value < 32768.0) {
    const int toward = static_cast<int>(value);  // toward zero
    return static_cast<uint16_t>(static_cast<int16_t>(toward > value ? toward - 1 : toward));
  }
  return WholeBits(Floor(value));
}
// Sets EncodedInteger to the floor of `value`, clamped to -32768..32767.
inline void IntegerToBytes(Run& run, double value) {
  const uint16_t bits = IntegerBits(value);
  ByteString& encoded = run.record.EncodedInteger;
  if (encoded.size() != 2) encoded.resize(2);
  encoded[0] = static_cast<char>(bits & 0xFF);
  encoded[1] = static_cast<char>(bits >> 8);
}

}  // namespace lv
