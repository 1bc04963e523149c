// The per-channel laws of the modulation, dynamics and resonance processors.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/loudness/dynamic_eq_law.hpp"
#include "fx-core/modulation/channel_laws.hpp"
#include "fx-core/resonance/resonance_peaks.hpp"

namespace velloran::fx {
namespace {

TEST(TremoloGain, OneAtTheTopAndOneMinusDepthAtTheBottom) {
  EXPECT_FLOAT_EQ(tremolo_gain(0.0, 0.5, 0.0, 0.7), 1.0f);
  // With a depth of 0.7 the lowest gain is 1 - 0.7 = 0.3, reached at phase 0.5 when the pulse
  // width is 0.5.
  EXPECT_FLOAT_EQ(tremolo_gain(0.5, 0.5, 0.0, 0.7), 0.3f);
  // A narrow pulse width reaches the bottom at a tenth of the cycle.
  EXPECT_FLOAT_EQ(tremolo_gain(0.1, 0.1, 0.0, 1.0), 0.0f);
  // Squareness keeps the extremes.
  EXPECT_FLOAT_EQ(tremolo_gain(0.5, 0.5, 1.0, 0.7), 0.3f);
}

TEST(TransientGain, AgreeingDetectorsGiveTheOutputFactorsAlone) {
  const TransientDetectors same{0.3, 0.3};
  // The 12 and -9 dB settings must leave no trace when fast and slow detectors are equal. What
  // remains is 0.5 * 0.8 = 0.4.
  EXPECT_FLOAT_EQ(transient_channel_gain(0, same, same, 0.5, 12, -9, 0.5, 0.8f), 0.4f);
  // A fast detector far above the slow one is a full attack.
  const TransientDetectors attack{1.0, 0.0};
  // 6 dB as an amplitude factor is 10^(6/20) = 10^0.3, about 1.995.
  EXPECT_NEAR(transient_channel_gain(1, attack, attack, 0, 6, 0, 1, 1.0f), std::pow(10.0, 0.3), 1e-6);
  const TransientDetectors sustain{0.0, 1.0};
  // With the slow detector on top only the sustain amount counts: -6 dB gives about 0.501, and the
  // attack amount of 6 dB does not enter.
  EXPECT_NEAR(transient_channel_gain(1, sustain, sustain, 0, 6, -6, 1, 1.0f), std::pow(10.0, -0.3), 1e-6);
}

TEST(TransientGainDeathTest, AThirdChannelStops) {
  // Channels are numbered 0 and 1, so 2 is the first index that has to be refused.
  EXPECT_DEATH(transient_channel_gain(2, {}, {}, 0, 0, 0, 1, 1.0f), "outside the pair");
}

// A steady sine's amplitude through the bell at its own frequency.
double bell_amplitude(double range_db, double envelope) {
  // New filters for each call keep one measurement's ringing out of the next.
  std::array<filter::SvfFilter, 2> bells = {filter::new_svf_filter(48000.0f), filter::new_svf_filter(48000.0f)};
  const DynamicEqLaw law{1000, 1, 0, range_db, 0, 0};
  double peak = 0;
  for (int i = 0; i < 48000; ++i) {
    const double x = std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0);
    const float y = apply_dynamic_eq_channel(bells, 0, law, envelope, envelope, x, 0.0);
    // The first half second is ignored while the filter settles. At 1000 Hz a period is 48 samples
    // and the twelfth falls right on the crest, so the largest sample is the true amplitude.
    if (i > 24000) peak = std::max(peak, static_cast<double>(std::fabs(y)));
  }
  return peak;
}

TEST(DynamicEqBand, TheRangeBoundsTheDynamicGainInItsDirection) {
  // An envelope of 100 asks for far more than the range allows and is held at 6 dB, up or down
  // with the sign of the range. An envelope of 3 stays inside it and gives 3 dB, about 0.708, and
  // 0 leaves the tone unchanged.
  EXPECT_NEAR(bell_amplitude(-6, 100), std::pow(10.0, -6.0 / 20.0), 2e-3);
  EXPECT_NEAR(bell_amplitude(6, 100), std::pow(10.0, 6.0 / 20.0), 2e-3);
  EXPECT_NEAR(bell_amplitude(-6, 3), std::pow(10.0, -3.0 / 20.0), 2e-3);
  EXPECT_NEAR(bell_amplitude(-6, 0), 1.0, 2e-3);
}

struct CutoffCase {
  std::string name;
  double envelope;
  double direction;
  double want;
};
class EnvelopeCutoff : public ::testing::TestWithParam<CutoffCase> {};

TEST_P(EnvelopeCutoff, Sweeps) {
  // The sweep runs from 100 to 1600 Hz, which is four octaves, and 0.1 is the envelope level that
  // reaches its middle.
  const EnvelopeCutoffLaw law{0, 0.1, 0, 100, 1600};
  EXPECT_NEAR(envelope_cutoff(law, GetParam().envelope, 0, GetParam().direction), GetParam().want, 1e-6);
}

// Half of four octaves is two, so 100 * 2^2 = 400 Hz in either direction. An envelope of 1e9
// leaves x about 1e-10 short of 1, which puts the cutoff some 3e-8 Hz from the base, well within
// the tolerance of 1e-6.
INSTANTIATE_TEST_SUITE_P(Directions, EnvelopeCutoff,
                         ::testing::Values(CutoffCase{"SilenceUpRestsAtTheBase", 0, 0, 100},
                                           CutoffCase{"SilenceDownRestsAtTheTop", 0, 1, 1600},
                                           // x = 0.1 / (0.1 + 0.1) = 0.5: halfway in octaves.
                                           CutoffCase{"HalfUp", 0.1, 0, 400},
                                           CutoffCase{"HalfDown", 0.1, 1, 400},
                                           CutoffCase{"LoudDownFallsTowardsTheBase", 1e9, 1, 100}),
                         [](const auto& info) { return info.param.name; });

TEST(EnvelopeDetector, FollowsItsLevelAndFlushesSilence) {
  std::array<EnvelopeDetector, 2> detectors{};
  const EnvelopeDetectorLaw law{0.999, 0.01, 0, 0.1, 0.001};
  double e = 0;
  // Only channel 1 is fed; the last check of this test makes sure that channel 0 was not touched.
  for (int i = 0; i < 2000; ++i) e = detect_envelope_level(detectors, 1, law, 0.5);
  EXPECT_NEAR(e, 0.5, 1e-6);
  for (int i = 0; i < 200000; ++i) e = detect_envelope_level(detectors, 1, law, 0.0);
  // An exponential decay only comes closer to zero, so exact zeros here depend on the detector
  // flushing tiny values.
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(detectors[1].peak, 0.0);
  EXPECT_EQ(detectors[1].mean_square, 0.0);
  EXPECT_EQ(detectors[0].envelope, 0.0);
}

TEST(EnvelopeFilterChannel, MixAndListenZeroPassTheInput) {
  std::array<EnvelopeFilterChannel, 2> channels = {
      EnvelopeFilterChannel{filter::new_svf_filter(48000.0f), filter::new_svf_filter(48000.0f)},
      EnvelopeFilterChannel{filter::new_svf_filter(48000.0f), filter::new_svf_filter(48000.0f)}};
  // The last value is the mix. At 0 the filtered path must add exactly nothing, which is why the
  // outputs are compared without a tolerance.
  const EnvelopeFilterLaw law{2, -0.3, 1, 0};
  for (int i = 0; i < 100; ++i) {
    const double x = std::sin(0.1 * i);
    EXPECT_EQ(apply_envelope_filter_channel(channels, 0, law, x, 800, 1, 0, 0), static_cast<float>(x));
  }
  // Listening hears the sidechain.
  EXPECT_FLOAT_EQ(apply_envelope_filter_channel(channels, 1, law, 0.3, 800, 1, 1, -0.25), -0.25f);
}

TEST(EnvelopeFilterChannel, FullMorphToLowPassesTheLowBandAtUnityMix) {
  std::array<EnvelopeFilterChannel, 2> channels = {
      EnvelopeFilterChannel{filter::new_svf_filter(48000.0f), filter::new_svf_filter(48000.0f)},
      EnvelopeFilterChannel{filter::new_svf_filter(48000.0f), filter::new_svf_filter(48000.0f)}};
  // The twin repeats the channel's low-pass on its own. It needs the same coefficients and the
  // same input on each step, or the two filter states drift apart.
  filter::SvfFilter twin = filter::new_svf_filter(48000.0f);
  const EnvelopeFilterLaw law{0.7, -1, 1, 1};
  for (int i = 0; i < 500; ++i) {
    // At 48 kHz the two sines lie near 382 and 6875 Hz, on either side of the 1200 Hz cutoff, so
    // the low band clearly differs from the input.
    const double x = std::sin(0.05 * i) + 0.3 * std::sin(0.9 * i);
    filter::update_svf_coefficients(twin, 1200, 0.7);
    const double low = filter::step_svf(twin, x).low;
    // Body amount 0: y = x + (low - x).
    ASSERT_NEAR(apply_envelope_filter_channel(channels, 0, law, x, 1200, 0, 0, 0), low, 1e-6) << i;
  }
}

TEST(HarmonicTremoloBand, TopOfBothLfosWithUnitTrimsPassesTheInput) {
  std::array<HarmonicTremoloChannel, 2> channels{};
  const HarmonicTremoloLaw law{0.05f, 1, 1, 1, 1, 1};
  for (int i = 0; i < 100; ++i) {
    const float x = std::sin(0.2f * i);
    // The two bands must add up to the same float that went in, so the split may not lose a
    // rounding step.
    ASSERT_EQ(apply_harmonic_tremolo_channel(channels, 0, law, x, 1.0f), x);
  }
  // At the bottom of a full-depth low LFO the low band is removed.
  channels[1].low_lfo = 0.0f;
  float y = 0;
  // A constant input ends up entirely in the low band once the split has settled, and the low LFO
  // at 0 then removes all of it.
  for (int i = 0; i < 20000; ++i) y = apply_harmonic_tremolo_channel(channels, 1, law, 1.0f, 2.0f);
  EXPECT_NEAR(y, 0.0f, 1e-5f);
  // The law's last value is 0 here. The input passes unchanged although the channel's low LFO
  // still stands at the bottom.
  const HarmonicTremoloLaw off{0.05f, 1, 1, 1, 1, 0};
  EXPECT_EQ(apply_harmonic_tremolo_channel(channels, 1, off, 0.7f, 2.0f), 0.7f);
}

TEST(DriveBand, UnchangedBandAddsNothingAndTheBlockerRemovesDc) {
  // The function returns the change to be added to the signal, not the band itself. Equal driven
  // and dry samples therefore give 0.
  DriveBand plain{0, 0, 1, 1, 1};
  EXPECT_EQ(render_drive_band(plain, 0.4f, 0.4f), 0.0f);
  DriveBand dry_only{0, 0, 1, 0, 1};
  EXPECT_EQ(render_drive_band(dry_only, 0.9f, 0.4f), 0.0f);
  DriveBand blocked{0, 0.01f, 1, 1, 1};
  float change = 0;
  // A constant change of 0.5 is pure DC. The blocker starts by letting it through and then lets it
  // die away, so only the last of the 5000 results is checked.
  for (int i = 0; i < 5000; ++i) change = render_drive_band(blocked, 0.5f, 0.0f);
  EXPECT_NEAR(change, 0.0f, 1e-5f);
}

// prefix[i] is the sum of the first i powers, so the sum over bins a to b - 1 is prefix[b] -
// prefix[a]. The array is one entry longer than the power and starts at 0.
std::vector<double> prefix_of(const std::vector<double>& power) {
  std::vector<double> prefix(power.size() + 1, 0.0);
  for (std::size_t i = 0; i < power.size(); ++i) prefix[i + 1] = prefix[i] + power[i];
  return prefix;
}

TEST(ResonancePeaks, APeakAboveItsBackgroundIsCut) {
  std::vector<double> power(513, 1e-6);
  power[100] = 1.0;
  // Equal neighbours make the peak symmetric, so its frequency has no reason to move off the
  // centre of bin 100, which is 100 * 46.875 = 4687.5 Hz.
  power[99] = power[101] = 0.25;
  const ResonanceSettings settings{200, 16000, 6, -60, 9, 4};
  const auto slots = find_resonance_peaks(power, prefix_of(power), settings, 46.875);
  EXPECT_NEAR(slots[0].frequency_hz, 100 * 46.875, 1e-9);
  EXPECT_EQ(slots[0].cut_db, 9.0);  // held at the range
  EXPECT_EQ(slots[1].cut_db, 0.0);
}

TEST(ResonancePeaks, TwoPeaksCloserThanTheMergeDistanceKeepTheStronger) {
  std::vector<double> power(513, 1e-6);
  power[100] = 0.01;
  // Bins 100 and 104 are a ratio of 1.04 apart, about two thirds of a semitone, and the first peak
  // is 20 dB weaker.
  power[104] = 1.0;
  const ResonanceSettings settings{200, 16000, 6, -60, 60, 4};
  const auto slots = find_resonance_peaks(power, prefix_of(power), settings, 46.875);
  int kept = 0;
  // A slot with a cut of 0 is unused. All slots are scanned, so the test does not depend on which
  // one holds the surviving peak.
  for (const ResonancePeak& slot : slots) {
    if (slot.cut_db > 0) {
      ++kept;
      EXPECT_NEAR(slot.frequency_hz, 104 * 46.875, 1.0);
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST(ResonancePeaksDeathTest, ANegativeRangeStops) {
  std::vector<double> power(9, 0.0);
  EXPECT_DEATH(find_resonance_peaks(power, prefix_of(power), {0, 100, 0, 0, -1, 1}, 10), "resonance range");
}

}  // namespace
}  // namespace velloran::fx
