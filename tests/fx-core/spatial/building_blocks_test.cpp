// The shared filter blocks of the delay, room and modulation effects: the
// wet cut pair and wet tone stage, the band splitters, the Butterworth
// cascades and the soft clipper curves, with scipy as the filter reference.

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "fx-core/graph/modulation_bindings.hpp"
#include "fx-core/modulation/soft_clipper.hpp"
#include "fx-core/resonance/butterworth_cascade.hpp"
#include "fx-core/spatial/band_splitter.hpp"
#include "fx-core/spatial/wet_tone.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// Compares filter blocks with three kinds of truth: designs computed by a Python script, a second
// instance or twin filter stepped alongside, and values worked out by hand. For the first kind a
// block is reduced to its impulse response, sent as text, and judged by the single error number
// that comes back. The blocks keep their state between calls, so each check builds its own
// instance, sets it and then steps it frame by frame. Many checks also read the state itself,
// since settling, gliding and flushing to zero do not always show in the output.
std::string run_reference(const std::string& input) {
  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_FILTER_REFERENCE_SCRIPT));
  const test::ProgramRun run = test::run_program(command, input);
  // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in a function
  // that returns a string. On failure the output still goes back to the caller, which has to cope
  // with it.
  EXPECT_TRUE(run.succeeded()) << run.output;
  return run.output;
}

// Sends the design line and then one sample per line, with 17 digits so that a double survives the
// trip through text.
double response_error(const std::string& design, const std::vector<double>& impulse_response) {
  std::string input = design + "\n";
  for (const double v : impulse_response) input += fmt::format("{:.17g}\n", v);
  const std::vector<double> numbers = test::parse_numbers(run_reference(input));
  // Anything but a single number, such as the error text of a failed run, becomes infinity, which
  // no error limit accepts.
  if (numbers.size() != 1) return INFINITY;
  return numbers[0];
}

// The step function must carry the filter's state from call to call, so callers pass a lambda that
// captures the filter by reference. The response is cut off after n frames, so n has to cover the
// ringing of the lowest cutoff.
std::vector<double> impulse_response(const std::function<double(double)>& step, std::size_t n = 16384) {
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = step(i == 0 ? 1.0 : 0.0);
  return h;
}

struct ReferenceCase {
  std::string name;
  std::string design;  // the reference's first line
  // Held as a function so that the filter runs inside its test and not while the parameter list is
  // being built.
  std::function<std::vector<double>()> response;
};
class FilterReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(FilterReference, MatchesScipyWithin1e6) {
  EXPECT_LT(response_error(GetParam().design, GetParam().response()), 1e-6);
}

std::vector<double> splitter_low(double hz, float rate) {
  TwoBandSplitter splitter = new_two_band_splitter(rate);
  set_two_band_splitter(splitter, hz);
  return impulse_response([&](double x) { return split_two_bands(splitter, x).low; });
}

// L = impulse, R = -impulse puts the impulse on the side alone.
std::vector<double> image_bass_cut(double hz, float rate, std::size_t length = 16384) {
  // The length matters for low cuts. At 96 kHz the default 16384 frames span only two periods of
  // 12 Hz, while 131072 frames span about sixteen.
  const std::vector<double> values = {1, hz, 1, 0, 3500, 0, 0, 0};
  StereoImage image = new_stereo_image(values, rate);
  return impulse_response(
      [&](double x) {
        return static_cast<double>(process_stereo_image(image, static_cast<float>(x), static_cast<float>(-x)).first);
      },
      length);
}

std::vector<double> wet_cut(double hz, double rate, bool high_pass) {
  ToneFilterPair pair = new_tone_filter_pair(rate);
  // One cut is set and the other gets 0.0, which turns it off. The false asks for no glide, so the
  // response belongs to the final coefficient and not to one still moving.
  set_tone_filter_pair(pair, false, high_pass ? hz : 0.0, high_pass ? 0.0 : hz);
  ToneFilterStage& stage = high_pass ? pair.low_cut : pair.high_cut;
  // The flag has to agree with the stage chosen above: true for the low cut, false for the high
  // cut.
  return impulse_response([&](double x) { return run_tone_filter_stage(stage, {x, x}, high_pass).first; });
}

