/*
 * Copies the running state of one set of nodes into another set that was built with the same
 * shape. copy_checkpoint_nodes pairs nodes by index, copy_node_checkpoint_state checks that a pair
 * agrees and copies its controls, and a visit over the state variant then selects the copy_state
 * overload for the type held. Shapes are compared before the part they describe is written, and a
 * mismatch panics rather than resizing the destination.
 */
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Overwrites the elements in place. Because the sizes must already match, the destination vector
// keeps its block and pointers into it stay valid; `what` is the panic text for a mismatch.
template <class T>
void copy_equal_length(std::vector<T>& destination, const std::vector<T>& source, const char* what) {
  if (destination.size() != source.size()) base::panic(what);
  std::copy(source.begin(), source.end(), destination.begin());
}

// A state without memory of its own is copied whole; one that owns storage
// copies into the storage the destination already holds, so a checkpoint
// copy never allocates.
template <class State>
void copy_state(State& destination, const State& source) {
  // Adding a state type that holds a vector or a smart pointer stops the build here until it gets
  // an overload of its own, instead of silently taking the plain assignment.
  static_assert(std::is_trivially_copyable_v<State>, "a node state that owns memory needs its own checkpoint copy");
  destination = source;
}

// The voices go into the existing vector and the memo is copied through its pointer, so the two
// sides keep separate memos. Both memo pointers must be set.
void copy_state(Unison& destination, const Unison& source) {
  copy_equal_length(destination.bank.voices, source.bank.voices, "checkpoint copy: unison voice counts differ");
  destination.bank.maximum_frequency = source.bank.maximum_frequency;
  destination.bank.normalization = source.bank.normalization;
  destination.bank.normalization_exponent = source.bank.normalization_exponent;
  destination.bank.kernel = source.bank.kernel;
  destination.count = source.count;
  destination.tuning = source.tuning;
  *destination.memo = *source.memo;
}

void copy_state(AdditiveState& destination, const AdditiveState& source) {
  copy_partial_bank(destination.bank, source.bank);
  destination.frequency = source.frequency;
}

// Twins share the prepared spectrum; only the pointer is taken over.
void copy_state(SpectralMorphState& destination, const SpectralMorphState& source) {
  copy_partial_bank(destination.bank, source.bank);
  destination.restart_pending = source.restart_pending;
  destination.start_phase = source.start_phase;
  destination.spectrum = source.spectrum;
  destination.interpolation = source.interpolation;
  destination.frequency = source.frequency;
}

void copy_state(NoiseNodeState& destination, const NoiseNodeState& source) {
  copy_noise_node_state(destination, source);
}

void copy_state(FunctionState& destination, const FunctionState& source) {
  copy_segment_function_state(destination, source);
}

void copy_state(FunctionState64& destination, const FunctionState64& source) {
  copy_segment_function_state(destination, source);
}

void copy_state(CombNodeState& destination, const CombNodeState& source) { copy_comb_node_state(destination, source); }

void copy_state(MultiWaveNodeState& destination, const MultiWaveNodeState& source) {
  copy_multi_wave_state(destination, source);
}

void copy_state(FilterBankNodeState& destination, const FilterBankNodeState& source) {
  filter::copy_filter_bank_state(destination.bank, source.bank);
  destination.gain_db = source.gain_db;
  destination.gain = source.gain;
}

void copy_state(SamplePlayerNodeState& destination, const SamplePlayerNodeState& source) {
  copy_sample_player_node(destination, source);
}

void copy_state(GranularNodeState& destination, const GranularNodeState& source) {
  copy_granular_node(destination, source);
}

void copy_state(WavetableNodeState& destination, const WavetableNodeState& source) {
  copy_wavetable_node(destination, source);
}

void copy_state(FmOperatorState& destination, const FmOperatorState& source) {
  copy_fm_operator_state(destination, source);
}

void copy_state(NativeFmOperatorState& destination, const NativeFmOperatorState& source) {
  copy_fm_operator_state(destination, source);
}

// A boxed state copies into the box the destination already holds.
template <class T>
void copy_state(Boxed<T>& destination, const Boxed<T>& source) {
  // The overloads for boxed types have to stand above this template. Ordinary name lookup sees
  // what is declared before it, and argument-dependent lookup does not look into the unnamed
  // namespace, so a later overload would be missed and the generic copy tried instead.
  copy_state(*destination, *source);
}

void copy_state(WideValue& destination, const WideValue& source) {
  // The same alternative must be active on both sides, since the std::get below throws on any
  // other; the destination is never switched to the source's family.
  if (destination.index() != source.index()) base::panic("checkpoint copy: wide value families differ");
  std::visit([&destination](const auto& from) { copy_state(std::get<std::decay_t<decltype(from)>>(destination), from); },
             source);
}

}  // namespace

void copy_node_controls(ControlStorage& destination, const ControlStorage& source) {
  if (destination.smoothers.index() != source.smoothers.index()) {
    base::panic("checkpoint copy: smoother kinds differ");
  }
  std::visit(
      [&destination](const auto& from) {
        auto& to = std::get<std::decay_t<decltype(from)>>(destination.smoothers);
        copy_equal_length(to, from, "checkpoint copy: smoother counts differ");
      },
      source.smoothers);
  copy_equal_length(destination.controls, source.controls, "checkpoint copy: control counts differ");
  // Once presence agrees, testing the source alone is enough to dereference both optionals.
  if (destination.wide_controls.has_value() != source.wide_controls.has_value()) {
    base::panic("checkpoint copy: wide controls on one side only");
  }
  if (source.wide_controls) {
    copy_equal_length(*destination.wide_controls, *source.wide_controls,
                      "checkpoint copy: wide control counts differ");
  }
  destination.active = source.active;
  copy_equal_length(destination.overflow, source.overflow, "checkpoint copy: overflow word counts differ");
  destination.summary = source.summary;
  destination.smoothed = source.smoothed;
  // Raised rather than copied: the destination's values have just been replaced, whatever the
  // source's own flag says.
  destination.rewritten = true;
}

void copy_node_checkpoint_state(NodeRuntime& destination, const NodeRuntime& source) {
  // The kind is compared besides the step and the variant index because several node kinds can
  // share one step kind, as the utility nodes do.
  if (destination.step != source.step || destination.state.index() != source.state.index() ||
      !(destination.kind == source.kind)) {
    base::panic("checkpoint copy: node runtime variants differ");
  }
  copy_node_controls(destination.controls, source.controls);
  std::visit(
      [&destination](const auto& from) { copy_state(std::get<std::decay_t<decltype(from)>>(destination.state), from); },
      source.state);
}

void copy_checkpoint_nodes(std::span<NodeRuntime> destination, std::span<const NodeRuntime> source) {
  // Where the lengths differ, the common prefix is copied: with 5 destination nodes and 3 source
  // nodes, destination nodes 3 and 4 keep their state.
  const std::size_t count = std::min(destination.size(), source.size());
  for (std::size_t i = 0; i < count; ++i) copy_node_checkpoint_state(destination[i], source[i]);
}

}  // namespace velloran::synth
