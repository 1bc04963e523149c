#pragma once

// Small hand-built programs for voice tests: nodes from their kinds with the
// catalogue's default controls, cables between them, and the node order.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "synth-core/synth/modular/runtime/modular_voice.hpp"

namespace velloran::synth::test {

struct VoiceProgramBuilder {
  std::vector<CompiledNode> nodes;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> unit_delays;
  TuningTable tuning;
  VoiceProgram program;
  std::size_t signal_count = 0;
  std::size_t input_count = 0;
  // Set by tests of delayed cables; the program points at it.
  std::optional<TimingPlan> timing;

  VoiceProgramBuilder();
  // Appends a node; returns its index. Unit delays join the delay list,
  // everything else the evaluation order.
  std::uint32_t add(NodeKind kind, std::vector<std::pair<std::size_t, float>> control_edits = {});
  void set_control(std::uint32_t node, std::size_t slot, float value);
  void connect(std::uint32_t from, std::size_t output, std::uint32_t to, std::size_t input, float scale = 1.0f);
  // Finishes the views; `output` must be an output node.
  VoiceProgram build(std::uint32_t output);
};

// A shared builder kept alive by the program's owner.
std::shared_ptr<VoiceProgramBuilder> make_voice_program_builder();
VoiceProgram finish(const std::shared_ptr<VoiceProgramBuilder>& builder, std::uint32_t output);

}  // namespace velloran::synth::test
