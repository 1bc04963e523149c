#pragma once

// A binary32 program's sub-sample pass compiled into flat arrays: the
// evaluation order with each node's input ports (cable sources as signal
// indices, scale and offset already binary32), its fallbacks and its output
// span. Built once per program off the audio thread and shared by its
// voices: it holds indices only, so checkpoint twins read it alike.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth-core/synth/modular/nodes/compiled_node.hpp"

namespace velloran::synth {

struct WalkCable {
  std::uint32_t source = 0;
  float scale = 1.0f;
  float offset = 0.0f;
};

// A port fed by cables sums `cable_count` cables from `first_cable`; one
// without takes its fallback (the earlier port's value at `earlier`).
struct WalkPort {
  std::uint32_t first_cable = 0;
  std::uint32_t cable_count = 0;
  std::uint8_t fallback_kind = 0;
  std::uint8_t earlier = 0;
};

struct WalkStep {
  std::uint32_t node = 0;
  std::uint32_t first_port = 0;
  std::uint32_t port_count = 0;
  // Inputs handed to the node: max(ports, the kind's input count).
  std::uint32_t input_span = 0;
  std::uint32_t output_base = 0;
  std::uint32_t output_count = 0;
  bool modulated = false;
  bool clock_wired = false;
};

struct NodeWalk {
  std::vector<WalkStep> steps;
  std::vector<WalkPort> ports;
  std::vector<WalkCable> cables;
  // The signal index of the output node's left value (right follows it).
  std::uint32_t output_pair = 0;
};

// The walk of `order` over `nodes`; `input_counts[i]` is node i's kind's
// input count. Every index is checked here against the signal and input
// sizes, so the pass itself needs no checks.
std::shared_ptr<const NodeWalk> compile_node_walk(std::span<const CompiledNode> nodes,
                                                  std::span<const std::uint32_t> order,
                                                  std::span<const std::size_t> input_counts,
                                                  std::uint32_t output_node, std::size_t signal_count,
                                                  std::size_t input_count);

}  // namespace velloran::synth
