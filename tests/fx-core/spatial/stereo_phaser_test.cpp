// The stereo phaser: its tap selection against a direct-form all-pass
// cascade, tempo sync, the stage-weight glide and the sweep's limits.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/spatial/stereo_phaser.hpp"

namespace velloran::fx {
namespace {

// lfo_rate_hz, depth, feedback, mix, phaser_stages, frequency, wave_shape,
// cycle_beats, phaser_spread, stereo_phase, phaser_stereo_offset,
// damping_hz, low_cut_hz, gain_db, phaser_envelope, release_ms.
std::vector<double> parked(double stages) { return {0.45, 0, 0, 1, stages, 1000, 0.18, 0, 0, 78, 0, 6400, 0, 0, 0, 165}; }

struct StagesCase {
  std::string name;
  double mode;
  int sections;
};
class StereoPhaserStages : public ::testing::TestWithParam<StagesCase> {};

TEST_P(StereoPhaserStages, TapsTheCascadeAfterItsSections) {
  StereoPhaser phaser = new_stereo_phaser(parked(GetParam().mode), 48000.0f);
  const double t = std::tan(std::numbers::pi * 1000.0 / 48000.0);
  const double k = (t - 1.0) / (t + 1.0);
  // Direct form of (k + z^-1) / (1 + k z^-1), section by section.
  std::vector<double> x1(GetParam().sections, 0.0), y1(GetParam().sections, 0.0);
  for (int n = 0; n < 2000; ++n) {
    const float in = n == 0 ? 1.0f : (n % 37 == 0 ? -0.25f : 0.0f);
    double v = in;
    for (int i = 0; i < GetParam().sections; ++i) {
      const double y = k * v + x1[i] - k * y1[i];
      x1[i] = v;
      y1[i] = y;
      v = y;
    }
    const auto [l, r] = process_stereo_phaser(phaser, in, in, 120.0);
    ASSERT_NEAR(l, v, 1e-6) << n;
    ASSERT_EQ(l, r);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StereoPhaserStages,
                         ::testing::Values(StagesCase{"Zero", 0, 4}, StagesCase{"One", 1, 6},
                                           StagesCase{"Two", 2, 8}, StagesCase{"Three", 3, 12}),
                         [](const auto& info) { return info.param.name; });

TEST(StereoPhaser, OneBeatCyclesAt120BpmSweepAt2Hz) {
  std::vector<double> values = parked(1);
  values[7] = 1;
  StereoPhaser phaser = new_stereo_phaser(values, 48000.0f);
  process_stereo_phaser(phaser, 0, 0, 120.0);
  EXPECT_DOUBLE_EQ(phaser.lfo_phase, 2.0 / 48000.0);
  values[7] = 0.01;  // held at an eighth of a beat
  update_stereo_phaser(phaser, values);
  reset_stereo_phaser(phaser);
  process_stereo_phaser(phaser, 0, 0, 120.0);
  EXPECT_DOUBLE_EQ(phaser.lfo_phase, 16.0 / 48000.0);
  reset_stereo_phaser(phaser);
  process_stereo_phaser(phaser, 0, 0, 600.0);
  EXPECT_DOUBLE_EQ(phaser.lfo_phase, 40.0 / 48000.0);
}

TEST(StereoPhaser, ChangingStagesGlidesTheWeightsThenSnaps) {
  StereoPhaser phaser = new_stereo_phaser(parked(0), 48000.0f);
  update_stereo_phaser(phaser, parked(3));
  int frames = 0;
  while (phaser.stage_weights[3] != 1.0 && frames < 100000) {
    process_stereo_phaser(phaser, 0.1f, 0.1f, 120.0);
    ++frames;
    if (frames == 1) {
      EXPECT_GT(phaser.stage_weights[0], 0.99);
      EXPECT_GT(phaser.stage_weights[3], 0.0);
    }
  }
  // 3.5 ms one-pole until the chosen weight passes 0.99999: ln(1e5) x 168 frames.
  EXPECT_NEAR(frames, std::log(1e5) * 3.5 * 48.0, 2.0);
  EXPECT_EQ(phaser.stage_weights[0], 0.0);
}

TEST(StereoPhaser, SectionFrequenciesStayBetween25HzAndPoint45OfTheRate) {
  for (const float rate : {8000.0f, 48000.0f}) {
    // The widest sweep, spread and offset at both ends of the centre range.
    for (const double centre : {80.0, 6000.0}) {
      const std::vector<double> values = {12, 1, 0.88, 1, 3, centre, 1, 0, 3, 180, 12, 6400, 0, 0, 1, 25};
      StereoPhaser phaser = new_stereo_phaser(values, rate);
      const double t_low = std::tan(std::numbers::pi * 25.0 / rate);
      const double t_high = std::tan(std::numbers::pi * 0.45);
      const double k_low = (t_low - 1.0) / (t_low + 1.0);
      const double k_high = (t_high - 1.0) / (t_high + 1.0);
      for (int i = 0; i < 20000; ++i) {
        const float x = (i / 500) % 2 == 0 ? std::sin(0.1f * i) : 0.0f;
        process_stereo_phaser(phaser, x, x, 120.0);
        for (const StereoPhaserChannel& channel : phaser.channels) {
          for (const PhaserSection& section : channel.sections) {
            ASSERT_GE(section.coefficient, k_low - 1e-9);
            ASSERT_LE(section.coefficient, k_high + 1e-9);
          }
        }
      }
    }
  }
}

TEST(StereoPhaser, LowCutZeroClearsTheBassProtection) {
  std::vector<double> values = parked(1);
  values[12] = 200;
  StereoPhaser phaser = new_stereo_phaser(values, 48000.0f);
  for (int i = 0; i < 1000; ++i) process_stereo_phaser(phaser, std::sin(0.01f * i), 0.3f, 120.0);
  EXPECT_NE(phaser.channels[0].protect_state_1, 0.0f);
  values[12] = 0;
  update_stereo_phaser(phaser, values);
  EXPECT_EQ(phaser.protect_coefficient, 0.0f);
  EXPECT_EQ(phaser.channels[0].protect_state_1, 0.0f);
  EXPECT_EQ(phaser.channels[1].protect_state_2, 0.0f);
}

TEST(StereoPhaser, BassProtectionKeepsTheLowEndDryAndInPhase) {
  // Sections parked at 100 Hz turn a 100 Hz sine far out of phase; the
  // protection at 800 Hz takes 12 dB per octave off that difference.
  std::vector<double> unprotected = parked(1);  // six sections: half a turn at 100 Hz
  unprotected[5] = 100;
  std::vector<double> protected_values = unprotected;
  protected_values[12] = 800;
  StereoPhaser plain = new_stereo_phaser(unprotected, 48000.0f);
  StereoPhaser guarded = new_stereo_phaser(protected_values, 48000.0f);
  double plain_error = 0, guarded_error = 0;
  for (int i = 0; i < 48000; ++i) {
    const float x = std::sin(2.0f * 3.1415927f * 100.0f * static_cast<float>(i) / 48000.0f);
    const float a = process_stereo_phaser(plain, x, x, 120.0).first;
    const float b = process_stereo_phaser(guarded, x, x, 120.0).first;
    if (i > 24000) {
      plain_error = std::max(plain_error, static_cast<double>(std::fabs(a - x)));
      guarded_error = std::max(guarded_error, static_cast<double>(std::fabs(b - x)));
    }
  }
  EXPECT_GT(plain_error, 0.5);
  EXPECT_LT(guarded_error, 0.05);
}

}  // namespace
}  // namespace velloran::fx
