// Coloured noise node: SplitMix64 seeding, reproducible white draws, the seed
// and shift clamps, amplitude, the reset edge, note starts, checkpoint copies
// and an allocation-free render with a control moving every sample.

#include "synth-core/synth/modular/nodes/colored_noise_node.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using Controls = std::array<float, kNoiseNodeControls>;
using Inputs = std::array<float, kNoiseNodeInputs>;

// Checks a noise node that writes three outputs per sample: audio, shaped noise before amplitude
// and offset, and the white draw behind them. Tests build a state from a band count, an identity,
// controls and a design flag, then pass it through render, which advances it in place. Two states
// agree only if their generators started from the same word and have run equally far, so many
// tests render a second state as the reference. Controls are positional: amplitude, slope, range
// start, range end, reference, seed, restart on note, offset.
Controls controls_with_seed(float seed, float restart = 0.0f) {
  return {1.0f, -3.0103f, 20.0f, 20000.0f, 1000.0f, seed, restart, 0.0f};
}

// Input 5 multiplies the amplitude, so its resting value is 1, not 0. Input 0 is the reset and
// inputs 1 to 4 are shifts.
constexpr Inputs kIdle{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

// Inputs stay the same for the whole call. The state is taken by reference, so a second call
// continues the sequence where the first stopped.
std::vector<std::array<float, 3>> render(NoiseNodeState& state, const Controls& c, int samples,
                                         Inputs inputs = kIdle) {
  std::vector<std::array<float, 3>> out(samples);
  for (auto& frame : out) process_colored_noise(state, inputs, c, frame);
  return out;
}

// Keeps only output 2, which does not depend on the shaping and so can be compared between
// different band counts and designs.
std::vector<float> whites(const std::vector<std::array<float, 3>>& frames) {
  std::vector<float> out;
  for (const auto& f : frames) out.push_back(f[2]);
  return out;
}

TEST(ColoredNoiseNode, SeedZeroStartsWithSplitMix64) {
  const NoiseNodeState state = new_noise_node_state(8, 0, controls_with_seed(0.0f), false, 48000.0f);
  // Identity 0 and seed 0 make the seed word 0, so the first generator word must be SplitMix64's
  // first output from state 0.
  EXPECT_EQ(state.generator[0], 0xe220a8397b1dcdafULL);
}

TEST(ColoredNoiseNode, WhiteDrawsAreTwentyFourBitUniformsInMinusOneToOne) {
  NoiseNodeState state = new_noise_node_state(8, 77, controls_with_seed(3.0f), true, 48000.0f);
  float lowest = 1.0f;
  float highest = -1.0f;
  for (const auto& f : render(state, controls_with_seed(3.0f), 20000)) {
    ASSERT_GE(f[2], -1.0f);
    ASSERT_LT(f[2], 1.0f);
    // Multiples of 2^-23.
    ASSERT_EQ(std::ldexp(f[2], 23), std::round(std::ldexp(f[2], 23)));
    lowest = std::min(lowest, f[2]);
    highest = std::max(highest, f[2]);
  }
  EXPECT_LT(lowest, -0.99f);
  EXPECT_GT(highest, 0.99f);
}

TEST(ColoredNoiseNode, EqualIdentityAndSeedGiveEqualWhiteInEveryVoice) {
  const Controls c = controls_with_seed(1234.0f);
  NoiseNodeState first = new_noise_node_state(16, 9, c, false, 48000.0f);
  // Band count, design and sample rate all differ from the first state, yet the white must match
  // because identity and seed are the same.
  NoiseNodeState second = new_noise_node_state(32, 9, c, true, 44100.0f);
  render(second, c, 100);  // the second voice has run on; a restart realigns it
  restart_noise_node(second, c);
  EXPECT_EQ(whites(render(first, c, 256)), whites(render(second, c, 256)));
  NoiseNodeState other = new_noise_node_state(16, 10, c, false, 48000.0f);
  // The first state has already drawn 256 samples, so it is restarted to compare both identities
  // from their opening draws.
  restart_noise_node(first, c);
  EXPECT_NE(whites(render(first, c, 64)), whites(render(other, c, 64)));
}

struct SeedCase {
  std::string name;
  float seed;
  float same_as;
};

class ColoredNoiseSeeds : public ::testing::TestWithParam<SeedCase> {};

// Each row pairs a seed with another that must produce the same sequence. In the last row,
// 4294967295 is not representable as a float and rounds to 2^32, so both seeds lie above the
// 32-bit word and meet at its maximum.
TEST_P(ColoredNoiseSeeds, ActLikeTheirSaturatedWord) {
  const SeedCase& c = GetParam();
  NoiseNodeState a = new_noise_node_state(4, 5, controls_with_seed(c.seed), false, 48000.0f);
  NoiseNodeState b = new_noise_node_state(4, 5, controls_with_seed(c.same_as), false, 48000.0f);
  EXPECT_EQ(whites(render(a, controls_with_seed(c.seed), 32)), whites(render(b, controls_with_seed(c.same_as), 32)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColoredNoiseSeeds,
    ::testing::Values(SeedCase{"NegativeIsZero", -5.0f, 0.0f},
                      SeedCase{"NaNIsZero", std::numeric_limits<float>::quiet_NaN(), 0.0f},
                      SeedCase{"FractionTruncates", 7.9f, 7.0f},
                      SeedCase{"AboveWordSaturates", 1e12f, 4294967295.0f}),
    [](const auto& info) { return info.param.name; });

TEST(ColoredNoiseNode, SeedWordHoldsIdentityAboveTheSeed) {
  // The identity fills the upper 32 bits and the seed the lower 32, so a seed cannot run into the
  // identity. 16777215 is 2^24 - 1, which a float holds exactly.
  EXPECT_EQ(noise_seed_word(3, 16777215.0f), (3ULL << 32) | 16777215ULL);
  NoiseNodeState low = new_noise_node_state(4, 5, controls_with_seed(0.0f), false, 48000.0f);
  NoiseNodeState high = new_noise_node_state(4, 5, controls_with_seed(16777215.0f), false, 48000.0f);
  EXPECT_NE(whites(render(low, controls_with_seed(0.0f), 16)),
            whites(render(high, controls_with_seed(16777215.0f), 16)));
}

struct ShiftCase {
  std::string name;
  Inputs inputs;
  NoiseControls expected;
};

class ColoredNoiseShifts : public ::testing::TestWithParam<ShiftCase> {};

// The slope input is added, so -3 + 1.5 = -1.5. The frequency inputs are semitones that scale by
// 2^(s/12): 12 doubles 100 to 200 and -12 halves 500 to 250. Shifts are limited to 192 either way,
// so 300 scales by 2^16 = 65536.
TEST_P(ColoredNoiseShifts, ScaleTheirFrequency) {
  const ShiftCase& c = GetParam();
  const Controls controls = {1.0f, -3.0f, 100.0f, 8000.0f, 500.0f, 0.0f, 0.0f, 0.0f};
  const NoiseControls got = resolve_noise_node_controls(controls, c.inputs);
  EXPECT_FLOAT_EQ(got.slope, c.expected.slope);
  EXPECT_FLOAT_EQ(got.range_start, c.expected.range_start);
  EXPECT_FLOAT_EQ(got.range_end, c.expected.range_end);
  EXPECT_FLOAT_EQ(got.reference, c.expected.reference);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColoredNoiseShifts,
    ::testing::Values(
        ShiftCase{"Unshifted", {0, 0, 0, 0, 0, 1}, {-3.0f, 100.0f, 8000.0f, 500.0f}},
        ShiftCase{"OctaveUpDoublesStart", {0, 1.5f, 12, 0, 0, 1}, {-1.5f, 200.0f, 8000.0f, 500.0f}},
        ShiftCase{"ThreeHundredActsAs192", {0, 0, 300, -300, 0, 1}, {-3.0f, 100.0f * 65536.0f, 8000.0f / 65536.0f, 500.0f}},
        ShiftCase{"OctaveDownHalvesReference", {0, 0, 0, 0, -12, 1}, {-3.0f, 100.0f, 8000.0f, 250.0f}}),
    [](const auto& info) { return info.param.name; });

TEST(ColoredNoiseNode, AmplitudeAndOffsetShapeAudioButNotRaw) {
  Controls c = controls_with_seed(42.0f);
  c[0] = 2.0f;
  c[7] = 0.25f;
  NoiseNodeState up = new_noise_node_state(8, 1, c, true, 48000.0f);
  NoiseNodeState down = new_noise_node_state(8, 1, c, true, 48000.0f);
  Inputs inverted = kIdle;
  inverted[5] = -1.0f;
  const auto a = render(up, c, 64);
  const auto b = render(down, c, 64, inverted);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i][1], b[i][1]);
    // Doubling a float is exact, so only adding the offset rounds, and the expected value can be
    // compared without a tolerance.
    EXPECT_EQ(a[i][0], 2.0f * a[i][1] + 0.25f);
    EXPECT_EQ(b[i][0], -2.0f * b[i][1] + 0.25f);
  }
}