// Each design string repeats the cutoff and rate passed to its lambda, so the two must be changed
// together. The "high" or "low" of the one-pole designs likewise goes with the last argument of
// wet_cut.
INSTANTIATE_TEST_SUITE_P(
    Designs, FilterReference,
    ::testing::Values(
        ReferenceCase{"SplitterLowAt1kHz", "lr4 1000 48000", [] { return splitter_low(1000, 48000.0f); }},
        ReferenceCase{"SplitterLowAt800HzAt8kHz", "lr4 800 8000", [] { return splitter_low(800, 8000.0f); }},
        ReferenceCase{"ImageBassCut120Hz", "high4 120 48000", [] { return image_bass_cut(120, 48000.0f); }},
        // Below the shared filter's 20 Hz floor: the image tunes itself.
        ReferenceCase{"ImageBassCut12HzAt96kHz", "high4 12 96000", [] { return image_bass_cut(12, 96000.0f, 131072); }},
        ReferenceCase{"WetLowCut500Hz", "one 500 48000 high", [] { return wet_cut(500, 48000, true); }},
        ReferenceCase{"WetHighCut2kHz", "one 2000 44100 low", [] { return wet_cut(2000, 44100, false); }}),
    [](const auto& info) { return info.param.name; });

TEST(ButterworthCascade, QListsArePolesOfButtap) {
  const std::vector<double> q12 = test::parse_numbers(run_reference("qs 12\n"));
  const std::vector<double> q8 = test::parse_numbers(run_reference("qs 8\n"));
  // The sizes are checked first because the loops below index both lists, and the comparison is by
  // position, so the order of the sections counts as well. Twelve poles at 6 dB per octave each
  // make the 72 dB slope, and eight make the 48 dB one.
  ASSERT_EQ(q12.size(), kButterworth72Q.size());
  ASSERT_EQ(q8.size(), kButterworth48Q.size());
  for (std::size_t i = 0; i < q12.size(); ++i) EXPECT_NEAR(kButterworth72Q[i], q12[i], 1e-12) << i;
  for (std::size_t i = 0; i < q8.size(); ++i) EXPECT_NEAR(kButterworth48Q[i], q8[i], 1e-12) << i;
}

TEST(ButterworthCascade, DcPassesAndTheStopBandFalls) {
  ButterworthCascade<6> steep = new_butterworth_72(1000.0, 48000.0f);
  double dc = 0;
  for (int i = 0; i < 20000; ++i) dc = step_butterworth_low(steep, 1.0);
  EXPECT_NEAR(dc, 1.0, 1e-9);
  // Two octaves above the cutoff: 72 dB per octave leaves less than -140 dB.
  ButterworthCascade<6> tone = new_butterworth_72(1000.0, 48000.0f);
  double peak = 0;
  for (int i = 0; i < 48000; ++i) {
    const double y = step_butterworth_low(tone, std::sin(2.0 * M_PI * 4000.0 * i / 48000.0));
    // The first half second is left out, since the onset of the sine is not a steady tone and
    // passes more energy. The limit of 1e-6 is -120 dB, which leaves 20 dB of room above the
    // expected level.
    if (i > 24000) peak = std::max(peak, std::fabs(y));
  }
  EXPECT_LT(peak, 1e-6);
}

// The two bands do not add up to the input but to the input with its phase turned. For a state
// variable filter that all-pass is the input minus 2 / Q times the band output, and 2 x sqrt(2) is
// this factor for a Q of 1 / sqrt(2). The twin has to be stepped once per frame with the same
// input to stay in the same state as the splitter's first section.
TEST(BandSplitter, LowPlusHighIsTheFirstSectionsAllPass) {
  TwoBandSplitter splitter = new_two_band_splitter(48000.0f);
  set_two_band_splitter(splitter, 700.0);
  filter::SvfFilter twin = filter::new_svf_filter(48000.0f);
  filter::update_svf_coefficients(twin, 700.0, kCrossoverQ);
  for (int i = 0; i < 2000; ++i) {
    const double x = std::sin(i * 0.37) + (i % 7 == 0 ? 0.5 : 0.0);
    const TwoBands bands = split_two_bands(splitter, x);
    const double all_pass = x - 2.0 * std::sqrt(2.0) * filter::step_svf(twin, x).band;
    ASSERT_NEAR(bands.low + bands.high, all_pass, 1e-12) << i;
    // ... and not the input itself.
    if (i == 10) {
      EXPECT_GT(std::fabs(bands.low + bands.high - x), 1e-3);
    }
  }
}

