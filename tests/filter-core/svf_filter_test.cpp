/*
 * Checks the double and single precision state variable filters from creation through control
 * updates to audio response. Most tests build a filter at some rate, call one update and read the
 * record's fields directly, with g as the tangent of the cutoff, k as the damping and a1 to a3
 * derived from those two. The integrators ic1eq and ic2eq carry the signal state between samples,
 * and updates have to leave them alone. The response tests set the controls first and then drive
 * the step functions with a sine or a constant to measure gain.
 */
#include "filter-core/svf_filter.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "sine_probe.hpp"

namespace velloran::filter {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

template <class Record>
bool same_record(const Record& a, const Record& b) {
  // Raw bytes are compared, so 0.0 and -0.0 count as different while two NaNs with the same bits
  // count as equal.
  return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// The comparison is exact, so these expressions must keep the filter's own order of operations:
// another arrangement of the same algebra can round differently. T follows the record's field
// type, which keeps the single precision check in float constants.
template <class Record>
void expect_step_coefficients(const Record& f) {
  using T = decltype(f.g);
  EXPECT_EQ(f.a1, T(1) / ((f.k + f.g) * f.g + T(1)));
  EXPECT_EQ(f.a2, f.a1 * f.g);
  EXPECT_EQ(f.a3, f.a1 * f.g * f.g);
}

// The expected values are held in double and narrowed for the single precision filter, so one row
// serves both widths.
struct CreationCase {
  std::string name;
  float rate;
  double expected_rate;
  double expected_cutoff;
};

class SvfCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(SvfCreation, SanitisesTheRateAndStartsAtTheDefaultCutoff) {
  const CreationCase& c = GetParam();
  const SvfFilter wide = new_svf_filter(c.rate);
  EXPECT_EQ(wide.sample_rate, c.expected_rate);
  EXPECT_EQ(wide.cutoff, c.expected_cutoff);
  EXPECT_EQ(wide.k, 1.0);
  EXPECT_DOUBLE_EQ(wide.g, std::tan(std::numbers::pi * c.expected_cutoff / c.expected_rate));
  expect_step_coefficients(wide);
  EXPECT_EQ(wide.ic1eq, 0.0);
  EXPECT_EQ(wide.ic2eq, 0.0);

  const SvfFilterF32 narrow = new_svf_filter_f32(c.rate);
  EXPECT_EQ(narrow.sample_rate, static_cast<float>(c.expected_rate));
  EXPECT_EQ(narrow.cutoff, static_cast<float>(c.expected_cutoff));
  // The two widths start with different damping. The double record starts at k = 1, while this one
  // starts at 2, the value that zero resonance gives.
  EXPECT_EQ(narrow.k, 2.0f);
  EXPECT_EQ(narrow.response, kSvfLowpass);
  // The tangent is computed in double and then narrowed, so this check allows a few units in the
  // last place where the other fields must match exactly.
  EXPECT_FLOAT_EQ(narrow.g, static_cast<float>(std::tan(std::numbers::pi * c.expected_cutoff /
                                                        c.expected_rate)));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SvfCreation,
    ::testing::Values(CreationCase{"At96000", 96000.0f, 96000.0, 1000.0},
                      CreationCase{"At8000", 8000.0f, 8000.0, 1000.0},
                      CreationCase{"At2000RaisedTo8000", 2000.0f, 8000.0, 1000.0},
                      CreationCase{"NaNGives48000", kNaNf, 48000.0, 1000.0},
                      CreationCase{"InfinityGives48000", std::numeric_limits<float>::infinity(),
                                   48000.0, 1000.0}),
    [](const auto& info) { return info.param.name; });

// The default cutoff of 1000 at a rate of 96000 gives pi * 1000 / 96000 = pi / 96.
TEST(SvfCreation, At96000TheTangentIsThatOfPiOver96) {
  EXPECT_DOUBLE_EQ(new_svf_filter(96000.0f).g, std::tan(std::numbers::pi / 96.0));
}

// The damping k is 1 / q after clamping, so a low Q gives a large k and a high Q a small one.
struct QCase {
  std::string name;
  double cutoff;
  double q;
  double expected_cutoff;
  double expected_k;
};

class SvfQUpdate : public ::testing::TestWithParam<QCase> {};

TEST_P(SvfQUpdate, ClampsCutoffAndQ) {
  const QCase& c = GetParam();
  SvfFilter f = new_svf_filter(48000.0f);
  update_svf_coefficients(f, c.cutoff, c.q);
  EXPECT_EQ(f.cutoff, c.expected_cutoff);
  EXPECT_EQ(f.k, c.expected_k);
  EXPECT_DOUBLE_EQ(f.g, std::tan(c.expected_cutoff * std::numbers::pi / 48000.0));
  expect_step_coefficients(f);

  SvfFilter narrow = new_svf_filter(48000.0f);
  // This update takes float controls but fills the double record. Exact equality still holds,
  // because 0.1 is the only control here that float cannot hold exactly, and the clamp on Q
  // replaces it.
  update_svf_coefficients_narrow(narrow, static_cast<float>(c.cutoff), static_cast<float>(c.q));
  EXPECT_EQ(narrow.cutoff, c.expected_cutoff);
  EXPECT_EQ(narrow.k, c.expected_k);
  expect_step_coefficients(narrow);

  SvfFilterF32 single = new_svf_filter_f32(48000.0f);
  update_svf_f32_coefficients(single, static_cast<float>(c.cutoff), static_cast<float>(c.q));
  EXPECT_EQ(single.cutoff, static_cast<float>(c.expected_cutoff));
  EXPECT_FLOAT_EQ(single.k, static_cast<float>(c.expected_k));
  expect_step_coefficients(single);
}

// The limits show in the expected values: Q stays within 0.25 and 32, so 0.1 gives k = 4 and 100
// gives 1/32, and the cutoff stays within 20 and 21600, which is 0.45 * 48000. A control that is
// not finite takes its default instead of the nearest limit, so an infinite Q gives 1.
INSTANTIATE_TEST_SUITE_P(
    Controls, SvfQUpdate,
    ::testing::Values(QCase{"LowQGivesDampingFour", 2000.0, 0.1, 2000.0, 4.0},
                      QCase{"HighQGivesDampingOneThirtySecond", 2000.0, 100.0, 2000.0, 1.0 / 32},
                      QCase{"FiveHertzRaisedToTwenty", 5.0, 1.0, 20.0, 1.0},
                      QCase{"CutoffAboveTheLimit", 30000.0, 1.0, 21600.0, 1.0},
                      QCase{"NaNCutoffAndQTakeDefaults", kNaN, kNaN, 1000.0, 1.0},
                      QCase{"InfiniteQTakesOne", 3000.0, -std::numeric_limits<double>::infinity(),
                            3000.0, 1.0}),
    [](const auto& info) { return info.param.name; });

struct ResonanceCase {
  std::string name;
  float resonance;
  float expected_k;
};

class SvfResonance : public ::testing::TestWithParam<ResonanceCase> {};

TEST_P(SvfResonance, MapsResonanceToDamping) {
  SvfFilterF32 f = new_svf_filter_f32(48000.0f);
  update_svf_f32_resonance(f, 500.0f, GetParam().resonance);
  EXPECT_EQ(f.k, GetParam().expected_k);
  EXPECT_EQ(f.cutoff, 500.0f);
  expect_step_coefficients(f);
}

// The expected damping repeats the float arithmetic -1.9 * r + 2 because the test compares
// exactly, and in single precision 2 - 1.9 need not equal 0.1f. The next test checks closeness to
// 0.1 separately.
INSTANTIATE_TEST_SUITE_P(
    Values, SvfResonance,
    ::testing::Values(ResonanceCase{"FullGivesOneTenth", 1.0f, (1.0f * -1.9f) + 2.0f},
                      ResonanceCase{"NegativeClampsToTwo", -3.0f, 2.0f},
                      ResonanceCase{"NaNGivesTwo", kNaNf, 2.0f},
                      ResonanceCase{"HalfGivesOnePointZeroFive", 0.5f, (0.5f * -1.9f) + 2.0f}),
    [](const auto& info) { return info.param.name; });

TEST(SvfResonance, FullResonanceIsOneTenthWithinSinglePrecision) {
  SvfFilterF32 f = new_svf_filter_f32(48000.0f);
  update_svf_f32_resonance(f, 500.0f, 1.0f);
  EXPECT_NEAR(f.k, 0.1f, 1e-7f);
}

// With A = 10^(dB/40), the function returns A^2 - 1 and sets k = 1 / (q * A). At 0 dB A is 1,
// which leaves 0 and 1 / 2 = 0.5.
TEST(SvfGain, ZeroDecibelsReturnsZeroAndUsesOneOverQ) {
  SvfFilter f = new_svf_filter(48000.0f);
  EXPECT_EQ(update_svf_gain_coefficients(f, 800.0, 2.0, 0.0), 0.0);
  EXPECT_EQ(f.k, 0.5);
}

// The clamp to 48 dB gives A = 10^1.2, about 15.85, so the return value is 10^2.4 - 1, about
// 250.2, and k is about 0.0315.
TEST(SvfGain, HundredDecibelsClampsToFortyEight) {
  SvfFilter f = new_svf_filter(48000.0f);
  const double returned = update_svf_gain_coefficients(f, 800.0, 2.0, 100.0);
  EXPECT_NEAR(returned, std::pow(10.0, 2.4) - 1.0, 1e-12 * std::pow(10.0, 2.4));
  EXPECT_DOUBLE_EQ(f.k, 1.0 / (2.0 * std::pow(10.0, 1.2)));
  // The same answer comes back when nothing changed.
  EXPECT_EQ(update_svf_gain_coefficients(f, 800.0, 2.0, 100.0), returned);
  // 48 dB is where the clamp ends, so asking for it outright must match the clamped request bit
  // for bit.
  EXPECT_EQ(update_svf_gain_coefficients(f, 800.0, 2.0, 48.0), returned);
}

TEST(SvfUpdate, EqualArgumentsLeaveTheRecordBitIdentical) {
  SvfFilter f = new_svf_filter(44100.0f);
  update_svf_coefficients(f, 1234.5, 3.0);
  const SvfFilter once = f;
  update_svf_coefficients(f, 1234.5, 3.0);
  EXPECT_TRUE(same_record(f, once));

  SvfFilterF32 s = new_svf_filter_f32(44100.0f);
  update_svf_f32_resonance(s, 1234.5f, 0.3f);
  const SvfFilterF32 single_once = s;
  update_svf_f32_resonance(s, 1234.5f, 0.3f);
  EXPECT_TRUE(same_record(s, single_once));
}

TEST(SvfUpdate, ADampingChangeAloneKeepsTheStoredTangent) {
  SvfFilter f = new_svf_filter(48000.0f);
  update_svf_coefficients(f, 2000.0, 1.0);
  f.g = 0.125;  // a tangent that a re-evaluation would overwrite
  // The cutoff is unchanged, so only k moves to 1 / 4, and a1 to a3 must be rebuilt from the
  // planted tangent.
  update_svf_coefficients(f, 2000.0, 4.0);
  EXPECT_EQ(f.g, 0.125);
  EXPECT_EQ(f.k, 0.25);
  expect_step_coefficients(f);
  // A new cutoff must evaluate the tangent again and replace the planted value.
  update_svf_coefficients(f, 2500.0, 4.0);
  EXPECT_DOUBLE_EQ(f.g, std::tan(2500.0 * std::numbers::pi / 48000.0));
}

TEST(SvfUpdate, NeverResetsTheIntegrators) {
  SvfFilter f = new_svf_filter(48000.0f);
  for (int i = 0; i < 50; ++i) step_svf(f, i % 7 == 0 ? 1.0 : 0.0);
  const double ic1 = f.ic1eq;
  const double ic2 = f.ic2eq;
  // If the state were zero, a reset would go unnoticed, so the test goes on only once the impulses
  // have left something in the integrators.
  ASSERT_NE(ic1, 0.0);
  update_svf_coefficients(f, 5000.0, 0.5);
  EXPECT_EQ(f.ic1eq, ic1);
  EXPECT_EQ(f.ic2eq, ic2);
}

// The trapezoidal filter keeps the analogue response at the prewarped
// cutoff: each of the three outputs has gain 1/k there.
struct ResponseCase {
  std::string name;
  double q;
  int output;  // 0 low, 1 band, 2 high
};

class SvfResponse : public ::testing::TestWithParam<ResponseCase> {};

// Since k = 1 / q, a gain of 1 / k at the cutoff is q itself, and the tolerances scale with it.
TEST_P(SvfResponse, GainAtTheCutoffIsQ) {
  const ResponseCase& c = GetParam();
  SvfFilter f = new_svf_filter(48000.0f);
  update_svf_coefficients(f, 1000.0, c.q);
  const double gain = testing::sine_amplitude(1000.0, 48000.0, [&](double x) {
    const SvfOutputs<double> out = step_svf(f, x);
    return c.output == 0 ? out.low : (c.output == 1 ? out.band : out.high);
  });
  EXPECT_NEAR(gain, c.q, 2e-3 * c.q);

  SvfFilterF32 s = new_svf_filter_f32(48000.0f);
  update_svf_f32_coefficients(s, 1000.0f, static_cast<float>(c.q));
  // The case's output number is stored directly as the response code, so the two numberings have
  // to agree.
  s.response = static_cast<std::uint8_t>(c.output);
  const double single_gain = testing::sine_amplitude(1000.0, 48000.0, [&](double x) {
    return static_cast<double>(process_svf_f32_sample(s, static_cast<float>(x)));
  });
  EXPECT_NEAR(single_gain, c.q, 5e-3 * c.q);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SvfResponse,
                         ::testing::Values(ResponseCase{"LowpassButterworth", 0.7071067811865476, 0},
                                           ResponseCase{"BandpassQ4", 4.0, 1},
                                           ResponseCase{"HighpassQ2", 2.0, 2}),
                         [](const auto& info) { return info.param.name; });

// All three outputs share one gain at the cutoff, but a constant input separates the lowpass from
// the other two. One second of samples lets the transient die away before the last output is read.
TEST(SvfResponse, LowpassPassesDcAndHighpassBlocksIt) {
  SvfFilter f = new_svf_filter(48000.0f);
  update_svf_coefficients(f, 500.0, 0.7);
  SvfOutputs<double> out{};
  for (int i = 0; i < 48000; ++i) out = step_svf(f, 1.0);
  EXPECT_NEAR(out.low, 1.0, 1e-9);
  EXPECT_NEAR(out.band, 0.0, 1e-9);
  EXPECT_NEAR(out.high, 0.0, 1e-9);
}

TEST(SvfResponse, AnyOtherResponseCodeGivesTheHighpass) {
  SvfFilterF32 a = new_svf_filter_f32(48000.0f);
  // The copy is taken before any sample runs, so both filters hold the same state and differ only
  // in the response code.
  SvfFilterF32 b = a;
  b.response = 7;
  for (int i = 0; i < 64; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    const SvfOutputs<float> reference = step_svf_f32(a, x);
    EXPECT_EQ(process_svf_f32_sample(b, x), reference.high);
  }
}

}  // namespace
}  // namespace velloran::filter

namespace velloran::filter {
namespace {

// The bell that the gain form serves: x + (A^2 - 1) k band reaches the
// requested gain in decibels at the cutoff.
TEST(SvfGain, TheBellReachesItsGainAtTheCutoff) {
  // The band output peaks at 1 / k at the cutoff, so the sum there is 1 + (A^2 - 1) = A^2. For 6
  // dB the factor is about 0.995 and the amplitude about 1.995, which is 6 dB again. For -12 dB
  // the factor is negative and the band is subtracted.
  for (double gain_db : {-12.0, 6.0, 18.0}) {
    SvfFilter f = new_svf_filter(48000.0f);
    const double bell = update_svf_gain_coefficients(f, 2000.0, 1.5, gain_db);
    const double amplitude = testing::sine_amplitude(2000.0, 48000.0, [&](double x) {
      return x + bell * f.k * step_svf(f, x).band;
    });
    EXPECT_NEAR(20.0 * std::log10(amplitude), gain_db, 0.02) << gain_db;
  }
}

}  // namespace
}  // namespace velloran::filter
