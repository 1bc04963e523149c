/*
 * Runs a compiled effect graph one stereo frame at a time. Nodes are visited in a stored order:
 * each sums its sources' output slots, moves its smoothed parameters one step, processes the sum
 * and writes a clamped result into its own slot for later nodes to read. Everything that lasts
 * between frames, such as input delays, smoothers, filter memory and the output slots, lives in
 * the EffectRuntime. Instantiation must therefore come before processing, and a reset settles the
 * smoothers and silences the signal state without rebuilding the nodes.
 */
#include "fx-core/graph/effect_runtime.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

using Values = std::array<double, kEffectRefreshedSlots>;

template <typename T>
T& processor_as(EffectNodeState& node) {
  T* processor = std::get_if<T>(&node.processor);
  if (processor == nullptr) base::panic("effect processor does not match its node's kind");
  return *processor;
}

bool non_silent(const StereoFrame& frame) { return frame.left != 0.0f || frame.right != 0.0f; }

// Hands the ring's oldest frame out and keeps `frame` in its place.
StereoFrame exchange_through_history(InputHistory& history, StereoFrame frame) {
  // An empty ring panics here as well, since position 0 is already past its length; callers have
  // to skip empty rings.
  if (history.position >= history.ring.size()) base::panic("history ring position past its length");
  StereoFrame& slot = history.ring[history.position];
  // This must be a copy: `slot` refers to the ring entry that is overwritten below.
  const StereoFrame older = slot;
  history.non_silent = history.non_silent + (non_silent(frame) ? 1 : 0) - (non_silent(older) ? 1 : 0);
  slot = frame;
  history.position += 1;
  // A ring of length N delays by N calls: with 3 entries, the frame stored by the first call comes
  // back on the fourth.
  if (history.position == history.ring.size()) history.position = 0;
  return older;
}

StereoFrame node_input(EffectRuntime& runtime, std::size_t index, EffectNodeState& node) {
  const std::vector<ResolvedConnection>& connections = runtime.inputs[index];
  double left = 0.0;
  double right = 0.0;
  for (std::size_t j = 0; j < connections.size(); ++j) {
    const ResolvedConnection& c = connections[j];
    if (c.source >= runtime.outputs.size()) base::panic("effect connection source out of range");
    // Slots persist between frames, so a source placed later in the order supplies its result from
    // the preceding frame.
    StereoFrame pair = runtime.outputs[c.source];
    // Histories pair with connections by index. A connection with no history, or an empty one,
    // passes through undelayed.
    if (j < node.histories.size() && !node.histories[j].ring.empty()) {
      pair = exchange_through_history(node.histories[j], pair);
    }
    // Summing in double and clamping only the total lets large inputs cancel: 1,000,000 at gains 1
    // and -1 gives 0.
    left += static_cast<double>(pair.left) * c.gain;
    right += static_cast<double>(pair.right) * c.gain;
  }
  return {clamp_effect_signal(left), clamp_effect_signal(right)};
}

// Whether a smoother step would leave `s` exactly as it is, so that it can be
// skipped: current and target the same finite value (either step form then
// adds coefficient x +0 or copies the target), and not -0, which the step
// turns into +0.
bool settled(const ParameterSmoother& s) {
  const auto bits = std::bit_cast<std::uint64_t>(s.current);
  constexpr std::uint64_t kExponent = 0x7ff0'0000'0000'0000;
  constexpr std::uint64_t kNegativeZero = 0x8000'0000'0000'0000;
  // An all-ones exponent means infinity or NaN. The coefficient must be finite too, because
  // infinity times a zero gap is NaN and the step would then change `current`.
  return bits == std::bit_cast<std::uint64_t>(s.target) && (bits & kExponent) != kExponent && bits != kNegativeZero &&
         std::isfinite(s.coefficient);
}

