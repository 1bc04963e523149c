// The warm poly and the presets that keep its subtractive core: two
// detuned saws, a mixer, a filter swept by an envelope, output node 6.

#include <fmt/format.h>

#include "preset_building.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::synth {

using namespace presets;

namespace {

// Positions of the warm poly's cables C1..C5 in its list.
constexpr std::size_t kC4 = 3;
// These positions hold only while the first five cables keep their order. remove_node can shift
// them down, so use them before such an edit.
constexpr std::size_t kC5 = 4;

// Adds at the end, so the positions of existing cables, kC4 and kC5 included, stay valid.
void append_cables(Patch& patch, std::initializer_list<Cable> cables) {
  patch.cables.insert(patch.cables.end(), cables.begin(), cables.end());
}

}  // namespace

// The base that the other presets start from and then edit. They rely on its node ids (1 and 2
// saws, 3 mixer, 4 filter, 5 envelope, 6 output), on its cable order and on Brightness being macro
// 0, so a change to any of these reaches presets in the other preset files too.
Patch build_modular_warm_poly() {
  Patch patch;
  patch.schema_version = 27;
  patch.control_precision = ControlPrecision::Precise;
  patch.name = "Modular warm poly";
  patch.nodes = {
      make_node(1, NodeKind::oscillator(Waveform::Saw), {{"fine", -7.0f}, {"level", 0.5f}}),
      make_node(2, NodeKind::oscillator(Waveform::Saw), {{"fine", 7.0f}, {"level", 0.5f}}),
      make_node(3, NodeKind::unit(NodeKindCode::Mixer)),
      make_node(4, NodeKind::filter(FilterMode::Lowpass), {{"key_tracking", 0.5f}}),
      make_node(5, NodeKind::unit(NodeKindCode::Envelope), {{"decay", 350.0f}, {"sustain", 0.3f}}),
      make_node(6, NodeKind::unit(NodeKindCode::Output)),
  };
  // In order C1 to C5: both saws into the mixer, mixer into the filter, envelope into filter input
  // 1 at scale 30, filter into the output. kC4 and kC5 pick out the last two by position.
  patch.cables = {cable(1, 0, 3, 0), cable(2, 0, 3, 1), cable(3, 0, 4, 0), cable(5, 0, 4, 1, 30.0f),
                  cable(4, 0, 6, 0)};
  // Has to name the output node's id; builders that lay out a smaller graph set it again.
  patch.output = 6;
  patch.voice = VoiceConfig{AdsrConfig{5.0f, 150.0f, 0.7f, 250.0f}, 1.0f, 0.5f};
  patch.play_mode = PlayMode::polyphonic();
  append_macro(patch, "Brightness", {brightness_route()});
  patch.quality = RenderQuality::X1;
  return patch;
}

// Swaps the filter and the envelope under their old ids, so the wiring stays. The cutoff starts
// low at 180 and the envelope cable is raised from 30 to 42, which leaves more of the opening to
// the envelope's short decay.
Patch build_modular_driven_ladder() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular driven ladder";
  patch.quality = RenderQuality::X4;
  replace_node(patch, make_node(4, NodeKind::ladder_filter(LadderMode::Lowpass),
                                {{"cutoff", 180.0f},
                                 {"resonance", 0.7f},
                                 {"key_tracking", 0.5f},
                                 {"drive", 6.0f},
                                 {"passband_compensation", 0.5f},
                                 {"output_gain", -9.0f}}));
  replace_node(patch, make_node(5, NodeKind::unit(NodeKindCode::Envelope),
                                {{"attack", 1.0f}, {"decay", 180.0f}, {"sustain", 0.08f}, {"release", 120.0f}}));
  replace_cable(patch, kC4, cable(5, 0, 4, 1, 42.0f));
  // Brightness would still find a cutoff on node 4, but with a depth of 8000; Open takes its place
  // with 2400 and becomes macro 0.
  patch.macros.clear();
  append_macro(patch, "Open", {route(4, "cutoff", 2400.0f)});
  append_macro(patch, "Drive", {route(4, "drive", 12.0f)});
  return patch;
}

