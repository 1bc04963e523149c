/*
 * Decides whether a patch may use the features it contains at its schema version, and reports the
 * first broken rule as an error. Gates return an optional message, table rows pair a version with
 * a feature test, and refuse turns a message into an invalid-patch error.
 * check_legacy_patch_schema serves older patches: it runs the whole ladder and then raises their
 * version. check_patch_schema serves patches in the upgraded range and also checks limits, voice,
 * tuning and identities before returning the tuning table. The order of the checks decides which
 * message a patch with several problems gets.
 */
#include "synth-core/synth/modular/compile/schema_gates.hpp"

#include "synth-core/synth/modular/compile/patch_checks.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velloran::synth {

namespace {

using Message = std::optional<std::string_view>;
using K = NodeKindCode;

bool b64(Precision p) { return p == Precision::Binary64; }

template <class Pred>
bool any_node(const Patch& patch, Pred&& pred) {
  for (const NodeSpec& node : patch.nodes) {
    if (pred(node)) return true;
  }
  return false;
}

bool any_kind(const Patch& patch, std::initializer_list<NodeKindCode> kinds) {
  return any_node(patch, [&](const NodeSpec& node) {
    for (const NodeKindCode k : kinds) {
      if (node.kind.code() == k) return true;
    }
    return false;
  });
}

// A mapping value of the patch's mapping form, finite and of magnitude at
// most 1,000,000, compared in its own precision.
bool valid_mapping(const MappingValue& v, bool wide, bool unit_interval) {
  // The form is compared first because the std::get calls below throw when the variant holds the
  // other type.
  if (v.is_binary64() != wide) return false;
  if (wide) {
    const double x = std::get<1>(v.value);
    // The isfinite test is needed for NaN, which would slip through the magnitude comparison since
    // that is false for NaN.
    if (!std::isfinite(x) || std::fabs(x) > 1000000.0) return false;
    return !unit_interval || (x >= 0.0 && x <= 1.0);
  }
  const float x = std::get<0>(v.value);
  // One million is exact in a float, so both precisions share the same limit.
  if (!std::isfinite(x) || std::fabs(x) > 1000000.0f) return false;
  return !unit_interval || (x >= 0.0f && x <= 1.0f);
}

// Gates 4 to 6 share one pattern: a binary64 node law needs its schema, the
// kinds it applies to, and binary64 signals and parameters.
template <class Law>
Message check_node_law(const Patch& patch, Law&& uses_binary64, std::uint32_t version,
                       std::initializer_list<NodeKindCode> kinds, std::string_view predates,
                       std::string_view wrong_kind, std::string_view needs_laws) {
  auto kind_allowed = [&](const NodeSpec& node) {
    for (const NodeKindCode k : kinds) {
      if (node.kind.code() == k) return true;
    }
    return false;
  };
  // These laws belong to the patch, not to a node, so they are worked out once before the loop.
  const bool graph_laws = b64(patch.signal_precision) && b64(patch.parameter_precision);
  for (const NodeSpec& node : patch.nodes) {
    if (!uses_binary64(node)) continue;
    // The first node that uses the law and fails decides the message, in the order version, kind,
    // graph laws. At schema 41, a binary64 filter law on an oscillator reports the schema, not the
    // wrong kind.
    if (patch.schema_version < version) return predates;
    if (!kind_allowed(node)) return wrong_kind;
    if (!graph_laws) return needs_laws;
  }
  return std::nullopt;
}

Message check_target_gate(const Patch& patch) {
  // A patch without binary64 targets passes at once. With them, the four demands below must hold
  // together, and one message covers them.
  if (!b64(patch.target_precision)) return std::nullopt;
  if (patch.schema_version < 41 || patch.control_precision != ControlPrecision::Precise ||
      !b64(patch.parameter_precision) || !b64(patch.signal_precision)) {
    return "binary64 targets require schema 41, precise controls, binary64 parameters and signals";
  }
  return std::nullopt;
}

Message check_parameter_maps(const Patch& patch) {
  const bool wide = b64(patch.target_precision);
  // The comparison works both ways: a binary64 map under a narrower target is refused just like
  // the reverse. It therefore applies to patches of any version.
  if (any_node(patch, [&](const NodeSpec& node) { return node.parameters.is_binary64() != wide; })) {
    return "parameter map precision does not match saved target precision";
  }
  return std::nullopt;
}

Message check_filter_gate(const Patch& patch) {
  return check_node_law(
      patch, [](const NodeSpec& n) { return n.filter_numerics == NumericsLaw::Binary64; }, 42,
      {K::LadderFilter, K::StateVariableFilter}, "patch schema predates binary64 resonant filtering",
      "binary64 filter numerics require LadderFilter or StateVariableFilter",
      "binary64 filter numerics require binary64 graph and parameter laws");
}

Message check_function_gate(const Patch& patch) {
  return check_node_law(
      patch, [](const NodeSpec& n) { return n.function_numerics == NumericsLaw::Binary64; }, 43,
      {K::FunctionGenerator}, "patch schema predates binary64 function generation",
      "binary64 function numerics require FunctionGenerator",
      "binary64 function numerics require binary64 graph and parameter laws");
}

// `version` is the first schema that may contain the feature, and `holds` is true when the patch
// contains it. A row is broken when the patch is older than `version` and `holds` is true. The
// tests capture nothing, so they convert to plain function pointers and the tables can be
// constexpr.
struct LadderRow {
  std::uint32_t version;
  std::string_view message;
  bool (*holds)(const Patch&);
};

bool node_with(const Patch& p, bool (*pred)(const NodeSpec&)) { return any_node(p, pred); }

// Rows 39 down to 5, newest first; within a row the order of its tests is
// the order in which they are listed.
constexpr LadderRow kLadder[] = {
    {39, "schema before 39 cannot contain binary64 graph signal semantics",
     [](const Patch& p) { return b64(p.signal_precision); }},
    {38, "schema before 38 cannot contain binary64 oscillator tuning semantics",
     [](const Patch& p) {
       return node_with(p, [](const NodeSpec& n) { return n.oscillator_tuning_law == Precision::Binary64; });
     }},
    {37, "schema before 37 cannot contain accurate oscillator phase semantics",
     [](const Patch& p) {
       return node_with(p, [](const NodeSpec& n) { return n.oscillator_phase_law == PhaseLaw::Accurate; });
     }},
    {36, "schema before 36 cannot contain accurate ADSR envelope semantics",
     [](const Patch& p) {
       // Either the voice-wide law or the law of a single node is enough to need schema 36.
       return p.voice_envelope_law == VoiceEnvelopeLaw::Accurate ||
              node_with(p, [](const NodeSpec& n) { return n.envelope_law == VoiceEnvelopeLaw::Accurate; });
     }},
    {35, "schema before 35 cannot contain accurate LFO phase semantics",
     [](const Patch& p) {
       return node_with(p, [](const NodeSpec& n) { return n.lfo_phase_law == PhaseLaw::Accurate; });
     }},
    {34, "schema before 34 cannot contain global control memory",
     [](const Patch& p) { return p.control_memory.has_value(); }},
    {33, "schema before 33 cannot contain moment-source semantics",
     [](const Patch& p) {
       return node_with(p, [](const NodeSpec& n) { return n.phase_source_law == PhaseSourceLaw::Moment20; });
     }},
    {32, "schema before 32 cannot contain phase-source reconstruction semantics",
     [](const Patch& p) {
       // Any law other than LegacyPoint counts, so a Moment20 node breaks this row as well as the
       // one for 33. In the full ladder the row for 33 is tested first and supplies the message.
       return node_with(p, [](const NodeSpec& n) { return n.phase_source_law != PhaseSourceLaw::LegacyPoint; });
     }},
    {31, "schema before 31 cannot contain source-filter semantics",
     [](const Patch& p) { return node_with(p, [](const NodeSpec& n) { return n.sync_filter.has_value(); }); }},
    {30, "schema before 30 cannot contain balanced sample-reduction semantics",
     [](const Patch& p) {
       for (const SampleSpec& s : p.samples) {
         if (s.reduction == SampleReduction::BalancedF64) return true;
       }
       return false;
     }},
    {29, "schema before 29 cannot contain wide macro identities",
     [](const Patch& p) {
       for (const MacroSpec& m : p.macros) {
         // Identities 0 to 7 are allowed at any version; 8 is the first that needs schema 29.
         if (m.id >= 8) return true;
       }
       return false;
     }},
    {28, "schema before 28 cannot contain stochastic-origin semantics",
     [](const Patch& p) {
       return node_with(p, [](const NodeSpec& n) { return n.stochastic_identity.has_value(); });
     }},
    {27, "schema before 27 cannot contain comb-resonator semantics",
     [](const Patch& p) { return any_kind(p, {K::CombResonator}); }},
    {26, "schema before 26 cannot contain precise-control semantics",
     [](const Patch& p) { return p.control_precision == ControlPrecision::Precise; }},
    {25, "schema before 25 cannot contain wavefolder semantics",
     [](const Patch& p) { return any_kind(p, {K::Wavefolder}); }},
    {24, "schema before 24 cannot contain multiwave-oscillator semantics",
     [](const Patch& p) { return any_kind(p, {K::MultiWaveOscillator}); }},
    {23, "schema before 23 cannot contain physical-Q multi-response SVF semantics",
     [](const Patch& p) { return any_kind(p, {K::StateVariableFilter}); }},
    {22, "schema before 22 cannot contain musical-clock semantics",
     [](const Patch& p) { return any_kind(p, {K::MusicalClock}); }},
    {21, "schema before 21 cannot contain parameter modulation routes",
     [](const Patch& p) { return !p.modulations.empty(); }},
    {20, "schema before 20 cannot contain synchronized-oscillator semantics",
     [](const Patch& p) { return any_kind(p, {K::SyncOscillator}); }},
    {19, "schema before 19 cannot contain sample/hold-bank semantics",
     [](const Patch& p) { return any_kind(p, {K::SampleHoldBank}); }},
    {18, "schema before 18 cannot contain trigger-delay semantics",
     [](const Patch& p) { return any_kind(p, {K::TriggerDelay}); }},
    {17, "schema before 17 cannot contain control-sequencer semantics",
     [](const Patch& p) { return any_kind(p, {K::ControlSequencer}); }},
    {16, "schema before 16 cannot contain sequential-switch semantics",
     [](const Patch& p) { return any_kind(p, {K::SequentialSwitch}); }},
    {15, "schema before 15 cannot contain multi-segment functions",
     [](const Patch& p) { return any_kind(p, {K::FunctionGenerator}); }},
    {14, "schema before 14 cannot contain monophonic performance semantics",
     [](const Patch& p) { return p.play_mode.is_monophonic(); }},
    {13, "schema before 13 cannot contain physical-Hz noise semantics",
     [](const Patch& p) { return any_kind(p, {K::PhysicalNoise}); }},
    {12, "schema before 12 cannot contain colored-noise semantics",
     [](const Patch& p) { return any_kind(p, {K::ColoredNoise}); }},
    {11, "schema before 11 cannot contain slew semantics", [](const Patch& p) { return any_kind(p, {K::Slew}); }},
    {10, "schema before 10 cannot contain unison semantics",
     [](const Patch& p) { return any_kind(p, {K::Unison}); }},
    {9, "schema before 9 cannot contain sampled-source semantics",
     [](const Patch& p) { return !p.samples.empty() || any_kind(p, {K::SamplePlayer, K::Granular}); }},
    {8, "schema before 8 cannot contain spectral morph semantics",
     [](const Patch& p) { return !p.spectra.empty() || any_kind(p, {K::SpectralMorph}); }},
    {7, "schema before 7 cannot contain DAHDSR contour semantics",
     [](const Patch& p) {
       return has_contour_node_or_parameter(p.nodes) || has_additive_envelope_cable(p.cables, p.nodes);
     }},
    {6, "schema before 6 cannot contain additive source semantics",
     [](const Patch& p) { return any_kind(p, {K::Additive}); }},
    {5, "schema before 5 cannot contain tuning semantics",
     [](const Patch& p) {
       const TuningControls& c = p.tuning_controls;
       // The default is equal temperament with no transposition and no fine tuning. A reference of
       // 0.0 counts as unset, just like a missing one, so neither needs schema 5.
       return !std::holds_alternative<EqualTemperament>(p.tuning) || c.transpose_semitones != 0.0f ||
              c.fine_cents != 0.0f || (c.reference_hz && *c.reference_hz != 0.0);
     }},
};

// The rows of the oldest versions, which only versions 1 to 3 can break.
constexpr LadderRow kOldestRows[] = {
    {2, "schema 1 cannot contain newer nodes, assets or render quality",
     [](const Patch& p) {
       // A filter bank in a schema 1 patch breaks all three rows. This table runs from oldest to
       // newest, unlike kLadder, so this row answers first.
       return any_kind(p, {K::FmOperator, K::Wavetable, K::LadderFilter, K::FilterBank}) || !p.wavetables.empty() ||
              p.quality != RenderQuality::X1;
     }},
    {3, "schema 2 cannot contain newer ladder filters or filter banks",
     [](const Patch& p) { return any_kind(p, {K::LadderFilter, K::FilterBank}); }},
    {4, "schema 3 cannot contain schema 4 filter banks", [](const Patch& p) { return any_kind(p, {K::FilterBank}); }},
};

const LadderRow& ladder_row(std::uint32_t version) {
  // Callers ask for rows by fixed version numbers, so removing or renumbering a row they name ends
  // in the panic below when the check runs, not in a build error.
  for (const LadderRow& row : kLadder) {
    if (row.version == version) return row;
  }
  base::panic("schema ladder row");
}

std::uint32_t phase_source_minimum(PhaseSourceLaw law) {
  // A new law needs a case of its own. Without one it would reach the final return and count as
  // allowed since version 1.
  switch (law) {
    case PhaseSourceLaw::LegacyPoint:
      return 1;
    case PhaseSourceLaw::Reconstructed20:
      return 32;
    case PhaseSourceLaw::Moment20:
      return 33;
  }
  return 1;
}

base::Result<void, SynthError> refuse(Message message) {
  // The message is a view, so its text is copied into the string that the error owns. No message
  // means success.
  if (message) return base::unexpected(SynthError::invalid_patch(std::string(*message)));
  return {};
}

}  // namespace

Message check_binary64_mapping_schema(const Patch& patch) {
  const bool wide = b64(patch.mapping_precision);
  // The schema and precision demands apply only to binary64 mappings. Narrower ones skip this
  // test, but their values are still checked below.
  if (wide && (patch.schema_version < 44 || !b64(patch.signal_precision) || !b64(patch.parameter_precision))) {
    return "binary64 mappings require schema 44, binary64 signals and parameters";
  }
  // The same text is returned for a value of the wrong precision, a value that is not finite and
  // one out of range.
  constexpr std::string_view kMismatch = "mapping scalar precision must match its saved mapping law";
  for (const MacroSpec& macro : patch.macros) {
    // Macro values must lie from 0 to 1. Route depths, scales and offsets may be negative and
    // reach a magnitude of 1,000,000.
    if (!valid_mapping(macro.value, wide, true)) return kMismatch;
    for (const MacroRoute& route : macro.routes) {
      if (!valid_mapping(route.depth, wide, false)) return kMismatch;
    }
  }
  for (const Cable& cable : patch.cables) {
    if (!valid_mapping(cable.scale, wide, false) || !valid_mapping(cable.offset, wide, false)) return kMismatch;
  }
  for (const ParameterModulation& m : patch.modulations) {
    if (!valid_mapping(m.scale, wide, false) || !valid_mapping(m.offset, wide, false)) return kMismatch;
  }
  return std::nullopt;
}

