// The twelve session sounds: each reshapes one built-in preset into a
// playable instrument with two performance macros.

#include "base/result.hpp"
#include "session_building.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::sound_design::factory {

using synth::AdsrConfig;
using synth::NodeKind;
using synth::NodeKindCode;
using synth::Patch;
using synth::RenderQuality;
using synth::Waveform;

namespace {

// Node ids mean whatever the chosen base gives them. Here node 4 takes decay, sustain and release,
// so the values are written directly instead of through set_factory_filter_envelope, which expects
// cutoff and resonance on node 4 and the envelope on node 5.
Patch felt_tines() {
  Patch p = synth::build_modular_phase_bell();
  write_factory_node_parameters(p, 1, {{"phase_mod_depth", 1.35f}, {"level", 0.76f}});
  write_factory_node_parameters(p, 2, {{"ratio", 2.002f}, {"level", 0.72f}, {"phase_mod_depth", 1.6f}});
  write_factory_node_parameters(p, 4, {{"decay", 195.0f}, {"sustain", 0.023f}, {"release", 85.0f}});
  write_factory_node_parameters(p, 5, {{"ratio", 7.01f}, {"level", 0.22f}});
  // The LFO has to be in the node list before the next line names it as a source, because a step
  // that names an absent node stops the program.
  p.nodes.push_back(session_lfo_node(8, 4.8f, 0.45f));
  add_factory_modulation(p, 8, 1, "level", 0.12f);
  // Tremolo routes to the LFO's own level and rate, so the modulation scale of 0.12 into node 1
  // stays as written while the macro changes what feeds it.
  finish_session_sound(p, AdsrConfig{3.0f, 1060.0f, 0.13f, 390.0f},
                       {"Mallet", {{1, "phase_mod_depth", 2.7f}, {5, "level", 0.22f}}},
                       {"Tremolo", {{8, "level", 0.55f}, {8, "rate", 2.6f}}}, 0.69f);
  name_session_sound(p, "Felt Tines");
  return p;
}

Patch reed_choir() {
  Patch p = synth::build_modular_warm_poly();
  p.quality = RenderQuality::X2;
  // The first argument after the patch is a list position and the spec carries the node id, so
  // position 0 receives id 1. Cables and modulations refer to ids; giving the replacement another
  // id would leave them naming the old one.
  replace_node_at(p, 0, session_oscillator_node(1, Waveform::Pulse, 0.0f, -3.0f, 0.43f, 0.38f));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Triangle, 0.0f, 4.0f, 0.51f));
  set_factory_filter_envelope(p, 770.0f, 0.27f, 64.0f, 260.0f, 0.56f, 180.0f, 15.0f);
  p.nodes.push_back(session_lfo_node(7, 4.4f, 0.39f));
  // Only node 2's fine tuning follows the LFO. Node 1 holds its pitch and gets pulse width
  // movement instead, so the vibrato is heard as one oscillator moving against a steady one.
  add_factory_modulation(p, 7, 2, "fine", 9.0f);
  // This needs node 1 to be the Pulse oscillator placed above; the Triangle on node 2 is built
  // without a pulse width.
  add_factory_modulation(p, 7, 1, "pulse_width", 0.05f);
  finish_session_sound(p, AdsrConfig{24.0f, 480.0f, 0.74f, 265.0f},
                       {"Breath", {{4, "cutoff", 1700.0f}, {1, "pulse_width", -0.19f}}},
                       {"Vibrato", {{7, "level", 0.61f}, {7, "rate", 1.2f}}}, 0.41f);
  name_session_sound(p, "Reed Choir");
  return p;
}

