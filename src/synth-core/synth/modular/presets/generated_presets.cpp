// Presets whose content is computed: the stretched additive series, its
// per-partial envelopes, the spectral-morph bank and the stereo sample.
// The operation order of each formula fixes its rounded results.

#include <cmath>

#include <fmt/format.h>

#include "preset_building.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::synth {

using namespace presets;

namespace {

// Has to agree with the literal 32 in NodeKind::additive(32), since the member loops and the
// Spectrum macro address partials 0 to 31 of that node.
constexpr std::size_t kGlassPartials = 32;

// Writes ratio, level and phase for each partial. Ratios follow n * sqrt(1 + 0.0007 n²), so high
// partials drift sharp of the harmonic series: partial 1 lands near 1.0003 and partial 32 near
// 41.93 instead of 32. The node is passed in by value and handed back, so the caller has to store
// the result.
NodeSpec with_glass_series(NodeSpec node) {
  for (std::size_t i = 0; i < kGlassPartials; ++i) {
    const float n = static_cast<float>(i + 1);
    const float ratio = std::sqrt((n * 0.0007f) * n + 1.0f) * n;
    // Levels fall as n to the power 1.4: partial 1 gets 0.4 and partial 32 gets 0.4 / 128 =
    // 0.003125.
    const float level = 0.4f / std::pow(n, 1.4f);
    // Start phases cycle through 0, 0.07, 0.14, 0.21 and 0.28, then restart at partial 6.
    const float phase = static_cast<float>(i % 5) * 0.07f;
    node = set_member(std::move(node), ParameterFamily::PartialRatio, i, ratio);
    node = set_member(std::move(node), ParameterFamily::PartialLevel, i, level);
    node = set_member(std::move(node), ParameterFamily::PartialPhase, i, phase);
  }
  return node;
}

NodeSpec with_partial_envelopes(NodeSpec node) {
  for (std::size_t i = 0; i < kGlassPartials; ++i) {
    const float fi = static_cast<float>(i);
    const float k = static_cast<float>(i + 1);
    const std::pair<ParameterFamily, float> values[] = {
        {ParameterFamily::PartialEnvelopeAmount, 1.0f},
        {ParameterFamily::PartialDelay, 4.0f * static_cast<float>(i % 4)},
        {ParameterFamily::PartialAttack, fi * 0.3f + 2.0f},
        {ParameterFamily::PartialHold, static_cast<float>(i % 5)},
        {ParameterFamily::PartialDecay, 40.0f + 5.0f * fi},
        {ParameterFamily::PartialSustain, 0.6f / std::sqrt(k) + 0.2f},
        {ParameterFamily::PartialRelease, 80.0f + 4.0f * fi},
        {ParameterFamily::PartialAttackCurve, -2.0f},
        {ParameterFamily::PartialDecayCurve, -3.0f},
        {ParameterFamily::PartialReleaseCurve, -2.0f},
        {ParameterFamily::PartialEnvelopeRetrigger, 1.0f},
    };
    for (const auto& [family, value] : values) node = set_member(std::move(node), family, i, value);
  }
  return node;
}

// A range test, inclusive at both ends. It depends on the envelope families holding consecutive
// codes from PartialEnvelopeAmount to PartialEnvelopeRetrigger; an unrelated family placed between
// them would be copied into the spectral morph node as well.
bool is_partial_envelope(ParameterId id) {
  return id.code() >= static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeAmount) &&
         id.code() <= static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeRetrigger);
}

}  // namespace

// Builds three single-cycle frames by summing sin(kx)/k up to 1, 8 and 32 harmonics, so the bank
// runs from a pure sine towards a bright saw. Its id 1 is what NodeKind::wavetable(1) refers to in
// the spectrum pad.
WavetableSpec spectrum_pad_wavetable() {
  constexpr std::size_t kFrameLength = 2048;
  constexpr int kHarmonics[] = {1, 8, 32};
  WavetableSpec bank;
  bank.id = 1;
  for (int harmonics : kHarmonics) {
    std::vector<float> frame(kFrameLength);
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      // The last factor is exactly 1/2048, so one frame spans one period without repeating its
      // first point at the end: i = 1024 gives pi. It has to change together with kFrameLength.
      const double x = static_cast<double>(i) * 6.283185307179586 * 0.00048828125;
      double s = 0.0;
      for (int k = 1; k <= harmonics; ++k) s += std::sin(static_cast<double>(k) * x) / static_cast<double>(k);
      // The sum runs in double and is narrowed once. Halving keeps the frames inside ±1, because
      // the partial sums of this series stay below about 1.86.
      frame[i] = static_cast<float>(s) * 0.5f;
    }
    bank.frames.push_back(std::move(frame));
  }
  return bank;
}