Message check_binary64_fm_schema(const Patch& patch) {
  return check_node_law(
      patch, [](const NodeSpec& n) { return n.fm_numerics == NumericsLaw::Binary64; }, 46, {K::FmOperator},
      "patch schema predates binary64 FM operation", "binary64 FM numerics require FmOperator",
      "binary64 FM numerics require binary64 graph and parameter laws");
}

Message check_binary64_oscillator_schema(const Patch& patch) {
  const bool graph_laws = b64(patch.signal_precision) && b64(patch.parameter_precision);
  for (const NodeSpec& node : patch.nodes) {
    if (node.oscillator_precision != NumericsLaw::Binary64) continue;
    if (patch.schema_version < 45) return "patch schema predates binary64 oscillator precision";
    if (node.kind.code() != K::Oscillator) return "binary64 oscillator precision requires an ordinary Oscillator";
    // This extra demand on the node's own phase and tuning laws is why the gate has its own loop
    // instead of calling check_node_law.
    const bool laws = node.oscillator_phase_law == PhaseLaw::Accurate && b64(node.oscillator_tuning_law);
    if (!laws) return "binary64 oscillator precision requires Accurate phase and binary64 tuning";
    if (!graph_laws) return "binary64 oscillator precision requires binary64 graph and parameter laws";
  }
  return std::nullopt;
}

