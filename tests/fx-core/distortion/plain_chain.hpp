#pragma once

// One channel through the plain one-channel filters of the saturation:
// two half-band interpolations, a curve, two half-band steps and the 79-tap
// pair decimator. The oversampled processors must match it.

#include <array>
#include <span>

#include "fx-core/distortion/saturation.hpp"
#include "fx-core/oversample/fir_designs.hpp"
#include "fx-core/oversample/oversampler.hpp"

namespace velloran::fx::chains {

struct PlainChain {
  HalfbandInterpolator first;
  HalfbandInterpolator second;
  HalfbandDecimator decimator;
  FirDecimator fir;
  std::array<float, kHalfbandSideTaps> h = design_halfband_fir();

  PlainChain() {
    fir.coefficients = design_kaiser_fir79();
    fir.ring.assign(fir.coefficients.size(), 0.0f);
  }

  template <typename Curve>
  float run(float x, Curve curve) {
    std::array<float, 2> twice{};
    std::array<float, 4> four{};
    interpolate_halfband(first, h, std::span<const float>(&x, 1), twice);
    interpolate_halfband(second, h, twice, four);
    std::array<float, 2> halved{};
    for (std::size_t i = 0; i < 4; ++i) {
      decimator.position = (decimator.position + 1) & (kHalfbandRing - 1);
      decimator.ring[decimator.position] = curve(four[i]);
      if (i == 1 || i == 3) halved[i / 2] = decimate_halfband_step(decimator, h);
    }
    return decimate_fir_pair(fir, halved[0], halved[1]);
  }
};

}  // namespace velloran::fx::chains
