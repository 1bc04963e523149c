// The voice bank: mode dispatch, key checks, refusals, checkpoints and the
// monophonic key logic seen through the bank.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/runtime/voice_checkpoint.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Builds voice banks from a small saw-to-output patch and drives them through the free bank
// functions, in polyphonic and monophonic mode. BankFixture keeps the patch builder, so what a
// test changes on it before calling poly, mono or context reaches the bank built next. mono_of and
// pool_of open the bank's variant, which lets a test read held keys, voices and counters after its
// events. Checkpoint and staged-frame tests build two banks from one fixture and compare or copy
// between them. The mono key tests hold one bank in MonoFixture and read restarts from its
// envelope stage.
struct BankFixture {
  std::shared_ptr<test::VoiceProgramBuilder> b = test::make_voice_program_builder();
  std::uint32_t output = 0;

  BankFixture() {
    // The saw has to be added first: tests reach it as nodes[0] and node_runtimes[0].
    const auto osc = b->add(NodeKind::oscillator(Waveform::Saw));
    output = b->add(NodeKind::unit(NodeKindCode::Output));
    b->connect(osc, 0, output, 0);
  }
  // The staged flag decides whether a patch with a checked phase source is accepted; plain patches
  // build with it false.
  VoiceBankContext context(bool staged = false) {
    return VoiceBankContext{test::finish(b, output), 48000.0f, staged};
  }
  // Dereferencing the result presumes that the patch is accepted. Tests that expect a refusal call
  // build_voice_bank themselves and look at has_value first.
  VoiceBank poly(std::size_t voices = 16) { return *build_voice_bank(PlayMode::polyphonic(), voices, context()); }
  VoiceBank mono(MonoConfig config = {}) { return *build_voice_bank(PlayMode::monophonic(config), 1, context()); }
};

// A mono bank holds its voice behind a unique_ptr, a poly bank holds its pool by value. std::get
// throws if the bank is in the other mode, so a mix-up fails the test. The reference is valid as
// long as the bank keeps that voice.
MonoVoice& mono_of(VoiceBank& bank) { return *std::get<std::unique_ptr<MonoVoice>>(bank.voices); }
VoicePool<ModularVoice>& pool_of(VoiceBank& bank) { return std::get<VoicePool<ModularVoice>>(bank.voices); }

// Moves the bank on by the given number of frames and drops the sound.
void render(VoiceBank& bank, std::size_t frames) {
  std::vector<float> l(frames), r(frames);
  render_voice_bank(bank, l, r);
}

TEST(VoiceBank, FreshBanksCountNothingSounding) {
  BankFixture f;
  VoiceBank poly = f.poly(16);
  // The pool has its full size from the start; the 16 voices exist but are silent.
  EXPECT_EQ(pool_of(poly).voices.size(), 16u);
  EXPECT_EQ(count_sounding_voice_bank(poly), 0u);
  VoiceBank mono = f.mono();
  EXPECT_EQ(count_sounding_voice_bank(mono), 0u);
}

TEST(VoiceBank, VoiceCountIsClampedToOneThroughSixtyFour) {
  BankFixture f;
  // A count out of range is moved to the nearer limit and not refused: 0 gives 1 voice, 100 gives
  // 64.
  VoiceBank none = f.poly(0);
  EXPECT_EQ(pool_of(none).voices.size(), 1u);
  VoiceBank many = f.poly(100);
  EXPECT_EQ(pool_of(many).voices.size(), 64u);
}

TEST(VoiceBank, VoicesGetTheirOwnSeeds) {
  BankFixture f;
  // The noise node is connected to nothing, yet each voice has a runtime for it, found under the
  // index that add returned. Differing state words in voices 0 and 1 show that they were seeded
  // apart.
  const auto noise = f.b->add(NodeKind::unit(NodeKindCode::Noise));
  VoiceBank bank = f.poly(2);
  auto& pool = pool_of(bank);
  EXPECT_NE(std::get<NoiseState>(pool.voices[0].node_runtimes[noise].state).word,
            std::get<NoiseState>(pool.voices[1].node_runtimes[noise].state).word);
}

