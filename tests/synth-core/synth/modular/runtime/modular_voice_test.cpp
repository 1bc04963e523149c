// The modular voice: block render, output clamps, velocity law, pitch,
// unit delays, note starts, releases, fast fades and silencing.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/compile/node_storage_plan.hpp"
#include "synth-core/synth/modular/nodes/colored_noise_node.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::make_voice_program_builder;

// Serves both as a bad input and, in PhaseCase, as a marker for "no fixed expectation". NaN never
// compares equal to itself, so tests must detect it with std::isnan.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

NodeKind unit(NodeKindCode code) { return NodeKind::unit(code); }

// constant -> output (left; right falls back to left).
struct ConstantVoice {
  // The builder outlives the voice() call because tests go back to it for node positions such as
  // output_base, and change its program or tuning before building a voice.
  std::shared_ptr<test::VoiceProgramBuilder> b = make_voice_program_builder();
  std::uint32_t constant = 0;
  std::uint32_t output = 0;

  explicit ConstantVoice(float value) {
    // Control 0 of a constant node is its value. Nodes must be added before they are connected,
    // since connect takes the indices that add returns.
    constant = b->add(unit(NodeKindCode::Constant), {{0, value}});
    output = b->add(unit(NodeKindCode::Output));
    b->connect(constant, 0, output, 0);
  }
  // The program is finished anew on each call, so changes to b->program or b->tuning must come
  // before it. The two rates are the internal and the host rate; they are equal here because the
  // voice runs without oversampling.
  ModularVoice voice(float rate = 48000.0f) { return new_modular_voice(test::finish(b, output), 0, rate, rate); }
};

TEST(ModularVoice, BlockRendersTheShorterSlice) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // Slices of 5 and 3 frames render min(5, 3) = 3 frames. Frames 3 and 4 of the longer slice must
  // keep their initial zeros, while the rendered frames are already above zero from the first one.
  std::vector<float> left(5, 0.0f), right(3, 0.0f);
  render_modular_voice_block(v, left, right);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(left[i], 0.0f) << i;
    EXPECT_EQ(left[i], right[i]) << i;
  }
  EXPECT_EQ(left[3], 0.0f);
  EXPECT_EQ(left[4], 0.0f);
}

TEST(ModularVoice, AnIdleVoiceLeavesTheBuffersUntouched) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  // The buffers start with different non-zero values, so a voice that cleared them or wrote
  // silence would be caught. No note has been started, which is what makes the voice idle.
  std::vector<float> left(4, 0.25f), right(4, -0.25f);
  render_modular_voice_block(v, left, right);
  EXPECT_EQ(left, std::vector<float>(4, 0.25f));
  EXPECT_EQ(right, std::vector<float>(4, -0.25f));
  EXPECT_FALSE(is_sounding(v));
}

struct ClampCase {
  std::string name;
  float value;
  float reads;
};

class NodeOutputClamp : public ::testing::TestWithParam<ClampCase> {};

// signals is one flat array: a node's outputs start at its output_base, with further outputs at
// base + 1 and up. The constant's slot shows the value after sanitising, and the output node's two
// slots show that a later node read that value and not the raw control.
TEST_P(NodeOutputClamp, LaterNodesReadTheSanitisedValue) {
  ConstantVoice p(GetParam().value);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  std::array<float, 1> l{}, r{};
  render_modular_voice_block(v, l, r);
  const CompiledNode& c = p.b->nodes[p.constant];
  const CompiledNode& o = p.b->nodes[p.output];
  EXPECT_EQ(v.signals[c.output_base], GetParam().reads);
  EXPECT_EQ(v.signals[o.output_base], GetParam().reads);
  EXPECT_EQ(v.signals[o.output_base + 1], GetParam().reads);
}

// Finite values are limited to plus or minus a million, but NaN and infinity become 0. Infinity
// must therefore be tested for before the limit is applied, or it would read as 1e6.
INSTANTIATE_TEST_SUITE_P(Values, NodeOutputClamp,
                         ::testing::Values(ClampCase{"nan_reads_zero", kNaNf, 0.0f},
                                           ClampCase{"infinity_reads_zero", INFINITY, 0.0f},
                                           ClampCase{"two_million_reads_a_million", 2e6f, 1e6f},
                                           ClampCase{"minus_two_million", -2e6f, -1e6f}),
                         [](const auto& info) { return info.param.name; });

