// The stereo chorus: voice counts held to one..four, tempo-locked rates and
// their floor, voices fading in, non-finite values replaced, mix 0 passing
// the input while the lines keep filling, the longest settings at every
// rate, reset and allocation-free frames.

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/spatial/stereo_chorus.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;

std::string single_node(const std::string& parameters) {
  return effect_runs::single_kind_node(R"("stereo_chorus")", parameters);
}

// The defaults in parameter order.
std::vector<double> defaults() { return {3, 0.65, 3.2, 9, 7, 0.9, 110, 0, 0.18, 120, 9600, 1, 0, 0.36, 0}; }

// voices is the raw parameter and expected the count after limiting. It is a double because the
// applied values are stored as doubles.
struct VoiceCase {
  std::string name;
  double voices;
  double expected;
};
class ChorusVoices : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(ChorusVoices, CountIsHeldToOneToFour) {
  std::vector<double> v = defaults();
  v[0] = GetParam().voices;
  const StereoChorus c = new_stereo_chorus(48000.0f, v);
  EXPECT_EQ(c.applied[0], GetParam().expected);
  // A new chorus has its weights at their final values, 1 for a playing voice and 0 for a silent
  // one, with no fade at the start.
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(c.weights[k].current, k < GetParam().expected ? 1.0 : 0.0) << k;
  }
}

// NaN becomes one voice, the lower limit, and not the default of three. Other non-finite
// parameters fall back to their defaults, as the refresh test further down shows.
INSTANTIATE_TEST_SUITE_P(Counts, ChorusVoices,
                         ::testing::Values(VoiceCase{"ZeroPlaysOne", 0, 1}, VoiceCase{"Two", 2, 2},
                                           VoiceCase{"NinePlaysFour", 9, 4}, VoiceCase{"Above255", 300, 4},
                                           VoiceCase{"NaNPlaysOne", std::nan(""), 1}),
                         [](const auto& info) { return info.param.name; });

TEST(StereoChorus, ZeroVoicesSoundsExactlyLikeOne) {
  std::vector<double> zero = defaults(), one = defaults();
  zero[0] = 0;
  one[0] = 1;
  StereoChorus a = new_stereo_chorus(48000.0f, zero), b = new_stereo_chorus(48000.0f, one);
  // Both instances get the same frames and the results are compared exactly, so a count of 0 must
  // leave no trace anywhere in the signal path.
  for (const StereoFrame& f : noise(4000, 6)) {
    ASSERT_EQ(process_stereo_chorus(a, true, f.left, f.right), process_stereo_chorus(b, true, f.left, f.right));
  }
}

// With a cycle length in beats, the rate is tempo / 60 / cycle_beats, held to 0.02..12 Hz.
struct RateCase {
  std::string name;
  double cycle_beats;
  double tempo;
  double expected_hz;
};
class ChorusRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ChorusRate, FollowsTheTempoWithinItsRange) {
  std::vector<double> v = defaults();
  v[14] = GetParam().cycle_beats;
  StereoChorus c = new_stereo_chorus(48000.0f, v);
  // The tempo is set before any frame is processed, which is what allows the increment to jump
  // instead of glide.
  set_stereo_chorus_tempo(c, GetParam().tempo);
  EXPECT_DOUBLE_EQ(stereo_chorus_rate(c.applied, GetParam().tempo), GetParam().expected_hz);
  // Not started yet: the increment snaps to the new rate.
  EXPECT_DOUBLE_EQ(c.increment.current, GetParam().expected_hz / 48000.0);
}

INSTANTIATE_TEST_SUITE_P(Tempos, ChorusRate,
                         ::testing::Values(RateCase{"FourBeatsAt120", 4, 120, 0.5},
                                           RateCase{"SixteenBeatsAt15ClampedUp", 16, 15, 0.02},
                                           RateCase{"QuarterBeatAt300ClampedDown", 0.25, 300, 12},
                                           RateCase{"FreeRate", 0, 90, 0.65}),
                         [](const auto& info) { return info.param.name; });

TEST(StereoChorus, ATempoChangeAfterTheStartGlides) {
  std::vector<double> v = defaults();
  v[14] = 4;
  StereoChorus c = new_stereo_chorus(48000.0f, v);
  // One frame marks the chorus as started. Without it the new tempo would snap and the comparison
  // of current with target would fail.
  process_stereo_chorus(c, true, 0, 0);
  set_stereo_chorus_tempo(c, 240);
  // 240 / 60 / 4 is 1 Hz, stored as cycles per frame.
  EXPECT_DOUBLE_EQ(c.increment.target, 1.0 / 48000.0);
  EXPECT_LT(c.increment.current, c.increment.target);
  // A negative or infinite tempo is dropped and the last good one stays, so the increment never
  // derives from an unusable value.
  set_stereo_chorus_tempo(c, -5);  // ignored
  set_stereo_chorus_tempo(c, std::numeric_limits<double>::infinity());
  EXPECT_EQ(c.tempo, 240);
}

