#pragma once
// LVMIRROR from the title bar to the node builder.

#include <string_view>

#include "toolkit/run.h"

namespace lv {

inline constexpr std::string_view kMirrorModule = "LVMIRROR";
inline constexpr int kMirrorTraceReturnRow = 13;

void RunMirror(Run& run);

}  // namespace lv
