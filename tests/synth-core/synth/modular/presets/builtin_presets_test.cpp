// The factory presets: each is a valid, stable document that survives the
// writer, compiles and sounds; the generated assets and the computed
// parameter series hold the values the sound designer quoted.

#include "synth-core/synth/modular/presets/builtin_presets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

// One row of expected values for a preset. `id` serves as a GoogleTest parameter name and as a
// file name, so it must be unique and hold only letters and digits, while `name` is the text
// stored in the patch.
struct PresetCase {
  const char* id;
  Patch (*build)();
  const char* name;
  RenderQuality quality;
  NodeId output;
};

// The one list behind both the parameterised suite and the files written for the outside programs;
// a new row is picked up by both. Being a function-local static, it is built on first use, which
// matters because the suite is instantiated during static initialisation. Builders that take an
// argument are wrapped in lambdas without captures, since `build` is a plain function pointer.
const std::vector<PresetCase>& all_presets() {
  static const std::vector<PresetCase> cases = {
      {"WarmPoly", build_modular_warm_poly, "Modular warm poly", RenderQuality::X1, 6},
      {"PhaseBell", build_modular_phase_bell, "Modular phase bell", RenderQuality::X4, 6},
      {"SpectrumPad", build_modular_spectrum_pad, "Modular spectrum pad", RenderQuality::X4, 6},
      {"DrivenLadder", build_modular_driven_ladder, "Modular driven ladder", RenderQuality::X4, 6},
      {"SpectralVoice", build_modular_spectral_voice, "Modular spectral voice", RenderQuality::X4, 6},
      {"StateVariableVoice", build_modular_state_variable_voice, "Modular state-variable voice", RenderQuality::X4, 6},
      {"AdditiveGlass", build_modular_additive_glass, "Modular additive glass", RenderQuality::X2, 2},
      {"EvolvingContours", build_modular_evolving_additive_contours, "Modular evolving additive contours", RenderQuality::X2, 2},
      {"MorphPolar", [] { return build_modular_spectral_morph(SpectralInterpolation::Polar); },
       "Modular spectral morph Polar", RenderQuality::X2, 2},
      {"MorphCartesian", [] { return build_modular_spectral_morph(SpectralInterpolation::Cartesian); },
       "Modular spectral morph Cartesian", RenderQuality::X2, 2},
      {"StereoSampleLoop", build_modular_stereo_sample_loop, "Modular stereo sample loop", RenderQuality::X1, 2},
      {"StereoGrainCloud", build_modular_stereo_grain_cloud, "Modular stereo grain cloud", RenderQuality::X1, 2},
      {"IndependentUnison", build_modular_independent_unison, "Modular independent unison", RenderQuality::X2, 2},
      {"StackedLead", build_monophonic_stacked_lead, "Monophonic stacked lead", RenderQuality::X2, 2},
      {"MotionOneShot", [] { return build_modular_multi_segment_motion(FunctionMode::OneShot); },
       "Modular OneShot multi-segment motion", RenderQuality::X1, 6},
      {"MotionGated", [] { return build_modular_multi_segment_motion(FunctionMode::Gated); },
       "Modular Gated multi-segment motion", RenderQuality::X1, 6},
      {"ColoredNoise", build_modular_colored_noise, "Modular colored noise", RenderQuality::X1, 2},
      {"PhysicalNoise", build_modular_physical_hz_noise, "Modular physical-Hz noise", RenderQuality::X1, 2},
      {"SlewLinear", [] { return build_modular_slew_sequence(SlewMode::Linear); }, "Modular Linear slew sequence", RenderQuality::X1, 6},
      {"SlewExponential", [] { return build_modular_slew_sequence(SlewMode::Exponential); },
       "Modular Exponential slew sequence", RenderQuality::X1, 6},
      {"SequentialPitch", build_sequential_pitch_routing, "Sequential pitch routing", RenderQuality::X1, 6},
      {"ThreeRow", build_three_row_control_sequence, "Three-row control sequence", RenderQuality::X1, 6},
      {"DelayedPulse", build_delayed_pulse_contours, "Delayed pulse contours", RenderQuality::X1, 6},
      {"ClockedBank", build_clocked_control_bank, "Clocked control bank", RenderQuality::X1, 6},
      {"FractionalSync", build_fractional_sync_lead, "Fractional sync lead", RenderQuality::X4, 6},
      {"WaveBlend", build_shared_phase_wave_blend, "Shared-phase wave blend", RenderQuality::X1, 6},
      {"FoldedSine", build_folded_sine_contours, "Folded sine contours", RenderQuality::X1, 6},
      {"PartialContours", build_modulated_partial_contours, "Modulated partial contours", RenderQuality::X2, 6},
      {"ProjectSynced", build_project_synced_sequence, "Project-synced eight-step sequence", RenderQuality::X1, 6},
  };
  return cases;
}

