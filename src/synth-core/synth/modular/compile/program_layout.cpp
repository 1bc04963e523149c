/*
 * Measures how many bytes and allocations the lists and texts of a compiled program take at their
 * exact lengths, and gathers the compile stage's parts into a Program beside those totals. The
 * measure functions nest: a larger one adds the results of smaller ones to its own SizeSum, so an
 * overflow deep inside a patch surfaces as CapacityOverflow at the top. layout_compiled_nodes
 * fills the Program first, measures it, then adds the record's own share. The sums must stay in
 * step with the copies made in program_storage.cpp: a list that is copied there but not counted
 * here would leave the reservation too small.
 */
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "dsp-core/memory/storage_sum.hpp"
#include "synth-core/synth/modular/compile/program.hpp"

namespace velloran::synth {
namespace {

using dsp::StorageLayoutError;
using dsp::StorageSize;

// A running sum that remembers the first overflow.
class SizeSum {
 public:
  // After an overflow later sizes are dropped and the total stays stale, which is why result()
  // looks at the flag before it returns the total. Callers can therefore chain adds without
  // testing each one.
  void add(StorageSize size) {
    if (overflow_) return;
    auto next = dsp::add_storage_sizes(total_, size);
    if (!next) {
      overflow_ = true;
      return;
    }
    total_ = *next;
  }
  void add(const base::Result<StorageSize, StorageLayoutError>& size) {
    if (!size) {
      overflow_ = true;
      return;
    }
    add(*size);
  }
  // One list of `count` elements of `element_bytes` each.
  void list(std::size_t count, std::size_t element_bytes) {
    std::uint64_t bytes = 0;
    // The product is checked before it reaches the sum, because a wrapped product would look like
    // a small valid size.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(element_bytes),
                               &bytes)) {
      overflow_ = true;
      return;
    }
    // An empty list costs neither bytes nor an allocation. Three elements of 8 bytes cost 24 bytes
    // and one allocation.
    add(StorageSize{bytes, count == 0 ? 0u : 1u});
  }
  template <class T>
  void list_of(std::size_t count) {
    list(count, sizeof(T));
  }
  void text(const std::string& text) { add(text_storage_size(text)); }

  base::Result<StorageSize, StorageLayoutError> result() const {
    if (overflow_) return base::unexpected(StorageLayoutError::CapacityOverflow);
    return total_;
  }

 private:
  StorageSize total_;
  bool overflow_ = false;
};

void add_stored_values(SizeSum& sum, const StoredValueList& values) {
  // The visit charges the element type that is really held, so the two precisions are measured at
  // their own widths. The decay is needed because `list` is a const reference, and a reference
  // type has no value_type.
  std::visit([&](const auto& list) { sum.list_of<typename std::decay_t<decltype(list)>::value_type>(list.size()); },
             values.values);
}

void add_parameter_values(SizeSum& sum, const ParameterValues& values) {
  if (values.is_binary64()) {
    sum.list_of<ParameterValues::Entry64>(values.size());
  } else {
    sum.list_of<ParameterValues::Entry32>(values.size());
  }
}

// A tuning that is neither of these two alternatives adds nothing, which matches copy_tuning
// returning it by plain copy. A new alternative that owns a list or text needs a branch in both
// functions.
void add_tuning(SizeSum& sum, const TuningSpec& tuning) {
  if (const auto* scale = std::get_if<ScaleTuning>(&tuning)) {
    sum.text(scale->scale.name);
    sum.list_of<Interval>(scale->scale.intervals.size());
    sum.list_of<std::optional<std::int32_t>>(scale->mapping.degrees.size());
  } else if (const auto* keys = std::get_if<KeyFrequencies>(&tuning)) {
    sum.text(keys->name);
    sum.list_of<std::optional<double>>(keys->frequencies_hz.size());
  }
}


}  // namespace

base::Result<StorageSize, StorageLayoutError> measure_modulation_plan(const ModulationPlan& plan) {
  SizeSum sum;
  sum.list_of<ScatteredTarget>(plan.scattered.size());
  sum.list_of<DenseTargetRun>(plan.runs.size());
  for (const DenseTargetRun& run : plan.runs) sum.list_of<std::uint64_t>(run.expression_indices.size());
  sum.list_of<ModulationExpression>(plan.expressions.size());
  for (const ModulationExpression& expression : plan.expressions) {
    // An expression that holds a single term keeps it inside the variant, already charged by the
    // expression list above. A vector of terms has its own block and is charged separately.
    if (const auto* terms = std::get_if<std::vector<ModulationTerm>>(&expression)) {
      sum.list_of<ModulationTerm>(terms->size());
    }
  }
  return sum.result();
}

// Covers what the node's lists own, not the node itself. The sizeof(CompiledNode) part is charged
// by the caller's node list, so adding it here would count it twice.
base::Result<StorageSize, StorageLayoutError> measure_compiled_node(const CompiledNode& node) {
  SizeSum sum;
  add_stored_values(sum, node.controls);
  sum.list_of<InputPort>(node.ports.size());
  for (const InputPort& port : node.ports) sum.list_of<CableBinding>(port.cables.size());
  sum.add(measure_modulation_plan(node.modulation));
  return sum.result();
}

base::Result<StorageSize, StorageLayoutError> measure_document(const Patch& patch) {
  SizeSum sum;
  sum.text(patch.name);
  sum.list_of<NodeSpec>(patch.nodes.size());
  for (const NodeSpec& node : patch.nodes) add_parameter_values(sum, node.parameters);
  sum.list_of<Cable>(patch.cables.size());
  sum.list_of<ParameterModulation>(patch.modulations.size());
  sum.list_of<MacroSpec>(patch.macros.size());
  for (const MacroSpec& macro : patch.macros) {
    sum.text(macro.name);
    sum.list_of<MacroRoute>(macro.routes.size());
  }
  sum.list_of<WavetableSpec>(patch.wavetables.size());
  for (const WavetableSpec& bank : patch.wavetables) {
    // Nested lists are charged at both levels. A bank with 2 frames of 4 floats costs one block of
    // two vector objects, plus two blocks of 16 bytes, so three allocations in all.
    sum.list_of<std::vector<float>>(bank.frames.size());
    for (const auto& frame : bank.frames) sum.list_of<float>(frame.size());
  }
  add_tuning(sum, patch.tuning);
  sum.list_of<SpectrumSpec>(patch.spectra.size());
  for (const SpectrumSpec& bank : patch.spectra) {
    sum.list_of<std::vector<SpectralPartial>>(bank.frames.size());
    for (const auto& frame : bank.frames) sum.list_of<SpectralPartial>(frame.size());
  }
  sum.list_of<SampleSpec>(patch.samples.size());
  for (const SampleSpec& sample : patch.samples) sum.list_of<float>(sample.pcm.size());
  return sum.result();
}

base::Result<StorageSize, StorageLayoutError> measure_timing_plan(const TimingPlan& plan) {
  SizeSum sum;
  sum.list_of<NodeTiming>(plan.nodes.size());
  for (const NodeTiming& node : plan.nodes) {
    sum.list_of<PortTiming>(node.ports.size());
    for (const PortTiming& port : node.ports) sum.list_of<TimedCableTap>(port.taps.size());
    sum.list_of<RecordedOutput>(node.recorded.size());
  }
  sum.list_of<std::uint32_t>(plan.entries.size());
  return sum.result();
}

base::Result<StorageSize, StorageLayoutError> measure_macros(std::span<const CompiledMacro> macros) {
  SizeSum sum;
  sum.list_of<CompiledMacro>(macros.size());
  for (const CompiledMacro& macro : macros) sum.list_of<CompiledMacroRoute>(macro.routes.size());
  return sum.result();
}

