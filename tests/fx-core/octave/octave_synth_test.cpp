// The octave synth: locking on agreeing detections, the tracking bounds,
// the first note after silence, the fifth harmonic's fade, the subsonic cut
// switched off, silence, an octave-down voice from a sox sawtooth measured
// with numpy, reset and allocation-free frames.

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/octave/octave_synth.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// The defaults in parameter order.
std::vector<double> defaults() { return {1, 0.55, 0.2, 0, 0.28, 0.38, 18, 2400, 27, 350, 0.88, -48, 8, 100, 14}; }

PitchEstimate found(double hz, double clarity = 0.95) { return {kPitchFound, hz, clarity}; }

// A steady level well above the floor, so that only the detections decide.
void feed(OctaveSynth& s, const PitchEstimate& e, int frames = 1) {
  // The estimate goes straight into the synth, so the pitch detector plays no part and a test can
  // choose the exact frame on which a detection arrives.
  for (int n = 0; n < frames; ++n) process_octave_synth_estimate(s, 0.3f, 0.3f, e);
}

TEST(OctaveSynth, ADetectionTenPercentAwayLocksOnlyOnTheSecondAgreeingFrame) {
  OctaveSynth s = new_octave_synth(48000.0f, defaults());
  feed(s, found(100), 2000);
  ASSERT_FLOAT_EQ(s.locked_pitch, 100.0f);
  // 110 is 10 % above the locked 100, so this frame only makes it the candidate and the lock stays
  // where it was.
  feed(s, found(110));
  EXPECT_FLOAT_EQ(s.locked_pitch, 100.0f);
  feed(s, found(111));  // within 4.5 % of 110
  // The lock takes the newer of the two agreeing detections, 111, and not the candidate 110 or a
  // mean of both.
  EXPECT_FLOAT_EQ(s.locked_pitch, 111.0f);
}

TEST(OctaveSynth, TwoDisagreeingJumpsDoNotLock) {
  OctaveSynth s = new_octave_synth(48000.0f, defaults());
  feed(s, found(100), 10);
  feed(s, found(110));
  // 125 lies about 13.6 % above the candidate 110, so it does not confirm it but replaces it as
  // the new candidate.
  feed(s, found(125));
  EXPECT_FLOAT_EQ(s.locked_pitch, 100.0f);
  feed(s, {kPitchNoAnalysis, 0, 0});  // a hold keeps the lock and the candidate
  feed(s, found(126));
  // 126 is 0.8 % from the candidate 125, which had to survive the hold frame. Had the hold cleared
  // it, 126 would be a first sighting and the lock would still read 100.
  EXPECT_FLOAT_EQ(s.locked_pitch, 126.0f);
}

// One pair of tracking bounds in Hz, a detection, and whether that detection may lock.
struct BoundCase {
  std::string name;
  double low, high, detected;
  bool locks;
};
class OctaveTrackingBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(OctaveTrackingBounds, DetectionsOutsideTheRangeUnlock) {
  std::vector<double> v = defaults();
  // Parameters 8 and 9 are the low and high tracking bounds in Hz.
  v[8] = GetParam().low;
  v[9] = GetParam().high;
  OctaveSynth s = new_octave_synth(48000.0f, v);
  // Three frames are one more than the two agreeing detections a lock needs, so a missing lock can
  // be put down to the bounds. A locked pitch of zero means no lock.
  feed(s, found(GetParam().detected), 3);
  EXPECT_EQ(s.locked_pitch > 0.0f, GetParam().locks);
}

// The bounds 210 and 65 put the low bound at 65 / 2^(1/12), about 61.35 Hz, so 62 locks and 61
// does not. The 27 Hz row shows that the low bound itself is inside the range.
INSTANTIATE_TEST_SUITE_P(Ranges, OctaveTrackingBounds,
                         ::testing::Values(BoundCase{"At26BelowBothBounds", 27, 350, 26, false},
                                           BoundCase{"At27", 27, 350, 27, true},
                                           BoundCase{"AboveTheHighBound", 27, 350, 351, false},
                                           // A low bound above the high one is held a semitone under it.
                                           BoundCase{"LowAboveHighUsesASemitoneUnder", 210, 65, 62, true},
                                           BoundCase{"BelowThatSemitone", 210, 65, 61, false}),
                         [](const auto& info) { return info.param.name; });

