// Contour planning and the contour node: stage lengths, exact stage ends,
// re-planning of a stage under way, gate edges, curved ramps and the memo
// shared by partial contours.

#include "synth-core/synth/envelope/contour.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/contour_node.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using Controls = std::array<float, kContourNodeControls>;

// Delay, attack, hold, decay, sustain, release, three curvatures, reset, level.
Controls contour(float attack_ms, float hold_ms = 0.0f, float decay_ms = 150.0f, float sustain = 0.7f,
                 float release_ms = 250.0f) {
  // Tests edit this array by position, so the order here must match the node: for instance c[4] is
  // the sustain, c[5] the release time, c[6] the attack curvature, c[9] the reset switch and c[10]
  // the output level. A level of 1 makes the node's output equal to the contour's value.
  return {0.0f, attack_ms, hold_ms, decay_ms, sustain, release_ms, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

// Samples until the contour leaves `stage`, counting the sample that leaves it.
std::uint64_t run_while(ContourState& s, const Controls& c, float gate, ContourStage stage,
                        std::vector<float>* out = nullptr) {
  std::uint64_t n = 0;
  // The cap ends the loop if the stage is never left, so a stuck contour fails on its count and
  // does not hang the run. If the contour is already in another stage, the result is 0.
  while (s.stage == stage && n < 10'000'000) {
    // The third argument is false because c is unchanged here. Tests that edit the controls pass
    // true on the sample that follows the edit.
    const float v = process_contour(s, c, false, gate);
    if (out) out->push_back(v);
    ++n;
  }
  return n;
}

struct AttackCase {
  std::string name;
  float attack_ms;
  float rate;
  std::uint64_t samples;
};

class ContourAttack : public ::testing::TestWithParam<AttackCase> {};

TEST_P(ContourAttack, LastsItsSamplesAndHoldsAtExactlyOne) {
  const AttackCase& p = GetParam();
  // The 20 ms hold lasts at least 882 samples at the rates used, so the 100 samples checked at the
  // end stay inside it and never reach the decay.
  const Controls c = contour(p.attack_ms, 20.0f);
  ContourState s = new_contour(c, p.rate);
  process_contour(s, c, false, 1.0f);  // the rising gate: delay 0 passes, attack starts
  ASSERT_EQ(s.stage, ContourStage::Attack);
  std::vector<float> out;
  // The sample that started the attack was taken before run_while, hence the extra 1. It is
  // missing from out as well, which holds the attack from its second sample on.
  const std::uint64_t samples = 1 + run_while(s, c, 1.0f, ContourStage::Attack, &out);
  EXPECT_EQ(samples, p.samples);
  EXPECT_EQ(s.stage, ContourStage::Hold);
  EXPECT_EQ(s.value, 1.0);
  ASSERT_GE(out.size(), 2u);
  // The sample before the last must still be below 1, which shows that the attack does not arrive
  // early and wait.
  EXPECT_LT(out[out.size() - 2], 1.0f);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(process_contour(s, c, false, 1.0f), 1.0f);
}

// Lengths are milliseconds times rate, rounded up: 10 ms at 48000 Hz is 480 exactly, while 1 ms at
// 44100 Hz is 44.1 and takes 45 samples.
INSTANTIATE_TEST_SUITE_P(Table, ContourAttack,
                         ::testing::Values(AttackCase{"TenMsAt48k", 10.0f, 48000.0f, 480},
                                           AttackCase{"FiveMsAt48k", 5.0f, 48000.0f, 240},
                                           AttackCase{"OneMsAt44k1RoundsUp", 1.0f, 44100.0f, 45}),
                         [](const auto& info) { return info.param.name; });

TEST(ContourAttack, ZeroMsReachesOneInTheFirstSample) {
  const Controls c = contour(0.0f, 10.0f);
  ContourState s = new_contour(c, 48000.0f);
  EXPECT_EQ(process_contour(s, c, false, 1.0f), 1.0f);
  EXPECT_EQ(s.stage, ContourStage::Hold);
  // A 0 ms hold passes within a sample too: attack and hold both zero.
  const Controls z = contour(0.0f, 0.0f);
  ContourState t = new_contour(z, 48000.0f);
  // After two samples both empty stages are behind and the 150 ms decay is under way.
  process_contour(t, z, false, 1.0f);
  process_contour(t, z, false, 1.0f);
  EXPECT_EQ(t.stage, ContourStage::Decay);
}

TEST(ContourReplan, SustainEditGlidesOverTheDecayTime) {
  Controls c = contour(1.0f, 0.0f, 150.0f, 0.7f);
  ContourState s = new_contour(c, 48000.0f);
  // Attack and decay take 48 + 7200 samples, well below the bound of 20000. The early exit stops
  // on the first sustained sample.
  for (int i = 0; i < 20000 && s.stage != ContourStage::Sustain; ++i) process_contour(s, c, false, 1.0f);
  ASSERT_EQ(s.stage, ContourStage::Sustain);
  EXPECT_EQ(static_cast<float>(s.value), 0.7f);
  // Editing the sustain while it is being held sends the contour back into the decay stage, which
  // then ramps from 0.7 to 0.9 over the full decay time.
  c[4] = 0.9f;
  std::vector<float> glide;
  glide.push_back(process_contour(s, c, true, 1.0f));
  EXPECT_EQ(s.stage, ContourStage::Decay);
  // The sample that carried the edit already belongs to the glide, so it adds 1. The total is 150
  // ms at 48000 Hz, or 7200 samples.
  const std::uint64_t samples = 1 + run_while(s, c, 1.0f, ContourStage::Decay, &glide);
  EXPECT_EQ(samples, 7200u);
  EXPECT_EQ(s.stage, ContourStage::Sustain);
  EXPECT_EQ(glide.back(), 0.9f);
  for (std::size_t i = 1; i < glide.size(); ++i) ASSERT_GE(glide[i], glide[i - 1]);
  // A straight glide from 0.7 to 0.9 is near 0.8 at its middle. The bound would catch a jump that
  // reaches the new level early.
  EXPECT_LT(glide[glide.size() / 2], 0.81f);
}

// The first release is 250 ms, or 12000 samples, and the edit comes after 4800 of them. The new
// 500 ms count from the start of the release and not from the edit, so 24000 samples pass in all
// and 19200 of them remain at the edit.
TEST(ContourReplan, LengthenedReleaseEndsAtTheNewTimeFromItsStart) {
  Controls c = contour(1.0f);
  ContourState s = new_contour(c, 48000.0f);
  for (int i = 0; i < 20000; ++i) process_contour(s, c, false, 1.0f);
  ASSERT_EQ(s.stage, ContourStage::Sustain);
  process_contour(s, c, false, 0.0f);
  ASSERT_EQ(s.stage, ContourStage::Release);
  // Starts at 1 because the sample with the falling gate has already taken the first release step.
  std::uint64_t samples = 1;
  for (; samples < 4800; ++samples) process_contour(s, c, false, 0.0f);
  const double level = s.value;
  c[5] = 500.0f;
  process_contour(s, c, true, 0.0f);
  ++samples;
  EXPECT_LT(s.value, level);  // continues from where it was
  // One step covers only 1/19200 of the remaining fall, so the level may drop by far less than one
  // percent. A larger drop would be an audible jump at the edit.
  EXPECT_GT(s.value, level * 0.99);
  samples += run_while(s, c, 0.0f, ContourStage::Release);
  EXPECT_EQ(samples, 24000u);
  EXPECT_EQ(s.stage, ContourStage::Idle);
  EXPECT_EQ(s.value, 0.0);
}

TEST(ContourGate, FallingDuringASilentDelayGoesIdle) {
  Controls c = contour(5.0f);
  // A delay of 100 ms is 4800 samples, so the gate falls after 50 samples while the contour is
  // still silent. There is no level to release, and the contour goes straight to idle.
  c[0] = 100.0f;
  ContourState s = new_contour(c, 48000.0f);
  for (int i = 0; i < 50; ++i) process_contour(s, c, false, 1.0f);
  ASSERT_EQ(s.stage, ContourStage::Delay);
  EXPECT_EQ(process_contour(s, c, false, 0.0f), 0.0f);
  EXPECT_EQ(s.stage, ContourStage::Idle);
}

// The release is 100 samples into its 12000 when the gate rises again, so the level is still about
// 0.694. Without a reset the attack covers the remaining 0.306 in 480 steps, and its first output
// is about 0.6948. With a reset it starts from 0 and the first output is 1/480, or about 0.0021.
TEST(ContourGate, RetriggerResetsTheLevelOnlyWhenAsked) {
  for (float reset : {0.0f, 1.0f}) {
    Controls c = contour(10.0f);
    c[9] = reset;
    ContourState s = new_contour(c, 48000.0f);
    for (int i = 0; i < 20000; ++i) process_contour(s, c, false, 1.0f);
    for (int i = 0; i < 100; ++i) process_contour(s, c, false, 0.0f);
    ASSERT_EQ(s.stage, ContourStage::Release);
    const double before = s.value;
    // Keeps the two expected results far apart, so neither branch can pass with the other's
    // behaviour.
    ASSERT_GT(before, 0.5);
    const float first = process_contour(s, c, false, 1.0f);
    EXPECT_EQ(s.stage, ContourStage::Attack);
    if (reset >= 0.5f) {
      EXPECT_NEAR(first, 1.0 / 480.0, 1e-7);
    } else {
      EXPECT_NEAR(first, before + (1.0 - before) / 480.0, 1e-7);
    }
  }
}

TEST(ContourNode, LevelScalesTheOutputButNotTheValue) {
  Controls c = contour(10.0f);
  c[10] = 2.0f;
  ContourState s = new_contour(c, 48000.0f);
  float out = 0.0f;
  // 480 samples are exactly the 10 ms attack, so the last output is taken where the value has just
  // reached 1.
  for (int i = 0; i < 480; ++i) out = process_contour(s, c, false, 1.0f);
  EXPECT_EQ(out, 2.0f);
  EXPECT_EQ(s.value, 1.0);
}

TEST(ContourNode, NoteStartEntersDelayAsOnARisingGate) {
  Controls c = contour(10.0f);
  ContourState s = new_contour(c, 48000.0f);
  // The edit comes after the contour was built, so only start_contour_note can bring the 20 ms
  // into the state.
  c[1] = 20.0f;
  start_contour_note(s, c);
  EXPECT_EQ(s.controls.attack_ms, 20.0f);
  // The note start marks the gate as high, so the high gate on the next sample is not a second
  // rising edge.
  EXPECT_TRUE(s.gate_high);
  process_contour(s, c, false, 1.0f);
  EXPECT_EQ(s.stage, ContourStage::Attack);
  // 20 ms at 48000 Hz is 960 samples, which shows that the attack was planned from the new time.
  EXPECT_EQ(s.length, 960u);
}

TEST(ContourCurve, CurvedAttackFollowsItsLawAndEndsExactly) {
  Controls c = contour(10.0f);
  c[6] = 3.0f;
  ContourState s = new_contour(c, 48000.0f);
  std::vector<float> out;
  process_contour(s, c, false, 1.0f);
  // run_while collects only its own samples, so the one that started the attack is stored by hand
  // to make 480.
  out.push_back(static_cast<float>(s.value));
  run_while(s, c, 1.0f, ContourStage::Attack, &out);
  ASSERT_EQ(out.size(), 480u);
  for (std::size_t k = 0; k + 1 < out.size(); ++k) {
    // Entry k is the value after k + 1 steps. With a curvature of 3 the ramp stays low at first:
    // halfway it is expm1(1.5) / expm1(3), about 0.182, where a straight ramp would be at 0.5. The
    // last entry is left out of the loop because it has to be exactly 1 and not merely close.
    const double expected = std::expm1(3.0 * static_cast<double>(k + 1) / 480.0) / std::expm1(3.0);
    ASSERT_NEAR(out[k], expected, 1e-6) << k;
  }
  EXPECT_EQ(out.back(), 1.0f);
}

struct CurveCase {
  std::string name;
  std::uint64_t steps;
  float curvature;
  double growth;
  double increment;
};

class CurveStepRatio : public ::testing::TestWithParam<CurveCase> {};

// The two numbers drive a ramp from 0 to 1 by the rule value + value * growth + increment. For two
// steps with curvature -4, growth is about -0.8647 and increment about 0.8808, so the value goes
// from 0 to 0.8808 and then to 1. With no curvature the growth is 0 and the increment is simply
// one over the steps.
TEST_P(CurveStepRatio, MatchesItsLaw) {
  const CurveCase& p = GetParam();
  const CurveStep step = curve_step_ratio(p.steps, p.curvature);
  EXPECT_DOUBLE_EQ(step.growth, p.growth);
  EXPECT_DOUBLE_EQ(step.increment, p.increment);
}

INSTANTIATE_TEST_SUITE_P(Table, CurveStepRatio,
                         ::testing::Values(CurveCase{"FourStraight", 4, 0.0f, 0.0, 0.25},
                                           CurveCase{"ZeroStepsCountAsOne", 0, 0.0f, 0.0, 1.0},
                                           CurveCase{"CurvedOneStep", 1, 2.0f, std::expm1(2.0), 1.0},
                                           CurveCase{"CurvedTwoSteps", 2, -4.0f, std::expm1(-2.0),
                                                     std::expm1(-2.0) / std::expm1(-4.0)}),
                         [](const auto& info) { return info.param.name; });

struct LengthCase {
  std::string name;
  float ms;
  double rate;
  std::uint64_t length;
};

class ContourStageLength : public ::testing::TestWithParam<LengthCase> {};

// An exact product must not be lifted to the next sample: 10 ms at 44100 Hz stays 441. The huge
// case would need about 1.5e13 samples and is held at the largest 32-bit value, and a negative
// time counts as no time.
TEST_P(ContourStageLength, RoundsUpAndCaps) {
  EXPECT_EQ(contour_stage_length(GetParam().ms, GetParam().rate), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Table, ContourStageLength,
                         ::testing::Values(LengthCase{"Zero", 0.0f, 48000.0, 0},
                                           LengthCase{"Exact", 10.0f, 44100.0, 441},
                                           LengthCase{"Fraction", 1.0f, 44100.0, 45},
                                           LengthCase{"Negative", -3.0f, 48000.0, 0},
                                           LengthCase{"CappedAtTheWord", 1e10f, 1536000.0, 4294967295u}),
                         [](const auto& info) { return info.param.name; });

TEST(ContourState, RateAndControlsAreSanitised) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These are the nine shaping controls alone, without reset and level. NaN and out-of-range
  // values are mixed on purpose: a NaN takes the field's own default, such as 150 for the decay,
  // while a finite value moves to the nearest limit, such as 9 to 8 for a curvature.
  const std::array<float, 9> raw = {nan, 30000.0f, -1.0f, nan, 2.0f, 40000.0f, 9.0f, -9.0f, nan};
  EXPECT_EQ(new_contour_state(raw, nan).sample_rate, 48000.0);
  EXPECT_EQ(new_contour_state(raw, 2000000.0f).sample_rate, 1536000.0);
  EXPECT_EQ(new_contour_state(raw, 100.0f).sample_rate, 8000.0);
  const ContourState s = new_contour_state(raw, 48000.0f);
  EXPECT_EQ(s.stage, ContourStage::Idle);
  EXPECT_EQ(s.value, 0.0);
  const ContourControls& c = s.controls;
  EXPECT_EQ(c.delay_ms, 0.0f);
  EXPECT_EQ(c.attack_ms, 20000.0f);
  EXPECT_EQ(c.hold_ms, 0.0f);
  EXPECT_EQ(c.decay_ms, 150.0f);
  EXPECT_EQ(c.sustain, 1.0f);
  EXPECT_EQ(c.release_ms, 30000.0f);
  EXPECT_EQ(c.attack_curvature, 8.0f);
  EXPECT_EQ(c.decay_curvature, -8.0f);
  EXPECT_EQ(c.release_curvature, 0.0f);
}

TEST(ContourMemo, PartialsWithEqualSettingsShareOneSlot) {
  const Controls c = contour(10.0f);
  ContourMemo memo;
  ContourState a = new_contour(c, 48000.0f);
  ContourState b = new_contour(c, 48000.0f);
  // Both contours plan through the same memo, one after the other, so the second should find the
  // ramps that the first left behind.
  start_contour_delay(a, false, &memo);
  step_contour(a, &memo);
  start_contour_delay(b, false, &memo);
  step_contour(b, &memo);
  int used = 0;
  // A slot with a step count of 0 is unused. Without sharing, the two contours would fill four
  // slots and not two.
  for (const ContourCurveSlot& slot : memo.slots) used += slot.steps != 0 ? 1 : 0;
  // The delay (one flat step) and the attack (480 steps).
  EXPECT_EQ(used, 2);
  EXPECT_EQ(memo.last.steps, 480u);
  EXPECT_EQ(a.ramp.increment, b.ramp.increment);
  EXPECT_EQ(a.value, b.value);
}

TEST(ContourMemo, NegativeZeroCurvatureIsKeptApartButRampsTheSame) {
  Controls c = contour(10.0f);
  ContourMemo memo;
  ContourState plain = new_contour(c, 48000.0f);
  // -0.0f compares equal to 0.0f, so only the sign bit tells the two settings apart. The memo has
  // to look at the bits for its last entry to change here, while the resulting ramp must not
  // depend on that sign.
  c[6] = -0.0f;
  ContourState negative = new_contour(c, 48000.0f);
  start_contour_delay(plain, false, &memo);
  step_contour(plain, &memo);
  EXPECT_FALSE(std::signbit(memo.last.curvature));
  start_contour_delay(negative, false, &memo);
  step_contour(negative, &memo);
  EXPECT_TRUE(std::signbit(memo.last.curvature));
  EXPECT_EQ(plain.ramp.growth, negative.ramp.growth);
  EXPECT_EQ(plain.ramp.increment, negative.ramp.increment);
}

TEST(ContourMemo, RemembersSanitisedControlsByBits) {
  ContourMemo memo;
  ContourState s = new_contour(contour(10.0f), 48000.0f);
  // The attack of 99999 is out of range, so its sanitised value of 20000 differs from the raw one
  // and shows which of the two reached the state.
  std::array<float, 9> raw = {0.0f, 99999.0f, 0.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f};
  refresh_contour_plan_memo(s, &memo, raw);
  EXPECT_TRUE(memo.controls_valid);
  EXPECT_EQ(s.controls.attack_ms, 20000.0f);
  // Same bits: the remembered (here deliberately altered) sanitised values are used.
  memo.sanitized.attack_ms = 7.0f;
  refresh_contour_plan_memo(s, &memo, raw);
  EXPECT_EQ(s.controls.attack_ms, 7.0f);
  // One changed control is enough to drop the remembered set, and the altered 7 ms must not
  // survive it.
  raw[1] = 12.0f;
  refresh_contour_plan_memo(s, &memo, raw);
  EXPECT_EQ(s.controls.attack_ms, 12.0f);
}

TEST(ContourNode, RendersWithoutAllocating) {
  Controls c = contour(3.0f, 1.0f, 20.0f, 0.5f, 30.0f);
  c[6] = 2.0f;
  c[8] = -3.0f;
  ContourState s = new_contour(c, 48000.0f);
  ContourMemo memo;
  ContourState partial = new_contour(c, 48000.0f);
  // The scope opens only after the states and the memo exist, so it counts what rendering itself
  // allocates.
  test::AllocationScope scope;
  float sum = 0.0f;
  for (int i = 0; i < 20000; ++i) {
    // The sustain changes every 1000 samples and the gate every 4000. Attack, hold and decay take
    // 144 + 48 + 960 = 1152 samples and the release 1440, so each gate phase is long enough to run
    // its stages out, with edits landing along the way.
    c[4] = (i / 1000) % 2 ? 0.4f : 0.6f;
    const float gate = (i / 4000) % 2 ? 0.0f : 1.0f;
    sum += process_contour(s, c, true, gate);
    // The memo takes the first nine controls only. The span is a view of the array, so passing it
    // allocates nothing.
    refresh_contour_plan_memo(partial, &memo, std::span<const float>(c).first(9));
    step_contour(partial, &memo);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(sum, 0.0f);
}

}  // namespace
}  // namespace velloran::synth
