/*
 * Computes how many bytes and allocations a compiled voice needs, as one row per node plus the
 * arrays of the voice itself. build_voice_storage reduces a program to a small view, describes the
 * arrays, has node_row work out each node and sums it all into the totals. The figures rest on
 * element types and counts named here, so a change to what the runtime holds has to be repeated in
 * this code. Sums are checked for overflow, and a shape is returned only when each step has
 * succeeded.
 */
#include "synth-core/synth/modular/storage/voice_storage.hpp"

#include <algorithm>

#include "synth-core/synth/comb/comb_history_plan.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/glide/glide.hpp"
#include "synth-core/synth/modular/runtime/graph_return.hpp"
#include "synth-core/synth/modular/runtime/wide_carrier.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"
#include "synth-core/synth/sample/grain/grain_cloud.hpp"

namespace velloran::synth {
namespace {

using dsp::StorageLayoutError;
using dsp::StorageSize;

// This error stands for a program that cannot be laid out, and the next one for sizes that do not
// fit in 64 bits.
SynthError shape_error() { return SynthError::memory(dsp::SynthesisMemoryError::storage(StorageLayoutError::InvalidShape)); }
SynthError layout_error() {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow));
}

// Adds one list of count x bytes (one allocation when non-empty).
bool add_list(StorageSize& total, std::uint64_t count, std::uint64_t element_bytes) {
  // An empty list costs neither bytes nor an allocation, so callers pass zero counts without
  // testing them.
  if (count == 0) return true;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, element_bytes, &bytes)) return false;
  // The builtin stores the wrapped sum even when it reports overflow, so after a false return the
  // total is of no use and callers must give it up.
  return !__builtin_add_overflow(total.bytes, bytes, &total.bytes) &&
         !__builtin_add_overflow(total.allocations, std::uint64_t{1}, &total.allocations);
}

bool add_size(StorageSize& total, StorageSize more) {
  return !__builtin_add_overflow(total.bytes, more.bytes, &total.bytes) &&
         !__builtin_add_overflow(total.allocations, more.allocations, &total.allocations);
}

bool add_array(StorageSize& total, const VoiceArray& array) { return add_list(total, array.count, array.element_bytes); }

// A kind that has no count fails, whatever the range.
bool count_in(const NodeKind& kind, std::uint8_t low, std::uint8_t high) {
  const auto count = kind.count();
  return count && *count >= low && *count <= high;
}

// The kind's count range and asset, where the runtime needs them.
bool valid_node_shape(const CompiledNode& node, const VoiceStorageProgram& program) {
  const NodeKind& kind = node.kind;
  switch (kind.code()) {
    case NodeKindCode::Unison:
      return count_in(kind, 1, 16);
    case NodeKindCode::Additive:
    case NodeKindCode::FunctionGenerator:
      return count_in(kind, 1, 64);
    case NodeKindCode::SpectralMorph:
      // The index must lie below the number of assets: with 3 spectra, index 2 passes and index 3
      // does not.
      return count_in(kind, 1, 64) && node.has_asset && node.laws.asset_index < program.spectra;
    case NodeKindCode::Wavetable:
      return node.has_asset && node.laws.asset_index < program.wavetables;
    case NodeKindCode::SamplePlayer:
    // The count of a Granular node is not tested here; it goes to plan_grain_bank_layout when the
    // owned storage is worked out.
    case NodeKindCode::Granular:
      return node.has_asset && node.laws.asset_index < program.samples;
    default:
      return true;
  }
}

template <class T>
StorageSize boxed() {
  // Covers the object alone. Lists that it owns must be added separately, as the Granular case
  // does.
  return {sizeof(T), 1};
}

