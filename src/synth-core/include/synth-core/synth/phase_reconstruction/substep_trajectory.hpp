#pragma once

// Interpolation of a source's node channels between output samples with the
// 20-point Lagrange basis: point blocks of 32 sub-steps at render time, and
// certified enclosures of five channels and their rates over any part of one
// sub-step for the mixture integration.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {

// Channel ch (0..2) at node r (offset r - 9) is entry ch + 3 r.
using NodeChannels3 = std::array<double, 60>;
// Three blocks of 32: entry i of block ch is at sub-step (i + 1) / 32.
using SubStepBlocks = std::array<double, 96>;

struct NodeChannels5 {
  // Lowest byte non-zero: channel 0 rises linearly by phase_slope per node.
  std::uint64_t linear_phase = 0;
  double phase_slope = 0.0;
  // Channel ch (0..4) at node r is entry ch + 5 r; node 9 is offset 0.
  std::array<double, 100> values{};
};

struct SubStepTrajectoryRef {
  const NodeChannels5* nodes = nullptr;
  std::uint64_t sub_step = 0;
};

// Rates of the phase (channel 0 + channel 1 / 2 pi), channels 4, 2, 3, then
// their values, per node step.
using TrajectoryEnclosure = std::array<dsp::F64Interval, 8>;

void fill_kernel_weight_blocks(const KernelWeightTable& table, const NodeChannels3& nodes,
                               std::uint32_t flags, SubStepBlocks& out, double slope);

// [lo, hi]: the part of the sub-step, as fractions of it.
std::optional<TrajectoryEnclosure> enclose_substep_trajectory(const SubStepTrajectoryRef& request,
                                                              double lo, double hi);

// Positions [x_lo, x_hi] within [0, 1], in node steps past offset 0.
TrajectoryEnclosure enclose_lagrange_channels(const NodeChannels5& nodes, double x_lo,
                                              double x_hi);

}  // namespace velloran::synth
