/*
 * Lines up parallel signal paths of an effect graph by delaying the inputs that finish early.
 * plan_effect_latency walks the graph in evaluation order and derives a delay for each connection
 * and the latency at the output; the two functions after it turn those delays into ring sizes, one
 * as a total and one for a single node. Sources must precede their consumers in graph.order,
 * because a node reads the finished times of its sources.
 */
#include "fx-core/graph/effect_latency.hpp"

#include <algorithm>

namespace velloran::fx {
namespace {

// At 2^60 - 1 frames, frames * 8 is still below 2^63, so the byte counts cannot wrap.
constexpr std::uint64_t kLargestDelaySum = (std::uint64_t{1} << 60) - 1;

}  // namespace

std::uint64_t effect_kind_latency(const EffectKind& kind) {
  switch (kind.tag) {
    case EffectKindTag::Saturation:
    case EffectKindTag::HarmonicDrive:
      return 42;
    case EffectKindTag::TruePeakLimiter:
      return 384;
    case EffectKindTag::Expander:
      return expander_lookahead_frames(kind.lookahead);
    default:
      return 0;
  }
}

EffectLatencyPlan plan_effect_latency(const EffectDocument& document, const ValidatedEffectGraph& graph) {
  EffectLatencyPlan plan;
  const bool latent = std::any_of(document.nodes.begin(), document.nodes.end(),
                                  [](const EffectNodeSpec& node) { return effect_kind_latency(node.kind) != 0; });
  // Without a latent kind input_delays stays empty, which plan_node_history reads as no history.
  if (!latent) return plan;

  const std::size_t count = document.nodes.size();
  plan.input_delays.assign(count, {});
  std::vector<std::uint64_t> completion(count, 0);
  for (const std::size_t node : graph.order) {
    const std::vector<ResolvedConnection>& inputs = graph.inputs[node];
    std::uint64_t arrival = 0;
    for (const ResolvedConnection& c : inputs) arrival = std::max(arrival, completion[c.source]);
    const bool unequal = std::any_of(inputs.begin(), inputs.end(),
                                     [&](const ResolvedConnection& c) { return completion[c.source] != arrival; });
    // Inputs finishing at 42 and 384 get delays 342 and 0; equal inputs leave the list empty.
    if (unequal) {
      std::vector<std::uint64_t>& delays = plan.input_delays[node];
      delays.reserve(inputs.size());
      for (const ResolvedConnection& c : inputs) delays.push_back(arrival - completion[c.source]);
    }
    // At most 64 nodes of at most 480 frames each: no sum here can wrap.
    completion[node] = arrival + effect_kind_latency(document.nodes[node].kind);
  }
  plan.output_latency = completion[graph.output];
  return plan;
}

base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_history_storage(const EffectLatencyPlan& plan) {
  std::uint64_t frames = 0;
  std::uint64_t rings = 0;
  for (const std::vector<std::uint64_t>& delays : plan.input_delays) {
    for (const std::uint64_t d : delays) {
      // Subtracting on the right keeps the test itself from wrapping, since frames never exceeds
      // the limit.
      if (d > kLargestDelaySum - frames) return base::unexpected(dsp::StorageLayoutError::CapacityOverflow);
      frames += d;
      rings += d != 0 ? 1 : 0;
    }
  }
  return dsp::StorageSize{frames * 8, rings};
}

base::Result<NodeHistoryPlan, dsp::StorageLayoutError> plan_node_history(const EffectLatencyPlan& plan,
                                                                         std::size_t node) {
  NodeHistoryPlan history;
  if (node >= plan.input_delays.size()) return history;
  for (const std::uint64_t d : plan.input_delays[node]) {
    if (d > kLargestDelaySum) return base::unexpected(dsp::StorageLayoutError::CapacityOverflow);
    // Zero delays are kept so that index j still names connection j.
    history.frames.push_back(d);
    history.bytes.push_back(d * 8);
  }
  return history;
}

}  // namespace velloran::fx
