/*
 * Turns a planned ProgramLayout into the finished shared Program by copying its lists at their
 * planned lengths and handing it the memory reservation that pays for them.
 * reserve_program_storage drives the work: it splits the reservation into a record part and an
 * arrays part, copies nodes, macros, timing and document, attaches the prepared assets, drops the
 * working lists and finally builds the shared record. The copy functions walk nested data level by
 * level and reserve an outer list before filling it, so that the allocations agree with the counts
 * made in program_layout.cpp.
 */
#include "synth-core/synth/modular/compile/program_storage.hpp"

#include <memory>

#include "base/text.hpp"
#include "dsp-core/memory/shared_record.hpp"
#include "synth-core/synth/modular/patch/parameters/parameter_storage.hpp"

namespace velloran::synth {
namespace {

using dsp::StorageSize;

SynthError shape_error() {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::InvalidShape));
}

std::vector<InputPort> copy_ports(const std::vector<InputPort>& ports) {
  std::vector<InputPort> copy;
  copy.reserve(ports.size());
  for (const InputPort& port : ports) {
    // The braces fill InputPort by position, so these three values must keep the order of its
    // fields.
    copy.push_back({copy_planned_list(port.cables.size(), port.cables), port.fallback_kind, port.fallback_index});
  }
  return copy;
}

StoredValueList copy_controls(const StoredValueList& controls) {
  // The new list keeps the precision of the old one, and its values are read one index at a time
  // through the callback.
  return build_value_list(controls.size(), controls.binary64(),
                          [&](std::size_t i) { return read_stored_mapping_value(controls, i); });
}

ParameterValues copy_parameters(const ParameterValues& values) {
  // The layout is planned from the same values that are then checked against it, and the outcome
  // of that check is the copy.
  return check_parameter_storage_layout(values, plan_parameter_storage_layout(values));
}

std::vector<std::vector<float>> copy_frames(const std::vector<std::vector<float>>& frames) {
  std::vector<std::vector<float>> copy;
  // Reserving first keeps push_back from regrowing the list. Growth would take several blocks
  // where measure_document charges one.
  copy.reserve(frames.size());
  for (const auto& frame : frames) copy.push_back(copy_planned_list(frame.size(), frame));
  return copy;
}

std::vector<std::vector<SpectralPartial>> copy_frames(const std::vector<std::vector<SpectralPartial>>& frames) {
  std::vector<std::vector<SpectralPartial>> copy;
  copy.reserve(frames.size());
  for (const auto& frame : frames) copy.push_back(copy_planned_list(frame.size(), frame));
  return copy;
}

TuningSpec copy_tuning(const TuningSpec& tuning) {
  if (const auto* scale = std::get_if<ScaleTuning>(&tuning)) {
    const KeyboardMapping& m = scale->mapping;
    ScaleTuning copy;
    copy.scale.name = copy_borrowed_text(scale->scale.name);
    copy.scale.intervals = copy_planned_list(scale->scale.intervals.size(), scale->scale.intervals);
    // Filled by position: six scalars first, then the degree list. Swapping two neighbours of the
    // same type would compile without complaint.
    copy.mapping = {m.first_key, m.last_key, m.middle_key, m.reference_key, m.reference_hz, m.formal_octave,
                    copy_planned_list(m.degrees.size(), m.degrees)};
    return copy;
  }
  if (const auto* keys = std::get_if<KeyFrequencies>(&tuning)) {
    return KeyFrequencies{copy_borrowed_text(keys->name), keys->reference_key,
                          copy_planned_list(keys->frequencies_hz.size(), keys->frequencies_hz)};
  }
  // What remains is returned by plain copy, and add_tuning charges nothing for it.
  return tuning;
}

}  // namespace