// Computes five frames of 32 partials each. The partial count and the id 1 match the arguments of
// NodeKind::spectral_morph(32, 1, ...), so a change here needs the same change there.
SpectrumSpec spectral_morph_spectrum() {
  constexpr std::size_t kFrames = 5;
  constexpr std::size_t kPartials = 32;
  SpectrumSpec bank;
  bank.id = 1;
  for (std::size_t f = 0; f < kFrames; ++f) {
    const float e = static_cast<float>(f);
    std::vector<SpectralPartial> frame(kPartials);
    for (std::size_t i = 0; i < kPartials; ++i) {
      const float n = static_cast<float>(i + 1);
      // The negative sign falls on every third partial and moves down by one index per frame:
      // indices 0, 3, 6 in frame 0, then 2, 5, 8 in frame 1. Levels therefore change sign between
      // frames as well as size.
      const float s = (i + f) % 3 == 0 ? -0.3f : 0.3f;
      // Frame 0 is exactly harmonic because e is 0. The stretch grows with the frame: in frame 4,
      // partial 32 has ratio 32 * 1.00896, about 32.29.
      frame[i].ratio = ((e * 0.00007f) * n + 1.0f) * n;
      frame[i].level = ((e * 0.15f + 0.4f) * s) / std::pow(n, 1.4f);
      // The phase slope is centred on frame 2, where all phases are 0. At index 6 it reaches -0.84
      // in frame 0 and +0.84 in frame 4.
      frame[i].phase = static_cast<float>(i % 7) * ((e - 2.0f) * 0.07f);
    }
    bank.frames.push_back(std::move(frame));
  }
  return bank;
}

// Synthesises half a second of interleaved stereo (24000 frames at 48000 per second). The time
// step below uses the literal 48000.0, so it has to follow sample_rate.
SampleSpec sampled_preset_sample() {
  constexpr std::size_t kFrames = 24000;
  SampleSpec sample;
  sample.id = 1;
  sample.sample_rate = 48000;
  sample.root_frequency = 220.0f;
  sample.channels = 2;
  sample.edge = SampleEdge::Clamp;
  sample.reduction = SampleReduction::OrderedF64;
  sample.pcm.resize(kFrames * 2);
  for (std::size_t a = 0; a < kFrames; ++a) {
    const double t = static_cast<double>(a) / 48000.0;
    // A 2 Hz gain swing between 1.0 and 0.4. It completes one whole cycle in the half second, so
    // the gain ends where it began.
    const double g = std::cos(t * 12.566370614359172) * 0.3 + 0.7;
    // The factor is 2 pi * 220, matching root_frequency. The fundamental makes 110 whole cycles,
    // but the 3.01 and 4.03 overtones make 331.1 and 443.3, so they don't close at the end of the
    // sample.
    const double phi = t * 1382.300767579509;
    const double left = (std::sin(phi * 3.01) * 0.06 + std::sin(phi) * 0.25) * g;
    const double right = (std::sin(phi * 4.03) * 0.05 + std::sin(phi + 0.31) * 0.21) * g;
    sample.pcm[2 * a] = static_cast<float>(left);
    sample.pcm[2 * a + 1] = static_cast<float>(right);
  }
  return sample;
}

// Keeps the warm poly's schema, precision, voice and play mode but swaps the whole graph. The
// output id has to move from 6 to 2 with it, and the inherited macro has to go because its target,
// node 4, no longer exists.
Patch build_modular_additive_glass() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular additive glass";
  patch.quality = RenderQuality::X2;
  patch.output = 2;
  patch.nodes = {with_glass_series(make_node(1, NodeKind::additive(32), {{"retrigger", 1.0f}})),
                 make_node(2, NodeKind::unit(NodeKindCode::Output))};
  patch.cables = {cable(1, 0, 2, 0)};
  patch.macros.clear();
  std::vector<MacroRoute> routes;
  // Starts at index 1, so the macro leaves the fundamental's level alone. Depth shrinks with the
  // partial number: 0.15 for the second, 0.009375 for the 32nd.
  for (std::size_t i = 1; i < kGlassPartials; ++i) {
    routes.push_back(route(1, ParameterId(ParameterFamily::PartialLevel, static_cast<std::uint8_t>(i)),
                           0.3f / static_cast<float>(i + 1)));
  }
  append_macro(patch, "Spectrum", std::move(routes));
  return patch;
}