// A constant must end up whole in the low band of both splitters. One second at 48 kHz lets the
// sections settle, and only the last frame is compared.
TEST(BandSplitter, DcEndsInTheLowBand) {
  TwoBandSplitter two = new_two_band_splitter(48000.0f);
  set_two_band_splitter(two, 300.0);
  ThreeBandSplitter three = new_three_band_splitter(clamp_crossover_pair(48000.0f, 200.0, 3000.0), 48000.0f);
  TwoBands a;
  ThreeBands b;
  for (int i = 0; i < 48000; ++i) {
    a = split_two_bands(two, 1.0);
    b = split_three_bands(three, 1.0);
  }
  EXPECT_NEAR(a.low, 1.0, 1e-9);
  EXPECT_NEAR(a.high, 0.0, 1e-9);
  EXPECT_NEAR(b.low, 1.0, 1e-9);
  EXPECT_NEAR(b.mid, 0.0, 1e-9);
  EXPECT_NEAR(b.high, 0.0, 1e-9);
}

TEST(BandSplitter, SilenceFlushesTheSectionStatesToZero) {
  TwoBandSplitter splitter = new_two_band_splitter(48000.0f);
  set_two_band_splitter(splitter, 20.0);
  // 1e-300 lies less than eight decades above 2.2e-308, the smallest normal double, so a decaying
  // state soon reaches the subnormal range, where arithmetic is slow on many processors. The
  // cutoff of 20 Hz makes that decay slow.
  split_two_bands(splitter, 1e-300);
  for (int i = 0; i < 200000; ++i) split_two_bands(splitter, 0.0);
  for (const filter::SvfFilter* s : {&splitter.first, &splitter.second}) {
    EXPECT_NE(std::fpclassify(s->ic1eq), FP_SUBNORMAL);
    EXPECT_NE(std::fpclassify(s->ic2eq), FP_SUBNORMAL);
  }
}

// The paired split must be each channel's own split, bit for bit, in the
// bands and in every section state it leaves behind.
struct PairedSplitCase {
  std::string name;
  float rate;
  // The channels may have different crossovers, so coefficients swapped or shared between them
  // would show.
  CrossoverPair left_pair, right_pair;
  // Sample n of each channel.
  std::function<double(int)> left, right;
  // Set into every section's integrators before the first frame.
  double start_state = 0;
  int frames = 4000;
};
// googletest finds this overload by argument lookup and prints the case name. Without it a failure
// would show the struct as raw bytes.
void PrintTo(const PairedSplitCase& c, std::ostream* os) { *os << c.name; }
class PairedSplit : public ::testing::TestWithParam<PairedSplitCase> {};

// Five sections with two integrators each give ten values. The sections are listed in the same
// order as in the setter below, and the index in a failure message counts in this order.
std::vector<double> section_states(const ThreeBandSplitter& s) {
  std::vector<double> out;
  for (const filter::SvfFilter* f : {&s.low.first, &s.low.second, &s.high.first, &s.high.second, &s.compensation}) {
    out.push_back(f->ic1eq);
    out.push_back(f->ic2eq);
  }
  return out;
}

// The second integrator gets the opposite sign, so one call covers both zeros: a start state of
// -0.0 stores -0 in the first and +0 in the second, and the default 0 stores them the other way
// round.
void set_section_states(ThreeBandSplitter& s, double v) {
  for (filter::SvfFilter* f : {&s.low.first, &s.low.second, &s.high.first, &s.high.second, &s.compensation}) {
    f->ic1eq = v;
    f->ic2eq = -v;
  }
}

