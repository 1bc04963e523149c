#pragma once

// Four-times oversampled waveshaping of several channels at once. Each lane
// is one channel's chain: two half-band interpolators (1 to 2, 2 to 4), the
// caller's curve on the four samples, a half-band decimator (4 to 2) and the
// 79-tap low-pass (2 to 1). A lane runs exactly the sums of the one-channel
// filters (interpolate_halfband, decimate_halfband_step, decimate_fir_pair),
// tap by tap in the same order, so its result is bit-identical to running
// that channel alone; the lanes only let the independent sums overlap, which
// is where the time goes (each sum is a chain of dependent additions).
// Storage is fixed; running never allocates.

#include <array>
#include <cstddef>

#include "fx-core/oversample/fir_designs.hpp"

namespace velloran::fx {

// Four binary32 lanes; element-wise IEEE arithmetic, never contracted.
using FloatLanes = float __attribute__((vector_size(16)));
inline constexpr std::size_t kLanesPerGroup = 4;
inline constexpr std::size_t kOversampledFirTaps = 79;
// The filters' delay at the base rate, in frames.
inline constexpr std::size_t kOversampledLatency = 42;

struct OversamplingCoefficients {
  std::array<float, kHalfbandSideTaps> halfband{};
  std::array<float, kOversampledFirTaps> fir{};
};

// The half-band design and the 79-tap Kaiser low-pass.
OversamplingCoefficients new_oversampling_coefficients();

template <std::size_t Groups>
struct OversampledLanes {
  using Frame = std::array<FloatLanes, Groups>;
  static constexpr std::size_t kInterpolatorRing = 32;
  static constexpr std::size_t kDecimatorRing = 64;
  static constexpr std::size_t kFirRing = 128;

  std::array<Frame, kInterpolatorRing> first{};
  std::array<Frame, kInterpolatorRing> second{};
  std::array<Frame, kDecimatorRing> decimator{};
  std::array<Frame, kFirRing> fir{};
  std::size_t first_position = 0;
  std::size_t second_position = 0;
  std::size_t decimator_position = 0;
  std::size_t fir_position = 0;
};

template <std::size_t Groups>
void reset_oversampled_lanes(OversampledLanes<Groups>& lanes) {
  lanes = OversampledLanes<Groups>{};
}

// One base-rate frame of every lane. `shape(samples)` replaces the four
// oversampled frames, oldest first, by the curve's values (lanes it does
// not use may hold anything).
template <std::size_t Groups, typename Shape>
std::array<FloatLanes, Groups> run_oversampled_lanes(OversampledLanes<Groups>& s, const OversamplingCoefficients& c,
                                                     const std::array<FloatLanes, Groups>& x, Shape&& shape) {
  using L = OversampledLanes<Groups>;
  using Frame = typename L::Frame;
  constexpr std::size_t im = L::kInterpolatorRing - 1;
  constexpr std::size_t dm = L::kDecimatorRing - 1;
  constexpr std::size_t fm = L::kFirRing - 1;
  const auto& h = c.halfband;

  // 1 to 2.
  s.first_position = (s.first_position + 1) & im;
  s.first[s.first_position] = x;
  Frame sum1{};
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    const Frame& r = s.first[(s.first_position - k) & im];
    for (std::size_t g = 0; g < Groups; ++g) sum1[g] += h[k] * r[g];
  }
  const Frame& odd1 = s.first[(s.first_position - 11) & im];

  // 2 to 4: both inputs go in first, then their two sums run side by side
  // (the second write lands beyond the first sum's reach).
  const std::size_t pa = (s.second_position + 1) & im;
  const std::size_t pb = (pa + 1) & im;
  s.second_position = pb;
  for (std::size_t g = 0; g < Groups; ++g) s.second[pa][g] = 2.0f * sum1[g];
  s.second[pb] = odd1;
  Frame sa{}, sb{};
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    const Frame& ra = s.second[(pa - k) & im];
    const Frame& rb = s.second[(pb - k) & im];
    for (std::size_t g = 0; g < Groups; ++g) {
      sa[g] += h[k] * ra[g];
      sb[g] += h[k] * rb[g];
    }
  }
  std::array<Frame, 4> four{};
  for (std::size_t g = 0; g < Groups; ++g) {
    four[0][g] = 2.0f * sa[g];
    four[2][g] = 2.0f * sb[g];
  }
  four[1] = s.second[(pa - 11) & im];
  four[3] = s.second[(pb - 11) & im];

  shape(four);

  // 4 to 2: a step after the first and after the third sample's pair.
  const std::size_t d0 = (s.decimator_position + 1) & dm;
  const std::size_t d1 = (d0 + 1) & dm;
  const std::size_t d2 = (d1 + 1) & dm;
  const std::size_t d3 = (d2 + 1) & dm;
  s.decimator[d0] = four[0];
  s.decimator[d1] = four[1];
  s.decimator[d2] = four[2];
  s.decimator[d3] = four[3];
  s.decimator_position = d3;
  Frame ha{}, hb{};
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    const Frame& ra = s.decimator[(d1 - 2 * k) & dm];
    const Frame& rb = s.decimator[(d3 - 2 * k) & dm];
    for (std::size_t g = 0; g < Groups; ++g) {
      ha[g] += h[k] * ra[g];
      hb[g] += h[k] * rb[g];
    }
  }
  const Frame& ca = s.decimator[(d1 - 23) & dm];
  const Frame& cb = s.decimator[(d3 - 23) & dm];
  for (std::size_t g = 0; g < Groups; ++g) {
    ha[g] = 0.5f * ca[g] + ha[g];
    hb[g] = 0.5f * cb[g] + hb[g];
  }

  // 2 to 1.
  const std::size_t f0 = (s.fir_position + 1) & fm;
  const std::size_t f1 = (f0 + 1) & fm;
  s.fir[f0] = ha;
  s.fir[f1] = hb;
  s.fir_position = f1;
  Frame y{};
  for (std::size_t j = 0; j < kOversampledFirTaps; ++j) {
    const Frame& r = s.fir[(f1 - j) & fm];
    for (std::size_t g = 0; g < Groups; ++g) y[g] += c.fir[j] * r[g];
  }
  return y;
}

}  // namespace velloran::fx