// Looks a binary32 parameter up by its text name. Failures return NaN, which equals nothing, so
// the caller's comparison fails too. That is the sole signal for a binary64 value, which adds no
// failure message here.
float parameter(const NodeSpec& node, std::string_view name) {
  const auto id = parse_parameter_identity(name);
  EXPECT_TRUE(id.has_value()) << name;
  if (!id.has_value()) return std::nanf("");
  const auto value = read_parameter_value(node.parameters, *id);
  EXPECT_TRUE(value.has_value()) << "node " << node.id << " has no " << name;
  if (!value.has_value() || value->is_binary64()) return std::nanf("");
  return std::get<float>(value->value);
}

// Finds a node by id, which need not match its position in the list. A missing id records a
// failure and falls back to the first node so that the test can go on. The patch must have at
// least one node and must outlive the returned reference, so pass a named patch and not a
// temporary.
const NodeSpec& node(const Patch& patch, NodeId id) {
  const auto it = std::find_if(patch.nodes.begin(), patch.nodes.end(), [&](const NodeSpec& n) { return n.id == id; });
  if (it == patch.nodes.end()) ADD_FAILURE() << "no node " << id;
  return it == patch.nodes.end() ? patch.nodes.front() : *it;
}

// Keeps the list order, so comparing the result checks order and gaps in the numbering as well as
// membership.
std::vector<NodeId> node_ids(const Patch& patch) {
  std::vector<NodeId> ids;
  for (const NodeSpec& n : patch.nodes) ids.push_back(n.id);
  return ids;
}

class BuiltinPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(BuiltinPreset, HasItsNameAndTheCommonDocumentValues) {
  const Patch patch = GetParam().build();
  EXPECT_EQ(patch.name, GetParam().name);
  EXPECT_EQ(patch.schema_version, 27u);
  EXPECT_EQ(patch.quality, GetParam().quality);
  EXPECT_EQ(patch.output, GetParam().output);
  EXPECT_EQ(patch.control_precision, ControlPrecision::Precise);
  EXPECT_EQ(patch.signal_precision, Precision::LegacyF32);
  EXPECT_EQ(patch.voice_envelope_law, VoiceEnvelopeLaw::LegacyF32);
  EXPECT_FALSE(patch.control_memory.has_value());
  // The expected value hangs on the preset's name: the two names with a lowercase "noise" in them
  // want 0 and the rest want 1. Renaming a preset can therefore change what this line expects.
  EXPECT_EQ(patch.voice.velocity_amount, patch.name.find("noise") == std::string::npos ? 1.0f : 0.0f);
  // Macro ids must equal their list positions, counting from 0.
  for (std::size_t i = 0; i < patch.macros.size(); ++i) EXPECT_EQ(patch.macros[i].id, i);
  EXPECT_EQ(node(patch, patch.output).kind.code(), NodeKindCode::Output);
  for (const NodeSpec& n : patch.nodes) {
    EXPECT_FALSE(n.parameters.is_binary64()) << "node " << n.id;
    EXPECT_FALSE(n.stochastic_identity.has_value()) << "node " << n.id;
  }
  // Both ends of a cable must name a node that exists, which guards against removing a node and
  // leaving its cables behind.
  for (const Cable& c : patch.cables) {
    EXPECT_TRUE(std::any_of(patch.nodes.begin(), patch.nodes.end(), [&](auto& n) { return n.id == c.from.node; }))
        << render_cable(c);
    EXPECT_TRUE(std::any_of(patch.nodes.begin(), patch.nodes.end(), [&](auto& n) { return n.id == c.to.node; }))
        << render_cable(c);
  }
}

// Wavetables, spectra and samples are generated on each call, so a builder that drew on random or
// leftover data would fail here.
TEST_P(BuiltinPreset, BuildsEqualPatchesTwice) {
  EXPECT_EQ(GetParam().build(), GetParam().build());
}

// The round trip compares whole patches, so float values must come back from the text exactly, not
// just closely.
TEST_P(BuiltinPreset, WrittenAndReadBackIsEqual) {
  const Patch patch = GetParam().build();
  const auto text = write_patch_json(patch);
  ASSERT_TRUE(text.has_value()) << text.error().display();
  const auto read = parse_patch_json(*text);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_TRUE(*read == patch);
  // Default-valued top-level fields stay out of the text.
  EXPECT_EQ(text->find("\"signal_precision\""), std::string::npos);
  // The quotes in the search text make it match the key itself and not a longer name that contains
  // it.
  EXPECT_EQ(text->find("\"voice_envelope_law\""), std::string::npos);
  EXPECT_EQ(text->find("\"control_memory\""), std::string::npos);
  // The play mode is written for monophonic presets and left out for the others, so both
  // directions are checked in one comparison.
  EXPECT_EQ(text->find("\"play_mode\"") != std::string::npos, patch.play_mode.is_monophonic());
}

