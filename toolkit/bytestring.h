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

ByteString MiddleChars(std::string_view text, int64_t start, int64_t count);
// 1-based position of the first occurrence of sought, 0 when there is none.
int64_t FindText(std::string_view text, std::string_view sought);
ByteString UpperCase(std::string_view text);

}  // namespace lv
