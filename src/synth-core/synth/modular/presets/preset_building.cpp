/*
 * Builds and edits the plain records of a patch for the preset builders: nodes, cables,
 * modulations and macros. Textual parameter names pass through one lookup, and nodes are passed by
 * value and returned, so edits chain by moving a node in and storing the result. Lookups by node
 * id or cable position panic on a miss, which stops a builder that has lost track of its graph.
 * Macro ids and cable positions depend on list order, so the order of edits matters.
 */
#include "preset_building.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/result.hpp"

namespace velloran::synth::presets {

ParameterId parameter_named(std::string_view name) {
  auto id = parse_parameter_identity(name);
  if (!id.has_value()) base::panic(fmt::format("preset parameter name {}", name));
  return *id;
}

NodeSpec make_node(NodeId id, NodeKind kind, std::initializer_list<Setting> settings) {
  NodeSpec node;
  node.id = id;
  node.kind = kind;
  return set_parameters(std::move(node), settings);
}

NodeSpec set_parameters(NodeSpec node, std::initializer_list<Setting> settings) {
  for (const Setting& s : settings) node = with_node_parameter(std::move(node), parameter_named(s.name), s.value);
  return node;
}

// The index is narrowed to one byte, so it has to stay below 256; 256 would address member 0.
NodeSpec set_member(NodeSpec node, ParameterFamily family, std::size_t index, float value) {
  return with_node_parameter(std::move(node), ParameterId(family, static_cast<std::uint8_t>(index)), value);
}

Cable cable(NodeId from, std::uint8_t from_port, NodeId to, std::uint8_t to_port, float scale, float offset) {
  Cable c;
  c.from = Endpoint{from, from_port};
  c.to = Endpoint{to, to_port};
  c.scale = MappingValue::binary32(scale);
  c.offset = MappingValue::binary32(offset);
  return c;
}

MacroRoute route(NodeId node, ParameterId parameter, float depth) {
  MacroRoute r;
  r.target = ParameterKey{node, parameter};
  r.depth = MappingValue::binary32(depth);
  return r;
}

MacroRoute route(NodeId node, std::string_view parameter, float depth) {
  return route(node, parameter_named(parameter), depth);
}

// The offset is fixed at 0, so a modulation only scales its source.
ParameterModulation modulation(NodeId from, std::uint8_t from_port, NodeId node, std::string_view parameter,
                               float scale) {
  ParameterModulation m;
  m.from = Endpoint{from, from_port};
  m.target = ParameterKey{node, parameter_named(parameter)};
  m.scale = MappingValue::binary32(scale);
  m.offset = MappingValue::binary32(0.0f);
  return m;
}

// The id is the list size before the push: 0 after a clear, 1 when one macro is already there.
// Clear the list before appending, not after.
void append_macro(Patch& patch, std::string_view name, std::vector<MacroRoute> routes, float value) {
  MacroSpec macro;
  macro.id = static_cast<std::uint32_t>(patch.macros.size());
  macro.name = std::string(name);
  macro.value = MappingValue::binary32(value);
  macro.routes = std::move(routes);
  patch.macros.push_back(std::move(macro));
}

// The reference points into patch.nodes, so adding or removing nodes, or assigning a new list, can
// leave it dangling.
NodeSpec& node_with_id(Patch& patch, NodeId id) {
  auto it = std::find_if(patch.nodes.begin(), patch.nodes.end(), [&](const NodeSpec& n) { return n.id == id; });
  if (it == patch.nodes.end()) base::panic(fmt::format("preset node {}", id));
  return *it;
}

// Cables, macros and modulations naming this id stay as they are, so the new node has to fit their
// ports and parameters.
void replace_node(Patch& patch, NodeSpec node) {
  NodeSpec& slot = node_with_id(patch, node.id);
  slot = std::move(node);
}

// The first call only serves to panic when the id is absent. Macro routes and modulations are left
// alone, and later cables move down to fill the gaps.
void remove_node(Patch& patch, NodeId id) {
  node_with_id(patch, id);
  std::erase_if(patch.nodes, [&](const NodeSpec& n) { return n.id == id; });
  std::erase_if(patch.cables, [&](const Cable& c) { return c.from.node == id || c.to.node == id; });
}

void replace_cable(Patch& patch, std::size_t index, Cable replacement) {
  if (index >= patch.cables.size()) base::panic("preset cable position");
  patch.cables[index] = replacement;
}

void remove_cable(Patch& patch, std::size_t index) {
  if (index >= patch.cables.size()) base::panic("preset cable position");
  patch.cables.erase(patch.cables.begin() + static_cast<std::ptrdiff_t>(index));
}

// Relies on node 4 having a cutoff parameter, as the warm poly's filter does.
MacroRoute brightness_route() { return route(4, "cutoff", 8000.0f); }

// Uses the enumerator's value as an index, so the enumeration and its word table have to keep the
// same order.
std::string_view display_word(SlewMode mode) {
  return kind_enum_variants(KindFieldType::SlewMode)[static_cast<std::size_t>(mode)];
}
std::string_view display_word(FunctionMode mode) {
  return kind_enum_variants(KindFieldType::FunctionMode)[static_cast<std::size_t>(mode)];
}
std::string_view display_word(SpectralInterpolation interpolation) {
  return kind_enum_variants(KindFieldType::SpectralInterpolation)[static_cast<std::size_t>(interpolation)];
}

}  // namespace velloran::synth::presets
