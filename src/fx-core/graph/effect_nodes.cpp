/*
 * Builds the run-time state of the nodes from the document and its prepared layouts.
 * build_effect_nodes sets up smoothers, gathers their starting values for build_processor, then
 * adds the input history rings, all in document order. Layouts and history plans are matched to
 * nodes and connections by index, and the mismatches tested for here panic instead of returning an
 * error. The remaining functions copy the validated graph's order and connections or make zeroed
 * buffers.
 */
#include "fx-core/graph/effect_nodes.hpp"

#include "base/result.hpp"

namespace velloran::fx {
namespace {

filter::EqualizerMode filter_mode(EqualizerMode mode) {
  // The document's modes carry the filter's codes.
  return static_cast<filter::EqualizerMode>(static_cast<std::uint8_t>(mode));
}

EffectProcessor build_processor(const EffectNodeSpec& node, const EffectNodeLayout& layout,
                                std::span<const double> values, float sample_rate) {
  // Layouts are paired with nodes by index alone, so a shifted or reordered list shows up here.
  if (!(layout.processor.kind == node.kind)) base::panic("effect node layout of another kind");
  switch (node.kind.tag) {
    case EffectKindTag::Input:
      return InputProcessor{};
    case EffectKindTag::Gain:
      return GainProcessor{};
    case EffectKindTag::Mixer:
      return MixerProcessor{};
    case EffectKindTag::Equalizer: {
      const EqualizerMode mode = node.kind.equalizer_mode;
      return EqualizerProcessor{filter::new_equalizer_biquad(equalizer_settings(mode, values), sample_rate), mode};
    }
    default:
      return build_kind_processor(node.kind, sample_rate, values);
  }
}

}  // namespace

// Reads values by position, in the order of the parameter table. Pass modes have no gain, so
// {1000, 0.707} means frequency and Q; the other modes read {1000, 3, 0.707} as frequency, gain
// and Q. Too few values panic, extra ones are ignored.
filter::EqualizerSettings equalizer_settings(EqualizerMode mode, std::span<const double> values) {
  filter::EqualizerSettings settings;
  settings.mode = filter_mode(mode);
  const bool pass = mode == EqualizerMode::Lowpass || mode == EqualizerMode::Highpass;
  if (values.size() < (pass ? 2u : 3u)) base::panic("equalizer node with too few values");
  settings.frequency = values[0];
  settings.gain_db = pass ? 0.0 : values[1];
  settings.q = pass ? values[1] : values[2];
  return settings;
}

std::vector<EffectNodeState> build_effect_nodes(std::size_t node_count, const EffectDocument& document,
                                                std::span<const EffectNodeLayout> layouts, float sample_rate) {
  if (node_count != document.nodes.size() || layouts.size() != node_count) {
    base::panic("effect node layouts do not match their document");
  }
  std::vector<EffectNodeState> nodes;
  nodes.reserve(node_count);
  // Reused to save allocations; it must be cleared for each node, or the values of earlier nodes
  // would shift the positions read by the processor.
  std::vector<double> values;
  for (std::size_t i = 0; i < node_count; ++i) {
    const EffectNodeSpec& written = document.nodes[i];
    const EffectNodeLayout& layout = layouts[i];
    EffectNodeState node;
    node.id = written.id;
    node.parameters.reserve(layout.parameters.size());
    values.clear();
    for (const EffectParameterPlan& entry : layout.parameters) {
      SmoothedEffectParameter parameter;
      // Smoother, stored value and processor input all start from the same entry.state.value, so
      // they agree at the outset.
      parameter.smoother = new_one_pole_smoother(entry.state.value, entry.smoothing_ms,
                                                 static_cast<double>(sample_rate));
      parameter.value = entry.state.value;
      parameter.smoothing_ms = entry.smoothing_ms;
      parameter.state = entry.state;
      node.parameters.push_back(parameter);
      values.push_back(parameter.value);
    }
    node.processor = build_processor(written, layout, values, sample_rate);
    node.layout = layout.processor;
    node.histories = build_node_histories(layout.history, written);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::vector<InputHistory> build_history_rings(const NodeHistoryPlan& plan, const EffectNodeSpec& node) {
  // An empty plan is accepted whatever the number of connections and yields no histories.
  if (!plan.frames.empty() && plan.frames.size() != node.inputs.size()) {
    base::panic("history plan does not match the node's connections");
  }
  std::vector<InputHistory> histories(plan.frames.size());
  for (std::size_t j = 0; j < plan.frames.size(); ++j) {
    // A zero delay leaves the ring empty but still records its source, so index j goes on matching
    // connection j.
    if (plan.frames[j] != 0) histories[j].ring = zeroed_stereo_frames(static_cast<std::size_t>(plan.frames[j]));
    histories[j].source = node.inputs[j].source;
  }
  return histories;
}

std::vector<InputHistory> build_node_histories(const NodeHistoryPlan& plan, const EffectNodeSpec& node) {
  return build_history_rings(plan, node);
}

std::vector<StereoFrame> zeroed_stereo_frames(std::size_t n) { return std::vector<StereoFrame>(n); }

std::vector<float> zeroed_samples(std::size_t n) { return std::vector<float>(n, 0.0f); }

std::vector<std::size_t> copy_evaluation_order(std::size_t n, const ValidatedEffectGraph& graph) {
  // A smaller n copies a prefix of the order; a larger one would read past its end.
  if (n > graph.order.size()) base::panic("evaluation order shorter than its node count");
  return std::vector<std::size_t>(graph.order.begin(), graph.order.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<std::vector<ResolvedConnection>> copy_connection_lists(std::size_t n,
                                                                   std::span<const std::size_t> counts,
                                                                   const ValidatedEffectGraph& graph) {
  if (n > counts.size() || n > graph.inputs.size()) base::panic("connection counts shorter than the node count");
  std::vector<std::vector<ResolvedConnection>> lists(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The caller's count must equal the real list size; one input more or fewer panics.
    if (counts[i] != graph.inputs[i].size()) base::panic("connection count does not match its list");
    lists[i] = graph.inputs[i];
  }
  return lists;
}

}  // namespace velloran::fx
