/*
 * Assembles voice programs by hand: add creates a node and reserves its output signals, connect
 * attaches cables to input ports, and build hands the collected lists to the program. Apart from
 * unit delays, the evaluation order is the order of the add calls. The program points at the
 * builder's own tuning and timing, so the builder must outlive it and stay in place.
 */
#include "support/voice_programs.hpp"

#include <cmath>

#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth::test {

VoiceProgramBuilder::VoiceProgramBuilder() {
  for (std::size_t k = 0; k < kTuningKeys; ++k) {
    // Equal temperament around key 69 at 440 Hz; key 57 is twelve steps lower and gets 220 Hz.
    tuning.frequencies_hz[k] = 440.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0);
  }
  tuning.equal_temperament = true;
  program.voice.envelope = AdsrConfig{5.0f, 150.0f, 1.0f, 250.0f};
  program.voice.gain = 1.0f;
  program.voice.velocity_amount = 0.0f;
}

std::uint32_t VoiceProgramBuilder::add(NodeKind kind, std::vector<std::pair<std::size_t, float>> control_edits) {
  CompiledNode node;
  node.identity = static_cast<std::uint32_t>(nodes.size() + 1);
  node.seed_identity = node.identity;  // as the compiler resolves it without a stochastic identity
  node.seed_identity = node.identity;
  node.kind = kind;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  // Edits replace defaults by position, so a slot must be below the kind's parameter count.
  for (auto [slot, value] : control_edits) controls[slot] = value;
  node.controls.values = controls;
  for (const PortDescriptor& p : list_input_ports(kind)) {
    node.ports.push_back(InputPort{{}, static_cast<std::uint8_t>(p.fallback), p.fallback_input});
  }
  // Signals are numbered across all nodes: if the first node has two outputs, it starts at 0 and
  // the next node at 2.
  node.output_base = signal_count;
  node.output_count = list_output_ports(kind).size();
  signal_count += node.output_count;
  // The largest port count of a single node, not a sum over nodes.
  input_count = std::max(input_count, node.ports.size());
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(std::move(node));
  if (kind.code() == NodeKindCode::UnitDelay) {
    unit_delays.push_back(index);
  } else {
    order.push_back(index);
  }
  return index;
}

void VoiceProgramBuilder::set_control(std::uint32_t node, std::size_t slot, float value) {
  std::get<std::vector<float>>(nodes[node].controls.values)[slot] = value;
}

void VoiceProgramBuilder::connect(std::uint32_t from, std::size_t output, std::uint32_t to, std::size_t input,
                                  float scale) {
  // The cable stores a signal number: output 1 of a node based at 2 is signal 3. Both nodes must
  // already be added, in either order.
  nodes[to].ports[input].cables.push_back(
      CableBinding{MappingValue::binary32(scale), MappingValue::binary32(0.0f), nodes[from].output_base + output});
}

VoiceProgram VoiceProgramBuilder::build(std::uint32_t output) {
  program.nodes = nodes;
  program.evaluation_order = order;
  program.unit_delays = unit_delays;
  program.output_node = output;
  program.signal_count = signal_count;
  program.input_count = input_count;
  program.tuning = &tuning;
  // Read at this point, so a timing plan has to be set before build is called.
  program.timing = timing ? &*timing : nullptr;
  return program;
}

std::shared_ptr<VoiceProgramBuilder> make_voice_program_builder() { return std::make_shared<VoiceProgramBuilder>(); }

VoiceProgram finish(const std::shared_ptr<VoiceProgramBuilder>& builder, std::uint32_t output) {
  VoiceProgram p = builder->build(output);
  // Set on the returned copy only. Storing it in the builder's own program would make the builder
  // own itself and never be freed.
  p.owner = builder;
  return p;
}

}  // namespace velloran::synth::test
