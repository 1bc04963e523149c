// The harmonic drive kind: what each monitor lets through, the band's
// alignment with its 42-frame-late dry path, drive compensation, the three
// curves, the curve crossfade, transient protection, crossover limits,
// parallel-branch latency, reset, storage and allocation-free frames.

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/distortion/harmonic_drive.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/spatial/band_splitter.hpp"
#include "distortion/plain_chain.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;

std::string single_node(const std::string& parameters) {
  return effect_runs::single_kind_node(R"("harmonic_drive")", parameters);
}

// The kind's defaults in key order.
std::vector<double> defaults() {
  // Indexes 0 and 1 are the crossovers, 4 the drive compensation and 5 the monitor. From index 6
  // each band has five values, low, mid, then high: drive in dB, curve, mix, level in dB and
  // transient protection.
  return {180, 2800, 1, 0, 0.55, 0, 3, 0, 0.22, 0, 0.3, 8, 1, 0.45, 0, 0.4, 4, 2, 0.2, 0, 0.2};
}

constexpr std::size_t kMonitorIndex = 5;
// Gives the index of value `i` of a band. For the mid band's mix, 6 + 5 * 1 + 2 = 13, which is
// 0.45 in the defaults.
std::size_t band_key(std::size_t band, std::size_t i) { return 6 + 5 * band + i; }

std::vector<float> tone(std::size_t count, double hz, double amplitude, float rate = 48000.0f) {
  std::vector<float> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    // The phase is computed from `n` in double each time instead of being summed up, so it does
    // not drift over long tones; only the result is rounded to float.
    out[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
  }
  return out;
}

struct MonitorCase {
  std::string name;
  int monitor;
  // Which delayed dry bands make up the output: low, mid, high.
  bool low, mid, high;
};
class DriveMonitorWithoutMix : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(DriveMonitorWithoutMix, PassesItsDryBands42FramesLate) {
  // Heavy drive everywhere, but `mix` 0 keeps every change out: what is
  // left is the monitor's choice of dry bands, each from the crossover.
  const MonitorCase& c = GetParam();
  // The latency is a fixed number of frames, not a time, so the same 42 must hold at rates as far
  // apart as these.
  for (const float rate : {44100.0f, 96000.0f}) {
    EffectRuntime runtime = run(single_node(fmt::format(
                                    R"({{"mix":0,"drive_monitor":{},"low_crossover_hz":300,"high_crossover_hz":4000,)"
                                    R"("low_drive_db":30,"mid_drive_db":30,"high_drive_db":30,"low_drive_mix":1,)"
                                    R"("mid_drive_mix":1,"high_drive_mix":1}})",
                                    c.monitor)),
                                rate);
    const CrossoverPair pair = clamp_crossover_pair(rate, 300, 4000);
    // Each channel needs its own splitter because the filters carry state from sample to sample.
    std::array<ThreeBandSplitter, 2> reference = {new_three_band_splitter(pair, rate),
                                                  new_three_band_splitter(pair, rate)};
    const std::vector<StereoFrame> input = noise(1500, 17);
    std::vector<std::array<float, 2>> want(input.size());
    for (std::size_t n = 0; n < input.size(); ++n) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const ThreeBands b = split_three_bands(reference[ch], ch == 0 ? input[n].left : input[n].right);
        // Adds the bands as floats in the order low, mid, high. The comparison below is exact, and
        // another order or a sum in double could round differently.
        float sum = 0;
        if (c.low) sum += static_cast<float>(b.low);
        if (c.mid) sum += static_cast<float>(b.mid);
        if (c.high) sum += static_cast<float>(b.high);
        want[n][ch] = sum;
      }
    }
    for (std::size_t n = 0; n < input.size(); ++n) {
      const StereoFrame out = process_effect_frame(runtime, input[n]);
      // Until the delay has filled, the output is exactly zero. From frame 42 on it has to match
      // the reference bit for bit.
      const std::array<float, 2> expected = n < 42 ? std::array<float, 2>{0, 0} : want[n - 42];
      ASSERT_EQ(out.left, expected[0]) << "frame " << n << " at " << rate;
      ASSERT_EQ(out.right, expected[1]) << "frame " << n << " at " << rate;
    }
  }
}

