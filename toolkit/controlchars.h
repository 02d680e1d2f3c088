#pragma once
// The control characters that the line editor and the child-output filter
// act on.

#include <cstdint>

namespace lv::control {

inline constexpr uint8_t kCtrlC = 3, kBell = 7, kBackspace = 8, kTab = 9, kLineFeed = 10, kReturn = 13,
                         kEscape = 27, kDelete = 127;

}  // namespace lv::control