StorageSize text_storage_size(const std::string& text) {
  // A copy of a text that does not fit the string's own buffer allocates
  // exactly its length plus the terminator.
  static const std::size_t kInline = std::string().capacity();
  // The threshold is read from an empty string because the inline capacity differs between
  // standard libraries. Where it is 15, a text of 15 bytes costs nothing and one of 16 bytes costs
  // 17 bytes and one allocation.
  if (text.size() <= kInline) return {};
  return {text.size() + 1, 1};
}

// The Program record is one shared block, built by make_shared_record, so
// the charged size is the block's own.
StorageSize program_record_share() { return dsp::shared_record_size<Program>(); }

std::string copy_borrowed_text(const std::string& text) {
  std::string copy(text);
  for (std::size_t at = 0; at < copy.size();) {
    const base::Utf8Char c = base::decode_utf8(copy, at);
    // The decoder's replacement character with length 1 marks a byte that is not valid UTF-8. A
    // real U+FFFD in the text is three bytes long, so it passes.
    if (c.code_point == 0xFFFD && c.length == 1) base::panic("copying a borrowed str preserves UTF-8");
    at += c.length;
  }
  return copy;
}

ModulationPlan copy_modulation_plan(const ModulationPlan& plan) {
  ModulationPlan copy;
  copy.expressions.reserve(plan.expressions.size());
  for (const ModulationExpression& expression : plan.expressions) {
    if (const auto* terms = std::get_if<std::vector<ModulationTerm>>(&expression)) {
      copy.expressions.emplace_back(copy_planned_list(terms->size(), *terms));
    } else {
      // std::get throws if the variant holds something else, so a third form of expression would
      // need its own branch here and in measure_modulation_plan.
      copy.expressions.emplace_back(std::get<ModulationTerm>(expression));
    }
  }
  copy.runs.reserve(plan.runs.size());
  for (const DenseTargetRun& run : plan.runs) {
    // The index list comes first and `first` second, as the positional braces require.
    copy.runs.push_back({copy_planned_list(run.expression_indices.size(), run.expression_indices), run.first});
  }
  copy.scattered = copy_planned_list(plan.scattered.size(), plan.scattered);
  copy.exact_mapping = plan.exact_mapping;
  return copy;
}

std::vector<CompiledNode> copy_executable_nodes(std::size_t count, const std::vector<CompiledNode>& nodes) {
  // `count` may be smaller than the list, in which case the leading nodes are copied. A count
  // beyond the list would read past its end, so it panics.
  if (nodes.size() < count) base::panic("planned executable node");
  std::vector<CompiledNode> copy;
  copy.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const CompiledNode& node = nodes[i];
    // A field left out of this designated list compiles and takes its default value, so a new
    // CompiledNode field has to be added here by hand.
    copy.push_back(CompiledNode{
        .identity = node.identity,
        .kind = node.kind,
        .controls = copy_controls(node.controls),
        .laws = node.laws,
        .ports = copy_ports(node.ports),
        .output_base = node.output_base,
        .output_count = node.output_count,
        .modulation = copy_modulation_plan(node.modulation),
        .phase_source_law = node.phase_source_law,
        .cubic_source_filter = node.cubic_source_filter,
        .clock_input_wired = node.clock_input_wired,
        .auxiliary_clock_output = node.auxiliary_clock_output,
        .seed_identity = node.seed_identity,
        .has_asset = node.has_asset,
    });
  }
  return copy;
}

std::vector<CompiledMacro> copy_executable_macros(std::size_t count, const std::vector<CompiledMacro>& macros) {
  // Follows the same rule as the nodes: a shorter count copies a prefix, a longer one panics.
  if (macros.size() < count) base::panic("planned executable macro");
  std::vector<CompiledMacro> copy;
  copy.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const CompiledMacro& m = macros[i];
    copy.push_back({copy_planned_list(m.routes.size(), m.routes), m.value, m.position, m.identity});
  }
  return copy;
}

