/*
 * Turns an effect document and a sample rate into a compiled graph: checked structure, parameter
 * plans, input histories, processor layouts and two storage figures. Compilation validates the
 * document first, because the latency plan and later steps work from the validated graph. One
 * figure estimates sample buffers and is held to a fixed limit; the other sums the arrays,
 * processors and history rings of the runtime. Results are kept by position in document.nodes, and
 * the first failure ends the compile with its error.
 */
#include "fx-core/graph/effect_compile.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dsp-core/memory/storage_sum.hpp"
#include "fx-core/graph/effect_nodes.hpp"
#include "fx-core/history/history_plan.hpp"
#include "fx-core/reverb/plate/plate_reverb.hpp"

namespace velloran::fx {
namespace {

using dsp::StorageLayoutError;
using dsp::StorageSize;

// The bounds are inclusive, and infinities and NaN fail.
bool rate_in_range(float sample_rate) {
  return std::isfinite(sample_rate) && sample_rate >= 8000.0f && sample_rate <= 384000.0f;
}

EffectGraphError layout_overflow() { return EffectGraphError::storage(StorageLayoutError::CapacityOverflow); }

// Wraps the layout error of the sum in the graph's error type, so callers can pass it on directly.
base::Result<StorageSize, EffectGraphError> add(StorageSize a, StorageSize b) {
  auto sum = dsp::add_storage_sizes(a, b);
  if (!sum) return base::unexpected(EffectGraphError::storage(sum.error()));
  return *sum;
}

// bytes x count with the layout overflow on wrap.
base::Result<StorageSize, EffectGraphError> array_of(std::uint64_t element_bytes, std::uint64_t count) {
  // An empty array adds nothing, not even the 1 that a filled one carries in the second field. The
  // test below divides instead of multiplying, so it finds a wrap before it happens.
  if (count == 0) return StorageSize{};
  if (element_bytes != 0 && count > UINT64_MAX / element_bytes) return base::unexpected(layout_overflow());
  return StorageSize{element_bytes * count, 1};
}

template <std::size_t N>
base::Result<std::uint64_t, EffectGraphError> plan_bytes(
    const base::Result<HistoryPlan<N>, HistoryLayoutError>& plan) {
  if (!plan) return base::unexpected(EffectGraphError::storage(plan.error()));
  return plan->total_bytes;
}

// The bytes of the history buffers a studio kind plans for itself at the
// rate. Kinds whose state has no history buffers, and the reverb, plan
// their sizes with their processors.
base::Result<std::uint64_t, EffectGraphError> studio_history_bytes(EffectKindTag kind, double rate) {
  switch (kind) {
    case EffectKindTag::StereoDelay:
      return plan_bytes(plan_two(2006.0, 2006.0, rate));
    case EffectKindTag::Flanger:
      return plan_bytes(plan_two(20.0, 20.0, rate));
    case EffectKindTag::StereoDetune:
      return plan_bytes(plan_two(147.0, 147.0, rate));
    case EffectKindTag::StereoChorus:
      return plan_bytes(plan_stereo_chorus_history(rate));
    case EffectKindTag::PatternDelay:
      return plan_bytes(plan_pattern_delay_history(rate));
    case EffectKindTag::RotarySpeaker: {
      constexpr double kRotorMs = 7.49271137026239;
      const auto plan = plan_four({kRotorMs, kRotorMs, kRotorMs, kRotorMs}, rate);
      const std::uint64_t one = VL_TRY(plan_bytes(plan));
      // The processor builds two sets from one plan.
      if (one > UINT64_MAX / 2) return base::unexpected(layout_overflow());
      return one * 2;
    }
    case EffectKindTag::RoomReverb:
    case EffectKindTag::AcousticRoom: {
      const std::uint64_t predelay = VL_TRY(plan_bytes(plan_two(250.0, 250.0, rate)));
      const std::uint64_t early = VL_TRY(plan_bytes(plan_two(54.6, 63.4, rate)));
      const std::uint64_t diffusers =
          VL_TRY(plan_bytes(plan_six({2.31, 4.93, 8.17, 2.83, 5.59, 9.71}, rate)));
      std::array<double, 8> late{};
      constexpr std::array<double, 8> kLateMs = {21.48, 25.77, 31.23, 36.1, 41.65, 48.73, 55.9, 62.98};
      // Each late line is planned at twice its listed time plus 2 ms, so 21.48 ms becomes 44.96
      // ms.
      for (std::size_t i = 0; i < 8; ++i) late[i] = 2.0 * kLateMs[i] + 2.0;
      const std::uint64_t tail = VL_TRY(plan_bytes(plan_eight(late, rate)));
      // Each group is below 2^63 bytes; four of them can still wrap.
      StorageSize total = VL_TRY(add({predelay, 0}, {early, 0}));
      total = VL_TRY(add(total, {diffusers, 0}));
      total = VL_TRY(add(total, {tail, 0}));
      return total.bytes;
    }
    case EffectKindTag::Reverb:
      // The cast gives back the exact rate, which node_sample_bytes widened from a float.
      return reverb_layout_or_panic(static_cast<float>(rate)).bytes;
    default:
      return std::uint64_t{0};
  }
}

base::Result<std::uint64_t, EffectGraphError> node_sample_bytes(const EffectKind& kind, float sample_rate) {
  const double rate = static_cast<double>(sample_rate);
  switch (kind.tag) {
    case EffectKindTag::Echo: {
      // The delay is raised to at least 1 ms and the rate to at least 1000, then the length is
      // rounded up: 500 ms at 48000 gives 24000 frames and 8 * 24000 + 32 = 192032 bytes.
      const float frames_f = std::ceil(std::max(kind.maximum_delay_ms, 1.0f) * std::max(sample_rate, 1000.0f) / 1000.0f);
      // Negated so that NaN panics too; below 2.3e18 frames the byte count still fits in 64 bits.
      if (!(frames_f < 2.3e18f)) base::panic("echo histories must have an addressable storage layout");
      const std::uint64_t frames = std::max<std::uint64_t>(12, static_cast<std::uint64_t>(frames_f));
      return 8 * frames + 32;
    }
    case EffectKindTag::Chorus: {
      // 60 ms at 48000 is 2880 frames, so the result is 8 * 2888 = 23104 bytes.
      const float frames_f = std::ceil(60.0f * sample_rate / 1000.0f);
      if (!(frames_f < 2.3e18f)) return base::unexpected(layout_overflow());
      return 8 * (static_cast<std::uint64_t>(frames_f) + 8);
    }
    case EffectKindTag::Phaser:
      // Checked before the product so that an out-of-range stage count is refused rather than
      // sized.
      if (kind.stages < kMinimumPhaserStages || kind.stages > kMaximumPhaserStages) {
        return base::unexpected(EffectGraphError::storage(StorageLayoutError::InvalidShape));
      }
      return std::uint64_t{32} * kind.stages;
    default:
      return studio_history_bytes(kind.tag, rate);
  }
}

// Everything instantiate_effect_runtime allocates for this graph.
base::Result<StorageSize, EffectGraphError> runtime_storage(const EffectDocument& document,
                                                            const ValidatedEffectGraph& graph,
                                                            const EffectLatencyPlan& plan,
                                                            const std::vector<EffectProcessorLayout>& processors) {
  const std::uint64_t count = document.nodes.size();
  StorageSize total;
  // Adds a part to total and reports failure as a bool, so calls can be chained with && and stop
  // at the first part that does not fit; total is then left as it was.
  const auto grow = [&total](base::Result<StorageSize, EffectGraphError> part) -> bool {
    if (!part) return false;
    auto sum = add(total, *part);
    if (!sum) return false;
    total = *sum;
    return true;
  };
  bool fits = grow(array_of(sizeof(EffectNodeState), count)) && grow(array_of(sizeof(StereoFrame), count)) &&
              grow(array_of(sizeof(std::size_t), graph.order.size())) &&
              grow(array_of(sizeof(std::vector<ResolvedConnection>), count));
  // graph.inputs and processors are indexed by node position and must cover every node;
  // input_delays may be shorter, and a node past its end counts no histories.
  for (std::size_t i = 0; fits && i < document.nodes.size(); ++i) {
    const std::uint64_t parameters = describe_effect_parameters(document.nodes[i].kind).size();
    const std::uint64_t histories = i < plan.input_delays.size() ? plan.input_delays[i].size() : 0;
    fits = grow(array_of(sizeof(ResolvedConnection), graph.inputs[i].size())) &&
           grow(array_of(sizeof(SmoothedEffectParameter), parameters)) &&
           grow(array_of(sizeof(InputHistory), histories)) && grow(processors[i].storage);
  }
  // Every part above fails only by overflow.
  if (!fits) return base::unexpected(layout_overflow());
  // Measuring the rings has an error of its own, which is passed on instead of being turned into
  // an overflow.
  const StorageSize rings = VL_TRY_MAP(EffectGraphError::storage, measure_history_storage(plan));
  return add(total, rings);
}

}  // namespace

base::Result<EffectParameterPlan, EffectGraphError> plan_effect_parameter(const EffectParameterDescriptor& descriptor,
                                                                          const EffectNodeSpec& node,
                                                                          float sample_rate) {
  const auto found = node.parameters.find(descriptor.key);
  // A key the node leaves out takes the descriptor's default.
  const double value = found != node.parameters.end() ? found->second : descriptor.default_value;
  EffectParameterPlan plan;
  plan.state = VL_TRY(new_effect_parameter(descriptor, value, sample_rate, node.id, descriptor.key));
  plan.descriptor = VL_TRY(resolve_effect_parameter_domain(descriptor, sample_rate));
  // Echo feedback and mix are planned with no smoothing time, so they jump to a new value; the
  // state above is still built from the unchanged descriptor.
  const bool echo_jump = node.kind.tag == EffectKindTag::Echo &&
                         (descriptor.key == EffectParameterKey::Feedback || descriptor.key == EffectParameterKey::Mix);
  plan.smoothing_ms = echo_jump ? 0.0 : descriptor.smoothing_ms;
  return plan;
}

base::Result<std::uint64_t, EffectGraphError> estimate_effect_storage(const EffectDocument& document,
                                                                      std::uint64_t history_bytes,
                                                                      float sample_rate) {
  // The rate is checked before any node is sized, which lets node_sample_bytes multiply by it
  // without testing its range.
  if (!rate_in_range(sample_rate)) return base::unexpected(EffectGraphError::invalid_sample_rate());
  std::uint64_t total = history_bytes;
  if (total > kMaximumEffectSampleBytes) return base::unexpected(EffectGraphError::limit_exceeded());
  for (const EffectNodeSpec& node : document.nodes) {
    const std::uint64_t bytes = VL_TRY(node_sample_bytes(node.kind, sample_rate));
    // The first test guards the sum in the second from wrapping. A total equal to the limit is
    // still accepted.
    if (bytes > UINT64_MAX - total || total + bytes > kMaximumEffectSampleBytes) {
      return base::unexpected(EffectGraphError::limit_exceeded());
    }
    total += bytes;
  }
  return total;
}

base::Result<EffectProcessorLayout, EffectGraphError> plan_processor_layout(const EffectKind& kind,
                                                                            float sample_rate) {
  EffectProcessorLayout layout;
  layout.kind = kind;
  layout.sample_rate = sample_rate;
  // Input, gain and mixer keep the layout's default storage; the equalizer is sized here, and
  // other kinds are sized by kind_processor_storage.
  switch (kind.tag) {
    case EffectKindTag::Input:
    case EffectKindTag::Gain:
    case EffectKindTag::Mixer:
      return layout;
    case EffectKindTag::Equalizer:
      // One biquad held in the node record, no buffers.
      layout.storage = {sizeof(EqualizerProcessor), 0};
      return layout;
    default:
      layout.storage = kind_processor_storage(kind, sample_rate);
      return layout;
  }
}

base::Result<CompiledEffectGraph, EffectGraphError> compile_effect_graph(const EffectDocument& document,
                                                                         float sample_rate) {
  CompiledEffectGraph compiled;
  compiled.graph = VL_TRY(validate_effect_document(document));
  const EffectLatencyPlan latency = plan_effect_latency(document, compiled.graph);
  const StorageSize history = VL_TRY_MAP(EffectGraphError::storage, measure_history_storage(latency));
  // This also rejects a bad sample rate or phaser stage count, so it must stay ahead of
  // plan_processor_layout, which makes no such test itself.
  compiled.sample_storage_estimate = VL_TRY(estimate_effect_storage(document, history.bytes, sample_rate));

  std::vector<EffectProcessorLayout> processors;
  processors.reserve(document.nodes.size());
  for (const EffectNodeSpec& node : document.nodes) {
    processors.push_back(VL_TRY(plan_processor_layout(node.kind, sample_rate)));
  }
  compiled.storage = VL_TRY(runtime_storage(document, compiled.graph, latency, processors));

  // layouts and connection_counts grow together, so entry i of each belongs to node i of the
  // document.
  compiled.layouts.reserve(document.nodes.size());
  for (std::size_t i = 0; i < document.nodes.size(); ++i) {
    const EffectNodeSpec& node = document.nodes[i];
    EffectNodeLayout layout;
    for (const EffectParameterDescriptor& descriptor : describe_effect_parameters(node.kind)) {
      layout.parameters.push_back(VL_TRY(plan_effect_parameter(descriptor, node, sample_rate)));
    }
    layout.history = VL_TRY_MAP(EffectGraphError::storage, plan_node_history(latency, i));
    layout.processor = processors[i];
    compiled.layouts.push_back(std::move(layout));
    compiled.connection_counts.push_back(compiled.graph.inputs[i].size());
  }
  // Copied, so the compiled graph does not depend on the caller's document afterwards.
  compiled.document = document;
  compiled.output_latency = latency.output_latency;
  compiled.sample_rate = sample_rate;
  return compiled;
}

}  // namespace velloran::fx
