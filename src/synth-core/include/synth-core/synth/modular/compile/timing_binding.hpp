#pragma once

// Source transport timing: some node outputs reach the graph late (a
// phase-reconstructed source by 56 or 57 frames, a cubic-filtered oscillator
// by one). The binding works out every signal's lateness (its epoch, in
// internal phase ticks, 32 per frame) and delays the other cables into each
// aligned input so that all of them arrive at one epoch. Its plan tells the
// timed render which outputs to record in the voice's history ring and from
// how far back each cable reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/modular/runtime/exact_cable_sum.hpp"

namespace velloran::synth {

inline constexpr std::uint32_t kTicksPerFrame = 32;
// Epochs and delays stay below 65536 frames.
inline constexpr std::uint32_t kMaxTransportTicks = 2097151;

// One tap per cable of the port, in cable order (delay 0 reads the live
// signal); the gate delay serves a port that falls back to the gate.
struct PortTiming {
  std::vector<TimedCableTap> taps;
  std::uint16_t gate_delay = 0;
};

struct RecordedOutput {
  std::uint64_t signal = 0;
  std::uint64_t history_base = 0;
  friend bool operator==(const RecordedOutput&, const RecordedOutput&) = default;
};

struct NodeTiming {
  std::vector<PortTiming> ports;
  // The node's outputs that some delayed tap reads.
  std::vector<RecordedOutput> recorded;
};

struct TimingPlan {
  std::vector<NodeTiming> nodes;  // one per compiled node
  std::uint64_t ring_length = 1;  // a power of two
  std::uint64_t recorded_values = 0;
  std::optional<std::uint64_t> gate_history_base;
  std::uint32_t output_latency = 0;  // frames
  // Entries the render never reads; kept empty.
  std::vector<std::uint32_t> entries;
};

enum class AlignmentClass : std::uint8_t { None, FirstPort, AllPorts };
AlignmentClass alignment_class(NodeKindCode code);

// The intrinsic epoch of output `output` of the node, in ticks.
std::uint32_t intrinsic_epoch(const CompiledNode& node, std::uint64_t output);

// True when some node is late by construction (cubic source filter or a
// phase-source law other than legacy_point).
bool needs_source_transport(std::span<const CompiledNode> nodes);

// The plan, or nothing when no node is late. `output` is the position of the
// patch's output node. Refusals: the source-transport error, or "source
// transport epochs do not converge" for a feedback loop through a late
// source that keeps raising its epochs.
base::Result<std::optional<TimingPlan>, SynthError> bind_source_transport(std::span<const CompiledNode> nodes,
                                                                          std::uint64_t signal_count,
                                                                          std::size_t output);

}  // namespace velloran::synth