Message check_binary64_gates(const Patch& patch) {
  // The gates share one signature, so the braces form a list of function pointers. They run in
  // this order and the first message wins; a new gate has to be listed here to take effect.
  for (auto gate : {check_target_gate, check_parameter_maps, check_binary64_mapping_schema, check_filter_gate,
                    check_function_gate, check_binary64_fm_schema, check_binary64_oscillator_schema}) {
    if (auto message = gate(patch)) return message;
  }
  return std::nullopt;
}

Message check_binary64_parameter_gate(const Patch& patch) {
  // Binary64 parameters need two things: schema 40 or later and binary64 signals. A schema 39
  // patch that has them is refused with the version message, even if its signals are binary64.
  if (!b64(patch.parameter_precision)) return std::nullopt;
  if (patch.schema_version < 40) return "schema before 40 cannot contain binary64 parameter semantics";
  if (!b64(patch.signal_precision)) return "binary64 parameter precision requires binary64 graph signals";
  return std::nullopt;
}

base::Result<void, SynthError> check_schema_ladder(const Patch& patch) {
  // 39 is the highest version in kLadder, so no row can be broken from there on. Adding a newer
  // row means raising this limit too, or the row would be skipped.
  if (patch.schema_version >= 39) return {};
  for (const LadderRow& row : kLadder) {
    // At schema 20, a patch with both a MusicalClock and a Slew is refused by the row for 22. The
    // row for 11 is not consulted, because 20 is already past it.
    if (patch.schema_version < row.version && row.holds(patch)) return refuse(row.message);
  }
  return {};
}

