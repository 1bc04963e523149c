// Presets that replace the warm poly's sound source or rebuild the graph
// around one node kind.

#include "preset_building.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::synth {

using namespace presets;

// Replaces only the first saw; the second one, the mixer, the filter and the envelope of the warm
// poly play on. Two LFOs with the new ids 7 and 8 act through the modulation list instead of
// cables.
Patch build_modulated_partial_contours() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modulated partial contours";
  patch.quality = RenderQuality::X2;
  patch.voice.envelope.release_ms = 1200.0f;
  // Every partial-specific setting but the first level addresses the last
  // of the 64 partials.
  replace_node(patch, make_node(1, NodeKind::additive(64),
                                {{"level", 0.4f},
                                 {"retrigger", 1.0f},
                                 {"partial_ratio_64", 1.5f},
                                 {"partial_level_01", 0.5f},
                                 {"partial_level_64", 0.35f},
                                 {"partial_envelope_amount_64", 1.0f},
                                 {"partial_attack_64", 40.0f},
                                 {"partial_decay_64", 450.0f},
                                 {"partial_sustain_64", 0.4f},
                                 {"partial_release_64", 600.0f},
                                 {"partial_release_curve_64", -2.0f}}));
  patch.nodes.push_back(make_node(7, NodeKind::lfo(LfoShape::Sine), {{"retrigger", 1.0f}, {"rate", 0.8f}}));
  patch.nodes.push_back(make_node(8, NodeKind::lfo(LfoShape::Triangle), {{"retrigger", 1.0f}, {"rate", 1.3f}}));
  // LFO 7 moves both the phase of partial 64 and the filter cutoff, so the two swing together,
  // while LFO 8 bends the partial's ratio at its own rate.
  patch.modulations = {modulation(7, 0, 1, "partial_phase_64", 0.08f), modulation(8, 0, 1, "partial_ratio_64", 0.25f),
                       modulation(7, 0, 4, "cutoff", 600.0f)};
  // Brightness is still in the list, so this macro becomes id 1.
  append_macro(patch, "Partial color", {route(1, "partial_level_64", 0.3f)});
  return patch;
}

// Feeds four outputs of one oscillator into the mixer. Removing node 2 also drops its cable to
// mixer input 1, which frees that input for the second wave; the cable of node 1 stays at position
// 0, where it is overwritten below.
Patch build_shared_phase_wave_blend() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Shared-phase wave blend";
  remove_node(patch, 2);
  replace_node(patch,
               make_node(1, NodeKind::unit(NodeKindCode::MultiWaveOscillator), {{"level", 0.6f}, {"pulse_width", 0.3f}}));
  // C1 now carries the sine output, the other three waves follow it.
  patch.cables[0] = cable(1, 0, 3, 0, 0.35f);
  // The four mixer scales 0.35, 0.25, 0.15 and 0.25 add up to 1.0, so changing one alters the
  // overall level of the blend.
  patch.cables.push_back(cable(1, 1, 3, 1, 0.25f));
  patch.cables.push_back(cable(1, 2, 3, 2, 0.15f));
  patch.cables.push_back(cable(1, 3, 3, 3, 0.25f));
  append_macro(patch, "Pulse color", {route(1, "pulse_width", 0.4f)});
  return patch;
}

// Puts a wavefolder between a single operator and the mixer, then leaves the filter path as it
// was. Node 2 goes first, taking its mixer cable with it, so the folder is the mixer's only
// source.
Patch build_folded_sine_contours() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Folded sine contours";
  remove_node(patch, 2);
  replace_node(patch, make_node(1, NodeKind::unit(NodeKindCode::FmOperator), {{"level", 0.6f}}));
  patch.nodes.push_back(make_node(7, NodeKind::unit(NodeKindCode::Wavefolder),
                                  {{"drive", 4.0f}, {"output_gain", 0.8f}, {"threshold", 0.7f}}));
  patch.nodes.push_back(make_node(8, NodeKind::lfo(LfoShape::Sine), {{"level", 0.15f}, {"rate", 0.23f}}));
  // The mixer now hears the folder, which hears the operator.
  patch.cables[0] = cable(7, 0, 3, 0);
  patch.cables.push_back(cable(1, 0, 7, 0));
  // Envelope 5 also sweeps the filter through the warm poly's own cable, so fold amount and cutoff
  // follow the same contour. LFO 8 shifts only the bias.
  patch.modulations = {modulation(5, 0, 7, "drive", 6.0f), modulation(8, 0, 7, "bias", 1.0f)};
  append_macro(patch, "Fold intensity", {route(7, "drive", 10.0f)});
  return patch;
}

