#pragma once

// The address of one parameter of one node: what modulations and macro
// routes target.

#include <compare>
#include <cstdint>
#include <string>

#include "synth-core/synth/modular/parameter/parameter_id.hpp"

namespace velloran::synth {

// A node's identity within its patch.
using NodeId = std::uint32_t;

struct ParameterKey {
  NodeId node = 0;
  ParameterId parameter = FixedParameter::Ratio;

  friend constexpr bool operator==(const ParameterKey&, const ParameterKey&) = default;
};

// The order of sorted or searched keys: by node, then by parameter identity
// (the family index counts only inside the indexed families).
constexpr std::strong_ordering compare_parameter_key(const ParameterKey& a, const ParameterKey& b) {
  if (auto c = a.node <=> b.node; c != 0) return c;
  return compare_parameter_identity(a.parameter, b.parameter);
}

// "NodeId(3)".
std::string render_node_id(NodeId node);

// "ParameterKey { node: NodeId(3), parameter: Cutoff }".
std::string render_parameter_key(const ParameterKey& key);

}  // namespace velloran::synth
