/*
 * Gives each signal of a compiled graph an epoch in ticks and works out how long cables must be
 * delayed so that the inputs meeting at an aligned node share one epoch. Signals start from their
 * intrinsic epochs, which are passed along the cables until nothing changes. Epoch differences
 * then become whole-frame taps into rings laid end to end in one history array. A graph without a
 * source that needs this gets an empty plan, timing that cannot be honoured comes back as an
 * error, and indices outside the signal or node arrays panic.
 */
#include "synth-core/synth/modular/compile/timing_binding.hpp"

#include <algorithm>

namespace velloran::synth {
namespace {

using Error = SourceTransportError;

base::Unexpected<SynthError> transport_error(Error::Value value) {
  return base::unexpected(SynthError::source_transport(Error{value}));
}

// For FirstPort, port 0 counts and the later ports neither raise the node's epoch nor get a delay.
bool aligned_port(AlignmentClass c, std::size_t port) {
  return c == AlignmentClass::AllPorts || (c == AlignmentClass::FirstPort && port == 0);
}

// Ticks as whole frames, or the fractional or capacity refusal.
base::Result<std::uint16_t, SynthError> whole_frames(std::uint64_t ticks) {
  // The fractional test comes first, so a value that is both fractional and too large is reported
  // as fractional. The callers pass 32-bit values, so the cast loses nothing.
  if (ticks % kTicksPerFrame != 0) return transport_error(Error::Fractional{static_cast<std::uint32_t>(ticks)});
  if (ticks > kMaxTransportTicks) return transport_error(Error::CapacityExceeded{});
  return static_cast<std::uint16_t>(ticks / kTicksPerFrame);
}

// Takes the latest epoch on the aligned ports, since a signal can be held back but not moved
// forward. Without cables there it is 0.
std::uint32_t input_epoch(const CompiledNode& node, std::span<const std::uint32_t> resolved) {
  const AlignmentClass c = alignment_class(node.kind.code());
  std::uint32_t epoch = 0;
  for (std::size_t p = 0; p < node.ports.size(); ++p) {
    if (!aligned_port(c, p)) continue;
    for (const CableBinding& cable : node.ports[p].cables) epoch = std::max(epoch, resolved[cable.source]);
  }
  return epoch;
}

// Comparing the count with what is left after the base avoids a sum that could wrap; the first
// test keeps that subtraction from going below zero.
void check_outputs(const CompiledNode& node, std::uint64_t signal_count) {
  if (node.output_base > signal_count || node.output_count > signal_count - node.output_base) {
    base::panic("compiled node outputs lie inside the signal array");
  }
  for (const InputPort& port : node.ports) {
    for (const CableBinding& cable : port.cables) {
      if (cable.source >= signal_count) base::panic("compiled cable source lies inside the signal array");
    }
  }
}

// On false, out holds a wrapped product and must not be used.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// A kind that falls to the default passes no epoch from its inputs on to its outputs, and its
// cables stay undelayed.
AlignmentClass alignment_class(NodeKindCode code) {
  switch (code) {
    case NodeKindCode::Mixer:
    case NodeKindCode::Vca:
    case NodeKindCode::Math:
    case NodeKindCode::SampleHold:
    case NodeKindCode::SampleHoldBank:
    case NodeKindCode::Slew:
    case NodeKindCode::SequentialSwitch:
    case NodeKindCode::UnitDelay:
    case NodeKindCode::Output:
      return AlignmentClass::AllPorts;
    case NodeKindCode::Wavefolder:
    case NodeKindCode::CombResonator:
    case NodeKindCode::Filter:
    case NodeKindCode::StateVariableFilter:
    case NodeKindCode::LadderFilter:
    case NodeKindCode::FilterBank:
      return AlignmentClass::FirstPort;
    default:
      return AlignmentClass::None;
  }
}

// A phase source law is tested first and applies to every output. The cubic filter counts for
// certain outputs only, so outputs of one node can have different epochs.
std::uint32_t intrinsic_epoch(const CompiledNode& node, std::uint64_t output) {
  if (node.phase_source_law == 2) return 1824;
  if (node.phase_source_law == 1) return 1792;
  if (node.cubic_source_filter) {
    if (node.kind.code() == NodeKindCode::SyncOscillator && output == 0) return kTicksPerFrame;
    if (node.kind.code() == NodeKindCode::MultiWaveOscillator && output < 4) return kTicksPerFrame;
  }
  return 0;
}

bool needs_source_transport(std::span<const CompiledNode> nodes) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [](const CompiledNode& n) { return n.cubic_source_filter || n.phase_source_law != 0; });
}