TEST(StereoChorus, MoreVoicesFadeInOverAbout18Milliseconds) {
  std::vector<double> v = defaults();
  v[0] = 1;
  StereoChorus c = new_stereo_chorus(48000.0f, v);
  process_stereo_chorus(c, true, 0, 0);
  v[0] = 3;
  // The voice count rises only after a frame has run, so the weights have to glide. Right after
  // the next frame, voice two stands at 1 - exp(-1/864), about 0.0012: above zero but far from a
  // jump.
  refresh_stereo_chorus(c, v);
  process_stereo_chorus(c, true, 0, 0);
  EXPECT_GT(c.weights[1].current, 0.0);
  EXPECT_LT(c.weights[1].current, 0.01);
  // One time constant is 18 ms (864 frames): 1 - 1/e of the way.
  for (int n = 1; n < 864; ++n) process_stereo_chorus(c, true, 0, 0);
  EXPECT_NEAR(c.weights[1].current, 1.0 - std::exp(-1.0), 1e-3);
  // Voices added together follow the same curve, so their weights match exactly; the fourth, still
  // unused, stays at zero.
  EXPECT_EQ(c.weights[2].current, c.weights[1].current);
  EXPECT_EQ(c.weights[3].current, 0.0);
}

TEST(StereoChorus, ANonFiniteDepthFromARefreshIsTheDefault) {
  StereoChorus c = new_stereo_chorus(48000.0f, defaults());
  std::vector<double> v = defaults();
  v[2] = std::numeric_limits<double>::infinity();
  v[1] = std::nan("");
  // Each value is checked on its own: applied holds the replacements the processor works with, not
  // the raw numbers passed in.
  refresh_stereo_chorus(c, v);
  EXPECT_EQ(c.applied[2], 3.2);
  EXPECT_EQ(c.applied[1], 0.65);
}

TEST(StereoChorus, MixZeroReturnsTheInputWhileTheLinesKeepFilling) {
  EffectRuntime runtime = run(single_node(R"({"mix":0})"));
  const std::vector<StereoFrame> input = noise(3000, 7);
  for (const StereoFrame& in : input) {
    const StereoFrame out = process_effect_frame(runtime, in);
    // Bit-exact, so at mix 0 not even a rounding error from the wet path may reach the output.
    ASSERT_EQ(out.left, in.left);
    ASSERT_EQ(out.right, in.right);
  }
  // Node 1 of the single-node graph holds the chorus. std::get throws if the node holds another
  // processor type, which fails the test instead of reading the wrong state.
  const StereoChorus& c = std::get<StereoChorus>(std::get<KindProcessor>(runtime.nodes[1].processor));
  // Delay 1 is the newest sample in a line, so it must equal the last input. Because the lines
  // fill even at mix 0, raising the mix later finds recent signal rather than silence.
  EXPECT_EQ(sample_at_delay(c.history[0], 1), input.back().left);
  EXPECT_GT(c.history[1].nonzero, 0u);
}

TEST(StereoChorus, TheLongestSettingsStayInsideTheLinesAtEveryRate) {
  // The 48 ms base delay alone is 384 samples at 8 kHz and 18432 at 384 kHz, so the line length
  // has to follow the rate, with room for the spread and the sweep on top.
  for (const float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f}) {
    EffectRuntime runtime = run(single_node(
        R"({"base_delay_ms":48,"tap_spread_ms":18,"mod_depth_ms":12,"lfo_rate_hz":12,"voices":4,"mix":1})"),
        rate);
    for (const StereoFrame& in : noise(20000, 2)) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right)) << rate;
    }
  }
}

TEST(StereoChorus, ResetClearsTheLinesAndSnapsEveryValue) {
  EffectRuntime runtime = run(single_node(R"({"mix":1})"));
  for (const StereoFrame& in : noise(5000, 1)) process_effect_frame(runtime, in);
  // c below refers into the runtime, so its fields are checked before more frames run and change
  // them.
  reset_effect_runtime(runtime, true);
  const StereoChorus& c = std::get<StereoChorus>(std::get<KindProcessor>(runtime.nodes[1].processor));
  EXPECT_EQ(c.lfo_phase, 0.0);
  EXPECT_FALSE(c.started);
  EXPECT_EQ(c.mix.current, c.mix.target);
  // At mix 1 only the wet signal is heard. With silent input, a sample left over in a line would
  // come out as a non-zero frame.
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(process_effect_frame(runtime, {0, 0}).left, 0.0f) << n;
}

// The compiler predicts how many blocks the runtime will allocate, and this compares the
// prediction with a real build. A buffer added to the chorus must be added to its storage count
// too, or the two numbers part.
TEST(StereoChorus, BuildsExactlyTheAllocationsItsStorageCounts) {
  for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
    auto compiled = compile_effect_graph(parse(single_node("{}")), rate);
    // Has to stop the test on failure, because compiled is dereferenced right after.
    ASSERT_TRUE(compiled.has_value());
    const std::uint64_t planned = compiled->storage.allocations;
    const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
    EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned)) << rate;
  }
}

TEST(StereoChorus, FramesAndResetsAllocateNothing) {
  EffectRuntime runtime = run(single_node(R"({"cycle_beats":2,"wave_shape":0.5})"));
  // With two beats per cycle, tempo 97 gives about 0.81 Hz, so the counted frames also run the
  // tempo-locked path.
  runtime.tempo = 97;
  const std::vector<StereoFrame> input = noise(5000, 4);
  // Opened after the runtime and the input exist, so that their own allocations are not counted.
  // The second pass covers the first frames after a reset.
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx
