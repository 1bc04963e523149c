/*
 * Checks how raw controls become band frequencies and coefficients, and how the bank then treats
 * samples. Tests start from new_filter_bank, which already holds the design for the default
 * controls, and pass update_filter_bank a complete control set with a few entries changed. Some
 * compare a bank with a copy taken earlier to see which bands were redesigned or how the memory
 * moves on. The gain tests drive the bank with a sine and measure one band's output amplitude.
 */
#include "filter-core/filter_bank.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference.hpp"
#include "sine_probe.hpp"

namespace velloran::filter {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Compares bytes, so coefficients, gain, kind and integrators all count, and 0.0 differs from
// -0.0.
bool same_band(const FilterBankBand& a, const FilterBankBand& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Returns by value, giving each test its own set to edit.
FilterBankRawControls defaults() { return filter_bank_default_controls(); }

using Frequencies = std::array<float, kFilterBankBands>;

// The order fixed here is what the bare indices in the other tests rely on. Centre i drives band i
// + 1, because band 0 is the lowpass; the lowpass and highpass edges come last, at 15 and 16.
TEST(FilterBankTable, DefaultsInControlOrder) {
  const FilterBankRawControls& d = filter_bank_default_controls();
  ASSERT_EQ(d.size(), 17u);
  EXPECT_EQ(d[0], 125.0f);
  EXPECT_EQ(d[11], 5600.0f);
  EXPECT_EQ(d[12], 0.0f);
  EXPECT_EQ(d[13], 7.0f);
  EXPECT_EQ(d[14], 1.0f);
  EXPECT_EQ(d[15], 100.0f);
  EXPECT_EQ(d[16], 7500.0f);
}

struct DesignCase {
  std::string name;
  float rate;
  std::vector<std::pair<std::size_t, float>> changes;  // raw index, value
  // In band order: the lowpass, twelve bandpasses, then the highpass.
  Frequencies expected;
};

class FilterBankFrequencies : public ::testing::TestWithParam<DesignCase> {};

TEST_P(FilterBankFrequencies, EffectiveFrequencyOfEveryBand) {
  const DesignCase& c = GetParam();
  FilterBankState bank = new_filter_bank(c.rate);
  FilterBankRawControls raw = defaults();
  for (const auto& [index, value] : c.changes) raw[index] = value;
  update_filter_bank(bank, raw);
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    // The frequency comes out of rounded arithmetic, so a few units in the last place are allowed.
    // The two section cutoffs below are compared exactly with the stored frequency, since both
    // sections of a band share it.
    EXPECT_FLOAT_EQ(bank.band_frequencies[i], c.expected[i]) << "band " << i;
    EXPECT_EQ(bank.bands[i].first.cutoff, bank.band_frequencies[i]) << "band " << i;
    EXPECT_EQ(bank.bands[i].second.cutoff, bank.band_frequencies[i]) << "band " << i;
  }
}

// Spacing is a power about 1 kHz: 175 Hz at spacing 2 gives 1000 x 0.175^2 = 30.625 Hz. Tuning is
// in semitones, so 12 doubles. Results are held between 20 Hz and 0.45 of the rate, which is 3600
// at 8000 and 21600 at 48000. With a NaN rate, the highpass asked for 30000 lands on 21600,
// showing that 48000 was used.
INSTANTIATE_TEST_SUITE_P(
    Controls, FilterBankFrequencies,
    ::testing::Values(
        DesignCase{"DefaultsAt48000", 48000.0f, {},
                   {100, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 7500}},
        DesignCase{"At8000TheTopIsLimited", 8000.0f, {},
                   {100, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 3600, 3600, 3600}},
        DesignCase{"SpacingTwoAroundOneKilohertz",
                   48000.0f,
                   {{14, 2.0f}},
                   {20, 20, 30.625f, 62.5f, 122.5f, 250, 490, 1000, 1960, 4000, 7840, 16000,
                    21600, 21600}},
        DesignCase{"TuningOctaveUpDoubles",
                   48000.0f,
                   {{12, 12.0f}},
                   {200, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11200,
                    15000}},
        DesignCase{"NaNCentreTakesItsDefault",
                   48000.0f,
                   {{3, kNaNf}, {4, 900.0f}},
                   {100, 125, 175, 250, 350, 900, 700, 1000, 1400, 2000, 2800, 4000, 5600, 7500}},
        DesignCase{"RateNaNGives48000", kNaNf, {{16, 30000.0f}},
                   {100, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600,
                    21600}}),
    [](const auto& info) { return info.param.name; });

TEST(FilterBank, SpacingTwoLowersTheLowpassBelowTwentyThenClampsIt) {
  FilterBankState bank = new_filter_bank(48000.0f);
  FilterBankRawControls raw = defaults();
  raw[14] = 2.0f;
  raw[15] = 50.0f;
  update_filter_bank(bank, raw);
  EXPECT_EQ(bank.band_frequencies[0], 20.0f);  // 1000 x 0.05^2 = 2.5 Hz
}

TEST(FilterBank, BandpassGainAndWidth) {
  const FilterBankState bank = new_filter_bank(48000.0f);
  EXPECT_EQ(bank.bands[0].gain, 1.0f);
  EXPECT_EQ(bank.bands[13].gain, 1.0f);
  for (std::size_t i = 1; i <= 12; ++i) {
    // The gain depends on the shared Q and not on the centre, so all twelve bandpasses have the
    // same value, about 0.222 at Q 7. It is compared exactly, which holds while the expected value
    // is computed in float as here.
    EXPECT_EQ(bank.bands[i].gain, 1.0f / (0.64359426f * 7.0f)) << i;
    EXPECT_EQ(bank.bands[i].kind, kBankBandpass);
  }
  EXPECT_EQ(bank.bands[0].kind, kBankLowpass);
  EXPECT_EQ(bank.bands[13].kind, kBankHighpass);
}

// scipy's analogue Butterworth prototype gives the two section Qs of the
// fourth-order lowpass and highpass bands.
TEST(FilterBank, EdgeBandSectionsAreTheButterworthPoleQs) {
  const std::vector<double> qs = testing::run_reference("butterworth", "");
  ASSERT_EQ(qs.size(), 2u);
  // The reference values are first checked against the closed form, about 0.5412 and 1.3066. Their
  // order matters: the first section takes the lower Q.
  EXPECT_NEAR(qs[0], 1.0 / (2.0 * std::cos(std::numbers::pi / 8)), 1e-14);
  EXPECT_NEAR(qs[1], 1.0 / (2.0 * std::cos(3 * std::numbers::pi / 8)), 1e-14);
  const FilterBankState bank = new_filter_bank(48000.0f);
  for (std::size_t band : {std::size_t{0}, kFilterBankBands - 1}) {
    // A section stores k = 1 / Q as a float, so the tolerance is relative and much wider than the
    // one for the doubles above.
    EXPECT_NEAR(1.0 / bank.bands[band].first.k, qs[0], 1e-6 * qs[0]);
    EXPECT_NEAR(1.0 / bank.bands[band].second.k, qs[1], 1e-6 * qs[1]);
  }
}

TEST(FilterBank, ANewBandpassQRedesignsOnlyTheBandpassBands) {
  FilterBankState bank = new_filter_bank(48000.0f);
  // Copied before the update, and no samples run in between, so a difference in a band can come
  // from nothing but its redesign.
  const FilterBankState before = bank;
  FilterBankRawControls raw = defaults();
  raw[13] = 3.0f;
  update_filter_bank(bank, raw);
  EXPECT_TRUE(same_band(bank.bands[0], before.bands[0]));
  EXPECT_TRUE(same_band(bank.bands[13], before.bands[13]));
  for (std::size_t i = 1; i <= 12; ++i) {
    EXPECT_FALSE(same_band(bank.bands[i], before.bands[i])) << i;
    EXPECT_EQ(bank.bands[i].gain, 1.0f / (0.64359426f * 3.0f)) << i;
    // The section's k follows the same expression as the gain: at Q 3 both are about 0.518.
    EXPECT_FLOAT_EQ(bank.bands[i].first.k, 1.0f / (0.64359426f * 3.0f)) << i;
  }
  EXPECT_EQ(bank.controls.bandpass_q, 3.0f);
}

TEST(FilterBank, OneMovedCentreDesignsOneBand) {
  FilterBankState bank = new_filter_bank(48000.0f);
  const FilterBankState before = bank;
  FilterBankRawControls raw = defaults();
  raw[6] = 1100.0f;  // centre 7 is band 7
  update_filter_bank(bank, raw);
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    // Checks both directions at once: band 7 must differ and each other band must be byte for byte
    // the same.
    EXPECT_EQ(same_band(bank.bands[i], before.bands[i]), i != 7) << i;
  }
  EXPECT_EQ(bank.band_frequencies[7], 1100.0f);
}