TEST_P(BuiltinPreset, CompilesUnderSchema27) {
  const Patch patch = GetParam().build();
  const auto program = compile_patch(patch);
  ASSERT_TRUE(program.has_value()) << program.error().display();
}

// Plays one note through the full path from patch to program to voice bank and listens for a
// second: 100 blocks of 480 samples at 48000 Hz. It asks for finite and audible output, not for a
// particular sound.
TEST_P(BuiltinPreset, AHeldNoteSoundsFinite) {
  const Patch patch = GetParam().build();
  const auto program = compile_patch(patch);
  ASSERT_TRUE(program.has_value()) << program.error().display();
  // The play mode is taken from the compiled program, so the check on `monophonic()` below also
  // shows that compiling carried it over.
  auto bank = build_voice_bank((*program)->voice.play_mode, 16,
                               VoiceBankContext{voice_program(*program), 48000.0f});
  ASSERT_TRUE(bank.has_value()) << bank.error().display();
  EXPECT_EQ(bank->monophonic(), patch.play_mode.is_monophonic());
  note_on_voice_bank(*bank, 60, 0.0f, 1.0f);
  std::vector<float> left(480), right(480);
  float peak = 0.0f;
  std::size_t non_finite = 0;
  for (int block = 0; block < 100; ++block) {
    // Cleared before each block so that the peak belongs to the block just rendered, whether
    // rendering adds to the buffers or overwrites them.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    render_voice_bank(*bank, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
      // Bad samples are counted and kept out of the peak. The count gives one failure at the end
      // in place of one for each sample, and NaN does not enter the comparison inside `std::max`.
      if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
        ++non_finite;
        continue;
      }
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
  }
  EXPECT_EQ(non_finite, 0u);
  // A low floor that separates a sounding preset from a silent one; it does not judge loudness.
  EXPECT_GT(peak, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(All, BuiltinPreset, ::testing::ValuesIn(all_presets()),
                         [](const auto& info) { return std::string(info.param.id); });

// Builds two variants, checks that the field set by the argument differs, copies name and kind
// across and then expects equality. Any other difference between the variants makes the final
// comparison fail.
TEST(BuiltinPresets, ParametrisedVariantsDifferOnlyInTheirArgument) {
  {
    Patch a = build_modular_spectral_morph(SpectralInterpolation::Polar);
    Patch b = build_modular_spectral_morph(SpectralInterpolation::Cartesian);
    EXPECT_NE(a.nodes[0].kind, b.nodes[0].kind);
    b.name = a.name;
    b.nodes[0].kind = a.nodes[0].kind;
    EXPECT_TRUE(a == b);
  }
  {
    Patch a = build_modular_multi_segment_motion(FunctionMode::OneShot);
    Patch b = build_modular_multi_segment_motion(FunctionMode::Gated);
    EXPECT_NE(node(a, 5).kind, node(b, 5).kind);
    b.name = a.name;
    // The check above finds node 5 by id, while this line takes position 4. Both must mean the
    // same node, or the kinds stay different and the equality below fails.
    b.nodes[4].kind = a.nodes[4].kind;
    EXPECT_TRUE(a == b);
  }
  // The slew variants cannot be made equal by copying a kind, because one is set by rates and the
  // other by times. Their values are compared one by one instead.
  const Patch linear = build_modular_slew_sequence(SlewMode::Linear);
  const Patch exponential = build_modular_slew_sequence(SlewMode::Exponential);
  EXPECT_EQ(parameter(node(linear, 8), "rise_rate"), 24.0f);
  EXPECT_EQ(parameter(node(linear, 8), "fall_rate"), 36.0f);
  EXPECT_EQ(parameter(node(exponential, 8), "rise_time"), 120.0f);
  EXPECT_EQ(parameter(node(exponential, 8), "fall_time"), 250.0f);
  ASSERT_EQ(linear.macros.size(), 2u);
  ASSERT_EQ(exponential.macros.size(), 2u);
  EXPECT_EQ(linear.macros[1].routes[0].target.parameter, ParameterId(FixedParameter::RiseRate));
  // The depth equals the rise value checked above, 24 here and 120 in the exponential variant, so
  // a change to one of the pair has to be made to the other.
  EXPECT_EQ(linear.macros[1].routes[0].depth, MappingValue::binary32(24.0f));
  EXPECT_EQ(exponential.macros[1].routes[0].target.parameter, ParameterId(FixedParameter::RiseTime));
  EXPECT_EQ(exponential.macros[1].routes[0].depth, MappingValue::binary32(120.0f));
}

// The three frames are sine sums with 1, 8 and 32 harmonics, harmonic k having amplitude 0.5 / k.
// NumpyFindsTheSpectrumPadHarmonics measures those amplitudes in the written file, while this test
// checks sizes and a few sample values.
TEST(BuiltinPresets, SpectrumPadFramesAreBandLimitedSaws) {
  const Patch pad = build_modular_spectrum_pad();
  ASSERT_EQ(pad.wavetables.size(), 1u);
  const WavetableSpec& bank = pad.wavetables[0];
  EXPECT_EQ(bank.id, 1u);
  ASSERT_EQ(bank.frames.size(), 3u);
  for (const auto& frame : bank.frames) {
    ASSERT_EQ(frame.size(), 2048u);
    // A sum of sines starts at exactly zero, whatever the number of harmonics.
    EXPECT_EQ(frame[0], 0.0f);
  }
  // Sample 512 is a quarter of the 2048-sample cycle, where the single sine of frame 0 is at its
  // top: 0.5 x 1.
  EXPECT_EQ(bank.frames[0][512], 0.5f);
  auto peak = [](const std::vector<float>& f) {
    float p = 0.0f;
    for (float x : f) p = std::max(p, std::fabs(x));
    return p;
  };
  // An unlimited saw of this scale would peak at pi / 4, about 0.785. Cutting the series makes it
  // overshoot near the jump, which is why both peaks lie above that, and the 32-harmonic one
  // higher.
  EXPECT_NEAR(peak(bank.frames[1]), 0.8371f, 1e-4f);
  EXPECT_NEAR(peak(bank.frames[2]), 0.9020f, 1e-4f);
  // There is no node 5, and the output keeps id 6. The numbering is not closed up.
  EXPECT_EQ(node_ids(pad), (std::vector<NodeId>{1, 2, 3, 4, 6}));
}

TEST(BuiltinPresets, AdditiveGlassSeries) {
  const Patch glass = build_modular_additive_glass();
  const NodeSpec& additive = glass.nodes[0];
  EXPECT_EQ(additive.kind, NodeKind::additive(32));
  struct Quoted {
    const char* parameter;
    float value;
  };
  // Compared bit for bit, with values such as 0.0031250003 that carry the rounding of the
  // computation. Reordering the arithmetic or changing its precision in the builder can fail this
  // test without an audible change. The phases of partials 5 and 6 mark where the phase series
  // drops back to 0.
  const Quoted quoted[] = {
      {"partial_ratio_01", 1.0003499f}, {"partial_level_01", 0.4f},          {"partial_phase_01", 0.0f},
      {"partial_ratio_32", 41.928547f}, {"partial_level_32", 0.0031250003f}, {"partial_phase_05", 0.28f},
      {"partial_phase_06", 0.0f},
  };
  for (const Quoted& q : quoted) EXPECT_EQ(parameter(additive, q.parameter), q.value) << q.parameter;
  ASSERT_EQ(glass.macros.size(), 1u);
  const auto& routes = glass.macros[0].routes;
  // One route for each partial level except the first, so 31 for 32 partials. Partial indices in
  // the target count from 0, which makes route 0 point at index 1, the second partial.
  ASSERT_EQ(routes.size(), 31u);
  EXPECT_EQ(routes[0].target.parameter, ParameterId(ParameterFamily::PartialLevel, 1));
  EXPECT_EQ(routes[0].depth, MappingValue::binary32(0.15f));
  // The depths checked follow 0.3 divided by the partial number: 0.3 / 2 = 0.15, 0.3 / 3 = 0.1
  // and, for route 30, 0.3 / 32 = 0.009375.
  EXPECT_EQ(routes[1].depth, MappingValue::binary32(0.1f));
  EXPECT_EQ(routes[30].target.parameter, ParameterId(ParameterFamily::PartialLevel, 31));
  EXPECT_EQ(routes[30].depth, MappingValue::binary32(0.009375f));
}

TEST(BuiltinPresets, EvolvingContoursEnvelopes) {
  const Patch contours = build_modular_evolving_additive_contours();
  const NodeSpec& additive = contours.nodes[0];
  EXPECT_EQ(contours.voice.envelope.release_ms, 400.0f);
  // 1 retrigger, 3 x 32 series values and 11 x 32 envelope values.
  EXPECT_EQ(additive.parameters.size(), 1u + 14u * 32u);
  struct Quoted {
    const char* parameter;
    float value;
  };
  // Mostly the two ends of each series, which lie 31 steps apart: decay goes from 40 to 195, 5 for
  // each partial on average, and release from 80 to 204, 4 for each. Partials 17 and 9 sample the
  // middle of two other families.
  const Quoted quoted[] = {
      {"partial_delay_01", 0.0f},    {"partial_attack_01", 2.0f},         {"partial_hold_01", 0.0f},
      {"partial_decay_01", 40.0f},   {"partial_sustain_01", 0.8f},        {"partial_release_01", 80.0f},
      {"partial_delay_32", 12.0f},   {"partial_attack_32", 11.3f},        {"partial_hold_32", 1.0f},
      {"partial_decay_32", 195.0f},  {"partial_sustain_32", 0.30606604f}, {"partial_release_32", 204.0f},
      {"partial_ratio_32", 41.928547f}, {"partial_decay_curve_17", -3.0f}, {"partial_envelope_retrigger_09", 1.0f},
  };
  for (const Quoted& q : quoted) EXPECT_EQ(parameter(additive, q.parameter), q.value) << q.parameter;
}

// Checks both halves of the preset: the bank, with five frames of 32 partials, and the node that
// reads it. The bank supplies ratio, level and phase, so the node's own parameters should hold
// envelopes and nothing of those three series.
TEST(BuiltinPresets, SpectralMorphBankAndNode) {
  const Patch morph = build_modular_spectral_morph(SpectralInterpolation::Polar);
  ASSERT_EQ(morph.spectra.size(), 1u);
  const SpectrumSpec& bank = morph.spectra[0];
  ASSERT_EQ(bank.frames.size(), 5u);
  for (const auto& frame : bank.frames) EXPECT_EQ(frame.size(), 32u);
  // Frame 2 is the middle of the five and the point about which the phases change direction, so
  // its phases are all zero.
  for (const SpectralPartial& p : bank.frames[2]) EXPECT_EQ(p.phase, 0.0f);
  EXPECT_EQ(bank.frames[0][0].ratio, 1.0f);
  // Levels carry a sign, and a partial may start out negative. This one is compared to within a
  // few float steps, while its neighbours are compared exactly.
  EXPECT_FLOAT_EQ(bank.frames[0][0].level, -0.12f);
  EXPECT_EQ(bank.frames[0][0].phase, 0.0f);
  EXPECT_EQ(bank.frames[0][1].level, 0.0454715f);
  EXPECT_EQ(bank.frames[4][0], (SpectralPartial{1.00028f, 0.3f, 0.0f}));
  // The phases fall with the partial index below frame 2 and rise above it.
  EXPECT_LT(bank.frames[0][6].phase, bank.frames[0][1].phase);
  EXPECT_GT(bank.frames[4][6].phase, bank.frames[4][1].phase);

  const NodeSpec& source = morph.nodes[0];
  EXPECT_EQ(source.kind, NodeKind::spectral_morph(32, 1, SpectralInterpolation::Polar));
  // That is 353 entries: one retrigger and 11 envelope values for each of 32 partials. The
  // additive contours preset has 14 for each, the extra three being ratio, level and phase.
  EXPECT_EQ(source.parameters.size(), 1u + 11u * 32u);
  // Allows the plain retrigger or a family whose code lies between the first and the last envelope
  // family. This relies on those enumerators staying together; an unrelated family inserted
  // between them would be accepted here.
  for (const auto& e : source.parameters.binary32_entries()) {
    EXPECT_TRUE(e.id.code() == static_cast<std::uint8_t>(FixedParameter::Retrigger) ||
                (e.id.code() >= static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeAmount) &&
                 e.id.code() <= static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeRetrigger)))
        << render_parameter_identity(e.id);
  }
  EXPECT_EQ(parameter(source, "partial_sustain_32"), 0.30606604f);
  EXPECT_EQ(node_ids(morph), (std::vector<NodeId>{1, 2, 3}));
  EXPECT_EQ(parameter(node(morph, 3), "offset"), 0.5f);
  ASSERT_EQ(morph.macros.size(), 1u);
  EXPECT_EQ(morph.macros[0].name, "Morph scan");
}