::testing::AssertionResult same_split(const ThreeBands& a, const ThreeBands& b) {
  // Bits are compared because == would call +0 and -0 equal and would call a NaN different from
  // itself, and infinite input can produce NaNs. The message prints hexadecimal floats for the
  // same reason, as they show the last bit.
  if (base::same_bits(a.low, b.low) && base::same_bits(a.mid, b.mid) && base::same_bits(a.high, b.high)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << fmt::format("paired {:a} {:a} {:a}, alone {:a} {:a} {:a}", a.low, a.mid,
                                                      a.high, b.low, b.mid, b.high);
}

TEST_P(PairedSplit, EachChannelIsItsOwnSplitBitForBit) {
  const PairedSplitCase& c = GetParam();
  ThreeBandSplitter left = new_three_band_splitter(c.left_pair, c.rate);
  ThreeBandSplitter right = new_three_band_splitter(c.right_pair, c.rate);
  set_section_states(left, c.start_state);
  set_section_states(right, c.start_state);
  // The copies are made after the start states are set, so the paired and the single form begin
  // from identical bits.
  ThreeBandSplitter left_alone = left;
  ThreeBandSplitter right_alone = right;
  for (int n = 0; n < c.frames; ++n) {
    const double x = c.left(n);
    const double y = c.right(n);
    const auto [l, r] = split_three_bands_pair(left, right, x, y);
    ASSERT_TRUE(same_split(l, split_three_bands(left_alone, x))) << "left, frame " << n;
    ASSERT_TRUE(same_split(r, split_three_bands(right_alone, y))) << "right, frame " << n;
    // The states are compared on every frame as well as the bands, because a difference in an
    // integrator may reach the output only later, or be lost in rounding there.
    const std::vector<double> a = section_states(left);
    const std::vector<double> b = section_states(left_alone);
    const std::vector<double> p = section_states(right);
    const std::vector<double> q = section_states(right_alone);
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_TRUE(base::same_bits(a[i], b[i])) << "left state " << i << ", frame " << n;
      ASSERT_TRUE(base::same_bits(p[i], q[i])) << "right state " << i << ", frame " << n;
    }
  }
}

// Repeatable noise without a generator state: the product wraps modulo 2^32, its top 24 bits are
// kept and scaled to the range from -1 up to, but not including, 1. Frame 0 gives -1.0 and frame 1
// gives 10368889 / 8388608 - 1, about 0.236.
double noise_at(int n) {
  const auto u = static_cast<std::uint32_t>(n) * 2654435761u;
  return static_cast<double>(u >> 8) / 8388608.0 - 1.0;
}

// The two channels get different signals in each case, so that anything leaking from one to the
// other is seen. In the last case the left input turns infinite at frame 5 and the right one at
// frame 9, which leaves the right channel finite in between, while the left is already broken.
INSTANTIATE_TEST_SUITE_P(
    Channels, PairedSplit,
    ::testing::Values(
        PairedSplitCase{"NoiseAt48k", 48000.0f, {180, 2800}, {180, 2800}, noise_at,
                        [](int n) { return -0.5 * noise_at(n + 17); }},
        PairedSplitCase{"DifferentCrossoversPerChannelAt44k", 44100.0f, {30, 80}, {900, 19000},
                        [](int n) { return std::sin(0.05 * n); }, [](int n) { return noise_at(3 * n); }},
        PairedSplitCase{"HighCrossoversAt96k", 96000.0f, {5000, 20000}, {120, 6000}, noise_at,
                        [](int n) { return n % 64 == 0 ? 1.0 : 0.0; }},
        // Tiny states fed silence decay through the subnormal range, where
        // both forms store +0; -0 inputs and states must stay -0 where the
        // scalar step keeps them.
        PairedSplitCase{"SubnormalTailsFlushToZero", 48000.0f, {30, 80}, {30, 80}, [](int) { return 0.0; },
                        [](int) { return -0.0; }, 1e-300, 200000},
        PairedSplitCase{"NegativeZeroStates", 48000.0f, {180, 2800}, {180, 2800}, [](int) { return -0.0; },
                        [](int n) { return n < 10 ? -0.0 : 1e-310; }, -0.0, 200},
        PairedSplitCase{"HugeAndInfiniteInput", 48000.0f, {180, 2800}, {180, 2800},
                        [](int n) { return n == 5 ? INFINITY : 1e300 * noise_at(n); },
                        [](int n) { return n == 9 ? -INFINITY : noise_at(n); }, 0.0, 50}),
    [](const auto& info) { return info.param.name; });

// The wanted pair shows the rules: low stays two semitones under high, 3000 x 2^(-2/12) = 2672.70,
// and not under 30 Hz. High stops at 0.45 of the rate or 20 kHz, whichever is lower, so 3600 Hz at
// 8 kHz, but 20000 and not 21600 at 48 kHz. Values that are not finite are replaced by 180 and
// 2800.
struct CrossoverCase {
  std::string name;
  float rate;
  double low, high;
  double want_low, want_high;
};
class CrossoverClamp : public ::testing::TestWithParam<CrossoverCase> {};

TEST_P(CrossoverClamp, Clamps) {
  const CrossoverPair pair = clamp_crossover_pair(GetParam().rate, GetParam().low, GetParam().high);
  // The looser tolerance on the low side allows for 2672.70 being written with two decimals.
  EXPECT_NEAR(pair.low_hz, GetParam().want_low, 0.005);
  EXPECT_NEAR(pair.high_hz, GetParam().want_high, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CrossoverClamp,
    ::testing::Values(CrossoverCase{"LowTwoSemitonesBelowHigh", 48000.0f, 5000, 3000, 2672.70, 3000},
                      CrossoverCase{"HighAt8kHzIs3600", 8000.0f, 100, 5000, 100, 3600},
                      CrossoverCase{"HighAt48kHzIs20k", 48000.0f, 100, 30000, 100, 20000},
                      CrossoverCase{"NotFiniteTakesDefaults", 48000.0f, NAN, INFINITY, 180, 2800},
                      CrossoverCase{"LowFloorIs30", 48000.0f, 1, 80, 30, 80}),
    [](const auto& info) { return info.param.name; });

struct ClipCase {
  std::string name;
  SoftClipperMode mode;
  float drive;
  float level;
  float x;
  float want;
  float tolerance;
};
class ClipCurve : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipCurve, Maps) {
  const ClipCase& c = GetParam();
  // The channel takes drive, level and mode in that order, unlike the case, which lists the mode
  // first. A tolerance of zero asks for the exact float.
  EXPECT_NEAR(clip_sample({c.drive, c.level, c.mode}, c.x), c.want, c.tolerance);
}

// The wanted values follow from the curves: cubic is x - x^3 / 3, so 0.5 gives 0.45833, and
// asymmetric gives 1 - exp(-1) = 0.63212 at 0.5. The driven input is held at 3, so 7 through tanh
// yields tanh(3) = 0.99505, and 4 x 100 through the asymmetric curve yields 1 - exp(-6) = 0.99752.
INSTANTIATE_TEST_SUITE_P(
    Curves, ClipCurve,
    ::testing::Values(ClipCase{"CubicOne", SoftClipperMode::Cubic, 1, 1, 1.0f, 0.6667f, 5e-5f},
                      ClipCase{"CubicHalf", SoftClipperMode::Cubic, 1, 1, 0.5f, 0.45833f, 5e-6f},
                      ClipCase{"AsymmetricHalf", SoftClipperMode::Asymmetric, 1, 1, 0.5f, 0.63212f, 5e-6f},
                      ClipCase{"AsymmetricMinusHalf", SoftClipperMode::Asymmetric, 1, 1, -0.5f, -0.63212f, 5e-6f},
                      ClipCase{"HardPassesInside", SoftClipperMode::Hard, 1, 1, -0.73f, -0.73f, 0.0f},
                      ClipCase{"HardHoldsAtOne", SoftClipperMode::Hard, 1, 1, 1.5f, 1.0f, 0.0f},
                      ClipCase{"TanhAtThree", SoftClipperMode::Tanh, 1, 1, 7.0f, 0.99505f, 5e-6f},
                      ClipCase{"AsymmetricAtThree", SoftClipperMode::Asymmetric, 4, 1, 100.0f, 0.99752f, 5e-6f},
                      ClipCase{"LevelZeroSilences", SoftClipperMode::Tanh, 1, 0, 0.8f, 0.0f, 0.0f}),
    [](const auto& info) { return info.param.name; });