// Turns node 4 into a filter bank and node 5 from an envelope into an LFO. The peaks at bands 5 to
// 7 and 9 to 10 give the voice its fixed colour. Since the bank has no cutoff setting here, the
// Brightness macro is cleared.
Patch build_modular_spectral_voice() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular spectral voice";
  patch.quality = RenderQuality::X4;
  replace_node(patch, make_node(4, NodeKind::unit(NodeKindCode::FilterBank),
                                {{"output_gain", -3.0f}, {"quality", 4.0f},  {"band01", 0.1f},  {"band02", 0.05f},
                                 {"band03", 0.05f},      {"band04", 0.05f},  {"band05", 0.4f},  {"band06", 0.7f},
                                 {"band07", 0.5f},       {"band08", 0.05f},  {"band09", 0.4f},  {"band10", 0.7f},
                                 {"band11", 0.2f},       {"band12", 0.05f},  {"band13", 0.05f}, {"band14", 0.05f}}));
  replace_node(patch, make_node(5, NodeKind::lfo(LfoShape::Sine), {{"level", 0.2f}, {"rate", 0.3f}}));
  // The old C4 went to filter input 1 at scale 30; the LFO goes to input 10 of the bank at scale 1
  // instead.
  replace_cable(patch, kC4, cable(5, 0, 4, 10));
  patch.macros.clear();
  // The depths move the peaks against each other. Added in full to the band settings, they take
  // band05 from 0.4 to 1.0, band06 from 0.7 to 0.3, band10 from 0.7 to 1.3 and band11 from 0.2 to
  // 0.05.
  append_macro(patch, "Shape",
               {route(4, "band05", 0.6f), route(4, "band06", -0.4f), route(4, "band10", 0.6f),
                route(4, "band11", -0.15f)});
  // A negative depth: added in full, it takes quality from 4 down to 1.
  append_macro(patch, "Width", {route(4, "quality", -3.0f)});
  return patch;
}

// Keeps the envelope and its cable into filter input 1, and mixes the three filter responses by
// gain. The two output inputs take different filter outputs, 0 and 6, so the sides differ.
Patch build_modular_state_variable_voice() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Modular state-variable voice";
  patch.quality = RenderQuality::X4;
  replace_node(patch, make_node(4, NodeKind::unit(NodeKindCode::StateVariableFilter),
                                {{"cutoff", 850.0f},
                                 {"key_tracking", 0.5f},
                                 {"output_gain", -3.0f},
                                 {"input_gain", -6.0f},
                                 {"lowpass_gain", 0.75f},
                                 {"bandpass_gain", -0.25f},
                                 {"highpass_gain", 0.125f},
                                 {"quality", 2.0f}}));
  replace_cable(patch, kC5, cable(4, 0, 6, 0));
  append_cables(patch, {cable(4, 6, 6, 1)});
  patch.macros.clear();
  append_macro(patch, "Q", {route(4, "quality", 8.0f)});
  // A crossfade between responses: added in full, the depths take the lowpass gain from 0.75 to 0
  // and the highpass gain from 0.125 to 1.0, while the bandpass gain stays at -0.25.
  append_macro(patch, "Response", {route(4, "lowpass_gain", -0.75f), route(4, "highpass_gain", 0.875f)});
  return patch;
}

// Puts a six-segment function generator in the envelope's place, so the same cable into the filter
// now carries its contour. The mode also goes into the name, which keeps the variants apart.
Patch build_modular_multi_segment_motion(FunctionMode mode) {
  Patch patch = build_modular_warm_poly();
  patch.name = fmt::format("Modular {} multi-segment motion", display_word(mode));
  NodeSpec function = make_node(5, NodeKind::function_generator(6, mode),
                                {{"loop_mode", 1.0f},
                                 {"loop_start", 1.0f},
                                 {"loop_end", 3.0f},
                                 {"sustain_point", 5.0f},
                                 {"release_start", 5.0f}});
  // The three tables are read by the same index, one column per segment, and their length has to
  // match the 6 given to function_generator and to the loop. The last value is 0, so the contour
  // ends at rest.
  constexpr float kTimes[] = {25.0f, 75.0f, 40.0f, 140.0f, 90.0f, 150.0f};
  constexpr float kValues[] = {1.0f, 0.35f, 0.8f, 0.15f, 0.5f, 0.0f};
  constexpr float kCurves[] = {-3.0f, 2.0f, -1.0f, 3.0f, -2.0f, -2.0f};
  for (std::size_t i = 0; i < 6; ++i) {
    function = set_member(std::move(function), ParameterFamily::SegmentTime, i, kTimes[i]);
    function = set_member(std::move(function), ParameterFamily::SegmentValue, i, kValues[i]);
    function = set_member(std::move(function), ParameterFamily::SegmentCurve, i, kCurves[i]);
  }
  replace_node(patch, std::move(function));
  replace_cable(patch, kC4, cable(5, 0, 4, 1, 30.0f));
  append_macro(patch, "Time stretch", {route(5, "time_scale", 4.0f)});
  // The names count from one, so they are indices 1 to 3 of kCurves: 2, -1 and 3. Adding the same
  // depth to each keeps their differences.
  append_macro(patch, "Curve bend",
               {route(5, "segment_curve_02", 3.0f), route(5, "segment_curve_03", 3.0f),
                route(5, "segment_curve_04", 3.0f)});
  return patch;
}