struct VelocityCase {
  std::string name;
  float amount;
  float velocity;
  // Expected gain relative to the same voice at velocity 1. At amount 1 the gain is the square of
  // the velocity: 0.5 gives 0.5 * 0.5 = 0.25. At amount 0 velocity has no effect.
  float gain_ratio;
};

class VelocityLaw : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(VelocityLaw, ScalesTheFrameAgainstFullVelocity) {
  const VelocityCase& c = GetParam();
  ConstantVoice p(0.5f);
  // Set before either voice is built, so that both carry the same amount and differ only in the
  // velocity of their note.
  p.b->program.voice.velocity_amount = c.amount;
  ModularVoice soft = p.voice();
  ModularVoice full = p.voice();
  start_pool_modular_voice(soft, 69, 0.0f, c.velocity);
  start_pool_modular_voice(full, 69, 0.0f, 1.0f);
  std::vector<float> ls(8), rs(8), lf(8), rf(8);
  render_modular_voice_block(soft, ls, rs);
  render_modular_voice_block(full, lf, rf);
  // Exact comparison is possible because the ratios used are 0, 0.25 and 1, and scaling a float of
  // this size by those adds no rounding error. A case with a ratio such as 0.3 would need a
  // tolerance.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ls[i], lf[i] * c.gain_ratio) << i;
}

INSTANTIATE_TEST_SUITE_P(Amounts, VelocityLaw,
                         ::testing::Values(VelocityCase{"amount_one_half_velocity", 1.0f, 0.5f, 0.25f},
                                           VelocityCase{"amount_zero_any_velocity", 0.0f, 0.1f, 1.0f},
                                           VelocityCase{"nan_velocity_counts_as_zero", 1.0f, kNaNf, 0.0f},
                                           VelocityCase{"velocity_above_one_is_one", 1.0f, 1.5f, 1.0f}),
                         [](const auto& info) { return info.param.name; });

struct PitchCase {
  std::string name;
  float note;
  double hz;
  // A tolerance of 0.0 asks for the exact value, which suits notes that lie whole octaves from 440
  // Hz.
  double tolerance;
};

class EqualTemperedPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(EqualTemperedPitch, FollowsNotePlusBend) {
  auto b = make_voice_program_builder();
  const auto performance = b->add(unit(NodeKindCode::Performance));
  const auto output = b->add(unit(NodeKindCode::Output));
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // The note is written directly after the start because a note start clamps its key and bend. The
  // highest note it can store is 127 + 96 = 223 and the lowest is -96, so 300, -1000 and NaN would
  // never reach the pitch law that way.
  v.note = GetParam().note;
  std::array<float, 1> l{}, r{};
  render_modular_voice_block(v, l, r);
  // The performance node's output 0 is the pitch in Hz, before any node's
  // own frequency limits.
  EXPECT_NEAR(v.signals[b->nodes[performance].output_base], GetParam().hz, GetParam().tolerance);
}

// The law limits the note to -150..150 before taking the power: 300 gives 440 * 2^((150 - 69) /
// 12), about 47359 Hz. NaN falls back to 440 Hz, and 81 is 12 semitones above 69, so exactly
// double.
INSTANTIATE_TEST_SUITE_P(Notes, EqualTemperedPitch,
                         ::testing::Values(PitchCase{"note_300_is_note_150", 300.0f, 47359.29, 0.01},
                                           PitchCase{"nan_is_440", kNaNf, 440.0, 0.0},
                                           PitchCase{"minus_1000_is_note_minus_150", -1000.0f, 0.0014114, 1e-7},
                                           PitchCase{"note_81_is_880", 81.0f, 880.0, 0.0}),
                         [](const auto& info) { return info.param.name; });

