// The compiled walk renders what the node-by-node pass renders, bit for
// bit, and a performance lane is left unstepped only where its step would
// keep its bits.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/modular/runtime/modular_voice.hpp"

namespace velloran::synth {
namespace {

// Two kinds of check share this bit view of a float: whole voices rendered by two routes, and
// single smoother lanes stepped once. Comparing bits tells -0 from +0 and lets equal NaN patterns
// match, which the float operator == does not. The voice tests build a program from a preset or by
// hand and pass it to one helper that renders twin voices side by side. The lane tests ask whether
// a lane is settled before stepping it, then compare its value across the step.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Two twins of one program: `walked` renders through the compiled walk (the
// block render), `stepped` node by node (the single-frame render, which
// takes the checked route). Both hold the note for `held` frames, then
// release it.
void expect_same_renders(const VoiceProgram& program, float node_rate, std::size_t held, std::size_t frames) {
  // Both twins get identical arguments and the same note, so a difference can come only from the
  // render route.
  ModularVoice walked = new_modular_voice(program, 3, node_rate, 48000.0f);
  ModularVoice stepped = new_modular_voice(program, 3, node_rate, 48000.0f);
  start_pool_modular_voice(walked, 57, 0.0f, 0.8f);
  start_pool_modular_voice(stepped, 57, 0.0f, 0.8f);
  std::size_t differing = 0;
  std::size_t first = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    // The release falls before frame `held` is rendered, on both voices. With held = 300 and
    // frames = 600, frames 0 to 299 are held and 300 to 599 released.
    if (i == held) {
      release_modular_voice(walked);
      release_modular_voice(stepped);
    }
    // Blocks of one frame keep the twins in step, so a difference can be pinned to its frame. The
    // buffers start at zero because the render adds into them.
    std::array<float, 1> l{}, r{};
    render_modular_voice_block(walked, l, r);
    float sl = 0.0f, sr = 0.0f;
    const FrameRender f = render_modular_voice_frame(stepped, sl, sr);
    ASSERT_FALSE(f.fault.has_value());
    // The block render adds its frame into the zeroed buffer.
    const float added_left = 0.0f + sl;
    // The addition matters for a sample of -0.0f: in the buffer it becomes +0.0f, so comparing the
    // raw value would set 0x80000000 against 0 and report a false difference.
    const float added_right = 0.0f + sr;
    if (bits(l[0]) != bits(added_left) || bits(r[0]) != bits(added_right)) {
      // Differences are counted instead of stopping at the first one, so the message below can
      // give both their number and the frame where they began.
      if (differing++ == 0) first = i;
    }
  }
  EXPECT_EQ(differing, 0u) << "first differing frame " << first;
  // Equal sizes are required before the loop indexes both lists. Comparing the final signals also
  // catches a node whose difference never reached the output.
  ASSERT_EQ(walked.signals.size(), stepped.signals.size());
  for (std::size_t s = 0; s < walked.signals.size(); ++s) {
    EXPECT_EQ(bits(walked.signals[s]), bits(stepped.signals[s])) << "signal " << s;
  }
}

// The builder is a plain function pointer. Presets that need an argument are wrapped in lambdas
// without captures, which convert to one. PrintTo makes the test framework print the name instead
// of raw bytes.
struct PresetCase {
  const char* name;
  Patch (*build)();
  friend void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }
};

class WalkedPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(WalkedPreset, RendersTheNodeByNodeBits) {
  auto compiled = compile_patch(GetParam().build());
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  const SharedProgram& program = *compiled;
  const VoiceProgram vp = voice_program(program);
  // These programs are skipped before the next check, which demands a walk from all the others.
  if (vp.wide || vp.timing != nullptr) GTEST_SKIP() << "binary64 or delayed-cable graphs render node by node";
  ASSERT_NE(vp.walk, nullptr);
  // Nodes run at the output rate times the quality factor: a factor of 2 would give 96000 Hz nodes
  // under a 48000 Hz output.
  const float node_rate = 48000.0f * static_cast<float>(render_quality_factor(vp.quality));
  // About 83 ms of held note and 42 ms of release at 48 kHz, so both phases are compared.
  expect_same_renders(vp, node_rate, 4000, 6000);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, WalkedPreset,
    ::testing::Values(
        PresetCase{"WarmPoly", build_modular_warm_poly}, PresetCase{"PhaseBell", build_modular_phase_bell},
        PresetCase{"SpectrumPad", build_modular_spectrum_pad}, PresetCase{"DrivenLadder", build_modular_driven_ladder},
        PresetCase{"SpectralVoice", build_modular_spectral_voice},
        PresetCase{"StateVariableVoice", build_modular_state_variable_voice},
        PresetCase{"AdditiveGlass", build_modular_additive_glass},
        PresetCase{"EvolvingContours", build_modular_evolving_additive_contours},
        PresetCase{"MorphPolar", [] { return build_modular_spectral_morph(SpectralInterpolation::Polar); }},
        PresetCase{"MorphCartesian", [] { return build_modular_spectral_morph(SpectralInterpolation::Cartesian); }},
        PresetCase{"StereoSampleLoop", build_modular_stereo_sample_loop},
        PresetCase{"StereoGrainCloud", build_modular_stereo_grain_cloud},
        PresetCase{"IndependentUnison", build_modular_independent_unison},
        PresetCase{"StackedLead", build_monophonic_stacked_lead},
        PresetCase{"MotionOneShot", [] { return build_modular_multi_segment_motion(FunctionMode::OneShot); }},
        PresetCase{"MotionGated", [] { return build_modular_multi_segment_motion(FunctionMode::Gated); }},
        PresetCase{"ColoredNoise", build_modular_colored_noise},
        PresetCase{"PhysicalNoise", build_modular_physical_hz_noise},
        PresetCase{"SlewLinear", [] { return build_modular_slew_sequence(SlewMode::Linear); }},
        PresetCase{"SlewExponential", [] { return build_modular_slew_sequence(SlewMode::Exponential); }},
        PresetCase{"SequentialPitch", build_sequential_pitch_routing},
        PresetCase{"ThreeRow", build_three_row_control_sequence},
        PresetCase{"DelayedPulse", build_delayed_pulse_contours},
        PresetCase{"ClockedBank", build_clocked_control_bank},
        PresetCase{"FractionalSync", build_fractional_sync_lead},
        PresetCase{"WaveBlend", build_shared_phase_wave_blend}, PresetCase{"FoldedSine", build_folded_sine_contours},
        PresetCase{"PartialContours", build_modulated_partial_contours},
        PresetCase{"ProjectSynced", build_project_synced_sequence}),
    [](const auto& info) { return std::string(info.param.name); });