base::Result<std::optional<TimingPlan>, SynthError> bind_source_transport(std::span<const CompiledNode> nodes,
                                                                          std::uint64_t signal_count,
                                                                          std::size_t output) {
  if (!needs_source_transport(nodes)) return std::optional<TimingPlan>{};
  if (output >= nodes.size()) base::panic("selected output node lies inside the compiled node list");
  // Kept apart from the resolved epochs so that each pass starts again from these values instead
  // of adding to its own last result.
  std::vector<std::uint32_t> intrinsic(signal_count, 0);
  for (const CompiledNode& node : nodes) {
    check_outputs(node, signal_count);
    for (std::uint64_t o = 0; o < node.output_count; ++o) intrinsic[node.output_base + o] = intrinsic_epoch(node, o);
  }

  std::vector<std::uint32_t> resolved(signal_count, 0);
  // Epochs are updated in place, so with sources listed first one pass settles them and a second
  // confirms it. In the worst order a chain of 3 nodes needs 3 passes and a fourth to confirm. A
  // change in that last pass means a loop that keeps adding ticks.
  for (std::size_t pass = 1;; ++pass) {
    bool changed = false;
    for (const CompiledNode& node : nodes) {
      const std::uint32_t in = input_epoch(node, resolved);
      for (std::uint64_t o = 0; o < node.output_count; ++o) {
        const std::uint64_t s = node.output_base + o;
        std::uint32_t epoch = 0;
        if (__builtin_add_overflow(intrinsic[s], in, &epoch)) return transport_error(Error::TickOverflow{});
        changed |= epoch != resolved[s];
        resolved[s] = epoch;
      }
    }
    if (!changed) break;
    if (pass == nodes.size() + 1) {
      return base::unexpected(SynthError::invalid_patch("source transport epochs do not converge"));
    }
  }
  // Once these pass, the differences between epochs are whole frames within the limit too.
  for (const std::uint32_t epoch : resolved) {
    if (epoch != 0) VL_TRY(whole_frames(epoch));
  }

  TimingPlan plan;
  plan.nodes.resize(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    plan.nodes[n].ports.resize(nodes[n].ports.size());
    for (std::size_t p = 0; p < nodes[n].ports.size(); ++p) {
      plan.nodes[n].ports[p].taps.assign(nodes[n].ports[p].cables.size(), TimedCableTap{});
    }
  }
  // Slot of each delayed source signal, numbered in order of first use.
  std::vector<std::int64_t> slot_of(signal_count, -1);
  // The way back from slot to signal; its size is also the next free slot number.
  std::vector<std::uint64_t> slot_signal;
  std::uint16_t largest = 0;
  bool gate_history = false;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const CompiledNode& node = nodes[n];
    const AlignmentClass c = alignment_class(node.kind.code());
    if (c == AlignmentClass::None) continue;
    const std::uint32_t epoch = input_epoch(node, resolved);
    for (std::size_t p = 0; p < node.ports.size(); ++p) {
      if (!aligned_port(c, p)) continue;
      const InputPort& port = node.ports[p];
      PortTiming& timing = plan.nodes[n].ports[p];
      for (std::size_t k = 0; k < port.cables.size(); ++k) {
        const std::uint64_t source = port.cables[k].source;
        // Guards the unsigned subtraction that follows.
        if (resolved[source] > epoch) return transport_error(Error::EpochPrecedesInput{});
        // With inputs at epochs 1792 and 0, the first needs no tap and the second is held back by
        // 1792 ticks.
        const std::uint32_t d = epoch - resolved[source];
        if (d == 0) continue;
        const std::uint16_t frames = VL_TRY(whole_frames(d));
        // Cables that read the same signal share one slot, even when their delays differ.
        if (slot_of[source] < 0) {
          slot_of[source] = static_cast<std::int64_t>(slot_signal.size());
          slot_signal.push_back(source);
        }
        // The base is the slot number until the ring length is known.
        timing.taps[k] = {static_cast<std::uint64_t>(slot_of[source]), frames};
        largest = std::max(largest, frames);
      }
      // With no cable there is no source epoch to subtract, so the delay is the node's full input
      // epoch. Such ports share one gate history instead of taking slots.
      if (port.cables.empty() && port.fallback_kind == 2) {
        timing.gate_delay = VL_TRY(whole_frames(epoch));
        gate_history |= timing.gate_delay != 0;
        largest = std::max(largest, timing.gate_delay);
      }
    }
  }

  // The ring is the smallest power of two above the largest delay, so the newest value and the
  // oldest one needed both fit: 57 gives 64, 64 gives 128, and no delay gives 1.
  std::uint64_t ring = 1;
  if (largest != 0) {
    while (ring <= largest) ring <<= 1;
  }
  plan.ring_length = ring;
  const std::uint64_t slots = slot_signal.size();
  // Turns slot numbers into offsets: slot 2 with a ring of 64 starts at 128. This had to wait
  // until all the delays were known.
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    for (PortTiming& timing : plan.nodes[n].ports) {
      for (TimedCableTap& tap : timing.taps) {
        if (tap.delay != 0 && !checked_mul(tap.history_base, ring, tap.history_base)) {
          return transport_error(Error::CapacityExceeded{});
        }
      }
    }
  }
  // The node whose outputs include the signal is told to record it at the same base its taps read
  // from.
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t signal = slot_signal[slot];
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const CompiledNode& node = nodes[n];
      if (signal < node.output_base || signal - node.output_base >= node.output_count) continue;
      std::uint64_t base = 0;
      if (!checked_mul(slot, ring, base)) return transport_error(Error::CapacityExceeded{});
      plan.nodes[n].recorded.push_back({signal, base});
    }
  }
  std::uint64_t total = 0;
  if (!checked_mul(slots, ring, total)) return transport_error(Error::CapacityExceeded{});
  // The gate ring follows the signal rings, so its base is taken before the total grows. With 3
  // slots and a ring of 64 it starts at 192 and the total becomes 256.
  if (gate_history) {
    plan.gate_history_base = total;
    if (__builtin_add_overflow(total, ring, &total)) return transport_error(Error::CapacityExceeded{});
  }
  plan.recorded_values = total;

  // The latency comes from the output node's first output alone.
  const CompiledNode& out = nodes[output];
  const std::uint32_t latency = out.output_count == 0 ? 0 : resolved[out.output_base];
  plan.output_latency = VL_TRY(whole_frames(latency));
  return std::optional<TimingPlan>(std::move(plan));
}

}  // namespace velloran::synth
