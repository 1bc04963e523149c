// Additive oscillator: the Nyquist fade, phase restarts, the partial sum,
// envelope depth, signed levels, the shared memo and an allocation-free
// render of 64 partials.

#include "synth-core/synth/modular/nodes/additive_node.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Checks an additive oscillator by comparing its samples with sines worked out in binary64, and by
// looking into its state. A flat control vector from additive_controls goes first to new_additive,
// which builds the state, and then to process_additive, which returns one sample per call and
// moves the state on. Because phases and envelopes carry over between calls, the number of earlier
// calls matters to the expected values. Phases are counted in cycles, so expected values multiply
// them by kTwoPi.
constexpr double kTwoPi = 6.283185307179586;

// The field order matters, since the tests fill this by position: {3.0f, -0.5f, 0.25f} is ratio,
// level and phase offset, and the rest keep their defaults. With amount 0 the envelope has no
// effect on the partial's weight.
struct Partial {
  float ratio = 1.0f;
  float level = 1.0f;
  float offset = 0.0f;
  float amount = 0.0f;
  float attack_ms = 5.0f;
  float sustain = 0.7f;
};

// Lays out 7 shared controls followed by 14 per partial, so field f of partial k sits at 7 + 14k +
// f. Partial 0's sustain is therefore at 7 + 8 = 15. Tests that index or slice the vector rely on
// this layout.
std::vector<float> additive_controls(const std::vector<Partial>& partials, float start_phase = 0.0f) {
  std::vector<float> c = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, start_phase, 0.0f};
  for (const Partial& p : partials) {
    const std::array<float, 14> row = {p.ratio, p.level, p.offset, p.amount, 0.0f, p.attack_ms, 0.0f,
                                       150.0f,  p.sustain, 250.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    c.insert(c.end(), row.begin(), row.end());
  }
  return c;
}

// Frequency goes in input 0 and the gate in input 4; the inputs between them stay at 0.
std::array<float, kAdditiveInputs> note(float hz, float gate = 1.0f) { return {hz, 0.0f, 0.0f, 0.0f, gate}; }

struct FadeCase {
  std::string name;
  double increment;
  double weight;
};

class PartialFade : public ::testing::TestWithParam<FadeCase> {};

