#pragma once

// Documents the effect graph tests build: nodes by kind, and a node of any
// kind with every one of its keys set to a valid, unround value.

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fx-core/graph/effect_document.hpp"

namespace velloran::fx::test {

inline EffectNodeSpec node(std::uint32_t id, EffectKind kind, EffectParameterMap parameters = {},
                           std::vector<EffectConnection> inputs = {}) {
  return EffectNodeSpec{id, kind, std::move(parameters), std::move(inputs)};
}

inline EffectNodeSpec input_node(std::uint32_t id = 0) { return node(id, EffectKind::unit(EffectKindTag::Input)); }

inline EffectDocument document(std::uint32_t schema, std::vector<EffectNodeSpec> nodes, std::uint32_t output) {
  return EffectDocument{schema, std::move(nodes), output};
}

// A representative kind for each tag (payload kinds get a valid payload).
inline EffectKind sample_kind(EffectKindTag tag) {
  switch (tag) {
    case EffectKindTag::Echo: return EffectKind::echo(1234.5f);
    case EffectKindTag::Phaser: return EffectKind::phaser(6);
    case EffectKindTag::Equalizer: return EffectKind::equalizer(EqualizerMode::HighShelf);
    case EffectKindTag::SoftClipper: return EffectKind::soft_clipper(SoftClipperMode::Asymmetric);
    case EffectKindTag::Expander: return EffectKind::expander(ExpanderLookahead::Medium);
    default: return EffectKind::unit(tag);
  }
}

// Every key of the kind, each at a value with a long decimal expansion
// (whole-number keys at a whole number inside their range).
inline EffectParameterMap every_key(const EffectKind& kind, double share = 0.3137) {
  EffectParameterMap parameters;
  for (const EffectParameterDescriptor& d : describe_effect_parameters(kind)) {
    double value = d.minimum + (d.maximum - d.minimum) * share;
    if (d.whole_number) value = std::trunc(value);
    parameters[d.key] = value;
  }
  return parameters;
}

// The input node 0, then one node of every other kind in code order with
// every key set, each fed by the input; the output is the last node.
inline EffectDocument every_kind_document() {
  EffectDocument doc{18, {input_node(0)}, 0};
  for (std::size_t code = 1; code < kEffectKindCount; ++code) {
    const EffectKind kind = sample_kind(static_cast<EffectKindTag>(code));
    doc.nodes.push_back(node(static_cast<std::uint32_t>(code), kind, every_key(kind, 0.1 + 0.02 * double(code)),
                             {{0, 0.5 - 0.01 * double(code)}}));
  }
  doc.output = static_cast<std::uint32_t>(kEffectKindCount - 1);
  return doc;
}

}  // namespace velloran::fx::test
