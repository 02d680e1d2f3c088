// Byte-string operations: results, edges and refused arguments.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/testing.h"
#include "toolkit/bytestring.h"

namespace lv {
namespace {

using namespace std::string_literals;

struct SliceCase {
  const char* name;
  std::function<ByteString()> run;
  ByteString expected;
};

void PrintTo(const SliceCase& c, std::ostream* out) { *out << c.name; }

class ByteStringSliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ByteStringSliceTest, GivesExpectedBytes) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteStringSliceTest,
    ::testing::Values(
        SliceCase{"FirstSome", [] { return FirstChars("VERTEXES", 6); }, "VERTEX"},
        SliceCase{"FirstZero", [] { return FirstChars("abc", 0); }, ""},
        SliceCase{"FirstPastEnd", [] { return FirstChars("abc", 9); }, "abc"},
        SliceCase{"LastSome", [] { return LastChars("LEVEL.WAD", 4); }, ".WAD"},
        SliceCase{"LastZero", [] { return LastChars("abc", 0); }, ""},
        SliceCase{"LastPastEnd", [] { return LastChars("abc", 4); }, "abc"},
        SliceCase{"MiddleInside", [] { return MiddleChars("abcdef", 2, 3); }, "bcd"},
        SliceCase{"MiddleRunsPastEnd", [] { return MiddleChars("abcdef", 5, 10); }, "ef"},
        SliceCase{"MiddleStartsAfterEnd", [] { return MiddleChars("abc", 4, 1); }, ""},
        SliceCase{"MiddleZeroCount", [] { return MiddleChars("abc", 2, 0); }, ""},
        SliceCase{"KeepsZeroBytes", [] { return MiddleChars("a\0b\0"s, 2, 2); }, "\0b"s},
        SliceCase{"CharacterOfZero", [] { return CharacterOf(0); }, "\0"s},
        SliceCase{"CharacterOf255", [] { return CharacterOf(255); }, "\xff"},
        SliceCase{"Join", [] { return JoinText("LEVEL", ".BAK"); }, "LEVEL.BAK"},
        SliceCase{"JoinToLongest", [] { return JoinText(std::string(32766, 'x'), "y"); },
                  std::string(32766, 'x') + "y"},
        SliceCase{"UpperCaseLettersOnly", [] { return UpperCase("e1m1.wad~{\xe1}"); }, "E1M1.WAD~{\xe1}"},
        SliceCase{"RepeatFirstCharacter", [] { return RepeatChar(3, "-+"); }, "---"},
        SliceCase{"RepeatZero", [] { return RepeatChar(0, "x"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ByteStringRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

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
        RefusalCase{"FirstNegative", [] { FirstChars("abc", -1); }},
        RefusalCase{"LastNegative", [] { LastChars("abc", -1); }},
        RefusalCase{"MiddleStartZero", [] { MiddleChars("abc", 0, 1); }},
        RefusalCase{"MiddleNegativeCount", [] { MiddleChars("abc", 1, -1); }},
        RefusalCase{"CodeOfEmpty", [] { CharacterCode(""); }},
        RefusalCase{"CharacterOfNegative", [] { CharacterOf(-1); }},
        RefusalCase{"CharacterOf256", [] { CharacterOf(256); }},
        RefusalCase{"JoinTooLong", [] { JoinText(std::string(32767, 'x'), "y"); }},
        RefusalCase{"RepeatEmpty", [] { RepeatChar(2, ""); }},
        RefusalCase{"RepeatNegative", [] { RepeatChar(-1, "x"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteStringTest, CharacterCodeOfFirstByte) {
  EXPECT_EQ(CharacterCode("A"), 65);
  EXPECT_EQ(CharacterCode("\xff" "a"), 255);
  EXPECT_EQ(CharacterCode("\0x"s), 0);
}

TEST(ByteStringTest, EqualComparesLengthAndEveryByte) {
  EXPECT_TRUE(EqualText("PWAD", "PWAD"));
  EXPECT_TRUE(EqualText("", ""));
  EXPECT_FALSE(EqualText("PWAD", "pwad"));
  EXPECT_FALSE(EqualText("THINGS\0\0"s, "THINGS"));
  EXPECT_FALSE(EqualText("a\0b"s, "a\0c"s));
}

TEST(ByteStringTest, FindGivesFirstOneBasedPosition) {
  struct Case { std::string text, sought; int64_t position; };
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