base::Result<Patch, SynthError> check_legacy_patch_schema(Patch patch) {
  VL_TRY(refuse(check_binary64_gates(patch)));
  VL_TRY(refuse(check_binary64_parameter_gate(patch)));
  // The features are tested against the version the patch arrived with. This has to happen before
  // the version is raised below, since the raised number would let newer features through.
  VL_TRY(check_schema_ladder(patch));
  const std::uint32_t version = patch.schema_version;
  // The range test comes after the ladder, so a version 0 patch with a newer feature gets the
  // feature's message and not this one.
  if (version == 0 || version > kNewestPatchSchema) {
    return base::unexpected(SynthError::invalid_patch(fmt::format("unsupported schema {}", version)));
  }
  for (const LadderRow& row : kOldestRows) {
    if (version < row.version && row.holds(patch)) return base::unexpected(SynthError::invalid_patch(std::string(row.message)));
  }
  // Only the number changes; the contents stay as they were. A patch already at or above the
  // upgraded version keeps its own number.
  if (version < kUpgradedPatchSchema) patch.schema_version = kUpgradedPatchSchema;
  return patch;
}

base::Result<void, SynthError> check_schema_feature_ladder(const Patch& patch) {
  // This is a chosen subset of kLadder. Row 34 is tested separately further down, and the need for
  // 33 is covered by the phase-source loop. Rows below 28 are not consulted on this path.
  for (const std::uint32_t version : {39u, 38u, 37u, 36u, 35u, 32u, 31u, 30u, 29u, 28u}) {
    const LadderRow& row = ladder_row(version);
    if (patch.schema_version < row.version && row.holds(patch)) return refuse(row.message);
  }
  for (const NodeSpec& node : patch.nodes) {
    // Catches what row 32 lets through: a Moment20 node at schema 32 passes that row but has a
    // minimum of 33, so it is refused here. A Reconstructed20 node at schema 32 passes both.
    if (phase_source_minimum(node.phase_source_law) > patch.schema_version) {
      return refuse("patch schema predates its phase-source reconstruction law");
    }
  }
  const LadderRow& memory_row = ladder_row(34);
  if (patch.schema_version < memory_row.version && memory_row.holds(patch)) return refuse(memory_row.message);
  // Stored control memory must be valid even when the schema allows it and whatever the play mode
  // is.
  if (patch.control_memory && !validate_mono_glide_controls(*patch.control_memory)) {
    return refuse("invalid inactive global control memory");
  }
  return {};
}

