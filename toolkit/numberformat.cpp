#include "toolkit/numberformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lv {

namespace {

// Writes the decimal digits of `value` backwards so that they end at `end`;
// returns where they start.
char* WriteDigits(char* end, uint64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (value >= 100) {
    const size_t pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    *--end = kPairs[pair + 1];
    *--end = kPairs[pair];
  }
  if (value >= 10) {
    *--end = kPairs[value * 2 + 1];
    *--end = kPairs[value * 2];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Sign position and digits of a whole number of `magnitude`, written straight
// into `out`; returns the length.
size_t WriteWholeNumber(char* out, bool negative, uint64_t magnitude) {
  const size_t digits = detail::DigitCount(magnitude);
  out[0] = negative ? '-' : ' ';
  WriteDigits(out + 1 + digits, magnitude);
  return digits + 1;
}

}  // namespace

size_t FormatWholeNumberInto(int64_t value, char* out) {
  return WriteWholeNumber(out, value < 0, detail::Magnitude(value));
}

std::string FormatWholeNumber(int64_t value) {
  char text[kNumberTextSize];
  return std::string(text, FormatWholeNumberInto(value, text));
}

std::string FormatNumber(float value) {
  char text[kNumberTextSize];
  return std::string(text, FormatNumberInto(value, text));
}

size_t FormatNumberInto(float value, char* out) {
  if (value == 0.0f) {
    std::memcpy(out, " 0", 2);
    return 2;
  }
  const char sign = std::signbit(value) ? '-' : ' ';
  const float magnitude = std::fabs(value);

  // Whole numbers of up to seven digits show all their digits as they are.
  if (magnitude < 1e7f) {
    const auto whole = static_cast<uint32_t>(magnitude);
    if (static_cast<float>(whole) == magnitude) return WriteWholeNumber(out, sign == '-', whole);
  }
  if (std::isnan(magnitude) || std::isinf(magnitude)) {
    out[0] = sign;
    std::memcpy(out + 1, std::isnan(magnitude) ? "NAN" : "INF", 3);
    return 4;
  }

  // Sixteen significant digits first ("d.ddddddddddddddde+xx"), then seven by
  // looking at the eighth digit alone, half up.
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, static_cast<double>(magnitude),
                               std::chars_format::scientific, 15);
  const char* exponentText = std::find(text, written.ptr, 'e') + 1;
  if (*exponentText == '+') ++exponentText;
  int exponent = 0;  // of the first digit
  std::from_chars(exponentText, written.ptr, exponent);

  char digits[7] = {text[0], text[2], text[3], text[4], text[5], text[6], text[7]};
  if (text[8] >= '5') {
    int i = 6;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  int n = 7;
  while (n > 1 && digits[n - 1] == '0') --n;
  const int e = exponent - (n - 1);  // |x| = D * 10^e
  const int p = e + n;               // digits before the decimal point

  size_t length = 0;
  auto put = [&](char ch) { out[length++] = ch; };
  auto putDigits = [&](const char* from, int count) {
    for (int k = 0; k < count; ++k) put(from[k]);
  };
  auto putZeros = [&](int count) {
    for (int k = 0; k < count; ++k) put('0');
  };
  put(sign);
  if (std::abs(e) <= 7 && p <= 7) {
    if (p >= n) {
      putDigits(digits, n);
      putZeros(p - n);
    } else if (p > 0) {
      putDigits(digits, p);
      put('.');
      putDigits(digits + p, n - p);
    } else {
      put('.');
      putZeros(-p);
      putDigits(digits, n);
    }
  } else {
    put(digits[0]);
    if (n > 1) {
      put('.');
      putDigits(digits + 1, n - 1);
    }
    put('E');
    put(exponent >= 0 ? '+' : '-');
    const int shown = std::abs(exponent);
    if (shown < 10) put('0');
    char expDigits[4];
    char* end = expDigits + sizeof expDigits;
    char* first = WriteDigits(end, static_cast<uint64_t>(shown));
    putDigits(first, static_cast<int>(end - first));
  }
  return length;
}

}  // namespace lv
