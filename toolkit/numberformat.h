#pragma once
// The number display format: sign position and digits, without the blank
// that PrintNumber adds after them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lv {

// Into `out`, which holds kNumberTextSize characters; returns the length
// written.
inline constexpr size_t kNumberTextSize = 24;
size_t FormatNumberInto(float value, char* out);
size_t FormatWholeNumberInto(int64_t value, char* out);

// The same as strings.
std::string FormatNumber(float value);
std::string FormatWholeNumber(int64_t value);

namespace detail {

inline uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Decimal digits of `magnitude`: log10 from the bit width (1233 / 4096 is
// just above log10(2)), then one comparison to correct it. The low bit set
// makes 0 count as 1 and moves no number across a power of ten.
inline size_t DigitCount(uint64_t magnitude) {
  static constexpr uint64_t kPowers[] = {
      1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL,
      10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
      1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL,
      10000000000000000000ULL};
  const uint64_t m = magnitude | 1;
  const auto estimate = static_cast<size_t>((std::bit_width(m) * 1233) >> 12);
  return estimate + (m >= kPowers[estimate] ? 1 : 0);
}

}  // namespace detail

}  // namespace lv
