#pragma once

// Small editing helpers shared by the preset builders. Parameters are named
// by their catalogue names so the builders read like the sound designer's
// tables; a misspelt name is a builder fault and stops the program.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::synth::presets {

ParameterId parameter_named(std::string_view name);

struct Setting {
  std::string_view name;
  float value;
};

NodeSpec make_node(NodeId id, NodeKind kind, std::initializer_list<Setting> settings = {});
NodeSpec set_parameters(NodeSpec node, std::initializer_list<Setting> settings);
// A family member by its zero-based index.
NodeSpec set_member(NodeSpec node, ParameterFamily family, std::size_t index, float value);

Cable cable(NodeId from, std::uint8_t from_port, NodeId to, std::uint8_t to_port, float scale = 1.0f,
            float offset = 0.0f);
MacroRoute route(NodeId node, std::string_view parameter, float depth);
MacroRoute route(NodeId node, ParameterId parameter, float depth);
ParameterModulation modulation(NodeId from, std::uint8_t from_port, NodeId node, std::string_view parameter,
                               float scale);
// Macro ids follow list order, so the id is the macro's position.
void append_macro(Patch& patch, std::string_view name, std::vector<MacroRoute> routes, float value = 0.0f);

NodeSpec& node_with_id(Patch& patch, NodeId id);
// Replaces the record in place: same position, same id.
void replace_node(Patch& patch, NodeSpec node);
// Removes the node and every cable that names it.
void remove_node(Patch& patch, NodeId id);
// Cable i (0-based position in the current list).
void replace_cable(Patch& patch, std::size_t index, Cable replacement);
void remove_cable(Patch& patch, std::size_t index);

// The macro of the warm poly that many presets keep.
MacroRoute brightness_route();

// The enumeration's PascalCase word used in parametrised names.
std::string_view display_word(SlewMode mode);
std::string_view display_word(FunctionMode mode);
std::string_view display_word(SpectralInterpolation interpolation);

}  // namespace velloran::synth::presets
