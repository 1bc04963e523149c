// The side-by-side oversampling lanes against the one-channel filters they
// stand for: every lane, bit for bit, for one and two lane groups, with a
// curve that differs per lane, and silence again after a reset.

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/distortion/oversampled_lanes.hpp"
#include "fx-core/distortion/saturation.hpp"
#include "fx-core/history/history_buffer.hpp"
#include "fx-core/oversample/oversampler.hpp"
#include "distortion/plain_chain.hpp"

namespace velloran::fx {
namespace {

using chains::PlainChain;

// A different drive per lane, through a curve with a square root and a
// division so that rounding anywhere would show.
float lane_curve(std::size_t lane, float s) {
  const float u = s * (1.0f + 1.7f * static_cast<float>(lane)) + 0.05f * static_cast<float>(lane);
  return u / std::sqrt(u * u + 1.0f) - 0.01f;
}

template <std::size_t Groups>
void expect_lanes_match_plain_chains(std::uint32_t seed) {
  constexpr std::size_t lanes = Groups * kLanesPerGroup;
  OversampledLanes<Groups> state;
  const OversamplingCoefficients c = new_oversampling_coefficients();
  std::vector<PlainChain> plain(lanes);
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> draw(-1.5f, 1.5f);
  for (int n = 0; n < 3000; ++n) {
    std::array<FloatLanes, Groups> x{};
    for (std::size_t lane = 0; lane < lanes; ++lane) x[lane / kLanesPerGroup][lane % kLanesPerGroup] = draw(engine);
    if (n == 1500) reset_oversampled_lanes(state);
    if (n == 1500) plain.assign(lanes, PlainChain{});
    const auto y = run_oversampled_lanes(state, c, x, [](std::array<std::array<FloatLanes, Groups>, 4>& four) {
      for (auto& sample : four) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
          FloatLanes& group = sample[lane / kLanesPerGroup];
          group[lane % kLanesPerGroup] = lane_curve(lane, group[lane % kLanesPerGroup]);
        }
      }
    });
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const float xi = x[lane / kLanesPerGroup][lane % kLanesPerGroup];
      const float want = plain[lane].run(xi, [&](float s) { return lane_curve(lane, s); });
      const float got = y[lane / kLanesPerGroup][lane % kLanesPerGroup];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
          << "lane " << lane << " frame " << n << ": " << got << " vs " << want;
    }
  }
}

TEST(OversampledLanes, OneGroupIsBitIdenticalToFourPlainChains) { expect_lanes_match_plain_chains<1>(7); }

TEST(OversampledLanes, TwoGroupsAreBitIdenticalToEightPlainChains) { expect_lanes_match_plain_chains<2>(8); }

TEST(OversampledLanes, TheCoefficientsAreTheHalfbandAndKaiserDesigns) {
  const OversamplingCoefficients c = new_oversampling_coefficients();
  EXPECT_EQ(c.halfband, design_halfband_fir());
  const std::vector<float> fir = design_kaiser_fir79();
  EXPECT_EQ(std::vector<float>(c.fir.begin(), c.fir.end()), fir);
}

TEST(OversampledLanes, SaturationRunsThePlainChainPerChannel) {
  // Fully wet with the low cut off: each channel is the plain chain
  // through the high-cut one-pole, times the output gain.
  const std::vector<double> values = {9, 0.2, 0.4, 0, 20000, 0, 0, 1};
  SaturationProcessor s = new_saturation(values, 48000.0f);
  PlainChain left, right;
  float high_left = 0, high_right = 0;
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> draw(-1, 1);
  const auto curve = [&](float v) { return saturation_curve(v * s.drive + 0.2f, 0.4f) - s.curve_offset; };
  for (int n = 0; n < 2000; ++n) {
    const float a = draw(engine), b = draw(engine);
    const auto [l, r] = process_saturation(s, a, b);
    high_left = flush_subnormal(high_left + (left.run(a, curve) - high_left) * s.high_cut);
    high_right = flush_subnormal(high_right + (right.run(b, curve) - high_right) * s.high_cut);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(high_left * s.output_gain)) << n;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(high_right * s.output_gain)) << n;
  }
}

}  // namespace
}  // namespace velloran::fx
