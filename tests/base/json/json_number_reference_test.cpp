/*
 * Checks the number writer and the decimal-to-binary rounding against a separate Python script.
 * Each test builds lines that pair a number with what this library made of it, sends them to the
 * script's standard input, and expects exit status 0 and the reply "ok" with the line count. The
 * two writing tests send bit patterns with their shortest text; the two reading tests send decimal
 * texts with the resulting bits or the word "overflow". The engines have fixed seeds, so a failing
 * case turns up again on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/json_number.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::base::json {
namespace {

using test::ProgramRun;

// The script reads the cases from the file it is given: standard input here.
ProgramRun run_reference(const std::string& mode, const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& line : lines) input += line + '\n';
  // Standard error is folded into the output, so a Python traceback shows up in the failure
  // message. The mode goes in unquoted and must stay one plain shell word, such as round32.
  return test::run_program(fmt::format("{} {} {} /dev/stdin 2>&1", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                       test::shell_quote(VELLORAN_NUMBER_REFERENCE_SCRIPT), mode),
                           input);
}

template <class F>
std::string shortest(F value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

TEST(NumberReferences, ShortestBinary64DigitsMatchPythonRepr) {
  std::mt19937_64 random(20261219);
  std::vector<std::string> lines;
  // The bits go out as fixed-width hex, so the script gets the exact value: 1.0 becomes
  // "3ff0000000000000 1.0".
  auto add = [&](double v) { lines.push_back(fmt::format("{:016x} {}", std::bit_cast<std::uint64_t>(v), shortest(v))); };
  // Ends of the range, plus both sides of the switch in notation: 1e15 and 1e-5 are written
  // plainly, 1e16 and 1e-6 with an exponent.
  for (double v : {0.1, 0.3, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e15, 1e16,
                   9007199254740993.0, 123456789012345678.0, 1e-5, 1e-6, 5e-7}) {
    add(v);
  }
  // The hand-picked values count towards the 20000; rejected patterns do not.
  while (lines.size() < 20000) {
    double v = std::bit_cast<double>(random());
    if (std::isfinite(v) && v != 0) add(v);
  }
  // Values of a few digits, where ties between candidates are common.
  std::uniform_int_distribution<int> digits(1, 99999);
  std::uniform_int_distribution<int> exponent(-20, 25);
  // The product may be inexact, which does not matter: the script is given the bits of the result.
  for (int i = 0; i < 5000; ++i) add(digits(random) * std::pow(10.0, exponent(random)));
  ProgramRun run = run_reference("shortest64", lines);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, fmt::format("ok {}\n", lines.size()));
}

TEST(NumberReferences, ShortestBinary32DigitsMatchNumpy) {
  std::mt19937 random(1219);
  std::vector<std::string> lines;
  auto add = [&](float v) { lines.push_back(fmt::format("{:08x} {}", std::bit_cast<std::uint32_t>(v), shortest(v))); };
  for (float v : {0.1f, 1e-6f, 1e12f, 1e-7f, 1e13f, 16777216.0f, 3.4028235e38f, 1e-45f, 1.17549435e-38f, 0.3f}) add(v);
  while (lines.size() < 20000) {
    // The engine's result type may be wider than 32 bits and bit_cast needs equal sizes, hence the
    // narrowing.
    float v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(v) && v != 0) add(v);
  }
  ProgramRun run = run_reference("shortest32", lines);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, fmt::format("ok {}\n", lines.size()));
}

// Decimal texts: random digit strings, and the exact midpoints between
// neighbouring binary32 values with and without a tail beyond them, where
// rounding through binary64 first would go wrong.
std::vector<std::string> decimal_texts() {
  std::mt19937_64 random(77);
  // Half the smallest binary32 subnormal is about 7.006e-46, so 7e-46 rounds to zero and 8e-46 up
  // to the subnormal.
  std::vector<std::string> texts = {"16777217", "3.5e38", "-3.5e38", "3.4028235e38", "3.40282357e38",
                                    "3.4028236e38", "1e-46", "7e-46", "8e-46", "1.4e-45", "-0", "0.1",
                                    "1.00000005960464477539062500000001", "1e-400", "1.8e308", "123456789e-400",
                                    "0.000000000000000000000000000000000000000000001401298464324817"};
  std::uniform_int_distribution<int> length(1, 30);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-60, 45);
  for (int i = 0; i < 4000; ++i) {
    std::string mantissa;
    int n = length(random);
    mantissa += static_cast<char>('1' + digit(random) % 9);
    for (int k = 1; k < n; ++k) mantissa += static_cast<char>('0' + digit(random));
    texts.push_back(fmt::format("{}{}.{}e{}", random() % 2 ? "-" : "", mantissa.substr(0, 1), mantissa.substr(1),
                                exponent(random)));
  }
  for (int i = 0; i < 3000; ++i) {
    // The remainder is at most 0x7F7FFFFE, one step below the largest finite pattern, so low is
    // finite and not negative, and high is still finite.
    float low = std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x7F7FFFFFu));
    float high = std::nextafter(low, std::numeric_limits<float>::infinity());
    double midpoint = (static_cast<double>(low) + static_cast<double>(high)) / 2;  // exact
    // glibc prints the exact decimal expansion of a binary64 value.
    std::string exact = fmt::format("{:.800e}", midpoint);
    std::size_t e = exact.find('e');
    std::string mantissa = exact.substr(0, e);
    std::string tail = exact.substr(e);
    while (mantissa.back() == '0') mantissa.pop_back();
    // Trimming can eat the whole fraction: the midpoint 3e10 shrinks to "3." and gets one zero
    // back.
    if (mantissa.back() == '.') mantissa += '0';
    texts.push_back(mantissa + tail);
    texts.push_back(mantissa + "000001" + tail);
  }
  return texts;
}

TEST(NumberReferences, Binary32ReadingRoundsAsExactFractionsDo) {
  std::vector<std::string> lines;
  for (const auto& text : decimal_texts()) {
    // An empty result means overflow. A number that underflows still holds a value, zero.
    auto value = round_to_binary32(text);
    lines.push_back(fmt::format("{} {}", text, value ? fmt::format("{:x}", std::bit_cast<std::uint32_t>(*value))
                                                     : std::string("overflow")));
  }
  ProgramRun run = run_reference("round32", lines);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, fmt::format("ok {}\n", lines.size()));
}

TEST(NumberReferences, Binary64ReadingRoundsAsExactFractionsDo) {
  std::vector<std::string> lines;
  // Of these texts just 1.8e308 overflows binary64. The binary32 midpoints are exact binary64
  // values, so their tailed forms lie a little above a representable number.
  for (const auto& text : decimal_texts()) {
    auto value = round_to_binary64(text);
    lines.push_back(fmt::format("{} {}", text, value ? fmt::format("{:x}", std::bit_cast<std::uint64_t>(*value))
                                                     : std::string("overflow")));
  }
  ProgramRun run = run_reference("round64", lines);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, fmt::format("ok {}\n", lines.size()));
}

}  // namespace
}  // namespace velloran::base::json
