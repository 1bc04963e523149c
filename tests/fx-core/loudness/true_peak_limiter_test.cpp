// The true-peak limiter: the silent look-ahead and the delayed pass-through,
// the ceiling on sample and true peaks (the latter measured by libebur128),
// stereo linking, hold counted in blocks, safe settings, reset and
// allocation-free frames.

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/loudness/true_peak_limiter.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;

std::string single_node(const std::string& parameters) {
  return effect_runs::single_kind_node(R"("true_peak_limiter")", parameters);
}

// input_trim_db, ceiling_dbtp, release_ms, hold_ms, program_release,
// gain_contour, stereo_link, release_link
std::vector<double> values(double trim, double ceiling, double hold = 0, double stereo_link = 1) {
  // Positions matter here: the settings cases further down index into this same order, so 0 is the
  // trim and 6 the stereo link. Release, program release, gain contour and release link stay
  // fixed, and only the four arguments vary.
  return {trim, ceiling, 75, hold, 0.35, 0.65, stereo_link, 1};
}

// Runs the whole input through and returns one output frame for each input frame. Because of the
// look-ahead, out[n] answers in[n - 384], and the last 384 input frames are still inside the
// limiter on return. Its state carries on into the next call.
std::vector<StereoFrame> limit(TruePeakLimiter& l, const std::vector<StereoFrame>& in) {
  std::vector<StereoFrame> out;
  out.reserve(in.size());
  for (const StereoFrame& f : in) {
    const auto [a, b] = process_true_peak_limiter(l, f.left, f.right);
    out.push_back({a, b});
  }
  return out;
}

TEST(TruePeakLimiter, The384FramesOfLookAheadAreSilentThenTheInputFollowsUnchanged) {
  auto compiled = compile_effect_graph(parse(single_node("{}")), 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  // Read before the move two lines below, which leaves the compiled graph unfit for further use.
  EXPECT_EQ(compiled->output_latency, 384u);
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  const std::vector<StereoFrame> in = noise(3000, 1, 0.4f);  // below the -1 dBTP ceiling
  for (std::size_t n = 0; n < in.size(); ++n) {
    const StereoFrame out = process_effect_frame(runtime, in[n]);
    // Compared with exact equality: under the ceiling the gain has to be exactly 1, and the delay
    // must hand back the same floats without any filtering.
    const StereoFrame want = n < 384 ? StereoFrame{0, 0} : in[n - 384];
    ASSERT_EQ(out.left, want.left) << n;
    ASSERT_EQ(out.right, want.right) << n;
  }
}

TEST(TruePeakLimiter, ATrimIsAppliedBeforeTheLookAhead) {
  TruePeakLimiter l = new_true_peak_limiter(values(-6, -1), 48000.0f);
  const std::vector<StereoFrame> in = noise(1000, 2);
  const std::vector<StereoFrame> out = limit(l, in);
  // -6 dB is a factor of about 0.501. The trimmed noise has to stay under the ceiling of -1 dBTP,
  // about 0.891, for the trim to be the only gain in the output.
  const float trim = std::pow(10.0f, -6.0f / 20.0f);
  for (std::size_t n = 384; n < in.size(); ++n) ASSERT_FLOAT_EQ(out[n].left, in[n - 384].left * trim) << n;
}

TEST(TruePeakLimiter, CeilingZeroKeepsSamplePeaksAtTheMargin) {
  // A trim of 12 dB multiplies the noise by about 3.98, so the limiter has to work through most of
  // the second of audio.
  TruePeakLimiter l = new_true_peak_limiter(values(12, 0), 48000.0f);
  const std::vector<StereoFrame> out = limit(l, noise(48000, 3, 1.0f));
  float peak = 0;
  for (const StereoFrame& f : out) peak = std::max({peak, std::abs(f.left), std::abs(f.right)});
  // The factor 1.00001 leaves room for float rounding and nothing more.
  EXPECT_LE(peak, kLimiterCeilingMargin * 1.00001f);
  EXPECT_GT(peak, 0.5f);  // it limits; it does not mute
}

// Measures the whole signal with libebur128 and returns the louder channel's true peak in dBTP.
// The library reports a linear amplitude, where 1.0 is 0 dBTP. An all-silent signal gives
// log10(0), which is minus infinity.
double ebur128_true_peak_dbtp(const std::vector<StereoFrame>& frames, unsigned rate) {
  ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK);
  // Infinity makes the upper-limit check on the limiter's output fail, so a meter that could not
  // be created is not taken for a quiet signal.
  if (state == nullptr) return INFINITY;
  std::vector<float> interleaved;
  for (const StereoFrame& f : frames) {
    interleaved.push_back(f.left);
    interleaved.push_back(f.right);
  }
  // The length is in frames, not in floats: the interleaved buffer holds twice as many values.
  ebur128_add_frames_float(state, interleaved.data(), frames.size());
  double worst = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double p = 0;
    ebur128_true_peak(state, c, &p);
    worst = std::max(worst, p);
  }
  ebur128_destroy(&state);
  return 20.0 * std::log10(worst);
}

