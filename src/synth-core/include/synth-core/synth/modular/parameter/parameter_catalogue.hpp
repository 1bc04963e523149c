#pragma once

// The parameter catalogue: for every node shape, the parameters the node has,
// in the order its control values are laid out, with their ranges, defaults
// and smoothing times. Constant data; every lookup returns a view into it and
// allocates nothing, so the lookups may run on the audio thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "synth-core/synth/modular/parameter/parameter_id.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

enum class ParameterUnit : std::uint8_t {
  Hertz = 0,
  Milliseconds = 1,
  Semitones = 2,
  Cents = 3,
  Plain = 4,
  Cycles = 5,
  ModulationIndex = 6,
  Choice = 7,
  Decibels = 8,
  DecibelsPerOctave = 9,
  Quality = 10,
  PerSecond = 11,
};

enum class ParameterScale : std::uint8_t {
  Linear = 0,
  // Continuous over orders of magnitude; treated like Linear.
  Logarithmic = 1,
  // Whole numbers only; never a macro or modulation target.
  Discrete = 2,
};

struct ParameterDescriptor {
  std::string_view label;
  float minimum = 0.0f;
  float maximum = 0.0f;
  float default_value = 0.0f;
  float smoothing_ms = 0.0f;
  ParameterId identity = FixedParameter::Ratio;
  ParameterUnit unit = ParameterUnit::Plain;
  ParameterScale scale = ParameterScale::Linear;
};

// The catalogue reads of a kind only its code, its count and the comb
// resonator's and the slew's mode.
using NodeShape = NodeKind;

// The longest list: spectral_morph with 64 partials.
inline constexpr std::size_t kLongestParameterList = 907;

// The shape's parameters in catalogue order; empty for the kinds without
// parameters and for a counted kind whose count is outside its range.
std::span<const ParameterDescriptor> list_node_parameters(const NodeShape& shape);

// Position of the identity in list_node_parameters(shape). Counted kinds find
// it from the layout, without a search.
std::optional<std::size_t> find_parameter_slot(const NodeShape& shape, ParameterId id);

// The descriptor at that slot, or null.
const ParameterDescriptor* lookup_parameter_descriptor(const NodeShape& shape, ParameterId id);

// Identities that take effect when a note starts (phase, sample_offset,
// unison_phase_spread, initial_value, follower_phase, sync_clock_phase and the
// unison_phase_ family); with the discrete parameters, they are refused as
// macro and modulation targets.
bool is_note_start_parameter(ParameterId id);

}  // namespace velloran::synth