Patch dub_anchor() {
  Patch p = synth::build_modular_driven_ladder();
  replace_node_at(p, 0, session_oscillator_node(1, Waveform::Pulse, 0.0f, 0.0f, 0.54f, 0.41f));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Sine, -12.0f, 0.0f, 0.61f));
  set_factory_filter_envelope(p, 187.0f, 0.32f, 2.0f, 166.0f, 0.14f, 80.0f, 24.0f);
  write_factory_node_parameters(p, 4, {{"drive", 3.5f}, {"passband_compensation", 0.56f}, {"output_gain", -5.0f}});
  // Builds a whole second preset just to take its play mode; the rest of that temporary patch is
  // dropped.
  p.play_mode = synth::build_monophonic_stacked_lead().play_mode;
  // Weight uses depths of opposite sign, 0.28 on node 2 and -0.18 on node 1, so one control shifts
  // the balance towards the lower oscillator instead of raising both.
  finish_session_sound(p, AdsrConfig{3.0f, 395.0f, 0.58f, 128.0f},
                       {"Weight", {{2, "level", 0.28f}, {1, "level", -0.18f}}},
                       {"Pluck", {{4, "cutoff", 188.0f}, {5, "decay", 266.0f}, {4, "resonance", 0.24f}}}, 1.16f);
  name_session_sound(p, "Dub Anchor");
  return p;
}

Patch split_rail() {
  Patch p = synth::build_folded_sine_contours();
  p.quality = RenderQuality::X4;
  // Adds a node instead of replacing one, so id 2 must be free in this base. The cable below can
  // only be added once the node is there.
  p.nodes.push_back(session_oscillator_node(2, Waveform::Sine, -12.0f, 0.0f, 0.46f));
  add_cable(p, 2, 0, 3, 1, 1.0f);
  write_factory_node_parameters(p, 7, {{"drive", 2.1f}, {"threshold", 0.82f}, {"output_gain", 0.45f}});
  write_factory_node_parameters(p, 8, {{"rate", 0.67f}, {"level", 0.08f}});
  set_factory_filter_envelope(p, 382.0f, 0.22f, 5.0f, 325.0f, 0.12f, 105.0f, 26.0f);
  finish_session_sound(p, AdsrConfig{4.0f, 455.0f, 0.48f, 138.0f},
                       {"Fold", {{7, "drive", 4.8f}, {4, "cutoff", 610.0f}}},
                       {"Movement", {{8, "rate", 2.4f}, {8, "level", 0.19f}}}, 0.88f);
  name_session_sound(p, "Split Rail");
  return p;
}

Patch silk_portamento() {
  Patch p = synth::build_modular_warm_poly();
  p.play_mode = synth::build_monophonic_stacked_lead().play_mode;
  p.quality = RenderQuality::X2;
  replace_node_at(p, 0, session_oscillator_node(1, Waveform::Triangle, 0.0f, 0.0f, 0.79f));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Pulse, 12.0f, -5.0f, 0.17f, 0.23f));
  set_factory_filter_envelope(p, 1460.0f, 0.17f, 101.0f, 242.0f, 0.32f, 100.0f, 12.0f);
  p.nodes.push_back(session_lfo_node(7, 5.3f, 0.28f));
  // Both oscillators get the same scale of 14, so the vibrato moves them together and the detune
  // between them (0 against -5) is kept.
  add_factory_modulation(p, 7, 1, "fine", 14.0f);
  add_factory_modulation(p, 7, 2, "fine", 14.0f);
  // Silk has negative depths: turning it up lowers the cutoff from 1460 and takes level away from
  // the pulse oscillator.
  finish_session_sound(p, AdsrConfig{17.0f, 220.0f, 0.78f, 214.0f},
                       {"Silk", {{4, "cutoff", -680.0f}, {2, "level", -0.12f}}},
                       {"Vibrato", {{7, "level", 0.72f}, {2, "pulse_width", 0.23f}}}, 0.425f);
  name_session_sound(p, "Silk Portamento");
  return p;
}

Patch sync_flare() {
  Patch p = synth::build_fractional_sync_lead();
  // Runs before the replacement below because replace_node_at counts positions in the list as it
  // then stands, and removing a node moves those after it forward.
  remove_nodes_of_kind(p, NodeKindCode::Performance);
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Saw, 0.0f, -6.0f, 0.24f));
  write_factory_node_parameters(p, 1, {{"follower_ratio", 1.32f}, {"level", 0.62f}});
  set_factory_filter_envelope(p, 1720.0f, 0.29f, 3.0f, 368.0f, 0.21f, 197.0f, 19.0f);
  // Node 5 now drives the sync ratio as well as the filter cutoff. The Flare macro's route to node
  // 5's decay therefore stretches both sweeps at once.
  add_factory_modulation(p, 5, 1, "follower_ratio", 2.7f);
  finish_session_sound(p, AdsrConfig{4.0f, 343.0f, 0.69f, 235.0f},
                       {"Flare", {{1, "follower_ratio", 2.4f}, {5, "decay", 485.0f}}},
                       {"Bright edge", {{4, "resonance", 0.29f}, {4, "cutoff", 1340.0f}}}, 0.66f);
  name_session_sound(p, "Sync Flare");
  return p;
}