TEST(VoiceBank, MonoNoteOffAboveTheKeyRangeReleasesKey127) {
  BankFixture f;
  VoiceBank bank = f.mono();
  // Key 200 is stored as 127. The note-off needs the same limit, or 200 would match no held entry
  // and the gate would stay open.
  note_on_voice_bank(bank, 200, 0.0f, 1.0f);
  EXPECT_EQ(mono_of(bank).current, 127);
  EXPECT_EQ(mono_of(bank).voice.note, 127.0f);
  note_off_voice_bank(bank, 200);
  EXPECT_EQ(mono_of(bank).held.count, 0u);
  EXPECT_FALSE(mono_of(bank).voice.gate);
  // The envelope is in its release, so the voice may still sound although no key is held.
  EXPECT_EQ(mono_of(bank).voice.envelope.stage(), EnvelopeStage::Release);
}

// The on and off fields are the raw key numbers sent to the bank, before any limit is applied.
struct HighKeyCase {
  const char* name;
  std::uint8_t on;
  std::uint8_t off;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of HighKeyCase. Failures then show the case name instead of raw bytes.
void PrintTo(const HighKeyCase& c, std::ostream* os) { *os << c.name; }

class PolyHighKeys : public ::testing::TestWithParam<HighKeyCase> {};

// A polyphonic bank takes keys above the range as key 127, as a mono bank
// does: the note-off of either spelling releases the voice.
TEST_P(PolyHighKeys, NoteOffReleasesTheVoiceOfKey127) {
  BankFixture f;
  VoiceBank bank = f.poly(2);
  note_on_voice_bank(bank, GetParam().on, 0.0f, 1.0f);
  // In a fresh pool the first note lands in voice 0, and the checks below index that slot, so the
  // test stops here if it did not start.
  ASSERT_TRUE(pool_of(bank).voices[0].gate);
  EXPECT_EQ(pool_of(bank).keys[0], 127);
  note_off_voice_bank(bank, GetParam().off);
  EXPECT_FALSE(pool_of(bank).voices[0].gate);
  EXPECT_EQ(pool_of(bank).key_held[0], 0);
}

// The first case limits both events, the second the note-off alone and the third the note-on
// alone. 128 is the lowest key above the range and 255 the highest a byte can hold.
INSTANTIATE_TEST_SUITE_P(Keys, PolyHighKeys,
                         ::testing::Values(HighKeyCase{"OnAboveOffAbove", 200, 200},
                                           HighKeyCase{"On127OffAbove", 127, 255},
                                           HighKeyCase{"OnAboveOff127", 128, 127}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceBank, UnmappedKeysAreIgnored) {
  BankFixture f;
  // A table entry of 0 Hz leaves key 30 without a pitch. Key 31 keeps its entry and must still
  // sound, so the bank is shown to skip one key and not the whole table.
  f.b->tuning.frequencies_hz[30] = 0.0;
  f.b->tuning.equal_temperament = false;
  for (const bool mono : {false, true}) {
    VoiceBank bank = mono ? f.mono() : f.poly(4);
    note_on_voice_bank(bank, 30, 0.0f, 1.0f);
    EXPECT_EQ(count_sounding_voice_bank(bank), 0u) << mono;
    // Silence alone is not enough. A held entry for key 30 could be selected later when other keys
    // come up, and a raised start counter would mean that a voice had been assigned.
    if (mono) {
      EXPECT_EQ(mono_of(bank).held.count, 0u);
    } else {
      EXPECT_EQ(pool_of(bank).start_counter, 0u);
    }
    note_on_voice_bank(bank, 31, 0.0f, 1.0f);
    EXPECT_EQ(count_sounding_voice_bank(bank), 1u) << mono;
  }
}

TEST(VoiceBank, CheckedSourcesNeedTheStagedRender) {
  BankFixture f;
  // Node 0 is the saw. The same patch is built twice with just the staged flag changed, so the
  // refusal depends on that flag.
  f.b->nodes[0].phase_source_law = 2;
  const auto refused = build_voice_bank(PlayMode::polyphonic(), 4, f.context(false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid modular patch: moment20 sources render only through the staged block render of a modular "
            "instrument");
  EXPECT_TRUE(build_voice_bank(PlayMode::polyphonic(), 4, f.context(true)).has_value());
}

// The parameter becomes program.wide: false runs the check on a binary32 program, true on a
// binary64 one.
class CheckedSourceGate : public ::testing::TestWithParam<bool> {};

TEST_P(CheckedSourceGate, RefusesBinary32AndBinary64ProgramsOutsideTheStagedRender) {
  BankFixture f;
  f.b->program.wide = GetParam();
  f.b->nodes[0].phase_source_law = 2;
  const auto refused = build_voice_bank(PlayMode::polyphonic(), 2, f.context(false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid modular patch: moment20 sources render only through the staged block render of a modular "
            "instrument");
  // The refusal does not depend on the play mode: the mono build fails for the same patch.
  const auto mono = build_voice_bank(PlayMode::monophonic(MonoConfig{}), 1, f.context(false));
  EXPECT_FALSE(mono.has_value());
}

INSTANTIATE_TEST_SUITE_P(Signals, CheckedSourceGate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "binary64" : "binary32"; });

// Fails every oscillator step.
NodeStepOutcome failing_oscillator(NodeRuntime& rt, std::span<const float> in, bool changed,
                                   const VoicePerformanceContext& context, float rate, bool clock,
                                   std::span<float> out, RenderWork* work) {
  if (rt.kind.code() == NodeKindCode::Oscillator) {
    return NodeStepFailure{SourcePreparationError{SourcePreparationError::SourceRejected{}}};
  }
  // Other kinds of node take the normal binary32 step, so a fault seen by a test comes from the
  // oscillator.
  return render_node_binary32(rt, in, changed, context, rate, clock, out, work);
}

TEST(VoiceBankStagedFrame, MixesTheSoundingVoicesAndRecordsTheirSlots) {
  BankFixture f;
  VoiceBank bank = f.poly(3);
  VoiceBank twin = f.poly(3);
  // Both banks get the same notes. The twin then renders one block of four frames while the other
  // bank goes frame by frame, and the samples must be exactly equal.
  for (VoiceBank* b : {&bank, &twin}) {
    note_on_voice_bank(*b, 60, 0.0f, 1.0f);
    note_on_voice_bank(*b, 67, 0.0f, 1.0f);
  }
  std::vector<float> l(4, 0.0f), r(4, 0.0f);
  render_voice_bank(twin, l, r);
  for (std::size_t i = 0; i < l.size(); ++i) {
    // A new frame for each pass keeps slot marks and outputs of the previous pass out of the
    // checks.
    StagedFrame frame;
    frame.record_slots = true;
    // An empty result means that no voice reported a fault.
    ASSERT_FALSE(render_voice_bank_staged_frame(bank, frame).has_value());
    EXPECT_EQ(frame.left, l[i]) << i;
    EXPECT_EQ(frame.right, r[i]) << i;
    const auto active = std::count(frame.slot_active.begin(), frame.slot_active.end(), true);
    EXPECT_EQ(active, 2) << i;
    float sum = 0.0f;
    // The mix is the plain sum of the active slots with no gain after it. Two slots are active
    // here, so left must equal their two outputs added together, without tolerance.
    for (std::size_t s = 0; s < 3; ++s) {
      if (frame.slot_active[s]) sum += frame.slot_output[s][0];
    }
    EXPECT_EQ(sum, frame.left) << i;
  }
  // Two silent banks would pass the comparisons above; a nonzero last sample rules that out.
  EXPECT_NE(l[3], 0.0f);
}

TEST(VoiceBankStagedFrame, TheFirstFaultStopsTheFrameWithItsVoice) {
  BankFixture f;
  VoiceBank bank = f.poly(3);
  note_on_voice_bank(bank, 60, 0.0f, 1.0f);
  note_on_voice_bank(bank, 64, 0.0f, 1.0f);
  VoicePool<ModularVoice>& pool = pool_of(bank);
  // The pool size stands for no sounding voice found, which the assertion after the loop catches.
  std::size_t first = pool.voices.size();
  for (std::size_t i = 0; i < pool.voices.size(); ++i) {
    if (is_sounding(pool.voices[i])) {
      first = i;
      break;
    }
  }
  ASSERT_LT(first, pool.voices.size());
  // Rendering moves a sounding voice's envelope, so its value tells whether the voice was run. The
  // notes take voices 0 and 1, the fault comes from voice 0, and voice 1 is the telling one: its
  // attack would have advanced.
  std::vector<double> before;
  for (const ModularVoice& v : pool.voices) before.push_back(v.envelope.value());
  StagedFrame frame;
  const auto fault = render_voice_bank_staged_frame(bank, frame, CheckedNodeRoute{&failing_oscillator});
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->voice, first);
  // The fault names the node by its identity in the patch, not by its index.
  EXPECT_EQ(fault->fault.node, f.b->nodes[0].identity);
  EXPECT_EQ(frame.left, 0.0f);
  // Voices after the failing one were not rendered.
  for (std::size_t i = first + 1; i < pool.voices.size(); ++i) EXPECT_EQ(pool.voices[i].envelope.value(), before[i]);
}

TEST(VoiceBankStagedFrame, AMonophonicBankRendersItsVoiceWithoutAllocating) {
  BankFixture f;
  VoiceBank bank = f.mono();
  note_on_voice_bank(bank, 60, 0.0f, 1.0f);
  // The scope opens after the build and the note-on, so the count covers the staged frames alone.
  velloran::test::AllocationScope scope;
  StagedFrame frame;
  frame.record_slots = true;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(render_voice_bank_staged_frame(bank, frame).has_value());
  EXPECT_EQ(scope.allocations(), 0u);
  // A mono bank records its one voice in slot 0.
  EXPECT_TRUE(frame.slot_active[0]);
  EXPECT_NE(frame.left, 0.0f);
}

TEST(VoiceBank, PolyRoutesNotesSustainAndStops) {
  BankFixture f;
  VoiceBank bank = f.poly(4);
  note_on_voice_bank(bank, 60, 0.0f, 1.0f);
  note_on_voice_bank(bank, 64, 0.0f, 1.0f);
  EXPECT_EQ(count_sounding_voice_bank(bank), 2u);
  // The pedal has to go down before the note-off, or key 60 would be released at once.
  set_voice_bank_sustain(bank, true);
  note_off_voice_bank(bank, 60);
  // Key 60 took voice 0 and key 64 took voice 1. The pedal holds voice 0 open after its key is up;
  // lifting the pedal closes it but leaves voice 1, whose key is still down.
  EXPECT_TRUE(pool_of(bank).voices[0].gate);
  set_voice_bank_sustain(bank, false);
  EXPECT_FALSE(pool_of(bank).voices[0].gate);
  EXPECT_TRUE(pool_of(bank).voices[1].gate);
  stop_all_voice_bank(bank);
  // A stop marks the voice as killed but does not silence it on the spot. The 400 frames rendered
  // next, about 8.3 ms at 48 kHz, are enough for both voices to end.
  EXPECT_TRUE(pool_of(bank).voices[1].killed);
  render(bank, 400);
  EXPECT_EQ(count_sounding_voice_bank(bank), 0u);
}

TEST(VoiceBank, TransportReachesEveryVoiceScaled) {
  BankFixture f;
  // The quality must be set before the bank is built. At X2 the voices run at twice the outer
  // rate, so frame 1000 becomes 2000 and 48000 Hz becomes 96000 Hz.
  f.b->program.quality = RenderQuality::X2;
  VoiceBank bank = *build_voice_bank(PlayMode::polyphonic(), 3, VoiceBankContext{test::finish(f.b, f.output), 48000.0f});
  InstrumentTransport t;
  t.frame = 1000;
  t.sample_rate = 48000.0;
  t.tempo_bpm = 90.0;
  sync_voice_bank_transport(bank, t);
  for (const ModularVoice& v : pool_of(bank).voices) {
    EXPECT_EQ(v.transport.frame, 2000u);
    EXPECT_EQ(v.transport.sample_rate, 96000.0);
    // Tempo is counted per minute, not per frame, so it passes through unscaled.
    EXPECT_EQ(v.transport.tempo_bpm, 90.0);
  }
}

TEST(VoiceBankDeath, CheckpointModesMustMatch) {
  BankFixture f;
  VoiceBank poly = f.poly(2);
  VoiceBank mono = f.mono();
  // The shape comparison reports a mismatch as false, whereas copy and capture end the process on
  // one. EXPECT_DEATH runs its statement in a child process, so the banks here stay as they were.
  EXPECT_FALSE(compare_voice_bank_shape(poly, mono));
  EXPECT_DEATH(copy_voice_bank_checkpoint(mono, poly), "checkpoint bank modes must match");
  SoundingMarks marks{};
  EXPECT_DEATH(capture_voice_bank_frame(poly, mono, marks, false), "cold frame twins retain one bank topology");
  // Both banks are polyphonic here, so the mode check passes and the voice count, 1 against 2, is
  // what fails.
  VoiceBank small = f.poly(1);
  EXPECT_DEATH(copy_voice_bank_checkpoint(small, poly), "checkpoint voice counts must match");
}

TEST(VoiceBank, TwinsFromOtherProgramsAreNotTheSameResources) {
  BankFixture f;
  BankFixture g;
  VoiceBank a = f.poly(2);
  VoiceBank b = f.poly(2);
  // Bank c comes from a second fixture with an equal patch. It still does not match, because the
  // comparison goes by the shared program and not by equal content.
  VoiceBank c = g.poly(2);
  EXPECT_TRUE(compare_voice_bank_shape(a, b));
  EXPECT_FALSE(compare_voice_bank_shape(a, c));
}

TEST(VoiceBank, CaptureSavesOnlySoundingVoicesAndRestoreRewindsThem) {
  BankFixture f;
  f.b->add(NodeKind::unit(NodeKindCode::MusicalClock));
  VoiceBank live = f.poly(8);
  VoiceBank twin = f.poly(8);
  // The twin needs a full copy first: the later capture writes the sounding voices whole and
  // relies on this copy for the rest.
  copy_voice_bank_checkpoint(twin, live);
  note_on_voice_bank(live, 60, 0.0f, 1.0f);
  note_on_voice_bank(live, 67, 0.0f, 0.7f);
  render(live, 64);
  SoundingMarks marks{};
  {
    // The scope closes before the vectors below are made, since copying them allocates.
    velloran::test::AllocationScope scope;
    capture_voice_bank_frame(live, twin, marks, true);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 2);
  const std::vector<float> before = pool_of(live).voices[1].signals;
  // This is a copy, not a reference, so the next render cannot change it.
  const auto phase = std::get<OscillatorNodeState>(pool_of(live).voices[1].node_runtimes[0].state).oscillator;
  // These 17 frames move signals and phase away from the saved values, so the equality below has
  // to come from the restore.
  render(live, 17);
  restore_voice_bank_frame(live, twin, marks, true);
  EXPECT_EQ(pool_of(live).voices[1].signals, before);
  EXPECT_EQ(std::get<BasicOscillator>(std::get<OscillatorNodeState>(pool_of(live).voices[1].node_runtimes[0].state).oscillator).phase,
            std::get<BasicOscillator>(phase).phase);
  // Rendering again from the restored state repeats the same frames.
  std::vector<float> l1(9), r1(9), l2(9), r2(9);
  render_voice_bank(live, l1, r1);
  // The same capture is restored a second time, which works because rendering the live bank leaves
  // the twin alone.
  restore_voice_bank_frame(live, twin, marks, true);
  render_voice_bank(live, l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

// Two of eight voices sounding: the capture takes their whole state and,
// only with the clock flag, the transports of the six silent ones.
TEST(VoiceBank, CaptureTakesSilentVoicesTransportsOnlyWithTheClock) {
  for (const bool clock : {false, true}) {
    BankFixture f;
    VoiceBank live = f.poly(8);
    VoiceBank twin = f.poly(8);
    copy_voice_bank_checkpoint(twin, live);
    note_on_voice_bank(live, 60, 0.0f, 1.0f);
    note_on_voice_bank(live, 67, 0.0f, 0.7f);
    InstrumentTransport t;
    t.frame = 777;
    t.beat_position = 3.5;
    t.running = true;
    // The sync comes after the full copy, so the twin still has the earlier transport. Frame 777
    // and beat 3.5 can reach it through the capture alone.
    sync_voice_bank_transport(live, t);
    SoundingMarks marks{};
    capture_voice_bank_frame(live, twin, marks, clock);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 2);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const ModularVoice& saved = pool_of(twin).voices[i];
      // The frame is compared with the live voice's own value, since a sync may scale frames by
      // the render quality; the beat position is compared directly.
      if (saved.transport.frame == pool_of(live).voices[i].transport.frame && saved.transport.beat_position == 3.5) {
        ++copied;
      }
      EXPECT_EQ(saved.gate, marks[i]) << "voice " << i << ": only sounding voices are saved whole";
    }
    EXPECT_EQ(copied, clock ? 8u : 2u) << "clock " << clock;
  }
}

TEST(VoiceBank, MonoCheckpointCopiesTheHeldKeys) {
  BankFixture f;
  VoiceBank live = f.mono();
  VoiceBank twin = f.mono();
  note_on_voice_bank(live, 60, 0.0f, 1.0f);
  note_on_voice_bank(live, 62, 0.0f, 1.0f);
  set_voice_bank_sustain(live, true);
  // The key stack and pedal state must travel with the voice, because a later note-off or pedal
  // lift picks the next key from them.
  copy_voice_bank_checkpoint(twin, live);
  EXPECT_EQ(mono_of(twin).held.count, 2u);
  EXPECT_EQ(mono_of(twin).current, 62);
  EXPECT_TRUE(mono_of(twin).sustain);
  EXPECT_EQ(mono_of(twin).voice.note, 62.0f);
}

// The monophonic key logic, driven through the bank.
struct MonoFixture : BankFixture {
  VoiceBank bank;
  // The base class is constructed before bank, so the builder already has its nodes when mono runs
  // in this initializer.
  explicit MonoFixture(MonoConfig config = {}) : bank(mono(config)) {}
  MonoVoice& m() { return mono_of(bank); }
  // Settles the envelope past its attack so that a restart shows.
  void settle() { render(bank, 1200); }
  // True while the envelope is in its attack. A first note is in its attack too, so the answer
  // means something only after settle has run.
  bool restarted() const {
    return std::get<std::unique_ptr<MonoVoice>>(bank.voices)->voice.envelope.stage() == EnvelopeStage::Attack;
  }
};

// Fields not named here, glide among them, keep their defaults.
MonoConfig config(NotePriority priority, bool legato, LegatoVelocity velocity = LegatoVelocity::KeepInitial) {
  MonoConfig c;
  c.priority = priority;
  c.legato = legato;
  c.velocity = velocity;
  return c;
}

TEST(MonoVoice, LastPriorityMovesLegatoAndBack) {
  MonoFixture f(config(NotePriority::Last, true));
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  // The 1200 frames are 25 ms at 48 kHz. Without them the attack of key 60 would look like a
  // restart by key 64.
  f.settle();
  note_on_voice_bank(f.bank, 64, 0.0f, 1.0f);
  EXPECT_EQ(f.m().voice.note, 64.0f);
  EXPECT_FALSE(f.restarted());
  // Key 60 is still held, so the release falls back to it; the gate stays open and the envelope
  // runs on.
  note_off_voice_bank(f.bank, 64);
  EXPECT_EQ(f.m().voice.note, 60.0f);
  EXPECT_FALSE(f.restarted());
  EXPECT_TRUE(f.m().voice.gate);
}

TEST(MonoVoice, LegatoOffRestartsEveryChange) {
  MonoFixture f(config(NotePriority::Last, false));
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  f.settle();
  note_on_voice_bank(f.bank, 64, 0.0f, 1.0f);
  EXPECT_TRUE(f.restarted());
  // Key 64 has just restarted the envelope. It must leave the attack again, or the restart on the
  // way back to 60 could not be told apart.
  f.settle();
  note_off_voice_bank(f.bank, 64);
  EXPECT_EQ(f.m().voice.note, 60.0f);
  EXPECT_TRUE(f.restarted());
}

TEST(MonoVoice, HighestKeyPriorityKeepsTheHigherKey) {
  MonoFixture f(config(NotePriority::HighestKey, true));
  note_on_voice_bank(f.bank, 67, 0.0f, 1.0f);
  // Key 60 goes on the stack but does not take over from 67. It sounds once 67 is up, without a
  // new press.
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  EXPECT_EQ(f.m().voice.note, 67.0f);
  note_off_voice_bank(f.bank, 67);
  EXPECT_EQ(f.m().voice.note, 60.0f);
}

TEST(MonoVoice, RepressOfTheSoundingKeyMovesAgain) {
  for (const bool legato : {true, false}) {
    MonoFixture f(config(NotePriority::Last, legato));
    note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
    note_on_voice_bank(f.bank, 64, 0.0f, 1.0f);
    f.settle();
    // The note is 64 before and after the re-press, so pitch cannot show the move. The generation
    // goes up by one in both modes, while the envelope restarts only with legato off.
    const std::uint64_t generation = f.m().voice.note_generation;
    note_on_voice_bank(f.bank, 64, 0.0f, 1.0f);
    EXPECT_EQ(f.m().voice.note_generation, generation + 1) << legato;
    EXPECT_EQ(f.restarted(), !legato);
    // Key 60 is entry 0 and 64 is back at entry 1; the re-press did not add a second entry.
    EXPECT_EQ(f.m().held.entries[1].key, 64);
  }
}

TEST(MonoVoice, PedalKeepsTheLastKeyUntilItComesUp) {
  MonoFixture f;
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  set_voice_bank_sustain(f.bank, true);
  note_off_voice_bank(f.bank, 60);
  // While the pedal is down, key 60 stays on the stack as released. Lifting the pedal drops it,
  // and with no key left the gate closes.
  EXPECT_TRUE(f.m().voice.gate);
  EXPECT_EQ(f.m().voice.note, 60.0f);
  set_voice_bank_sustain(f.bank, false);
  EXPECT_FALSE(f.m().voice.gate);
  EXPECT_EQ(f.m().held.count, 0u);
}

TEST(MonoVoice, KeysStillDownWinOverSustainedOnes) {
  MonoFixture f;
  set_voice_bank_sustain(f.bank, true);
  note_on_voice_bank(f.bank, 62, 0.0f, 1.0f);
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  EXPECT_EQ(f.m().voice.note, 60.0f);
  // The pedal keeps 60 on the stack, and 60 is the newer key, but 62 is still pressed and
  // therefore wins.
  note_off_voice_bank(f.bank, 60);
  EXPECT_EQ(f.m().voice.note, 62.0f);
}

TEST(MonoVoice, LegatoVelocityKeepsOrFollows) {
  MonoFixture keep(config(NotePriority::Last, true, LegatoVelocity::KeepInitial));
  note_on_voice_bank(keep.bank, 60, 0.0f, 0.9f);
  note_on_voice_bank(keep.bank, 64, 0.0f, 0.2f);
  // The second press overlaps the first, so it is a legato move: KeepInitial stays at 0.9,
  // FollowNote goes to 0.2.
  EXPECT_EQ(keep.m().voice.velocity, 0.9f);
  MonoFixture follow(config(NotePriority::Last, true, LegatoVelocity::FollowNote));
  note_on_voice_bank(follow.bank, 60, 0.0f, 0.9f);
  note_on_voice_bank(follow.bank, 64, 0.0f, 0.2f);
  EXPECT_EQ(follow.m().voice.velocity, 0.2f);
}

TEST(MonoVoice, ZeroVelocityStepIsANoteOff) {
  MonoFixture f;
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  // 0.003 x 127 rounds to 0.
  note_on_voice_bank(f.bank, 60, 0.0f, 0.003f);
  // The second event took key 60 off the stack. A quiet re-press would have left the count at 1.
  EXPECT_EQ(f.m().held.count, 0u);
  EXPECT_FALSE(f.m().voice.gate);
}

TEST(MonoVoice, InvalidGlideResetsTheConfiguration) {
  MonoConfig c = config(NotePriority::LowestKey, false, LegatoVelocity::FollowNote);
  // A glide that is not accepted resets the configuration as a whole, not just its glide part.
  c.glide = ExponentialGlideControls{0.0f, 10.0f};
  MonoFixture f(c);
  EXPECT_EQ(f.m().config, default_mono_config());
}

TEST(MonoVoice, AllNotesOffAndAllSoundOffEmptyTheStack) {
  MonoFixture f;
  note_on_voice_bank(f.bank, 60, 0.0f, 1.0f);
  note_on_voice_bank(f.bank, 62, 0.0f, 1.0f);
  // With the pedal down, single note-offs would leave both keys on the stack as sustained.
  // release_all_voice_bank has to clear them and the pedal state as well.
  set_voice_bank_sustain(f.bank, true);
  release_all_voice_bank(f.bank);
  EXPECT_EQ(f.m().held.count, 0u);
  EXPECT_FALSE(f.m().sustain);
  EXPECT_EQ(f.m().voice.envelope.stage(), EnvelopeStage::Release);
  // A new note opens the voice again, so the stop is tested on a sounding voice. The stop marks it
  // killed, where release_all_voice_bank let the envelope run its release.
  note_on_voice_bank(f.bank, 65, 0.0f, 1.0f);
  stop_all_voice_bank(f.bank);
  EXPECT_TRUE(f.m().voice.killed);
  EXPECT_EQ(f.m().held.count, 0u);
}

TEST(VoiceBank, NoteEventsPedalTransportAndRenderDoNotAllocate) {
  for (const bool mono : {false, true}) {
    BankFixture f;
    VoiceBank bank = mono ? f.mono() : f.poly(8);
    std::vector<float> l(256), r(256);
    InstrumentTransport t;
    // The bank and the buffers are made before the scope opens, because building them allocates.
    velloran::test::AllocationScope scope;
    note_on_voice_bank(bank, 60, 0.0f, 1.0f);
    note_on_voice_bank(bank, 64, 10.0f, 0.5f);
    set_voice_bank_sustain(bank, true);
    // Releasing 60 under the pedal leaves a sustained key, which gives the pedal lift further down
    // something to release.
    note_off_voice_bank(bank, 60);
    sync_voice_bank_transport(bank, t);
    render_voice_bank(bank, l, r);
    set_voice_bank_sustain(bank, false);
    release_all_voice_bank(bank);
    render_voice_bank(bank, l, r);
    stop_all_voice_bank(bank);
    render_voice_bank(bank, l, r);
    EXPECT_EQ(scope.allocations(), 0u) << mono;
  }
}

}  // namespace
}  // namespace velloran::synth
