// Delayed cables through the voice's history ring, the single-frame render
// and its faults, and the transport hand-off.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::make_voice_program_builder;

NodeKind unit(NodeKindCode code) { return NodeKind::unit(code); }

// Every port of every node gets a timing record with live taps; callers
// then delay what they need.
TimingPlan live_plan(const test::VoiceProgramBuilder& b, std::uint64_t ring) {
  TimingPlan plan;
  plan.nodes.resize(b.nodes.size());
  for (std::size_t n = 0; n < b.nodes.size(); ++n) {
    for (const InputPort& port : b.nodes[n].ports) {
      PortTiming timing;
      timing.taps.assign(port.cables.size(), TimedCableTap{});
      plan.nodes[n].ports.push_back(timing);
    }
  }
  plan.ring_length = ring;
  return plan;
}

// A saw oscillator into the output's left input, through a cable delayed by
// `delay` sub-samples (0: no history at all).
struct DelayedSaw {
  std::shared_ptr<test::VoiceProgramBuilder> b = make_voice_program_builder();
  std::uint32_t osc = 0;
  std::uint32_t output = 0;

  explicit DelayedSaw(std::uint16_t delay, std::uint64_t ring = 8) {
    osc = b->add(NodeKind::oscillator(Waveform::Saw));
    output = b->add(unit(NodeKindCode::Output));
    b->connect(osc, 0, output, 0);
    // Leaves the builder without a timing plan, which makes this the undelayed counterpart for
    // comparisons.
    if (delay == 0) return;
    TimingPlan plan = live_plan(*b, ring);
    // The 0 here and the 0 in the recorded output below name the same history segment. The tap
    // reads what the oscillator's output writes there, so the two must change together.
    plan.nodes[output].ports[0].taps[0] = TimedCableTap{0, delay};
    plan.nodes[osc].recorded.push_back(RecordedOutput{b->nodes[osc].output_base, 0});
    // One recorded output needs one ring's worth of values. A count that disagrees with the
    // storage stops the program when the history is created.
    plan.recorded_values = ring;
    b->timing = plan;
  }
  // Can be called more than once to get separate voices from one recipe. Both rates are equal
  // here; tests at higher quality build their voice by hand with a first rate that is a multiple
  // of the second.
  ModularVoice voice() { return new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f); }
};

// The output node's left signal after each of `frames` one-frame renders.
std::vector<float> output_trace(ModularVoice& v, std::uint32_t output, std::size_t frames) {
  std::vector<float> trace;
  for (std::size_t i = 0; i < frames; ++i) {
    std::array<float, 1> l{}, r{};
    render_modular_voice_block(v, l, r);
    trace.push_back(v.signals[v.program.nodes[output].output_base]);
  }
  return trace;
}

class DelayedCable : public ::testing::TestWithParam<std::uint16_t> {};

