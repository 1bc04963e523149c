/*
 * Flattens compiled nodes into a single NodeWalk, with one step per entry of the evaluation order.
 * Ports, cables and fallbacks of all steps share three arrays, and each step finds its part by a
 * first index and counts. Indices and spans are checked while building, and a violation panics
 * instead of returning a partial walk.
 */
#include "synth-core/synth/modular/runtime/node_walk.hpp"

#include <algorithm>
#include <limits>

#include "base/result.hpp"
#include "synth-core/synth/modular/runtime/input_gathering.hpp"

namespace velloran::synth {
namespace {

// Passes a binary32 value through unchanged; the other alternative is rounded to binary32.
float narrow(const MappingValue& v) {
  if (const float* f = std::get_if<0>(&v.value)) return *f;
  return static_cast<float>(std::get<1>(v.value));
}

std::uint32_t index32(std::size_t n, const char* what) {
  if (n > std::numeric_limits<std::uint32_t>::max()) base::panic(what);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// input_counts is indexed by node, not by position in order. Only nodes named in order get a step.
std::shared_ptr<const NodeWalk> compile_node_walk(std::span<const CompiledNode> nodes,
                                                  std::span<const std::uint32_t> order,
                                                  std::span<const std::size_t> input_counts,
                                                  std::uint32_t output_node, std::size_t signal_count,
                                                  std::size_t input_count) {
  if (input_counts.size() != nodes.size()) base::panic("one input count per compiled node");
  auto walk = std::make_shared<NodeWalk>();
  walk->steps.reserve(order.size());
  std::size_t region_size = 0;
  bool every_port_written = true;
  for (const std::uint32_t index : order) {
    if (index >= nodes.size()) base::panic("evaluation order names compiled nodes");
    const CompiledNode& node = nodes[index];
    WalkStep step;
    step.node = index;
    step.first_port = index32(walk->ports.size(), "walk port count");
    // The span covers the larger of the bound ports and the declared inputs: 2 ports with an input
    // count of 4 give a span of 4.
    step.input_span = index32(std::max(node.ports.size(), input_counts[index]), "walk input count");
    if (step.input_span > input_count) base::panic("node input span holds every port");
    if (node.output_base + node.output_count > signal_count) base::panic("node outputs lie inside the signals");
    step.output_base = index32(node.output_base, "walk signal index");
    step.output_count = index32(node.output_count, "walk signal index");
    step.modulated = !node.modulation.scattered.empty() || !node.modulation.runs.empty();
    step.clock_wired = node.clock_input_wired;
    step.constant = node.kind.code() == NodeKindCode::Constant;
    step.first_fallback = index32(walk->fallbacks.size(), "walk fallback count");
    // Fallbacks are stored per step as pitch and gate rows, then constant rows, then earlier-port
    // copies. Ports falling back to one, pitch and port 0 are stored as ports 1, 0, 2, with
    // context_row_count 1, row_count 2 and earlier_count 1.
    std::vector<WalkFallback> earlier;
    std::vector<WalkFallback> constant_rows;
    for (std::size_t i = 0; i < node.ports.size(); ++i) {
      const InputPort& port = node.ports[i];
      const std::uint32_t at = index32(i, "walk port count");
      if (port.cables.empty()) {
        switch (port.fallback_kind) {
          case kFallbackPitch: walk->fallbacks.push_back({at, kWalkRowPitch}); break;
          case kFallbackGate: walk->fallbacks.push_back({at, kWalkRowGate}); break;
          case kFallbackOne: constant_rows.push_back({at, kWalkRowOne}); break;
          case kFallbackEarlierPort:
            // The source must be strictly lower, so port 0 can't use this fallback. As the list
            // ascends by port, a chain such as 2 to 1 to 0 resolves in one pass in list order.
            if (port.fallback_index >= i) base::panic("input fallback points to an earlier port");
            earlier.push_back({at, port.fallback_index});
            break;
          default: constant_rows.push_back({at, kWalkRowZero}); break;
        }
        continue;
      }
      WalkPort p;
      p.first_cable = index32(walk->cables.size(), "walk cable count");
      p.cable_count = index32(port.cables.size(), "walk cable count");
      p.port = at;
      for (const CableBinding& cable : port.cables) {
        if (cable.source >= signal_count) base::panic("cable source lies inside the voice's signals");
        walk->cables.push_back({static_cast<std::uint32_t>(cable.source), narrow(cable.scale), narrow(cable.offset)});
      }
      walk->ports.push_back(p);
    }
    step.port_count = index32(walk->ports.size() - step.first_port, "walk port count");
    // Each port takes one source, so the order of the row fallbacks among
    // themselves does not matter: those that can change between
    // sub-samples come first.
    step.context_row_count = index32(walk->fallbacks.size() - step.first_fallback, "walk fallback count");
    walk->fallbacks.insert(walk->fallbacks.end(), constant_rows.begin(), constant_rows.end());
    // Counts the pitch and gate rows too, so the earlier-port entries start at first_fallback +
    // row_count.
    step.row_count = index32(walk->fallbacks.size() - step.first_fallback, "walk fallback count");
    step.earlier_count = index32(earlier.size(), "walk fallback count");
    walk->fallbacks.insert(walk->fallbacks.end(), earlier.begin(), earlier.end());
    // Each bound port is counted once, as wired, row or earlier, so the sum falls short only when
    // the declared input count exceeds the ports. One such step clears the flag for the whole
    // walk. The 64-bit sum can't wrap.
    if (std::uint64_t{step.port_count} + step.row_count + step.earlier_count != step.input_span) {
      every_port_written = false;
    }
    // Input regions lie end to end in evaluation order: spans of 4 and 3 give bases 0 and 4 and a
    // region size of 7.
    step.region_base = index32(region_size, "walk input region size");
    region_size += step.input_span;
    walk->steps.push_back(step);
  }
  if (output_node >= nodes.size()) base::panic("the output node lies inside the program");
  const CompiledNode& output = nodes[output_node];
  // Only the pair's first signal index is kept, so the second channel must be the signal right
  // after it.
  if (output.output_count < 2) base::panic("the output node has a stereo pair");
  if (output.output_base + 2 > signal_count) base::panic("node outputs lie inside the signals");
  walk->output_pair = index32(output.output_base, "walk signal index");
  walk->region_size = index32(region_size, "walk input region size");
  walk->every_port_written = every_port_written;
  return walk;
}

}  // namespace velloran::synth
