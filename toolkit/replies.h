#pragma once
// Typed replies read as text or as a Number, as the prompted inputs take them.

#include <string_view>

#include "toolkit/bytestring.h"

namespace lv {

// What a typed line gives when read as text or as a Number.
struct ParsedText { bool accepted; ByteString value; };
struct ParsedNumber { enum Result { kAccepted, kRefused, kOverflow } result; float value; };
ParsedText ParseTextReply(std::string_view line);
ParsedNumber ParseNumberReply(std::string_view line);

}  // namespace lv