TEST(ColoredNoiseNode, ResetRestartsOnlyAtItsRisingEdge) {
  const Controls c = controls_with_seed(8.0f);
  NoiseNodeState state = new_noise_node_state(8, 2, c, false, 48000.0f);
  NoiseNodeState fresh = new_noise_node_state(8, 2, c, false, 48000.0f);
  const auto opening = render(fresh, c, 40);
  // Moves the state 17 samples on, so matching the opening again requires a real restart.
  render(state, c, 17);
  Inputs held = kIdle;
  held[0] = 1.0f;
  // Held high for 40 samples: one restart, then the sequence runs on.
  const auto after = render(state, c, 40, held);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i][1], opening[i][1]) << i;
    EXPECT_EQ(after[i][2], opening[i][2]) << i;
  }
}

TEST(ColoredNoiseNode, NoteStartRestartsOnlyWhenAsked) {
  for (float restart : {0.0f, 1.0f}) {
    const Controls c = controls_with_seed(99.0f, restart);
    NoiseNodeState state = new_noise_node_state(8, 4, c, true, 48000.0f);
    NoiseNodeState reference = new_noise_node_state(8, 4, c, true, 48000.0f);
    const auto first_note = whites(render(state, c, 30));
    // Renders 60 samples without a note start, so its second half is what the first state should
    // play when the restart control is off.
    const auto continued = whites(render(reference, c, 60));
    start_noise_note(state, c);
    const auto second_note = whites(render(state, c, 30));
    if (restart >= 0.5f) {
      EXPECT_EQ(second_note, first_note);
    } else {
      EXPECT_EQ(second_note, std::vector<float>(continued.begin() + 30, continued.end()));
    }
  }
}