// The shared base starts out as the warm poly patch, so it still bears that name, but has its
// macros removed and its output at node 2. The loop and grain presets built on it carry their own
// names, as the preset table shows.
TEST(BuiltinPresets, SampledBaseAndItsTwoPresets) {
  const Patch base = build_sampled_preset_patch(NodeKind::sample_player(1));
  EXPECT_EQ(base.name, "Modular warm poly");
  EXPECT_TRUE(base.macros.empty());
  EXPECT_EQ(base.output, 2u);
  EXPECT_EQ(base.voice, (VoiceConfig{AdsrConfig{5.0f, 100.0f, 0.8f, 200.0f}, 1.0f, 0.5f}));
  ASSERT_EQ(base.samples.size(), 1u);
  const SampleSpec& sample = base.samples[0];
  EXPECT_EQ(sample.channels, 2u);
  EXPECT_EQ(sample.sample_rate, 48000u);
  EXPECT_EQ(sample.root_frequency, 220.0f);
  // 48000 values across two channels make 24000 frames, half a second at this rate.
  ASSERT_EQ(sample.pcm.size(), 48000u);
  EXPECT_EQ(sample.pcm[0], 0.0f);
  // The sine is computed in double and narrowed once at the end, and the exact comparison depends
  // on that order. The next line repeats the check against a written-out number with a small
  // tolerance, so the test does not rest on `std::sin` alone.
  EXPECT_EQ(sample.pcm[1], static_cast<float>(0.21 * std::sin(0.31)));
  EXPECT_NEAR(sample.pcm[1], 0.0640623f, 1e-7f);
  float peak = 0.0f;
  for (float x : sample.pcm) peak = std::max(peak, std::fabs(x));
  EXPECT_NEAR(peak, 0.26f, 0.01f);

  const Patch loop = build_modular_stereo_sample_loop();
  EXPECT_EQ(parameter(loop.nodes[0], "crossfade"), 12.0f);
  // The loop preset must use the same recording, sample for sample, and differ in how it is
  // played.
  EXPECT_EQ(loop.samples, base.samples);
  const Patch cloud = build_modular_stereo_grain_cloud();
  EXPECT_EQ(cloud.nodes[0].kind, NodeKind::granular(1, 16));
  // The seed is stored as a float. Whole numbers up to 2^24 are exact in that type, so 314159
  // survives unchanged and can be compared directly.
  EXPECT_EQ(parameter(cloud.nodes[0], "random_seed"), 314159.0f);
  EXPECT_EQ(cloud.nodes[0].parameters.size(), 11u);
}

