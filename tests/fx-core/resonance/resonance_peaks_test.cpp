// Peak picking on synthetic power spectra (the floor, the prominence
// against the local background, merging of close peaks, the four slots and
// the background windows at the spectrum's edges), the analysis layout per
// rate and the detection limits.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/graph/effect_parameter.hpp"
#include "fx-core/resonance/resonance_peaks.hpp"
#include "fx-core/resonance/resonance_suppressor.hpp"

namespace velloran::fx {
namespace {

struct Spectrum {
  std::vector<double> power;
  std::vector<double> prefix;
};

Spectrum spectrum_with(std::size_t bins, double floor_power, const std::vector<std::pair<std::size_t, double>>& peaks) {
  Spectrum s;
  s.power.assign(bins, floor_power);
  for (const auto& [bin, power] : peaks) s.power[bin] = power;
  s.prefix.assign(bins + 1, 0.0);
  for (std::size_t k = 0; k < bins; ++k) s.prefix[k + 1] = s.prefix[k] + s.power[k];
  return s;
}

ResonanceSettings wide_settings() {
  ResonanceSettings settings;
  settings.low_hz = 10;
  settings.high_hz = 10000;
  settings.threshold_db = -60;
  settings.prominence_db = 9;
  settings.range_db = 10;
  settings.q = 14;
  return settings;
}

std::size_t filled(const std::array<ResonancePeak, 4>& peaks) {
  std::size_t n = 0;
  for (const ResonancePeak& p : peaks) n += p.cut_db > 0 ? 1 : 0;
  return n;
}

TEST(ResonancePeaks, AProminentPeakGetsTheFullRangeAtItsBin) {
  // Background -70 dB, peak -20 dB at bin 100 of 10 Hz bins.
  const Spectrum s = spectrum_with(1025, 1e-7, {{100, 1e-2}});
  const std::array<ResonancePeak, 4> peaks = find_resonance_peaks(s.power, s.prefix, wide_settings(), 10.0);
  ASSERT_EQ(filled(peaks), 1u);
  const ResonancePeak& p = peaks[0].cut_db > 0 ? peaks[0] : peaks[1];
  EXPECT_DOUBLE_EQ(p.frequency_hz, 1000.0);  // symmetric neighbours: no offset
  EXPECT_DOUBLE_EQ(p.cut_db, 10.0);
}

TEST(ResonancePeaks, BelowTheFloorOrWithoutProminenceNothing) {
  const Spectrum quiet = spectrum_with(1025, 1e-12, {{100, 1e-7}});  // -70 dB peak under -60
  EXPECT_EQ(filled(find_resonance_peaks(quiet.power, quiet.prefix, wide_settings(), 10.0)), 0u);
  const Spectrum flat = spectrum_with(1025, 1e-3, {{100, 2e-3}});  // 3 dB over its background
  EXPECT_EQ(filled(find_resonance_peaks(flat.power, flat.prefix, wide_settings(), 10.0)), 0u);
}

TEST(ResonancePeaks, CloserThanTheMergeDistanceKeepsTheStronger) {
  // Merge distance at 2000 Hz, Q 14: 2000 / 22.4 = 89 Hz, so bins 200 and 206 merge.
  const Spectrum s = spectrum_with(1025, 1e-9, {{200, 1e-3}, {206, 1e-2}});
  ResonanceSettings settings = wide_settings();
  settings.range_db = 40;
  const std::array<ResonancePeak, 4> peaks = find_resonance_peaks(s.power, s.prefix, settings, 10.0);
  ASSERT_EQ(filled(peaks), 1u);
  for (const ResonancePeak& p : peaks) {
    if (p.cut_db > 0) {
      EXPECT_DOUBLE_EQ(p.frequency_hz, 2060.0);
    }
  }
}

TEST(ResonancePeaks, AtMostFourSlotsAndEqualCutsKeepTheFirst) {
  // Six equal peaks, each outside the others' background windows, all reach
  // the 10 dB range: a later one never replaces an equal cut, so the four
  // lowest stay.
  std::vector<std::pair<std::size_t, double>> many;
  for (const std::size_t bin : {40u, 90u, 160u, 300u, 560u, 1000u}) many.push_back({bin, 1e-2});
  const Spectrum s = spectrum_with(1025, 1e-9, many);
  const std::array<ResonancePeak, 4> peaks = find_resonance_peaks(s.power, s.prefix, wide_settings(), 10.0);
  EXPECT_EQ(filled(peaks), 4u);
  for (const ResonancePeak& p : peaks) {
    EXPECT_LT(p.frequency_hz, 5000.0);
    EXPECT_DOUBLE_EQ(p.cut_db, 10.0);
  }
}

TEST(ResonancePeaks, BackgroundWindowsAtTheEdgesCountNothingOutside) {
  // Bin 3: the lower windows would start below bin 1 and are clipped to
  // start there (then empty); bin 1021 of 1025: the upper ones run past the
  // end and count 0. DC at bin 0 is huge and must not mask the peak.
  Spectrum s = spectrum_with(1025, 1e-9, {{0, 10.0}, {3, 1e-3}, {1021, 1e-3}});
  s.prefix.assign(1026, 0.0);
  for (std::size_t k = 0; k < 1025; ++k) s.prefix[k + 1] = s.prefix[k] + s.power[k];
  ResonanceSettings settings = wide_settings();
  settings.high_hz = 10230;
  const std::array<ResonancePeak, 4> peaks = find_resonance_peaks(s.power, s.prefix, settings, 10.0);
  EXPECT_EQ(filled(peaks), 2u);
}

TEST(ResonancePeaksDeathTest, NegativeRangeStops) {
  const Spectrum s = spectrum_with(9, 0.0, {});
  ResonanceSettings settings = wide_settings();
  settings.range_db = -1;
  EXPECT_DEATH(find_resonance_peaks(s.power, s.prefix, settings, 10.0), "range below 0");
}

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

struct LayoutCase {
  std::string name;
  float rate;
  std::uint64_t decimation, n;
};
class ResonanceLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResonanceLayoutTable, DecimatesToAbout36kHzAndTakesAPowerOfTwo) {
  const ResonanceLayout layout = plan_resonance_layout(GetParam().rate);
  EXPECT_EQ(layout.decimation, GetParam().decimation);
  EXPECT_EQ(layout.n, GetParam().n);
  EXPECT_DOUBLE_EQ(layout.analysis_rate, GetParam().rate / static_cast<double>(GetParam().decimation));
}

INSTANTIATE_TEST_SUITE_P(Rates, ResonanceLayoutTable,
                         ::testing::Values(LayoutCase{"At8000", 8000, 1, 256}, LayoutCase{"At44100", 44100, 1, 2048},
                                           LayoutCase{"At48000", 48000, 1, 2048}, LayoutCase{"At96000", 96000, 2, 2048},
                                           LayoutCase{"At384000", 384000, 10, 1024}),
                         [](const auto& info) { return info.param.name; });

TEST(ResonanceSuppressor, DetectionLimitsFollowTheRateAndStayASemitoneApart) {
  std::vector<double> values;
  for (const EffectParameterDescriptor& d : describe_effect_parameters(EffectKind::unit(EffectKindTag::ResonanceSuppressor))) {
    values.push_back(d.default_value);
  }
  values[0] = 6000;  // low above high
  values[1] = 3000;
  const ResonanceSuppressor s = new_resonance_suppressor(plan_resonance_layout(48000.0f), values);
  EXPECT_EQ(s.peaks.high_hz, 3000.0);
  EXPECT_DOUBLE_EQ(s.peaks.low_hz, 3000.0 / 1.059463094359);
  values[1] = 12500;
  const ResonanceSuppressor slow = new_resonance_suppressor(plan_resonance_layout(8000.0f), values);
  EXPECT_DOUBLE_EQ(slow.peaks.high_hz, 0.42 * 8000.0);
}

}  // namespace
}  // namespace velloran::fx
