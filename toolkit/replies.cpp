/*
 * Reads a typed line either as text or as a Number. ParseTextReply skips leading blanks, then
 * takes a quoted reply up to its closing quote, or takes an unquoted reply with its trailing
 * spaces cut and refuses it if it has a comma. ParseNumberReply drops every space and tab, then
 * checks the rest for an optional sign, digits with an optional point, an optional exponent and an
 * optional '!' or '#' suffix, and converts it with strtof.
 */
#include "toolkit/replies.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace lv {

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

ParsedText ParseTextReply(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  if (i < line.size() && line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    // An unclosed quote takes the rest of the line, so "ab reads as ab.
    if (close == std::string_view::npos) return {true, ByteString(line.substr(i + 1))};
    for (size_t j = close + 1; j < line.size(); ++j) {
      // Only spaces may follow the closing quote, so "ab"x is refused.
      if (line[j] != ' ') return {false, {}};
    }
    return {true, ByteString(line.substr(i + 1, close - i - 1))};
  }
  std::string_view reply = line.substr(i);
  if (reply.find(',') != std::string_view::npos) return {false, {}};
  const size_t last = reply.find_last_not_of(' ');
  return {true, ByteString(last == std::string_view::npos ? std::string_view{} : reply.substr(0, last + 1))};
}

ParsedNumber ParseNumberReply(std::string_view line) {
  std::string clean;
  clean.reserve(line.size());
  for (char ch : line) {
    if (ch != ' ' && ch != '\t') clean += ch;
  }
  // A line of only blanks is accepted as zero.
  if (clean.empty()) return {ParsedNumber::kAccepted, 0.0f};

  const ParsedNumber refused{ParsedNumber::kRefused, 0.0f};
  size_t i = 0;
  if (clean[i] == '+' || clean[i] == '-') ++i;
  size_t mantissaDigits = 0;
  for (; i < clean.size() && IsDigit(clean[i]); ++i) ++mantissaDigits;
  if (i < clean.size() && clean[i] == '.') {
    for (++i; i < clean.size() && IsDigit(clean[i]); ++i) ++mantissaDigits;
  }
  if (mantissaDigits == 0) return refused;
  if (i < clean.size() && (clean[i] == 'E' || clean[i] == 'e' || clean[i] == 'D' || clean[i] == 'd')) {
    // A D exponent is rewritten as e so that strtof reads it, so 1.5D2 converts as 1.5e2 = 150.
    clean[i++] = 'e';
    if (i < clean.size() && (clean[i] == '+' || clean[i] == '-')) ++i;
    size_t exponentDigits = 0;
    for (; i < clean.size() && IsDigit(clean[i]); ++i) ++exponentDigits;
    if (exponentDigits == 0) return refused;
  }
  const size_t numberEnd = i;
  if (i < clean.size() && (clean[i] == '!' || clean[i] == '#')) ++i;
  if (i != clean.size()) return refused;

  // The '!' or '#' suffix is cut off before conversion so that strtof sees only the number.
  clean.resize(numberEnd);
  const float value = std::strtof(clean.c_str(), nullptr);
  // A value too large for a float, such as 1e39, comes back infinite and is reported as an
  // overflow.
  if (std::isinf(value)) return {ParsedNumber::kOverflow, 0.0f};
  return {ParsedNumber::kAccepted, value};
}

}  // namespace lv