TEST(ClipCurve, DrivenPastThreeEqualsThree) {
  for (const SoftClipperMode mode :
       {SoftClipperMode::Cubic, SoftClipperMode::Tanh, SoftClipperMode::Hard, SoftClipperMode::Asymmetric}) {
    const SoftClipperChannel channel{2.0f, 0.9f, mode};
    EXPECT_EQ(clip_sample(channel, 1.6f), clip_sample(channel, 1.5f));
    EXPECT_EQ(clip_sample(channel, -40.0f), clip_sample(channel, -1.5f));
  }
}

TEST(WetToneStage, OffCutsAndUnitWidthPassThrough) {
  WetToneStage stage = new_wet_tone_stage(48000.0f);
  set_wet_tone_stage(stage, 0.0, 0.0, 1.0);
  for (int i = 0; i < 100; ++i) {
    const float l = std::sin(i * 0.1f), r = std::cos(i * 0.3f);
    const auto [ol, orr] = process_wet_tone_stage(stage, l, r);
    // Equality is exact: with both cuts off and a width of 1, no rounding from the stage may reach
    // the float output.
    ASSERT_EQ(ol, l);
    ASSERT_EQ(orr, r);
  }
}

TEST(WetToneStage, WidthZeroIsTheMeanAndTwoDoublesTheSide) {
  WetToneStage narrow = new_wet_tone_stage(48000.0f);
  set_wet_tone_stage(narrow, 0.0, 0.0, 0.0);
  // The mean is 0.5 and the side 0.25. Width 0 drops the side, and width 2 gives 0.5 + 0.5 and 0.5
  // - 0.5. These are all exact in binary, so no tolerance is needed.
  const auto [a, b] = process_wet_tone_stage_wide(narrow, 0.75, 0.25);
  EXPECT_EQ(a, 0.5);
  EXPECT_EQ(b, 0.5);
  WetToneStage wide = new_wet_tone_stage(48000.0f);
  set_wet_tone_stage(wide, 0.0, 0.0, 2.0);
  const auto [c, d] = process_wet_tone_stage_wide(wide, 0.75, 0.25);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(d, 0.0);
}

TEST(WetToneStage, WidthJumpsBeforeTheFirstFrameAndGlidesAfter) {
  WetToneStage stage = new_wet_tone_stage(48000.0f);
  set_wet_tone_stage(stage, 0.0, 0.0, 1.0);
  // Processing one frame is what ends the jump: from here on a new width is only a target to glide
  // to.
  process_wet_tone_stage_wide(stage, 0.0, 0.0);
  set_wet_tone_stage(stage, 0.0, 0.0, 0.0);
  // With 1 and -1 the mean is zero and the side is one, so the left output is the current width
  // itself.
  const auto [l, r] = process_wet_tone_stage_wide(stage, 1.0, -1.0);
  // One 12 ms step at 48 kHz leaves the width just below 1.
  EXPECT_GT(l, 0.99);
  EXPECT_LT(l, 1.0);
  EXPECT_EQ(r, -l);
  // Starts at one to count the step already taken above. The glide falls as exp(-n / 576) and
  // passes 1 / e after 576 frames.
  int frames = 1;
  while (stage.width.current > 1.0 / std::exp(1.0)) {
    process_wet_tone_stage_wide(stage, 0.0, 0.0);
    ++frames;
  }
  EXPECT_NEAR(frames, 576, 2);  // one time constant: 12 ms
  // A reset also restores the jump, so the next width applies in full on the very first frame.
  reset_wet_tone_stage(stage);
  set_wet_tone_stage(stage, 0.0, 0.0, 2.0);
  EXPECT_EQ(process_wet_tone_stage_wide(stage, 1.0, -1.0).first, 2.0);
}

// A NaN has to be turned away when it is set, because a glide that once takes it in stays NaN for
// good.
TEST(WetToneStage, NotFiniteWidthKeepsThePrevious) {
  WetToneStage stage = new_wet_tone_stage(48000.0f);
  set_wet_tone_stage(stage, 0.0, 0.0, 0.5);
  set_wet_tone_stage(stage, 0.0, 0.0, NAN);
  EXPECT_EQ(stage.width.target, 0.5);
  EXPECT_EQ(stage.width.current, 0.5);
}

