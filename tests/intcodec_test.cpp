// The little-endian field codec: 2-byte signed and 4-byte unsigned fields to
// Numbers, Numbers to 2-byte fields, with the length messages and the clamp.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/levels.h"
#include "tests/support/testing.h"
#include "toolkit/intcodec.h"

namespace lv {
namespace {

using testing::ByteList;
using testing::Hex;
using testing::TestRun;

struct FromBytesCase {
  std::string bytes;
  float value;
  bool message;  // "Invalid Integer length!" printed first
};

TEST(IntegerFromBytes, DecodesTwosComplementAndOddLengths) {
  // Two bytes are read low byte first as two's complement: 02 01 gives 0x0102 = 258 and 00 80
  // gives -32768. Other lengths print the message and then use the first byte as low and the last
  // as high: 01 55 02 gives 0x0201 = 513, and a single 80 gives 0x8080 = -32640.
  const FromBytesCase cases[] = {
      {ByteList({0x00, 0x00}), 0, false},
      {ByteList({0x01, 0x00}), 1, false},
      {ByteList({0x00, 0x01}), 256, false},
      {ByteList({0x02, 0x01}), 258, false},
      {ByteList({0xFF, 0x7F}), 32767, false},
      {ByteList({0x00, 0x80}), -32768, false},
      {ByteList({0xFF, 0xFF}), -1, false},
      {ByteList({0x01, 0x55, 0x02}), 513, true},
      {ByteList({0x01}), 257, true},
      {ByteList({0x80}), -32640, true},
      {ByteList({0xFF}), -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    TestRun t;
    // The preset shows that each case overwrites the value.
    t.run.record.DecodedInteger = 12345;
    IntegerFromBytes(t.run, c.bytes);
    EXPECT_EQ(t.run.record.DecodedInteger, c.value);
    EXPECT_EQ(t.Row(1), c.message ? "Invalid Integer length!" : "");
    // The cursor moves on to row 2 only when the message was printed.
    EXPECT_EQ(t.console.screen().row, c.message ? 2 : 1);
  }
}

TEST(IntegerFromBytes, EmptyFieldPrintsTheMessageThenFailsIllegalFunctionCall) {
  TestRun t;
  t.run.record.DecodedInteger = 12345;
  // An empty field still prints the message, then the run fails with kIllegalFunctionCall and the
  // value keeps its preset.
  RunEnd end = t.Catch([&] { IntegerFromBytes(t.run, ""); });
  EXPECT_TRUE(testing::IsFatal(end, kIllegalFunctionCall));
  EXPECT_EQ(t.Row(1), "Invalid Integer length!");
  EXPECT_EQ(t.run.record.DecodedInteger, 12345);
}

TEST(IntegerFromBytes, LeavesTheOtherMembersAlone) {
  TestRun t;
  t.run.record.DecodedLongInteger = 7;
  t.run.record.EncodedInteger = "ab";
  // 34 12 gives 0x1234, while the long fields and the encoded field keep their presets.
  IntegerFromBytes(t.run, ByteList({0x34, 0x12}));
  EXPECT_EQ(t.run.record.DecodedInteger, 0x1234);
  EXPECT_EQ(t.run.record.DecodedLongInteger, 7);
  EXPECT_EQ(t.run.record.EncodedInteger, "ab");
}

struct LongCase {
  std::string bytes;
  double value;     // the single-precision value
  uint32_t exact;   // the field as it stands, for file positions
};

// The four bytes are unsigned, low byte first. DecodedLongInteger rounds once to nearest, ties to
// even, above 2^24: 16777217 goes down to 2^24, 16777219 up to 2^24 + 4, 0x80000080 down to 2^31
// and 0x80000081 up to 2^31 + 256. DecodedLongIntegerExact keeps the field as it stands.
TEST(LongIntegerFromBytes, RoundsOnceToSinglePrecisionAndKeepsTheExactValue) {
  const double two24 = 16777216.0, two31 = 2147483648.0;
  const LongCase cases[] = {
      {ByteList({0x0B, 0x00, 0x00, 0x00}), 11, 11},
      {ByteList({0x02, 0x01, 0x00, 0x00}), 258, 258},
      {ByteList({0xFF, 0xFF, 0xFF, 0x00}), two24 - 1, 16777215},
      {ByteList({0x00, 0x00, 0x00, 0x01}), two24, 16777216},
      {ByteList({0x01, 0x00, 0x00, 0x01}), two24, 16777217},
      {ByteList({0x02, 0x00, 0x00, 0x01}), two24 + 2, 16777218},
      {ByteList({0x03, 0x00, 0x00, 0x01}), two24 + 4, 16777219},
      {ByteList({0x00, 0x00, 0x00, 0x80}), two31, 0x80000000u},
      {ByteList({0xFF, 0xFF, 0xFF, 0x7F}), two31, 0x7FFFFFFFu},
      {ByteList({0x80, 0x00, 0x00, 0x80}), two31, 0x80000080u},
      {ByteList({0x81, 0x00, 0x00, 0x80}), two31 + 256, 0x80000081u},
      {ByteList({0xFF, 0xFF, 0xFF, 0xFF}), 4294967296.0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    TestRun t;
    LongIntegerFromBytes(t.run, c.bytes);
    EXPECT_EQ(double{t.run.record.DecodedLongInteger}, c.value);
    EXPECT_EQ(t.run.record.DecodedLongIntegerExact, c.exact);
    EXPECT_EQ(t.Row(1), "");
  }
}

TEST(LongIntegerFromBytes, WrongLengthPrintsTheMessageAndStops) {
  // Only exactly four bytes are accepted: 3, 5 and 0 bytes all print the message, end the run with
  // Stop and leave both fields at 99. The 2-byte decoder, by contrast, accepts other lengths.
  for (const std::string& bytes : {ByteList({1, 2, 3}), ByteList({1, 2, 3, 4, 5}), std::string()}) {
    SCOPED_TRACE(Hex(bytes));
    TestRun t;
    t.run.record.DecodedLongInteger = 99;
    t.run.record.DecodedLongIntegerExact = 99;
    RunEnd end = t.Catch([&] { LongIntegerFromBytes(t.run, bytes); });
    EXPECT_EQ(end.kind, RunEnd::Kind::Stop);
    EXPECT_EQ(t.Row(1), "Invalid Long Integer length!");
    EXPECT_EQ(t.run.record.DecodedLongInteger, 99);
    EXPECT_EQ(t.run.record.DecodedLongIntegerExact, 99u);
  }
}

// The value is floored, then clamped to -32768..32767 and written low byte first. -2.5 floors to
// -3, giving FD FF; -32767.5 floors to -32768; 32767.9 floors to 32767; -0.0 gives 00 00.
TEST(IntegerToBytes, FloorsAndClampsToSixteenBits) {
  const struct {
    double value;
    std::string bytes;
  } cases[] = {
      {0, ByteList({0x00, 0x00})},       {1, ByteList({0x01, 0x00})},
      {-1, ByteList({0xFF, 0xFF})},      {256, ByteList({0x00, 0x01})},
      {-256, ByteList({0x00, 0xFF})},    {2.5, ByteList({0x02, 0x00})},
      {-2.5, ByteList({0xFD, 0xFF})},    {-0.5, ByteList({0xFF, 0xFF})},
      {32767, ByteList({0xFF, 0x7F})},   {32767.9f, ByteList({0xFF, 0x7F})},
      {32768, ByteList({0xFF, 0x7F})},   {65535, ByteList({0xFF, 0x7F})},
      {3E+38f, ByteList({0xFF, 0x7F})},  {-32768, ByteList({0x00, 0x80})},
      {-32768.5, ByteList({0x00, 0x80})}, {-32769, ByteList({0x00, 0x80})},
      {-1E+10f, ByteList({0x00, 0x80})}, {-0.0, ByteList({0x00, 0x00})},
      {-32767.5, ByteList({0x00, 0x80})}, {32766.5, ByteList({0xFE, 0x7F})},
      {-0.25, ByteList({0xFF, 0xFF})},   {-32767.0, ByteList({0x01, 0x80})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TestRun t;
    t.run.record.DecodedInteger = 5;
    IntegerToBytes(t.run, c.value);
    // The bytes are compared as hex so a failure shows them readably.
    EXPECT_EQ(Hex(t.run.record.EncodedInteger), Hex(c.bytes));
    // Encoding leaves DecodedInteger untouched.
    EXPECT_EQ(t.run.record.DecodedInteger, 5);
    EXPECT_EQ(t.Row(1), "");
  }
}

// All 65536 pairs must decode to the signed value low + 256 * high, less 65536 when high is 128 or
// more, and encode back to the same two bytes.
TEST(IntegerCodec, EveryBytePairSurvivesTheRoundTrip) {
  TestRun t;
  int mismatches = 0;
  for (int high = 0; high < 256; ++high) {
    for (int low = 0; low < 256; ++low) {
      std::string bytes = ByteList({low, high});
      IntegerFromBytes(t.run, bytes);
      int expected = low + 256 * high - (high >= 128 ? 65536 : 0);
      IntegerToBytes(t.run, t.run.record.DecodedInteger);
      if (t.run.record.DecodedInteger != expected || t.run.record.EncodedInteger != bytes) {
        ADD_FAILURE() << Hex(bytes) << " decoded " << t.run.record.DecodedInteger << " encoded "
                      << Hex(t.run.record.EncodedInteger);
        // The loop stops after the eleventh failure to keep the output short.
        if (++mismatches > 10) return;
      }
    }
  }
  // No two-byte pair printed the length message.
  EXPECT_EQ(t.Row(1), "");
}

}  // namespace
}  // namespace lv