// A step sequencer runs through a slew node into input 1 of both saws, so the detuned pair glides
// together. The mode decides which parameters the slew node gets and which one the macro targets.
Patch build_modular_slew_sequence(SlewMode mode) {
  Patch patch = build_modular_warm_poly();
  patch.name = fmt::format("Modular {} slew sequence", display_word(mode));
  const bool linear = mode == SlewMode::Linear;
  patch.nodes.push_back(make_node(7, NodeKind::unit(NodeKindCode::StepSequencer),
                                  {{"rate", 3.0f},
                                   {"length", 4.0f},
                                   {"step01", 0.0f},
                                   {"step02", 7.0f},
                                   {"step03", 12.0f},
                                   {"step04", -5.0f}}));
  // Linear mode is set by rates, any other mode by times. The Rise macro below has to make the
  // same choice, or it would address a parameter that this node was not given.
  patch.nodes.push_back(
      linear ? make_node(8, NodeKind::slew(mode), {{"retrigger", 1.0f}, {"rise_rate", 24.0f}, {"fall_rate", 36.0f}})
             : make_node(8, NodeKind::slew(mode), {{"retrigger", 1.0f}, {"rise_time", 120.0f}, {"fall_time", 250.0f}}));
  append_cables(patch, {cable(7, 0, 8, 0), cable(8, 0, 1, 1), cable(8, 0, 2, 1)});
  append_macro(patch, "Rise", {linear ? route(8, "rise_rate", 24.0f) : route(8, "rise_time", 120.0f)});
  return patch;
}

// Three sequencer rows meet in switch 11, whose output goes to input 1 of both saws. Sequencer 7
// sends its output 1 to switch 8 and to sequencers 9 and 10, so all of them follow one source;
// only node 7 is given a rate. Output 3 of switch 8 then drives switch 11.
Patch build_sequential_pitch_routing() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Sequential pitch routing";
  // Numbers the values from one with two digits, so the first becomes step01 and the eighth
  // step08. A list longer than the step names that exist would panic in parameter_named.
  auto steps = [](NodeSpec node, std::initializer_list<float> values) {
    std::size_t i = 0;
    for (float v : values) {
      node = with_node_parameter(std::move(node), parameter_named(fmt::format("step{:02}", i + 1)), v);
      ++i;
    }
    return node;
  };
  patch.nodes.push_back(steps(make_node(7, NodeKind::unit(NodeKindCode::StepSequencer), {{"rate", 8.0f}}),
                              {0.0f, 7.0f, 12.0f, 3.0f, 10.0f, 7.0f, 14.0f, 12.0f}));
  patch.nodes.push_back(make_node(8, NodeKind::sequential_switch(8)));
  patch.nodes.push_back(steps(make_node(9, NodeKind::unit(NodeKindCode::StepSequencer)),
                              {-12.0f, -5.0f, 0.0f, 7.0f, 3.0f, 10.0f, 7.0f, 0.0f}));
  // This row is the one of node 7 raised by 12 at each step.
  patch.nodes.push_back(steps(make_node(10, NodeKind::unit(NodeKindCode::StepSequencer)),
                              {12.0f, 19.0f, 24.0f, 15.0f, 22.0f, 19.0f, 26.0f, 24.0f}));
  patch.nodes.push_back(make_node(11, NodeKind::sequential_switch(3)));
  patch.nodes.push_back(make_node(12, NodeKind::unit(NodeKindCode::Performance)));
  // Inputs 4, 5 and 6 of switch 11 take the rows of nodes 7, 9 and 10 in that order, so the order
  // of these cables' ports sets the order of the rows.
  append_cables(patch, {cable(7, 1, 8, 0), cable(12, 2, 8, 1), cable(7, 1, 9, 0), cable(7, 1, 10, 0),
                        cable(8, 3, 11, 0), cable(12, 2, 11, 1), cable(7, 0, 11, 4), cable(9, 0, 11, 5),
                        cable(10, 0, 11, 6), cable(11, 0, 1, 1), cable(11, 0, 2, 1)});
  append_macro(patch, "Route depth", {route(11, "gain", 1.0f)});
  return patch;
}