TEST(WetCutPair, SwitchingOffFadesThenPassesAndClears) {
  ToneFilterPair pair = new_tone_filter_pair(48000.0);
  set_tone_filter_pair(pair, false, 0.0, 1000.0);
  for (int i = 0; i < 100; ++i) run_tone_filter_stage(pair.high_cut, {1.0, -1.0}, false);
  set_tone_filter_pair(pair, true, 0.0, 0.0);
  // The first faded frame is still mostly filtered.
  const auto first = run_tone_filter_stage(pair.high_cut, {0.0, 0.0}, false);
  // The input of this frame is zero, so a nonzero output can only come from the filter's memory
  // and shows that the cut did not stop at once.
  EXPECT_NE(first.first, 0.0);
  int frames = 1;
  // The fade has to land on exactly 0.0 to end this loop, and the frame limit keeps a fade that
  // never does so from hanging the test.
  while (pair.high_cut.enable.current != 0.0 && frames < 100000) {
    run_tone_filter_stage(pair.high_cut, {0.25, 0.5}, false);
    ++frames;
  }
  EXPECT_GT(frames, 500);
  // Both states are cleared once the fade ends, so a cut switched on later does not start from old
  // sound.
  EXPECT_EQ(pair.high_cut.left, 0.0);
  EXPECT_EQ(pair.high_cut.right, 0.0);
  const auto passed = run_tone_filter_stage(pair.high_cut, {0.125, -0.375}, false);
  EXPECT_EQ(passed.first, 0.125);
  EXPECT_EQ(passed.second, -0.375);
}

// Two pairs are set, one beyond the limit and one exactly on it, and must end with the same
// coefficient: 30000 Hz is held to 21600 and 1 Hz is raised to 10.
TEST(WetCutPair, CutoffsAreHeldTo10HzAndPoint45OfTheRate) {
  ToneFilterPair high = new_tone_filter_pair(48000.0);
  ToneFilterPair top = new_tone_filter_pair(48000.0);
  set_tone_filter_pair(high, false, 0.0, 30000.0);
  set_tone_filter_pair(top, false, 0.0, 0.45 * 48000.0);
  EXPECT_EQ(high.high_cut.coefficient.current, top.high_cut.coefficient.current);
  ToneFilterPair low = new_tone_filter_pair(48000.0);
  ToneFilterPair floor = new_tone_filter_pair(48000.0);
  set_tone_filter_pair(low, false, 1.0, 0.0);
  set_tone_filter_pair(floor, false, 10.0, 0.0);
  EXPECT_EQ(low.low_cut.coefficient.current, floor.low_cut.coefficient.current);
  // A cutoff of 1 Hz still counts as on. In these calls, 0.0 is what switches a cut off.
  EXPECT_EQ(low.low_cut.enable.current, 1.0);
}

// With glide the cut starts near zero and one frame moves it by less than a hundredth. Without
// glide it is fully on before any frame is run.
TEST(WetCutPair, SwitchingOnWithGlideFadesIn) {
  ToneFilterPair pair = new_tone_filter_pair(48000.0);
  set_tone_filter_pair(pair, true, 0.0, 500.0);
  run_tone_filter_stage(pair.high_cut, {1.0, 1.0}, false);
  EXPECT_GT(pair.high_cut.enable.current, 0.0);
  EXPECT_LT(pair.high_cut.enable.current, 0.01);
  ToneFilterPair jump = new_tone_filter_pair(48000.0);
  set_tone_filter_pair(jump, false, 0.0, 500.0);
  EXPECT_EQ(jump.high_cut.enable.current, 1.0);
}

// Decay alone could not reach zero here. At 100 Hz, 5000 frames shrink the state by exp(-65),
// about 28 decades, which leaves some 1e-50, well within the range of a double. The exact zero
// therefore needs a flush of tiny values.
TEST(WetCutPair, TinyStatesDecayToExactZero) {
  ToneFilterPair pair = new_tone_filter_pair(48000.0);
  set_tone_filter_pair(pair, false, 0.0, 100.0);
  run_tone_filter_stage(pair.high_cut, {1e-20, 1e-20}, false);
  for (int i = 0; i < 5000; ++i) run_tone_filter_stage(pair.high_cut, {0.0, 0.0}, false);
  EXPECT_EQ(pair.high_cut.left, 0.0);
  EXPECT_EQ(pair.high_cut.right, 0.0);
}

}  // namespace
}  // namespace velloran::fx
