#pragma once

// The 32-to-1 decimation cascade of reconstructed sources: four halfband
// stages (32 -> 16 -> 8 -> 4 -> 2) and a final 129-tap FIR over the last
// stage's outputs. Rings store every value twice so each filter window is one
// contiguous run. The same layout carries binary64 samples or intervals.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {

template <class V>
struct HalfbandStageState {
  std::array<V, 128> branch_ring{};
  std::array<V, 32> centre_ring{};
  std::uint64_t write_index = 0;
};

template <class V>
struct CascadeState {
  std::array<HalfbandStageState<V>, 4> stages{};
  std::array<V, 512> fir_ring{};
  std::uint32_t fir_index = 0;
};

using DecimatorWorkspace = CascadeState<double>;
using DecimatorBoundsState = CascadeState<dsp::F64Interval>;

inline constexpr std::array<std::size_t, 4> kHalfbandOutputs = {16, 8, 4, 2};

enum class DecimationStage : std::uint8_t {
  Input = 0,
  Halfband1 = 1,
  Halfband2 = 2,
  Halfband3 = 3,
  Halfband4 = 4,
  FinalReturn = 5,
};

struct PhaseReturnFailure {
  DecimationStage stage = DecimationStage::Input;
  std::uint64_t lane = 0;
  friend bool operator==(const PhaseReturnFailure&, const PhaseReturnFailure&) = default;
};

const char* fmt_phase_return_stage(DecimationStage stage);
std::string debug_text(const PhaseReturnFailure& failure);

// Writes the 2N inputs of a stage (even ones into the branch ring, odd ones
// into the centre ring) and advances its index by N.
template <class V>
void write_stage_inputs(HalfbandStageState<V>& stage, std::span<const V> inputs) {
  const std::size_t n = inputs.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = (stage.write_index + 1 + i) % 64;
    stage.branch_ring[p] = inputs[2 * i];
    stage.branch_ring[p + 64] = inputs[2 * i];
    stage.centre_ring[p % 32] = inputs[2 * i + 1];
  }
  stage.write_index = (stage.write_index + n) % 64;
}

// The 31 + N newest branch values, oldest first, after a write of N pairs.
template <class V>
const V* stage_branch_window(const HalfbandStageState<V>& stage, std::size_t n) {
  return stage.branch_ring.data() + (stage.write_index + 64 - 30 - n) % 64;
}

// Centre value of the j-th of the N newest outputs (16 pairs before it).
template <class V>
const V& stage_centre(const HalfbandStageState<V>& stage, std::size_t n, std::size_t j) {
  const std::size_t p = (stage.write_index + 64 - n + 1 + j) % 64;
  return stage.centre_ring[(p + 32 - 16) % 32];
}

template <class V>
void write_fir_inputs(CascadeState<V>& state, const V& first, const V& second) {
  const std::size_t a = (state.fir_index + 1) % 256;
  const std::size_t b = (state.fir_index + 2) % 256;
  state.fir_ring[a] = first;
  state.fir_ring[a + 256] = first;
  state.fir_ring[b] = second;
  state.fir_ring[b + 256] = second;
  state.fir_index = static_cast<std::uint32_t>(b);
}

// The 129 newest FIR inputs, oldest first.
template <class V>
const V* fir_window(const CascadeState<V>& state) {
  return state.fir_ring.data() + (state.fir_index + 128) % 256;
}

// Non-finite values are stored as 0 and the cascade keeps running.
double run_oversampling_cascade(DecimatorWorkspace& cascade, const DecimatorCoefficients& c,
                                std::span<const double, 32> samples);

struct CascadeOutcome {
  double value = 0.0;
  std::optional<PhaseReturnFailure> fault;
};

// Stops at the first non-finite value: the inputs, then each stage's outputs,
// then the final value. Later stages are not fed.
CascadeOutcome run_guarded_oversampling_cascade(DecimatorWorkspace& cascade,
                                                const DecimatorCoefficients& c,
                                                std::span<const double, 32> samples);

}  // namespace velloran::synth