// The weight falls from 1 to 0 as the increment's magnitude goes from 0.4 to 0.45. At 0.42, t =
// (0.45 - 0.42) / 0.05 = 0.6 and 3t² - 2t³ = 1.08 - 0.432 = 0.648. The sign is ignored, and NaN
// has to give silence.
TEST_P(PartialFade, SmoothstepsToSilenceNearNyquist) {
  EXPECT_NEAR(partial_nyquist_weight(GetParam().increment), GetParam().weight, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Table, PartialFade,
                         ::testing::Values(FadeCase{"Low", 0.1, 1.0}, FadeCase{"AtPointFour", 0.4, 1.0},
                                           FadeCase{"PointFourTwo", 0.42, 0.648},
                                           FadeCase{"NegativePointFourTwo", -0.42, 0.648},
                                           FadeCase{"AtPointFourFive", 0.45, 0.0}, FadeCase{"Above", 0.7, 0.0},
                                           FadeCase{"NaN", std::nan(""), 0.0}),
                         [](const auto& info) { return info.param.name; });

// Each phase starts at start phase times ratio, wrapped: 0.25 * 3 = 0.75, 0.25 * 2.5 = 0.625 and
// 0.25 * -0.5 = -0.125, which wraps to 0.875. These values are exact in binary, so equality is a
// fair test.
TEST(AdditiveNode, RestartPhaseFollowsEachRatio) {
  const auto controls = additive_controls({{3.0f}, {2.5f}, {-0.5f}}, 0.25f);
  AdditiveState state = new_additive(3, false, controls, 48000.0f);
  EXPECT_EQ(state.bank.partials[0].phase, 0.75);
  EXPECT_EQ(state.bank.partials[1].phase, 0.625);
  EXPECT_EQ(state.bank.partials[2].phase, 0.875);  // negative wraps into [0, 1)
}

TEST(AdditiveNode, SumsItsPartialsFromThePhaseBeforeTheStep) {
  auto controls = additive_controls({{1.0f, 1.0f}, {3.0f, -0.5f, 0.25f}});
  AdditiveState state = new_additive(2, false, controls, 48000.0f);
  for (int n = 0; n < 200; ++n) {
    const float got = process_additive(state, note(1000.0f), controls, false, 48000.0);
    const double t = n * 1000.0 / 48000.0;
    // Sample n uses the phase before it advances, so sample 0 has both phases at 0 and gives 0 -
    // 0.5 * sin(pi/2) = -0.5. The offset is added to the wrapped phase, not multiplied by the
    // ratio.
    const double want = std::sin(kTwoPi * t) - 0.5 * std::sin(kTwoPi * (std::fmod(3.0 * t, 1.0) + 0.25));
    ASSERT_NEAR(got, want, 1e-5) << n;
  }
}

TEST(AdditiveNode, PartialsNearNyquistAreFadedAndSilent) {
  // 0.42 and 0.45 of the rate at 48 kHz: 20160 Hz and 21600 Hz.
  for (const auto& [ratio, weight] : {std::pair{20.16f, 0.648}, std::pair{21.6f, 0.0}}) {
    auto controls = additive_controls({{ratio, 1.0f, 0.25f}});  // offset 0.25: the first sample is sin(pi/2)
    AdditiveState state = new_additive(1, false, controls, 48000.0f);
    EXPECT_NEAR(process_additive(state, note(1000.0f), controls, false, 48000.0), weight, 1e-4) << ratio;
  }
}

TEST(AdditiveNode, EnvelopeAmountSetsTheDepth) {
  for (const float amount : {0.0f, 0.5f, 1.0f}) {
    auto controls = additive_controls({{1.0f, 1.0f, 0.25f, amount, 10.0f}});
    AdditiveState state = new_additive(1, true, controls, 48000.0f);
    // Frequency 0 holds the phase at 0.25 so the output is the weight itself.
    const float first = process_additive(state, note(0.0f), controls, false, 48000.0);
    // A 10 ms attack is 480 samples at 48 kHz, so the first sample has risen by 1/480. With amount
    // 0.5 the expected weight is 0.5/480 + 0.5, about 0.501.
    const double envelope = 1.0 / 480.0;
    EXPECT_NEAR(first, envelope * amount + (1.0 - amount), 1e-6) << amount;
    // Starts above any expected output so that the first sample replaces it. The loop covers a
    // held gate and then a falling one, and the weight must not drop below 1 - amount in either.
    float lowest = 2.0f;
    for (int i = 0; i < 30000; ++i) {
      lowest = std::min(lowest, process_additive(state, note(0.0f, i < 20000 ? 1.0f : 0.0f), controls, false, 48000.0));
    }
    EXPECT_GE(lowest, (1.0f - amount) - 1e-6f) << amount;
  }
}

TEST(AdditiveNode, SignedLevelInvertsAndZeroLevelIsSkipped) {
  auto up = additive_controls({{1.0f, 1.0f, 0.1f}});
  auto down = additive_controls({{1.0f, -1.0f, 0.1f}});
  auto none = additive_controls({{1.0f, 0.0f, 0.1f}});
  AdditiveState a = new_additive(1, false, up, 48000.0f);
  AdditiveState b = new_additive(1, false, down, 48000.0f);
  AdditiveState c = new_additive(1, false, none, 48000.0f);
  for (int i = 0; i < 50; ++i) {
    const float x = process_additive(a, note(440.0f), up, false, 48000.0);
    // Flipping the level's sign must negate the sample exactly, so this compares without a
    // tolerance.
    EXPECT_EQ(process_additive(b, note(440.0f), down, false, 48000.0), -x);
    EXPECT_EQ(process_additive(c, note(440.0f), none, false, 48000.0), 0.0f);
  }
  // The skipped partial's envelope still ran.
  EXPECT_EQ(c.bank.partials[0].contour.stage, ContourStage::Attack);
}

TEST(AdditiveNode, NoteStartEnvelopesStartEveryPartial) {
  auto controls = additive_controls({{1.0f}, {2.0f}});
  AdditiveState state = new_additive(2, true, controls, 48000.0f);
  // The span skips the 7 shared controls and begins at partial 0's row. No sample is rendered
  // afterwards, so the checks see the state just as the note start leaves it.
  start_partial_envelopes(state.bank, std::span<const float>(controls).subspan(7));
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(state.bank.partials[k].contour.stage, ContourStage::Delay);
    EXPECT_TRUE(state.bank.partials[k].gate);
  }
}