TimingPlan copy_transport_timing(const TimingPlan& timing) {
  // Starts from a default plan and fills it in. The four scalars after the lists are copied one by
  // one, so a new scalar needs its own line to survive.
  TimingPlan copy;
  copy.nodes.reserve(timing.nodes.size());
  for (const NodeTiming& node : timing.nodes) {
    NodeTiming out;
    out.ports.reserve(node.ports.size());
    for (const PortTiming& port : node.ports) {
      out.ports.push_back({copy_planned_list(port.taps.size(), port.taps), port.gate_delay});
    }
    out.recorded = copy_planned_list(node.recorded.size(), node.recorded);
    copy.nodes.push_back(std::move(out));
  }
  copy.entries = copy_planned_list(timing.entries.size(), timing.entries);
  copy.ring_length = timing.ring_length;
  copy.recorded_values = timing.recorded_values;
  copy.gate_history_base = timing.gate_history_base;
  copy.output_latency = timing.output_latency;
  return copy;
}

Patch copy_document(const Patch& patch) {
  // The copy begins as a default Patch, and a field that is not assigned below silently keeps its
  // default. The same holds for `out` in the node loop.
  Patch copy;
  copy.schema_version = patch.schema_version;
  copy.control_precision = patch.control_precision;
  copy.signal_precision = patch.signal_precision;
  copy.parameter_precision = patch.parameter_precision;
  copy.target_precision = patch.target_precision;
  copy.mapping_precision = patch.mapping_precision;
  copy.name = copy_borrowed_text(patch.name);
  copy.nodes.reserve(patch.nodes.size());
  for (const NodeSpec& node : patch.nodes) {
    NodeSpec out;
    out.id = node.id;
    out.kind = node.kind;
    out.stochastic_identity = node.stochastic_identity;
    out.sync_filter = node.sync_filter;
    out.phase_source_law = node.phase_source_law;
    out.lfo_phase_law = node.lfo_phase_law;
    out.oscillator_phase_law = node.oscillator_phase_law;
    out.oscillator_tuning_law = node.oscillator_tuning_law;
    out.oscillator_precision = node.oscillator_precision;
    out.envelope_law = node.envelope_law;
    out.filter_numerics = node.filter_numerics;
    out.function_numerics = node.function_numerics;
    out.fm_numerics = node.fm_numerics;
    out.parameters = copy_parameters(node.parameters);
    copy.nodes.push_back(std::move(out));
  }
  copy.cables = copy_planned_list(patch.cables.size(), patch.cables);
  copy.modulations = copy_planned_list(patch.modulations.size(), patch.modulations);
  copy.output = patch.output;
  copy.voice = patch.voice;
  copy.voice_envelope_law = patch.voice_envelope_law;
  copy.play_mode = patch.play_mode;
  copy.macros.reserve(patch.macros.size());
  for (const MacroSpec& macro : patch.macros) {
    copy.macros.push_back(
        {macro.id, copy_borrowed_text(macro.name), macro.value, copy_planned_list(macro.routes.size(), macro.routes)});
  }
  copy.quality = patch.quality;
  copy.wavetables.reserve(patch.wavetables.size());
  // The type of the bank's frames selects the copy_frames overload: float lists here,
  // SpectralPartial lists for the spectra further down.
  for (const WavetableSpec& bank : patch.wavetables) copy.wavetables.push_back({bank.id, copy_frames(bank.frames)});
  copy.tuning = copy_tuning(patch.tuning);
  copy.tuning_controls = patch.tuning_controls;
  copy.control_memory = patch.control_memory;
  copy.spectra.reserve(patch.spectra.size());
  for (const SpectrumSpec& bank : patch.spectra) copy.spectra.push_back({bank.id, copy_frames(bank.frames)});
  copy.samples.reserve(patch.samples.size());
  for (const SampleSpec& sample : patch.samples) {
    copy.samples.push_back({sample.id, sample.sample_rate, sample.root_frequency, sample.channels,
                            copy_planned_list(sample.pcm.size(), sample.pcm), sample.edge, sample.reduction});
  }
  return copy;
}

