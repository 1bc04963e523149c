/*
 * Holds the table of factory sounds and builds the patch for each one. A sound is addressed by its
 * table position: that index selects the builder, the output gain rule and the split between base
 * and session sounds. build_factory_document runs the whole path: build the patch, apply an
 * optional render quality, raise the patch to 64-bit numerics, then set the output level. Patches
 * are changed in place, and an authored base without its expected source node panics.
 */
#include "sound-design-core/factory/factory_sounds.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "session_building.hpp"
#include "synth-core/synth/modular/compile/macro_binding.hpp"
#include "synth-core/synth/modular/patch/parameters/parameter_storage.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::sound_design {

using synth::NodeKindCode;
using synth::Patch;
using synth::Precision;

namespace {

// Row order is significant: rows 0 to 27 pair with the cases of build_base_sound, and gain_factor
// uses the same positions. Inserting a row in the middle would shift ids onto other patches. The
// id is also what program references store, so changing one breaks references saved under it.
constexpr std::array<FactorySound, kFactorySoundCount> kFactorySounds{{
    {"init", "Classic subtractive"},
    {"fm-bell", "FM bell"},
    {"wavetable-pad", "Wavetable pad"},
    {"ladder-bass", "Ladder bass"},
    {"filter-bank", "Filter bank"},
    {"state-variable", "State-variable voice"},
    {"additive", "Additive spectrum"},
    {"additive-contours", "Partial contours"},
    {"spectral", "Spectral morph"},
    {"spectral-cartesian", "Cartesian spectral morph"},
    {"sample-loop", "Sample loop"},
    {"grain-cloud", "Grain cloud"},
    {"unison", "Unison stack"},
    {"mono-lead", "Mono lead"},
    {"function-gated", "Gated multi-segment motion"},
    {"function-one-shot", "One-shot multi-segment motion"},
    {"colored-noise", "Colored noise"},
    {"physical-noise", "Physical noise"},
    {"slew", "Slew sequence"},
    {"sequential-switch", "Sequential pitch routing"},
    {"control-sequence", "Three-row control sequence"},
    {"trigger-delay", "Delayed pulse contours"},
    {"sample-hold-bank", "Clocked control bank"},
    {"sync-oscillator", "Fractional sync lead"},
    {"multi-wave", "Shared-phase wave blend"},
    {"wavefolder", "Folded sine contours"},
    {"parameter-modulation", "Modulated partial contours"},
    {"musical-sequence", "Project-synced sequence"},
    {"felt-tines", "Felt Tines"},
    {"reed-choir", "Reed Choir"},
    {"dub-anchor", "Dub Anchor"},
    {"split-rail", "Split Rail"},
    {"silk-portamento", "Silk Portamento"},
    {"sync-flare", "Sync Flare"},
    {"night-ferry", "Night Ferry"},
    {"halo-strings", "Halo Strings"},
    {"glass-steps", "Glass Steps"},
    {"skip-circuit", "Skip Circuit"},
    {"rain-chimes", "Rain Chimes"},
    {"jet-bloom", "Jet Bloom"},
}};

Patch build_base_sound(std::size_t index) {
  switch (index) {
    case 0: return synth::build_modular_warm_poly();
    case 1: return synth::build_modular_phase_bell();
    case 2: return synth::build_modular_spectrum_pad();
    case 3: return synth::build_modular_driven_ladder();
    case 4: return synth::build_modular_spectral_voice();
    case 5: return synth::build_modular_state_variable_voice();
    case 6: return synth::build_modular_additive_glass();
    case 7: return synth::build_modular_evolving_additive_contours();
    // Indexes 8 and 9 share one builder and differ only in the interpolation passed; 14 and 15 do
    // the same with the function mode.
    case 8: return synth::build_modular_spectral_morph(synth::SpectralInterpolation::Polar);
    case 9: return synth::build_modular_spectral_morph(synth::SpectralInterpolation::Cartesian);
    case 10: return synth::build_modular_stereo_sample_loop();
    case 11: return synth::build_modular_stereo_grain_cloud();
    case 12: return synth::build_modular_independent_unison();
    case 13: return synth::build_monophonic_stacked_lead();
    case 14: return synth::build_modular_multi_segment_motion(synth::FunctionMode::Gated);
    case 15: return synth::build_modular_multi_segment_motion(synth::FunctionMode::OneShot);
    case 16: return synth::build_modular_colored_noise();
    case 17: return synth::build_modular_physical_hz_noise();
    case 18: return synth::build_modular_slew_sequence(synth::SlewMode::Exponential);
    case 19: return synth::build_sequential_pitch_routing();
    case 20: return synth::build_three_row_control_sequence();
    case 21: return synth::build_delayed_pulse_contours();
    case 22: return synth::build_clocked_control_bank();
    case 23: return synth::build_fractional_sync_lead();
    case 24: return synth::build_shared_phase_wave_blend();
    case 25: return synth::build_folded_sine_contours();
    case 26: return synth::build_modulated_partial_contours();
    case 27: return synth::build_project_synced_sequence();
    // An index without a case gets the same patch as index 0, so a wrong index does not show up as
    // an error here.
    default: return synth::build_modular_warm_poly();
  }
}

// Only ever raises the version, so the order of calls does not matter: 45 followed by 41 stays 45.
void raise_schema(Patch& patch, std::uint32_t version) { patch.schema_version = std::max(patch.schema_version, version); }

void widen_signal_and_parameters(Patch& patch) {
  patch.signal_precision = Precision::Binary64;
  patch.parameter_precision = Precision::Binary64;
}

// The one node of `codes` the sound was authored around; its absence or a
// second one is a fault in the authored base.
synth::NodeSpec& single_source(Patch& patch, std::initializer_list<NodeKindCode> codes, const char* missing,
                               const char* repeated) {
  // The search runs through the whole list even after a match, since that is how a second source
  // is noticed. With several codes, one node of each kind also counts as a repeat. The reference
  // returned points into patch.nodes and lasts only until that vector changes.
  synth::NodeSpec* found = nullptr;
  for (synth::NodeSpec& node : patch.nodes) {
    if (std::find(codes.begin(), codes.end(), node.kind.code()) == codes.end()) continue;
    if (found != nullptr) base::panic(repeated);
    found = &node;
  }
  if (found == nullptr) base::panic(missing);
  return *found;
}

void set_level(synth::NodeSpec& node, float level) {
  synth::write_parameter_value(node.parameters, synth::FixedParameter::Level, synth::MappingValue::binary32(level));
}

// Each step up in quality multiplies the gain by about the square root of two: 0.5, 0.7071, 1.0.
float noise_gain(synth::RenderQuality quality) {
  switch (quality) {
    case synth::RenderQuality::X1: return 0.5f;
    case synth::RenderQuality::X2: return 0.70710677f;
    case synth::RenderQuality::X4: return 1.0f;
  }
  // Reached only by a value outside the three enumerators, which is treated like X1.
  return 0.5f;
}

// The per-sound factor on the authored voice gain; 1 leaves it unchanged.
float gain_factor(std::size_t index) {
  switch (index) {
    case 2: case 7: case 26: return 1.5f;
    case 3: return 2.25f;
    case 4: case 8: case 9: case 10: case 24: return 3.0f;
    case 5: case 12: case 13: return 2.0f;
    case 6: case 20: return 1.25f;
    case 21: return 4.0f;
    case 25: return 1.75f;
    default: return 1.0f;
  }
}

}  // namespace