TEST(ColoredNoiseNode, CheckpointCopyRunsOnIdentically) {
  const Controls c = controls_with_seed(5.0f);
  NoiseNodeState source = new_noise_node_state(32, 6, c, true, 48000.0f);
  render(source, c, 123);
  // Built with another identity and seed, so the twin can match only if the copy replaces its
  // generator state. Its band count equals the source's.
  NoiseNodeState twin = new_noise_node_state(32, 0, controls_with_seed(0.0f), true, 48000.0f);
  copy_noise_node_state(twin, source);
  EXPECT_EQ(render(twin, c, 64), render(source, c, 64));
}

TEST(ColoredNoiseNode, RendersWithoutAllocatingWhileAControlMoves) {
  for (bool physical : {false, true}) {
    Controls c = controls_with_seed(1.0f);
    NoiseNodeState state = new_noise_node_state(32, 3, c, physical, 48000.0f);
    std::array<float, 3> out{};
    Inputs inputs = kIdle;
    test::AllocationScope scope;
    for (int i = 0; i < 2000; ++i) {
      // The slope sweeps from -6 to 5.9 and the range start shift from -12 to 11, so the shaping
      // has new settings at each sample. The reset is high for 5 samples in every 500, giving four
      // restarts that must not allocate either.
      c[1] = -6.0f + static_cast<float>(i % 120) * 0.1f;
      inputs[2] = static_cast<float>(i % 24) - 12.0f;
      inputs[0] = (i % 500) < 5 ? 1.0f : 0.0f;
      process_colored_noise(state, inputs, c, out);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(out[0]));
  }
}

}  // namespace
}  // namespace velloran::synth
