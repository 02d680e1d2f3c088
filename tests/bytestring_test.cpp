// Byte-string operations: results, edges and refused arguments.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/testing.h"
#include "toolkit/bytestring.h"

namespace lv {
namespace {

using namespace std::string_literals;

// The call is held in a std::function so that it runs inside the test body rather than when the
// case list is built; name serves both for printing and as the test's name.
struct SliceCase {
  const char* name;
  std::function<ByteString()> run;
  ByteString expected;
};

// Makes gtest show only the case name in its output, since the std::function member has no
// printable value.
void PrintTo(const SliceCase& c, std::ostream* out) { *out << c.name; }

class ByteStringSliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ByteStringSliceTest, GivesExpectedBytes) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

// These cases show that MiddleChars counts the start from 1, so ("abcdef", 2, 3) gives "bcd". A
// count past the end is cut short, and a start past the end or a zero count gives an empty result.
// The s literals keep the zero bytes inside the strings, and UpperCase changes only a to z,
// leaving digits, punctuation and byte 0xe1 as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteStringSliceTest,
    ::testing::Values(
        SliceCase{"MiddleInside", [] { return MiddleChars("abcdef", 2, 3); }, "bcd"},
        SliceCase{"MiddleRunsPastEnd", [] { return MiddleChars("abcdef", 5, 10); }, "ef"},
        SliceCase{"MiddleStartsAfterEnd", [] { return MiddleChars("abc", 4, 1); }, ""},
        SliceCase{"MiddleZeroCount", [] { return MiddleChars("abc", 2, 0); }, ""},
        SliceCase{"KeepsZeroBytes", [] { return MiddleChars("a\0b\0"s, 2, 2); }, "\0b"s},
        SliceCase{"UpperCaseLettersOnly", [] { return UpperCase("e1m1.wad~{\xe1}"); }, "E1M1.WAD~{\xe1}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ByteStringRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Passes only when a RunEnd is thrown and IsFatal matches kIllegalFunctionCall. Returning normally
// adds a failure, and any other exception escapes the catch and fails the test.
TEST_P(ByteStringRefusalTest, RaisesIllegalFunctionCall) {
  try {
    GetParam().run();
    ADD_FAILURE() << "no error raised";
  } catch (const RunEnd& end) {
    EXPECT_TRUE(testing::IsFatal(end, kIllegalFunctionCall));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteStringRefusalTest,
    ::testing::Values(
        RefusalCase{"MiddleStartZero", [] { MiddleChars("abc", 0, 1); }},
        RefusalCase{"MiddleNegativeCount", [] { MiddleChars("abc", 1, -1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteStringTest, FindGivesFirstOneBasedPosition) {
  struct Case { std::string text, sought; int64_t position; };
  // FindText gives the one-based position of the first match, or 0 when there is none. An empty
  // sought string matches at 1 in non-empty text but gives 0 in empty text.
  const Case cases[] = {
      {"LEVEL.WAD", ".", 6},
      {"A.B.C", ".", 2},
      {"abcabc", "ca", 3},
      {"abc", "abc", 1},
      {"abc", "abcd", 0},
      {"abc", "x", 0},
      {"abc", "", 1},
      {"", "", 0},
      {"", "a", 0},
      {"x\0y"s, "\0"s, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.text, c.sought), c.position) << '"' << c.text << "\" / \"" << c.sought << '"';
  }
}

}  // namespace
}  // namespace lv