// Two wavetable oscillators, detuned by -8 and +8, read the same bank and share one LFO. Node 4 is
// now that LFO, so the inherited Brightness macro, which targets a cutoff on node 4, has to be
// cleared.
Patch build_modular_spectrum_pad() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular spectrum pad";
  patch.quality = RenderQuality::X4;
  patch.voice.envelope = AdsrConfig{300.0f, 1000.0f, 0.8f, 1500.0f};
  // Id 5 is left out and the output keeps id 6, which is why the inherited patch.output needs no
  // change.
  patch.nodes = {
      make_node(1, NodeKind::wavetable(1), {{"fine", -8.0f}, {"level", 0.5f}, {"position", 0.2f}}),
      make_node(2, NodeKind::wavetable(1), {{"fine", 8.0f}, {"level", 0.5f}, {"position", 0.2f}}),
      make_node(3, NodeKind::unit(NodeKindCode::Mixer)),
      make_node(4, NodeKind::lfo(LfoShape::Sine), {{"level", 0.2f}, {"rate", 0.15f}}),
      make_node(6, NodeKind::unit(NodeKindCode::Output)),
  };
  patch.cables = {cable(1, 0, 3, 0), cable(2, 0, 3, 1), cable(4, 0, 1, 4), cable(4, 0, 2, 4), cable(3, 0, 6, 0)};
  patch.macros.clear();
  // Equal depths keep both oscillators' positions in step as the macro moves.
  append_macro(patch, "Spectrum", {route(1, "position", 0.6f), route(2, "position", 0.6f)});
  // Both oscillators name wavetable 1, the id this bank carries.
  patch.wavetables = {spectrum_pad_wavetable()};
  return patch;
}

// A chain of operators: 5 modulates 2, whose signal passes VCA 3 and then modulates carrier 1.
// Envelope 4 drives the VCA, so the modulation fades on its own contour (decay 600, sustain 0.05)
// while the voice envelope shapes the loudness (decay 1200). The output keeps id 6, as
// patch.output expects.
Patch build_modular_phase_bell() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular phase bell";
  patch.quality = RenderQuality::X4;
  patch.voice.envelope = AdsrConfig{2.0f, 1200.0f, 0.04f, 900.0f};
  patch.nodes = {
      make_node(1, NodeKind::unit(NodeKindCode::FmOperator), {{"phase_mod_depth", 2.3f}}),
      make_node(2, NodeKind::unit(NodeKindCode::FmOperator), {{"ratio", 2.0f}, {"level", 0.9f}}),
      make_node(3, NodeKind::unit(NodeKindCode::Vca)),
      make_node(4, NodeKind::unit(NodeKindCode::Envelope), {{"attack", 2.0f}, {"decay", 600.0f}, {"sustain", 0.05f}}),
      make_node(5, NodeKind::unit(NodeKindCode::FmOperator), {{"ratio", 3.5f}, {"level", 0.5f}}),
      make_node(6, NodeKind::unit(NodeKindCode::Output)),
      make_node(7, NodeKind::unit(NodeKindCode::UnitDelay)),
  };
  // The carrier feeds back into its own phase through the one-sample delay.
  patch.cables = {cable(2, 0, 3, 0), cable(4, 0, 3, 1), cable(3, 0, 1, 3), cable(5, 0, 2, 3),
                  cable(1, 0, 7, 0), cable(7, 0, 1, 3, 0.1f), cable(1, 0, 6, 0)};
  // The warm poly's macro targets a cutoff on node 4, which is an envelope here.
  patch.macros.clear();
  append_macro(patch, "Metal", {route(1, "phase_mod_depth", 3.0f)});
  return patch;
}

