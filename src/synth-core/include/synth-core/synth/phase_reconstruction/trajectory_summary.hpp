#pragma once

// Certified views of a source's 20-node trajectory over one output sample:
// the rounding radius of a binary64 Lagrange evaluation anywhere in the
// sample, and enclosures of the interpolating polynomial's coefficients in
// the centred position x = t - 1/2.

#include <array>
#include <cstdint>
#include <optional>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"

namespace velloran::synth {

struct TrajectorySummary {
  const NodeChannels5* nodes = nullptr;
  double phase_radius = 0.0;
  double radius_4 = 0.0;
  double radius_2 = 0.0;
  double radius_3 = 0.0;
  // 1 when the channel holds one non-NaN value at all 20 nodes.
  std::array<std::uint8_t, 5> constant{};
};

// Group k: the coefficients of x^k of the phase, channel 4, channel 2 and
// channel 3.
using ChannelCoefficients = std::array<std::array<Enclosure, 4>, 20>;

std::optional<TrajectorySummary> summarize_phase_trajectory(const NodeChannels5& nodes);
std::optional<ChannelCoefficients> interpolate_channel_coefficients(const TrajectorySummary& summary);

}  // namespace velloran::synth