Patch night_ferry() {
  Patch p = synth::build_modular_spectrum_pad();
  write_factory_node_parameters(p, 1, {{"position", 0.31f}, {"fine", -4.0f}});
  write_factory_node_parameters(p, 2, {{"position", 0.58f}, {"fine", 5.0f}, {"coarse", 12.0f}, {"level", 0.29f}});
  write_factory_node_parameters(p, 4, {{"rate", 0.087f}, {"level", 0.24f}});
  // Clears node 3's outputs and node 2's inputs to make room for the new wiring. It must come
  // before the add_cable calls: run later, it would also delete the new cables 4 to 2 and 3 to 5.
  std::erase_if(p.cables, [](const synth::Cable& c) { return c.from.node == 3 || c.to.node == 2; });
  synth::NodeSpec filter;
  filter.id = 5;
  filter.kind = NodeKind::filter(synth::FilterMode::Lowpass);
  // The filter joins the patch with id 5, so its parameters and cables can be written only after
  // this line. In this sound node 4 is a modulation source and not the filter, which rules out
  // set_factory_filter_envelope.
  p.nodes.push_back(std::move(filter));
  write_factory_node_parameters(p, 5, {{"cutoff", 1850.0f}, {"resonance", 0.22f}, {"key_tracking", 0.45f}});
  // Node 4 feeds node 2 with a negative scale, so its movement arrives there inverted.
  add_cable(p, 4, 0, 2, 4, -1.0f);
  // This cable and the next put the filter in series, giving the path 3 to 5 to 6.
  add_cable(p, 3, 0, 5, 0, 1.0f);
  add_cable(p, 5, 0, 6, 0, 1.0f);
  add_cable(p, 4, 0, 5, 1, 22.0f);
  finish_session_sound(p, AdsrConfig{364.0f, 1720.0f, 0.86f, 2090.0f},
                       {"Drift", {{4, "rate", 0.27f}, {1, "fine", -6.0f}, {2, "fine", 6.0f}}},
                       {"Horizon", {{5, "cutoff", 3410.0f}, {1, "position", 0.27f}, {2, "level", 0.12f}}}, 0.84f);
  name_session_sound(p, "Night Ferry");
  return p;
}

Patch halo_strings() {
  Patch p = synth::build_modular_warm_poly();
  p.quality = RenderQuality::X2;
  // Some ratios sit slightly off whole numbers. On a 200 Hz note, 3.006 gives 601.2 Hz instead of
  // 600, so that partial slowly drifts against the exact ones.
  constexpr PartialRow kRows[6] = {{1.0f, 0.52f, 42.0f, 1000.0f},    {1.996f, 0.26f, 138.0f, 1440.0f},
                                   {3.006f, 0.14f, 288.0f, 1540.0f}, {4.0f, 0.064f, 197.0f, 1650.0f},
                                   {5.012f, 0.09f, 471.0f, 1220.0f}, {7.0f, 0.048f, 636.0f, 690.0f}};
  replace_node_at(p, 0, additive_partials_node(0.81f, kRows));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Saw, 0.0f, -6.0f, 0.23f));
  p.nodes.push_back(session_lfo_node(7, 0.33f, 0.45f));
  add_factory_modulation(p, 7, 2, "fine", 6.0f);
  add_factory_modulation(p, 7, 1, "partial_level_05", 0.072f);
  set_factory_filter_envelope(p, 1250.0f, 0.13f, 510.0f, 1600.0f, 0.49f, 820.0f, 16.0f);
  finish_session_sound(p, AdsrConfig{162.0f, 900.0f, 0.84f, 1380.0f},
                       {"Shimmer", {{1, "partial_level_06", 0.14f}, {4, "cutoff", 2370.0f}}},
                       {"Spread", {{7, "level", 0.55f}, {2, "fine", -8.0f}}}, 0.47f);
  name_session_sound(p, "Halo Strings");
  return p;
}

