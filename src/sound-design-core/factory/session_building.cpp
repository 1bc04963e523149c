/*
 * Provides the building blocks from which session sounds are put together: nodes with named
 * parameters, cables, modulations, macros and the closing voice settings. The helpers edit a Patch
 * in place and address nodes by id, except replace_node_at, which goes by position. Parameter
 * names are resolved through factory_parameter, and an unknown name, a missing node or a missing
 * filter envelope cable panics instead of returning an error.
 */
#include "session_building.hpp"

#include <algorithm>
#include <string>

#include "base/result.hpp"

namespace velloran::sound_design::factory {

using synth::Cable;
using synth::MappingValue;
using synth::NodeId;
using synth::NodeKind;
using synth::NodeSpec;
using synth::Patch;

synth::ParameterId factory_parameter(std::string_view name) {
  auto id = synth::parse_parameter_identity(name);
  if (!id.has_value()) base::panic("factory parameter");
  return *id;
}

namespace {

NodeSpec with_values(NodeSpec node, std::initializer_list<FactoryValue> values) {
  // Each step moves the node through with_node_parameter and takes back the result, so the values
  // are applied in list order.
  for (const FactoryValue& v : values) node = synth::with_node_parameter(std::move(node), factory_parameter(v.parameter), v.value);
  return node;
}

NodeSpec& node_with_id(Patch& patch, NodeId id) {
  auto it = std::find_if(patch.nodes.begin(), patch.nodes.end(), [&](const NodeSpec& n) { return n.id == id; });
  if (it == patch.nodes.end()) base::panic("factory node");
  return *it;
}

synth::MacroSpec session_macro(std::uint32_t id, const FactoryMacro& macro) {
  synth::MacroSpec made;
  made.id = id;
  made.name = std::string(macro.name);
  // Macros start at zero; the depths are kept on their routes.
  made.value = MappingValue::binary32(0.0f);
  for (const FactoryRoute& r : macro.routes) {
    synth::MacroRoute route;
    route.target = synth::ParameterKey{r.node, factory_parameter(r.parameter)};
    route.depth = MappingValue::binary32(r.depth);
    made.routes.push_back(route);
  }
  return made;
}

}  // namespace

NodeSpec session_oscillator_node(NodeId id, synth::Waveform waveform, float coarse, float fine, float level,
                                 float pulse_width) {
  NodeSpec node;
  node.id = id;
  node.kind = NodeKind::oscillator(waveform);
  node = with_values(std::move(node), {{"coarse", coarse}, {"fine", fine}, {"level", level}});
  // A negative pulse width means "leave it unset"; 0.0 is a real value and is written.
  if (pulse_width >= 0.0f) node = with_values(std::move(node), {{"pulse_width", pulse_width}});
  return node;
}

NodeSpec session_lfo_node(NodeId id, float rate, float level) {
  NodeSpec node;
  node.id = id;
  node.kind = NodeKind::lfo(synth::LfoShape::Sine);
  return with_values(std::move(node), {{"rate", rate}, {"level", level}});
}

// Builds the node under the fixed id 1, so the patch it goes into must have that id free or be
// replacing that node. The row count of 6 appears in the array type, the node kind and the loop,
// and the three have to agree.
NodeSpec additive_partials_node(float sustain, const PartialRow (&rows)[6]) {
  using synth::ParameterFamily;
  NodeSpec node;
  node.id = 1;
  node.kind = NodeKind::additive(6);
  node = with_values(std::move(node), {{"level", 0.81f}, {"retrigger", 1.0f}});
  for (std::uint8_t k = 0; k < 6; ++k) {
    const PartialRow& row = rows[k];
    auto member = [&](ParameterFamily family, float value) {
      node = synth::with_node_parameter(std::move(node), synth::ParameterId(family, k), value);
    };
    member(ParameterFamily::PartialRatio, row.ratio);
    member(ParameterFamily::PartialLevel, row.level);
    member(ParameterFamily::PartialEnvelopeAmount, 1.0f);
    member(ParameterFamily::PartialAttack, row.attack_ms);
    member(ParameterFamily::PartialDecay, row.decay_ms);
    // One sustain value is shared by all six partials, while ratio, level, attack and decay come
    // from each row.
    member(ParameterFamily::PartialSustain, sustain);
    // Release follows decay: a decay of 1000 ms gives a release of 820 ms.
    member(ParameterFamily::PartialRelease, row.decay_ms * 0.82f);
  }
  return node;
}

void write_factory_node_parameters(Patch& patch, NodeId node, std::initializer_list<FactoryValue> values) {
  NodeSpec& target = node_with_id(patch, node);
  // The node is moved out, extended and assigned back to the same slot, so its id and its place in
  // the list stay as they were.
  target = with_values(std::move(target), values);
}

// Relies on a fixed layout: node 4 takes the cutoff and resonance, node 5 the envelope times, and
// a cable runs from 5 to 4. Only the scale of the first such cable is changed; its offset stays.
void set_factory_filter_envelope(Patch& patch, float cutoff, float resonance, float attack, float decay,
                                 float sustain, float release, float amount) {
  write_factory_node_parameters(patch, 4, {{"cutoff", cutoff}, {"resonance", resonance}});
  write_factory_node_parameters(patch, 5,
                                {{"attack", attack}, {"decay", decay}, {"sustain", sustain}, {"release", release}});
  auto it = std::find_if(patch.cables.begin(), patch.cables.end(),
                         [](const Cable& c) { return c.from.node == 5 && c.to.node == 4; });
  if (it == patch.cables.end()) base::panic("filter envelope");
  it->scale = MappingValue::binary32(amount);
}

// Always taps output port 0 of the source with a zero offset. Neither node id is checked here, and
// each call appends, so repeating one adds a second modulation.
void add_factory_modulation(Patch& patch, NodeId source, NodeId target, std::string_view parameter, float scale) {
  synth::ParameterModulation m;
  m.from = synth::Endpoint{source, 0};
  m.target = synth::ParameterKey{target, factory_parameter(parameter)};
  m.scale = MappingValue::binary32(scale);
  m.offset = MappingValue::binary32(0.0f);
  patch.modulations.push_back(m);
}

void finish_session_sound(Patch& patch, synth::AdsrConfig envelope, const FactoryMacro& first,
                          const FactoryMacro& second, float gain) {
  patch.voice.envelope = envelope;
  // Assigning the list drops any macros the patch already had; the two new ones get ids 0 and 1.
  patch.macros = {session_macro(0, first), session_macro(1, second)};
  patch.voice.gain = gain;
}

void name_session_sound(Patch& patch, std::string_view name) { patch.name = std::string(name); }

// Cables and modulations refer to ids, not positions, so the new node must carry the old id if
// existing connections are to reach it.
void replace_node_at(Patch& patch, std::size_t position, NodeSpec node) {
  if (position >= patch.nodes.size()) base::panic("factory node");
  patch.nodes[position] = std::move(node);
}

// Appends without looking up either node, so the order in which nodes and cables are added is
// free.
void add_cable(Patch& patch, NodeId from, std::uint8_t from_port, NodeId to, std::uint8_t to_port, float scale) {
  Cable c;
  c.from = synth::Endpoint{from, from_port};
  c.to = synth::Endpoint{to, to_port};
  c.scale = MappingValue::binary32(scale);
  c.offset = MappingValue::binary32(0.0f);
  patch.cables.push_back(c);
}

void remove_nodes_of_kind(Patch& patch, synth::NodeKindCode code) {
  // The ids are gathered first because the connections can only be matched by id once the nodes
  // are gone.
  std::vector<NodeId> removed;
  for (const NodeSpec& n : patch.nodes) {
    if (n.kind.code() == code) removed.push_back(n.id);
  }
  auto named = [&](NodeId id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); };
  std::erase_if(patch.nodes, [&](const NodeSpec& n) { return named(n.id); });
  // A cable goes if either end was removed. Removing node 2 drops 1 to 2 and 2 to 4 but keeps 1 to
  // 4, and no replacement cable is made to bridge the gap.
  std::erase_if(patch.cables, [&](const Cable& c) { return named(c.from.node) || named(c.to.node); });
  std::erase_if(patch.modulations,
                [&](const synth::ParameterModulation& m) { return named(m.from.node) || named(m.target.node); });
}

}  // namespace velloran::sound_design::factory