base::Result<void, SynthError> reject_unsupported_schema(const Patch& patch) {
  // Versions below the upgraded one are refused here instead of being raised, so an older patch
  // has to go through check_legacy_patch_schema first.
  if (patch.schema_version < kUpgradedPatchSchema || patch.schema_version > kNewestPatchSchema) {
    return base::unexpected(SynthError::invalid_patch(fmt::format("unsupported schema {}", patch.schema_version)));
  }
  // size() counts bytes, so a name with multi-byte characters reaches the limit with fewer
  // characters.
  if (patch.name.size() > kMaxPatchNameBytes) return refuse("name exceeds 128 bytes");
  // A patch needs at least one node, while having no cables is allowed.
  if (patch.nodes.empty() || patch.nodes.size() > kMaxPatchNodes || patch.cables.size() > kMaxPatchCables) {
    return refuse("expected 1..=128 nodes and at most 512 cables");
  }
  if (patch.macros.size() > kMaxPatchMacros) return refuse("at most 8 macros");
  return {};
}

base::Result<TuningTable, SynthError> check_patch_schema(const Patch& patch) {
  // The schema gates come first, so a patch that uses a feature too new for its version is told so
  // before its size limits, voice or tuning are looked at.
  VL_TRY(refuse(check_binary64_gates(patch)));
  VL_TRY(refuse(check_binary64_parameter_gate(patch)));
  VL_TRY(check_schema_feature_ladder(patch));
  VL_TRY(reject_unsupported_schema(patch));
  // The validator returns a message when it fails, so a value here means an error and an empty
  // result means success. check_master_tuning below works the same way.
  if (auto voice = validate_voice_config(patch.voice)) return base::unexpected(SynthError::invalid_patch(*voice));
  if (patch.play_mode.mono && !is_valid_glide(patch.play_mode.mono->glide)) {
    return base::unexpected(SynthError::invalid_patch("invalid monophonic glide controls"));
  }
  if (auto tuning = check_master_tuning(patch.tuning_controls)) {
    // Tuning problems are reported as invalid_tuning, unlike the neighbouring checks, which use
    // invalid_patch.
    return base::unexpected(SynthError::invalid_tuning(std::move(*tuning)));
  }
  auto table = prepare_tuning_table(patch.tuning);
  if (!table) return base::unexpected(SynthError::invalid_tuning(std::move(table).error()));
  std::vector<const NodeSpec*> sorted;
  sorted.reserve(patch.nodes.size());
  for (const NodeSpec& node : patch.nodes) sorted.push_back(&node);
  // Pointers are sorted, so the order of the nodes in the patch stays untouched. Sorting brings
  // equal identities together: 4, 2, 4 becomes 2, 4, 4, and comparing neighbours is then enough to
  // find the duplicate.
  std::stable_sort(sorted.begin(), sorted.end(), [](const NodeSpec* a, const NodeSpec* b) { return a->id < b->id; });
  if (has_adjacent_duplicate_ids(sorted)) return base::unexpected(SynthError::invalid_patch("duplicate node identity"));
  // The table is handed out only once the identities have passed too, so a caller that receives
  // one has a patch that met the checks above.
  return std::move(*table);
}

}  // namespace velloran::synth
