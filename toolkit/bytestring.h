#pragma once
// Byte strings: 0 to 32,767 characters of any byte value, positions 1-based.
// Counts and positions are whole numbers already; the operations raise
// "Illegal function call" where the text services refuse their arguments.

#include <cstdint>
#include <string>
#include <string_view>

namespace lv {

using ByteString = std::string;

inline constexpr int64_t kMaxByteStringLength = 32767;

ByteString FirstChars(std::string_view text, int64_t n);
ByteString LastChars(std::string_view text, int64_t n);
ByteString MiddleChars(std::string_view text, int64_t start, int64_t count);
int CharacterCode(std::string_view text);
ByteString CharacterOf(int64_t code);
ByteString JoinText(std::string_view first, std::string_view second);
bool EqualText(std::string_view a, std::string_view b);
// 1-based position of the first occurrence of sought, 0 when there is none.
int64_t FindText(std::string_view text, std::string_view sought);
ByteString UpperCase(std::string_view text);
ByteString RepeatChar(int64_t n, std::string_view text);

}  // namespace lv
