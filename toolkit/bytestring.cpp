/*
 * Text services with 1-based positions: a substring by start and count, a search that returns a
 * position or 0, and an ASCII-only upper-casing.
 */
#include "toolkit/bytestring.h"

#include "toolkit/runend.h"

namespace lv {

// A start below 1 or a negative count raises; a start past the end gives an empty string; substr
// clips the count, so ("ABC", 2, 5) gives "BC".
ByteString MiddleChars(std::string_view text, int64_t start, int64_t count) {
  if (start < 1 || count < 0) RaiseError(kIllegalFunctionCall);
  if (static_cast<uint64_t>(start) > text.size()) return ByteString();
  return ByteString(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

int64_t FindText(std::string_view text, std::string_view sought) {
  // An empty text gives 0 even when `sought` is empty.
  if (text.empty()) return 0;
  size_t at = text.find(sought);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

ByteString UpperCase(std::string_view text) {
  ByteString upper(text);
  for (char& ch : upper) {
    // Only ASCII letters change; bytes above 0x7F stay as they are.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper;
}

}  // namespace lv
