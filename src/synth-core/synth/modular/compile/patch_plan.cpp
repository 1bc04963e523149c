/*
 * Validates the nodes and assets of a patch and turns them into a plan with nodes in ascending id
 * order, consecutive signal numbers and the position of the output node. Each node goes through
 * shape, law, range, parameter and asset checks before it is compiled, and the first failure ends
 * the whole run. That order is needed, because later steps look up catalogue entries and unwrap
 * results that earlier ones have established. Input ports leave here with their fallbacks but no
 * cable bindings.
 */
#include "synth-core/synth/modular/compile/patch_plan.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "synth-core/synth/modular/compile/asset_lookups.hpp"
#include "synth-core/synth/modular/compile/comb_memory.hpp"
#include "synth-core/synth/modular/compile/patch_checks.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/node_shape_validation.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/parameter/parameter_key.hpp"

namespace velloran::synth {
namespace {

using K = NodeKindCode;

base::Unexpected<SynthError> refuse(std::string_view text) { return base::unexpected(make_invalid_text_error(text)); }

// The stored value of a parameter, else the catalogue's default.
double effective_value(const NodeSpec& node, ParameterId id) {
  // The stored value is returned as it stands, without a range check. An id that is neither stored
  // nor in the kind's catalogue panics, so callers must test the kind first.
  if (const auto stored = read_parameter_value(node.parameters, id)) return stored->widened();
  if (const ParameterDescriptor* d = lookup_parameter_descriptor(node.kind, id)) return d->default_value;
  base::panic("catalogue parameter of a validated node");
}

// Each special law is tied to the module kinds that support it, and a node of another kind that
// asks for it is refused.
base::Result<void, SynthError> check_node_laws(const NodeSpec& node) {
  const K kind = node.kind.code();
  if ((node.phase_source_law == PhaseSourceLaw::Reconstructed20 && kind != K::FmOperator) ||
      (node.phase_source_law == PhaseSourceLaw::Moment20 && kind != K::Wavetable)) {
    return refuse("phase-source reconstruction law does not support this module kind");
  }
  if (node.lfo_phase_law == PhaseLaw::Accurate && kind != K::Lfo) {
    return refuse("accurate LFO phase law requires an LFO module");
  }
  if (node.oscillator_phase_law == PhaseLaw::Accurate && kind != K::Oscillator) {
    return refuse("accurate oscillator phase law requires an ordinary Oscillator module");
  }
  if (node.oscillator_tuning_law == Precision::Binary64 && kind != K::Oscillator) {
    return refuse("binary64 tuning law requires an ordinary Oscillator module");
  }
  // Runs after the kind checks above, so a node that is not an Oscillator can have neither the
  // accurate phase law nor binary64 tuning here. If it asks for binary64 oscillator precision, it
  // is refused at this point, since that needs both.
  if (auto mode = oscillator_clock_mode(node); !mode) return refuse(mode.error());
  if (node.envelope_law == VoiceEnvelopeLaw::Accurate && kind != K::Envelope) {
    return refuse("accurate ADSR envelope law requires an Envelope module");
  }
  if (node.sync_filter && kind != K::SyncOscillator && kind != K::MultiWaveOscillator) {
    return refuse("source-filter law requires a Sync or MultiWave oscillator");
  }
  return {};
}

base::Result<void, SynthError> check_node_ranges(const NodeSpec& node) {
  const K kind = node.kind.code();
  if (kind == K::ColoredNoise || kind == K::PhysicalNoise) {
    // The negated comparison refuses equal cutoffs and also NaN, which can still occur because
    // stored values are range-checked only later.
    if (!(effective_value(node, FixedParameter::LowCutoff) < effective_value(node, FixedParameter::HighCutoff))) {
      return refuse("noise approximation range start must precede end");
    }
  }
  // Loop points are compared only while looping is on, and a start equal to the end is allowed.
  if (kind == K::FunctionGenerator && effective_value(node, FixedParameter::LoopMode) != 0.0 &&
      effective_value(node, FixedParameter::LoopStart) > effective_value(node, FixedParameter::LoopEnd)) {
    return refuse("function loop start must not follow its end");
  }
  return {};
}

// Serves both binary32 and binary64 entries. The check is done in double, but the error carries
// the value in its original width.
template <class Entry>
base::Result<void, SynthError> check_entry(const NodeSpec& node, const Entry& entry) {
  const ParameterKey key{node.id, entry.id};
  const ParameterDescriptor* d = lookup_parameter_descriptor(node.kind, entry.id);
  if (d == nullptr) return refuse(fmt::format("unsupported parameter {}", render_parameter_key(key)));
  const double value = static_cast<double>(entry.value);
  const bool latched = d->scale == ParameterScale::Discrete;
  // Limits are inclusive, and a Discrete parameter must also be a whole number: with a range of 0
  // to 4, 3 passes and 2.5 is refused.
  const bool valid = std::isfinite(value) && value >= d->minimum && value <= d->maximum &&
                     (!latched || value == std::trunc(value));
  if (valid) return {};
  if constexpr (std::is_same_v<decltype(entry.value), double>) {
    return base::unexpected(SynthError::invalid_parameter_wide(key, entry.value));
  } else {
    return base::unexpected(SynthError::invalid_parameter(key, entry.value));
  }
}

// Binary32 entries are checked first, so when both lists hold a bad value the binary32 one is
// reported.
base::Result<void, SynthError> check_parameters(const NodeSpec& node) {
  for (const auto& entry : node.parameters.binary32_entries()) VL_TRY(check_entry(node, entry));
  for (const auto& entry : node.parameters.binary64_entries()) VL_TRY(check_entry(node, entry));
  return {};
}

// The bank's position in the asset plan, for the kinds that read one.
base::Result<std::optional<std::uint32_t>, SynthError> asset_index(const Patch& patch, const NodeSpec& node) {
  // Which kind field holds the bank id depends on the kind: field 0 for samples and wavetables,
  // field 1 for SpectralMorph, whose field 0 is the partial count.
  const K kind = node.kind.code();
  if (kind == K::SamplePlayer || kind == K::Granular) {
    if (!(effective_value(node, FixedParameter::SampleStart) < effective_value(node, FixedParameter::SampleEnd))) {
      return refuse("sample start must precede sample end");
    }
    const std::uint32_t sample = node.kind.field(0);
    const auto index = find_sample_asset_index(patch, sample);
    if (!index) return refuse(fmt::format("missing sample bank {}", sample));
    return static_cast<std::uint32_t>(*index);
  }
  if (kind == K::SpectralMorph) {
    const std::uint32_t bank = node.kind.field(1);
    const auto index = find_spectrum_asset_index(patch, bank);
    if (!index) return refuse(fmt::format("missing spectral bank {}", bank));
    // The bank exists, but its partial count must also equal the one the node was declared with.
    if (index->partial_count != node.kind.field(0)) {
      return refuse(fmt::format("spectral partial count does not match bank {}", bank));
    }
    return static_cast<std::uint32_t>(index->index);
  }
  if (kind == K::Wavetable) {
    const std::uint32_t bank = node.kind.field(0);
    const auto index = find_wavetable_asset_index(patch, bank);
    if (!index) return refuse(fmt::format("missing wavetable bank {}", bank));
    return static_cast<std::uint32_t>(*index);
  }
  // An empty optional is a success meaning that the kind reads no bank, as distinct from the
  // refusals above.
  return std::optional<std::uint32_t>();
}

// Produces one value per descriptor, in descriptor order, filling gaps with defaults. Parameter
// slots index this list directly, so the order must not change. The patch's target precision picks
// the element type for the whole list, and a binary64 entry is narrowed when that is binary32.
StoredValueList control_values(const Patch& patch, const NodeSpec& node) {
  const auto descriptors = list_node_parameters(node.kind);
  StoredValueList list;
  if (patch.target_precision == Precision::Binary64) {
    std::vector<double> values;
    values.reserve(descriptors.size());
    for (const ParameterDescriptor& d : descriptors) {
      const auto stored = read_parameter_value(node.parameters, d.identity);
      values.push_back(stored ? stored->widened() : static_cast<double>(d.default_value));
    }
    list.values = std::move(values);
  } else {
    std::vector<float> values;
    values.reserve(descriptors.size());
    for (const ParameterDescriptor& d : descriptors) {
      const auto stored = read_parameter_value(node.parameters, d.identity);
      values.push_back(stored ? static_cast<float>(stored->widened()) : d.default_value);
    }
    list.values = std::move(values);
  }
  return list;
}

// Only assembles fields and cannot report an error, so every check on the node must have passed
// before the call.
CompiledNode compile_node(const Patch& patch, const NodeSpec& node, std::uint8_t clock_mode,
                          std::optional<std::uint32_t> asset, std::uint64_t output_base) {
  CompiledNode compiled;
  compiled.identity = node.id;
  compiled.kind = node.kind;
  compiled.controls = control_values(patch, node);
  compiled.laws = NodeLaws{
      .oscillator_law = clock_mode,
      .accurate_lfo = node.lfo_phase_law == PhaseLaw::Accurate,
      .accurate_envelope = node.envelope_law == VoiceEnvelopeLaw::Accurate,
      .binary64_filter = node.filter_numerics == NumericsLaw::Binary64,
      .binary64_fm = node.fm_numerics == NumericsLaw::Binary64,
      .binary64_function = node.function_numerics == NumericsLaw::Binary64,
      .wide_value = patch.signal_precision == Precision::Binary64,
      .asset_index = asset.value_or(0),
  };
  const auto inputs = list_input_ports(node.kind);
  compiled.ports.resize(inputs.size());
  // Copies what each input falls back to from the port catalogue. The cable lists stay empty until
  // the wiring is bound.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    compiled.ports[i].fallback_kind = static_cast<std::uint8_t>(inputs[i].fallback);
    compiled.ports[i].fallback_index = inputs[i].fallback_input;
  }
  compiled.output_base = output_base;
  compiled.output_count = list_output_ports(node.kind).size();
  compiled.phase_source_law = static_cast<std::uint8_t>(node.phase_source_law);
  // False when no source filter is set, because an empty optional never equals a value.
  compiled.cubic_source_filter = node.sync_filter == SourceFilterLaw::Cubic;
  compiled.seed_identity = node.stochastic_identity.value_or(node.id);
  // Separates a real asset index of 0 from the 0 that value_or supplies when there is no asset.
  compiled.has_asset = asset.has_value();
  return compiled;
}

}  // namespace