TEST(OctaveSynth, ALowConfidenceOrAQuietInputUnlocks) {
  OctaveSynth s = new_octave_synth(48000.0f, defaults());
  feed(s, found(100), 3);
  // A single unclear frame drops the lock at once, unlike a jump in pitch, which needs a second
  // frame to change it.
  feed(s, found(100, 0.5));
  EXPECT_EQ(s.locked_pitch, 0.0f);
  feed(s, found(100), 3);
  ASSERT_GT(s.locked_pitch, 0.0f);
  // The detections stay good here and the input alone falls silent, so after one second it must be
  // the level that releases the lock.
  for (int n = 0; n < 48000; ++n) process_octave_synth_estimate(s, 0.0f, 0.0f, found(100));
  EXPECT_EQ(s.locked_pitch, 0.0f);
}

TEST(OctaveSynth, TheFirstNoteAfterSilenceStartsAtItsOwnPitch) {
  OctaveSynth s = new_octave_synth(48000.0f, defaults());
  feed(s, found(100), 4000);
  EXPECT_NEAR(s.glided_pitch, 100.0, 1e-6);
  // Three seconds of silence bring the envelope to exactly zero, which the assertion below
  // requires before the new note may count as a first one.
  for (int n = 0; n < 144000; ++n) process_octave_synth_estimate(s, 0.0f, 0.0f, {kPitchAnalysed, 0, 0});
  ASSERT_EQ(s.envelope, 0.0);
  feed(s, found(200), 2);
  // Two frames are far too few for a glide from 100 to 200, so a value of 200 shows that the glide
  // was skipped and the old pitch forgotten.
  EXPECT_DOUBLE_EQ(s.glided_pitch, 200.0);
}

TEST(OctaveSynth, SilenceDecaysToExactlyZeroAndLeavesTheScaledDry) {
  std::vector<double> v = defaults();
  // Parameter 0 is the dry level. One half scales the binary fractions used below without
  // rounding, which allows exact comparisons.
  v[0] = 0.5;
  OctaveSynth s = new_octave_synth(48000.0f, v);
  feed(s, found(100), 4000);
  for (int n = 0; n < 480000; ++n) process_octave_synth_estimate(s, 0.0f, 0.0f, {kPitchAnalysed, 0, 0});
  EXPECT_EQ(s.envelope, 0.0);
  EXPECT_EQ(s.wet, 0.0f);
  // The input is loud again but carries no pitch, so no voice may start and the output is the dry
  // part alone, with left and right kept apart.
  const auto [l, r] = process_octave_synth_estimate(s, 0.25f, -0.5f, {kPitchAnalysed, 0, 0});
  EXPECT_EQ(l, 0.125f);
  EXPECT_EQ(r, -0.25f);
}

// A voice frequency at a rate of 48000 and the share of the fifth harmonic expected to remain,
// from 0 to 1.
struct FadeCase {
  std::string name;
  double frequency;
  double fade;
};
class OctaveFifthFade : public ::testing::TestWithParam<FadeCase> {};

TEST_P(OctaveFifthFade, TheFifthHarmonicFadesOutNearTheTop) {
  // With colour 1 at phase 1/20 the waveform's excess over sin + sin3x/4 is
  // 0.1 x fade x sin 5x.
  const double x = 0.05;
  const double s = std::sin(2 * std::numbers::pi * x);
  const double base = s + std::sin(3 * 2 * std::numbers::pi * x) / 4;
  // At phase 1/20 the fifth harmonic stands at phase 1/4, its peak of 1, so the expected excess is
  // simply 0.1 times the fade.
  const double fifth = std::sin(5 * 2 * std::numbers::pi * x);
  EXPECT_NEAR(octave_voice_waveform(x, GetParam().frequency, 48000, 1.0) - base, 0.1 * GetParam().fade * fifth, 1e-12);
}

// The fifth harmonic of 3840 Hz lies at 19200 Hz and is still whole, that of 4128 Hz at 20640 Hz
// is halved, and that of 4500 Hz at 22500 Hz is gone before it reaches half the rate.
INSTANTIATE_TEST_SUITE_P(Frequencies, OctaveFifthFade,
                         ::testing::Values(FadeCase{"At4500None", 4500, 0}, FadeCase{"At3840Full", 3840, 1},
                                           FadeCase{"At1000Full", 1000, 1}, FadeCase{"At4128Half", 4128, 0.5}),
                         [](const auto& info) { return info.param.name; });

TEST(OctaveSynth, SubCutZeroSwitchesTheCutOffAndClearsItsStates) {
  OctaveSynth s = new_octave_synth(48000.0f, defaults());
  feed(s, found(80), 4000);
  EXPECT_NE(s.sub_cut[0], 0.0f);
  std::vector<double> v = defaults();
  v[6] = 0;
  // The settings change on a running synth, so the filter states from the 80 Hz note are still
  // present. The coefficient is zero straight away, and the states are checked after the next
  // frame.
  refresh_octave_synth(s, v);
  EXPECT_EQ(s.sub_cut_coefficient, 0.0f);
  feed(s, found(80));
  EXPECT_EQ(s.sub_cut[0], 0.0f);
  EXPECT_EQ(s.sub_cut[1], 0.0f);
}

TEST(OctaveSynth, AnOctaveDownFromASoxSawtoothPeaksAtHalfItsPitch) {
  const std::string command = fmt::format(
      "{} -n -r 48000 -b 32 -e floating-point -c 1 -t raw - synth 2 sawtooth 82.41 gain -6",
      test::shell_quote(VELLORAN_SOX));
  const test::ProgramRun tone = test::run_program(command);
  ASSERT_TRUE(tone.succeeded()) << tone.output;
  // The tool writes raw 32-bit floats as bytes, and copying them into a float vector avoids
  // reading the string through a misaligned pointer.
  std::vector<float> input(tone.output.size() / sizeof(float));
  std::memcpy(input.data(), tone.output.data(), input.size() * sizeof(float));
  ASSERT_EQ(input.size(), 96000u);
  std::vector<double> v = defaults();
  // With the dry signal and the other voices at zero, the octave-down voice is what remains to be
  // measured.
  v[0] = 0;  // dry
  v[1] = 1;  // one octave down
  v[2] = 0;
  v[3] = 0;
  OctaveSynth s = new_octave_synth(48000.0f, v);
  // The script reads the sample rate on the first line and then one sample per line.
  std::string samples = "48000\n";
  for (std::size_t n = 0; n < input.size(); ++n) {
    const float y = process_octave_synth(s, input[n], input[n]).first;
    // The first half second is left out so that the lock and the envelope can settle. Nine
    // significant digits carry a float through text without loss.
    if (n >= 24000) samples += fmt::format("{:.9g}\n", y);
  }
  ASSERT_GT(s.locked_pitch, 0.0f);
  const test::ProgramRun reference =
      test::run_program(fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                    test::shell_quote(VELLORAN_FREQUENCY_REFERENCE_SCRIPT)),
                        samples);
  ASSERT_TRUE(reference.succeeded()) << reference.output;
  const std::vector<double> peak = test::parse_numbers(reference.output);
  ASSERT_EQ(peak.size(), 1u);
  // Half of 82.41 Hz is 41.205 Hz, and the measured peak may differ from it by one percent.
  EXPECT_NEAR(peak[0], 41.205, 0.01 * 41.205);
}

TEST(OctaveSynth, ResetForgetsTheNoteButKeepsTheSettings) {
  OctaveSynth s = new_octave_synth(48000.0f, defaults());
  feed(s, found(100), 4000);
  reset_octave_synth(s);
  EXPECT_EQ(s.locked_pitch, 0.0f);
  EXPECT_EQ(s.envelope, 0.0);
  EXPECT_FALSE(s.candidate_valid);
  EXPECT_EQ(s.parameters[9], 350.0);
  // The default dry level is 1 and no note sounds after the reset, so the first frame returns both
  // channels unchanged.
  EXPECT_EQ(process_octave_synth(s, 0.25f, 0.5f), (std::pair<float, float>{0.25f, 0.5f}));
}

TEST(OctaveSynth, FramesAndResetsAllocateNothing) {
  auto document = parse_effect_document(
      R"({"schema_version":18,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"octave_synth","parameters":{"octave_up":0.5},"inputs":[{"source":0,"gain":1}]}],"output":1})");
  ASSERT_TRUE(document.has_value());
  auto compiled = compile_effect_graph(*document, 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  // The input is built before counting starts, so its own allocation is not charged to the
  // runtime.
  std::vector<StereoFrame> input(8000);
  for (std::size_t n = 0; n < input.size(); ++n) {
    // A 110 Hz sine lies inside the tracking range, which gives the synth a real pitch to follow
    // instead of silence.
    const float x = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 110.0 * static_cast<double>(n) / 48000));
    input[n] = {x, x};
  }
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  // The second pass shows that the first frames after a reset also run on the memory already held.
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx
