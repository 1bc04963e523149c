// The modular instrument over compiled Programs: velocity steps and key
// clamps of note events, the effective rate, the 120 BPM transport, renders
// that add into the caller's slices, the staged render of a checked Program
// with its faults reported and counted, and nothing allocated or logged on
// the audio-thread calls.

#include "synth-core/synth/modular/host/instrument/modular_instrument.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth/modular/compile/compile_fixture.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/native_call_counter.hpp"

namespace velloran::synth {
namespace {

using Pool = VoicePool<ModularVoice>;

std::vector<float> wave(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
    samples[i] = static_cast<float>(0.5 * std::sin(x) + 0.25 * std::cos(3 * x));
  }
  return samples;
}

// A saw oscillator into both output channels (the right one at half level).
Patch oscillator_patch() {
  // Cables read as source node, source port, target node, target port and an optional level, so
  // node 2 feeds ports 0 and 1 of node 1.
  Patch patch = test::output_only_patch();
  patch.nodes.push_back(test::node_spec(2, NodeKind::oscillator(Waveform::Saw)));
  patch.cables.push_back(test::cable(2, 0, 1, 0));
  patch.cables.push_back(test::cable(2, 0, 1, 1, 0.5f));
  return patch;
}

// A moment-law wavetable: the Program needs checked graph rendering.
Patch checked_patch() {
  Patch patch = test::output_only_patch();
  // The id 7 here and the 7 in the node kind below must agree, since the node finds its table by
  // that id. The bank holds a single frame of 256 samples.
  patch.wavetables = {WavetableSpec{7, {wave(256)}}};
  NodeSpec moment = test::node_spec(2, NodeKind::wavetable(7));
  moment.phase_source_law = PhaseSourceLaw::Moment20;
  patch.nodes.push_back(moment);
  patch.cables.push_back(test::cable(2, 0, 1, 0));
  patch.cables.push_back(test::cable(2, 0, 1, 1, 0.5f));
  return patch;
}

// Reports a compile error as a test failure and returns null, because an ASSERT cannot be used in
// a function that returns a value. Callers therefore check the result with ASSERT_TRUE before they
// read through it.
SharedProgram compiled(const Patch& patch) {
  auto program = compile_patch(patch);
  if (!program) {
    ADD_FAILURE() << program.error().display();
    return nullptr;
  }
  return *program;
}

// Unlike compiled(), there is no null instrument to hand back on failure, so a refused build is
// recorded with its message and then stops the run.
ModularInstrument instrument(const SharedProgram& program, std::size_t voices = 16, float rate = 48000.0f) {
  auto built = build_modular_instrument(program, voices, rate);
  if (!built) {
    ADD_FAILURE() << built.error().display();
    // Control must not return from here: the next statement would unwrap a result that holds an
    // error.
    base::panic("test instrument");
  }
  return std::move(*built);
}

// Valid only while the bank holds the polyphonic alternative; on another one std::get throws. The
// reference points into the instrument, so it must not outlive it.
const Pool& pool_of(const ModularInstrument& in) { return std::get<Pool>(in.voice_bank.voices); }

// --- note events ---------------------------------------------------------

struct NoteCase {
  std::string name;
  std::uint8_t key;
  float velocity;
  // After a held note on key min(key, 127): whether the event started a
  // note (restarting the same voice) and whether that voice's gate is on.
  bool started;
  bool first_gate;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class InstrumentNotes : public ::testing::TestWithParam<NoteCase> {};

// Each case holds one note and then sends a second event for the same key, so a start, a restart
// and a release can be told apart by the stamp counter and the gate of voice 0.
TEST_P(InstrumentNotes, VelocityStepsAndKeyClamps) {
  const NoteCase& c = GetParam();
  const SharedProgram program = compiled(oscillator_patch());
  ASSERT_TRUE(program);
  ModularInstrument in = instrument(program);
  // Key 200 becomes 127 here, so the held note is on the key that the raw event is expected to be
  // clamped to. Without this the event could miss the held voice and the case would prove nothing.
  const std::uint8_t key = std::min<std::uint8_t>(c.key, 127);
  note_on_modular_instrument(in, key, 0.0f, 1.0f);
  // The event goes in with the raw key and velocity, so any clamping seen below was done by the
  // instrument and not by the test.
  note_on_modular_instrument(in, c.key, 0.0f, c.velocity);
  // One voice sounds in the release cases too: nothing is rendered between the events, so the
  // released voice has had no time to fade out. In the restart cases it shows that no second voice
  // was taken.
  EXPECT_EQ(count_sounding_voice_bank(in.voice_bank), 1u);
  // The held note stamps 1. A restart stamps again and gives 2, while a release leaves the counter
  // at 1.
  EXPECT_EQ(pool_of(in).start_counter, c.started ? 2u : 1u);
  EXPECT_EQ(pool_of(in).voices[0].gate, c.first_gate);
  EXPECT_EQ(pool_of(in).keys[0], key);
}

// NaN and negative velocities behave as velocity 0, and a velocity of 2.0 still starts a note. The
// lambda turns the case names into test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstrumentNotes,
    ::testing::Values(
        // 0.003 x 127 = 0.381 steps to 0: a release of the held note.
        NoteCase{"Velocity0003Releases", 60, 0.003f, false, false},
        // 0.004 x 127 = 0.508 steps to 1: the same key restarts its voice.
        NoteCase{"Velocity0004Starts", 60, 0.004f, true, true},
        NoteCase{"NanVelocityReleases", 60, std::numeric_limits<float>::quiet_NaN(), false, false},
        NoteCase{"NegativeVelocityReleases", 60, -1.0f, false, false},
        NoteCase{"Key200ReleasesKey127", 200, 0.0f, false, false},
        NoteCase{"Key200RestartsKey127", 200, 2.0f, true, true}),
    [](const auto& info) { return info.param.name; });

TEST(InstrumentNotes, AnUnmappedKeyStartsNothing) {
  Patch patch = oscillator_patch();
  KeyFrequencies keys;
  keys.reference_key = 69;
  // Equal temperament around key 69 at 440 Hz: key 57 gives 220 Hz and key 81 gives 880 Hz. The
  // table is filled in key order, so index and key number coincide.
  for (int k = 0; k < 128; ++k) keys.frequencies_hz.push_back(440.0 * std::exp2((k - 69) / 12.0));
  // A key without a frequency is given as nullopt in the patch; the compiled table has plain
  // numbers and marks the same key with 0.0, as asserted below.
  keys.frequencies_hz[61] = std::nullopt;
  patch.tuning = keys;
  const SharedProgram program = compiled(patch);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->tuning.frequencies_hz[61], 0.0);
  ModularInstrument in = instrument(program);
  note_on_modular_instrument(in, 61, 0.0f, 1.0f);
  EXPECT_EQ(count_sounding_voice_bank(in.voice_bank), 0u);
  EXPECT_EQ(pool_of(in).start_counter, 0u) << "no voice stamped";
  // The neighbouring key still sounds, which shows that the silence above came from the one
  // unmapped entry and not from the custom tuning as a whole.
  note_on_modular_instrument(in, 62, 0.0f, 1.0f);
  EXPECT_EQ(count_sounding_voice_bank(in.voice_bank), 1u);
}

// --- build ----------------------------------------------------------------

struct RateCase {
  std::string name;
  float requested;
  float effective;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class InstrumentRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(InstrumentRate, IsClampedAndRounded) {
  const RateCase& c = GetParam();
  Patch patch = oscillator_patch();
  // Twofold oversampling keeps the output rate and the node rate apart, so a mix-up of the two
  // fails the checks below.
  patch.quality = RenderQuality::X2;
  const SharedProgram program = compiled(patch);
  ASSERT_TRUE(program);
  const ModularInstrument in = instrument(program, 4, c.requested);
  EXPECT_EQ(in.sample_rate, c.effective);
  EXPECT_EQ(in.transport.sample_rate, static_cast<double>(c.effective));
  // NaN compares unequal to itself, so that case needs isnan on both sides. The instrument keeps
  // the rate as it was asked for next to the effective one, for example 4000 beside 8000.
  EXPECT_TRUE(std::isnan(c.requested) ? std::isnan(in.requested_rate) : in.requested_rate == c.requested);
  EXPECT_EQ(in.oversampling, 2u);
  const ModularVoice& voice = pool_of(in).voices[0];
  EXPECT_EQ(voice.output_rate, c.effective);
  // The factor applies to the effective rate, not the requested one: 44100.4 becomes 44100 and the
  // nodes run at 88200.
  EXPECT_EQ(voice.node_rate, 2.0f * c.effective) << "the voices run at the oversampled rate";
  EXPECT_EQ(voice.transport.sample_rate, 2.0 * c.effective);
}

// The four cases cover the fallback for NaN, the lower bound of 8000, the upper bound of 384000
// and rounding to a whole number of hertz inside that range.
INSTANTIATE_TEST_SUITE_P(Cases, InstrumentRate,
                         ::testing::Values(RateCase{"NanGives48000", std::numeric_limits<float>::quiet_NaN(), 48000.0f},
                                           RateCase{"Low4000Gives8000", 4000.0f, 8000.0f},
                                           RateCase{"High500000Gives384000", 500000.0f, 384000.0f},
                                           RateCase{"Fraction441004Gives44100", 44100.4f, 44100.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(InstrumentBuild, VoiceCountsAndModes) {
  const SharedProgram poly = compiled(oscillator_patch());
  ASSERT_TRUE(poly);
  // The temporary instrument lives until the end of the full expression, so reading the pool's
  // size from it here is valid; a reference kept past this statement would dangle.
  EXPECT_EQ(pool_of(instrument(poly, 16)).voices.size(), 16u);
  // The voice count is limited to 1 through 64: 0 is raised to 1 and 100 is lowered to 64, without
  // a build error.
  EXPECT_EQ(pool_of(instrument(poly, 0)).voices.size(), 1u);
  EXPECT_EQ(pool_of(instrument(poly, 100)).voices.size(), 64u);
  Patch patch = oscillator_patch();
  patch.play_mode = PlayMode::monophonic({});
  const SharedProgram mono = compiled(patch);
  ASSERT_TRUE(mono);
  const ModularInstrument in = instrument(mono, 16);
  // The play mode of the Program decides the kind of bank, even though 16 voices were asked for.
  // pool_of() must not be used on this instrument.
  EXPECT_TRUE(in.voice_bank.monophonic());
  EXPECT_FALSE(in.checked_rendering);
  // The second bank and its buffers are built only for a Program that needs checked rendering, so
  // a plain instrument does not pay for them.
  EXPECT_EQ(in.staged, nullptr);
  const SharedProgram checked = compiled(checked_patch());
  ASSERT_TRUE(checked);
  const ModularInstrument staged = instrument(checked, 4);
  EXPECT_TRUE(staged.checked_rendering);
  ASSERT_NE(staged.staged, nullptr);
  // The twin has to match the live bank in shape, because a failed frame is undone from it.
  EXPECT_TRUE(compare_voice_bank_shape(staged.staged->twin, staged.voice_bank));
}

TEST(InstrumentBuildDeath, ACheckedProgramWithoutItsStagedStorageStops) {
  const SharedProgram checked = compiled(checked_patch());
  ASSERT_TRUE(checked);
  ModularInstrument in = instrument(checked, 1);
  // Dropping the storage breaks the rule that checked_rendering implies a staged buffer. Rendering
  // is expected to end the process with a message instead of going on without a way to roll back.
  in.staged.reset();
  std::vector<float> l(4), r(4);
  EXPECT_DEATH(render_modular_instrument(in, l, r), "cold staged storage");
}

// --- macros ---

// The instrument's macro reaches the bank it plays (and a refused value
// leaves it alone); nothing on the way allocates.
TEST(InstrumentMacros, AValueSetOnTheInstrumentChangesWhatItPlays) {
  const SharedProgram program = compiled(build_modular_warm_poly());
  ASSERT_TRUE(program);
  // A new instrument per call keeps voice and macro state from leaking between the runs, so their
  // outputs differ only through the value passed in. With nullopt the macro keeps the value stored
  // in the preset.
  auto render_with = [&](std::optional<float> value) {
    ModularInstrument in = instrument(program, 4);
    if (value) {
      // The scope opens after the build, which may allocate, and covers just the macro call.
      velloran::test::AllocationScope scope;
      EXPECT_TRUE(set_modular_instrument_macro(in, 0, MappingValue::binary32(*value)));
      EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_FALSE(set_modular_instrument_macro(in, 1, MappingValue::binary32(0.5f))) << "warm poly has one macro";
    // The refused 1.5 comes after the valid value in each run. If it were taken, both runs would
    // end on the same setting and the inequality below would fail.
    EXPECT_FALSE(set_modular_instrument_macro(in, 0, MappingValue::binary32(1.5f)));
    note_on_modular_instrument(in, 60, 0.0f, 1.0f);
    std::vector<float> l(9600, 0.0f), r(9600, 0.0f);
    EXPECT_FALSE(render_modular_instrument(in, l, r).has_value());
    return l;
  };
  const std::vector<float> stored = render_with(std::nullopt);
  const std::vector<float> opened = render_with(1.0f);
  EXPECT_NE(stored, opened);
  // A repeated run gives the same samples, so the difference found above comes from the macro and
  // not from chance variation between instruments.
  EXPECT_EQ(opened, render_with(1.0f));
}

// --- render and transport --------------------------------------------------

TEST(InstrumentRender, AddsTheBanksOutputIntoTheShorterSlice) {
  const SharedProgram program = compiled(oscillator_patch());
  ASSERT_TRUE(program);
  ModularInstrument in = instrument(program);
  // A bare bank with the same Program, voice count and rate serves as the reference. It gets the
  // same notes in the same order, so both sides assign and render their voices alike.
  auto built = build_voice_bank(program->voice.play_mode, 16,
                                VoiceBankContext{voice_program(program), 48000.0f});
  ASSERT_TRUE(built);
  VoiceBank& bare = *built;
  note_on_modular_instrument(in, 60, 0.0f, 0.8f);
  note_on_modular_instrument(in, 64, 0.0f, 0.8f);
  note_on_voice_bank(bare, 60, 0.0f, 0.8f);
  note_on_voice_bank(bare, 64, 0.0f, 0.8f);
  // Nonzero contents show whether the render adds or overwrites, and the unequal lengths of 128
  // and 100 show that it stops at the shorter one.
  std::vector<float> l(128, 0.25f), r(100, -0.25f);
  EXPECT_FALSE(render_modular_instrument(in, l, r).has_value());
  // The reference starts from the same 0.25 and -0.25, so both sides do the same float additions
  // and can be compared exactly.
  std::vector<float> bl(100, 0.25f), br(100, -0.25f);
  render_voice_bank(bare, bl, br);
  EXPECT_EQ(std::vector<float>(l.begin(), l.begin() + 100), bl);
  EXPECT_EQ(r, br);
  EXPECT_EQ(std::vector<float>(l.begin() + 100, l.end()), std::vector<float>(28, 0.25f)) << "past the shorter slice";
  EXPECT_EQ(in.transport.frame, 100u);
}

TEST(InstrumentRender, OneSecondAt48kHzReachesBeatTwo) {
  for (const bool checked : {false, true}) {
    const SharedProgram program = compiled(checked ? checked_patch() : oscillator_patch());
    ASSERT_TRUE(program);
    ModularInstrument in = instrument(program, 4);
    EXPECT_EQ(modular_instrument_beats(in), 0.0);
    // The staged render moves the transport through idle chunks too (and a
    // second of checked sources would be slow in the sanitised tree).
    if (!checked) note_on_modular_instrument(in, 60, 0.0f, 1.0f);
    std::vector<float> l(480), r(480);
    // 100 blocks of 480 frames make 48000 frames, one second at 48 kHz. At 120 beats per minute
    // that is 48000 x 120 / (60 x 48000) = 2 beats.
    for (int b = 0; b < 100; ++b) ASSERT_FALSE(render_modular_instrument(in, l, r).has_value());
    EXPECT_EQ(in.transport.frame, 48000u);
    EXPECT_EQ(modular_instrument_beats(in), 2.0) << "checked " << checked;
    EXPECT_EQ(in.transport.tempo_bpm, 120.0);
  }
}

// With a musical clock the voices take the instrument's transport before
// every block, scaled to their oversampled rate; without one nothing is
// handed over.
TEST(InstrumentRender, AMusicalClockHandsTheTransportToEveryVoice) {
  for (const bool clock : {false, true}) {
    Patch patch = oscillator_patch();
    patch.quality = RenderQuality::X2;
    // The clock node has no cables; its presence in the compiled patch is enough to set
    // musical_clock.
    if (clock) patch.nodes.push_back(test::node_spec(3, NodeKind::unit(NodeKindCode::MusicalClock)));
    const SharedProgram program = compiled(patch);
    ASSERT_TRUE(program);
    ModularInstrument in = instrument(program, 2);
    EXPECT_EQ(in.musical_clock, clock);
    std::vector<float> l(64), r(64);
    // A first block without notes moves the instrument's transport to frame 64, so the value
    // handed over before the second block differs from the initial 0.
    ASSERT_FALSE(render_modular_instrument(in, l, r).has_value());
    note_on_modular_instrument(in, 60, 0.0f, 1.0f);
    ASSERT_FALSE(render_modular_instrument(in, l, r).has_value());
    const ModularVoice& voice = pool_of(in).voices[0];
    const ModularVoice& silent = pool_of(in).voices[1];
    // Handed 64 frames (128 at twice the rate) before the second block; the
    // sounding voice then counted that block's 128 sub-samples itself.
    if (clock) {
      // 128 sub-samples handed over plus 128 counted while rendering.
      EXPECT_EQ(voice.transport.frame, 256u);
    }
    // The silent voice does not count for itself, so it shows the handed value alone: 64 x 2 = 128
    // with a clock, and the untouched 0 without one.
    EXPECT_EQ(silent.transport.frame, clock ? 128u : 0u) << "clock " << clock;
    EXPECT_EQ(voice.transport.sample_rate, 96000.0);
  }
}

// --- staged faults ----------------------------------------------------------

// Counts down the output node's steps; the step at 0 writes NaN into the
// voice's left output (a node's own output would be cleaned by the next
// node's input gathering).
int nan_countdown = -1;

NodeStepOutcome nan_renderer(NodeRuntime& rt, std::span<const float> in, bool changed,
                             const VoicePerformanceContext& context, float rate, bool clock, std::span<float> out,
                             RenderWork* work) {
  // The node is rendered normally first, so its state has already moved on when the sample is
  // spoiled. A correct rollback must undo that step as well.
  NodeStepOutcome outcome = render_node_binary32(rt, in, changed, context, rate, clock, out, work);
  // The decrement happens only on Output steps while armed, and passing 0 leaves -1, so the fault
  // fires once. With a start value of 10 and one voice sounding, ten frames pass and the frame
  // with index 10 gets the NaN.
  if (rt.kind.code() == NodeKindCode::Output && nan_countdown >= 0 && nan_countdown-- == 0) {
    out[0] = std::numeric_limits<float>::quiet_NaN();
  }
  return outcome;
}

TEST(InstrumentStaged, ANonfiniteFrameIsReportedWithItsPositionAndCounted) {
  const SharedProgram program = compiled(checked_patch());
  ASSERT_TRUE(program);
  ModularInstrument in = instrument(program, 4);
  ModularInstrument reference = instrument(program, 4);
  // Only this instrument takes the spoiling renderer; the reference keeps its own route, so the
  // countdown never touches it.
  in.route = CheckedNodeRoute{&nan_renderer};
  note_on_modular_instrument(in, 69, 0.0f, 1.0f);
  note_on_modular_instrument(reference, 69, 0.0f, 1.0f);

  // Past the return's latency first, so that the frames compared sound.
  std::vector<float> warm(200, 0.0f), warm_r(200, 0.0f);
  ASSERT_FALSE(render_modular_instrument(in, warm, warm_r).has_value());
  ASSERT_FALSE(render_modular_instrument(reference, warm, warm_r).has_value());
  // The reference stops after ten frames, exactly where the faulty block is expected to stop, so
  // that both can go on from the same point later.
  std::vector<float> rl(10, 0.0f), rr(10, 0.0f);
  ASSERT_FALSE(render_modular_instrument(reference, rl, rr).has_value());
  nan_countdown = 10;
  std::vector<float> l(64, 0.0f), r(64, 0.0f);
  const auto fault = render_modular_instrument(in, l, r);
  nan_countdown = -1;
  ASSERT_TRUE(fault.has_value());
  // The bad sample is not reported by a node's step, so the fault carries no voice or node, just
  // the frame index within the block and the reason.
  const InstrumentBlockFault expected{
      10, InstrumentRenderFault{std::nullopt, std::nullopt, std::nullopt,
                                SourcePreparationError{SourcePreparationError::NonfiniteSample{}}}};
  EXPECT_EQ(*fault, expected);
  EXPECT_EQ(in.failed_blocks, 1u);
  EXPECT_EQ(in.last_fault, expected);
  // Guards the comparison below: if the reference were silent, matching it would prove nothing.
  EXPECT_NE(rl[9], 0.0f);
  // Frames 0 to 9 are in the caller's buffers, and from frame 10 on they keep the zeros they came
  // with; nothing of the spoiled frame is added.
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], i < 10 ? rl[i] : 0.0f) << "frame " << i;
    ASSERT_EQ(r[i], i < 10 ? rr[i] : 0.0f) << "frame " << i;
  }
  // 200 warm-up frames plus the 10 that were kept, not the 64 that were asked for.
  EXPECT_EQ(in.transport.frame, 210u) << "the transport moved by the frames added";

  // The voice is as it was after frame 9: it goes on as the reference.
  std::vector<float> l2(32, 0.0f), r2(32, 0.0f), rl2(32, 0.0f), rr2(32, 0.0f);
  ASSERT_FALSE(render_modular_instrument(in, l2, r2).has_value());
  ASSERT_FALSE(render_modular_instrument(reference, rl2, rr2).has_value());
  EXPECT_EQ(l2, rl2);
  EXPECT_EQ(r2, rr2);
  EXPECT_EQ(in.failed_blocks, 1u) << "a good block is not counted";

  nan_countdown = 3;
  const auto second = render_modular_instrument(in, l2, r2);
  nan_countdown = -1;
  ASSERT_TRUE(second.has_value());
  // The position counts from the start of the current block, not from the start of the transport.
  EXPECT_EQ(second->frame, 3u);
  EXPECT_EQ(in.failed_blocks, 2u);
  EXPECT_EQ(in.last_fault, second);
}

// --- the audio-thread calls --------------------------------------------------

class InstrumentRealTime : public ::testing::TestWithParam<bool> {};

TEST_P(InstrumentRealTime, NotesRenderAndStopAllocateAndLogNothing) {
  const SharedProgram program = compiled(GetParam() ? checked_patch() : oscillator_patch());
  ASSERT_TRUE(program);
  // Checked sources are slow in the sanitised tree: fewer voices and frames.
  const bool checked = GetParam();
  // A small pool also makes the note run below exceed the voices, as 24 keys meet 4 or 16 of them.
  const std::size_t voices = checked ? 4 : 16;
  ModularInstrument in = instrument(program, voices);
  in.route = CheckedNodeRoute{&nan_renderer};
  std::vector<float> l(checked ? 40 : 300, 0.0f), r(checked ? 40 : 300, 0.0f);
  // Capturing starts before the counting scopes open and is read after they close, so the
  // capture's own allocations and locks are not counted.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  std::size_t allocations = 0;
  std::size_t locks = 0;
  std::optional<InstrumentBlockFault> fault;
  {
    velloran::test::AllocationScope scope;
    velloran::test::NativeCallScope lock_scope;
    // More keys than voices forces the allocator to reuse sounding voices, so that path is covered
    // by the allocation and lock counts too.
    for (std::uint8_t k = 48; k < 72; ++k) note_on_modular_instrument(in, k, 0.0f, 0.9f);
    render_modular_instrument(in, l, r);
    // Velocity 0 acts as a release, so this takes the other way to a note off than the explicit
    // call on the next line.
    note_on_modular_instrument(in, 50, 0.0f, 0.0f);
    note_off_modular_instrument(in, 51);
    set_modular_instrument_sustain(in, true);
    // Key 52 is let go while the pedal is down, so its release waits for the pedal to come up on
    // the next line.
    note_off_modular_instrument(in, 52);
    set_modular_instrument_sustain(in, false);
    render_modular_instrument(in, l, r);
    // Each sounding voice takes one Output step per frame. With 4 voices sounding, 80 steps use up
    // 20 frames, and the fault falls inside the 40-frame block, so the rollback runs under the
    // counters as well.
    nan_countdown = static_cast<int>(voices) * 20;
    fault = render_modular_instrument(in, l, r);
    nan_countdown = -1;
    release_all_modular_instrument(in);
    render_modular_instrument(in, l, r);
    stop_all_modular_instrument(in);
    render_modular_instrument(in, l, r);
    // Both counts are copied out while the scopes are alive; the expectations wait until
    // afterwards because reading the captured text allocates.
    allocations = scope.allocations();
    locks = lock_scope.locks();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  EXPECT_EQ(fault.has_value(), GetParam()) << "only the checked Program renders frame by frame";
}

// The lock count above can fail: a mutex locked here is seen.
TEST(InstrumentRealTimeCounter, SeesALock) {
  std::mutex m;
  velloran::test::NativeCallScope scope;
  m.lock();
  m.unlock();
  // The pair of calls counts as one lock; the unlock adds nothing.
  EXPECT_EQ(scope.locks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Programs, InstrumentRealTime, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Checked" : "Plain"; });

}  // namespace
}  // namespace velloran::synth