TEST(ModularVoice, EqualTemperedPitchIsTheBinary32Law) {
  auto b = make_voice_program_builder();
  const auto performance = b->add(unit(NodeKindCode::Performance));
  const auto output = b->add(unit(NodeKindCode::Output));
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 61, 37.0f, 1.0f);
  std::array<float, 1> l{}, r{};
  render_modular_voice_block(v, l, r);
  // The bend is in cents, so the note is 61 + 0.37 = 61.37. The expected value is computed in
  // float throughout and compared exactly: moving the voice's pitch computation to double, or
  // reordering it, can change the last bit and fail this test.
  const float n = 61.0f + 37.0f / 100.0f;
  EXPECT_EQ(v.signals[b->nodes[performance].output_base], 440.0f * std::exp2((n - 69.0f) / 12.0f));
}

TEST(ModularVoice, TranspositionShiftsTheEqualTemperedPitch) {
  auto b = make_voice_program_builder();
  const auto performance = b->add(unit(NodeKindCode::Performance));
  const auto output = b->add(unit(NodeKindCode::Output));
  TuningControls controls;
  controls.transpose_semitones = 12.0f;
  controls.fine_cents = -50.0f;
  controls.reference_hz = 432.0;
  // The transposition must be in the program before finish, as the voice is built from the
  // finished program. It folds three settings into semitones: 12 - 50 / 100 = 11.5, plus 12 *
  // log2(432 / 440), about -0.318, giving roughly 11.18.
  b->program.transposition = voice_transposition(controls, b->tuning);
  EXPECT_DOUBLE_EQ(b->program.transposition, 11.5 + 12.0 * std::log2(432.0 / 440.0));
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  EXPECT_TRUE(v.transposition_active);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  std::array<float, 1> l{}, r{};
  render_modular_voice_block(v, l, r);
  // Key 69 shows the effect of the reference directly: the 440 Hz law shifted by the transposition
  // must equal a 432 Hz law shifted by 11.5 semitones, about 839.4 Hz. Float tolerance is needed
  // because the two sides round differently.
  EXPECT_FLOAT_EQ(v.signals[b->nodes[performance].output_base], 432.0f * std::exp2(11.5f / 12.0f));
}

TEST(ModularVoice, UnitDelayReturnsThePreviousInputAndZeroAfterSilencing) {
  auto b = make_voice_program_builder();
  const auto constant = b->add(unit(NodeKindCode::Constant), {{0, 3.0f}});
  const auto delay = b->add(unit(NodeKindCode::UnitDelay));
  const auto output = b->add(unit(NodeKindCode::Output));
  b->connect(constant, 0, delay, 0);
  b->connect(delay, 0, output, 0);
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  const std::size_t d = b->nodes[delay].output_base;
  std::array<float, 1> l{}, r{};
  std::vector<float> seen;
  // Each pass renders one frame, records the delay's output, and only then changes the constant.
  // The delay thus reads 0, then 3, then 5, and the frame after the loop reads what was sent in as
  // 2e7.
  for (float next : {5.0f, 2e7f, 7.0f}) {
    render_modular_voice_block(v, l, r);
    seen.push_back(v.signals[d]);
    // This writes the voice's own running controls, not the builder's nodes, so the change takes
    // effect on the next frame without building a new voice.
    v.node_runtimes[constant].controls.controls[0] = next;
  }
  render_modular_voice_block(v, l, r);
  seen.push_back(v.signals[d]);
  // The delayed copy of 2e7 was clamped by the constant's own output clamp.
  EXPECT_EQ(seen, (std::vector<float>{0.0f, 3.0f, 5.0f, 1e6f}));
  // The last frame left 7 in the delay. If silencing did not clear it, the first frame of the next
  // note would return that 7 instead of 0.
  silence_modular_voice(v);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  render_modular_voice_block(v, l, r);
  EXPECT_EQ(v.signals[d], 0.0f);
}

