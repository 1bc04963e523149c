/*
 * Renders one stereo pair of a voice in double precision by walking its compiled graph.
 * Performance values are smoothed first, unit delays then publish what they hold, the evaluation
 * order is run, and the unit delays finally capture new input. Nodes pass values through the
 * carrier's signal array, where each writes its own output span. The timed variant also works with
 * a history ring, and so needs a carrier history and a timing plan. A failing node ends the epoch
 * at once and its identity is returned with the error.
 */
#include "synth-core/synth/modular/runtime/wide_epoch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Reads a unit delay in its wide or its narrow form; a node in any other state yields 0.
double held_value(const NodeRuntime& rt) {
  if (const auto* wide = std::get_if<WideValue>(&rt.state)) {
    if (const auto* delay = std::get_if<WideUnitDelay>(wide)) return delay->value;
    return 0.0;
  }
  if (const auto* narrow = std::get_if<UnitDelayState>(&rt.state)) return static_cast<double>(narrow->value);
  return 0.0;
}

double captured(double x) {
  if (!std::isfinite(x)) return 0.0;
  return std::clamp(x, -1000000.0, 1000000.0);
}

void capture_value(NodeRuntime& rt, double input) {
  if (auto* wide = std::get_if<WideValue>(&rt.state)) {
    if (auto* delay = std::get_if<WideUnitDelay>(wide)) delay->value = captured(input);
    return;
  }
  if (auto* narrow = std::get_if<UnitDelayState>(&rt.state)) {
    // The narrowing comes before the finite test because a finite double can become infinite as a
    // float. An input of 1e39 is therefore held as 0 here, while the wide form limits it to
    // 1000000.
    const float x = static_cast<float>(input);
    narrow->value = std::isfinite(x) ? std::clamp(x, -1000000.0f, 1000000.0f) : 0.0f;
  }
}

template <bool Timed>
void gather(const ModularVoice& v, WideCarrier& c, const CompiledNode& node, std::uint32_t index,
            const WideVoicePerformanceContext& context, std::span<double> inputs) {
  if constexpr (Timed) {
    const TimingPlan& plan = *v.program.timing;
    if (index >= plan.nodes.size()) base::panic("compiled node timing record");
    const WideHistoryView view{&*c.history, plan.nodes[index].ports, plan.gate_history_base};
    read_wide_inputs_timed(node.ports, c.signals, context, inputs, view, v.program.precise_signal);
  } else {
    read_wide_inputs(node.ports, c.signals, context, inputs, v.program.precise_signal);
  }
}

template <bool Timed>
WideEpochResult run_epoch(ModularVoice& v, const CheckedNodeRoute* route, RenderWork* work) {
  std::array<double, kPerformanceSlots> slot{};
  for (std::size_t s = 0; s < kPerformanceSlots; ++s) {
    slot[s] = smooth_performance_signal(v.performance, static_cast<PerformanceSlot>(s));
  }
  double t = 0.0;
  if (v.transposition_active) t = step_transposition_smoother(v.transposition_smoother);
  // Once nothing is left to transpose, later epochs skip the smoother. Code that sets a new
  // transposition must raise the flag again, or t stays 0.
  if (t == 0.0 && v.transposition == 0.0 && voice_equal_temperament(v)) v.transposition_active = false;
  if (!v.wide_carrier) base::panic("construction bound wide graph");
  WideCarrier& c = *v.wide_carrier;
  const double pitch = apply_pitch_offsets(c.pitch, slot[0], t);
  const double gate = v.gate ? 1.0 : 0.0;
  const WideVoicePerformanceContext context{&v.transport, pitch,   c.pitch.note_pitch, gate,   v.velocity,
                                            slot[1],      slot[2], slot[0],            slot[3]};
  const TimingPlan* plan = v.program.timing;
  if constexpr (Timed) {
    if (!c.history) base::panic("wide transport");
    if (plan == nullptr) base::panic("compiled wide timing");
    if (plan->gate_history_base) {
      const std::uint64_t at = *plan->gate_history_base + c.history->position;
      if (at >= c.history->values.size()) base::panic("gate history lies inside the ring");
      // The gate is stored before the nodes run, so a read at the current ring position finds this
      // epoch's gate.
      c.history->values[at] = gate;
    }
  }
  const std::span<const CompiledNode> nodes = v.program.nodes;
  // Unit delays put out the value captured in the previous epoch before the evaluation order runs.
  // That is what lets a loop of cables through a delay be worked out in a single pass.
  for (std::uint32_t index : v.program.unit_delays) {
    const CompiledNode& node = nodes[index];
    if (node.output_count != 0) {
      if (node.output_base >= c.signals.size()) base::panic("node outputs lie inside the signals");
      c.signals[node.output_base] = held_value(v.node_runtimes[index]);
    }
    if constexpr (Timed) record_history_taps<double>(*c.history, *plan, index, c.signals);
  }
  for (std::uint32_t index : v.program.evaluation_order) {
    const CompiledNode& node = nodes[index];
    NodeRuntime& rt = v.node_runtimes[index];
    const std::size_t width = std::max(node.ports.size(), rt.input_count);
    if (width > c.inputs.size()) base::panic("node inputs lie inside the wide scratch");
    // The nodes share this scratch, so a node's inputs last only until the next gather.
    const std::span<double> in = std::span<double>(c.inputs).first(width);
    gather<Timed>(v, c, node, index, context, in);
    // The signals are not cleared between epochs: an entry read before its node has run still
    // holds the previous epoch's value.
    const bool changed = refresh_node_controls(rt, node.modulation, c.signals);
    if (node.output_base + node.output_count > c.signals.size()) base::panic("node outputs lie inside the signals");
    const std::span<double> out = std::span<double>(c.signals).subspan(node.output_base, node.output_count);
    NodeStepOutcome failed =
        route != nullptr
            ? route->wide(rt, in, changed, context, v.node_rate, node.clock_input_wired, out, c.narrow_inputs,
                          c.narrow_outputs, true, work)
            : render_wide_node(rt, in, changed, context, v.node_rate, node.clock_input_wired, out, c.narrow_inputs,
                               c.narrow_outputs, false);
    // This return comes before the delays capture, the ring moves on and the transport advances,
    // while the nodes that have already run keep their new state.
    if (failed) return WideEpochResult{0.0f, 0.0f, WideNodeFailure{node.identity, std::move(*failed)}};
    if constexpr (Timed) record_history_taps<double>(*c.history, *plan, index, c.signals);
  }
  // Captures wait until the evaluation order is done. They read signals and not each other's
  // state, so their order does not matter, and two delays in a row take two epochs.
  for (std::uint32_t index : v.program.unit_delays) {
    const CompiledNode& node = nodes[index];
    if (node.ports.empty()) base::panic("a unit delay has an input");
    const std::span<double> in = std::span<double>(c.inputs).first(node.ports.size());
    gather<Timed>(v, c, node, index, context, in);
    capture_value(v.node_runtimes[index], in[0]);
  }
  // The mask wraps the position, which needs a ring length that is a power of two: with a mask of
  // 7, position 7 is followed by 0.
  if constexpr (Timed) c.history->position = (c.history->position + 1) & c.history->mask;
  // The transport moves last, so that all nodes of an epoch see the same position.
  if (v.has_musical_clock && v.transport.running) advance_voice_transport(v.transport);
  const CompiledNode& output = voice_output_node(v);
  if (output.output_base + 2 > c.signals.size()) base::panic("the output node has a stereo pair");
  return WideEpochResult{static_cast<float>(c.signals[output.output_base]),
                         static_cast<float>(c.signals[output.output_base + 1]), std::nullopt};
}

}  // namespace

WideEpochResult render_wide_epoch(ModularVoice& voice, const CheckedNodeRoute* route, RenderWork* work) {
  return run_epoch<false>(voice, route, work);
}

WideEpochResult render_wide_epoch_timed(ModularVoice& voice, const CheckedNodeRoute* route, RenderWork* work) {
  return run_epoch<true>(voice, route, work);
}

}  // namespace velloran::synth
