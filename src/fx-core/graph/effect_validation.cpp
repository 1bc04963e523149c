/*
 * Turns an effect document into a graph that refers to nodes by index, or returns the first error
 * met. One pass over the nodes checks schema, ids, payloads, parameters and size limits while
 * filling an id-to-index map. A second pass resolves the connections through that map, so a source
 * may be listed after the node it feeds. A topological sort then fills the processing order and
 * exposes cycles.
 */
#include "fx-core/graph/effect_validation.hpp"

#include <cmath>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>

namespace velloran::fx {

namespace {

using Checked = base::Result<void, EffectGraphError>;

base::Unexpected<EffectGraphError> refuse(std::string_view message) {
  return base::unexpected(invalid_effect_graph(message));
}

Checked check_payload(const EffectKind& kind) {
  if (kind.tag == EffectKindTag::Echo) {
    const float capacity = kind.maximum_delay_ms;
    // NaN compares false with both bounds and would slip through the range test alone, so
    // finiteness is tested first.
    if (!std::isfinite(capacity) || capacity < kMinimumEchoCapacityMs || capacity > kMaximumEchoCapacityMs) {
      return refuse("echo capacity must be1..=5000ms");
    }
  }
  if (kind.tag == EffectKindTag::Phaser && (kind.stages < kMinimumPhaserStages || kind.stages > kMaximumPhaserStages)) {
    return refuse("phaser stages must be 2..=12");
  }
  return {};
}

// Keys in ascending order against the listed ranges (not those of any rate).
Checked check_parameters(const EffectNodeSpec& node) {
  if (node.parameters.empty()) return {};
  const std::vector<EffectParameterDescriptor> descriptors = describe_effect_parameters(node.kind);
  for (const auto& [key, value] : node.parameters) {
    const EffectParameterDescriptor* descriptor = nullptr;
    for (const EffectParameterDescriptor& d : descriptors) {
      if (d.key == key) {
        descriptor = &d;
        break;
      }
    }
    if (!descriptor) return refuse("parameter does not belong to node");
    const bool inside = std::isfinite(value) && value >= descriptor->minimum && value <= descriptor->maximum;
    // A whole-number parameter is refused, not rounded, when it has a fraction: 3.0 passes and 3.5
    // does not.
    if (!inside || (descriptor->whole_number && value != std::trunc(value))) {
      return refuse("physical parameter outside domain");
    }
  }
  return {};
}

}  // namespace

bool effect_schema_supported(std::uint32_t schema_version) {
  // Version 4 is refused although both its neighbours are accepted, so a single range test would
  // not do.
  return (schema_version >= 1 && schema_version <= 3) || (schema_version >= 5 && schema_version <= 18);
}

base::Result<ValidatedEffectGraph, EffectGraphError> validate_effect_document(const EffectDocument& document) {
  if (!effect_schema_supported(document.schema_version)) {
    return base::unexpected(EffectGraphError::unsupported_schema());
  }
  const std::size_t count = document.nodes.size();
  if (count == 0 || count > kMaximumEffectNodes) return base::unexpected(EffectGraphError::limit_exceeded());

  std::unordered_map<std::uint32_t, std::size_t> index_of;
  index_of.reserve(count);
  std::size_t input_nodes = 0;
  std::size_t connections = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const EffectNodeSpec& node = document.nodes[i];
    // A node may not need a later schema than the document declares, even when that later schema
    // is itself supported.
    if (minimum_schema_for_node(node) > document.schema_version) {
      return base::unexpected(EffectGraphError::unsupported_schema());
    }
    if (!index_of.emplace(node.id, i).second) return refuse("duplicate node identity");
    VL_TRY(check_payload(node.kind));
    VL_TRY(check_parameters(node));
    if (node.kind.tag == EffectKindTag::Input) {
      if (!node.inputs.empty()) return refuse("input node cannot receive connections");
      ++input_nodes;
    }
    connections += node.inputs.size();
    // Checked as the sum grows, so the number of edges is bounded before the second pass stores
    // any.
    if (connections > kMaximumEffectConnections) return base::unexpected(EffectGraphError::limit_exceeded());
  }
  if (input_nodes != 1) return refuse("graph requires exactly one stereo input");
  const auto output = index_of.find(document.output);
  if (output == index_of.end()) return refuse("unknown output identity");

  ValidatedEffectGraph graph;
  graph.output = output->second;
  graph.inputs.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const EffectConnection& connection : document.nodes[i].inputs) {
      // A negative gain is allowed, so the limit applies to the magnitude.
      if (!std::isfinite(connection.gain) || std::fabs(connection.gain) > kMaximumConnectionGain) {
        return refuse("connection gain outside-4..=4");
      }
      const auto source = index_of.find(connection.source);
      if (source == index_of.end()) return refuse("unknown connection source");
      graph.inputs[i].push_back(ResolvedConnection{source->second, connection.gain});
    }
  }

  // Kahn's method, the smallest id first among the ready nodes; a source
  // named twice counts twice, a node naming itself never becomes ready.
  std::vector<std::size_t> in_degree(count);
  std::vector<std::vector<std::size_t>> feeds(count);  // per source, the fed node once per connection
  for (std::size_t i = 0; i < count; ++i) {
    in_degree[i] = graph.inputs[i].size();
    for (const ResolvedConnection& c : graph.inputs[i]) feeds[c.source].push_back(i);
  }
  using Ready = std::pair<std::uint32_t, std::size_t>;  // (id, index)
  // std::greater turns the queue into a min-heap, and pairs compare by id first. With ids 7 and 3
  // both ready, 3 is taken first wherever the two stand in the document, which makes the order
  // independent of listing order.
  std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
  for (std::size_t i = 0; i < count; ++i) {
    if (in_degree[i] == 0) ready.emplace(document.nodes[i].id, i);
  }
  graph.order.reserve(count);
  while (!ready.empty()) {
    const std::size_t taken = ready.top().second;
    ready.pop();
    graph.order.push_back(taken);
    for (const std::size_t fed : feeds[taken]) {
      if (--in_degree[fed] == 0) ready.emplace(document.nodes[fed].id, fed);
    }
  }
  // Nodes on a cycle, or fed by one, keep a count above zero and are missing from the order. If A
  // feeds B while B and C feed each other, only A is taken: 1 of 3. Nodes that do not lead to the
  // output are still ordered and do not cause a refusal.
  if (graph.order.size() != count) return refuse("graph contains a cycle");
  return graph;
}

}  // namespace velloran::fx
