// The pattern delay: base times from tempo divisions, taps placed by their
// factors (checked with scipy's peak finder), mix 0 passing the input bit
// for bit, bounded feedback at the maximum with full crossfeed, silent
// taps, the feedback tap's crossfade, reset and allocation-free frames.

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/delay/pattern_delay.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;

std::string single_node(const std::string& parameters) {
  return effect_runs::single_kind_node(R"("pattern_delay")", parameters);
}

// Node 0 is the input, so the effect sits at index 1. The reference points into `runtime` and is
// valid only while that lives; a node of another kind makes std::get throw.
PatternDelay& delay_of(EffectRuntime& runtime) {
  return std::get<PatternDelay>(std::get<KindProcessor>(runtime.nodes[1].processor));
}

// `expected_ms` comes from the tempo when `division` is above zero: division 4 is an eighth, 30000
// / 120 = 250 ms, and division 7 a sixteenth, 15000 / 320 = 46.875 ms. Otherwise `base_ms` is
// used.
struct BaseCase {
  std::string name;
  double base_ms;
  double division;
  double tempo;
  double expected_ms;
};
class PatternBase : public ::testing::TestWithParam<BaseCase> {};

TEST_P(PatternBase, FollowsTheDivisionOrTheFreeTime) {
  const BaseCase& c = GetParam();
  EXPECT_DOUBLE_EQ(pattern_base_ms(c.base_ms, c.division, c.tempo), c.expected_ms);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A tempo that is zero, infinite or NaN counts as 120. The limits hold for both sources: a quarter
// at 20 is 60000 / 20 = 3000 ms and is cut to 1500, and a free time of 5 ms is raised to 20.
INSTANTIATE_TEST_SUITE_P(
    Settings, PatternBase,
    ::testing::Values(BaseCase{"EighthAt120", 360, 4, 120, 250}, BaseCase{"SixteenthAt320", 360, 7, 320, 46.875},
                      BaseCase{"TempoZeroMeans120", 360, 4, 0, 250}, BaseCase{"InfiniteTempoMeans120", 360, 4, kInf, 250},
                      BaseCase{"NaNTempoMeans120", 360, 4, kNaN, 250},
                      BaseCase{"QuarterAtTwentyIsClampedTo1500", 360, 1, 20, 1500},
                      BaseCase{"FreeTime", 432, 0, 120, 432}, BaseCase{"NegativeDivisionIsFree", 432, -3, 120, 432},
                      BaseCase{"FreeBelowTwentyRaised", 5, 0, 120, 20}, BaseCase{"FreeNaNIs360", kNaN, 0, 120, 360}),
    [](const auto& info) { return info.param.name; });

TEST(PatternDelay, MixZeroReturnsTheInputBitForBit) {
  // High feedback keeps the delay lines full of sound, so any leak of the wet path into the output
  // would break the exact comparison.
  EffectRuntime runtime = run(single_node(R"({"mix":0,"feedback":0.9})"));
  for (const StereoFrame& in : noise(30000, 3)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_EQ(out.left, in.left);
    ASSERT_EQ(out.right, in.right);
  }
}

TEST(PatternDelay, FullFeedbackWithFullCrossfeedStaysBounded) {
  // A base of 20 ms times tap A's factor of 0.125 gives a loop of 2.5 ms. The signal therefore
  // goes round hundreds of times in this run, with no low cut or damping set to weaken it.
  EffectRuntime runtime = run(single_node(
      R"({"feedback":0.94,"crossfeed":1,"pattern_feedback_low_hz":0,"damping_hz":0,"mix":1,)"
      R"("base_delay_ms":20,"tap_a_time":0.125,"tap_a_level":1,"pattern_feedback_tap":0})"));
  float loudest = 0;
  for (const StereoFrame& in : noise(96000, 8, 1.0f)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
    loudest = std::max({loudest, std::abs(out.left), std::abs(out.right)});
    for (const HistoryBuffer& line : delay_of(runtime).history) {
      const float newest = sample_at_delay(line, 1);
      // The newest stored sample is the input, at most 1, plus what is fed back, at most 2 * 0.94,
      // so 2.88 in all. Checking the line itself catches a build-up before it is heard.
      ASSERT_LE(std::abs(newest), 1.0f + 2.0f * 0.94f);
    }
  }
  EXPECT_GT(loudest, 1.0f);  // the feedback does build up; the limit holds it
  EXPECT_LT(loudest, 8.0f);
}

std::vector<double> impulse_response(const std::string& parameters, std::size_t frames, double tempo) {
  EffectRuntime runtime = run(single_node(parameters));
  // The tempo must be set before the first frame, because the taps' positions follow from it when
  // a division is chosen.
  runtime.tempo = tempo;
  std::vector<double> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const float x = n == 0 ? 1.0f : 0.0f;
    const StereoFrame y = process_effect_frame(runtime, {x, x});
    // Magnitudes are added so that a tap panned to either side is found and opposite signs cannot
    // cancel. A tap at full level in both channels reads as 2.
    out[n] = std::abs(y.left) + std::abs(y.right);
  }
  return out;
}

// A fragment without braces that sets the beat to an eighth and turns off feedback, filters,
// damping, ducking and gain, so each tap answers an impulse with one clean sample.
constexpr const char* kPlainTaps =
    R"("pattern_division":4,"feedback":0,"low_cut_hz":0,"high_cut_hz":0,"pattern_feedback_low_hz":0,)"
    R"("damping_hz":0,"duck_db":0,"mix":1,"gain_db":0)";