Patch build_modular_evolving_additive_contours() {
  Patch patch = build_modular_additive_glass();
  patch.name = "Modular evolving additive contours";
  patch.voice.envelope.release_ms = 400.0f;
  NodeSpec& additive = node_with_id(patch, 1);
  additive = with_partial_envelopes(std::move(additive));
  return patch;
}

// Swaps the additive node for a spectral morph with the same id, so the cable from node 1 to the
// output still fits. The inherited Spectrum macro is dropped because it addresses partial levels,
// which now come from the bank.
Patch build_modular_spectral_morph(SpectralInterpolation interpolation) {
  Patch patch = build_modular_evolving_additive_contours();
  patch.name = fmt::format("Modular spectral morph {}", display_word(interpolation));
  patch.spectra = {spectral_morph_spectrum()};
  // The bank supplies ratios, levels and phases; the node keeps its
  // retrigger and the per-partial envelopes.
  const NodeSpec& additive = node_with_id(patch, 1);
  NodeSpec morph = make_node(1, NodeKind::spectral_morph(32, 1, interpolation));
  // This copy has to finish before replace_node, because additive refers to the very slot that
  // gets overwritten.
  for (const auto& entry : additive.parameters.binary32_entries()) {
    if (entry.id == ParameterId(FixedParameter::Retrigger) || is_partial_envelope(entry.id)) {
      morph = with_node_parameter(std::move(morph), entry.id, entry.value);
    }
  }
  replace_node(patch, std::move(morph));
  patch.nodes.push_back(
      make_node(3, NodeKind::lfo(LfoShape::Sine), {{"level", 0.4f}, {"rate", 0.13f}, {"offset", 0.5f}}));
  patch.cables = {cable(1, 0, 2, 0), cable(3, 0, 1, 5)};
  patch.macros.clear();
  append_macro(patch, "Morph scan", {route(1, "morph_position", 1.0f)});
  return patch;
}

// Common base for the sample loop and the grain cloud. The given kind has to read sample 1 and
// offer two outputs, as both are wired to the output node. It leaves the warm poly's name and an
// empty macro list, so callers set the name and append their own macro.
Patch build_sampled_preset_patch(NodeKind kind) {
  Patch patch = build_modular_warm_poly();
  patch.nodes = {make_node(1, kind), make_node(2, NodeKind::unit(NodeKindCode::Output))};
  patch.cables = {cable(1, 0, 2, 0), cable(1, 1, 2, 1)};
  patch.samples = {sampled_preset_sample()};
  patch.macros.clear();
  patch.voice.envelope = AdsrConfig{5.0f, 100.0f, 0.8f, 200.0f};
  patch.output = 2;
  patch.quality = RenderQuality::X1;
  return patch;
}

Patch build_modular_stereo_sample_loop() {
  Patch patch = build_sampled_preset_patch(NodeKind::sample_player(1));
  patch.name = "Modular stereo sample loop";
  NodeSpec& player = node_with_id(patch, 1);
  player = set_parameters(std::move(player), {{"loop_mode", 1.0f}, {"crossfade", 12.0f}});
  append_macro(patch, "Read position", {route(1, "position", 0.2f)});
  return patch;
}

Patch build_modular_stereo_grain_cloud() {
  Patch patch = build_sampled_preset_patch(NodeKind::granular(1, 16));
  patch.name = "Modular stereo grain cloud";
  NodeSpec& cloud = node_with_id(patch, 1);
  cloud = set_parameters(std::move(cloud), {{"level", 0.25f},
                                            {"rate", 32.0f},
                                            {"grain_size", 100.0f},
                                            {"grain_position_spread", 0.08f},
                                            {"grain_pitch_spread", 35.0f},
                                            {"grain_pan_spread", 0.5f},
                                            {"grain_size_spread", 0.15f},
                                            {"grain_timing_spread", 0.2f},
                                            {"grain_boundary_mode", 1.0f},
                                            {"random_seed", 314159.0f},
                                            {"scan_rate", 0.07f}});
  append_macro(patch, "Scan", {route(1, "position", 0.4f)});
  return patch;
}

}  // namespace velloran::synth
