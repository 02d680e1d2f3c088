// How Numbers and whole numbers are shown on the screen.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "toolkit/numberformat.h"

namespace lv {
namespace {

struct NumberCase {
  float value;
  const char* text;  // sign position and digits
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.value << " as [" << c.text << ']'; }

class NumberFormatTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormatTest, ShowsSignPositionAndDigits) {
  EXPECT_EQ(FormatNumber(GetParam().value), GetParam().text);
}

// The documented examples.
INSTANTIATE_TEST_SUITE_P(Examples, NumberFormatTest, ::testing::Values(
    NumberCase{0.0f, " 0"},
    NumberCase{-0.0f, " 0"},
    NumberCase{1.0f, " 1"},
    NumberCase{-1.0f, "-1"},
    NumberCase{0.5f, " .5"},
    NumberCase{-0.5f, "-.5"},
    NumberCase{0.05f, " .05"},
    NumberCase{12.5f, " 12.5"},
    NumberCase{1200.0f, " 1200"},
    NumberCase{1.0f / 3.0f, " .3333333"},
    NumberCase{2.0f / 3.0f, " .6666667"},
    NumberCase{100.0f / 3.0f, " 33.33333"},
    NumberCase{-123.456f, "-123.456"},
    NumberCase{2097152.0f, " 2097152"},
    NumberCase{10000000.0f, " 1E+07"},
    NumberCase{33554432.0f, " 3.355443E+07"},
    NumberCase{16777216.0f, " 1.677722E+07"},
    NumberCase{0.0000001f, " .0000001"},
    NumberCase{0.00000015f, " 1.5E-07"},
    NumberCase{0.000123f, " .000123"},
    NumberCase{0.0001234567f, " 1.234567E-04"},
    NumberCase{3.4e38f, " 3.4E+38"}));

// Rounding to seven digits and the edges between the two notations.
INSTANTIATE_TEST_SUITE_P(Corners, NumberFormatTest, ::testing::Values(
    // The eighth digit alone decides, 5 rounds up (not to even).
    NumberCase{1234568.5f, " 1234569"},
    NumberCase{-1234568.5f, "-1234569"},
    NumberCase{12345675.0f, " 1.234568E+07"},
    NumberCase{123456.7f, " 123456.7"},     // stored as 123456.703125
    NumberCase{999999.95f, " 999999.9"},    // stored as 999999.9375
    NumberCase{0.99999994f, " .9999999"},
    // A carry out of the first digit moves the exponent.
    NumberCase{0x1.cd2b28p-54f, " 1E-16"},  // 9.9999995E-17
    NumberCase{9999999.5f, " 1E+07"},       // the nearest float is 1E+07
    NumberCase{8388607.5f, " 8388608"},
    // Around ten million.
    NumberCase{9999999.0f, " 9999999"},
    NumberCase{-9999999.0f, "-9999999"},
    NumberCase{10000001.0f, " 1E+07"},
    NumberCase{12345678.0f, " 1.234568E+07"},
    NumberCase{1e10f, " 1E+10"},
    NumberCase{-2.5e20f, "-2.5E+20"},
    // Around one ten-millionth: a decimal exponent of -7 is still plain.
    NumberCase{9.999999e-8f, " 9.999999E-08"},
    NumberCase{1.234567e-7f, " 1.234567E-07"},
    NumberCase{-0.0000001f, "-.0000001"},
    NumberCase{0.00001f, " .00001"},
    NumberCase{0.1f, " .1"},
    NumberCase{65536.5f, " 65536.5"},
    NumberCase{1e-10f, " 1E-10"},
    // Exponents of three digits never occur in a float; the smallest ones.
    NumberCase{FLT_TRUE_MIN, " 1.401298E-45"},
    NumberCase{std::nextafter(FLT_MIN, 0.0f), " 1.175494E-38"},
    NumberCase{-FLT_MAX, "-3.402823E+38"}));

struct WholeCase {
  int64_t value;
  const char* text;
};

void PrintTo(const WholeCase& c, std::ostream* out) { *out << c.value << " as [" << c.text << ']'; }

class WholeNumberFormatTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumberFormatTest, ShowsAllDigits) {
  EXPECT_EQ(FormatWholeNumber(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, WholeNumberFormatTest, ::testing::Values(
    WholeCase{0, " 0"},
    WholeCase{7, " 7"},
    WholeCase{-7, "-7"},
    WholeCase{16777216, " 16777216"},
    WholeCase{10000000, " 10000000"},
    WholeCase{-123456789, "-123456789"},
    WholeCase{INT32_MAX, " 2147483647"},
    WholeCase{INT32_MIN, "-2147483648"},
    WholeCase{INT64_MIN, "-9223372036854775808"}));

// The length of a whole number is worked out before its digits are written:
// each side of every power of ten must come out with all its digits.
TEST(WholeNumberFormatTest, EverySideOfEveryPowerOfTenHasAllItsDigits) {
  for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
    for (int64_t v : {power - 1, power, power * 10 - 1}) {
      EXPECT_EQ(FormatWholeNumber(v), " " + std::to_string(v));
      EXPECT_EQ(FormatWholeNumber(-v), v == 0 ? " 0" : "-" + std::to_string(v));
    }
  }
  EXPECT_EQ(FormatWholeNumber(INT64_MAX), " " + std::to_string(INT64_MAX));
}

// Every whole Number below ten million takes the short way; it must agree
// with the general rule, which shows the same digits.
TEST(NumberFormatWholeTest, WholeValuesMatchTheirWholeNumberText) {
  for (int64_t v : {1LL, 9LL, 10LL, 99LL, 100LL, 4095LL, 65535LL, 999999LL, 1000000LL, 8388608LL, 9999999LL}) {
    EXPECT_EQ(FormatNumber(static_cast<float>(v)), FormatWholeNumber(v)) << v;
    EXPECT_EQ(FormatNumber(static_cast<float>(-v)), FormatWholeNumber(-v)) << -v;
  }
}

}  // namespace
}  // namespace lv
