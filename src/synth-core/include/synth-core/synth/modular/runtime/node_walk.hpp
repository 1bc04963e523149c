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

// A port fed by cables: the sum of `cable_count` cables from `first_cable`.
struct WalkPort {
  std::uint32_t first_cable = 0;
  std::uint32_t cable_count = 0;
  std::uint32_t port = 0;
};

// Where an unwired port's value comes from each sub-sample: an entry of the
// walk's fallback row (see kWalkRow*), or the value of an earlier port.
inline constexpr std::uint8_t kWalkRowZero = 0;
inline constexpr std::uint8_t kWalkRowOne = 1;
inline constexpr std::uint8_t kWalkRowPitch = 2;
inline constexpr std::uint8_t kWalkRowGate = 3;
inline constexpr std::size_t kWalkRowSize = 4;

struct WalkFallback {
  std::uint32_t port = 0;
  // A row entry, or for an earlier-port fallback the earlier port.
  std::uint32_t from = 0;
};

// A node's ports in three runs: its cable ports, then its ports that take a
// row value (those of the pitch and gate entries first, then those of the
// constant entries), then (in port order) those that copy an earlier port,
// which by then holds its value whichever run it belongs to.
struct WalkStep {
  std::uint32_t node = 0;
  std::uint32_t first_port = 0;
  std::uint32_t port_count = 0;
  std::uint32_t first_fallback = 0;
  std::uint32_t row_count = 0;
  // The leading row fallbacks that take the pitch or the gate entry.
  std::uint32_t context_row_count = 0;
  std::uint32_t earlier_count = 0;
  // Inputs handed to the node: max(ports, the kind's input count).
  std::uint32_t input_span = 0;
  std::uint32_t output_base = 0;
  std::uint32_t output_count = 0;
  bool modulated = false;
  bool clock_wired = false;
  // A constant node: while quiet its outputs hold (the lockstep walk).
  bool constant = false;
  // Where this step's inputs start when every step has an input region of
  // its own (see NodeWalk::region_size).
  std::uint32_t region_base = 0;
};

struct NodeWalk {
  std::vector<WalkStep> steps;
  std::vector<WalkPort> ports;
  std::vector<WalkCable> cables;
  std::vector<WalkFallback> fallbacks;
  // The signal index of the output node's left value (right follows it).
  std::uint32_t output_pair = 0;
  // The sum of the steps' input spans: the floats that hold every step's
  // inputs side by side.
  std::uint32_t region_size = 0;
  // Every step writes each of its input span's ports every sub-sample (by
  // cable, row or earlier port), so a step's inputs never depend on what
  // an earlier step left in a shared input scratch.
  bool every_port_written = false;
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
