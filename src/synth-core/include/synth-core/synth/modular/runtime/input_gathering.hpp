#pragma once

// Fills a node's inputs for one sample: per port the sum over its cables of
// scale x source + offset (zero when not finite, else clamped to +/-1e6), or
// the port's fallback when it has no cable. Cables arrive in compiled order
// so the sums are reproducible.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "synth-core/synth/modular/compile/timing_binding.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

inline constexpr std::uint8_t kFallbackZero = 0;
inline constexpr std::uint8_t kFallbackPitch = 1;
inline constexpr std::uint8_t kFallbackGate = 2;
inline constexpr std::uint8_t kFallbackOne = 3;
inline constexpr std::uint8_t kFallbackEarlierPort = 4;

// Writes inputs[i] for every port i; `inputs` holds at least one value per
// port.
void gather_node_inputs(std::span<const InputPort> ports, std::span<const float> signals,
                        const VoicePerformanceContext& context, std::span<float> inputs);

// The binary64 form with scale and offset rounded to binary32 (the plain
// law). The precise law sums in double-double.
void read_wide_inputs_plain(std::span<const InputPort> ports, std::span<const double> signals,
                            const WideVoicePerformanceContext& context, std::span<double> inputs);

// A voice's ring of recorded signals: one segment of `mask + 1` values per
// recorded output (and one for the gate), each from its history base. The
// value recorded d sub-samples ago lies at base + ((position - d) & mask).
template <class T>
struct BasicSignalHistory {
  std::vector<T> values;
  std::uint64_t position = 0;
  std::uint64_t mask = 0;
};
using SignalHistory = BasicSignalHistory<float>;
using WideSignalHistory = BasicSignalHistory<double>;

// Zeroed, position 0. The plan's value count and ring length must equal the
// voice storage's (a broken invariant otherwise). Allocates.
template <class T>
BasicSignalHistory<T> create_signal_history(const TimingPlan& plan, std::uint64_t planned_values,
                                            std::uint64_t planned_ring_length);
// Checkpoint copy between rings of equal value counts, without allocating.
template <class T>
void copy_signal_history(BasicSignalHistory<T>& destination, const BasicSignalHistory<T>& source);
// Zeroed and back to position 0 (silencing a voice).
template <class T>
void clear_signal_history(BasicSignalHistory<T>& history);

// Writes node `index`'s recorded outputs into the current slot of their
// segments.
template <class T>
void record_history_taps(BasicSignalHistory<T>& history, const TimingPlan& plan, std::uint32_t index,
                         std::span<const T> signals);

// The timed form: cable j of a port reads through tap j (live when its delay
// is 0), a gate fallback with a gate delay reads the gate segment. Writes the
// ports that have a timing record.
void gather_node_inputs_timed(const SignalHistory& history, std::span<const InputPort> ports,
                              std::span<const PortTiming> timings, std::optional<std::uint64_t> gate_base,
                              std::span<const float> signals, const VoicePerformanceContext& context,
                              std::span<float> inputs);

// The binary64 forms; `precise` selects the exact law (full-width scale and
// offset, double-double sum) over the plain one.
void read_wide_inputs(std::span<const InputPort> ports, std::span<const double> signals,
                      const WideVoicePerformanceContext& context, std::span<double> inputs, bool precise);

// What the timed binary64 gather reads besides the live signals.
struct WideHistoryView {
  const WideSignalHistory* history = nullptr;
  std::span<const PortTiming> timings;
  std::optional<std::uint64_t> gate_base;
};

void read_wide_inputs_timed(std::span<const InputPort> ports, std::span<const double> signals,
                            const WideVoicePerformanceContext& context, std::span<double> inputs,
                            const WideHistoryView& history, bool precise);

}  // namespace velloran::synth
