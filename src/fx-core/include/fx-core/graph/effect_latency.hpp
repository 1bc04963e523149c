#pragma once

// Latency compensation: the few kinds that delay their output (the
// oversampled drives, the true-peak limiter, the expander's look-ahead)
// would smear parallel branches apart where they meet, so every input of a
// node is delayed to arrive with its latest one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_validation.hpp"

namespace velloran::fx {

struct EffectLatencyPlan {
  // Per node in document order: empty (no input delayed) or one delay in
  // frames per connection, in connection order. No lists at all when the
  // graph has no latent node.
  std::vector<std::vector<std::uint64_t>> input_delays;
  // Frames between the graph's input and its output.
  std::uint64_t output_latency = 0;

  friend bool operator==(const EffectLatencyPlan&, const EffectLatencyPlan&) = default;
};

// Frames a kind delays its own output: saturation and harmonic drive 42,
// the true-peak limiter 384, the expander its look-ahead; others 0.
std::uint64_t effect_kind_latency(const EffectKind& kind);

EffectLatencyPlan plan_effect_latency(const EffectDocument& document, const ValidatedEffectGraph& graph);

// One stereo frame of two floats per delayed frame; a delay sum above
// 2^60 - 1 is a layout overflow.
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_history_storage(const EffectLatencyPlan& plan);

struct NodeHistoryPlan {
  // One per connection, in order; empty when no input of the node is delayed.
  std::vector<std::uint64_t> frames;
  // 8 per frame.
  std::vector<std::uint64_t> bytes;

  friend bool operator==(const NodeHistoryPlan&, const NodeHistoryPlan&) = default;
};

// The node's delays from the plan.
base::Result<NodeHistoryPlan, dsp::StorageLayoutError> plan_node_history(const EffectLatencyPlan& plan,
                                                                         std::size_t node);

}  // namespace velloran::fx