TEST(PatternDelay, ScipyFindsTapsAToDAtTheirFactorsOfAnEighthAt120) {
  const std::vector<double> response = impulse_response(fmt::format("{{{}}}", kPlainTaps), 20000, 120);
  std::string input = "0.05\n";
  for (const double v : response) input += fmt::format("{:.9g}\n", v);
  const test::ProgramRun reference =
      test::run_program(fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                    test::shell_quote(VELLORAN_PEAKS_REFERENCE_SCRIPT)),
                        input);
  ASSERT_TRUE(reference.succeeded()) << reference.output;
  const std::vector<double> peaks = test::parse_numbers(reference.output);
  // The dry impulse at frame 0 is no peak (it has no left neighbour).
  EXPECT_EQ(peaks, (std::vector<double>{6000, 9000, 12000, 18000}));
}

TEST(PatternDelay, ATapWithLevelZeroIsSilentAndTheOthersAreHeard) {
  // Only tap F: factor 2.5 of 250 ms.
  const std::vector<double> response = impulse_response(
      fmt::format(R"({{{},"tap_a_level":0,"tap_b_level":0,"tap_c_level":0,"tap_d_level":0,"tap_f_level":1,)"
                  R"("tap_f_pan":0}})",
                  kPlainTaps),
      31000, 120);
  // Starts at frame 1, past the impulse itself. The tap is due at 2.5 * 12000 = 30000, and every
  // other frame has to be exactly zero, which shows that muted taps add nothing at all.
  for (std::size_t n = 1; n < response.size(); ++n) {
    if (n == 30000) {
      // Pan 0 leaves the tap at full level in both channels, and the response adds the two.
      EXPECT_NEAR(response[n], 2.0, 1e-6);
    } else {
      ASSERT_EQ(response[n], 0.0) << n;
    }
  }
}

TEST(PatternDelay, ChangingTheFeedbackTapCrossfadesOver24Milliseconds) {
  // Takes the default settings from a built node, so the test needs no list of its own. They are
  // copied because the runtime ends with the lambda.
  const std::vector<double> values = [] {
    EffectRuntime runtime = run(single_node("{}"));
    std::vector<double> v(delay_of(runtime).values.begin(), delay_of(runtime).values.end());
    return v;
  }();
  PatternDelay d = new_pattern_delay(48000.0f, values);
  // A steady tone keeps every tap's value close to the input's.
  for (int n = 0; n < 2000; ++n) process_pattern_delay(d, 0.25f, 0.25f, 120);
  std::vector<double> next = values;
  // Index 4 holds the choice of feedback tap. It changes from its default of 2 to 6, as the
  // selector shows after the next frame.
  next[4] = 6;
  update_pattern_delay(d, next);
  process_pattern_delay(d, 0.25f, 0.25f, 120);
  EXPECT_EQ(d.selector.from, 2u);
  EXPECT_EQ(d.selector.to, 6u);
  EXPECT_EQ(d.selector.length, 1152u);  // 24 ms at 48 kHz
  // Starts at 1 because the frame run just after the update is already the first step of the
  // crossfade.
  std::uint64_t frames = 1;
  while (d.selector.position < d.selector.length) {
    process_pattern_delay(d, 0.25f, 0.25f, 120);
    ++frames;
  }
  EXPECT_EQ(frames, 1152u);
}

TEST(PatternDelay, TheLongestTapReadsInsideItsLineAtEveryRate) {
  // Factor 4 of 1500 ms is the whole line; tap H also feeds back while silent.
  for (const float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f}) {
    // Factor 4 of 1500 ms is 6 seconds back: 48000 frames at 8 kHz and 576000 at 96 kHz. A line
    // one frame too short for its rate would be read out of range.
    EffectRuntime runtime = run(
        single_node(R"({"base_delay_ms":1500,"tap_h_time":4,"tap_h_level":1,"pattern_feedback_tap":7,"feedback":0.5})"),
        rate);
    for (const StereoFrame& in : noise(2000, 6)) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left)) << rate;
    }
  }
}

TEST(PatternDelay, ResetSilencesTheLinesAndRederivesEverything) {
  EffectRuntime runtime = run(single_node(R"({"feedback":0.6})"));
  for (const StereoFrame& in : noise(20000, 5)) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  PatternDelay& d = delay_of(runtime);
  EXPECT_EQ(d.history[0].nonzero, 0u);
  EXPECT_FALSE(d.started);
  // NaN equals no setting, not even itself, so no value applied before the reset can pass for the
  // current one.
  EXPECT_TRUE(std::isnan(d.applied[0]));
  // Silence in, silence out: nothing of the old lines is left.
  for (int n = 0; n < 20000; ++n) {
    const StereoFrame out = process_effect_frame(runtime, {0, 0});
    ASSERT_EQ(out.left, 0.0f) << n;
  }
}

TEST(PatternDelay, BuildsExactlyTheAllocationsItsStorageCounts) {
  for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
    auto compiled = compile_effect_graph(parse(single_node("{}")), rate);
    // The result must hold a graph before it is dereferenced below.
    ASSERT_TRUE(compiled.has_value());
    const std::uint64_t planned = compiled->storage.allocations;
    const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
    // The counts have to be equal: a plan that is too high is as wrong as one that is too low.
    EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned)) << rate;
  }
}

TEST(PatternDelay, FramesAndResetsAllocateNothing) {
  EffectRuntime runtime = run(single_node(R"({"tap_h_level":0.5,"pattern_division":2})"));
  const std::vector<StereoFrame> input = noise(5000, 4);
  // The runtime and the input are built before the scope opens, since both allocate. Only frames
  // and the reset are counted, and the second pass covers the first frame after a reset.
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx
