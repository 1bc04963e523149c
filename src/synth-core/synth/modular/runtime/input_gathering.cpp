/*
 * Fills the input values of one node for one sub-sample, port by port: a cabled port gets the
 * clamped sum of scale * source + offset, an uncabled one gets its fallback. The plain functions
 * read live signals, while the timed ones can also read each cable from a number of sub-samples
 * back. Those past values live in a ring history that record_history_taps writes after a node has
 * produced its outputs. Float and double graphs follow the same path, and the double one can also
 * sum through the exact cable sum.
 */
#include "synth-core/synth/modular/runtime/input_gathering.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/runtime/exact_cable_sum.hpp"

namespace velloran::synth {
namespace {

// Read on every cable of every sample: the binary32 case takes one test.
float narrow(const MappingValue& v) {
  if (const float* f = std::get_if<0>(&v.value)) return *f;
  return static_cast<float>(std::get<1>(v.value));
}

// Keeps a port value finite and within one million either way. An infinite sum becomes 0, not the
// limit, because the finiteness test comes first.
template <class T>
T sanitized_sum(T sum) {
  if (!std::isfinite(sum)) return T(0);
  if (sum > T(1000000)) return T(1000000);
  if (sum < T(-1000000)) return T(-1000000);
  return sum;
}

template <class T, class Context>
T fallback_value(const InputPort& port, std::size_t index, const Context& context, std::span<const T> gathered) {
  switch (port.fallback_kind) {
    case kFallbackPitch:
      return context.frequency;
    case kFallbackGate:
      return context.gate;
    case kFallbackOne:
      return T(1);
    case kFallbackEarlierPort:
      // The catalogue admits backward fallbacks only.
      if (port.fallback_index >= index) base::panic("input fallback points to an earlier port");
      return gathered[port.fallback_index];
    default:
      return T(0);
  }
}

// Reads a live signal by index and panics when the index is outside the span, since the cable's
// source is used as it stands.
template <class T>
const T& source_at(std::span<const T> signals, std::uint64_t source) {
  if (source >= signals.size()) base::panic("cable source lies inside the voice's signals");
  return signals[source];
}

template <class T>
T history_at(const BasicSignalHistory<T>& h, std::uint64_t base, std::uint64_t delay) {
  // position - delay may wrap below zero, and the mask brings it back into the ring: position 1,
  // delay 3 and mask 7 give slot 6. A delay above the mask would alias a newer value, so delays
  // must stay below the ring length.
  const std::uint64_t at = base + ((h.position - delay) & h.mask);
  if (at >= h.values.size()) base::panic("history tap lies inside the ring");
  return h.values[at];
}

// The gate of `delay` sub-samples ago, or the live one.
template <class T, class Context>
T timed_gate(const BasicSignalHistory<T>* h, std::uint16_t delay, std::optional<std::uint64_t> gate_base,
             const Context& context, const char* missing_base) {
  // A zero delay needs neither history nor gate base, so both may be absent then. Otherwise each
  // is required, and missing_base is the panic text for an absent base.
  if (delay == 0) return context.gate;
  if (!gate_base) base::panic(missing_base);
  if (h == nullptr) base::panic("compiled wide transport");
  return history_at(*h, *gate_base, delay);
}

double plain_wide_term(const CableBinding& cable, double source) {
  // Scale and offset are rounded to binary32 even in a double graph, while the source keeps full
  // precision. A scale stored as double 0.1 therefore acts as about 0.1000000015.
  const double scale = static_cast<double>(narrow(cable.scale));
  const double offset = static_cast<double>(narrow(cable.offset));
  return offset + scale * source;
}

// One port of a binary64 graph; read(j, source) gives cable j's source value.
template <class Read>
double wide_port_value(std::span<const CableBinding> cables, bool precise, Read&& read) {
  if (precise) return sanitized_sum(exact_sum_value(sum_wide_cables_with(cables, read)));
  // Plain addition in cable order, so rounding depends on that order. The -0.0 start leaves a lone
  // -0.0 term unchanged.
  double sum = -0.0;
  for (std::size_t j = 0; j < cables.size(); ++j) sum += plain_wide_term(cables[j], read(j, cables[j].source));
  return sanitized_sum(sum);
}

}  // namespace

// Allocates the zeroed history once the plan's sizes agree with those the caller reserved, and
// panics otherwise.
template <class T>
BasicSignalHistory<T> create_signal_history(const TimingPlan& plan, std::uint64_t planned_values,
                                            std::uint64_t planned_ring_length) {
  if (plan.recorded_values != planned_values || plan.ring_length != planned_ring_length) {
    base::panic("assertion failed: the timing plan's history matches the voice storage");
  }
  // The mask replaces a modulo, which works just for powers of two: length 8 gives mask 7, while
  // length 6 would give 5 and skip slots.
  if (plan.ring_length == 0 || (plan.ring_length & (plan.ring_length - 1)) != 0) {
    base::panic("history ring length is a power of two");
  }
  BasicSignalHistory<T> h;
  h.values.assign(planned_values, T(0));
  h.mask = plan.ring_length - 1;
  return h;
}

// Restores a history into existing storage of equal size. position and mask go along with the
// values, since a slot has no meaning without them.
template <class T>
void copy_signal_history(BasicSignalHistory<T>& d, const BasicSignalHistory<T>& s) {
  if (d.values.size() != s.values.size()) base::panic("checkpoint history rings hold equal value counts");
  std::copy(s.values.begin(), s.values.end(), d.values.begin());
  d.position = s.position;
  d.mask = s.mask;
}

// Silences the past but keeps the size and the mask, so the history can be used again without
// allocating.
template <class T>
void clear_signal_history(BasicSignalHistory<T>& h) {
  std::fill(h.values.begin(), h.values.end(), T(0));
  h.position = 0;
}

// Saves the outputs of node index that later reads need. Each tap owns a ring starting at
// history_base, and all rings share one position, so a value written at position p comes back with
// delay d once position is p + d. signals must already hold this node's new outputs.
template <class T>
void record_history_taps(BasicSignalHistory<T>& h, const TimingPlan& plan, std::uint32_t index,
                         std::span<const T> signals) {
  if (index >= plan.nodes.size()) base::panic("compiled node timing record");
  for (const RecordedOutput& tap : plan.nodes[index].recorded) {
    const std::uint64_t at = tap.history_base + h.position;
    if (at >= h.values.size() || tap.signal >= signals.size()) base::panic("recorded tap lies inside the ring");
    h.values[at] = signals[tap.signal];
  }
}

// The template bodies are in this source file, so other files can link just the float and double
// versions instantiated here.
template void record_history_taps<float>(SignalHistory&, const TimingPlan&, std::uint32_t, std::span<const float>);
template void record_history_taps<double>(WideSignalHistory&, const TimingPlan&, std::uint32_t,
                                          std::span<const double>);
template SignalHistory create_signal_history<float>(const TimingPlan&, std::uint64_t, std::uint64_t);
template WideSignalHistory create_signal_history<double>(const TimingPlan&, std::uint64_t, std::uint64_t);
template void copy_signal_history<float>(SignalHistory&, const SignalHistory&);
template void copy_signal_history<double>(WideSignalHistory&, const WideSignalHistory&);
template void clear_signal_history<float>(SignalHistory&);
template void clear_signal_history<double>(WideSignalHistory&);

void gather_node_inputs(std::span<const InputPort> ports, std::span<const float> signals,
                        const VoicePerformanceContext& context, std::span<float> inputs) {
  if (inputs.size() < ports.size()) base::panic("node input span holds every port");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const InputPort& port = ports[i];
    if (port.cables.empty()) {
      inputs[i] = fallback_value<float>(port, i, context, std::span<const float>(inputs.data(), i));
      continue;
    }
    float sum = -0.0f;
    for (const CableBinding& cable : port.cables) {
      // The product and offset are computed in float, and clamping waits for the whole sum: terms
      // of 2000000 and -1500000 give 500000, whereas clamping each term would give 0.
      const float term = narrow(cable.scale) * source_at(signals, cable.source) + narrow(cable.offset);
      sum += term;
    }
    inputs[i] = sanitized_sum(sum);
  }
}

void gather_node_inputs_timed(const SignalHistory& history, std::span<const InputPort> ports,
                              std::span<const PortTiming> timings, std::optional<std::uint64_t> gate_base,
                              std::span<const float> signals, const VoicePerformanceContext& context,
                              std::span<float> inputs) {
  // The shorter list decides how many ports are filled; inputs beyond that count keep their old
  // contents.
  const std::size_t n = std::min(ports.size(), timings.size());
  if (inputs.size() < n) base::panic("node input span holds every port");
  for (std::size_t i = 0; i < n; ++i) {
    const InputPort& port = ports[i];
    const PortTiming& timing = timings[i];
    if (port.cables.empty()) {
      // The gate is the one fallback that can be delayed. The other kinds use the current context
      // or an input gathered in this same call.
      inputs[i] = port.fallback_kind == kFallbackGate
                      ? timed_gate(&history, timing.gate_delay, gate_base, context, "compiler bound gate history")
                      : fallback_value<float>(port, i, context, std::span<const float>(inputs.data(), i));
      continue;
    }
    float sum = -0.0f;
    // Cables and taps pair up by index, and a cable without a tap adds nothing to the sum.
    const std::size_t paired = std::min(port.cables.size(), timing.taps.size());
    for (std::size_t j = 0; j < paired; ++j) {
      const CableBinding& cable = port.cables[j];
      const TimedCableTap& tap = timing.taps[j];
      const float source =
          tap.delay == 0 ? source_at(signals, cable.source) : history_at(history, tap.history_base, tap.delay);
      const float term = narrow(cable.scale) * source + narrow(cable.offset);
      sum += term;
    }
    inputs[i] = sanitized_sum(sum);
  }
}

// Double counterpart of gather_node_inputs. precise selects how the cables of a port are summed
// and does not affect fallbacks.
void read_wide_inputs(std::span<const InputPort> ports, std::span<const double> signals,
                      const WideVoicePerformanceContext& context, std::span<double> inputs, bool precise) {
  if (inputs.size() < ports.size()) base::panic("node input span holds every port");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const InputPort& port = ports[i];
    if (port.cables.empty()) {
      inputs[i] = fallback_value<double>(port, i, context, std::span<const double>(inputs.data(), i));
      continue;
    }
    inputs[i] = wide_port_value(port.cables, precise,
                                [&](std::size_t, std::uint64_t source) { return source_at(signals, source); });
  }
}

void read_wide_inputs_timed(std::span<const InputPort> ports, std::span<const double> signals,
                            const WideVoicePerformanceContext& context, std::span<double> inputs,
                            const WideHistoryView& view, bool precise) {
  const std::size_t n = std::min(ports.size(), view.timings.size());
  if (inputs.size() < n) base::panic("node input span holds every port");
  for (std::size_t i = 0; i < n; ++i) {
    const InputPort& port = ports[i];
    const PortTiming& timing = view.timings[i];
    if (port.cables.empty()) {
      inputs[i] = port.fallback_kind == kFallbackGate
                      ? timed_gate(view.history, timing.gate_delay, view.gate_base, context, "gate history")
                      : fallback_value<double>(port, i, context, std::span<const double>(inputs.data(), i));
      continue;
    }
    // A cabled port needs the history even if all its delays are zero. Uncabled ports get by
    // without it unless the gate is delayed.
    if (view.history == nullptr) base::panic("compiled wide transport");
    const WideSignalHistory& h = *view.history;
    const std::size_t paired = std::min(port.cables.size(), timing.taps.size());
    // Cutting the cables to the paired count keeps taps[j] in range inside the reader. A delayed
    // tap ignores the cable's source and reads from its own history_base.
    inputs[i] = wide_port_value(std::span<const CableBinding>(port.cables).first(paired), precise,
                                [&](std::size_t j, std::uint64_t source) {
                                  const TimedCableTap& tap = timing.taps[j];
                                  return tap.delay == 0 ? source_at(signals, source)
                                                        : history_at(h, tap.history_base, tap.delay);
                                });
  }
}

void read_wide_inputs_plain(std::span<const InputPort> ports, std::span<const double> signals,
                            const WideVoicePerformanceContext& context, std::span<double> inputs) {
  read_wide_inputs(ports, signals, context, inputs, false);
}

}  // namespace velloran::synth
