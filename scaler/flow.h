#pragma once
// LVSCALER from the title bar to the node builder.

#include <string_view>

#include "toolkit/run.h"

namespace lv {

inline constexpr std::string_view kScalerModule = "LVSCALER";
inline constexpr int kScalerTraceReturnRow = 14;

void RunScaler(Run& run);

}  // namespace lv