// The numbers are the values of `drive_monitor`. Monitor 1 plays only what the drive changes, so
// with `mix` at 0 it has no band to show and stays silent.
INSTANTIATE_TEST_SUITE_P(Monitors, DriveMonitorWithoutMix,
                         ::testing::Values(MonitorCase{"Full", 0, true, true, true},
                                           MonitorCase{"DriveAlone", 1, false, false, false},
                                           MonitorCase{"LowSolo", 2, true, false, false},
                                           MonitorCase{"MidSolo", 3, false, true, false},
                                           MonitorCase{"HighSolo", 4, false, false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(HarmonicDrive, SilenceInIsSilenceOutWithEveryCurve) {
  for (const int curve : {0, 1, 2}) {
    std::vector<double> v = defaults();
    for (std::size_t b = 0; b < 3; ++b) {
      v[band_key(b, 1)] = curve;
      v[band_key(b, 2)] = 1;
      // 36 dB is the top of the drive range, a gain of about 63, and the band is fully mixed. Any
      // offset a curve has at zero would be heard at once.
      v[band_key(b, 0)] = 36;
    }
    HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
    for (int n = 0; n < 500; ++n) {
      const auto [l, r] = process_harmonic_drive(drive, 0.0f, 0.0f);
      ASSERT_EQ(l, 0.0f) << "curve " << curve << " frame " << n;
      ASSERT_EQ(r, 0.0f) << "curve " << curve << " frame " << n;
    }
  }
}

TEST(HarmonicDrive, DriveAloneWithNoBandMixesAndUnitLevelsIsSilent) {
  // The drive alone is the difference between the processed and the dry bands. With no band mixed
  // in and levels at 0 dB the two are the same, so the difference has to be exactly zero however
  // hard the bands are driven.
  EffectRuntime runtime = run(single_node(
      R"({"drive_monitor":1,"low_drive_mix":0,"mid_drive_mix":0,"high_drive_mix":0,"low_drive_db":36,)"
      R"("mid_drive_db":36,"high_drive_db":36,"low_drive_level_db":0,"mid_drive_level_db":0,"high_drive_level_db":0})"));
  for (const StereoFrame& in : noise(3000, 5, 0.9f)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_EQ(out.left, 0.0f);
    ASSERT_EQ(out.right, 0.0f);
  }
}

TEST(HarmonicDrive, TheSolosAddUpToTheFullResultAndTheDriveAloneIsItsChange) {
  // With drive active everywhere: full = low + mid + high solo, and
  // full - drive alone = the dry bands.
  std::vector<double> v = defaults();
  // Raises the low band's mix from 0.22 to 0.8 and the mid band's drive from 8 to 20 dB, so that
  // the change is large enough to measure.
  v[band_key(0, 2)] = 0.8;
  v[band_key(1, 0)] = 20;
  const std::vector<StereoFrame> input = noise(2000, 23, 0.8f);
  std::array<std::vector<float>, 5> outputs;
  for (int monitor = 0; monitor < 5; ++monitor) {
    v[kMonitorIndex] = monitor;
    // Each monitor gets a new processor and the same input, so the five runs differ in the monitor
    // alone and can be compared frame by frame.
    HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
    for (const StereoFrame& in : input) outputs[monitor].push_back(process_harmonic_drive(drive, in.left, in.right).first);
  }
  const CrossoverPair pair = clamp_crossover_pair(48000.0f, 180, 2800);
  ThreeBandSplitter reference = new_three_band_splitter(pair, 48000.0f);
  std::vector<float> dry;
  for (const StereoFrame& in : input) {
    const ThreeBands b = split_three_bands(reference, in.left);
    dry.push_back(static_cast<float>(b.low) + static_cast<float>(b.mid) + static_cast<float>(b.high));
  }
  double change_energy = 0;
  // Starts at 42 because `n - 42` is unsigned and would wrap below that. The checks allow a small
  // error, since the same bands are added in different orders.
  for (std::size_t n = 42; n < input.size(); ++n) {
    ASSERT_NEAR(outputs[0][n], outputs[2][n] + outputs[3][n] + outputs[4][n], 1e-5f) << n;
    ASSERT_NEAR(outputs[0][n] - outputs[1][n], dry[n - 42], 1e-5f) << n;
    change_energy += double{outputs[1][n]} * outputs[1][n];
  }
  // Without this, the sums above would also hold for a processor that drives nothing.
  EXPECT_GT(change_energy, 1.0);  // the drive really adds something
}

TEST(HarmonicDrive, TheDrivenBandMeetsItsDryBandExactly42FramesLate) {
  // A quiet tone in the low band, driven at 0 dB through the near-linear
  // soft curve and mixed fully: the low solo is the driven band alone, and
  // it lines up with the dry band at 42 frames (within the fraction of a
  // frame that the filters and the DC blocker shift it), not two either side.
  std::vector<double> v = defaults();
  // Moves the crossovers up to 2000 and 8000 Hz, so that the 400 Hz tone lies well inside the low
  // band and the filters hardly shift it.
  v[0] = 2000;
  v[1] = 8000;
  v[4] = 0;
  v[kMonitorIndex] = 2;
  v[band_key(0, 0)] = 0;
  v[band_key(0, 1)] = 0;
  v[band_key(0, 2)] = 1;
  v[band_key(0, 4)] = 0;
  HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
  ThreeBandSplitter reference = new_three_band_splitter(clamp_crossover_pair(48000.0f, 2000, 8000), 48000.0f);
  // At an amplitude of 0.001 the soft curve u / sqrt(u * u + 1) differs from u by less than one
  // part in a million, so the remaining error is one of timing.
  const std::vector<float> in = tone(12000, 400, 0.001);
  std::vector<float> out, low;
  for (const float x : in) {
    out.push_back(process_harmonic_drive(drive, x, x).first);
    low.push_back(static_cast<float>(split_three_bands(reference, x).low));
  }
  // The RMS error relative to the dry band, for one assumed delay. The first 6000 frames, 125 ms,
  // are left out so that the filters and the DC blocker can settle.
  const auto error_at = [&](std::size_t delay) {
    double e = 0, s = 0;
    for (std::size_t n = 6000; n < in.size(); ++n) {
      e += std::pow(double{out[n]} - low[n - delay], 2);
      s += double{low[n - delay]} * low[n - delay];
    }
    return std::sqrt(e / s);
  };
  const double at42 = error_at(42);
  // One frame of a 400 Hz tone is 0.052 radians, so being two frames out gives an error of about
  // 0.105. That is more than three times the 0.03 allowed here, which makes 40 and 44 clearly
  // worse.
  EXPECT_LT(at42, 0.03);
  EXPECT_GT(error_at(40), 2 * at42);
  EXPECT_GT(error_at(44), 2 * at42);
}

// `band` is 0 for low, 1 for mid and 2 for high. `curve` is 0 for soft, 1 for cubic and 2 for
// asymmetric.
struct BandCurveCase {
  std::string name;
  std::size_t band;
  std::size_t curve;
  double drive_db;
};
class SoloBandCurve : public ::testing::TestWithParam<BandCurveCase> {};

TEST_P(SoloBandCurve, IsItsBandThroughThePlainChainWithItsCurve) {
  // Fully mixed at unit level without compensation or protection, a solo is
  // the band's driven signal less its DC: the plain oversampling chain with
  // the band's curve, then the 5 Hz blocker.
  const BandCurveCase& c = GetParam();
  std::vector<double> v = defaults();
  v[0] = 250;
  v[1] = 3000;
  v[4] = 0;
  // Monitors 2, 3 and 4 are the low, mid and high solos, so the band's index is added to 2.
  v[kMonitorIndex] = static_cast<double>(2 + c.band);
  for (std::size_t b = 0; b < 3; ++b) {
    v[band_key(b, 0)] = b == c.band ? c.drive_db : 0;
    // The other two bands get the next curve round, so curve 2 leaves them with 0. If a band took
    // its curve from the wrong slot, the result would no longer match.
    v[band_key(b, 1)] = b == c.band ? static_cast<double>(c.curve) : static_cast<double>((c.curve + 1) % 3);
    v[band_key(b, 2)] = 1;
    v[band_key(b, 3)] = 0;
    v[band_key(b, 4)] = 0;
  }
  HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
  ThreeBandSplitter reference = new_three_band_splitter(clamp_crossover_pair(48000.0f, 250, 3000), 48000.0f);
  chains::PlainChain chain;
  const auto gain = static_cast<float>(std::pow(10.0, c.drive_db / 20.0));
  // The step of the 5 Hz one-pole that tracks the DC, about 0.00065 per frame at 48 kHz.
  const float dc = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 5.0 / 48000.0));
  float state = 0;
  double worst = 0, energy = 0;
  for (const StereoFrame& f : noise(4000, 31, 0.9f)) {
    const ThreeBands bands = split_three_bands(reference, f.left);
    const double band = c.band == 0 ? bands.low : c.band == 1 ? bands.mid : bands.high;
    // The drive gain is applied inside the curve, at the chain's raised rate. The result is
    // compared at the same frame as the processor's, so the chain has to bring the same delay with
    // it.
    const float y = chain.run(static_cast<float>(band), [&](float s) { return drive_curve(c.curve, s * gain); });
    // The state is moved first and then subtracted. Swapping these two lines would subtract the
    // previous frame's DC and give a slightly different signal.
    state += (y - state) * dc;
    const float want = y - state;
    const float got = process_harmonic_drive(drive, f.left, f.right).first;
    worst = std::max(worst, static_cast<double>(std::abs(got - want)));
    energy += double{want} * want;
  }
  EXPECT_LT(worst, 1e-5);
  // Makes sure that the match was not between two nearly silent signals.
  EXPECT_GT(energy, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Bands, SoloBandCurve,
                         ::testing::Values(BandCurveCase{"LowSoft", 0, 0, 18}, BandCurveCase{"LowAsymmetric", 0, 2, 24},
                                           BandCurveCase{"MidCubic", 1, 1, 12}, BandCurveCase{"MidSoft", 1, 0, 30},
                                           BandCurveCase{"HighAsymmetric", 2, 2, 20},
                                           BandCurveCase{"HighCubic", 2, 1, 6}),
                         [](const auto& info) { return info.param.name; });

// `expected_db` is drive_db * (1 - compensation): 24 dB with a compensation of 0.25 leaves 18 dB,
// and full compensation leaves 0.
struct CompensationCase {
  std::string name;
  double drive_db;
  double compensation;
  double expected_db;
};
class DriveCompensation : public ::testing::TestWithParam<CompensationCase> {};

TEST_P(DriveCompensation, LowersTheDrivenBandByTheCompensatedDrive) {
  const CompensationCase& c = GetParam();
  std::vector<double> v = defaults();
  v[0] = 2000;
  v[1] = 8000;
  v[4] = c.compensation;
  v[kMonitorIndex] = 2;
  v[band_key(0, 0)] = c.drive_db;
  v[band_key(0, 1)] = 0;
  v[band_key(0, 2)] = 1;
  v[band_key(0, 4)] = 0;
  HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
  ThreeBandSplitter reference = new_three_band_splitter(clamp_crossover_pair(48000.0f, 2000, 8000), 48000.0f);
  double in_energy = 0, out_energy = 0;
  // The tone has to stay quiet even after the drive. At 24 dB, a gain of about 15.8, its peak is
  // near 0.008, where the soft curve is still almost straight and takes away no level.
  const std::vector<float> in = tone(12000, 400, 0.0005);
  for (std::size_t n = 0; n < in.size(); ++n) {
    const float y = process_harmonic_drive(drive, in[n], in[n]).first;
    const auto low = static_cast<float>(split_three_bands(reference, in[n]).low);
    // Counting starts once the filters have settled. The dry band is not delayed by 42 frames
    // here, because the energy of a steady tone over 8000 frames barely depends on where the
    // window begins.
    if (n >= 4000) {
      in_energy += double{low} * low;
      out_energy += double{y} * y;
    }
  }
  // The ratio is one of energies, so the factor is 10 and not 20.
  EXPECT_NEAR(10.0 * std::log10(out_energy / in_energy), c.expected_db, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Settings, DriveCompensation,
                         ::testing::Values(CompensationCase{"Drive12Full", 12, 1, 0},
                                           CompensationCase{"Drive12None", 12, 0, 12},
                                           CompensationCase{"Drive12Half", 12, 0.5, 6},
                                           CompensationCase{"Drive24Quarter", 24, 0.25, 18}),
                         [](const auto& info) { return info.param.name; });

struct CurveCase {
  std::string name;
  std::size_t curve;
  float u;
};
class DriveCurve : public ::testing::TestWithParam<CurveCase> {};

// Works out each curve in double straight from its formula, as a check on the float version in
// use.
double reference_curve(std::size_t curve, double u) {
  switch (curve) {
    case 0:
      return u / std::sqrt(u * u + 1);
    case 1: {
      // The clamp comes before the cubic, so the curve stays flat at 1 - 1/3 = 0.667 from u = 1
      // on. Without it the cubic would turn down again, and u = 3 would give 3 - 9 = -6.
      const double c = std::clamp(u, -1.0, 1.0);
      return c - c * c * c / 3;
    }
    default: {
      // The input is shifted by 0.42, and 1.1764 is 1 + 0.42 * 0.42. `k0`, about 0.387, is the
      // shifted curve's value at zero and is subtracted; `k1`, about 1.276, is one over its slope
      // there, so the result passes through zero with slope 1.
      const double k0 = 0.42 / std::sqrt(1.1764), k1 = std::pow(1.1764, 1.5);
      return ((u + 0.42) / std::sqrt((u + 0.42) * (u + 0.42) + 1) - k0) * k1;
    }
  }
}

TEST_P(DriveCurve, MatchesItsFormula) {
  // The tolerance leaves room for float rounding and little else.
  EXPECT_NEAR(drive_curve(GetParam().curve, GetParam().u), reference_curve(GetParam().curve, GetParam().u), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Points, DriveCurve,
                         ::testing::Values(CurveCase{"SoftAtOne", 0, 1}, CurveCase{"SoftAtMinusFour", 0, -4},
                                           CurveCase{"CubicAtHalf", 1, 0.5f}, CurveCase{"CubicFlatBeyondOne", 1, 3},
                                           CurveCase{"CubicFlatBelowMinusOne", 1, -2},
                                           CurveCase{"AsymmetricAtZero", 2, 0},
                                           CurveCase{"AsymmetricAtTwo", 2, 2},
                                           CurveCase{"AsymmetricAtMinusTwo", 2, -2}),
                         [](const auto& info) { return info.param.name; });

TEST(HarmonicDrive, TheAsymmetricCurveIsZeroAtZeroWithUnitSlopeAndUneven) {
  // Exactly: any offset would be a DC the band's blocker only slowly removes.
  EXPECT_EQ(drive_curve(2, 0.0f), 0.0f);
  // A central difference: the bend of the curve largely cancels between the two sides, so what is
  // left is close to the slope at zero.
  const float slope = (drive_curve(2, 1e-3f) - drive_curve(2, -1e-3f)) / 2e-3f;
  EXPECT_NEAR(slope, 1.0f, 2e-3f);
  // Positive peaks flatten sooner than negative ones: the curve is not odd.
  EXPECT_GT(std::abs(drive_curve(2, 5.0f) + drive_curve(2, -5.0f)), 0.1f);
}

TEST(HarmonicDrive, ChangingTheMidCurveCrossfadesOverAboutFourMilliseconds) {
  std::vector<double> v = defaults();
  v[band_key(1, 1)] = 0;
  HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
  // A new processor starts with its chosen curve at full weight, with no fade in.
  EXPECT_EQ(drive.bands[1].curve_weights[0].current, 1.0);
  v[band_key(1, 1)] = 2;
  update_harmonic_drive(drive, v);
  process_harmonic_drive(drive, 0.1f, 0.1f);
  // One step of a smoother with a time constant of 192 frames is 1 - exp(-1/192), about 0.005. The
  // new curve has begun to enter but is nowhere near taking over.
  EXPECT_LT(drive.bands[1].curve_weights[2].current, 0.01);
  EXPECT_GT(drive.bands[1].curve_weights[0].current, 0.99);
  // 192 frames is one time constant at 48 kHz.
  for (int n = 1; n < 192; ++n) process_harmonic_drive(drive, 0.1f, 0.1f);
  EXPECT_NEAR(drive.bands[1].curve_weights[2].current, 1.0 - std::exp(-1.0), 0.01);
  // The old and the new weight keep a sum of 1 during the fade, so the level neither dips nor
  // swells.
  EXPECT_NEAR(drive.bands[1].curve_weights[0].current + drive.bands[1].curve_weights[2].current, 1.0, 1e-9);
  // It ends one-hot exactly, so that only the new curve runs.
  for (int n = 0; n < 4000; ++n) process_harmonic_drive(drive, 0.1f, 0.1f);
  // An exponential glide only comes near its target: after these 4000 frames, some 21 time
  // constants, it would still be short by a tiny amount. The exact values show that the smoother
  // ends by jumping onto it.
  EXPECT_EQ(drive.bands[1].curve_weights[2].current, 1.0);
  EXPECT_EQ(drive.bands[1].curve_weights[0].current, 0.0);
}

// How far the low solo strays from its dry band during an attack (its
// second half millisecond to its second, once the fast envelope has risen)
// and after the envelopes have settled.
std::pair<double, double> low_band_deviation(double protection) {
  std::vector<double> v = defaults();
  v[0] = 1000;
  v[1] = 8000;
  v[kMonitorIndex] = 2;
  v[band_key(0, 0)] = 24;
  v[band_key(0, 1)] = 1;
  v[band_key(0, 2)] = 1;
  v[band_key(0, 4)] = protection;
  std::vector<double> dry_values = v;
  dry_values[band_key(0, 2)] = 0;
  // Two processors get the same input and settings, except that the second has a low mix of 0.
  // Both outputs are 42 frames late, so their difference at one frame is what the drive does to
  // the band.
  HarmonicDrive driven = new_harmonic_drive(v, 48000.0f);
  HarmonicDrive dry = new_harmonic_drive(dry_values, 48000.0f);
  // 2000 frames of silence come first, so the envelopes are at rest when the burst starts.
  std::vector<float> in(24000, 0.0f);
  const std::vector<float> burst = tone(in.size() - 2000, 150, 0.8);
  std::copy(burst.begin(), burst.end(), in.begin() + 2000);
  double attack = 0, settled = 0;
  for (std::size_t n = 0; n < in.size(); ++n) {
    const float y = process_harmonic_drive(driven, in[n], in[n]).first;
    const float d = process_harmonic_drive(dry, in[n], in[n]).first;
    const double e = std::pow(double{y} - d, 2);
    // The burst leaves the delay at frame 2042. The window runs from 24 to 72 frames after that,
    // which is 0.5 to 1.5 ms at 48 kHz.
    if (n >= 2042 + 24 && n < 2042 + 72) attack += e;
    // About 375 ms into the burst the envelopes have had time to settle. This window is also 48
    // frames long, the same as the attack's.
    if (n >= 20000 && n < 20048) settled += e;
  }
  return {attack, settled};
}

TEST(HarmonicDrive, TransientProtectionKeepsAnAttackDryAndDrivesItAgainOnceSettled) {
  const auto [attack_open, settled_open] = low_band_deviation(0);
  const auto [attack_protected, settled_protected] = low_band_deviation(1);
  // The limits below are fractions of the unprotected deviation, so it has to be above zero for
  // them to mean anything.
  ASSERT_GT(attack_open, 0.0);
  EXPECT_LT(attack_protected, 0.1 * attack_open);
  // Protection has to let go again: one that stayed closed would pass the attack check and fail
  // here.
  EXPECT_GT(settled_protected, 0.3 * settled_open);
}

TEST(HarmonicDrive, AnAttackInOneChannelProtectsBoth) {
  // A steady driven tone on the left; a loud burst starts on the right. The
  // band's one transient measure takes the louder channel, so the left's
  // drive is pulled back during the right's attack too.
  std::vector<double> v = defaults();
  v[0] = 1000;
  v[1] = 8000;
  v[kMonitorIndex] = 2;
  v[band_key(0, 0)] = 24;
  v[band_key(0, 1)] = 1;
  v[band_key(0, 2)] = 1;
  v[band_key(0, 4)] = 1;
  std::vector<double> dry_values = v;
  dry_values[band_key(0, 2)] = 0;
  HarmonicDrive driven = new_harmonic_drive(v, 48000.0f);
  HarmonicDrive dry = new_harmonic_drive(dry_values, 48000.0f);
  // The left tone runs alone for 20000 frames, so its own start is long past when the burst
  // arrives and cannot be what pulls the drive back.
  const std::vector<float> left = tone(24000, 150, 0.05);
  const std::vector<float> burst = tone(24000, 110, 0.9);
  constexpr std::size_t start = 20000;
  double before = 0, during = 0;
  for (std::size_t n = 0; n < left.size(); ++n) {
    const float r = n >= start ? burst[n - start] : 0.0f;
    const float y = process_harmonic_drive(driven, left[n], r).first;
    const float d = process_harmonic_drive(dry, left[n], r).first;
    const double e = std::pow(double{y} - d, 2);
    // One whole period of the left tone each; the second begins half a
    // millisecond into the attack as it leaves the 42-frame delay.
    if (n >= start - 960 && n < start - 640) before += e;
    if (n >= start + 42 + 24 && n < start + 42 + 24 + 320) during += e;
  }
  ASSERT_GT(before, 0.0);
  // The left input does not change between the two windows, so a drop in its deviation can come
  // only from the right channel's attack.
  EXPECT_LT(during, 0.3 * before);
}

struct SettingCase {
  std::string name;
  std::size_t key;
  double value;
  // What the processor takes: the low band's drive gain in dB, or the
  // index of the weight that ends at 1.
  double expected;
};
class DriveSettings : public ::testing::TestWithParam<SettingCase> {};

// Looks at the targets, not the current weights, because right after an update the weights have
// not yet glided. Returns -1 when no target is exactly 1, which matches no expected index.
template <std::size_t N>
double hot_index(const std::array<ParameterSmoother, N>& weights) {
  for (std::size_t i = 0; i < N; ++i) {
    if (weights[i].target == 1.0) return static_cast<double>(i);
  }
  return -1;
}

// Reads a setting back from the processor's own state. The drive is stored as a linear gain and
// turned back into dB; any key other than the low drive and the monitor is read as the low band's
// curve.
double taken(const HarmonicDrive& d, std::size_t key) {
  if (key == band_key(0, 0)) return 20.0 * std::log10(d.bands[0].drive_gain);
  if (key == kMonitorIndex) return hot_index(d.monitor_weights);
  return hot_index(d.bands[0].curve_weights);
}

TEST_P(DriveSettings, AreHeldToTheirRangeOrDefaulted) {
  // Through an update after the build, as a refresh delivers them.
  std::vector<double> v = defaults();
  // Built with the defaults first, so the bad value can arrive only through the update.
  HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
  v[GetParam().key] = GetParam().value;
  update_harmonic_drive(drive, v);
  EXPECT_NEAR(taken(drive, GetParam().key), GetParam().expected, 1e-5);
  // A setting that looked right above but left a NaN in the smoothers or filters would show up in
  // these frames.
  for (const StereoFrame& f : noise(200, 1)) {
    const auto [l, r] = process_harmonic_drive(drive, f.left, f.right);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
  }
}

// Values that are not finite fall back to the default, even infinity, which becomes 3 dB and not
// the limit of 36. Finite values are moved to the nearest limit, and choices such as 1.7 lose
// their fraction.
INSTANTIATE_TEST_SUITE_P(
    Values, DriveSettings,
    ::testing::Values(SettingCase{"DriveNaNIsTheDefault", band_key(0, 0), std::nan(""), 3},
                      SettingCase{"DriveInfiniteIsTheDefault", band_key(0, 0), INFINITY, 3},
                      SettingCase{"DriveAbove36IsHeld", band_key(0, 0), 100, 36},
                      SettingCase{"CurveBelowZeroIsSoft", band_key(0, 1), -3, 0},
                      SettingCase{"CurvePartIsTruncated", band_key(0, 1), 1.7, 1},
                      SettingCase{"MonitorAboveFourIsHighSolo", kMonitorIndex, 9, 4},
                      SettingCase{"MonitorNaNIsFull", kMonitorIndex, std::nan(""), 0}),
    [](const auto& info) { return info.param.name; });

TEST(HarmonicDrive, CrossoversAreHeldTwoSemitonesApartAndBelowTheRateLimit) {
  std::vector<double> v = defaults();
  v[0] = 5000;
  v[1] = 3000;
  const HarmonicDrive drive = new_harmonic_drive(v, 48000.0f);
  // The upper crossover wins and the lower one gives way: two semitones below 3000 Hz is 3000 /
  // 2^(2/12) = 2672.70 Hz.
  EXPECT_NEAR(drive.crossover.low_hz, 2672.70, 0.01);
  EXPECT_EQ(drive.crossover.high_hz, 3000.0);
  v[1] = 20000;
  const HarmonicDrive slow = new_harmonic_drive(v, 8000.0f);
  // The upper limit is 0.45 of the sample rate, so at 8000 Hz the request for 20000 Hz is held to
  // 3600 Hz.
  EXPECT_EQ(slow.crossover.high_hz, 3600.0);
}

TEST(HarmonicDrive, AParallelBranchIsDelayedToMeetIt) {
  // The drive alone, silent here, beside a plain gain: the sum is the gain
  // branch, 42 frames late.
  const std::string json =
      R"({"schema_version":18,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"harmonic_drive","parameters":{"drive_monitor":1,"low_drive_mix":0,"mid_drive_mix":0,)"
      R"("high_drive_mix":0},"inputs":[{"source":0,"gain":1}]},)"
      R"({"id":2,"kind":"gain","inputs":[{"source":0,"gain":1}]},)"
      R"({"id":3,"kind":"mixer","inputs":[{"source":1,"gain":0.5},{"source":2,"gain":0.5}]}],"output":3})";
  auto compiled = compile_effect_graph(parse(json), 48000.0f);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  // The graph reports the latency of its slowest branch. The compiler has to delay the gain branch
  // by the same amount, or the mixer would add signals from different times.
  EXPECT_EQ(compiled->output_latency, 42u);
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  const std::vector<StereoFrame> input = noise(300, 9);
  for (std::size_t n = 0; n < input.size(); ++n) {
    const StereoFrame out = process_effect_frame(runtime, input[n]);
    // The mixer takes each branch at 0.5 and the drive's is silent, so half the input remains. An
    // undelayed gain branch would already be heard in the first 42 frames.
    const float want = n < 42 ? 0.0f : 0.5f * input[n - 42].left;
    ASSERT_NEAR(out.left, want, 1e-6f) << n;
  }
}

TEST(HarmonicDrive, AResetProcessorPlaysExactlyLikeANewOne) {
  std::vector<double> v = defaults();
  v[band_key(2, 1)] = 1;
  HarmonicDrive used = new_harmonic_drive(v, 48000.0f);
  // Fills the filters, envelopes and delays with loud noise, so that any state the reset misses
  // would alter the second run.
  for (const StereoFrame& f : noise(5000, 3, 0.9f)) process_harmonic_drive(used, f.left, f.right);
  // A curve change still gliding when the reset comes is snapped to its target.
  v[band_key(2, 1)] = 2;
  update_harmonic_drive(used, v);
  process_harmonic_drive(used, 0.3f, 0.3f);
  reset_harmonic_drive(used);
  // Built from the changed settings, since the reset processor has to keep the last update and
  // lose only its history.
  HarmonicDrive fresh = new_harmonic_drive(v, 48000.0f);
  for (const StereoFrame& f : noise(2000, 4, 0.9f)) {
    const auto a = process_harmonic_drive(used, f.left, f.right);
    const auto b = process_harmonic_drive(fresh, f.left, f.right);
    // Compares both channels exactly, because equal state and equal input have to give equal bits.
    ASSERT_EQ(a, b);
  }
}

TEST(HarmonicDrive, BuildsExactlyTheAllocationsItsStorageCounts) {
  auto compiled = compile_effect_graph(parse(single_node("{}")), 48000.0f);
  // Without a compiled graph there is nothing to dereference in the lines below.
  ASSERT_TRUE(compiled.has_value());
  const std::uint64_t planned = compiled->storage.allocations;
  const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
  // Both sides are compared as signed numbers, the type in which the runtime's blocks are counted.
  EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned));
}

TEST(HarmonicDrive, FramesRefreshesAndResetsAllocateNothing) {
  EffectRuntime runtime = run(single_node(R"({"mix":0.7,"low_drive_curve":2,"drive_monitor":3})"));
  const std::vector<StereoFrame> input = noise(3000, 4);
  // A reference into the runtime, so the updates below act on the processor that has just played
  // and not on a copy.
  HarmonicDrive& drive = std::get<HarmonicDrive>(std::get<KindProcessor>(runtime.nodes[1].processor));
  std::vector<double> v = defaults();
  // Opened after the input, the runtime and `v` exist, because building them allocates. From here
  // on even one allocation fails the test.
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  // New settings everywhere: crossovers, monitor, curves, drives.
  for (int step = 0; step < 50; ++step) {
    // Over the 50 steps the crossovers move from 100 to 1080 Hz and from 4000 down to 3510 Hz, so
    // the filters get new frequencies each time without the two ever meeting.
    v[0] = 100 + 20 * step;
    v[1] = 4000 - 10 * step;
    v[kMonitorIndex] = step % 5;
    for (std::size_t b = 0; b < 3; ++b) {
      v[band_key(b, 0)] = step % 36;
      // The three bands have different curves at each step and all change at the next. With one
      // frame per step, a new crossfade starts while the last is still gliding.
      v[band_key(b, 1)] = (step + b) % 3;
    }
    update_harmonic_drive(drive, v);
    process_harmonic_drive(drive, 0.5f, -0.5f);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx
