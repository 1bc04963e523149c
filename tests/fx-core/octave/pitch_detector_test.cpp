// The pitch tracker's configuration per rate, its silence and timing, and
// its estimates on sox-generated tones.

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/octave/pitch_detector.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// A sample rate with the detector settings expected from it. The window, hop and largest lag are
// counted in decimated samples.
struct ConfigCase {
  std::string name;
  float rate;
  std::uint64_t decimation, window, hop, max_lag;
  double decimated_rate, corner;
};
class PitchConfig : public ::testing::TestWithParam<ConfigCase> {};

// The decimated rate is the rate over the decimation, 44100 / 14 = 3150 for example. The window
// then spans about 36 ms, 108 samples at 3000 Hz, and the hop about 3.5 ms, 11 samples.
TEST_P(PitchConfig, DerivesFromTheRate) {
  const ConfigCase& c = GetParam();
  const PitchDetector d = new_pitch_detector(c.rate);
  EXPECT_EQ(d.decimation, c.decimation);
  EXPECT_EQ(d.window, c.window);
  EXPECT_EQ(d.hop, c.hop);
  EXPECT_EQ(d.max_lag, c.max_lag);
  EXPECT_DOUBLE_EQ(d.decimated_rate, c.decimated_rate);
  EXPECT_DOUBLE_EQ(d.lowpass[0].sections[0].cutoff, c.corner);
  EXPECT_DOUBLE_EQ(d.highpass[1].cutoff, 20.0);  // 12 Hz is raised to the filter's floor
}

// The corner is 0.28 of the decimated rate in the last three rows, 840 for 3000. At 8000 that
// would give 1120, but 920 is expected. The 384000 row decimates by 128 to the same 3000 Hz as
// 48000 and so must share its other settings.
INSTANTIATE_TEST_SUITE_P(Rates, PitchConfig,
                         ::testing::Values(ConfigCase{"At8000", 8000, 2, 144, 14, 183, 4000, 920},
                                           ConfigCase{"At44100", 44100, 14, 113, 11, 145, 3150, 882},
                                           ConfigCase{"At48000", 48000, 16, 108, 11, 138, 3000, 840},
                                           ConfigCase{"At384000", 384000, 128, 108, 11, 138, 3000, 840}),
                         [](const auto& info) { return info.param.name; });

// The 176 frames are the decimation of 16 times the hop of 11. Silence must come back as analysed
// without a pitch, which differs from the frames in between, where no analysis ran.
TEST(PitchDetector, SilenceAnalysesEvery176FramesAtRate48000WithoutPitch) {
  PitchDetector d = new_pitch_detector(48000.0f);
  int analyses = 0;
  // Frames count from one, so the sixteenth call, which completes the first decimated sample, is
  // frame 16.
  for (int frame = 1; frame <= 48000; ++frame) {
    const PitchEstimate e = detect_pitch(d, 0.0, 0.0, 350.0);
    if (e.status == kPitchNoAnalysis) continue;
    EXPECT_EQ(e.status, kPitchAnalysed);
    // The first store (frame 16) analyses, then every 11th store.
    EXPECT_EQ((frame - 16) % 176, 0) << frame;
    ++analyses;
  }
  // The division rounds down: 47984 / 176 gives 272 further analyses, 273 in all. This catches
  // analyses that are missing, which the check inside the loop cannot see.
  EXPECT_EQ(analyses, 1 + (48000 - 16) / 176);
}

TEST(PitchDetector, ResetForgetsTheSignal) {
  PitchDetector d = new_pitch_detector(48000.0f);
  const PitchDetector fresh = d;
  // The two channels get different signals, and 5000 frames at a decimation of 16 store 312
  // samples, enough to fill the running sums and filter states before the reset.
  for (int i = 0; i < 5000; ++i) detect_pitch(d, std::sin(i * 0.01), 0.3, 350.0);
  reset_pitch_detector(d);
  EXPECT_EQ(d.stored_count, 0u);
  EXPECT_EQ(d.write_index, 0u);
  EXPECT_EQ(d.sums[5].cross, 0.0);
  EXPECT_EQ(d.lowpass[1].sections[3].ic1eq, 0.0);
  // The reset clears the filter memory but must keep the coefficients. Without them the detector
  // would need to be built again for its rate.
  EXPECT_EQ(d.lowpass[1].sections[3].g, fresh.lowpass[1].sections[3].g);
}

// A waveform in the spelling the tone generator expects, with its pitch in Hz and the sample rate.
struct ToneCase {
  std::string name;
  std::string wave;
  double frequency;
  int rate;
};
class PitchOfSoxTones : public ::testing::TestWithParam<ToneCase> {};

// Renders 0.6 seconds of a mono tone as raw 32-bit floats.
std::vector<float> sox_tone(const ToneCase& c) {
  const std::string command =
      fmt::format("{} -n -r {} -b 32 -e floating-point -c 1 -t raw - synth 0.6 {} {} gain -3",
                  test::shell_quote(VELLORAN_SOX), c.rate, c.wave, c.frequency);
  const test::ProgramRun run = test::run_program(command);
  // A fatal assertion cannot be used in a function that returns a value, so a failed run is
  // recorded here and the length check in the caller stops the test.
  EXPECT_TRUE(run.succeeded()) << run.output;
  std::vector<float> samples(run.output.size() / sizeof(float));
  std::memcpy(samples.data(), run.output.data(), samples.size() * sizeof(float));
  return samples;
}

TEST_P(PitchOfSoxTones, EveryEstimateFrom100MsIsWithinOnePercent) {
  const ToneCase& c = GetParam();
  const std::vector<float> tone = sox_tone(c);
  ASSERT_EQ(tone.size(), static_cast<std::size_t>(0.6 * c.rate));
  PitchDetector d = new_pitch_detector(static_cast<float>(c.rate));
  int found = 0;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    const PitchEstimate e = detect_pitch(d, tone[i], tone[i], 440.0);
    // The first 100 ms are skipped while the filters and the window fill. Frames without an
    // analysis or without a pitch are passed over too, so the count after the loop has to prove
    // that enough estimates were checked.
    if (i < static_cast<std::size_t>(c.rate / 10) || e.status != kPitchFound) continue;
    ++found;
    // One percent is tight enough to reject an estimate an octave off. The fatal form stops at the
    // first bad frame and avoids a long run of repeated failures.
    ASSERT_NEAR(e.frequency, c.frequency, 0.01 * c.frequency) << "frame " << i;
    EXPECT_LE(e.clarity, 1.0);
  }
  // About 0.5 s of analyses every 3.5 ms.
  EXPECT_GT(found, 100);
}

// The sine has no overtones, the sawtooth has all whole multiples and the triangle has the odd
// ones, so the pitch must hold for quite different spectra at three rates.
INSTANTIATE_TEST_SUITE_P(Tones, PitchOfSoxTones,
                         ::testing::Values(ToneCase{"Sine110At44100", "sine", 110, 44100},
                                           ToneCase{"Sine110At48000", "sine", 110, 48000},
                                           ToneCase{"Sine110At96000", "sine", 110, 96000},
                                           ToneCase{"Saw8241At44100", "sawtooth", 82.41, 44100},
                                           ToneCase{"Saw8241At48000", "sawtooth", 82.41, 48000},
                                           ToneCase{"Saw8241At96000", "sawtooth", 82.41, 96000},
                                           ToneCase{"Triangle196At44100", "triangle", 196, 44100},
                                           ToneCase{"Triangle196At48000", "triangle", 196, 48000},
                                           ToneCase{"Triangle196At96000", "triangle", 196, 96000}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

// The top of the tracking range and the pitch the detector should return for the same two-tone
// signal.
struct PreferenceCase {
  std::string name;
  double tracking_high_hz;
  double want_hz;
};
class PitchHarmonicPreference : public ::testing::TestWithParam<PreferenceCase> {};

// 150 Hz with a faint 75 Hz under it: the 75 Hz period is the best peak and
// is chosen; the 150 Hz peak keeps 98 % of its clarity. Above a tracking
// range that ends below 150 Hz the octave wins, so the caller rejects the
// frame instead of locking an octave low; a range reaching 150 Hz keeps 75.
TEST_P(PitchHarmonicPreference, ReturnsTheOctaveOnlyAboveTheTrackingRange) {
  PitchDetector d = new_pitch_detector(48000.0f);
  PitchEstimate last;
  for (int i = 0; i < 24000; ++i) {
    const double t = i / 48000.0;
    // The lower tone has a tenth of the upper one's amplitude, yet it doubles the true period from
    // 1/150 to 1/75 of a second.
    const double x = 0.5 * std::sin(2 * std::numbers::pi * 150 * t) + 0.05 * std::sin(2 * std::numbers::pi * 75 * t);
    const PitchEstimate e = detect_pitch(d, x, x, GetParam().tracking_high_hz);
    // The last found estimate is kept, so the result is judged after half a second, when the
    // window has long been full.
    if (e.status == kPitchFound) last = e;
  }
  ASSERT_EQ(last.status, kPitchFound);
  EXPECT_NEAR(last.frequency, GetParam().want_hz, 0.01 * GetParam().want_hz);
}

// With a limit of 100 the 150 Hz octave lies above the range and is returned. With a limit of 200
// it lies inside, so 75 stays.
INSTANTIATE_TEST_SUITE_P(Ranges, PitchHarmonicPreference,
                         ::testing::Values(PreferenceCase{"RangeBelowTheOctave", 100, 150},
                                           PreferenceCase{"RangeReachingTheOctave", 200, 75}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

// A candidate's frequency and clarity, and the decision expected for it against a fixed earlier
// choice.
struct HarmonicStepCase {
  std::string name;
  double frequency;
  double clarity;
  HarmonicStep expected;
};
class HarmonicCandidateStep : public ::testing::TestWithParam<HarmonicStepCase> {};

TEST_P(HarmonicCandidateStep, AgainstA110HertzChoiceWithClarityPoint9UnderA350HertzLimit) {
  const HarmonicStepCase& c = GetParam();
  // The candidate comes first, then the choice so far with its clarity, then the upper limit of
  // the tracking range.
  EXPECT_EQ(prefer_harmonic_candidate(c.frequency, c.clarity, 110, 0.9, 350), c.expected);
}

// A candidate at or below 350 Hz ends the walk whatever its clarity, so even a perfect 1.0 does
// not win there. Above it, 0.873 is 0.97 x 0.9 and passes, while 0.868 is about 96.4 % and fails.
// The ratio to 110 may miss a whole number by 0.04, as 3.96 does, but not by 0.06, as 4.06 does.
INSTANTIATE_TEST_SUITE_P(
    Candidates, HarmonicCandidateStep,
    ::testing::Values(HarmonicStepCase{"AtTheLimitEndsTheWalk", 350, 1.0, HarmonicStep::LimitReached},
                      HarmonicStepCase{"BelowTheLimitEndsTheWalk", 220, 1.0, HarmonicStep::LimitReached},
                      HarmonicStepCase{"FourTimesWithEqualClarity", 440, 0.9, HarmonicStep::PreferThis},
                      HarmonicStepCase{"FiveTimesAt97Percent", 550, 0.873, HarmonicStep::PreferThis},
                      HarmonicStepCase{"FourTimesJustTooUnclear", 440, 0.868, HarmonicStep::None},
                      HarmonicStepCase{"NotNearAWholeMultiple", 110 * 3.5, 0.95, HarmonicStep::None},
                      HarmonicStepCase{"SixPercentOffAMultiple", 110 * 4.06, 0.95, HarmonicStep::None},
                      HarmonicStepCase{"FourPercentOffAMultiple", 110 * 3.96, 0.95, HarmonicStep::PreferThis}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
