#pragma once

// Certified integrals of the eight degree-7 Bernstein basis polynomials over
// a panel [c, d] of [0, 1], and the small channel-series helpers of the
// amplitude solve: degree, affine image and packing of up to three factors.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

namespace velloran::synth {

// Entry k encloses the integral over [c, d] of C(7, k) x^k (1 - x)^(7 - k).
using BernsteinIntegrals = std::array<Enclosure, 8>;
using ChannelSeries = std::array<Enclosure, 20>;

struct SeriesFactorSet {
  std::array<ChannelSeries, 3> slots{};
  std::array<std::uint64_t, 3> degrees{};
  std::uint64_t count = 0;
};

// 0 <= c <= d <= 1 is the caller's contract.
BernsteinIntegrals integrate_bernstein_basis(double c, double d);
std::uint64_t channel_degree(const ChannelSeries& series);
// scale * series + offset; nothing unless every end in and out is finite.
std::optional<ChannelSeries> affine_map_series(const Enclosure& scale, const Enclosure& offset,
                                               const ChannelSeries& series);
// One to three finite series.
std::optional<SeriesFactorSet> pack_series_factors(std::span<const ChannelSeries> series);

}  // namespace velloran::synth