// Consumes the layout, the optional reservation and the prepared assets. Without a reservation the
// program is built the same way, but its two reservation members hold default values.
base::Result<SharedProgram, SynthError> reserve_program_storage(ProgramLayout layout,
                                                                std::optional<dsp::Reservation> reservation,
                                                                PreparedSources prepared) {
  dsp::Reservation record_reservation;
  dsp::Reservation arrays_reservation;
  if (reservation) {
    // The reservation must equal the planned total exactly. A larger one is refused as firmly as a
    // smaller one, since a difference means that plan and reservation have drifted apart.
    if (reservation->size() != layout.complete_total) base::panic("complete Program reservation");
    // The split takes the record's share out and leaves the rest behind in `reservation`. From
    // 1000 bytes in 12 allocations, a record of 400 bytes in 1 leaves 600 bytes in 11 for the
    // arrays.
    auto record = dsp::split_reservation(*reservation, layout.record_share.bytes, layout.record_share.allocations);
    if (!record) {
      // The reservation is given up before the error is returned, and the failure is reported as
      // an invalid shape instead of a panic.
      reservation.reset();
      return base::unexpected(shape_error());
    }
    record_reservation = std::move(*record);
    arrays_reservation = std::move(*reservation);
    // Both halves are compared with the plan again after the split, so neither the lists nor the
    // shared block starts out with a wrong budget.
    if (arrays_reservation.size() != layout.arrays_total) base::panic("complete Program arrays reservation");
    if (record_reservation.size() != program_record_share()) {
      base::panic("shared backing must consume its exact reserved layout");
    }
  }

  // A reference into `layout`, not a copy. Reads through it must come before `layout` is reset
  // further down, because after that it shows an empty program.
  const Program& source = layout.program;
  Program built;
  built.nodes = copy_executable_nodes(source.nodes.size(), source.nodes);
  built.macros = copy_executable_macros(source.macros.size(), source.macros);
  built.evaluation_order = copy_planned_list(source.evaluation_order.size(), source.evaluation_order);
  built.unit_delays = copy_planned_list(source.unit_delays.size(), source.unit_delays);
  if (source.timing) built.timing = copy_transport_timing(*source.timing);
  built.document = copy_document(source.document);
  const std::size_t wavetables = source.document.wavetables.size();
  // These counts are the ones measure_prepared_assets charged. Mixtures are compared with the
  // wavetable count because one slot was charged beside each wavetable.
  if (prepared.wavetables.size() != wavetables || prepared.spectra.size() != source.document.spectra.size() ||
      prepared.samples.size() != source.document.samples.size() || prepared.mixtures.size() != wavetables) {
    base::panic("prepared asset counts equal the planned counts");
  }
  built.prepared_assets.wavetables = share_prepared_assets(wavetables, prepared.wavetables);
  built.prepared_assets.spectra = share_prepared_assets(prepared.spectra.size(), prepared.spectra);
  built.prepared_assets.samples = share_prepared_assets(prepared.samples.size(), prepared.samples);
  built.prepared_assets.mixtures = share_prepared_assets(wavetables, prepared.mixtures);
  built.prepared_assets.reusable = prepared.reusable;
  built.output_node = source.output_node;
  built.signal_count = source.signal_count;
  built.input_count = source.input_count;
  built.flags = source.flags;
  built.tuning = source.tuning;
  built.voice = source.voice;
  built.voice_storage_estimate = source.voice_storage_estimate;
  // The working lists go before the record is allocated.
  layout = ProgramLayout{};
  prepared = PreparedSources{};
  // The program owns both reservations from here on, so they last as long as the lists and the
  // record they pay for.
  built.record_reservation = std::move(record_reservation);
  built.reservation = std::move(arrays_reservation);
  return SharedProgram(dsp::make_shared_record<Program>(std::move(built)));
}

}  // namespace velloran::synth