// Gives what a node holds in separate allocations. The choice goes by step and not by kind,
// because one kind can run as different steps with different state.
base::Result<StorageSize, SynthError> owned_allocations(const CompiledNode& node, NodeStepKind step,
                                                        float internal_rate) {
  switch (step) {
    case NodeStepKind::SampleHoldBank:
      return boxed<SampleHoldBank>();
    case NodeStepKind::Unison:
      // The memo of its sanitised controls.
      return boxed<UnisonControlMemo>();
    case NodeStepKind::TriggerDelay:
      return boxed<TriggerDelay>();
    case NodeStepKind::ControlSequencer:
      return boxed<ControlSequencer>();
    case NodeStepKind::FmOperator:
    case NodeStepKind::NativeFmOperator: {
      // A reconstructed source boxes its trajectory and decimator workspace.
      if (node.phase_source_law != 1) return StorageSize{};
      StorageSize size = boxed<PhaseTrajectorySource>();
      if (!add_size(size, boxed<DecimatorWorkspace>())) return base::unexpected(layout_error());
      return size;
    }
    case NodeStepKind::WideValue:
      // Of the wide value family only the channel bank is boxed.
      if (node.kind.code() == NodeKindCode::SampleHoldBank) return boxed<WideSampleHoldBank>();
      return StorageSize{};
    case NodeStepKind::Additive:
      return boxed<AdditiveState>();
    case NodeStepKind::SpectralMorph:
      return boxed<SpectralMorphState>();
    case NodeStepKind::ColoredNoise:
      return boxed<NoiseNodeState>();
    case NodeStepKind::FunctionGenerator:
    case NodeStepKind::NativeFunctionGenerator:
      return boxed<FunctionState>();
    case NodeStepKind::CombResonator: {
      const auto minimum = node.kind.minimum_frequency_hz();
      if (!minimum) return base::unexpected(shape_error());
      const auto layout = plan_comb_history(static_cast<double>(internal_rate), *minimum);
      if (!layout.has_value()) return base::unexpected(shape_error());
      // A layout of zero bytes is reported with zero allocations, in line with add_list.
      return StorageSize{layout->bytes, layout->bytes == 0 ? 0u : 1u};
    }
    case NodeStepKind::Granular: {
      const auto grains = node.kind.count();
      // A missing count is passed on as 0, which leaves the decision to the layout plan.
      const auto layout = plan_grain_bank_layout(grains.value_or(0));
      if (!layout.has_value()) return base::unexpected(shape_error());
      // The boxed state, its grain slots, then the window memo's ring
      // entries and values.
      StorageSize size = boxed<GranularNodeState>();
      if (!add_list(size, layout->grain_count, sizeof(GrainRecord)) ||
          !add_list(size, layout->slot_count, sizeof(GrainWindowEntry)) ||
          !add_list(size, layout->entry_count, sizeof(GrainWindowValue))) {
        return base::unexpected(layout_error());
      }
      return size;
    }
    default:
      return StorageSize{};
  }
}

// The form must be the one chosen in node_row, since the byte size of the smoother list follows
// from it.
std::uint64_t smoother_bytes(SmootherForm form) {
  switch (form) {
    case SmootherForm::LegacyBinary32:
      return sizeof(SmootherF32);
    case SmootherForm::Precise:
      return sizeof(SmootherF64);
    case SmootherForm::Binary64:
      return sizeof(WideSmoother);
  }
  // Reached only by a value outside the named forms; the list then adds an allocation of no bytes.
  return 0;
}

