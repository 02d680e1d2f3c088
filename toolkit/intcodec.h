#pragma once
// Little-endian integer fields: 2-byte signed and 4-byte unsigned to Numbers,
// and Numbers to 2-byte fields. Results are left in the run record.

#include <string_view>

#include "toolkit/run.h"

namespace lv {

// Sets DecodedInteger from a 2-character field (prints "Invalid Integer
// length!" and goes on for any other length).
void IntegerFromBytes(Run& run, std::string_view bytes);
// Sets DecodedLongInteger (and its exact twin) from a 4-character field;
// any other length prints "Invalid Long Integer length!" and stops the run.
void LongIntegerFromBytes(Run& run, std::string_view bytes);
// Sets EncodedInteger to the floor of `value`, clamped to -32768..32767.
void IntegerToBytes(Run& run, double value);

}  // namespace lv
