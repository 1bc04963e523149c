#pragma once

// The exact heap storage of one voice of a Program, planned before any voice
// exists: the voice-level arrays (signals, inputs or the wide carrier's
// arrays, the signal history, the output return) and one storage row per
// compiled node (step kind, control count and precision, smoother form,
// modulation storage, the node runtime's own allocations). The instrument
// reserves voice count x the totals; voices are then built to this shape.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "synth-core/synth/modular/compile/node_storage_plan.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/compile/timing_binding.hpp"
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxVoiceStorageNodes = 128;

// A list of `count` elements of `element_bytes` each: one allocation when
// non-empty.
struct VoiceArray {
  std::uint64_t count = 0;
  std::uint64_t element_bytes = 0;
  friend bool operator==(const VoiceArray&, const VoiceArray&) = default;
};

struct CompiledNodeStorageRow {
  bool present = false;
  NodeStepKind step = NodeStepKind::Utility;
  std::uint32_t asset_index = 0;
  NodeValueRow values;  // control precision and count
  SmootherForm smoother = SmootherForm::LegacyBinary32;
  ModulationStorageShape modulation;
  // The runtime state's own allocations (boxed states, comb history, grain
  // bank).
  dsp::StorageSize owned;
  // Everything of the row: controls, smoothers, mask words, overlay, owned.
  dsp::StorageSize total;
};

struct VoiceStorageShape {
  bool wide = false;
  VoiceArray signals;  // binary32 graph
  VoiceArray inputs;
  VoiceArray wide_carrier;  // one record for a wide graph
  VoiceArray wide_signals;
  VoiceArray wide_inputs;
  VoiceArray narrow_input_scratch;
  VoiceArray narrow_output_scratch;
  VoiceArray precise_pitch;  // a wide monophonic graph
  VoiceArray glide;          // a binary32 monophonic graph's glide follower
  VoiceArray history;        // the timing plan's recorded values
  std::uint64_t history_ring_length = 0;
  bool precise_output = false;  // some node has a non-legacy phase source
  std::uint32_t output_latency = 0;
  VoiceArray output_record;
  VoiceArray output_buffers;  // each of its lists is counted apart
  std::uint64_t output_buffer_lists = 0;
  // The ordinary return's two engines each keep their own filter taps.
  VoiceArray output_coefficients;
  std::uint64_t output_coefficient_lists = 0;
  // One runtime state per compiled node, in one list.
  VoiceArray node_runtimes;
  std::size_t node_count = 0;
  std::array<CompiledNodeStorageRow, kMaxVoiceStorageNodes> rows{};
  dsp::StorageSize totals;
};

// What the shape reads of a Program.
struct VoiceStorageProgram {
  std::span<const CompiledNode> nodes;
  std::uint64_t signal_count = 0;
  std::uint64_t input_count = 0;
  bool wide = false;
  bool precise_controls = false;
  // Monophonic play: the voice owns a glide.
  bool mono = false;
  const TimingPlan* timing = nullptr;
  // Prepared asset counts; a node that needs an asset must name one
  // (has_asset) with an index below its kind's count.
  std::size_t wavetables = 0;
  std::size_t spectra = 0;
  std::size_t samples = 0;
};

// The step kind of a compiled node, by its kind and compiled laws.
NodeStepKind node_step_kind(const CompiledNode& node);

// Refusals: "synthesis storage does not match a valid construction shape"
// (more than 128 nodes, a count out of range, a missing asset, inconsistent
// precisions) and "synthesis storage exceeds an addressable allocation
// layout" (an overflowing size).
base::Result<VoiceStorageShape, SynthError> build_voice_storage(const VoiceStorageProgram& program,
                                                                float internal_rate);

// The shape of one voice of a compiled Program at the internal rate (the
// sanitised output rate times the render-quality factor).
base::Result<VoiceStorageShape, SynthError> build_voice_storage(const Program& program, float internal_rate);

// Row `position`; it must lie below 128 and be filled ("compiled node
// storage row").
const CompiledNodeStorageRow& compiled_node_storage_row(const VoiceStorageShape& shape, std::size_t position);

}  // namespace velloran::synth