// Checks the node's shape, picks its step and smoother form, and then sums its lists. The step has
// to be known before owned_allocations runs, and the total is stored in the row only after all
// sums have succeeded.
base::Result<CompiledNodeStorageRow, SynthError> node_row(const CompiledNode& node,
                                                          const VoiceStorageProgram& program, float internal_rate) {
  if (!valid_node_shape(node, program)) return base::unexpected(shape_error());
  const bool binary64 = node.controls.binary64();
  // Binary64 parameters run on binary64 smoothers, which need precise controls.
  if (binary64 && !program.precise_controls) return base::unexpected(shape_error());
  CompiledNodeStorageRow row;
  row.present = true;
  row.step = node_step_kind(node);
  row.asset_index = node.laws.asset_index;
  const std::size_t count = list_node_parameters(node.kind).size();
  row.values = {true, binary64, count};
  row.smoother = binary64 ? SmootherForm::Binary64
                          : (program.precise_controls ? SmootherForm::Precise : SmootherForm::LegacyBinary32);
  row.modulation = plan_modulation_storage(node.modulation, binary64);
  row.owned = VL_TRY(owned_allocations(node, row.step, internal_rate));

  StorageSize total;
  // The float values are counted for binary64 nodes as well, and the doubles come on top. Three
  // binary64 parameters need 12 + 24 = 36 bytes in two allocations.
  bool ok = add_list(total, count, sizeof(float));
  if (binary64) ok = ok && add_list(total, count, sizeof(double));
  // Once ok is false the && skips the remaining additions, so a single test at the end covers the
  // whole chain.
  ok = ok && add_list(total, count, smoother_bytes(row.smoother));
  ok = ok && add_list(total, smoother_mask_word_count(count), sizeof(std::uint64_t));
  const ModulationStorageShape& m = row.modulation;
  // An exact pair takes two doubles per slot, so 5 slots need 80 bytes instead of 40.
  ok = ok && add_list(total, m.expression_slot_count, m.exact_pairs ? 2 * sizeof(double) : sizeof(double));
  ok = ok && add_list(total, m.binary32_base_count, sizeof(float));
  ok = ok && add_list(total, m.clamp_pair_count, sizeof(ClampPair));
  ok = ok && add_list(total, m.binary64_base_count, sizeof(double));
  // The owned part may hold several allocations, so it is added as a size and not as one list.
  ok = ok && add_size(total, row.owned);
  if (!ok) return base::unexpected(layout_error());
  row.total = total;
  return row;
}

}  // namespace

// Maps a node's kind to the step that runs it, with the laws choosing between two steps where a
// kind has both. Rows are sized from this result, so a new kind or step needs a matching case in
// owned_allocations if it holds separate storage.
NodeStepKind node_step_kind(const CompiledNode& node) {
  const NodeLaws& laws = node.laws;
  switch (node.kind.code()) {
    case NodeKindCode::Performance:
    case NodeKindCode::Mixer:
    case NodeKindCode::Vca:
    case NodeKindCode::Math:
    case NodeKindCode::Constant:
    case NodeKindCode::Output:
      return NodeStepKind::Utility;
    case NodeKindCode::Oscillator:
      return NodeStepKind::Oscillator;
    case NodeKindCode::SyncOscillator:
      return NodeStepKind::SyncOscillator;
    case NodeKindCode::MultiWaveOscillator:
      return NodeStepKind::MultiWaveOscillator;
    case NodeKindCode::Wavefolder:
      return NodeStepKind::Wavefolder;
    case NodeKindCode::CombResonator:
      return NodeStepKind::CombResonator;
    case NodeKindCode::Unison:
      return NodeStepKind::Unison;
    case NodeKindCode::FmOperator:
      return laws.binary64_fm ? NodeStepKind::NativeFmOperator : NodeStepKind::FmOperator;
    case NodeKindCode::Additive:
      return NodeStepKind::Additive;
    case NodeKindCode::Wavetable:
      return NodeStepKind::Wavetable;
    case NodeKindCode::Lfo:
      return NodeStepKind::Lfo;
    case NodeKindCode::Envelope:
      return NodeStepKind::AdsrEnvelope;
    case NodeKindCode::Filter:
      return NodeStepKind::Filter;
    case NodeKindCode::StateVariableFilter:
      return laws.binary64_filter ? NodeStepKind::WideStateVariableFilter : NodeStepKind::StateVariableFilter;
    case NodeKindCode::LadderFilter:
      return laws.binary64_filter ? NodeStepKind::WideLadderFilter : NodeStepKind::LadderFilter;
    case NodeKindCode::FilterBank:
      return NodeStepKind::FilterBank;
    case NodeKindCode::Noise:
      return NodeStepKind::Noise;
    // Both noise kinds share one step, and with it the same boxed state.
    case NodeKindCode::ColoredNoise:
    case NodeKindCode::PhysicalNoise:
      return NodeStepKind::ColoredNoise;
    case NodeKindCode::SampleHold:
      // Four kinds can end up as WideValue: this one, the bank, the sequential switch and the unit
      // delay. Code that has only the step must look at the kind again to tell them apart.
      return laws.wide_value ? NodeStepKind::WideValue : NodeStepKind::SampleHold;
    case NodeKindCode::SampleHoldBank:
      return laws.wide_value ? NodeStepKind::WideValue : NodeStepKind::SampleHoldBank;
    case NodeKindCode::TriggerDelay:
      return NodeStepKind::TriggerDelay;
    case NodeKindCode::Slew:
      return NodeStepKind::Slew;
    case NodeKindCode::StepSequencer:
      return NodeStepKind::StepSequencer;
    case NodeKindCode::MusicalClock:
      return NodeStepKind::MusicalClock;
    case NodeKindCode::SequentialSwitch:
      return laws.wide_value ? NodeStepKind::WideValue : NodeStepKind::SequentialSwitch;
    case NodeKindCode::ControlSequencer:
      return NodeStepKind::ControlSequencer;
    case NodeKindCode::UnitDelay:
      return laws.wide_value ? NodeStepKind::WideValue : NodeStepKind::UnitDelay;
    case NodeKindCode::ContourEnvelope:
      return NodeStepKind::ContourEnvelope;
    case NodeKindCode::FunctionGenerator:
      return laws.binary64_function ? NodeStepKind::NativeFunctionGenerator : NodeStepKind::FunctionGenerator;
    case NodeKindCode::SpectralMorph:
      return NodeStepKind::SpectralMorph;
    case NodeKindCode::SamplePlayer:
      return NodeStepKind::SamplePlayer;
    case NodeKindCode::Granular:
      return NodeStepKind::Granular;
  }
  // Reached only by a code outside the cases above, each of which returns.
  base::panic("node kind code");
}

base::Result<VoiceStorageShape, SynthError> build_voice_storage(const VoiceStorageProgram& program,
                                                                float internal_rate) {
  // The rows are indexed by node position, so this limit must be checked before the loop that
  // fills them.
  if (program.nodes.size() > kMaxVoiceStorageNodes) return base::unexpected(shape_error());
  VoiceStorageShape shape;
  shape.wide = program.wide;
  shape.node_count = program.nodes.size();
  std::uint64_t widest_outputs = 0;
  // One scratch array serves the nodes in turn, so it is sized for the widest: nodes with 2, 1 and
  // 6 outputs need room for 6 floats.
  for (const CompiledNode& node : program.nodes) widest_outputs = std::max(widest_outputs, node.output_count);
  // A voice gets either the wide or the narrow arrays. The arrays of the other form stay as they
  // were built and still pass through the sum below.
  if (program.wide) {
    shape.wide_carrier = {1, sizeof(WideCarrier)};
    shape.wide_signals = {program.signal_count, sizeof(double)};
    shape.wide_inputs = {program.input_count, sizeof(double)};
    shape.narrow_input_scratch = {program.input_count, sizeof(float)};
    shape.narrow_output_scratch = {widest_outputs, sizeof(float)};
    if (program.mono) shape.precise_pitch = {1, sizeof(PitchGlide)};
  } else {
    shape.signals = {program.signal_count, sizeof(float)};
    shape.inputs = {program.input_count, sizeof(float)};
    if (program.mono) shape.glide = {1, sizeof(GlideState)};
  }
  if (program.timing != nullptr) {
    // History values have the same width as the signals they record, so a wide voice needs twice
    // the bytes for the same plan.
    shape.history = {program.timing->recorded_values, program.wide ? sizeof(double) : sizeof(float)};
    shape.history_ring_length = program.timing->ring_length;
    shape.output_latency = program.timing->output_latency;
  }
  // A single node with a nonzero phase source law moves the output of the whole voice to the
  // precise return.
  shape.precise_output = std::any_of(program.nodes.begin(), program.nodes.end(),
                                     [](const CompiledNode& n) { return n.phase_source_law != 0; });
  if (shape.precise_output) {
    shape.output_record = {1, sizeof(WideGraphReturn)};
    shape.output_buffers = {shape.output_latency, sizeof(float)};
    // Without latency there is no buffer to hold. A latency of 64 gives one list of 64 floats, or
    // 256 bytes.
    shape.output_buffer_lists = shape.output_latency == 0 ? 0 : 1;
  } else {
    shape.output_record = {1, sizeof(LegacyGraphReturn)};
    shape.output_buffers = {kLegacyReturnFilterLength, sizeof(float)};
    // The legacy return has two buffers and two coefficient lists of equal length, which makes
    // four allocations besides its record.
    shape.output_buffer_lists = 2;
    shape.output_coefficients = {kLegacyReturnFilterLength, sizeof(float)};
    shape.output_coefficient_lists = 2;
  }
  // One array holds the runtimes of all nodes; the rows add what each node has beyond it.
  shape.node_runtimes = {program.nodes.size(), sizeof(NodeRuntime)};

  StorageSize totals;
  for (std::size_t i = 0; i < program.nodes.size(); ++i) {
    // The first node that fails ends the build with its own error, so a partly filled shape is not
    // returned.
    shape.rows[i] = VL_TRY(node_row(program.nodes[i], program, internal_rate));
    if (!add_size(totals, shape.rows[i].total)) return base::unexpected(layout_error());
  }
  bool ok = true;
  // The output buffers and coefficients are absent here because they are added once per list
  // below. A new array in the shape must be added to this list, or the totals will fall short of
  // it.
  for (const VoiceArray* array : {&shape.signals, &shape.inputs, &shape.wide_carrier, &shape.wide_signals,
                                  &shape.wide_inputs, &shape.narrow_input_scratch, &shape.narrow_output_scratch,
                                  &shape.precise_pitch, &shape.glide, &shape.history, &shape.output_record,
                                  &shape.node_runtimes}) {
    ok = ok && add_array(totals, *array);
  }
  for (std::uint64_t list = 0; list < shape.output_buffer_lists; ++list) ok = ok && add_array(totals, shape.output_buffers);
  for (std::uint64_t list = 0; list < shape.output_coefficient_lists; ++list) {
    ok = ok && add_array(totals, shape.output_coefficients);
  }
  if (!ok) return base::unexpected(layout_error());
  shape.totals = totals;
  return shape;
}

// Collects what the sizing needs from a full program and hands it to the overload above. The
// timing plan is borrowed by pointer, so the view must not outlive the program.
base::Result<VoiceStorageShape, SynthError> build_voice_storage(const Program& program, float internal_rate) {
  VoiceStorageProgram view;
  view.nodes = program.nodes;
  view.signal_count = program.signal_count;
  view.input_count = program.input_count;
  view.wide = program.flags.wide;
  view.precise_controls = program.flags.precise_controls;
  view.mono = program.voice.play_mode.mono.has_value();
  view.timing = program.timing ? &*program.timing : nullptr;
  view.wavetables = program.prepared_assets.wavetables.size();
  view.spectra = program.prepared_assets.spectra.size();
  view.samples = program.prepared_assets.samples.size();
  return build_voice_storage(view, internal_rate);
}

const CompiledNodeStorageRow& compiled_node_storage_row(const VoiceStorageShape& shape, std::size_t position) {
  // The bound is checked before the row is touched, as the rows form a fixed table. Positions
  // follow the order of the program's nodes.
  if (position >= kMaxVoiceStorageNodes) base::panic("compiled node storage row position lies below 128");
  // Only node_row marks a row as present, so a position past the last node panics instead of
  // giving back an empty row.
  if (!shape.rows[position].present) base::panic("compiled node storage row");
  return shape.rows[position];
}

}  // namespace velloran::synth
