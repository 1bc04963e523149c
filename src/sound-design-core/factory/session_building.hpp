#pragma once

// The editing steps the session sounds are written in. Every value is a
// binary32 parameter value, written the way the base presets write theirs.
// A step that names a node or cable the base does not have is a fault in
// the authored recipe and stops the program.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::sound_design::factory {

struct FactoryValue {
  std::string_view parameter;  // catalogue name, e.g. "partial_level_05"
  float value;
};

struct FactoryRoute {
  synth::NodeId node;
  std::string_view parameter;
  float depth;
};

struct FactoryMacro {
  std::string_view name;
  std::vector<FactoryRoute> routes;
};

struct PartialRow {
  float ratio;
  float level;
  float attack_ms;
  float decay_ms;
};

synth::ParameterId factory_parameter(std::string_view name);

// An `oscillator`; a negative pulse width writes none.
synth::NodeSpec session_oscillator_node(synth::NodeId id, synth::Waveform waveform, float coarse, float fine,
                                        float level, float pulse_width = -1.0f);
// A sine `lfo`.
synth::NodeSpec session_lfo_node(synth::NodeId id, float rate, float level);
// Node 1, a six-partial `additive` whose partials all hold at `sustain`.
synth::NodeSpec additive_partials_node(float sustain, const PartialRow (&rows)[6]);

void write_factory_node_parameters(synth::Patch& patch, synth::NodeId node, std::initializer_list<FactoryValue> values);
// Node 4's cutoff and resonance, node 5's envelope, and the scale of the
// first cable from node 5 into node 4.
void set_factory_filter_envelope(synth::Patch& patch, float cutoff, float resonance, float attack, float decay,
                                 float sustain, float release, float amount);
void add_factory_modulation(synth::Patch& patch, synth::NodeId source, synth::NodeId target,
                            std::string_view parameter, float scale);
// The voice envelope, exactly the two macros (ids 0 and 1, value 0) and the
// voice gain.
void finish_session_sound(synth::Patch& patch, synth::AdsrConfig envelope, const FactoryMacro& first,
                          const FactoryMacro& second, float gain);
void name_session_sound(synth::Patch& patch, std::string_view name);

void replace_node_at(synth::Patch& patch, std::size_t position, synth::NodeSpec node);
void add_cable(synth::Patch& patch, synth::NodeId from, std::uint8_t from_port, synth::NodeId to,
               std::uint8_t to_port, float scale);
// Drops the nodes of `code` and the cables and modulations that name them.
void remove_nodes_of_kind(synth::Patch& patch, synth::NodeKindCode code);

// The session sound at `index` (28..=39).
synth::Patch build_session_sound(std::size_t index);

}  // namespace velloran::sound_design::factory