// The same note runs through an undelayed and a delayed cable. With d = 3, frames 0 to 2 read the
// zeroed ring and frame 3 shows the source's sample 0. The values are compared exactly, since the
// ring only stores and returns them.
TEST_P(DelayedCable, FirstDeliversTheInitialHistoryThenTheSourceDelayed) {
  const std::uint16_t d = GetParam();
  DelayedSaw live(0);
  DelayedSaw late(d);
  ModularVoice a = live.voice();
  ModularVoice b = late.voice();
  ASSERT_TRUE(b.history.has_value());
  start_pool_modular_voice(a, 69, 0.0f, 1.0f);
  start_pool_modular_voice(b, 69, 0.0f, 1.0f);
  // 24 frames go three times round the ring of eight, so reads across the wrap are compared too.
  const std::vector<float> undelayed = output_trace(a, live.output, 24);
  const std::vector<float> delayed = output_trace(b, late.output, 24);
  for (std::size_t i = 0; i < delayed.size(); ++i) {
    if (i < d) {
      EXPECT_EQ(delayed[i], 0.0f) << i;
    } else {
      EXPECT_EQ(delayed[i], undelayed[i - d]) << i;
    }
  }
  // Guards against a silent oscillator, with which the comparisons above would hold trivially.
  EXPECT_NE(undelayed[1], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayedCable, ::testing::Values(1, 3, 7),
                         [](const auto& info) { return "delay_" + std::to_string(info.param); });

TEST(TimedRender, ASilencedVoiceRestartsFromAnEmptyHistory) {
  DelayedSaw late(3);
  ModularVoice v = late.voice();
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // 13 frames leave the position at 13 mod 8 = 5. A multiple of 8 would already be back at 0, and
  // the reset below would show nothing.
  output_trace(v, late.output, 13);
  ASSERT_NE(v.history->position, 0u);
  ASSERT_TRUE(std::any_of(v.history->values.begin(), v.history->values.end(), [](float x) { return x != 0.0f; }));
  silence_modular_voice(v);
  EXPECT_EQ(v.history->position, 0u);
  EXPECT_TRUE(std::all_of(v.history->values.begin(), v.history->values.end(), [](float x) { return x == 0.0f; }));
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // The restarted saw starts at phase 0 (value 0): its second sample is the
  // first the delayed cable shows.
  const std::vector<float> trace = output_trace(v, late.output, 5);
  // Frames 0 to 2 read the cleared ring and frame 3 reads the saw's first value, also 0, so frame
  // 4 is the first that can differ from zero.
  EXPECT_EQ(trace[0], 0.0f);
  EXPECT_EQ(trace[2], 0.0f);
  EXPECT_NE(trace[4], 0.0f);
}

TEST(TimedRender, TheHistoryKeepsThePreviousNotesTailAcrossNotes) {
  DelayedSaw late(3);
  ModularVoice v = late.voice();
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  output_trace(v, late.output, 10);
  // A new note on the sounding voice reads the last note's recorded values.
  start_pool_modular_voice(v, 72, 0.0f, 1.0f);
  // Ten frames were recorded, so this one reads back to frame 7 of the first note. Unlike
  // silencing, starting a note on a sounding voice leaves the ring as it is.
  EXPECT_NE(output_trace(v, late.output, 1)[0], 0.0f);
}

TEST(TimedRender, TheRingPositionWrapsAfterItsLength) {
  DelayedSaw late(1, 4);
  ModularVoice v = late.voice();
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  // Each frame at this quality moves the position by one, so a ring of four stands at 3 after
  // three frames and returns to 0 with the fourth.
  output_trace(v, late.output, 3);
  EXPECT_EQ(v.history->position, 3u);
  output_trace(v, late.output, 1);
  EXPECT_EQ(v.history->position, 0u);
}

TEST(TimedRender, AtDoubleQualityADelayCountsSubSamples) {
  // Four sub-samples at x2 are two output frames.
  DelayedSaw late(4);
  late.b->program.quality = RenderQuality::X2;
  // The voice runs at 96000 Hz for an output of 48000 Hz, which makes two sub-samples per frame.
  ModularVoice v = new_modular_voice(test::finish(late.b, late.output), 0, 96000.0f, 48000.0f);
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  output_trace(v, late.output, 1);
  EXPECT_EQ(v.history->position, 2u);
  const std::vector<float> trace = output_trace(v, late.output, 2);
  // Frame 1 (sub-samples 2 and 3) still reads the empty ring; frame 2 ends
  // on sub-sample 5, which reads sub-sample 1.
  EXPECT_EQ(trace[0], 0.0f);
  EXPECT_NE(trace[1], 0.0f);
}

struct TimedGatherFixture {
  SignalHistory history;
  std::vector<InputPort> ports;
  std::vector<PortTiming> timings;

  TimedGatherFixture() {
    // Two segments of eight values lie one after the other. The mask wraps a slot inside its
    // segment, and the segment's base is added to it.
    history.values.assign(16, 0.0f);
    history.mask = 7;
    // Segment 0 holds 10 + k at slot k; segment 8 is the gate history.
    for (std::size_t k = 0; k < 8; ++k) history.values[k] = 10.0f + static_cast<float>(k);
    for (std::size_t k = 0; k < 8; ++k) history.values[8 + k] = k % 2 == 0 ? 1.0f : 0.0f;
  }
};

struct TimedGatherCase {
  std::string name;
  std::uint64_t position;
  std::vector<TimedCableTap> taps;
  std::uint16_t gate_delay;
  bool gate_port;
  float expected;
};

class TimedGather : public ::testing::TestWithParam<TimedGatherCase> {};

TEST_P(TimedGather, ReadsTheRingRelativeToThePosition) {
  const TimedGatherCase& c = GetParam();
  TimedGatherFixture f;
  f.history.position = c.position;
  // This mapping passes its source through unchanged, so the expected sums can be read straight
  // from signal 0, which is 100, and the ring values 10 + k.
  const CableBinding live_cable{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 0};
  InputPort port{{}, c.gate_port ? kFallbackGate : kFallbackZero, 0};
  // A gate port stays without cables, since its value comes from the fallback; the other cases get
  // two cables on the same source.
  if (!c.gate_port) port.cables.assign(2, live_cable);
  const std::vector<InputPort> ports{port};
  const std::vector<PortTiming> timings{PortTiming{c.taps, c.gate_delay}};
  const std::vector<float> signals{100.0f};
  VoicePerformanceContext context;
  context.gate = 0.5f;
  // No case expects -1, so an input left unwritten shows up as a failure.
  std::vector<float> inputs(1, -1.0f);
  gather_node_inputs_timed(f.history, ports, timings, std::uint64_t{8}, signals, context, inputs);
  EXPECT_EQ(inputs[0], c.expected);
}

// The slot read is (position - delay) & 7. Position 5 with delay 3 reads slot 2, which holds 12;
// position 1 with delay 3 gives -2, which wraps to slot 6 and 16; position 2 with delay 8 comes
// round to slot 2 itself. With one tap for two cables only the first cable is summed. The gate
// history is 1 in even slots and 0 in odd ones, so from position 4 two back reads 1 and three back
// reads 0.
INSTANTIATE_TEST_SUITE_P(
    Taps, TimedGather,
    ::testing::Values(
        // Two cables on source 0: live 100 plus the ring value d back.
        TimedGatherCase{"live_and_three_back", 5, {{0, 0}, {0, 3}}, 0, false, 100.0f + 12.0f},
        TimedGatherCase{"wraps_below_zero", 1, {{0, 0}, {0, 3}}, 0, false, 100.0f + 16.0f},
        TimedGatherCase{"delay_eight_is_the_current_slot", 2, {{0, 8}, {0, 1}}, 0, false, 12.0f + 11.0f},
        TimedGatherCase{"short_tap_list_uses_the_paired_cable", 5, {{0, 2}}, 0, false, 13.0f},
        TimedGatherCase{"gate_two_back", 4, {}, 2, true, 1.0f},
        TimedGatherCase{"gate_three_back", 4, {}, 3, true, 0.0f},
        TimedGatherCase{"undelayed_gate_reads_the_context", 4, {}, 0, true, 0.5f}),
    [](const auto& info) { return info.param.name; });

TEST(TimedGather, PortsWithoutATimingRecordAreNotWritten) {
  TimedGatherFixture f;
  const std::vector<InputPort> ports{InputPort{{}, kFallbackOne, 0}, InputPort{{}, kFallbackOne, 0}};
  // One timing record for two ports: the first input gets its fallback of 1 and the second keeps
  // the -1 it was filled with.
  const std::vector<PortTiming> timings{PortTiming{}};
  std::vector<float> inputs(2, -1.0f);
  gather_node_inputs_timed(f.history, ports, timings, std::nullopt, std::vector<float>{}, VoicePerformanceContext{},
                           inputs);
  EXPECT_EQ(inputs[0], 1.0f);
  EXPECT_EQ(inputs[1], -1.0f);
}

TEST(TimedGatherDeath, ADelayedGateWithoutItsBaseStops) {
  TimedGatherFixture f;
  const std::vector<InputPort> ports{InputPort{{}, kFallbackGate, 0}};
  // The delay of 2 is what calls for a gate history base; an undelayed gate takes its value from
  // the context. The call below passes no base.
  const std::vector<PortTiming> timings{PortTiming{{}, 2}};
  std::vector<float> inputs(1);
  EXPECT_DEATH(gather_node_inputs_timed(f.history, ports, timings, std::nullopt, std::vector<float>{},
                                        VoicePerformanceContext{}, inputs),
               "compiler bound gate history");
}

TEST(SignalHistoryDeath, APlanThatDisagreesWithTheStorageStops) {
  TimingPlan plan;
  plan.ring_length = 8;
  // The ring length agrees with the storage at 8; the 16 recorded values against 8 are what must
  // stop the program.
  plan.recorded_values = 16;
  EXPECT_DEATH(create_signal_history<float>(plan, 8, 8), "history matches the voice storage");
}

// --- Frame render --------------------------------------------------------

// Fails the narrow step of every node of kind `fail_kind` after
// `fail_countdown` successful calls of that kind.
NodeKindCode fail_kind = NodeKindCode::Oscillator;
// Shared by the tests in this program and counted down by failing_narrow, so a test has to set it
// before it renders with that route.
int fail_countdown = 0;

// Stands in for the node step. The countdown moves only on calls of the chosen kind, because the
// kind is tested first. Starting at 1, the first such call sees 1 and passes, the second sees 0
// and fails, and later ones fail too. A failing call returns before the real step, so neither the
// node's state nor its output is touched.
NodeStepOutcome failing_narrow(NodeRuntime& rt, std::span<const float> in, bool changed,
                               const VoicePerformanceContext& context, float rate, bool clock, std::span<float> out,
                               RenderWork* work) {
  if (rt.kind.code() == fail_kind && fail_countdown-- <= 0) {
    return NodeStepFailure{SourcePreparationError{SourcePreparationError::NonfiniteSample{}}};
  }
  return render_node_binary32(rt, in, changed, context, rate, clock, out, work);
}

TEST(FrameRender, AVoiceThatIsNotSoundingWritesNothing) {
  DelayedSaw p(0);
  ModularVoice v = p.voice();
  // Values that a render would hardly produce by chance, so writing even silence to either side
  // would be noticed.
  float left = 7.0f, right = -7.0f;
  const FrameRender r = render_modular_voice_frame(v, left, right);
  EXPECT_FALSE(r.rendered);
  EXPECT_FALSE(r.fault.has_value());
  EXPECT_EQ(left, 7.0f);
  EXPECT_EQ(right, -7.0f);
}

struct FrameCase {
  std::string name;
  bool mono;
  std::uint16_t delay;
};

class FrameMatchesBlock : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameMatchesBlock, FrameByFrameEqualsOneBlockBitForBit) {
  DelayedSaw p(GetParam().delay);
  if (GetParam().mono) p.b->program.mono = MonoConfig{};
  // Two voices from the same recipe and the same note must stay in step, one rendering 32 frames
  // at once and the other a frame at a time.
  ModularVoice block = p.voice();
  ModularVoice frames = p.voice();
  // Makes sure that the mono rows really run with a glide and the others without one.
  ASSERT_EQ(block.glide != nullptr, GetParam().mono);
  start_pool_modular_voice(block, 60, 0.0f, 0.8f);
  start_pool_modular_voice(frames, 60, 0.0f, 0.8f);
  std::vector<float> l(32, 0.0f), r(32, 0.0f);
  render_modular_voice_block(block, l, r);
  for (std::size_t i = 0; i < l.size(); ++i) {
    float fl = 0.0f, fr = 0.0f;
    const FrameRender result = render_modular_voice_frame(frames, fl, fr);
    ASSERT_TRUE(result.rendered) << i;
    EXPECT_EQ(fl, l[i]) << i;
    EXPECT_EQ(fr, r[i]) << i;
  }
  // Frame 5 lies past the longest delay in the table, so a silent voice cannot pass as a match.
  EXPECT_NE(l[5], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Variants, FrameMatchesBlock,
                         ::testing::Values(FrameCase{"poly", false, 0}, FrameCase{"mono", true, 0},
                                           FrameCase{"poly_timed", false, 2}, FrameCase{"mono_timed", true, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(FrameRender, AFailingNodeComesBackWithItsSubSampleAndIdentity) {
  DelayedSaw p(2);
  p.b->program.quality = RenderQuality::X2;
  ModularVoice v = new_modular_voice(test::finish(p.b, p.output), 0, 96000.0f, 48000.0f);
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  fail_kind = NodeKindCode::Oscillator;
  // The program has one oscillator, so it is stepped once per sub-sample. One success followed by
  // a failure puts the fault in the second sub-sample of the frame, index 1.
  fail_countdown = 1;
  const std::uint64_t position = v.history->position;
  float left = 3.0f, right = 4.0f;
  // The route replaces the node step for this call only, so the voice itself is built and started
  // as usual.
  const FrameRender r = render_modular_voice_frame(v, left, right, CheckedNodeRoute{&failing_narrow});
  ASSERT_TRUE(r.fault.has_value());
  EXPECT_FALSE(r.rendered);
  EXPECT_EQ(r.fault->kind, NodeStepFaultKind::NodeStep);
  EXPECT_EQ(r.fault->sub_sample, 1u);
  // The fault names the node by the identity given in the builder, not by its index.
  EXPECT_EQ(r.fault->node, p.b->nodes[p.osc].identity);
  EXPECT_EQ(r.fault->cause, SourcePreparationError{SourcePreparationError::NonfiniteSample{}});
  // The outputs keep their old values although the first sub-sample was already complete, so a
  // caller does not get half a frame.
  EXPECT_EQ(left, 3.0f);
  EXPECT_EQ(right, 4.0f);
  // The first sub-sample completed; the second stopped before its history
  // step.
  EXPECT_EQ(v.history->position, position + 1);
}

TEST(FrameRender, RendersWithoutAllocating) {
  DelayedSaw p(3);
  ModularVoice v = p.voice();
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  // Counting starts only now, after the voice has been built and started for the first time.
  // Rendering, silencing and a restart all fall inside the scope; 64 frames also take the ring
  // round eight times.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 64; ++i) {
    float l = 0.0f, r = 0.0f;
    render_modular_voice_frame(v, l, r);
  }
  silence_modular_voice(v);
  start_pool_modular_voice(v, 62, 0.0f, 1.0f);
  EXPECT_EQ(scope.allocations(), 0u);
}

// --- Transport ------------------------------------------------------------

TEST(VoiceTransport, ACountBeyondOneHundredTwentyEightBitsFoldsIntoBeats) {
  DelayedSaw p(0);
  p.b->program.quality = RenderQuality::X4;
  ModularVoice v = new_modular_voice(test::finish(p.b, p.output), 0, 192000.0f, 48000.0f);
  InstrumentTransport t;
  // This is 2^127 - 1. Quality x4 multiplies the count by four, which no longer fits in 128 bits.
  t.frame = std::numeric_limits<unsigned __int128>::max() / 2;
  t.beat_position = 3.0;
  t.tempo_bpm = 90.0;
  t.sample_rate = 48000.0;
  t.running = true;
  sync_voice_transport(v, t);
  EXPECT_TRUE(v.transport.frame == 0);
  const double frames = static_cast<double>(t.frame) * 4.0;
  // The scaled count runs at 192000 Hz, so dividing by that rate gives seconds and 90 / 60 turns
  // them into beats. These are added to the given 3.0, and the frame count itself becomes 0.
  EXPECT_EQ(v.transport.beat_position, 3.0 + frames * 90.0 / (60.0 * 192000.0));
  EXPECT_EQ(v.transport.sample_rate, 192000.0);
  // A count that fits is scaled.
  t.frame = 1000;
  // 1000 frames become 4000 at four times the rate, and with nothing to fold the beat position
  // stays at the given 3.0.
  sync_voice_transport(v, t);
  EXPECT_TRUE(v.transport.frame == 4000);
  EXPECT_EQ(v.transport.beat_position, 3.0);
}

}  // namespace
}  // namespace velloran::synth