// Ports the presets leave alone: several cables summed into one port (one
// with a binary64 scale the walk must narrow as the gather does), a port
// fed by nothing but its fallback, and an unwired oscillator that falls
// back to the voice pitch.
TEST(WalkedGraph, SumsCablesAndFallsBackAsTheGatherDoes) {
  auto b = test::make_voice_program_builder();
  const std::uint32_t saw = b->add(NodeKind::oscillator(Waveform::Saw));
  const std::uint32_t pulse = b->add(NodeKind::oscillator(Waveform::Pulse));
  const std::uint32_t mixer = b->add(NodeKind::unit(NodeKindCode::Mixer));
  const std::uint32_t output = b->add(NodeKind::unit(NodeKindCode::Output));
  b->connect(saw, 0, mixer, 0, 0.5f);
  b->connect(pulse, 0, mixer, 0, 0.25f);
  // This cable is appended by hand because its two values must be stored as binary64. Neither 0.1
  // nor 1e-3 is exact in binary, so using them without narrowing can change the last bits of the
  // sum.
  b->nodes[mixer].ports[0].cables.push_back(
      CableBinding{MappingValue::binary64(0.1), MappingValue::binary64(1e-3), b->nodes[saw].output_base});
  b->connect(mixer, 0, output, 0);
  b->connect(mixer, 0, output, 1, -1.0f);
  // Only the pulse gets a frequency cable. The saw has none and so takes the voice pitch.
  b->connect(saw, 0, pulse, 0, 0.01f);
  expect_same_renders(test::finish(b, output), 48000.0f, 300, 600);
}

// One lane state and whether it may be left unstepped. `settled` is the expected answer, not an
// input to the smoother.
struct LaneCase {
  const char* name;
  float current;
  float target;
  float coefficient;
  bool settled;
  friend void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }
};

class PerformanceLane : public ::testing::TestWithParam<LaneCase> {};

TEST_P(PerformanceLane, IsLeftOnlyWhereItsStepKeepsItsBits) {
  const LaneCase& c = GetParam();
  PerformanceSmoother<float> lane;
  lane.current = c.current;
  lane.target = c.target;
  lane.coefficient = c.coefficient;
  EXPECT_EQ(performance_lane_settled(lane), c.settled);
  // The bits are taken after the query and before the step, so they show what the step alone does.
  const std::uint32_t before = bits(lane.current);
  step_performance_smoother(lane);
  // Only the settled lanes are held to unchanged bits. Stepping a lane that would not have moved
  // costs time but cannot alter the result, so the other direction is not demanded.
  if (c.settled) {
    EXPECT_EQ(bits(lane.current), before);
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

// Equal values are not enough to be settled. 0.0f == -0.0f holds although the bits differ, and
// with infinities the arithmetic gives NaN (inf - inf, or 0 x inf), so a lane whose current equals
// its target can still be changed by a step.
INSTANTIATE_TEST_SUITE_P(
    Lanes, PerformanceLane,
    ::testing::Values(LaneCase{"AtRest", 0.25f, 0.25f, 0.01f, true}, LaneCase{"AtPositiveZero", 0.0f, 0.0f, 0.01f, true},
                      // -0 + +0 is +0: the step changes the sign bit.
                      LaneCase{"AtNegativeZero", -0.0f, -0.0f, 0.01f, false},
                      LaneCase{"ZeroTowardNegativeZero", 0.0f, -0.0f, 0.01f, false},
                      LaneCase{"Subnormal", kTiny, kTiny, 0.01f, true},
                      LaneCase{"NegativeAtRest", -1.0f, -1.0f, 0.5f, true},
                      LaneCase{"JumpCoefficient", 0.5f, 0.5f, 1.0f, true},
                      LaneCase{"Moving", 0.25f, 0.5f, 0.01f, false},
                      LaneCase{"AtInfinity", kInf, kInf, 0.01f, false}, LaneCase{"AtNan", kNan, kNan, 0.01f, false},
                      LaneCase{"InfiniteCoefficient", 0.25f, 0.25f, kInf, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