// Modes build on each other: 0 has no special law, 1 has accurate phase, 2 adds binary64 tuning
// and 3 adds binary64 precision. Any other mix is an error, such as tuning without accurate phase,
// or precision without both.
base::Result<std::uint8_t, std::string_view> oscillator_clock_mode(const NodeSpec& node) {
  const bool accurate = node.oscillator_phase_law == PhaseLaw::Accurate;
  const bool tuning = node.oscillator_tuning_law == Precision::Binary64;
  if (node.oscillator_precision == NumericsLaw::Binary64) {
    if (accurate && tuning) return std::uint8_t{3};
    return base::unexpected(std::string_view("invalid ordinary oscillator clock, tuning or precision combination"));
  }
  if (accurate) return std::uint8_t{tuning ? std::uint8_t{2} : std::uint8_t{1}};
  if (tuning) return base::unexpected(std::string_view("binary64 oscillator tuning requires the accurate phase law"));
  return std::uint8_t{0};
}

base::Result<PatchPlan, SynthError> validate_patch_plan(const Patch& patch, const SourcePool* pool) {
  // Sorts pointers, so the patch itself keeps its order. Ascending ids are needed by the duplicate
  // check, by the output search below and by the identity lookups made when cables are bound.
  std::vector<const NodeSpec*> sorted;
  sorted.reserve(patch.nodes.size());
  for (const NodeSpec& node : patch.nodes) sorted.push_back(&node);
  std::stable_sort(sorted.begin(), sorted.end(), [](const NodeSpec* a, const NodeSpec* b) { return a->id < b->id; });
  if (has_adjacent_duplicate_ids(sorted)) return refuse("duplicate node identity");

  // This check and the asset claims cover the whole patch and run before the node loop, so their
  // errors take precedence over those of a single node.
  VL_TRY(validate_comb_memory(patch));

  PatchPlan plan;
  plan.assets = VL_TRY(plan_asset_claims(patch.wavetables, patch.spectra, patch.samples, pool));

  plan.nodes.reserve(sorted.size());
  std::uint64_t output_base = 0;
  for (const NodeSpec* node : sorted) {
    // The shape comes first because the following checks read kind fields and catalogue entries.
    VL_TRY(validate_node_shape(node->kind));
    VL_TRY(check_node_laws(*node));
    VL_TRY(check_node_ranges(*node));
    VL_TRY(check_parameters(*node));
    const auto asset = VL_TRY(asset_index(patch, *node));
    // The clock mode can be unwrapped without a test, since check_node_laws has already refused a
    // node for which it would fail.
    plan.nodes.push_back(compile_node(patch, *node, *oscillator_clock_mode(*node), asset, output_base));
    const CompiledNode& compiled = plan.nodes.back();
    // Running sum of output counts: nodes with 1, 2 and 1 outputs get bases 0, 1 and 3, and the
    // signal count ends at 4.
    output_base += compiled.output_count;
    // Keeps the largest number of inputs found on one node, not a total.
    plan.input_count = std::max<std::uint64_t>(plan.input_count, compiled.ports.size());
  }
  plan.signal_count = output_base;

  const auto selected = std::lower_bound(plan.nodes.begin(), plan.nodes.end(), patch.output,
                                         [](const CompiledNode& node, NodeId id) { return node.identity < id; });
  if (selected == plan.nodes.end() || selected->identity != patch.output) {
    return refuse(fmt::format("missing node {}", patch.output));
  }
  std::vector<NodeKind> kinds;
  kinds.reserve(plan.nodes.size());
  for (const CompiledNode& node : plan.nodes) kinds.push_back(node.kind);
  // Both conditions are needed: the selected node must itself be an Output, and a second Output is
  // refused even if nothing selects it.
  if (selected->kind.code() != K::Output || count_output_nodes(kinds) != 1) {
    return refuse("exactly one selected Output node is required");
  }
  plan.output_node = static_cast<std::uint32_t>(selected - plan.nodes.begin());
  return plan;
}

}  // namespace velloran::synth