TEST(ModularVoice, X4RunsEveryNodeFourTimesAndAdvancesTheClockByFour) {
  auto b = make_voice_program_builder();
  // The clock is connected to nothing; its presence in the graph is enough to make the transport
  // advance.
  b->add(NodeKind::unit(NodeKindCode::MusicalClock));
  const auto noise = b->add(unit(NodeKindCode::Noise));
  const auto output = b->add(unit(NodeKindCode::Output));
  b->connect(noise, 0, output, 0);
  b->program.quality = RenderQuality::X4;
  // The caller passes the internal rate already multiplied, and the transport keeps that rate. Two
  // host frames at X4 are 8 internal steps, so the frame count below is 8, not 2.
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 4 * 48000.0f, 48000.0f);
  EXPECT_EQ(v.transport.sample_rate, 4 * 48000.0);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // Read after the note start and before the render, so that only the steps made by the render are
  // counted.
  const std::uint32_t before = std::get<NoiseState>(v.node_runtimes[noise].state).word;
  std::array<float, 2> l{}, r{};
  render_modular_voice_block(v, l, r);
  EXPECT_EQ(v.transport.frame, 8u);
  // Eight generator steps from the seed.
  std::uint32_t x = before;
  for (int i = 0; i < 8; ++i) {
    // This repeats the generator's xorshift step, with shifts of 13, 17 and 5 in that order. The
    // order matters, and so does the 32-bit unsigned type, which drops the bits shifted out. One
    // step too many or too few gives a different word.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  }
  EXPECT_EQ(std::get<NoiseState>(v.node_runtimes[noise].state).word, x);
}

TEST(ModularVoice, TransportAdvancesOnlyWithAMusicalClock) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // Three frames are rendered, so a transport that advanced without a clock node would stand at 3.
  std::array<float, 3> l{}, r{};
  render_modular_voice_block(v, l, r);
  EXPECT_EQ(v.transport.frame, 0u);
}

struct NoteCase {
  std::string name;
  std::uint8_t key;
  float bend;
  float velocity;
  // The stored note is key + bend / 100, with the key limited to 127 and the bend to 96 semitones
  // either way. A bend of 12000 cents is 120 semitones, so key 60 gives 60 + 96 = 156.
  float note;
  float stored_velocity;
};

class NoteStarts : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteStarts, ClampKeyBendAndVelocity) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, GetParam().key, GetParam().bend, GetParam().velocity);
  EXPECT_EQ(v.note, GetParam().note);
  EXPECT_EQ(v.velocity, GetParam().stored_velocity);
  // Gate and attack are checked for every case, including the one whose NaN velocity is stored as
  // 0: a start with zero velocity still starts the note and is not taken as a release.
  EXPECT_TRUE(v.gate);
  EXPECT_EQ(v.envelope.stage(), EnvelopeStage::Attack);
}