Patch glass_steps() {
  Patch p = synth::build_project_synced_sequence();
  replace_node_at(p, 0, session_oscillator_node(1, Waveform::Triangle, 0.0f, 0.0f, 0.73f));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Sine, 12.0f, 2.0f, 0.36f));
  constexpr float kSteps[8] = {0.0f, 12.0f, 7.0f, 16.0f, 14.0f, 7.0f, 19.0f, 12.0f};
  // The eight sequence values live in nodes 11 to 18, one each: k = 3 writes 16 to node 14. A base
  // without one of these nodes stops the program.
  for (synth::NodeId k = 0; k < 8; ++k) write_factory_node_parameters(p, 11 + k, {{"value", kSteps[k]}});
  set_factory_filter_envelope(p, 1470.0f, 0.12f, 2.0f, 117.0f, 0.09f, 64.0f, 21.0f);
  // Ring time acts on node 5, the filter envelope. It changes how long the filter stays open,
  // while the voice envelope keeps its own timing.
  finish_session_sound(p, AdsrConfig{4.0f, 100.0f, 0.95f, 156.0f},
                       {"Chime", {{2, "level", 0.29f}, {4, "cutoff", 1780.0f}}},
                       {"Ring time", {{5, "decay", 270.0f}, {5, "sustain", 0.22f}}}, 1.02f);
  name_session_sound(p, "Glass Steps");
  return p;
}

Patch skip_circuit() {
  using synth::ParameterFamily;
  Patch p = synth::build_three_row_control_sequence();
  remove_nodes_of_kind(p, NodeKindCode::Performance);
  replace_node_at(p, 0, session_oscillator_node(1, Waveform::Pulse, -12.0f, 0.0f, 0.46f, 0.26f));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Saw, 0.0f, -2.0f, 0.28f));
  // Also guards the loop below, which would silently do nothing without a node 7; this call stops
  // the program instead.
  write_factory_node_parameters(p, 7, {{"rate", 6.4f}});
  // step: value1, value2, value3, time scale
  constexpr float kStages[8][4] = {{0.0f, 0.0f, 1.0f, 1.5f},    {0.0f, 8.0f, 0.48f, 0.5f}, {7.0f, 15.0f, 0.82f, 1.0f},
                                   {10.0f, -5.0f, 0.37f, 0.5f}, {12.0f, 8.0f, 0.87f, 1.5f}, {7.0f, 4.0f, 0.48f, 0.5f},
                                   {3.0f, 9.0f, 0.91f, 1.0f},   {5.0f, -7.0f, 0.51f, 1.5f}};
  // The order must match the columns of kStages, since the same index f picks both the family and
  // the value.
  constexpr ParameterFamily kFamilies[4] = {ParameterFamily::StageValue1, ParameterFamily::StageValue2,
                                            ParameterFamily::StageValue3, ParameterFamily::StageTimeScale};
  for (synth::NodeSpec& node : p.nodes) {
    if (node.id != 7) continue;
    for (std::uint8_t step = 0; step < 8; ++step) {
      for (std::size_t f = 0; f < 4; ++f) {
        // A stage parameter is addressed by family and zero-based step. For step 2 the four passes
        // write 7, 15, 0.82 and 1.0. The node is moved into the call and replaced by the result,
        // so each write builds on the one before.
        node = synth::with_node_parameter(std::move(node), synth::ParameterId(kFamilies[f], step), kStages[step][f]);
      }
    }
  }
  set_factory_filter_envelope(p, 426.0f, 0.31f, 1.0f, 118.0f, 0.31f, 60.0f, 23.0f);
  finish_session_sound(p, AdsrConfig{3.0f, 230.0f, 0.95f, 109.0f},
                       {"Pace", {{7, "rate", 4.0f}, {5, "decay", -40.0f}}},
                       {"Accent", {{4, "resonance", 0.21f}, {4, "cutoff", 790.0f}, {1, "pulse_width", 0.14f}}}, 1.13f);
  name_session_sound(p, "Skip Circuit");
  return p;
}