// One eight-stage sequencer drives pitch, filter and loudness together. Its tables are read by the
// same index, so entry 3 of each belongs to the same stage, and their length has to match the 8 of
// control_sequencer.
Patch build_three_row_control_sequence() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Three-row control sequence";
  NodeSpec sequencer = make_node(7, NodeKind::control_sequencer(8), {{"rate", 8.0f}});
  constexpr float kRow1[] = {0.0f, 7.0f, 12.0f, 3.0f, 10.0f, 7.0f, 14.0f, 12.0f};
  constexpr float kRow2[] = {-12.0f, 0.0f, 12.0f, -6.0f, 7.0f, 0.0f, 14.0f, -5.0f};
  constexpr float kRow3[] = {0.8f, 0.5f, 1.0f, 0.4f, 0.7f, 0.6f, 1.0f, 0.5f};
  constexpr float kTimeScale[] = {1.0f, 0.5f, 1.0f, 1.5f, 1.0f, 0.5f, 1.0f, 1.5f};
  constexpr float kDuty[] = {0.5f, 0.25f, 0.75f, 0.5f, 0.5f, 0.25f, 0.75f, 0.5f};
  for (std::size_t i = 0; i < 8; ++i) {
    sequencer = set_member(std::move(sequencer), ParameterFamily::StageValue1, i, kRow1[i]);
    sequencer = set_member(std::move(sequencer), ParameterFamily::StageValue2, i, kRow2[i]);
    sequencer = set_member(std::move(sequencer), ParameterFamily::StageValue3, i, kRow3[i]);
    sequencer = set_member(std::move(sequencer), ParameterFamily::StageTimeScale, i, kTimeScale[i]);
    sequencer = set_member(std::move(sequencer), ParameterFamily::StageDuty, i, kDuty[i]);
  }
  // Only the fourth stage gets a mode other than the default; it is also one of the two with a
  // time scale of 1.5.
  sequencer = set_member(std::move(sequencer), ParameterFamily::StageMode, 3, 1.0f);
  patch.nodes.push_back(std::move(sequencer));
  patch.nodes.push_back(make_node(8, NodeKind::unit(NodeKindCode::Vca)));
  patch.nodes.push_back(make_node(9, NodeKind::math(MathOperation::Multiply)));
  patch.nodes.push_back(make_node(10, NodeKind::unit(NodeKindCode::Performance)));
  // The filter reaches the output only through the VCA.
  remove_cable(patch, kC5);
  // Row 1 goes to both saws and row 2 to filter input 1, where the envelope's cable still arrives
  // as well. Output 4 feeds the envelope. Row 3 is multiplied by the envelope in node 9, and the
  // product controls VCA 8, so each stage has its own loudness.
  append_cables(patch, {cable(7, 0, 1, 1), cable(7, 0, 2, 1), cable(7, 1, 4, 1), cable(7, 4, 5, 0),
                        cable(7, 2, 9, 0), cable(5, 0, 9, 1), cable(9, 0, 8, 1), cable(4, 0, 8, 0),
                        cable(8, 0, 6, 0)});
  append_macro(patch, "Sequence rate", {route(7, "rate", 8.0f)});
  return patch;
}

// A two-channel trigger delay drives the envelope from its output 2, while output 5 is multiplied
// by that envelope and controls the VCA. Since the direct cable from filter to output is removed,
// the sound is heard only through the VCA.
Patch build_delayed_pulse_contours() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Delayed pulse contours";
  patch.nodes.push_back(make_node(7, NodeKind::trigger_delay(2),
                                  {{"coupling", 1.0f},
                                   {"trigger_delay_01", 0.0f},
                                   {"trigger_delay_02", 40.0f},
                                   {"trigger_width_01", 240.0f},
                                   {"trigger_width_02", 250.0f},
                                   {"trigger_level_02", 0.5f}}));
  patch.nodes.push_back(make_node(8, NodeKind::unit(NodeKindCode::Vca)));
  patch.nodes.push_back(make_node(9, NodeKind::math(MathOperation::Multiply)));
  patch.nodes.push_back(make_node(10, NodeKind::unit(NodeKindCode::Performance)));
  remove_cable(patch, kC5);
  append_cables(patch, {cable(7, 2, 5, 0), cable(7, 5, 9, 0), cable(5, 0, 9, 1), cable(9, 0, 8, 1),
                        cable(4, 0, 8, 0), cable(8, 0, 6, 0)});
  // Added in full, this takes the second delay from 40 to 160, still less than the first pulse's
  // width of 240.
  append_macro(patch, "Second pulse delay", {route(7, "trigger_delay_02", 120.0f)});
  return patch;
}