// Kinds whose refresh, given the values of their last one, changes nothing:
// it compares them with what it applied and returns.
bool repeated_refresh_is_idle(const KindProcessor& processor) {
  // Listing a kind here whose refresh advances something on each call would freeze it while its
  // parameters hold still.
  return std::holds_alternative<MultibandCompressor>(processor);
}

// One smoother step per slot into the node's refreshed values, then the
// coefficients that depend on them.
void refresh_node(EffectNodeState& node) {
  const std::size_t count = std::min(node.parameters.size(), kEffectRefreshedSlots);
  Values& values = node.refreshed;
  // The first refresh counts as a change even if the computed values happen to equal the array's
  // initial contents.
  bool changed = !node.refreshed_once;
  for (std::size_t i = 0; i < count; ++i) {
    ParameterSmoother& s = node.parameters[i].smoother;
    if (!settled(s)) {
      // Copying lands exactly on the target, where adding the gap can round: from 1e16 to 1, the
      // gap rounds to -1e16 and the sum would be 0.
      if (s.coefficient == 1.0) {
        s.current = s.target;
      } else if (const double gap = s.target - s.current; std::isfinite(gap)) {
        // With coefficient 0.25, a glide from 0 to 1 goes 0.25, 0.4375 and so on, covering a
        // quarter of the remaining gap per step.
        s.current = s.current + s.coefficient * gap;
      } else {
        // Two finite ends can still have an overflowing gap, as from -1e308 to 1e308. Weighting
        // each end separately stays finite: coefficient 0.25 gives -0.5e308.
        s.current = s.target * s.coefficient + (1.0 - s.coefficient) * s.current;
      }
    }
    // Comparing bits keeps an unchanged NaN from counting as a change on each refresh, which `!=`
    // on doubles would do.
    changed |= std::bit_cast<std::uint64_t>(values[i]) != std::bit_cast<std::uint64_t>(s.current);
    values[i] = s.current;
  }
  node.refreshed_once = true;
  switch (node.layout.kind.tag) {
    case EffectKindTag::Equalizer: {
      EqualizerProcessor& eq = processor_as<EqualizerProcessor>(node);
      filter::update_equalizer_biquad(eq.biquad,
                                      equalizer_settings(eq.mode, std::span<const double>(values.data(), count)));
      break;
    }
    default:
      if (KindProcessor* own = std::get_if<KindProcessor>(&node.processor)) {
        if (changed || !repeated_refresh_is_idle(*own)) {
          refresh_kind_processor(*own, std::span<const double>(values.data(), count));
        }
      }
      break;
  }
}

StereoFrame run_processor(EffectNodeState& node, StereoFrame in, const Values& values, double tempo) {
  switch (node.layout.kind.tag) {
    case EffectKindTag::Input:
      return in;
    case EffectKindTag::Gain: {
      const double level = values[0];
      const double pan = values[1];
      // Pan only attenuates the opposite side: level 0.5 with pan 0.25 scales left by 0.375 and
      // right by 0.5.
      return {static_cast<float>(static_cast<double>(in.left) * level * (1.0 - std::max(pan, 0.0))),
              static_cast<float>(static_cast<double>(in.right) * level * (1.0 + std::min(pan, 0.0)))};
    }
    case EffectKindTag::Mixer:
      return {static_cast<float>(static_cast<double>(in.left) * values[0]),
              static_cast<float>(static_cast<double>(in.right) * values[0])};
    case EffectKindTag::Equalizer: {
      EqualizerProcessor& eq = processor_as<EqualizerProcessor>(node);
      const auto [left, right] = filter::process_equalizer_frame(eq.biquad, in.left, in.right);
      return {static_cast<float>(left), static_cast<float>(right)};
    }
    default:
      if (KindProcessor* own = std::get_if<KindProcessor>(&node.processor)) {
        const auto [left, right] = run_kind_processor(*own, in.left, in.right, tempo);
        return {left, right};
      }
      base::panic("effect node kind without a processor");
  }
}