base::Result<StorageSize, StorageLayoutError> measure_prepared_assets(const Patch& patch) {
  // One prepared entry per bank, and a mixture slot beside each wavetable;
  // the tables themselves are charged by the asset plan.
  SizeSum sum;
  sum.list_of<std::shared_ptr<const WavetableBank>>(patch.wavetables.size());
  sum.list_of<std::shared_ptr<const PreparedSpectrum>>(patch.spectra.size());
  sum.list_of<PreparedSampleBank>(patch.samples.size());
  sum.list_of<SharedMixture>(patch.wavetables.size());
  return sum.result();
}

base::Result<StorageSize, StorageLayoutError> measure_program_arrays(const Program& program) {
  SizeSum sum;
  sum.add(measure_document(program.document));
  sum.list_of<CompiledNode>(program.nodes.size());
  for (const CompiledNode& node : program.nodes) sum.add(measure_compiled_node(node));
  sum.list_of<std::uint32_t>(program.evaluation_order.size());
  sum.list_of<std::uint32_t>(program.unit_delays.size());
  if (program.timing) sum.add(measure_timing_plan(*program.timing));
  sum.add(measure_macros(program.macros));
  sum.add(measure_prepared_assets(program.document));
  return sum.result();
}

// Takes the parts by value and moves their lists into the program. The patch arrives as a pointer
// and is copied, so the caller's patch is left unchanged; a null pointer panics.
base::Result<ProgramLayout, SynthError> layout_compiled_nodes(ProgramParts parts) {
  if (parts.patch == nullptr) base::panic("compiled layout without its patch");
  const Patch& patch = *parts.patch;

  ProgramLayout layout;
  Program& program = layout.program;
  program.document = patch;
  program.nodes = std::move(parts.nodes);
  program.evaluation_order = std::move(parts.evaluation_order);
  program.unit_delays = std::move(parts.unit_delays);
  program.output_node = parts.output_node;
  program.signal_count = parts.signal_count;
  program.input_count = parts.input_count;
  program.timing = std::move(parts.timing);
  program.macros = std::move(parts.macros);
  // Separate precision settings of the patch become plain bools. Note the pairing: `wide` follows
  // the signal precision, `precise_signal` the mapping precision and `binary64_controls` the
  // target precision.
  program.flags = ProgramFlags{
      .wide = patch.signal_precision == Precision::Binary64,
      .precise_signal = patch.mapping_precision == Precision::Binary64,
      .precise_controls = patch.control_precision == ControlPrecision::Precise,
      .binary64_controls = patch.target_precision == Precision::Binary64,
  };
  program.tuning = parts.tuning;
  // A glide exists only when the play mode has its mono part; otherwise the field stays empty.
  program.voice = ProgramVoiceSettings{
      .quality = patch.quality,
      .play_mode = patch.play_mode,
      .envelope_law = patch.voice_envelope_law,
      .glide = patch.play_mode.mono ? std::optional<Glide>(patch.play_mode.mono->glide) : std::nullopt,
  };
  program.voice_storage_estimate = parts.voice_storage_estimate;

  const auto overflow = [] {
    return SynthError::memory(dsp::SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow));
  };
  // This has to follow the moves above, since it measures the lists now held by `program`; run
  // earlier, it would count empty ones.
  auto arrays = measure_program_arrays(program);
  if (!arrays) return base::unexpected(overflow());
  layout.arrays_total = *arrays;
  layout.record_share = program_record_share();
  // Two sums that fit on their own can still overflow together, so this addition is checked as
  // well. The result is the exact size that reserve_program_storage demands of a reservation.
  auto complete = dsp::add_storage_sizes(layout.arrays_total, layout.record_share);
  if (!complete) return base::unexpected(overflow());
  layout.complete_total = *complete;
  return layout;
}

}  // namespace velloran::synth