TEST(AdditiveNode, PartialsWithEqualEnvelopesShareTheMemo) {
  std::vector<Partial> partials(16, Partial{1.0f, 0.1f, 0.0f, 1.0f, 7.0f});
  auto controls = additive_controls(partials);
  AdditiveState state = new_additive(16, true, controls, 48000.0f);
  process_additive(state, note(100.0f), controls, false, 48000.0);
  int used = 0;
  // A slot with zero steps counts as empty. A 7 ms attack is 0.007 * 48000 = 336 steps, and all 16
  // partials must find that one entry instead of adding their own.
  for (const ContourCurveSlot& slot : state.bank.memo.slots) used += slot.steps != 0 ? 1 : 0;
  EXPECT_EQ(used, 2);  // the flat delay step and the 336-step attack
  EXPECT_EQ(state.bank.memo.last.steps, 336u);
}

TEST(AdditiveNode, CopiedBankRendersIdentically) {
  auto controls = additive_controls({{1.0f, 0.5f, 0.0f, 1.0f}, {2.0f, 0.5f, 0.0f, 0.5f}});
  AdditiveState source = new_additive(2, true, controls, 48000.0f);
  for (int i = 0; i < 777; ++i) process_additive(source, note(220.0f), controls, false, 48000.0);
  AdditiveState twin = new_additive(2, true, controls, 48000.0f);
  copy_partial_bank(twin.bank, source.bank);
  // The bank copy takes only the bank, so the frequency kept beside it is carried over separately
  // before the twin is compared.
  twin.frequency = source.frequency;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(process_additive(twin, note(220.0f), controls, false, 48000.0),
              process_additive(source, note(220.0f), controls, false, 48000.0));
  }
}

TEST(AdditiveNode, SixtyFourPartialsRenderWithoutAllocating) {
  std::vector<Partial> partials;
  // The highest partial is 64 * 110 = 7040 Hz, well under the fade's start at 0.4 * 48000 = 19200
  // Hz, so none is faded out. The attacks cycle through 3, 4, 5 and 6 ms, giving the memo several
  // curves to hold.
  for (int k = 0; k < 64; ++k) partials.push_back({static_cast<float>(k + 1), 1.0f / (k + 1), 0.0f, 0.5f, 3.0f + k % 4});
  auto controls = additive_controls(partials);
  AdditiveState state = new_additive(64, true, controls, 48000.0f);
  // Opened after the vectors and the state are built, so that only rendering is counted.
  test::AllocationScope scope;
  double energy = 0.0;
  for (int i = 0; i < 4000; ++i) {
    controls[7 + 8] = (i / 500) % 2 ? 0.4f : 0.8f;  // partial 0's sustain moves
    const float x = process_additive(state, note(110.0f, (i / 1500) % 2 ? 0.0f : 1.0f), controls, true, 48000.0);
    energy += static_cast<double>(x) * x;
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace velloran::synth
