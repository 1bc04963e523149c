/*
 * Turns a kind, its laws and edited defaults into a CompiledNode, constructs a NodeRuntime from
 * that, and sizes the input and output buffers from the runtime's own port counts. Tests write
 * inputs or controls(), call render and read output 0 or the node's state. Edits given to the
 * constructor take part in building the initial state, whereas writes through controls() reach the
 * runtime alone.
 */
#pragma once

// Builds one node's runtime from its kind with the catalogue's default
// controls (and a cable on each listed input port), and renders it sample
// by sample.

#include <vector>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth::test {

struct NodeFixture {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> outputs;
  VoicePerformanceContext signals;

  explicit NodeFixture(NodeKind kind, NodeLaws laws = {}, float sample_rate = 48000.0f, std::uint32_t seed = 1,
                       std::vector<std::pair<std::size_t, float>> control_edits = {},
                       ControlStorageShape shape = {}, const std::vector<std::size_t>& wired = {}) {
    compiled.kind = kind;
    compiled.laws = laws;
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
    for (auto [i, v] : control_edits) controls[i] = v;
    compiled.controls.values = controls;
    if (!wired.empty()) {
      compiled.ports.resize(list_input_ports(kind).size());
      for (std::size_t p : wired) compiled.ports[p].cables.push_back(CableBinding{});
    }
    // The step kind is dereferenced unchecked, so the kind and laws must have a binary32 step.
    node = construct_node_state(compiled, controls, shape, seed, sample_rate, *binary32_step_kind(compiled));
    inputs.assign(node.input_count, 0.0f);
    outputs.assign(node.output_count, 0.0f);
  }

  std::vector<float>& controls() { return node.controls.controls; }

  // The dispatcher is handed 48000 whatever rate the node was constructed with. A node without
  // outputs yields 0.
  float render(bool controls_changed = false) {
    render_node_binary32(node, inputs, controls_changed, signals, 48000.0f, false, outputs);
    return outputs.empty() ? 0.0f : outputs[0];
  }
};

}  // namespace velloran::synth::test
