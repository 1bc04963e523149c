/*
 * Pins down how floating-point numbers are written and how numbers are read from JSON, with the
 * exact error texts. Writing cases pass through a table that picks binary32 or binary64 and
 * compares the layout. Reading cases go through read_document with a callback that calls one
 * method of JsonReader, so value and error come back in one Result. Unsigned integers have a table
 * of their own, where the maximum and the type name are arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/float_bits.hpp"
#include "base/json/json_number.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"

namespace velloran::base::json {
namespace {

// The type of the argument decides the digits: a third as float gives 0.33333334, while the same
// float widened to double gives 0.3333333432674408.
template <class F>
std::string shortest(F value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

struct WriteCase {
  const char* label;
  // Held as double for both widths; a binary32 row is narrowed just before it is written.
  double value;
  bool binary32;
  const char* text;
};

class ShortestWriting : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ShortestWriting, LaysOutTheDigits) {
  const WriteCase& c = GetParam();
  if (c.binary32) {
    // The cast rounds to the nearest binary32 value, so the double 0.1 becomes the float nearest
    // 0.1 and must again come out as "0.1".
    EXPECT_EQ(shortest(static_cast<float>(c.value)), c.text);
  } else {
    EXPECT_EQ(shortest(c.value), c.text);
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows fix the limits of plain notation: 1e-6 to 1e12 for binary32, 1e-5 to 1e15 for binary64,
// and an exponent one power of ten further out on either side. Whole numbers keep a ".0", positive
// exponents carry a plus sign, and infinities and NaN become null. Labels turn into test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortestWriting,
    ::testing::Values(
        WriteCase{"F32PointOne", 0.1, true, "0.1"},
        WriteCase{"F64PointOne", 0.1, false, "0.1"},
        WriteCase{"F32OneMillionth", 1e-6, true, "0.000001"},
        WriteCase{"F32Trillion", 1e12, true, "1000000000000.0"},
        WriteCase{"F32TenMillionth", 1e-7, true, "1e-7"},
        WriteCase{"F32TenTrillion", 1e13, true, "1e+13"},
        WriteCase{"F32ScientificFraction", 1.5e-7, true, "1.5e-7"},
        WriteCase{"F64HundredThousandth", 1e-5, false, "0.00001"},
        WriteCase{"F64Quadrillion", 1e15, false, "1000000000000000.0"},
        WriteCase{"F64Millionth", 1e-6, false, "1e-6"},
        WriteCase{"F64TenQuadrillion", 1e16, false, "1e+16"},
        WriteCase{"F64Tiny", 2.5e-300, false, "2.5e-300"},
        WriteCase{"One", 1.0, false, "1.0"},
        WriteCase{"Thousand", 1000.0, false, "1000.0"},
        WriteCase{"TwelveAndAHalf", 12.5, false, "12.5"},
        WriteCase{"Thousandth", 0.001, false, "0.001"},
        WriteCase{"Small", 0.000123, false, "0.000123"},
        WriteCase{"Negative", -2.75, true, "-2.75"},
        WriteCase{"Zero", 0.0, false, "0.0"},
        WriteCase{"NegativeZero", -0.0, true, "-0.0"},
        WriteCase{"Infinity", kInf, false, "null"},
        WriteCase{"NegativeInfinity", -kInf, true, "null"},
        WriteCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), true, "null"},
        WriteCase{"F64Max", std::numeric_limits<double>::max(), false, "1.7976931348623157e+308"},
        WriteCase{"F64SmallestSubnormal", 4.9406564584124654e-324, false, "5e-324"},
        WriteCase{"F32Max", 3.4028234663852886e38, true, "3.4028235e+38"},
        WriteCase{"F32SmallestSubnormal", 1.401298464324817e-45, true, "1e-45"},
        WriteCase{"F32WidenedThird", static_cast<double>(1.0f / 3.0f), false, "0.3333333432674408"},
        WriteCase{"F32Third", static_cast<double>(1.0f / 3.0f), true, "0.33333334"}),
    [](const auto& info) { return std::string(info.param.label); });

Result<float, JsonError> read_binary32(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return r.read_f32(); });
}
Result<double, JsonError> read_binary64(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return r.read_f64(); });
}

TEST(Binary32Reading, RoundsOnceFromTheDigits) {
  // 16777217 is 2^24 + 1, halfway between 16777216 and 16777218; the tie goes to the even
  // significand, here downwards.
  EXPECT_EQ(*read_binary32("16777217"), 16777216.0f);
  EXPECT_EQ(*read_binary32("16777219"), 16777220.0f);  // tie to even, upwards
  // The binary32 midpoint 1 + 2^-24 plus a tail: read through binary64 this
  // lands on the midpoint and ties down to 1; read once it rounds up.
  EXPECT_EQ(*read_binary32("1.00000005960464477539062500000001"), std::nextafter(1.0f, 2.0f));
  // The same midpoint without a tail is a true tie and goes down to 1.
  EXPECT_EQ(*read_binary32("1.000000059604644775390625"), 1.0f);
  // Compared by bits, because -0.0 == 0.0 holds and would hide a lost sign.
  EXPECT_TRUE(same_bits(*read_binary32("-0"), -0.0f));
  EXPECT_TRUE(same_bits(*read_binary32("-1e-60"), -0.0f));
  // This text is slightly above the largest float, 3.4028234663852886e38, but less than half a
  // step away, so it rounds down to it and is not refused.
  EXPECT_EQ(*read_binary32("3.4028235e38"), std::numeric_limits<float>::max());
}

TEST(Binary32Reading, RefusesMagnitudesBeyondTheRange) {
  // The column is that of the last character of the number, so the minus sign in the next case
  // moves it from 6 to 7.
  EXPECT_EQ(read_binary32("3.5e38").error().display(), "number out of range at line 1 column 6");
  EXPECT_EQ(read_binary32("-3.5e38").error().display(), "number out of range at line 1 column 7");
  EXPECT_EQ(read_binary32("1000000000000000000000000000000000000000").error().message, "number out of range");
  EXPECT_EQ(*read_binary64("3.5e38"), 3.5e38);
  EXPECT_EQ(read_binary64("1.8e308").error().message, "number out of range");
  // Underflow is no error: too small a magnitude reads as zero, whereas too large a one is
  // refused.
  EXPECT_EQ(*read_binary64("1e-400"), 0.0);
}

TEST(Binary64Reading, IntegersAndHugeExponents) {
  // 2^53 + 1 is a tie in binary64 and goes to the even neighbour, 2^53.
  EXPECT_EQ(*read_binary64("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(*read_binary64("-9223372036854775808"), -9223372036854775808.0);
  // 2^64 does not fit an unsigned 64-bit integer, yet it must still read as a floating-point
  // value.
  EXPECT_EQ(*read_binary64("18446744073709551616"), 18446744073709551616.0);
  // These exponents do not fit in 64 bits themselves. A zero mantissa stays zero whatever the
  // exponent, a huge negative exponent gives zero, and a huge positive one is out of range.
  EXPECT_EQ(*read_binary64("0e99999999999999999999"), 0.0);
  EXPECT_EQ(*read_binary64("1e-99999999999999999999"), 0.0);
  EXPECT_EQ(read_binary64("1e99999999999999999999").error().message, "number out of range");
  EXPECT_TRUE(same_bits(static_cast<float>(*read_binary64("-0.0")), -0.0f));
}

TEST(NumberReading, RefusesOtherTypes) {
  EXPECT_EQ(read_binary32("\"0.5\"").error().display(), "invalid type: string \"0.5\", expected f32 at line 1 column 5");
  EXPECT_EQ(read_binary32("null").error().display(), "invalid type: null, expected f32 at line 1 column 4");
  EXPECT_EQ(read_binary64("true").error().display(), "invalid type: boolean `true`, expected f64 at line 1 column 4");
  // Scalars are reported at their last byte, but an array or object at the position before its
  // opening bracket: column 0 here, and column 1 below after one space.
  EXPECT_EQ(read_binary64("[1]").error().display(), "invalid type: sequence, expected f64 at line 1 column 0");
  EXPECT_EQ(read_binary64(" {}").error().display(), "invalid type: map, expected f64 at line 1 column 1");
}

struct UnsignedCase {
  const char* label;
  const char* text;
  // Sets the accepted range, while the word beside it is just the type name used in messages; the
  // two must agree.
  std::uint64_t maximum;
  const char* word;
  const char* display;  // empty: reads as `value`
  std::uint64_t value;
};

class UnsignedReading : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedReading, AcceptsOnlyIntegersInRange) {
  const UnsignedCase& c = GetParam();
  auto result = read_document(c.text, [&](JsonReader& r) { return r.read_unsigned(c.maximum, c.word); });
  // An empty display marks a row that must succeed; the value is compared in that case alone.
  if (std::strlen(c.display) == 0) {
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.value);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.display);
  }
}

// Two kinds of refusal are kept apart. 256 for a u8 is an integer outside the range, so it is an
// invalid value. 1.5, 1e3, -0 and 2^64 count as floating point, so they are an invalid type, even
// though 1e3 is a whole number.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsignedReading,
    ::testing::Values(
        UnsignedCase{"U8Max", "255", 255, "u8", "", 255},
        UnsignedCase{"U8Beyond", "256", 255, "u8", "invalid value: integer `256`, expected u8 at line 1 column 3", 0},
        UnsignedCase{"U32Negative", "-1", 0xFFFFFFFF, "u32", "invalid value: integer `-1`, expected u32 at line 1 column 2", 0},
        UnsignedCase{"U32Fraction", "1.5", 0xFFFFFFFF, "u32",
                     "invalid type: floating point `1.5`, expected u32 at line 1 column 3", 0},
        UnsignedCase{"U32Exponent", "1e3", 0xFFFFFFFF, "u32",
                     "invalid type: floating point `1000.0`, expected u32 at line 1 column 3", 0},
        UnsignedCase{"U32NegativeZero", "-0", 0xFFFFFFFF, "u32",
                     "invalid type: floating point `-0.0`, expected u32 at line 1 column 2", 0},
        UnsignedCase{"U64Max", "18446744073709551615", ~0ull, "u64", "", ~0ull},
        UnsignedCase{"U64Beyond", "18446744073709551616", ~0ull, "u64",
                     "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20", 0},
        UnsignedCase{"U16String", "\"7\"", 0xFFFF, "u16", "invalid type: string \"7\", expected u16 at line 1 column 3", 0},
        UnsignedCase{"U16Null", "null", 0xFFFF, "u16", "invalid type: null, expected u16 at line 1 column 4", 0},
        UnsignedCase{"U16False", "false", 0xFFFF, "u16", "invalid type: boolean `false`, expected u16 at line 1 column 5", 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velloran::base::json
