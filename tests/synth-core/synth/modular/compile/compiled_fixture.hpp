#pragma once

// Small compiled node lists for the compile-stage tests: nodes get their
// catalogue's default controls, their kind's ports (with the ports'
// fallbacks) and consecutive output signals, in the order they are added.

#include <cstdint>
#include <vector>

#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth::test {

struct CompiledGraph {
  std::vector<CompiledNode> nodes;
  std::uint64_t signals = 0;

  // Appends a node; identities must be added in ascending order.
  CompiledNode& add(std::uint32_t identity, NodeKind kind, bool binary64_controls = false) {
    CompiledNode node;
    node.identity = identity;
    node.kind = kind;
    const auto descriptors = list_node_parameters(kind);
    if (binary64_controls) {
      std::vector<double> values;
      for (const ParameterDescriptor& d : descriptors) values.push_back(d.default_value);
      node.controls.values = values;
    } else {
      std::vector<float> values;
      for (const ParameterDescriptor& d : descriptors) values.push_back(d.default_value);
      node.controls.values = values;
    }
    for (const PortDescriptor& port : list_input_ports(kind)) {
      node.ports.push_back(InputPort{{}, static_cast<std::uint8_t>(port.fallback), port.fallback_input});
    }
    node.has_asset = kind.asset().has_value();
    node.output_base = signals;
    node.output_count = list_output_ports(kind).size();
    signals += node.output_count;
    nodes.push_back(std::move(node));
    return nodes.back();
  }

  // A unit cable from output `output` of node position `from` into input
  // `port` of node position `to`.
  void cable(std::size_t from, std::uint64_t output, std::size_t to, std::size_t port) {
    nodes[to].ports[port].cables.push_back(CableBinding{.source = nodes[from].output_base + output});
  }
};

}  // namespace velloran::synth::test