void clear_node_state(EffectNodeState& node) {
  for (InputHistory& history : node.histories) {
    std::fill(history.ring.begin(), history.ring.end(), StereoFrame{});
    history.position = 0;
    // The count must drop with the ring's contents, since it is only adjusted by differences
    // afterwards and would stay too high for good.
    history.non_silent = 0;
  }
  // Only the filter's memory is cleared; its coefficients stay as the last refresh left them.
  if (node.layout.kind.tag == EffectKindTag::Equalizer) processor_as<EqualizerProcessor>(node).biquad.state = {};
  if (KindProcessor* own = std::get_if<KindProcessor>(&node.processor)) reset_kind_processor(*own);
}

}  // namespace

float clamp_effect_signal(double value) {
  // Infinities become silence rather than the limit: 2,500,000 yields 1,000,000, but infinity
  // yields 0.
  if (!std::isfinite(value)) return 0.0f;
  return static_cast<float>(std::clamp(value, -1'000'000.0, 1'000'000.0));
}

EffectRuntime instantiate_effect_runtime(CompiledEffectGraph graph) {
  const std::size_t count = graph.document.nodes.size();
  EffectRuntime runtime;
  runtime.nodes = build_effect_nodes(count, graph.document, graph.layouts, graph.sample_rate);
  runtime.outputs = zeroed_stereo_frames(count);
  runtime.order = copy_evaluation_order(count, graph.graph);
  runtime.inputs = copy_connection_lists(count, graph.connection_counts, graph.graph);
  runtime.output = graph.graph.output;
  // Checked once here because process_effect_frame indexes the outputs with it unchecked on each
  // frame.
  if (runtime.output >= count) base::panic("effect output index out of range");
  runtime.storage = graph.storage;
  runtime.sample_storage_estimate = graph.sample_storage_estimate;
  runtime.output_latency = graph.output_latency;
  runtime.tempo = kEffectRuntimeTempo;
  runtime.sample_rate = graph.sample_rate;
  runtime.schema_version = graph.document.schema_version;
  return runtime;
}

StereoFrame process_effect_frame(EffectRuntime& runtime, StereoFrame input) {
  const StereoFrame clamped{clamp_effect_signal(input.left), clamp_effect_signal(input.right)};
  for (const std::size_t index : runtime.order) {
    if (index >= runtime.nodes.size()) base::panic("effect evaluation order out of range");
    EffectNodeState& node = runtime.nodes[index];
    if (node.layout.kind.tag == EffectKindTag::Input) {
      // No parameters, and the clamped frame is its own clamp.
      runtime.outputs[index] = clamped;
      continue;
    }
    const StereoFrame in = node_input(runtime, index, node);
    // Refreshing before running lets the processor use this frame's smoothed values, and makes
    // glide length count in processed frames.
    refresh_node(node);
    const StereoFrame out = run_processor(node, in, node.refreshed, runtime.tempo);
    runtime.outputs[index] = {clamp_effect_signal(out.left), clamp_effect_signal(out.right)};
  }
  return runtime.outputs[runtime.output];
}

void reset_effect_runtime(EffectRuntime& runtime, bool snap) {
  for (EffectNodeState& node : runtime.nodes) {
    for (SmoothedEffectParameter& parameter : node.parameters) {
      ParameterSmoother& s = parameter.smoother;
      // With value 0.8, target 0.5 and current 0.2, snapping settles at 0.8; otherwise the running
      // glide is finished at 0.5.
      const double settled = snap ? parameter.value : s.target;
      if (!std::isfinite(settled)) continue;
      s.current = settled;
      s.target = settled;
    }
    // Refreshing first applies the settled values, so the state is cleared after any effect the
    // refresh had on it.
    refresh_node(node);
    clear_node_state(node);
  }
  std::fill(runtime.outputs.begin(), runtime.outputs.end(), StereoFrame{});
}

}  // namespace velloran::fx