TEST(BuiltinPresets, NoiseColorMacroStartsOffZero) {
  for (const Patch& patch : {build_modular_colored_noise(), build_modular_physical_hz_noise()}) {
    ASSERT_EQ(patch.macros.size(), 1u) << patch.name;
    EXPECT_EQ(patch.macros[0].name, "Color");
    EXPECT_EQ(patch.macros[0].value, MappingValue::binary32(0.24914168f)) << patch.name;
  }
  // Copying the name and the kind of the first node must make this preset equal to the other noise
  // preset. A change to the shared part of one has to be made in both.
  Patch physical = build_modular_physical_hz_noise();
  EXPECT_EQ(physical.nodes[0].kind, NodeKind::physical_noise(17));
  physical.name = "Modular colored noise";
  physical.nodes[0].kind = NodeKind::colored_noise(17);
  EXPECT_TRUE(physical == build_modular_colored_noise());
}

TEST(BuiltinPresets, StackedLeadDiffersFromUnisonOnlyInNameAndPlayMode) {
  const Patch unison = build_modular_independent_unison();
  Patch lead = build_monophonic_stacked_lead();
  ASSERT_TRUE(lead.play_mode.is_monophonic());
  // Reading through `mono` is valid only for a monophonic play mode, which is why the line above
  // is an assertion that ends the test.
  const MonoConfig& mono = *lead.play_mode.mono;
  EXPECT_EQ(mono.priority, NotePriority::Last);
  EXPECT_TRUE(mono.legato);
  EXPECT_EQ(mono.velocity, LegatoVelocity::KeepInitial);
  EXPECT_EQ(mono.glide_application, GlideApplication::OverlapOnly);
  EXPECT_EQ(mono.glide, (Glide{LinearGlideControls{24.0f, 48.0f}}));
  EXPECT_FALSE(unison.play_mode.is_monophonic());
  // After name and play mode are taken from the unison preset nothing else may differ, so a change
  // to the sound of one must reach the other.
  lead.name = unison.name;
  lead.play_mode = unison.play_mode;
  EXPECT_TRUE(lead == unison);
}