// Meant to run once per freshly built patch. Most branches multiply the gain already there, so a
// second call compounds it: at index 11 the factor would be 36 instead of 6.
void apply_factory_output_gain(Patch& patch, std::size_t index) {
  if (index == 11) {
    set_level(single_source(patch, {NodeKindCode::Granular}, "grain factory must retain its authored granular source",
                            "grain factory must retain exactly one granular source"),
              0.5f);
    patch.voice.gain *= 6.0f;
    return;
  }
  if (index == 16 || index == 17) {
    set_level(single_source(patch, {NodeKindCode::ColoredNoise, NodeKindCode::PhysicalNoise},
                            "noise factory must retain its authored noise source",
                            "noise factory must retain exactly one noise source"),
              0.24f);
    // Replaces the authored gain instead of scaling it, and depends on the quality, which must
    // therefore be final by now.
    patch.voice.gain = noise_gain(patch.quality);
    return;
  }
  // An authored gain of 0.2 becomes 0.45 at index 3; session sounds match no case and keep theirs.
  patch.voice.gain *= gain_factor(index);
}

std::span<const FactorySound, kFactorySoundCount> factory_sounds() { return kFactorySounds; }

// The match is exact and case-sensitive; an unknown id gives an empty optional, not a fallback
// sound.
std::optional<std::size_t> find_factory_sound(std::string_view id) {
  for (std::size_t i = 0; i < kFactorySounds.size(); ++i) {
    if (kFactorySounds[i].id == id) return i;
  }
  return std::nullopt;
}

Patch build_factory_patch(std::size_t index) {
  // An index at or past kFactorySoundCount also goes to build_base_sound and ends in its default
  // case.
  if (index >= kFirstSessionSound && index < kFactorySoundCount) return factory::build_session_sound(index);
  return build_base_sound(index);
}

// Moves the patch to 64-bit numerics one feature at a time, raising the schema version to the
// level each feature is paired with. The conditional blocks run only when the patch holds a
// matching node; the others always run, so the result is at least version 44. A patch starting at
// 40 ends at 45 with an oscillator and at 46 with an FM operator, whatever else it contains.
void raise_factory_numerics(Patch& patch) {
  auto has_kind = [&](NodeKindCode code) {
    return std::any_of(patch.nodes.begin(), patch.nodes.end(),
                       [&](const synth::NodeSpec& n) { return n.kind.code() == code; });
  };

  if (has_kind(NodeKindCode::Oscillator)) {
    for (synth::NodeSpec& node : patch.nodes) {
      if (node.kind.code() != NodeKindCode::Oscillator) continue;
      node.oscillator_phase_law = synth::PhaseLaw::Accurate;
      node.oscillator_tuning_law = Precision::Binary64;
      node.oscillator_precision = synth::NumericsLaw::Binary64;
    }
    widen_signal_and_parameters(patch);
    raise_schema(patch, 45);
  }

  // From here to the version 41 step everything applies to every patch. Repeating the widening
  // done for oscillators changes nothing, as it assigns the same values.
  patch.control_precision = synth::ControlPrecision::Precise;
  widen_signal_and_parameters(patch);
  patch.target_precision = Precision::Binary64;
  for (synth::NodeSpec& node : patch.nodes) {
    // Applies to all nodes, whatever their kind, unlike the per-kind numerics fields set in the
    // other blocks.
    synth::set_parameter_storage_mode(node.parameters, synth::ParameterValues::Form::Binary64);
  }
  raise_schema(patch, 41);

  if (has_kind(NodeKindCode::StateVariableFilter) || has_kind(NodeKindCode::LadderFilter)) {
    for (synth::NodeSpec& node : patch.nodes) {
      const NodeKindCode code = node.kind.code();
      if (code == NodeKindCode::StateVariableFilter || code == NodeKindCode::LadderFilter) {
        // Both filter kinds share this one field.
        node.filter_numerics = synth::NumericsLaw::Binary64;
      }
    }
    widen_signal_and_parameters(patch);
    raise_schema(patch, 42);
  }

  if (has_kind(NodeKindCode::FunctionGenerator)) {
    for (synth::NodeSpec& node : patch.nodes) {
      if (node.kind.code() == NodeKindCode::FunctionGenerator) node.function_numerics = synth::NumericsLaw::Binary64;
    }
    widen_signal_and_parameters(patch);
    raise_schema(patch, 43);
  }

  patch.mapping_precision = Precision::Binary64;
  // Macro values are converted along with the mapping precision, and unconditionally, as is the
  // version step that follows.
  synth::convert_macro_values_precision(patch, true);
  raise_schema(patch, 44);

  if (has_kind(NodeKindCode::FmOperator)) {
    for (synth::NodeSpec& node : patch.nodes) {
      if (node.kind.code() == NodeKindCode::FmOperator) node.fm_numerics = synth::NumericsLaw::Binary64;
    }
    widen_signal_and_parameters(patch);
    raise_schema(patch, 46);
  }
}

Patch build_factory_document(std::size_t index, std::optional<synth::RenderQuality> quality) {
  Patch patch = build_factory_patch(index);
  // Set before the gain step, because the noise sounds derive their voice gain from patch.quality.
  // Without a value, the quality chosen by the builder stays.
  if (quality.has_value()) patch.quality = *quality;
  raise_factory_numerics(patch);
  apply_factory_output_gain(patch, index);
  return patch;
}

}  // namespace velloran::sound_design
