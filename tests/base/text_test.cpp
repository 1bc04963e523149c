/*
 * Pins down the exact text of the number formatters, the debug forms and the Unicode trim. The
 * formatters differ on purpose: format_shortest writes no exponent and drops a trailing .0,
 * format_fixed keeps the requested number of decimals, and debug_float keeps the .0 and may use an
 * exponent.
 */
#include "base/text.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

TEST(FormatShortest, PlainDecimalsWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {20.0, "20"},      {320.0, "320"},  {25000.0, "25000"}, {-3.5, "-3.5"},
      {1e20, "100000000000000000000"},     {1.5e-7, "0.00000015"},
      {123.456e10, "1234560000000"},       {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.value;
}

TEST(FormatShortest, FloatsUseTheirOwnShortestDigits) {
  // The float overload must not widen its argument: as a double, 0.45f is about 0.449999988.
  EXPECT_EQ(format_shortest(0.45f), "0.45");
  EXPECT_EQ(format_shortest(19.99f), "19.99");
  EXPECT_EQ(format_shortest(320.01f), "320.01");
  EXPECT_EQ(format_shortest(120.00001f), "120.00001");
  EXPECT_EQ(format_shortest(1e-10f), "0.0000000001");
}

TEST(FormatShortest, NonFinite) {
  EXPECT_EQ(format_shortest(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_shortest(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(format_shortest(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(FormatShortest, ReadsBackExactly) {
  const double values[] = {0.1, 1.0 / 3.0, 2.5e-300, 1.7976931348623157e308, 5e-324};
  // The values include the largest finite double and the smallest subnormal, where a digit too few
  // would read back as another number.
  for (double v : values) EXPECT_EQ(std::strtod(format_shortest(v).c_str(), nullptr), v);
  // Without an exponent this takes 323 zeros after the point before the 5, so a small fixed buffer
  // would not do.
  EXPECT_EQ(format_shortest(5e-324).find('e'), std::string::npos);
}

TEST(FormatFixed, Decimals) {
  EXPECT_EQ(format_fixed(60.0, 1), "60.0");
  EXPECT_EQ(format_fixed(300.0, 1), "300.0");
  EXPECT_EQ(format_fixed(0.027, 3), "0.027");
  EXPECT_EQ(format_fixed(std::nan(""), 1), "NaN");
}

TEST(DebugForms, FloatsStringsAndRecords) {
  EXPECT_EQ(debug_float(1.0f), "1.0");
  EXPECT_EQ(debug_float(0.5), "0.5");
  EXPECT_EQ(debug_float(1e16), "1e16");
  EXPECT_EQ(debug_float(1.5e-7), "1.5e-7");
  EXPECT_EQ(debug_string("a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
  EXPECT_EQ(DebugStruct("TimeSignature").field("numerator", 7).field("denominator", 3).finish(),
            "TimeSignature { numerator: 7, denominator: 3 }");
  // A record without fields is its bare name, with no braces.
  EXPECT_EQ(DebugStruct("ZeroLength").finish(), "ZeroLength");
  EXPECT_EQ(debug_list({"1", "2"}), "[1, 2]");
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_whitespace("  C7\t\n"), "C7");
  // These white space characters take two or three bytes each in UTF-8, so trimming has to work on
  // whole characters rather than bytes.
  EXPECT_EQ(trim_unicode_whitespace("\u00a0\u3000Am\u2028\u0085"), "Am");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(trim_unicode_whitespace(" \u2003 "), "");
  // U+200B (zero width space) is not White_Space.
  EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");
}

}  // namespace
}  // namespace velloran::base
