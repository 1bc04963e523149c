#pragma once

// Small valid patches for the compiler's tests: one output node, a voice
// record inside its ranges, schema 46, and helpers to add nodes and routing.

#include <cstdint>

#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::synth::test {

inline NodeSpec node_spec(NodeId id, NodeKind kind) {
  NodeSpec node;
  node.id = id;
  node.kind = kind;
  return node;
}

// Node 1 is the output; nothing is wired.
inline Patch output_only_patch(std::uint32_t schema = 46) {
  Patch patch;
  patch.schema_version = schema;
  patch.name = "test";
  patch.voice.envelope = AdsrConfig{5.0f, 100.0f, 0.7f, 200.0f};
  patch.voice.velocity_amount = 0.5f;
  patch.voice.gain = 1.0f;
  patch.nodes.push_back(node_spec(1, NodeKind::unit(NodeKindCode::Output)));
  patch.output = 1;
  return patch;
}

inline Cable cable(NodeId from, std::uint8_t from_port, NodeId to, std::uint8_t to_port, float scale = 1.0f,
                   float offset = 0.0f) {
  return Cable{{from, from_port}, {to, to_port}, MappingValue::binary32(scale), MappingValue::binary32(offset)};
}

inline ParameterModulation route(NodeId from, std::uint8_t from_port, NodeId target, ParameterId parameter,
                                 float scale = 1.0f, float offset = 0.0f) {
  return ParameterModulation{
      {from, from_port}, {target, parameter}, MappingValue::binary32(scale), MappingValue::binary32(offset)};
}

}  // namespace velloran::synth::test