INSTANTIATE_TEST_SUITE_P(Events, NoteStarts,
                         ::testing::Values(NoteCase{"key_200_reads_127", 200, 0.0f, 0.5f, 127.0f, 0.5f},
                                           NoteCase{"bend_12000_cents_is_96", 60, 12000.0f, 1.0f, 156.0f, 1.0f},
                                           NoteCase{"bend_minus_12000", 60, -12000.0f, 1.0f, -36.0f, 1.0f},
                                           NoteCase{"nan_bend_and_velocity", 60, kNaNf, kNaNf, 60.0f, 0.0f},
                                           NoteCase{"velocity_1_5_is_1", 60, 50.0f, 1.5f, 60.5f, 1.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(ModularVoice, UnmappedKeyStops) {
  ConstantVoice p(0.5f);
  // A table frequency of 0 marks a key as unmapped. Equal temperament is switched off as well, and
  // both changes must be made before the voice is built.
  p.b->tuning.frequencies_hz[10] = 0.0;
  p.b->tuning.equal_temperament = false;
  ModularVoice v = p.voice();
  // The start is expected to end the process, so it runs in a child process, and its error output
  // must match the text given here. Rewording that message in the voice means changing it here
  // too.
  EXPECT_DEATH(start_pool_modular_voice(v, 10, 0.0f, 1.0f), "host accepts only mapped keys");
}

TEST(ModularVoice, NoteStartDuringReleaseRisesFromTheCurrentLevel) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  // 600 frames are 12.5 ms at 48 kHz, rendered once in the attack and once in the release.
  std::vector<float> l(600), r(600);
  render_modular_voice_block(v, l, r);
  release_modular_voice(v);
  render_modular_voice_block(v, l, r);
  const double level = v.envelope.value();
  // These two checks guard the test itself. The level must be clearly between silence and full, or
  // a restart from 0 or from 1 could pass for one that keeps the level.
  ASSERT_GT(level, 0.05);
  ASSERT_LT(level, 0.95);
  start_pool_modular_voice(v, 62, 0.0f, 1.0f);
  // No frame is rendered between the start and this check, so the level must be exactly the one
  // left by the release. A jump here would be heard as a click.
  EXPECT_EQ(v.envelope.value(), level);
  EXPECT_EQ(v.envelope.stage(), EnvelopeStage::Attack);
}

TEST(ModularVoice, FastFadeDeliversItsLastFrameThenGoesIdle) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  std::vector<float> l(100), r(100);
  render_modular_voice_block(v, l, r);
  fade_out_modular_voice(v);
  // A release during the fade changes nothing.
  release_modular_voice(v);
  // The fade takes precedence over the release: the voice stays marked as killed and the envelope
  // does not enter its release stage.
  EXPECT_TRUE(v.killed);
  EXPECT_NE(v.envelope.stage(), EnvelopeStage::Release);
  // 60 dB in 3 ms at 48 kHz: the fade ends within 145 frames.
  std::vector<float> fl(400, 0.0f), fr(400, 0.0f);
  render_modular_voice_block(v, fl, fr);
  std::size_t last = 0;
  for (std::size_t i = 0; i < fl.size(); ++i) {
    // Ends up as the index of the last non-zero frame. 3 ms at 48 kHz is 144 frames, so the bounds
    // 130 and 145 catch a fade that is cut short as well as one that runs on. The 400-frame
    // buffers leave room for the silence after it.
    if (fl[i] != 0.0f) last = i;
  }
  EXPECT_GE(last, 130u);
  EXPECT_LE(last, 145u);
  EXPECT_FALSE(is_sounding(v));
  // The end of the fade must restore both the flag and the gain, since the same voice is used
  // again for later notes.
  EXPECT_FALSE(v.killed);
  EXPECT_EQ(v.fade_gain, 1.0f);
  // A note start after the fade attacks from zero.
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  // Unlike a start during a release, nothing of the old level is kept, because the voice had gone
  // idle.
  EXPECT_EQ(v.envelope.value(), 0.0);
}

TEST(ModularVoice, NoteStartDuringAFadeEndsTheFade) {
  ConstantVoice p(0.5f);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  std::vector<float> l(50), r(50);
  render_modular_voice_block(v, l, r);
  fade_out_modular_voice(v);
  std::vector<float> fl(20), fr(20);
  render_modular_voice_block(v, fl, fr);
  // 20 frames are well inside the fade of about 144, so the gain has dropped but the voice is
  // still sounding when the new note arrives.
  ASSERT_LT(v.fade_gain, 1.0f);
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  // Both values have to be reset by the start. With the flag left set the new note would go on
  // fading, and with the gain left low it would start too quiet.
  EXPECT_FALSE(v.killed);
  EXPECT_EQ(v.fade_gain, 1.0f);
}

struct PhaseCase {
  std::string name;
  float retrigger;
  float phase;
  float expected;  // NaN: keeps the running phase
};

class OscillatorRetrigger : public ::testing::TestWithParam<PhaseCase> {};

// The nodes' stored controls as they are, past their domains, which an
// instrument's value matrix never holds: the node laws' own edges.
NodeValueMatrix stored_controls(const VoiceProgram& program) {
  NodeValueMatrix values;
  // One entry per node in program order, so that the row index matches the node index.
  for (const CompiledNode& node : program.nodes) values.push_back(node.controls);
  return values;
}

TEST_P(OscillatorRetrigger, RestartsAtTheWrappedStartPhase) {
  auto b = make_voice_program_builder();
  // Control 5 is the start phase and control 6 switches the restart on note.
  const auto osc = b->add(NodeKind::oscillator(Waveform::Saw), {{5, GetParam().phase}, {6, GetParam().retrigger}});
  const auto output = b->add(unit(NodeKindCode::Output));
  b->connect(osc, 0, output, 0);
  const VoiceProgram program = test::finish(b, output);
  ModularVoice v = new_modular_voice(program, 0, stored_controls(program), 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // These frames move the phase away from where the first start left it. Without them a kept phase
  // and a restarted one could look the same.
  std::vector<float> l(37), r(37);
  render_modular_voice_block(v, l, r);
  // The phase is copied here, before the second start. A reference, like the one taken below,
  // would show the phase after it.
  const float running = std::get<BasicOscillator>(std::get<OscillatorNodeState>(v.node_runtimes[osc].state).oscillator).phase;
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  const auto& basic = std::get<BasicOscillator>(std::get<OscillatorNodeState>(v.node_runtimes[osc].state).oscillator);
  EXPECT_EQ(basic.phase, std::isnan(GetParam().expected) ? running : GetParam().expected);
}

// The start phase is wrapped into 0..1: 1.25 gives 0.25, and -0.25 gives 0.75 rather than staying
// negative. NaN gives 0.
INSTANTIATE_TEST_SUITE_P(Phases, OscillatorRetrigger,
                         ::testing::Values(PhaseCase{"off_keeps_the_phase", 0.0f, 0.25f, kNaNf},
                                           PhaseCase{"one_and_a_quarter", 1.0f, 1.25f, 0.25f},
                                           PhaseCase{"minus_a_quarter", 1.0f, -0.25f, 0.75f},
                                           PhaseCase{"nan_starts_at_zero", 1.0f, kNaNf, 0.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(NodeNoteStart, EnvelopeWithAPatchedGateIsNotRetriggered) {
  auto b = make_voice_program_builder();
  const auto free_env = b->add(unit(NodeKindCode::Envelope));
  const auto gated_env = b->add(unit(NodeKindCode::Envelope));
  const auto constant = b->add(unit(NodeKindCode::Constant), {{0, 0.0f}});
  const auto output = b->add(unit(NodeKindCode::Output));
  // The connection to input 0 is the patched gate. The note start leaves such an envelope to its
  // input and triggers only the one whose gate is free. Nothing is rendered, so the stages below
  // come from the note start alone.
  b->connect(constant, 0, gated_env, 0);
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  EXPECT_EQ(std::get<EnvelopeNodeState>(v.node_runtimes[free_env].state).engine.stage(), EnvelopeStage::Attack);
  EXPECT_EQ(std::get<EnvelopeNodeState>(v.node_runtimes[gated_env].state).engine.stage(), EnvelopeStage::Idle);
}

TEST(NodeNoteStart, SlewRestartsAtItsResetValueOnlyWhenAsked) {
  auto b = make_voice_program_builder();
  // Controls 2 "Reset value" and 3 "Reset on note".
  const auto asked = b->add(NodeKind::slew(SlewMode::Linear), {{2, 0.5f}, {3, 1.0f}});
  const auto kept = b->add(NodeKind::slew(SlewMode::Linear), {{2, 0.5f}, {3, 0.0f}});
  const auto output = b->add(unit(NodeKindCode::Output));
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  // Both followers get a value that is neither 0 nor the reset value, so a reset and a kept value
  // can be told apart afterwards.
  std::get<SlewNodeState>(v.node_runtimes[asked].state).follower.value = -3.0;
  std::get<SlewNodeState>(v.node_runtimes[kept].state).follower.value = -3.0;
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  EXPECT_EQ(std::get<SlewNodeState>(v.node_runtimes[asked].state).follower.value, 0.5);
  EXPECT_EQ(std::get<SlewNodeState>(v.node_runtimes[kept].state).follower.value, -3.0);
  // Silencing resets both.
  silence_modular_voice(v);
  // This node has its reset on note turned off, so the 0.5 can only come from silencing, which
  // ignores that control.
  EXPECT_EQ(std::get<SlewNodeState>(v.node_runtimes[kept].state).follower.value, 0.5);
}

TEST(NodeNoteStart, ColoredNoiseSeedAbove32BitsSaturates) {
  auto b = make_voice_program_builder();
  // Controls 5 "Note-start seed" and 6 "Restart history on note".
  const auto huge = b->add(NodeKind::colored_noise(2), {{5, 5e9f}, {6, 1.0f}});
  const auto top = b->add(NodeKind::colored_noise(2), {{5, 4294967296.0f}, {6, 1.0f}});
  const auto output = b->add(unit(NodeKindCode::Output));
  // The seed depends on the node's identity as well as on the control. With equal identities, the
  // two generators can differ only through their seed controls.
  b->nodes[top].identity = b->nodes[huge].identity;
  const VoiceProgram program = test::finish(b, output);
  // The stored controls are passed in directly so that 5e9 reaches the seed law unchanged.
  ModularVoice v = new_modular_voice(program, 0, stored_controls(program), 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  const auto& a = *std::get<Boxed<NoiseNodeState>>(v.node_runtimes[huge].state);
  const auto& c = *std::get<Boxed<NoiseNodeState>>(v.node_runtimes[top].state);
  EXPECT_EQ(a.generator, c.generator);
  std::array<std::uint64_t, 4> expected{};
  // Saturating matters here: wrapping 5e9 to 32 bits would give 705032704 and another sequence. A
  // float has 24 significant bits, so the literal 4294967295.0f is held as 4294967296, the same
  // number that the second node was given.
  seed_splitmix_state(expected, noise_seed_word(a.identity, 4294967295.0f));
  EXPECT_EQ(a.generator, expected);
}

TEST(ModularVoice, LegatoChangeKeepsVelocityAndEnvelope) {
  ConstantVoice p(0.5f);
  // The mono settings must be in place before the voice is built; they give it the glide that is
  // read at the end of this test.
  p.b->program.mono = MonoConfig{};
  ModularVoice v = p.voice();
  play_mono_modular_note(v, NoteStart{std::nullopt, 0.0f, 0.8f, 60}, 0);
  std::vector<float> l(300), r(300);
  render_modular_voice_block(v, l, r);
  const double level = v.envelope.value();
  const EnvelopeStage stage = v.envelope.stage();
  // With the keep-velocity flag the new 0.3 is ignored and 0.8 stays, while the note moves to 64.
  // The envelope must go on unbroken. The next call leaves the flag out, so there the 0.3 is
  // taken.
  play_mono_modular_note(v, NoteStart{std::nullopt, 0.0f, 0.3f, 64}, kMonoLegatoChange | kMonoKeepVelocity | kMonoOverlap);
  EXPECT_EQ(v.velocity, 0.8f);
  EXPECT_EQ(v.note, 64.0f);
  EXPECT_EQ(v.envelope.value(), level);
  EXPECT_EQ(v.envelope.stage(), stage);
  play_mono_modular_note(v, NoteStart{std::nullopt, 0.0f, 0.3f, 65}, kMonoLegatoChange | kMonoOverlap);
  // The glide works in semitones from 440 Hz, hence the conversion of the key's frequency. The
  // tolerance of 1e-12 leaves no room for a glide still under way.
  EXPECT_EQ(v.velocity, 0.3f);
  // The glide jumps: the default glide is off.
  EXPECT_NEAR(evaluate_glide_pitch(*v.glide), 12.0 * std::log2(v.key_frequency / 440.0), 1e-12);
}

TEST(ModularVoice, MonoVoiceTakesItsPitchFromTheGlide) {
  auto b = make_voice_program_builder();
  const auto performance = b->add(unit(NodeKindCode::Performance));
  const auto output = b->add(unit(NodeKindCode::Output));
  MonoConfig mono;
  // The low rate of 1000 Hz makes one step of the glide large enough to measure: 1200 semitones
  // per second is 1.2 per frame.
  mono.glide = LinearGlideControls{1200.0f, 1200.0f};
  mono.glide_application = GlideApplication::Always;
  b->program.mono = mono;
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 1000.0f, 1000.0f);
  play_mono_modular_note(v, NoteStart{std::nullopt, 0.0f, 1.0f, 69}, 0);
  std::array<float, 1> l{}, r{};
  render_modular_voice_block(v, l, r);
  // The first note has no earlier pitch to glide from, so it sounds at 440 Hz at once even though
  // the glide applies to all notes.
  EXPECT_FLOAT_EQ(v.signals[b->nodes[performance].output_base], 440.0f);
  play_mono_modular_note(v, NoteStart{std::nullopt, 0.0f, 1.0f, 81}, kMonoLegatoChange | kMonoOverlap);
  render_modular_voice_block(v, l, r);
  // 1.2 semitones per sample toward 12.
  EXPECT_NEAR(v.signals[b->nodes[performance].output_base], 440.0 * std::exp2(1.2 / 12.0), 1e-3);
}

TEST(ModularVoice, RenderAndNoteEventsDoNotAllocate) {
  auto b = make_voice_program_builder();
  const auto lfo = b->add(NodeKind::lfo(LfoShape::Sine));
  const auto osc = b->add(NodeKind::oscillator(Waveform::Saw), {{6, 1.0f}});
  const auto env = b->add(unit(NodeKindCode::Envelope));
  const auto vca = b->add(unit(NodeKindCode::Vca));
  const auto delay = b->add(unit(NodeKindCode::UnitDelay));
  const auto output = b->add(unit(NodeKindCode::Output));
  b->connect(lfo, 0, osc, 0, 0.01f);
  b->connect(osc, 0, vca, 0);
  b->connect(env, 0, vca, 1);
  b->connect(vca, 0, delay, 0);
  b->connect(delay, 0, output, 0);
  b->program.quality = RenderQuality::X2;
  ModularVoice v = new_modular_voice(test::finish(b, output), 3, 96000.0f, 48000.0f);
  std::vector<float> l(256), r(256);
  InstrumentTransport transport;
  // The count starts only here, after the voice, the buffers and the transport are built, since
  // building them may allocate. Anything added below this line must not allocate either.
  velloran::test::AllocationScope scope;
  start_pool_modular_voice(v, 60, 0.0f, 0.9f);
  render_modular_voice_block(v, l, r);
  release_modular_voice(v);
  sync_voice_transport(v, transport);
  render_modular_voice_block(v, l, r);
  fade_out_modular_voice(v);
  render_modular_voice_block(v, l, r);
  start_pool_modular_voice(v, 64, 10.0f, 0.5f);
  silence_modular_voice(v);
  // One check after all the events, so the test's own assertions do not run in the middle of the
  // counted section. It covers starting, rendering, releasing, syncing, fading, restarting and
  // silencing.
  EXPECT_EQ(scope.allocations(), 0u);
}

// Three noise nodes into the output's left and right: nodes sharing a seed
// identity draw the same sequence, another identity a different one.
TEST(ModularVoice, NoiseNodesWithOneSeedIdentityDrawTheSameSequence) {
  auto b = make_voice_program_builder();
  const std::uint32_t first = b->add(unit(NodeKindCode::Noise));
  const std::uint32_t twin = b->add(unit(NodeKindCode::Noise));
  const std::uint32_t other = b->add(unit(NodeKindCode::Noise));
  const std::uint32_t output = b->add(unit(NodeKindCode::Output));
  // The identities must be set before finish, because the generators are seeded when the voice is
  // built: their words are compared below before any note starts.
  b->nodes[first].seed_identity = 40;
  b->nodes[twin].seed_identity = 40;
  b->nodes[other].seed_identity = 41;
  // The two nodes that share an identity go to separate sides, so equal sequences show up as equal
  // buffers. The third node is not connected and is compared by its state only.
  b->connect(first, 0, output, 0);
  b->connect(twin, 0, output, 1);
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  EXPECT_EQ(std::get<NoiseState>(v.node_runtimes[first].state).word,
            std::get<NoiseState>(v.node_runtimes[twin].state).word);
  EXPECT_NE(std::get<NoiseState>(v.node_runtimes[first].state).word,
            std::get<NoiseState>(v.node_runtimes[other].state).word);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  std::vector<float> left(16, 0.0f), right(16, 0.0f);
  render_modular_voice_block(v, left, right);
  EXPECT_EQ(left, right);
  // Two silent buffers would also be equal, so this makes sure that noise was really rendered.
  EXPECT_NE(left, std::vector<float>(16, 0.0f));
}

}  // namespace
}  // namespace velloran::synth