// These presets must bring their own pair of macros in place of a list that has Brightness, and
// not append to it.
TEST(BuiltinPresets, ReplacedMacroListsHaveNoBrightness) {
  for (const Patch& patch : {build_modular_driven_ladder(), build_modular_spectral_voice(),
                             build_modular_state_variable_voice()}) {
    ASSERT_EQ(patch.macros.size(), 2u) << patch.name;
    for (const MacroSpec& m : patch.macros) EXPECT_NE(m.name, "Brightness") << patch.name;
  }
  EXPECT_EQ(build_modular_driven_ladder().macros[1].name, "Drive");
}

// Exactly one cable may reach the output node, and it must come from a VCA whose port 0 is fed by
// node 4. A second cable into the output would let sound go round the VCA. The ids 6 and 4 are
// fixed numbers here, so renumbering these presets breaks the test.
TEST(BuiltinPresets, VcaOnlyPathsToTheOutput) {
  for (const Patch& patch :
       {build_three_row_control_sequence(), build_delayed_pulse_contours(), build_project_synced_sequence()}) {
    std::vector<NodeId> into_output;
    for (const Cable& c : patch.cables) {
      if (c.to.node == 6) into_output.push_back(c.from.node);
    }
    // Must stop the test on failure, because the lines below read element 0.
    ASSERT_EQ(into_output.size(), 1u) << patch.name;
    EXPECT_EQ(node(patch, into_output[0]).kind.code(), NodeKindCode::Vca) << patch.name;
    const bool filter_feeds_vca = std::any_of(patch.cables.begin(), patch.cables.end(), [&](const Cable& c) {
      return c.from.node == 4 && c.to.node == into_output[0] && c.to.port == 0;
    });
    EXPECT_TRUE(filter_feeds_vca) << patch.name;
  }
}

