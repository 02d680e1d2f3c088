#include "toolkit/bytestring.h"

#include "toolkit/runend.h"

namespace lv {

ByteString FirstChars(std::string_view text, int64_t n) {
  if (n < 0) RaiseError(kIllegalFunctionCall);
  return ByteString(text.substr(0, static_cast<size_t>(n)));
}

ByteString LastChars(std::string_view text, int64_t n) {
  if (n < 0) RaiseError(kIllegalFunctionCall);
  if (static_cast<uint64_t>(n) >= text.size()) return ByteString(text);
  return ByteString(text.substr(text.size() - static_cast<size_t>(n)));
}

ByteString MiddleChars(std::string_view text, int64_t start, int64_t count) {
  if (start < 1 || count < 0) RaiseError(kIllegalFunctionCall);
  if (static_cast<uint64_t>(start) > text.size()) return ByteString();
  return ByteString(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

int CharacterCode(std::string_view text) {
  if (text.empty()) RaiseError(kIllegalFunctionCall);
  return static_cast<uint8_t>(text.front());
}

ByteString CharacterOf(int64_t code) {
  if (code < 0 || code > 255) RaiseError(kIllegalFunctionCall);
  return ByteString(1, static_cast<char>(code));
}

ByteString JoinText(std::string_view first, std::string_view second) {
  if (static_cast<int64_t>(first.size() + second.size()) > kMaxByteStringLength) {
    RaiseError(kIllegalFunctionCall);
  }
  ByteString joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  return joined;
}

bool EqualText(std::string_view a, std::string_view b) { return a == b; }

int64_t FindText(std::string_view text, std::string_view sought) {
  if (text.empty()) return 0;
  size_t at = text.find(sought);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

ByteString UpperCase(std::string_view text) {
  ByteString upper(text);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper;
}

ByteString RepeatChar(int64_t n, std::string_view text) {
  if (n < 0 || n > kMaxByteStringLength || text.empty()) RaiseError(kIllegalFunctionCall);
  return ByteString(static_cast<size_t>(n), text.front());
}

}  // namespace lv
