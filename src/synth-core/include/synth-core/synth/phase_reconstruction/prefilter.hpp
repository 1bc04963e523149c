#pragma once

// The degree-7 uniform B-spline prefilter of moment-law sources: its exact
// integer numerators, the point and interval coefficient tables made from
// them, the point step over 32 sub-step blocks and its interval twin. Both
// steps leave the given state alone and return the next one.

#include <array>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::synth {

// Row i: the Bernstein coefficients of the spline piece for block age i,
// times 5040.
using PrefilterNumerators = std::array<std::array<std::int64_t, 8>, 8>;

PrefilterNumerators build_prefilter_numerators();

struct PrefilterTables {
  // (block age c, coefficient i) = M[c][i] / 5040.
  std::array<std::array<double, 8>, 8> point{};
  std::array<std::array<dsp::F64Interval, 8>, 8> bounds{};
  std::uint8_t wide_interval_kernels = 0;
};

PrefilterTables build_prefilter_tables();

using IntervalBlock = std::array<dsp::F64Interval, 8>;
using PointBlock = std::array<double, 8>;

struct SubStepBlockRecord {
  IntervalBlock block{};
};

struct PrefilterBoundsState {
  std::array<IntervalBlock, 8> history{};
  // Slot of the oldest history block.
  std::uint32_t slot_index = 0;
};

struct PrefilterBoundsSuccess {
  PrefilterBoundsState state;
  std::array<dsp::F64Interval, 32> outputs{};
};

// Error: the first sub-step whose block or output is not finite.
using PrefilterBoundsOutcome = base::Result<PrefilterBoundsSuccess, std::size_t>;

// Enclosure c of frame element k, n history blocks before the current ones.
const dsp::F64Interval& prefilter_frame_bound(std::size_t k, std::size_t n,
                                              const PrefilterBoundsState& state,
                                              std::span<const SubStepBlockRecord, 32> blocks,
                                              std::size_t c);

PrefilterBoundsOutcome advance_prefilter_bounds(const PrefilterBoundsState& state,
                                                const PrefilterTables& tables,
                                                std::span<const SubStepBlockRecord, 32> blocks);

struct PrefilterState {
  std::array<PointBlock, 8> rows{};
  // Ring slot the next row goes into (the oldest row).
  std::uint32_t index = 0;
};

struct PrefilterBlock {
  PrefilterState state;
  std::array<double, 32> outputs{};
};

// Error: the index of the first row whose output is not finite.
base::Result<PrefilterBlock, std::size_t> run_prefilter_block(std::span<const PointBlock, 32> rows,
                                                              const PrefilterState& state,
                                                              const PrefilterTables& tables);

}  // namespace velloran::synth
