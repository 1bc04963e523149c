#pragma once

// The live state of every node of an effect runtime, built once from a
// compiled graph before any frame runs: smoothed parameters, the processor
// of the node's kind and the rings that delay its inputs for latency
// compensation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "filter-core/equalizer_biquad.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/kind_processors.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"

namespace velloran::fx {

struct StereoFrame {
  float left = 0;
  float right = 0;
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

struct SmoothedEffectParameter {
  ParameterSmoother smoother;
  // The planned value: the clamped value of `state`.
  double value = 0;
  double smoothing_ms = 0;
  EffectParameterState state;
};

// One connection's latency-compensation ring.
struct InputHistory {
  // Empty when the connection is not delayed, else exactly `delay` frames.
  std::vector<StereoFrame> ring;
  std::size_t position = 0;
  // Ring frames with either channel not zero.
  std::size_t non_silent = 0;
  std::uint32_t source = 0;  // the connection's source id in the document
};

struct InputProcessor {};
struct GainProcessor {};
struct MixerProcessor {};
struct EqualizerProcessor {
  filter::EqualizerBiquad biquad;
  EqualizerMode mode = EqualizerMode::Peak;
};

using EffectProcessor =
    std::variant<InputProcessor, GainProcessor, MixerProcessor, EqualizerProcessor, KindProcessor>;

// The runtime's own processors read at most this many parameters.
inline constexpr std::size_t kEffectRefreshedSlots = 40;

struct EffectNodeState {
  std::uint32_t id = 0;
  std::vector<SmoothedEffectParameter> parameters;  // descriptor order
  EffectProcessor processor;
  EffectProcessorLayout layout;
  // Empty, or one per connection in connection order.
  std::vector<InputHistory> histories;
  // The smoothed values of the last refresh, in parameter order, and
  // whether there has been one: the runtime's bookkeeping.
  std::array<double, kEffectRefreshedSlots> refreshed{};
  bool refreshed_once = false;
};

// Node states in document order; the layouts must be those compiled from
// this document (anything else stops the program).
std::vector<EffectNodeState> build_effect_nodes(std::size_t node_count, const EffectDocument& document,
                                                std::span<const EffectNodeLayout> layouts, float sample_rate);
std::vector<InputHistory> build_history_rings(const NodeHistoryPlan& plan, const EffectNodeSpec& node);
std::vector<InputHistory> build_node_histories(const NodeHistoryPlan& plan, const EffectNodeSpec& node);

std::vector<StereoFrame> zeroed_stereo_frames(std::size_t n);
std::vector<float> zeroed_samples(std::size_t n);
std::vector<std::size_t> copy_evaluation_order(std::size_t n, const ValidatedEffectGraph& graph);
std::vector<std::vector<ResolvedConnection>> copy_connection_lists(std::size_t n,
                                                                   std::span<const std::size_t> counts,
                                                                   const ValidatedEffectGraph& graph);

// The equaliser settings the node's current values give: (frequency, gain,
// Q) from values 0, 1, 2, or gain 0 and Q from value 1 in the pass modes.
filter::EqualizerSettings equalizer_settings(EqualizerMode mode, std::span<const double> values);

}  // namespace velloran::fx
