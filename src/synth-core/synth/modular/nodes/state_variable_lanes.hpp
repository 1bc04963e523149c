#pragma once

// The binary32 state-variable filters of a lockstep group in lanes, and
// the store that keeps a group's lanes across the samples of a kept-lane
// scope. The filters' thread store (utility_nodes.cpp) holds this one
// beside its own, so both open and close with the filters' scope.

#include <array>
#include <cstdint>

#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"

namespace velloran::synth {

// A group's filter operands, states and mix, lanes = voices; the step runs
// in binary64 as the filter's own step does, the mix and the gains in
// binary32 as the adapter's. Left unset at construction: the gather fills
// every lane the step reads.
struct StateVariableLanes {
  alignas(64) double x[lanes::kGroup];
  alignas(64) double ic1[lanes::kGroup];
  alignas(64) double ic2[lanes::kGroup];
  alignas(64) double g[lanes::kGroup];
  alignas(64) double k[lanes::kGroup];
  // The step coefficients the lanes derive from g and k (or, kept, hold).
  alignas(64) double a1[lanes::kGroup];
  alignas(64) double a2[lanes::kGroup];
  alignas(64) double a3[lanes::kGroup];
  alignas(64) float low_gain[lanes::kGroup];
  alignas(64) float band_gain[lanes::kGroup];
  alignas(64) float high_gain[lanes::kGroup];
  alignas(64) float output_gain[lanes::kGroup];
  alignas(64) float out[kStateVariableOutputs][lanes::kGroup];
};

// A group's filters kept across the samples of a scope: the lanes (the
// integrator states, the step coefficients and the mix), with what the
// tuning and the input gain read (the cutoff, Q, key tracking and input
// gain controls, the clamped semitones the tuning factor was taken at and
// the factor, the cutoff and Q the coefficients were staged from, the
// clamped input level in dB and its gain). A sample checks in lanes
// whether any of those moved in bits; such a voice is tuned through its
// node (the exponentials and the tangent) and its lane taken anew, as is a
// voice whose controls moved. The scope's end, or a group that changes,
// writes the integrator states back; the node holds everything else.
struct StateVariableLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  // 0 when free.
  std::uint32_t count;
  StateVariableLanes l;
  alignas(64) std::array<float, lanes::kGroup> cutoff_control;
  alignas(64) std::array<float, lanes::kGroup> resonance_control;
  alignas(64) std::array<float, lanes::kGroup> tracking;
  alignas(64) std::array<float, lanes::kGroup> gain_control;
  alignas(64) std::array<float, lanes::kGroup> factor;
  alignas(64) std::array<float, lanes::kGroup> input_gain;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> semitone_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> cutoff_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> resonance_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> level_bits;
  // The sample's operands (lanes past the group's voices hold zeros) and
  // the lanes whose tuning or input gain moved.
  alignas(64) std::array<float, lanes::kGroup> audio;
  alignas(64) std::array<float, lanes::kGroup> note;
  alignas(64) std::array<float, lanes::kGroup> cutoff_input;
  alignas(64) std::array<float, lanes::kGroup> resonance_input;
  alignas(64) std::array<float, lanes::kGroup> gain_input;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> moved;
  WalkedGroup walked;
};

inline constexpr std::size_t kStateVariableLaneSlots = 4;

// Zero-initialised as part of the filters' thread store: no member
// initialisers, so no guard and no constructor run on the render path.
struct StateVariableLaneStore {
  std::array<StateVariableLaneSlot, kStateVariableLaneSlots> slots;
  lanes::DeclinedGroups declined;
};

// This thread's store while a kept-lane scope lives, else null.
StateVariableLaneStore* kept_state_variable_lanes();

// Every slot's integrator states back to their nodes, the store emptied
// (the scope's end).
void close_state_variable_lanes(StateVariableLaneStore& store);

}  // namespace velloran::synth
