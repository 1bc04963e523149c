#pragma once

// The instrument's node value matrix: every compiled node's controls with
// the macro routes applied at the instrument's macro values and limited to
// their domains at the node rate, one list per node of exactly the size the
// storage plan gives it. Voices start from it; a macro change moves the
// parameters it reaches there and in every voice.

#include <cstddef>
#include <span>

#include "synth-core/synth/modular/compile/node_storage_plan.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/runtime/instrument_storage_plan.hpp"
#include "synth-core/synth/modular/runtime/modular_voice.hpp"

namespace velloran::synth {

// List r has the precision and count of control record r of the plan; value
// i is node r's control i with the routes of `values` applied. A record
// count other than the node count is a broken invariant.
NodeValueMatrix build_instrument_value_matrix(const VoiceProgram& program, std::span<const NodeControlRecord> rows,
                                              const MacroValueStore& values, float node_rate);

// The same with one row per node in the precision its controls are stored
// in, for a voice built outside an instrument.
NodeValueMatrix build_program_value_matrix(const VoiceProgram& program, const MacroValueStore& values,
                                           float node_rate);

// Value i of list r becomes `value` (widened into a binary64 list; a
// binary32 list takes only binary32 values).
void write_matrix_value(NodeValueMatrix& matrix, std::size_t r, std::size_t i, const MappingValue& value);

// A parameter's new base value in a built voice: a control with a smoother
// glides to it at the parameter's smoothing time (a voice that is not
// sounding jumps there at its next note start); one without is written at
// once, beneath any modulation overlay. Allocates nothing.
void set_voice_control_base(ModularVoice& voice, std::size_t node, std::size_t slot, const MappingValue& value);

}  // namespace velloran::synth
