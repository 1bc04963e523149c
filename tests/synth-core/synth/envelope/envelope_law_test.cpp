// The ADSR laws: coefficients against mpmath within one unit in the last
// place, the clamping of the settings, and the stage transitions of both
// laws.

#include <bit>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"
#include "synth-core/synth/envelope/envelope_law.hpp"

namespace velloran::synth {
namespace {

// Counts how many representable doubles lie between two values. For finite numbers of the same
// sign the bit patterns, read as integers, are in the same order as the values, so neighbours
// differ by exactly 1.
std::int64_t ulp_distance(double a, double b) {
  const auto ia = std::bit_cast<std::int64_t>(a);
  const auto ib = std::bit_cast<std::int64_t>(b);
  return ia > ib ? ia - ib : ib - ia;
}

struct CoefficientCase {
  const char* name;
  float rate;
  AdsrConfig config;
};

class AccurateCoefficients : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(AccurateCoefficients, MatchExactValuesWithinOneUlp) {
  const CoefficientCase& c = GetParam();
  const AccurateEnvelope e = new_voice_adsr(c.config, c.rate);
  // The request is built from the settings stored in the envelope, not from the raw ones, so the
  // reference works on the values left after clamping. Hexadecimal floats carry each number over
  // without a decimal rounding, which a one-ulp comparison could not tolerate.
  const std::string request =
      fmt::format("adsr {} {} {} {} {}", fmt::format("{:a}", e.sample_rate),
                  fmt::format("{:a}", static_cast<double>(e.config.attack_ms)),
                  fmt::format("{:a}", static_cast<double>(e.config.decay_ms)),
                  fmt::format("{:a}", static_cast<double>(e.config.sustain)),
                  fmt::format("{:a}", static_cast<double>(e.config.release_ms)));
  const auto lines = test::run_python_reference(VELLORAN_NUMERIC_REFERENCE_SCRIPT, {request});
  ASSERT_EQ(lines.size(), 1u);
  // The single answer line holds four words in the order attack, decay, sustain, release.
  std::istringstream words(lines[0]);
  std::string a, d, s, r;
  words >> a >> d >> s >> r;
  EXPECT_LE(ulp_distance(e.attack_coefficient, test::parse_hex_double(a)), 1) << a;
  EXPECT_LE(ulp_distance(e.decay_coefficient, test::parse_hex_double(d)), 1) << d;
  EXPECT_LE(ulp_distance(e.sustain_coefficient, test::parse_hex_double(s)), 1) << s;
  EXPECT_LE(ulp_distance(e.release_coefficient, test::parse_hex_double(r)), 1) << r;
}

// The cases cover the ends of the sustain range and the shortest and longest times. clamped_inputs
// lies outside the limits and is compared at its clamped settings of 0.5, 1, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Settings, AccurateCoefficients,
    ::testing::Values(CoefficientCase{"defaults_48k", 48000.0f, {5.0f, 150.0f, 0.7f, 250.0f}},
                      CoefficientCase{"sustain_one", 48000.0f, {5.0f, 150.0f, 1.0f, 250.0f}},
                      CoefficientCase{"sustain_zero_44k1", 44100.0f, {12.5f, 900.0f, 0.0f, 4000.0f}},
                      CoefficientCase{"shortest_8k", 8000.0f, {0.5f, 1.0f, 0.3f, 2.0f}},
                      CoefficientCase{"longest_192k", 192000.0f, {20000.0f, 20000.0f, 0.05f, 30000.0f}},
                      CoefficientCase{"clamped_inputs", 96000.0f, {0.1f, 0.2f, 1.5f, 1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccurateEnvelope, DefaultsAt48kHzAreTheQuotedCoefficients) {
  const AccurateEnvelope e = new_voice_adsr({5.0f, 150.0f, 0.7f, 250.0f}, 48000.0f);
  // The times become sample counts: 5 ms is 240, 250 ms is 12000 and 150 ms is 7200. Writing
  // -expm1(-x) keeps the digits that 1 - exp(-x) would lose when x is this small, and exact
  // equality depends on using the same form.
  EXPECT_EQ(e.attack_coefficient, -std::expm1(-1.4663370687934272 / 240.0));
  EXPECT_EQ(e.release_coefficient, -std::expm1(-std::log(10001.0) / 12000.0));
  // The logarithm is of the ratio between the first and last distance to the decay's target, here
  // (0.3 + 0.001) / 0.001, about 301. The cast matters because 0.7f widened to binary64 is not the
  // same number as 0.7.
  EXPECT_EQ(e.decay_coefficient,
            -std::expm1(-std::log((1.0 - static_cast<double>(0.7f) + 0.001) / 0.001) / 7200.0));
}

struct ClampCase {
  const char* name;
  AdsrConfig raw;
  AdsrConfig want;
};

class SettingClamps : public ::testing::TestWithParam<ClampCase> {};

TEST_P(SettingClamps, TakeDefaultsThenRanges) {
  const ClampCase& c = GetParam();
  const AccurateEnvelope e = new_voice_adsr(c.raw, 48000.0f);
  EXPECT_EQ(e.config.attack_ms, c.want.attack_ms);
  EXPECT_EQ(e.config.decay_ms, c.want.decay_ms);
  EXPECT_EQ(e.config.sustain, c.want.sustain);
  EXPECT_EQ(e.config.release_ms, c.want.release_ms);
}

// An infinite time counts as unset and takes its default, so an infinite decay gives 150 ms while
// a finite 1e9 is held at 20000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingClamps,
    ::testing::Values(ClampCase{"raised_to_minimums", {0.1f, 0.5f, -1.0f, 1.0f}, {0.5f, 1.0f, 0.0f, 2.0f}},
                      ClampCase{"held_at_maximums", {30000.0f, 1e9f, 1.5f, 1e9f}, {20000.0f, 20000.0f, 1.0f, 30000.0f}},
                      ClampCase{"non_finite_defaults",
                                {NAN, INFINITY, NAN, -INFINITY},
                                {5.0f, 150.0f, 0.7f, 250.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccurateEnvelope, SampleRateIsSanitised) {
  EXPECT_EQ(new_voice_adsr({}, NAN).sample_rate, 48000.0);
  EXPECT_EQ(new_voice_adsr({}, 1000.0f).sample_rate, 8000.0);
  // At 8000 Hz an attack of 0.5 ms is 4 samples; below one sample the
  // divisor is held at 1.
  EXPECT_EQ(new_voice_adsr({0.5f, 150, 0.7f, 250}, 8000.0f).attack_coefficient, -std::expm1(-1.4663370687934272 / 4));
}

// Counts the steps taken in a stage, including the one that leaves it. The bound keeps a stage
// that never ends from hanging the test.
int steps_until(EnvelopeLaw& law, EnvelopeStage leave) {
  int n = 0;
  while (law.stage() == leave && n < 10000000) {
    step_envelope_law(law);
    ++n;
  }
  return n;
}

struct LawCase {
  const char* name;
  bool accurate;
};

// Runs the same expectations on the accurate and the legacy law, which are chosen by the flag
// given to build_envelope_law. Anything asserted here has to hold for both, so the exact
// coefficients are tested elsewhere.
class BothLaws : public ::testing::TestWithParam<LawCase> {};

TEST_P(BothLaws, AttackReachesOneInTheSetTime) {
  EnvelopeLaw law = build_envelope_law({5.0f, 150.0f, 0.7f, 250.0f}, GetParam().accurate, 48000.0f);
  law.set_stage(EnvelopeStage::Attack);
  const int n = steps_until(law, EnvelopeStage::Attack);
  // 5 ms at 48000 Hz is 240 steps. One step of tolerance allows for rounding at the crossing, but
  // the value must be exactly 1 once the stage is left.
  EXPECT_NEAR(n, 240, 1);
  EXPECT_EQ(law.value(), 1.0);
}

TEST_P(BothLaws, ANoteStartDuringReleaseRisesFromTheReleasedLevel) {
  EnvelopeLaw law = build_envelope_law({5.0f, 150.0f, 0.7f, 250.0f}, GetParam().accurate, 48000.0f);
  law.set_stage(EnvelopeStage::Attack);
  steps_until(law, EnvelopeStage::Attack);
  law.set_stage(EnvelopeStage::Release);
  // 2000 of the 12000 release samples leave the accurate law near 0.215. The two assertions below
  // make sure the level is neither close to silence nor close to full, so a restart from either
  // would show.
  for (int i = 0; i < 2000; ++i) step_envelope_law(law);
  const double released = law.value();
  ASSERT_GT(released, 0.1);
  ASSERT_LT(released, 0.9);
  law.set_stage(EnvelopeStage::Attack);
  const float first = step_envelope_law(law);
  // The first attack step has to rise a little from the released level. A restart from zero would
  // fail the lower bound and a jump to the top would fail the upper one.
  EXPECT_GT(first, released);
  EXPECT_LT(first, released + 0.05);
}

TEST_P(BothLaws, SustainZeroHandsOverAtZero) {
  EnvelopeLaw law = build_envelope_law({0.5f, 1.0f, 0.0f, 250.0f}, GetParam().accurate, 48000.0f);
  law.set_stage(EnvelopeStage::Attack);
  steps_until(law, EnvelopeStage::Attack);
  steps_until(law, EnvelopeStage::Decay);
  EXPECT_EQ(law.stage(), EnvelopeStage::Sustain);
  // The stored value may end the decay at or just below zero, so only an upper bound is checked.
  // The next step must still output exactly 0.
  EXPECT_LE(law.value(), 0.0);
  EXPECT_EQ(step_envelope_law(law), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Laws, BothLaws, ::testing::Values(LawCase{"accurate", true}, LawCase{"legacy", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the sustain at 1 the decay has nothing to fall through, so its first step hands over, and
// the level must be exactly 1 and not slightly below it.
TEST(AccurateEnvelope, SustainOneSnapsToExactlyOneOnTheFirstDecayStep) {
  EnvelopeLaw law = build_envelope_law({5.0f, 150.0f, 1.0f, 250.0f}, true, 48000.0f);
  law.set_stage(EnvelopeStage::Attack);
  steps_until(law, EnvelopeStage::Attack);
  ASSERT_EQ(law.stage(), EnvelopeStage::Decay);
  step_envelope_law(law);
  EXPECT_EQ(law.stage(), EnvelopeStage::Sustain);
  EXPECT_EQ(law.value(), 1.0);
}

TEST(EnvelopeLaws, ReleaseEndsAtTheLegacyFloorOrAtZero) {
  const AdsrConfig config{5.0f, 150.0f, 0.5f, 100.0f};
  EnvelopeLaw legacy = build_envelope_law(config, false, 48000.0f);
  EnvelopeLaw accurate = build_envelope_law(config, true, 48000.0f);
  // The level is written straight into each form so that both releases start from 0.5 without an
  // attack. std::get must name the form chosen by the flag above, because it throws for any other.
  std::get<LegacyEnvelope>(legacy.form).value = 0.5f;
  std::get<AccurateEnvelope>(accurate.form).value = 0.5;
  legacy.set_stage(EnvelopeStage::Release);
  accurate.set_stage(EnvelopeStage::Release);
  const int legacy_steps = steps_until(legacy, EnvelopeStage::Release);
  const int accurate_steps = steps_until(accurate, EnvelopeStage::Release);
  EXPECT_EQ(legacy.value(), 0.0);
  EXPECT_EQ(accurate.value(), 0.0);
  // The legacy law stops at 0.0001, a little before the accurate one
  // crosses zero on its way to -0.0001.
  EXPECT_LT(legacy_steps, accurate_steps);
  // A release from 1 to zero would take 4800 samples. Starting at 0.5 skips the time the law needs
  // to halve the level, 4800 * 0.6931 / 9.2104 or about 361 samples, which leaves about 4439.
  EXPECT_NEAR(accurate_steps, 4800 - 4800 * std::log(2.0) / std::log(10001.0), 2);
}

TEST(EnvelopeLaws, ReconfigureKeepsValueAndStage) {
  EnvelopeLaw law = build_envelope_law({5.0f, 150.0f, 0.7f, 250.0f}, true, 44100.0f);
  law.set_stage(EnvelopeStage::Attack);
  for (int i = 0; i < 50; ++i) step_envelope_law(law);
  const double value = law.value();
  // No rate is passed, so the envelope has to reuse its own 44100 Hz. The new attack of 50 ms is
  // then 50 * 44.1 = 2205 samples, while the attack under way goes on from the value it had.
  reconfigure_envelope_law(law, {50.0f, 150.0f, 0.2f, 250.0f});
  const auto& e = std::get<AccurateEnvelope>(law.form);
  EXPECT_EQ(law.value(), value);
  EXPECT_EQ(law.stage(), EnvelopeStage::Attack);
  EXPECT_EQ(e.sample_rate, 44100.0);
  EXPECT_EQ(e.attack_coefficient, -std::expm1(-1.4663370687934272 / (50.0 * 44.1)));
}

TEST(LegacyEnvelope, CoefficientsFollowTheBinary32Law) {
  const LegacyEnvelope e = new_voice_envelope_f32({0.01f, 150.0f, 1.0f, 250.0f}, 48000.0f);
  EXPECT_EQ(e.config.attack_ms, 0.5f);
  // The constants carry the f suffix because the expected value has to be computed in binary32
  // too; a double anywhere in the expression could round differently. The attack of 0.01 ms is
  // raised to 0.5 ms, which is 24 samples.
  EXPECT_EQ(e.attack_coefficient, 1.0f - std::exp(-1.466337f / 24.0f));
  // Sustain 1: ln(1) = 0 is replaced by 2^-23; in binary32 1 - exp(-2^-23 /
  // 7200) rounds to 0, which is harmless because the level already sits at
  // the sustain target.
  EXPECT_EQ(e.decay_coefficient, 1.0f - std::exp(-0x1p-23f / 7200.0f));
  LegacyEnvelope stepped = e;
  stepped.value = 1.0f;
  stepped.stage = EnvelopeStage::Decay;
  EXPECT_EQ(step_legacy_envelope(stepped), 1.0f);
  EXPECT_EQ(stepped.stage, EnvelopeStage::Sustain);
}

// The two sides hold different laws, and a copy must not turn one into the other, so it stops the
// process with the message matched here.
TEST(EnvelopeLawDeath, CheckpointTwinsOfDifferentLawsStop) {
  EnvelopeLaw a = build_envelope_law({}, true, 48000.0f);
  const EnvelopeLaw b = build_envelope_law({}, false, 48000.0f);
  EXPECT_DEATH(copy_envelope_law(a, b), "checkpoint envelope law is bound by its Program");
}

}  // namespace
}  // namespace velloran::synth
