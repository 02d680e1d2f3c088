#pragma once
// The text of a field (a line shown far more often than anyone can see it):
// its parts, its length without writing it, and writing it out.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolkit/numberformat.h"

namespace lv {

// A number in a field: printed as PrintNumber or PrintWholeNumber prints it,
// with its trailing blank; or nothing.
struct FieldNumber {
  enum class Kind : uint8_t { kNone, kNumber, kWhole };
  static FieldNumber Number(float value) { return {Kind::kNumber, value, 0}; }
  static FieldNumber Whole(int64_t value) { return {Kind::kWhole, 0, value}; }
  Kind kind = Kind::kNone;
  float number = 0;
  int64_t whole = 0;
};

// A line of a field: `head`, the first number, `between`, the second number
// and `tail`, one after another. The texts must outlive the console (they
// are literals): a deferred field keeps only views of them.
struct FieldParts {
  std::string_view head;
  FieldNumber first;
  std::string_view between;
  FieldNumber second;
  std::string_view tail;
};

// The text of a field number, trailing blank included, into `out` (room for
// kNumberTextSize + 1 characters); returns its length.
size_t WriteFieldNumber(const FieldNumber& number, char* out);
// The text of a field into `out`, which holds the whole text; returns its
// length.
size_t WriteField(const FieldParts& parts, char* out);

namespace detail {

// The length of a field number's text, written out to count it.
size_t WrittenFieldNumberLength(const FieldNumber& number);

// The length of a field number's text, trailing blank included; whole
// numbers (the common case) without writing their digits.
inline size_t FieldNumberLength(const FieldNumber& number) {
  switch (number.kind) {
    case FieldNumber::Kind::kNone: return 0;
    case FieldNumber::Kind::kWhole: return DigitCount(Magnitude(number.whole)) + 2;
    case FieldNumber::Kind::kNumber: {
      const float magnitude = number.number < 0 ? -number.number : number.number;
      if (magnitude < 1e7f) {
        const auto whole = static_cast<uint32_t>(magnitude);
        if (static_cast<float>(whole) == magnitude) return DigitCount(whole) + 2;
      }
      return WrittenFieldNumberLength(number);
    }
  }
  return 0;
}

inline size_t FieldLength(const FieldParts& parts) {
  return parts.head.size() + FieldNumberLength(parts.first) + parts.between.size() +
         FieldNumberLength(parts.second) + parts.tail.size();
}

}  // namespace detail

}  // namespace lv