TEST(FilterBank, StoredValuesDoNothing) {
  FilterBankState bank = new_filter_bank(48000.0f);
  bank.bands[5].first.a1 = 42.0f;  // a marker any redesign would overwrite
  update_filter_bank(bank, defaults());
  EXPECT_EQ(bank.bands[5].first.a1, 42.0f);
  FilterBankRawControls raw = defaults();
  // Index 4 is the centre of band 5, the marked band. NaN has other bits than the stored 500, so a
  // comparison of raw bits cannot stop this update; the comparison after sanitising has to.
  raw[4] = kNaNf;  // sanitises to the stored default
  update_filter_bank(bank, raw);
  EXPECT_EQ(bank.bands[5].first.a1, 42.0f);
}

TEST(FilterBank, ANaNInputRunsAsSilence) {
  FilterBankState a = new_filter_bank(48000.0f);
  for (int i = 0; i < 100; ++i) process_filter_bank_sample(a, std::sin(0.1f * i));
  // Copied after 100 samples, so both banks are still ringing. From a fresh bank, silence would
  // give zeros and prove little about the filter memory.
  FilterBankState b = a;
  for (int i = 0; i < 20; ++i) {
    const auto nan_out = process_filter_bank_sample(a, kNaNf);
    const auto zero_out = process_filter_bank_sample(b, 0.0f);
    for (std::size_t k = 0; k < kFilterBankBands; ++k) EXPECT_EQ(nan_out[k], zero_out[k]);
  }
}

