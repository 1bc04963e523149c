/*
 * Tests a two-channel equalizer biquad from its settings through to its output samples. Creation
 * and update sanitise raw settings, store them and design coefficients from the stored values; an
 * update redesigns when a stored value changes and leaves the running state alone. The design
 * functions are also called directly, past that sanitising, to check their own guards and their
 * exact or near-exact identities. Frequency response and sample output are compared with SciPy
 * through an external reference program.
 */
#include "filter-core/equalizer_biquad.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reference.hpp"

namespace velloran::filter {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares the raw bytes, so equality means bit-identical coefficients: 0.0 and -0.0 count as
// different, and two NaNs with the same bits count as equal.
bool same_coefficients(const BiquadCoefficients& a, const BiquadCoefficients& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

EqualizerSettings settings(double f, double gain, double q, EqualizerMode mode) {
  return {f, gain, q, mode};
}

struct RateCase {
  std::string name;
  float rate;
  double expected;
};

class EqualizerRate : public ::testing::TestWithParam<RateCase> {};

// The rate is given as a float and stored as a double. NaN falls back to 48000, and other rates
// are clamped to 8000 to 384000.
TEST_P(EqualizerRate, IsSanitisedAtCreation) {
  const EqualizerBiquad b =
      new_equalizer_biquad(settings(1000, 0, 1, EqualizerMode::peak), GetParam().rate);
  EXPECT_EQ(b.sample_rate, GetParam().expected);
  for (double s : b.state) EXPECT_EQ(s, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, EqualizerRate,
                         ::testing::Values(RateCase{"NaNGives48000",
                                                    std::numeric_limits<float>::quiet_NaN(),
                                                    48000.0},
                                           RateCase{"LowRaisedTo8000", 4000.0f, 8000.0},
                                           RateCase{"HighLoweredTo384000", 500000.0f, 384000.0},
                                           RateCase{"AcceptedRateKept", 44100.0f, 44100.0}),
                         [](const auto& info) { return info.param.name; });

struct SettingsCase {
  std::string name;
  EqualizerSettings raw;
  double frequency;
  double gain_db;
  double q;
};

class EqualizerSettingsSanitising : public ::testing::TestWithParam<SettingsCase> {};

// Creation and update must sanitise alike. The updated filter starts from a frequency, gain, Q and
// mode that differ from those in the cases, so the update really has to redesign.
TEST_P(EqualizerSettingsSanitising, StoresTheSanitisedValues) {
  const SettingsCase& c = GetParam();
  const EqualizerBiquad created = new_equalizer_biquad(c.raw, 48000.0f);
  EqualizerBiquad updated =
      new_equalizer_biquad(settings(3000, 3, 2, EqualizerMode::high_shelf), 48000.0f);
  update_equalizer_biquad(updated, c.raw);
  // The cast gives both pointers the same type, without which the braced list would not deduce.
  for (const EqualizerBiquad* b : {&created, static_cast<const EqualizerBiquad*>(&updated)}) {
    EXPECT_EQ(b->frequency, c.frequency);
    EXPECT_EQ(b->gain_db, c.gain_db);
    EXPECT_EQ(b->q, c.q);
    EXPECT_EQ(b->mode, c.raw.mode);
  }
  const EqualizerSettings clean{c.frequency, c.gain_db, c.q, c.raw.mode};
  EXPECT_TRUE(same_coefficients(created.coefficients, design_equalizer_biquad(clean, 48000.0)));
  EXPECT_TRUE(same_coefficients(updated.coefficients, created.coefficients));
}

// At 48000 Hz the upper frequency limit is 21600, which is 0.45 of the rate. Frequency has a floor
// of 20, gain a ceiling of 24 dB, and Q a range of 0.1 to 24. NaN is replaced rather than clamped:
// 1000 Hz, 0 dB and Q 0.707.
INSTANTIATE_TEST_SUITE_P(
    Values, EqualizerSettingsSanitising,
    ::testing::Values(
        SettingsCase{"TenHertzRaisedToTwenty", settings(10, 0, 1, EqualizerMode::peak), 20, 0, 1},
        SettingsCase{"AboveTheLimit", settings(30000, 0, 1, EqualizerMode::peak), 21600, 0, 1},
        SettingsCase{"NaNFrequency", settings(kNaN, 0, 1, EqualizerMode::lowpass), 1000, 0, 1},
        SettingsCase{"GainClampedTo24", settings(500, 30, 1, EqualizerMode::peak), 500, 24, 1},
        SettingsCase{"NaNGainIsZero", settings(500, kNaN, 1, EqualizerMode::low_shelf), 500, 0, 1},
        SettingsCase{"ZeroQRaised", settings(500, 1, 0, EqualizerMode::peak), 500, 1, 0.1},
        SettingsCase{"LargeQLowered", settings(500, 1, 100, EqualizerMode::highpass), 500, 1, 24},
        SettingsCase{"NaNQIsButterworth", settings(500, 1, kNaN, EqualizerMode::peak), 500, 1,
                     0.707}),
    [](const auto& info) { return info.param.name; });

TEST(EqualizerUpdate, SteadySettingsDoNoDesignWork) {
  const EqualizerSettings s = settings(700, 4, 1.5, EqualizerMode::peak);
  EqualizerBiquad b = new_equalizer_biquad(s, 48000.0f);
  const BiquadCoefficients designed = b.coefficients;
  update_equalizer_biquad(b, s);
  // This alone proves little, since a redesign from the same settings would give the same
  // coefficients. The marker that follows settles it.
  EXPECT_TRUE(same_coefficients(b.coefficients, designed));
  // A marker that only a redesign would overwrite.
  b.coefficients = {9, 9, 9, 9, 9};
  update_equalizer_biquad(b, s);
  EXPECT_EQ(b.coefficients.b0, 9.0);
  // A raw value that sanitises to the stored one is steady too.
  update_equalizer_biquad(b, settings(700, 4, 1.5, EqualizerMode::peak));
  EXPECT_EQ(b.coefficients.b0, 9.0);
}

TEST(EqualizerUpdate, ChangingOnlyTheModeRedesigns) {
  EqualizerBiquad b = new_equalizer_biquad(settings(700, 0, 1.5, EqualizerMode::lowpass), 48000.0f);
  // The marker shows that a redesign took place. Frequency, gain and Q stay equal, so the mode by
  // itself has to trigger it.
  b.coefficients = {9, 9, 9, 9, 9};
  update_equalizer_biquad(b, settings(700, 0, 1.5, EqualizerMode::highpass));
  EXPECT_EQ(b.mode, EqualizerMode::highpass);
  EXPECT_TRUE(same_coefficients(b.coefficients, design_highpass_biquad(48000.0, 700, 1.5)));
}

TEST(EqualizerUpdate, ARedesignKeepsTheState) {
  EqualizerBiquad b = new_equalizer_biquad(settings(700, 6, 1, EqualizerMode::peak), 48000.0f);
  // Fills the filter memory with non-zero history, so a redesign that cleared the state would be
  // noticed. Dropping that history in mid-signal would make the output jump.
  for (int i = 0; i < 10; ++i) process_equalizer_frame(b, 0.1 * i, -0.2 * i);
  const auto state = b.state;
  update_equalizer_biquad(b, settings(2000, -6, 3, EqualizerMode::low_shelf));
  EXPECT_EQ(b.state, state);
}

TEST(EqualizerDesign, ZeroDecibelPeakIsUnity) {
  for (double f : {40.0, 1000.0, 15000.0}) {
    const BiquadCoefficients c = design_peak_biquad(48000.0, f, 2.0, 0.0);
    // With no gain the numerator and denominator polynomials coincide, so the response is 1 at any
    // frequency. Equality is exact, not merely close.
    EXPECT_EQ(c.b0, 1.0) << f;
    EXPECT_EQ(c.b1, c.a1) << f;
    EXPECT_EQ(c.b2, c.a2) << f;
  }
}

TEST(EqualizerDesign, LowpassHasUnityGainAtDc) {
  for (double f : {20.0, 440.0, 5000.0, 21000.0}) {
    for (double q : {0.1, 0.707, 10.0}) {
      const BiquadCoefficients c = design_lowpass_biquad(48000.0, f, q);
      // At DC, z = 1 and the gain is (b0 + b1 + b2) / (1 + a1 + a2). Comparing the two sums avoids
      // a division that would magnify rounding: for a 20 Hz corner both sums are tiny.
      EXPECT_NEAR(c.b0 + c.b1 + c.b2, 1.0 + c.a1 + c.a2, 1e-15) << f << " " << q;
    }
  }
}

TEST(EqualizerDesign, HighpassBlocksDc) {
  const BiquadCoefficients c = design_highpass_biquad(48000.0, 300.0, 0.9);
  // A zero numerator sum puts a zero at z = 1, which removes a constant input.
  EXPECT_NEAR(c.b0 + c.b1 + c.b2, 0.0, 1e-15);
}

struct GuardCase {
  std::string name;
  EqualizerSettings s;
  double rate;
  bool identity;
};

class EqualizerDesignGuards : public ::testing::TestWithParam<GuardCase> {};

// Raw values go straight to the design function here. The flag says whether the result must be the
// pass-through {1, 0, 0, 0, 0}, and the coefficients have to be finite either way.
TEST_P(EqualizerDesignGuards, NonFiniteInputsGiveTheIdentity) {
  const GuardCase& c = GetParam();
  const BiquadCoefficients got = design_equalizer_biquad(c.s, c.rate);
  EXPECT_EQ(same_coefficients(got, BiquadCoefficients{1, 0, 0, 0, 0}), c.identity);
  for (double v : {got.b0, got.b1, got.b2, got.a1, got.a2}) EXPECT_TRUE(std::isfinite(v));
}

// NaN or infinity in a value that the mode uses gives the identity. A NaN gain on a lowpass does
// not, because gain plays no part in that design. Finite but extreme values, such as 1e9 Hz or a
// zero rate, must still give a real filter.
INSTANTIATE_TEST_SUITE_P(
    Inputs, EqualizerDesignGuards,
    ::testing::Values(
        GuardCase{"NaNRate", settings(1000, 3, 1, EqualizerMode::peak), kNaN, true},
        GuardCase{"NaNFrequency", settings(kNaN, 3, 1, EqualizerMode::high_shelf), 48000, true},
        GuardCase{"InfiniteQ", settings(1000, 3, INFINITY, EqualizerMode::lowpass), 48000, true},
        GuardCase{"NaNGainOfAShelf", settings(1000, kNaN, 1, EqualizerMode::low_shelf), 48000,
                  true},
        GuardCase{"NaNGainOfALowpassIsUnused", settings(1000, kNaN, 1, EqualizerMode::lowpass),
                  48000, false},
        GuardCase{"FrequencyBeyondNyquistIsClamped",
                  settings(1e9, 3, 1, EqualizerMode::peak), 48000, false},
        GuardCase{"ZeroRateIsRaisedToOne", settings(0.2, 3, 1e9, EqualizerMode::peak), 0, false}),
    [](const auto& info) { return info.param.name; });

// scipy.signal.freqz evaluates each design at its corner: the published
// cookbook responses.
struct ResponseCase {
  std::string name;
  EqualizerSettings s;
  double probe;  // Hz
  double expected_db;
  double tolerance_db;
};

class EqualizerCookbook : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(EqualizerCookbook, MatchesScipyFreqz) {
  const ResponseCase& c = GetParam();
  const double fs = 48000.0;
  const BiquadCoefficients k = design_equalizer_biquad(c.s, fs);
  // The {} format prints a double with enough digits to read back exactly, so the script evaluates
  // the same coefficients.
  const std::vector<double> db = testing::run_reference(
      "freqz", fmt::format("{} {} {} {} {} {} {}\n", fs, c.probe, k.b0, k.b1, k.b2, k.a1, k.a2));
  ASSERT_EQ(db.size(), 1u);
  EXPECT_NEAR(db[0], c.expected_db, c.tolerance_db);
}

INSTANTIATE_TEST_SUITE_P(
    Designs, EqualizerCookbook,
    ::testing::Values(
        ResponseCase{"PeakBoostAtCentre", settings(1000, 9, 2, EqualizerMode::peak), 1000, 9,
                     1e-9},
        ResponseCase{"PeakCutAtCentre", settings(3500, -12, 0.5, EqualizerMode::peak), 3500, -12,
                     1e-9},
        ResponseCase{"LowShelfAtDc", settings(200, 6, 0.7071, EqualizerMode::low_shelf), 1e-3, 6,
                     1e-6},
        ResponseCase{"LowShelfHalfGainAtCorner", settings(200, 6, 0.7071, EqualizerMode::low_shelf),
                     200, 3, 1e-9},
        ResponseCase{"HighShelfAtNyquist", settings(5000, -8, 0.7071, EqualizerMode::high_shelf),
                     24000, -8, 1e-9},
        ResponseCase{"HighShelfHalfGainAtCorner",
                     settings(5000, -8, 0.7071, EqualizerMode::high_shelf), 5000, -4, 1e-9},
        ResponseCase{"LowpassMinusThreeAtCutoff", settings(1000, 0, 0.7071, EqualizerMode::lowpass),
                     1000, -3.0103, 2e-3},
        ResponseCase{"HighpassMinusThreeAtCutoff",
                     settings(4000, 0, 0.7071, EqualizerMode::highpass), 4000, -3.0103, 2e-3},
        ResponseCase{"LowpassResonantPeakIsQ", settings(2000, 0, 4, EqualizerMode::lowpass), 2000,
                     20 * std::log10(4.0), 1e-9}),
    [](const auto& info) { return info.param.name; });

TEST(EqualizerFrame, MatchesScipyLfilterOnEachChannel) {
  EqualizerBiquad b =
      new_equalizer_biquad(settings(900, 5, 1.3, EqualizerMode::peak), 48000.0f);
  std::vector<double> left;
  std::vector<double> right;
  for (int i = 0; i < 64; ++i) {
    // The channels get different signals, a sine with a spike on the left and a lone impulse on
    // the right, so leakage or shared state between them would show up.
    left.push_back(std::sin(0.3 * i) + (i == 5 ? 1.0 : 0.0));
    right.push_back(i == 0 ? 1.0 : 0.0);
  }
  const BiquadCoefficients& c = b.coefficients;
  // The reference program reads the five coefficients on one line and the samples on the next, and
  // filters one channel per run.
  auto reference = [&c](const std::vector<double>& x) {
    std::string input = fmt::format("{} {} {} {} {}\n", c.b0, c.b1, c.b2, c.a1, c.a2);
    for (double v : x) input += fmt::format("{} ", v);
    return testing::run_reference("lfilter", input + "\n");
  };
  const std::vector<double> want_left = reference(left);
  const std::vector<double> want_right = reference(right);
  ASSERT_EQ(want_left.size(), left.size());
  ASSERT_EQ(want_right.size(), right.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Frames have to run in order, because the state left by one frame feeds the next.
    const auto [l, r] = process_equalizer_frame(b, left[i], right[i]);
    EXPECT_NEAR(l, want_left[i], 1e-12) << i;
    EXPECT_NEAR(r, want_right[i], 1e-12) << i;
  }
}

}  // namespace
}  // namespace velloran::filter
