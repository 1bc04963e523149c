#pragma once

// Compilation of a valid effect document for one sample rate: the latency
// plan, the storage the runtime will hold (checked before anything is
// built), and per node its parameter plan, input-history plan and processor
// layout. The compiled graph owns a copy of its document, so the caller may
// drop the document at once.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_graph_error.hpp"
#include "fx-core/graph/effect_latency.hpp"
#include "fx-core/graph/effect_parameter.hpp"
#include "fx-core/graph/effect_validation.hpp"

namespace velloran::fx {

// The graph's sample buffers (histories and processor buffers) stay within 64 MiB.
inline constexpr std::uint64_t kMaximumEffectSampleBytes = 67'108'864;

// The sizing of a node's processor at the compile rate.
struct EffectProcessorLayout {
  EffectKind kind;
  float sample_rate = 0;
  // Its state plus its buffers, one allocation per buffer.
  dsp::StorageSize storage;

  friend bool operator==(const EffectProcessorLayout&, const EffectProcessorLayout&) = default;
};

struct EffectParameterPlan {
  EffectParameterState state;
  // The descriptor's smoothing time, but 0 for an echo's `feedback` and `mix`.
  double smoothing_ms = 0;
  // The descriptor fitted to the sample rate.
  EffectParameterDescriptor descriptor;
};

struct EffectNodeLayout {
  // One entry per descriptor of the node's kind, in list order.
  std::vector<EffectParameterPlan> parameters;
  NodeHistoryPlan history;
  EffectProcessorLayout processor;
};

struct CompiledEffectGraph {
  ValidatedEffectGraph graph;
  std::vector<EffectNodeLayout> layouts;  // document order
  std::vector<std::size_t> connection_counts;
  EffectDocument document;
  std::uint64_t sample_storage_estimate = 0;
  std::uint64_t output_latency = 0;
  dsp::StorageSize storage;
  float sample_rate = 0;
};

// The next parameter of the node: its value (the document's, or the
// descriptor's default) built for the rate.
base::Result<EffectParameterPlan, EffectGraphError> plan_effect_parameter(const EffectParameterDescriptor& descriptor,
                                                                          const EffectNodeSpec& node,
                                                                          float sample_rate);

// `history_bytes` plus the bytes of every node's sample buffers; the rate
// must lie in 8000..=384000 and the total within 64 MiB.
base::Result<std::uint64_t, EffectGraphError> estimate_effect_storage(const EffectDocument& document,
                                                                      std::uint64_t history_bytes,
                                                                      float sample_rate);

base::Result<EffectProcessorLayout, EffectGraphError> plan_processor_layout(const EffectKind& kind,
                                                                            float sample_rate);

base::Result<CompiledEffectGraph, EffectGraphError> compile_effect_graph(const EffectDocument& document,
                                                                         float sample_rate);

}  // namespace velloran::fx