TEST(FilterBank, HugeInputIsLimitedAndOutputsStayFinite) {
  FilterBankState a = new_filter_bank(48000.0f);
  FilterBankState b = a;
  for (int i = 0; i < 50; ++i) {
    const float x = i % 2 ? 1e30f : -1e30f;
    const auto big = process_filter_bank_sample(a, x);
    // An input of 1e30 must act exactly like 1e6 of the same sign, in the outputs and, as the loop
    // goes on, in the memory behind them. A NaN output would fail both checks below, so they also
    // show that the outputs are finite.
    const auto limited = process_filter_bank_sample(b, x > 0 ? 1e6f : -1e6f);
    for (std::size_t k = 0; k < kFilterBankBands; ++k) {
      EXPECT_EQ(big[k], limited[k]);
      EXPECT_LE(std::fabs(big[k]), 1e6f);
    }
  }
}

TEST(FilterBank, TinyStatesAreFlushedToZero) {
  FilterBankState bank = new_filter_bank(48000.0f);
  // Without the flush a fading signal would leave ever smaller values in the integrators, down to
  // subnormal numbers, which many processors handle slowly. The loop covers all lanes, including
  // those past the last band.
  process_filter_bank_sample(bank, 1e-35f);
  for (std::size_t i = 0; i < kFilterBankLanes; ++i) {
    EXPECT_EQ(bank.lanes.first.ic1eq[i], 0.0f) << i;
    EXPECT_EQ(bank.lanes.first.ic2eq[i], 0.0f) << i;
    EXPECT_EQ(bank.lanes.second.ic1eq[i], 0.0f) << i;
  }
}

TEST(FilterBank, ResetClearsStatesAndKeepsCoefficients) {
  FilterBankState bank = new_filter_bank(48000.0f);
  for (int i = 0; i < 200; ++i) process_filter_bank_sample(bank, std::sin(0.05f * i));
  // A new bank is a fair yardstick because both banks have the default controls at the same rate:
  // equal bands mean the coefficients survived, equal lanes mean the memory is cleared.
  FilterBankState fresh = new_filter_bank(48000.0f);
  reset_filter_bank(bank);
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    EXPECT_TRUE(same_band(bank.bands[i], fresh.bands[i])) << i;
  }
  EXPECT_EQ(std::memcmp(&bank.lanes, &fresh.lanes, sizeof bank.lanes), 0);
}

TEST(FilterBank, ACopiedTwinContinuesIdentically) {
  FilterBankState bank = new_filter_bank(44100.0f);
  for (int i = 0; i < 300; ++i) process_filter_bank_sample(bank, std::sin(0.07f * i));
  FilterBankState twin = new_filter_bank(44100.0f);
  copy_filter_bank_state(twin, bank);
  for (int i = 0; i < 50; ++i) {
    // Each comparison steps both banks once, so a difference in copied memory or coefficients
    // would show up over the 50 samples.
    EXPECT_EQ(process_filter_bank_sample(twin, 0.3f), process_filter_bank_sample(bank, 0.3f));
  }
}

// The bilinear design keeps the prototype's gains at the design frequency:
// unity at a bandpass centre, 1/sqrt(2) at the Butterworth edges.
struct GainCase {
  std::string name;
  std::size_t band;
  // In Hz, and equal to the band's default frequency, since the test leaves the controls alone.
  double frequency;
  double gain;
};

class FilterBankGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(FilterBankGain, AtTheBandFrequency) {
  const GainCase& c = GetParam();
  FilterBankState bank = new_filter_bank(48000.0f);
  // The bank is captured by reference so its memory carries over from one sample of the probe to
  // the next. Each call steps all bands and picks out one.
  const double got = testing::sine_amplitude(c.frequency, 48000.0, [&](double x) {
    return static_cast<double>(process_filter_bank_sample(bank, static_cast<float>(x))[c.band]);
  });
  EXPECT_NEAR(got, c.gain, 5e-3);
}

TEST(FilterBankGain, BandpassRejectsAnOctaveAway) {
  FilterBankState bank = new_filter_bank(48000.0f);
  // Band 7 is centred on 1000 Hz, so 2000 Hz is one octave above it.
  const double got = testing::sine_amplitude(2000.0, 48000.0, [&](double x) {
    return static_cast<double>(process_filter_bank_sample(bank, static_cast<float>(x))[7]);
  });
  EXPECT_LT(got, 0.05);
}

// At its cutoff each second-order edge section has a gain equal to its Q, and 0.5412 x 1.3066 =
// 0.7071, the sqrt(0.5) expected of the two edge bands.
INSTANTIATE_TEST_SUITE_P(
    Bands, FilterBankGain,
    ::testing::Values(GainCase{"BandpassAtOneKilohertz", 7, 1000.0, 1.0},
                      GainCase{"BandpassAt350", 4, 350.0, 1.0},
                      GainCase{"LowpassEdge", 0, 100.0, std::sqrt(0.5)},
                      GainCase{"HighpassEdge", 13, 7500.0, std::sqrt(0.5)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::filter