Patch rain_chimes() {
  Patch p = synth::build_modular_warm_poly();
  p.quality = RenderQuality::X2;
  constexpr PartialRow kRows[6] = {{1.0f, 0.55f, 2.0f, 1490.0f},  {2.71f, 0.25f, 15.0f, 1270.0f},
                                   {4.03f, 0.17f, 4.0f, 730.0f},  {5.46f, 0.11f, 32.0f, 495.0f},
                                   {7.18f, 0.077f, 8.0f, 218.0f}, {9.28f, 0.061f, 43.0f, 390.0f}};
  // With a sustain of 0 the partials die away even while the key is held. The voice envelope below
  // also has sustain 0, which silences the sine on node 2, as it has no such decay of its own.
  replace_node_at(p, 0, additive_partials_node(0.0f, kRows));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Sine, 19.0f, 5.0f, 0.11f));
  p.nodes.push_back(session_lfo_node(7, 1.7f, 0.54f));
  add_factory_modulation(p, 7, 2, "level", 0.09f);
  set_factory_filter_envelope(p, 3180.0f, 0.17f, 3.0f, 386.0f, 0.09f, 440.0f, 13.0f);
  finish_session_sound(
      p, AdsrConfig{2.0f, 1930.0f, 0.0f, 1610.0f},
      {"Strike", {{1, "partial_level_05", 0.18f}, {1, "partial_level_06", 0.09f}, {4, "cutoff", 3400.0f}}},
      {"Ripple", {{7, "rate", 4.0f}, {2, "level", 0.14f}}}, 1.02f);
  name_session_sound(p, "Rain Chimes");
  return p;
}

Patch jet_bloom() {
  Patch p = synth::build_modular_warm_poly();
  synth::NodeSpec noise;
  noise.id = 1;
  noise.kind = NodeKind::unit(NodeKindCode::Noise);
  noise = synth::with_node_parameter(std::move(noise), factory_parameter("level"), 0.52f);
  replace_node_at(p, 0, std::move(noise));
  replace_node_at(p, 1, session_oscillator_node(2, Waveform::Saw, -12.0f, 0.0f, 0.23f));
  synth::NodeSpec filter;
  filter.id = 4;
  filter.kind = NodeKind::filter(synth::FilterMode::Bandpass);
  filter = synth::with_node_parameter(std::move(filter), factory_parameter("key_tracking"), 0.28f);
  // Keeps id 4, so the base's cable from node 5 still reaches the new filter. Must precede
  // set_factory_filter_envelope, which writes cutoff and resonance to node 4 and would otherwise
  // set them on the node being replaced.
  replace_node_at(p, 3, std::move(filter));
  p.nodes.push_back(session_lfo_node(7, 0.42f, 0.32f));
  add_cable(p, 7, 0, 4, 1, 8.0f);
  set_factory_filter_envelope(p, 293.0f, 0.49f, 1530.0f, 1250.0f, 0.16f, 960.0f, 46.0f);
  // The filter envelope also bends node 2's coarse tuning, so its pitch moves with the filter
  // sweep.
  add_factory_modulation(p, 5, 2, "coarse", 12.0f);
  finish_session_sound(p, AdsrConfig{128.0f, 1830.0f, 0.43f, 905.0f},
                       {"Gust", {{7, "level", 0.55f}, {7, "rate", 1.4f}, {1, "level", 0.22f}}},
                       {"Lift", {{4, "cutoff", 483.0f}, {2, "level", 0.17f}}}, 1.83f);
  name_session_sound(p, "Jet Bloom");
  return p;
}

}  // namespace

// Builds a fresh patch on each call and returns it by value, so a caller may change its copy
// freely. A new sound needs its own case here.
Patch build_session_sound(std::size_t index) {
  switch (index) {
    case 28: return felt_tines();
    case 29: return reed_choir();
    case 30: return dub_anchor();
    case 31: return split_rail();
    case 32: return silk_portamento();
    case 33: return sync_flare();
    case 34: return night_ferry();
    case 35: return halo_strings();
    case 36: return glass_steps();
    case 37: return skip_circuit();
    case 38: return rain_chimes();
    case 39: return jet_bloom();
    // An index outside 28 to 39 is a caller's mistake and ends in a panic; no patch is returned on
    // this path.
    default: base::panic("factory session sound index");
  }
}

}  // namespace velloran::sound_design::factory