// These performance nodes have no cables at all, and are kept on purpose: neither the builder nor
// a trip through the JSON text may drop a node for being unconnected.
TEST(BuiltinPresets, UnusedPerformanceNodesStay) {
  struct Kept {
    Patch patch;
    NodeId id;
  };
  const Kept kept[] = {{build_clocked_control_bank(), 10},
                       {build_delayed_pulse_contours(), 10},
                       {build_three_row_control_sequence(), 10},
                       {build_fractional_sync_lead(), 7}};
  for (const Kept& k : kept) {
    EXPECT_EQ(node(k.patch, k.id).kind.code(), NodeKindCode::Performance) << k.patch.name;
    for (const Cable& c : k.patch.cables) {
      EXPECT_NE(c.from.node, k.id) << k.patch.name;
      EXPECT_NE(c.to.node, k.id) << k.patch.name;
    }
    const auto text = write_patch_json(k.patch);
    ASSERT_TRUE(text.has_value());
    const auto read = parse_patch_json(*text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->nodes.size(), k.patch.nodes.size());
  }
}

// Node 2 is removed without renumbering, so the ids go from 1 to 3. Closing the gap would change
// the ids that cables refer to.
TEST(BuiltinPresets, NodeTwoIsGoneWithItsCables) {
  for (const Patch& patch : {build_shared_phase_wave_blend(), build_folded_sine_contours()}) {
    for (const NodeSpec& n : patch.nodes) EXPECT_NE(n.id, 2u) << patch.name;
    for (const Cable& c : patch.cables) {
      EXPECT_NE(c.from.node, 2u) << patch.name;
      EXPECT_NE(c.to.node, 2u) << patch.name;
    }
  }
  EXPECT_EQ(node_ids(build_folded_sine_contours()), (std::vector<NodeId>{1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(build_shared_phase_wave_blend().cables.size(), 7u);
}

// Patches compare their lists in order, so the position of a cable or node is part of the
// document. This test fixes counts and a few entries by index; inserting a cable in the middle
// shifts the later ones and fails here.
TEST(BuiltinPresets, GraphsKeepTheirListOrders) {
  const Patch project = build_project_synced_sequence();
  ASSERT_EQ(project.nodes.size(), 18u);
  ASSERT_EQ(project.cables.size(), 19u);
  EXPECT_EQ(project.cables[4], (Cable{{7, 0}, {8, 3}, MappingValue::binary32(8.0f), MappingValue::binary32(-0.5f)}));
  // The last of 19 cables, so this entry fixes the end of the list.
  EXPECT_EQ(project.cables[18].from.node, 18u);
  EXPECT_EQ(project.cables[18].to.port, 11u);
  EXPECT_EQ(parameter(node(project, 17), "value"), 14.0f);

  const Patch routing = build_sequential_pitch_routing();
  EXPECT_EQ(node_ids(routing), (std::vector<NodeId>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_EQ(routing.cables.size(), 16u);
  EXPECT_EQ(routing.cables[5].from, (Endpoint{7, 1}));
  EXPECT_EQ(routing.cables[15].to, (Endpoint{2, 1}));

  const Patch bell = build_modular_phase_bell();
  EXPECT_EQ(bell.cables[5], (Cable{{7, 0}, {1, 3}, MappingValue::binary32(0.1f), MappingValue::binary32(0.0f)}));
  const Patch state_variable = build_modular_state_variable_voice();
  // Written without mapping values, so this cable must carry the defaults of `Cable`, unlike the
  // phase bell cable above.
  EXPECT_EQ(state_variable.cables.back(), (Cable{{4, 6}, {6, 1}}));
}

// --- References nobody here wrote -----------------------------------------

class WrittenPresetFiles {
 public:
  // Writes each preset as a JSON file for the outside programs to read. The process id in the
  // directory name keeps test processes running side by side from overwriting each other. A preset
  // that cannot be written records a failure and is left out of both lists, so `paths_` and
  // `patches_` stay in step.
  WrittenPresetFiles() {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("velloran-presets-{}", ::getpid());
    std::filesystem::create_directories(dir_);
    for (const PresetCase& c : all_presets()) {
      const Patch patch = c.build();
      const auto text = write_patch_json(patch);
      if (!text.has_value()) {
        ADD_FAILURE() << c.name << ": " << text.error().display();
        continue;
      }
      const auto path = dir_ / fmt::format("{}.json", c.id);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before another program opens it.
      std::ofstream(path) << *text;
      paths_.push_back(path.string());
      patches_.push_back(patch);
    }
  }
  // Uses the overload with an error code because an exception leaving a destructor would end the
  // program; a directory that cannot be removed is left behind quietly.
  ~WrittenPresetFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Puts a space before each path, including the first, so the result can be appended straight to
  // a command.
  std::string quoted_paths() const {
    std::string list;
    // Appended in two steps: GCC 12's -O3 -Wrestrict misreads " " + string.
    for (const auto& p : paths_) {
      list += ' ';
      list += test::shell_quote(p);
    }
    return list;
  }
  const std::vector<Patch>& patches() const { return patches_; }
  // Builds the path from the id without checking that the file was written.
  std::string path_of(std::string_view id) const { return (dir_ / fmt::format("{}.json", id)).string(); }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> paths_;
  std::vector<Patch> patches_;
};

// The order nodes, cables, macros must match the order in which jq and the Python script print
// their counts.
std::vector<std::size_t> counts_of(const Patch& p) { return {p.nodes.size(), p.cables.size(), p.macros.size()}; }

// Has two readers that share no code with the writer count the entries of the same files. This
// catches text that the project's own parser accepts but others read differently.
TEST(BuiltinPresetReferences, JqAndPythonReadTheSameCounts) {
  const WrittenPresetFiles files;
  // Stops early if a preset was left out in the constructor.
  ASSERT_EQ(files.patches().size(), all_presets().size());
  // Prints three numbers for each file, in the order the files are named. The `// []` fallback
  // counts a missing cable or macro list as empty, so a document without that key gives 0 and not
  // an error.
  const auto jq = test::run_program(test::shell_quote(VELLORAN_JQ) +
                                    " -r '\"\\(.nodes | length) \\(.cables // [] | length) \\(.macros // [] | length)\"'" +
                                    files.quoted_paths());
  ASSERT_TRUE(jq.succeeded()) << jq.output;
  const auto python = test::run_program(test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " +
                                        test::shell_quote(VELLORAN_PRESET_REFERENCE_SCRIPT) + " counts" +
                                        files.quoted_paths());
  ASSERT_TRUE(python.succeeded()) << python.output;
  const std::vector<double> by_jq = test::parse_numbers(jq.output);
  const std::vector<double> by_python = test::parse_numbers(python.output);
  // The numbers of all files sit in one flat list, so the total must be right before indexing:
  // field j of file i is at 3 * i + j. File 2's cable count, for example, is at 7.
  ASSERT_EQ(by_jq.size(), 3 * files.patches().size()) << jq.output;
  ASSERT_EQ(by_python.size(), 3 * files.patches().size()) << python.output;
  for (std::size_t i = 0; i < files.patches().size(); ++i) {
    const auto expected = counts_of(files.patches()[i]);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(by_jq[3 * i + j], static_cast<double>(expected[j])) << files.patches()[i].name << " field " << j;
      EXPECT_EQ(by_python[3 * i + j], static_cast<double>(expected[j])) << files.patches()[i].name << " field " << j;
    }
  }
}

// Measures the harmonics of the written wavetable with numpy, away from the code that made them.
// The script prints one line for each frame, holding pairs of harmonic number and amplitude.
TEST(BuiltinPresetReferences, NumpyFindsTheSpectrumPadHarmonics) {
  const WrittenPresetFiles files;
  const auto run = test::run_program(test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " +
                                     test::shell_quote(VELLORAN_PRESET_REFERENCE_SCRIPT) + " spectrum " +
                                     test::shell_quote(files.path_of("SpectrumPad")));
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  const int harmonics[] = {1, 8, 32};
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(std::getline(lines, line)) << "frame " << frame;
    const std::vector<double> pairs = test::parse_numbers(line);
    // Two numbers for each harmonic, so 2, 16 and 64 on the three lines. An extra or missing
    // harmonic changes the length and ends the test before the indexing below.
    ASSERT_EQ(pairs.size(), 2u * static_cast<std::size_t>(harmonics[frame])) << "frame " << frame << ": " << line;
    for (int k = 1; k <= harmonics[frame]; ++k) {
      EXPECT_EQ(pairs[2 * (k - 1)], k) << "frame " << frame;
      // Harmonic k has its number at 2 * (k - 1) and its amplitude right after: for k = 8, entry
      // 14 must be 8 and entry 15 about 0.5 / 8 = 0.0625. The tolerance allows for samples stored
      // as floats.
      EXPECT_NEAR(pairs[2 * (k - 1) + 1], 0.5 / k, 1e-6) << "frame " << frame << " harmonic " << k;
    }
  }
}

}  // namespace
}  // namespace velloran::synth
