/*
 * Writes a field's text into a caller's buffer: head, first number, between, second number and
 * tail in that order, each number followed by one blank (kNone writes nothing) and no terminating
 * NUL.
 */
#include "toolkit/fieldtext.h"

#include <cstring>

namespace lv {

size_t WriteFieldNumber(const FieldNumber& number, char* out) {
  size_t length = 0;
  switch (number.kind) {
    case FieldNumber::Kind::kNone: return 0;
    case FieldNumber::Kind::kNumber: length = FormatNumberInto(number.number, out); break;
    case FieldNumber::Kind::kWhole: length = FormatWholeNumberInto(number.whole, out); break;
  }
  // A 3-digit number takes 4 characters: the digits, then this blank at out[length].
  out[length] = ' ';
  return length + 1;
}

size_t WriteField(const FieldParts& parts, char* out) {
  size_t length = 0;
  auto text = [&](std::string_view part) {
    if (part.empty()) return;  // an empty part may have no characters at all
    std::memcpy(out + length, part.data(), part.size());
    length += part.size();
  };
  text(parts.head);
  length += WriteFieldNumber(parts.first, out + length);
  text(parts.between);
  length += WriteFieldNumber(parts.second, out + length);
  text(parts.tail);
  return length;
}

size_t detail::WrittenFieldNumberLength(const FieldNumber& number) {
  char text[kNumberTextSize + 1];
  return WriteFieldNumber(number, text);
}

}  // namespace lv