// Holds a function pointer rather than the frames, so a signal is built when its test runs and not
// when the suite is registered.
struct SignalCase {
  std::string name;
  std::vector<StereoFrame> (*make)();
};
class LimiterAgainstEbur128 : public ::testing::TestWithParam<SignalCase> {};

std::vector<StereoFrame> loud_noise() { return noise(96000, 4, 0.9f); }
std::vector<StereoFrame> quarter_rate_sines() {
  // A quarter of the rate with a phase of pi/4: the samples miss the crests
  // by 3 dB, so only a true-peak detector sees how loud it is.
  std::vector<StereoFrame> frames(96000);
  // At n = 0 the left sample is 0.7 * sin(pi/4) = 0.495 while the wave's crest is 0.7. The right
  // channel uses a cosine at 0.6, so the two channels differ in both phase and level.
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const double t = std::numbers::pi / 2.0 * static_cast<double>(n) + std::numbers::pi / 4.0;
    frames[n] = {static_cast<float>(0.7 * std::sin(t)), static_cast<float>(0.6 * std::cos(t))};
  }
  return frames;
}

TEST_P(LimiterAgainstEbur128, TrimmedBy12DbStaysUnderMinusOneDbtp) {
  TruePeakLimiter l = new_true_peak_limiter(values(12, -1), 48000.0f);
  const std::vector<StereoFrame> in = GetParam().make();
  const std::vector<StereoFrame> out = limit(l, in);
  // Guards against an empty pass: for the sines the crest of 0.7 is -3.1 dBTP, and with the trim
  // about 8.9 dB over full scale.
  EXPECT_GT(ebur128_true_peak_dbtp(in, 48000) + 12.0, 0.0);  // the trimmed input is well over
  // No tolerance is added, so the limiter's own peak estimate must leave enough margin for a
  // different meter to agree with it.
  EXPECT_LE(ebur128_true_peak_dbtp(out, 48000), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Signals, LimiterAgainstEbur128,
                         ::testing::Values(SignalCase{"Noise", loud_noise},
                                           SignalCase{"QuarterRateSines", quarter_rate_sines}),
                         [](const auto& info) { return info.param.name; });

TEST(TruePeakLimiter, FullStereoLinkGivesBothChannelsOneGainAndNoLinkLeavesTheQuietOne) {
  std::vector<StereoFrame> in(4000);
  // With 6 dB of trim the left channel reaches about 2.0 and the right about 0.2. Only the left is
  // over the ceiling of 0.891, so whatever reduction shows up on the right must have come through
  // the link.
  for (std::size_t n = 0; n < in.size(); ++n) {
    const float x = static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
    in[n] = {x, 0.1f * x};
  }
  TruePeakLimiter linked = new_true_peak_limiter(values(6, -1, 0, 1), 48000.0f);
  TruePeakLimiter apart = new_true_peak_limiter(values(6, -1, 0, 0), 48000.0f);
  const std::vector<StereoFrame> a = limit(linked, in), b = limit(apart, in);
  const float trim = std::pow(10.0f, 6.0f / 20.0f);
  // Starting at frame 2000 skips the silent look-ahead and the first lowering of the gain.
  for (std::size_t n = 2000; n < in.size(); ++n) {
    // Near a zero crossing the divisions below would magnify rounding errors.
    if (std::abs(in[n - 384].left) < 0.01f) continue;
    // Each quotient is output over input, which is trim times gain. The right channel's input is
    // 0.1 times the left one, hence the divisor.
    ASSERT_NEAR(a[n].left / in[n - 384].left, a[n].right / (0.1f * in[n - 384].left), 1e-3f) << n;
    ASSERT_FLOAT_EQ(b[n].right, in[n - 384].right * trim) << n;
  }
  // The right channel alone would need no reduction, so a gain under 0.9 shows that it follows the
  // left. Unlinked, it must stay at exactly 1.
  EXPECT_LT(linked.last_end_right, 0.9f);
  EXPECT_EQ(apart.last_end_right, 1.0f);
}

// 200 ms at 48 kHz are 9600 frames, and 9600 / 128 = 75 blocks.
TEST(TruePeakLimiter, Hold200MillisecondsAt48KilohertzHolds75Blocks) {
  TruePeakLimiter l = new_true_peak_limiter(values(0, -6, 200), 48000.0f);
  // One loud block, then silence.
  std::vector<StereoFrame> in(128 * 100, StereoFrame{0, 0});
  // Frames 512 to 639 fill exactly one 128-frame block. The ceiling of -6 dBTP is about 0.501, so
  // a level of 0.9 calls for a gain of about 0.557, which is why the lowest reading must be under
  // 0.6.
  for (std::size_t n = 512; n < 640; ++n) in[n] = {0.9f, 0.9f};
  std::vector<float> ends;
  for (std::size_t n = 0; n < in.size(); ++n) {
    process_true_peak_limiter(l, in[n].left, in[n].right);
    // Takes one reading on the last frame of each block and leaves out the first block, so ends[0]
    // belongs to frame 255. The 100 blocks give 99 readings, enough for the index last_down + 76
    // as long as last_down is at most 22.
    if (n % 128 == 127 && n > 127) ends.push_back(l.last_end_left);
  }
  const auto lowest = std::min_element(ends.begin(), ends.end());
  ASSERT_LT(*lowest, 0.6f);
  // The last lowering, then 75 blocks held, then release.
  std::size_t last_down = 0;
  // Looks for the last fall rather than the first, since the gain may come down over more than one
  // block and the hold is counted from the final one.
  for (std::size_t i = 1; i < ends.size(); ++i) {
    if (ends[i] < ends[i - 1]) last_down = i;
  }
  // The held gain must be the very same float in each of the 75 blocks; even a slight drift would
  // mean that release had begun.
  for (std::size_t i = last_down + 1; i <= last_down + 75; ++i) ASSERT_EQ(ends[i], ends[last_down]) << i;
  EXPECT_GT(ends[last_down + 76], ends[last_down]);
}

// The pointer to member lets one test body check a different field in each row. The index is the
// position in the list built by values().
struct SettingCase {
  std::string name;
  std::size_t index;
  double value;
  float LimiterSettings::*field;
  float expected;
};
class LimiterSettingsSafe : public ::testing::TestWithParam<SettingCase> {};

TEST_P(LimiterSettingsSafe, LimitedOrDefaulted) {
  // Starts from valid settings and spoils a single value, so the result depends on that value
  // alone.
  std::vector<double> v = values(0, -1);
  v[GetParam().index] = GetParam().value;
  EXPECT_EQ(safe_limiter_settings(v).*(GetParam().field), GetParam().expected);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two rules are told apart. NaN and infinity fall back to a default, while finite values go to the
// nearest limit. A ceiling of 3 therefore becomes 0, but an infinite one becomes -1 and not 0.
INSTANTIATE_TEST_SUITE_P(
    Values, LimiterSettingsSafe,
    ::testing::Values(SettingCase{"TrimNaN", 0, kNaN, &LimiterSettings::input_trim_db, 0},
                      SettingCase{"CeilingAboveZero", 1, 3, &LimiterSettings::ceiling_dbtp, 0},
                      SettingCase{"CeilingInfinite", 1, INFINITY, &LimiterSettings::ceiling_dbtp, -1},
                      SettingCase{"ReleaseTooShort", 2, 1, &LimiterSettings::release_ms, 5},
                      SettingCase{"HoldTooLong", 3, 900, &LimiterSettings::hold_ms, 200},
                      SettingCase{"ContourNaN", 5, kNaN, &LimiterSettings::gain_contour, 0.65f},
                      SettingCase{"LinkNegative", 6, -2, &LimiterSettings::stereo_link, 0}),
    [](const auto& info) { return info.param.name; });

TEST(TruePeakLimiter, ResetStartsOverWithTheLookAheadSilent) {
  TruePeakLimiter l = new_true_peak_limiter(values(12, -1), 48000.0f);
  // Hot noise leaves both a lowered gain and a full look-ahead behind, so the reset has something
  // to clear.
  limit(l, noise(5000, 5, 1.0f));
  reset_true_peak_limiter(l);
  EXPECT_EQ(l.last_end_left, 1.0f);
  EXPECT_EQ(l.frame, 0u);
  // At 0.05 the trimmed noise reaches only about 0.2, far below the ceiling. A gain reduction left
  // over from the first run would therefore show up as a wrong level.
  const std::vector<StereoFrame> in = noise(1000, 6, 0.05f);
  const std::vector<StereoFrame> out = limit(l, in);
  // Any frame surviving in the delay line would come out within these 384 frames.
  for (std::size_t n = 0; n < 384; ++n) ASSERT_EQ(out[n].left, 0.0f) << n;
  const float trim = std::pow(10.0f, 12.0f / 20.0f);
  for (std::size_t n = 384; n < in.size(); ++n) ASSERT_FLOAT_EQ(out[n].left, in[n - 384].left * trim) << n;
}

TEST(TruePeakLimiter, FramesAndResetsAllocateNothing) {
  auto compiled = compile_effect_graph(parse(single_node(R"({"input_trim_db":12})")), 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  const std::vector<StereoFrame> input = noise(5000, 4, 1.0f);
  // Counting starts here, after the graph, the runtime and the input have been built, because
  // those may allocate.
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  // The second pass shows that the reset does not put off an allocation until the next frame.
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx
