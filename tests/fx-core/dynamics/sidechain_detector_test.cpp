// The sidechain detector's peak/RMS blend, its glides, non-finite keys;
// the harmonic tremolo's resync crossfade; the listen paths of the
// de-esser and the dynamic equaliser.

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/dynamics/dynamic_equalizer.hpp"
#include "fx-core/dynamics/sibilance.hpp"
#include "fx-core/dynamics/sidechain_detector.hpp"
#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/graph/effect_parameter.hpp"
#include "fx-core/tremolo/harmonic_tremolo.hpp"

namespace velloran::fx {
namespace {

// The values follow the order of the kind's descriptors, so the bare indices used below, such as
// values[4] or de[12], depend on that order.
std::vector<double> defaults(EffectKindTag kind) {
  std::vector<double> values;
  for (const EffectParameterDescriptor& d : describe_effect_parameters(EffectKind::unit(kind))) {
    values.push_back(d.default_value);
  }
  return values;
}

TEST(SidechainDetector, BlendZeroIsPeakAndOneIsRms) {
  SidechainDetector peak = new_sidechain_detector(48000);
  // The arguments after the detector are the running flag, low cut, high cut, detector time in
  // milliseconds and blend. Cuts of 0 leave the key unfiltered, which the exact check on filtered
  // relies on.
  configure_sidechain_detector(peak, false, 0, 0, 12, 0);
  SidechainDetector rms = new_sidechain_detector(48000);
  configure_sidechain_detector(rms, false, 0, 0, 12, 1);
  DetectedLevels p{}, r{};
  for (int i = 0; i < 48000; ++i) {
    const auto x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    p = detect_levels(peak, x, -x);
    r = detect_levels(rms, x, -x);
    // Peak detection has no smoothing of its own: the level is the sample's magnitude on the same
    // frame, so exact equality holds.
    ASSERT_EQ(p.levels.first, std::fabs(x));
    ASSERT_EQ(p.filtered.second, -x);
  }
  // A sine of amplitude 0.5 has an RMS of about 0.354. One second is over 80 times the 12 ms
  // averaging time, and the tolerance leaves room for ripple.
  EXPECT_NEAR(r.levels.first, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(r.levels.second, 0.5 / std::sqrt(2.0), 0.01);
}

TEST(SidechainDetector, DetectorTimeGlidesWhileRunningAndJumpsOtherwise) {
  SidechainDetector d = new_sidechain_detector(48000);
  const double at12 = d.averaging.current;
  EXPECT_NEAR(at12, 1 - std::exp(-1000.0 / (12 * 48000.0)), 1e-15);
  // The running flag is true, so only the target moves; the current coefficient has to stay until
  // frames are processed.
  configure_sidechain_detector(d, true, 0, 0, 80, 0.5);
  const double target = 1 - std::exp(-1000.0 / (80 * 48000.0));
  EXPECT_NEAR(d.averaging.target, target, 1e-15);
  EXPECT_EQ(d.averaging.current, at12);
  for (int i = 0; i < 576; ++i) detect_levels(d, 0, 0);  // 12 ms: 63 % of the way
  // The coefficient itself glides, with a 12 ms time constant of 576 samples. Coefficients are
  // tiny (about 0.0017 at 12 ms), so the tolerance is relative to one.
  EXPECT_NEAR(d.averaging.current, target + (at12 - target) * std::exp(-1.0), 1e-6 * at12);
  // With the running flag false the current values jump. The target from above still applies,
  // because 1000 ms is limited to the same 80 ms.
  configure_sidechain_detector(d, false, 0, 0, 1000, 0.5);  // held to 80 ms
  EXPECT_NEAR(d.averaging.current, target, 1e-15);
  EXPECT_EQ(d.blend.current, 0.5);
}

TEST(SidechainDetector, NonFiniteKeysAreSilence) {
  SidechainDetector d = new_sidechain_detector(48000);
  // Both key filters and part of the RMS blend are on, so a NaN let through would stay in the
  // recursive state and spoil later frames too.
  configure_sidechain_detector(d, false, 100, 5000, 12, 0.3);
  const DetectedLevels l = detect_levels(d, std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity());
  EXPECT_EQ(l.filtered, (std::pair{0.0f, 0.0f}));
  EXPECT_EQ(l.levels, (std::pair{0.0f, 0.0f}));
  EXPECT_EQ(d.mean_square[0], 0.0);
}

TEST(HarmonicTremolo, APositionJumpCrossfadesOver8Ms) {
  auto values = defaults(EffectKindTag::HarmonicTremolo);
  values[4] = 4;  // 1/8: half a beat
  HarmonicTremoloState s = new_harmonic_tremolo(harmonic_tremolo_values(values), 48000.0f);
  // 8 ms at 48 kHz is 384 frames.
  EXPECT_EQ(s.resync_frames, 384u);
  double beats = 0;
  const double per_frame = 2.0 / 48000.0;  // 120 BPM
  for (int i = 0; i < 1000; ++i, beats += per_frame) {
    // The position is set before each frame and advances by just what 120 BPM gives, so it agrees
    // with the running phase and no resync starts.
    set_harmonic_tremolo_position(s, beats);
    process_harmonic_tremolo_frame(s, 0.1f, 0.1f, 120.0);
  }
  EXPECT_EQ(s.resync_left, 0u);
  // A transport jump by a quarter cycle.
  const double before = s.lfo[0];
  set_harmonic_tremolo_position(s, beats + 0.125);
  process_harmonic_tremolo_frame(s, 0.1f, 0.1f, 120.0);
  // The jump loads 384 frames and this first frame uses up one.
  EXPECT_EQ(s.resync_left, 383u);
  EXPECT_NEAR(s.lfo[0], before, 0.01);  // no step
  // The remaining 383 frames keep the 0.125 beat offset. Dropping it would be a second jump and
  // would start the crossfade again.
  for (int i = 1; i < 384; ++i) {
    beats += per_frame;
    set_harmonic_tremolo_position(s, beats + 0.125);
    process_harmonic_tremolo_frame(s, 0.1f, 0.1f, 120.0);
  }
  EXPECT_EQ(s.resync_left, 0u);
  // Without a position the phase runs on from where it is.
  const double phase = s.phase;
  process_harmonic_tremolo_frame(s, 0.1f, 0.1f, 120.0);
  // Two beats per second at half a beat per cycle make 4 Hz, hence 4 / 48000 of a cycle per frame.
  EXPECT_NEAR(s.phase, phase + 4.0 / 48000.0, 1e-12);
}

TEST(ListenKey, DeEsserAndDynamicEqualizerOutputTheirBands) {
  auto de = defaults(EffectKindTag::DeEsser);
  de[12] = 1;
  DeEsserState d = new_de_esser(de, 48000.0f);
  // Copied before the first frame, so the twin starts from the same filter state and settings.
  // From then on it must receive the same samples as the original.
  DeEsserState twin = d;
  auto eq = defaults(EffectKindTag::DynamicEqualizer);
  eq[12] = 1;
  DynamicEqState e = new_dynamic_eq(eq, 48000.0f);
  DynamicEqState e_twin = e;
  for (int i = 0; i < 2000; ++i) {
    // Two tones, near 2.8 and 16 kHz at this rate, give the band filters something to pass and
    // something to reject.
    const auto x = static_cast<float>(0.3 * std::sin(0.37 * i) + 0.2 * std::sin(2.1 * i));
    const SibilanceBand band = detect_sibilance_band(twin, 0, x);
    ASSERT_NEAR(process_de_esser_frame(d, x, x).first, band.band, 1e-6) << i;
    // The dynamic equaliser's detector: unity band-pass at `frequency`.
    const filter::SvfOutputs<double> v = filter::step_svf(e_twin.detector[0], static_cast<double>(x));
    const auto want = static_cast<float>(e_twin.detector[0].k * v.band);
    ASSERT_NEAR(process_dynamic_eq_frame(e, x, x).first, want, 1e-6) << i;
    // Keep the twin's other detector in step.
    filter::step_svf(e_twin.detector[1], static_cast<double>(x));
    // The de-esser gets x on both channels, so the twin's second channel is advanced as well.
    detect_sibilance_band(twin, 1, x);
  }
}

}  // namespace
}  // namespace velloran::fx