// One eight-voice unison node feeds both sides of the output. The voice count 8 appears in the
// node kind, both tables and the loop, so they have to change together.
Patch build_modular_independent_unison() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular independent unison";
  patch.quality = RenderQuality::X2;
  patch.output = 2;
  NodeSpec unison = make_node(1, NodeKind::unison(Waveform::Saw, 8),
                              {{"retrigger", 1.0f},
                               {"unison_detune", 12.0f},
                               {"unison_spread", 0.5f},
                               {"unison_phase_spread", 0.8f}});
  // The fine values repeat every three voices and the levels every four, so no two of the eight
  // voices share the same pair.
  constexpr float kFine[] = {-1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f};
  constexpr float kLevel[] = {0.7f, 0.8f, 0.9f, 1.0f, 0.7f, 0.8f, 0.9f, 1.0f};
  for (std::size_t i = 0; i < 8; ++i) {
    unison = set_member(std::move(unison), ParameterFamily::UnisonFine, i, kFine[i]);
    unison = set_member(std::move(unison), ParameterFamily::UnisonLevel, i, kLevel[i]);
  }
  patch.nodes = {std::move(unison), make_node(2, NodeKind::unit(NodeKindCode::Output))};
  patch.cables = {cable(1, 0, 2, 0), cable(1, 1, 2, 1)};
  patch.macros.clear();
  append_macro(patch, "Width", {route(1, "unison_detune", 30.0f), route(1, "unison_spread", 0.4f)});
  return patch;
}

// Changes only the name and the play mode; the sound, the Width macro and the stereo wiring are
// those of the independent unison.
Patch build_monophonic_stacked_lead() {
  Patch patch = build_modular_independent_unison();
  patch.name = "Monophonic stacked lead";
  MonoConfig config;
  config.priority = NotePriority::Last;
  config.legato = true;
  config.velocity = LegatoVelocity::KeepInitial;
  config.glide_application = GlideApplication::OverlapOnly;
  config.glide = LinearGlideControls{24.0f, 48.0f};
  patch.play_mode = PlayMode::monophonic(config);
  return patch;
}

// Replaces the whole voice as well as the graph: a near-immediate attack, full sustain and a short
// release leave the noise almost unshaped.
Patch build_modular_colored_noise() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular colored noise";
  patch.output = 2;
  patch.voice = VoiceConfig{AdsrConfig{0.5f, 1.0f, 1.0f, 5.0f}, 0.0f, 0.125f};
  patch.nodes = {make_node(1, NodeKind::colored_noise(17), {{"level", 0.03f}, {"retrigger", 1.0f}, {"slope", -6.0f}}),
                 make_node(2, NodeKind::unit(NodeKindCode::Output))};
  // The right input stays unwired and takes the left signal.
  patch.cables = {cable(1, 0, 2, 0)};
  patch.macros.clear();
  // Unlike the other macros here, this one starts away from zero. Depth 12 times 0.24914168 is
  // about 2.99, which added to the node's slope of -6 gives about -3.01.
  append_macro(patch, "Color", {route(1, "slope", 12.0f)}, 0.24914168f);
  return patch;
}

// Swaps only the kind, so level, retrigger and slope stay in the node and the Color macro still
// finds its slope parameter. The new kind therefore has to accept the same parameters and use
// output 0.
Patch build_modular_physical_hz_noise() {
  Patch patch = build_modular_colored_noise();
  patch.name = "Modular physical-Hz noise";
  node_with_id(patch, 1).kind = NodeKind::physical_noise(17);
  return patch;
}

}  // namespace velloran::synth