// One LFO goes to input 0 of the two-channel hold bank, and one noise source goes to both its
// inputs 3 and 6, so the two channels draw on the same noise under different settings.
Patch build_clocked_control_bank() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Clocked control bank";
  patch.nodes.push_back(make_node(7, NodeKind::sample_hold_bank(2),
                                  {{"capture_mode_02", 4.0f},
                                   {"capture_threshold_01", 0.0f},
                                   {"capture_threshold_02", 0.0f},
                                   {"capture_gain_01", 2.0f},
                                   {"capture_gain_02", 0.5f}}));
  patch.nodes.push_back(make_node(8, NodeKind::lfo(LfoShape::Sine), {{"rate", 7.0f}}));
  patch.nodes.push_back(make_node(9, NodeKind::unit(NodeKindCode::Noise)));
  patch.nodes.push_back(make_node(10, NodeKind::unit(NodeKindCode::Performance)));
  // The first held value reaches only saw 1, so saw 2 keeps its place and the interval between
  // them changes. The second goes to filter input 1 beside the envelope, where the channel's gain
  // of 0.5 and the cable's 24 multiply to 12.
  append_cables(patch, {cable(8, 0, 7, 0), cable(9, 0, 7, 3), cable(9, 0, 7, 6), cable(7, 3, 1, 1),
                        cable(7, 7, 4, 1, 24.0f)});
  append_macro(patch, "Held pitch depth", {route(7, "capture_gain_01", 4.0f)});
  return patch;
}

// Only the first saw becomes a sync oscillator; the second stays as a plain voice beside it.
// Envelope 5 now reaches input 10 of the new node at 0.3 as well as the filter, so both sweep with
// the same contour.
Patch build_fractional_sync_lead() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Fractional sync lead";
  patch.quality = RenderQuality::X4;
  replace_node(patch, make_node(1, NodeKind::sync_oscillator(Waveform::Saw),
                                {{"level", 0.5f}, {"phase_mod_depth", 0.5f}, {"follower_ratio", 2.5f}}));
  patch.nodes.push_back(make_node(7, NodeKind::unit(NodeKindCode::Performance)));
  append_cables(patch, {cable(5, 0, 1, 10, 0.3f)});
  // Added in full, the depth takes follower_ratio from 2.5 to 7.5.
  append_macro(patch, "Sync formant", {route(1, "follower_ratio", 5.0f)});
  return patch;
}

// Eight constants hold the notes and switch 8 picks one for both saws. Clock 7 selects the step
// and clock 9 feeds the envelope. Their ratios, 0.25 and 2, differ by a factor of eight, the
// number of steps, so changing one alone would break that match.
Patch build_project_synced_sequence() {
  Patch patch = build_modular_warm_poly();
  patch.name = "Project-synced eight-step sequence";
  patch.nodes.push_back(make_node(7, NodeKind::unit(NodeKindCode::MusicalClock), {{"ratio", 0.25f}}));
  patch.nodes.push_back(make_node(8, NodeKind::sequential_switch(8)));
  patch.nodes.push_back(make_node(9, NodeKind::unit(NodeKindCode::MusicalClock), {{"ratio", 2.0f}}));
  patch.nodes.push_back(make_node(10, NodeKind::unit(NodeKindCode::Vca)));
  constexpr float kSteps[] = {0.0f, 7.0f, 12.0f, 3.0f, 10.0f, 7.0f, 14.0f, 12.0f};
  // The constants take ids 11 to 18 in step order; the cable loop at the end depends on this
  // numbering.
  for (std::size_t k = 0; k < 8; ++k) {
    patch.nodes.push_back(make_node(static_cast<NodeId>(11 + k), NodeKind::unit(NodeKindCode::Constant),
                                    {{"value", kSteps[k]}}));
  }
  remove_cable(patch, kC5);
  // The scale and offset spread a signal running from 0 to 1 over -0.5 to 7.5, so each eighth of
  // it is centred on one of the whole numbers 0 to 7. A source value of 0.5 becomes 3.5.
  append_cables(patch, {cable(7, 0, 8, 3, 8.0f, -0.5f), cable(8, 0, 1, 1), cable(8, 0, 2, 1), cable(9, 1, 5, 0),
                        cable(5, 0, 10, 1), cable(4, 0, 10, 0), cable(10, 0, 6, 0)});
  // Constant 10 + k goes to switch input 3 + k: node 11 to input 4, up to node 18 to input 11.
  // Input 3 is already taken by the clock.
  for (std::uint8_t k = 1; k <= 8; ++k) patch.cables.push_back(cable(10u + k, 0, 8, static_cast<std::uint8_t>(3 + k)));
  return patch;
}

}  // namespace velloran::synth
