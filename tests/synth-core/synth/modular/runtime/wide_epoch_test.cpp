// The binary64 render path: the carrier, one epoch per sub-sample, unit
// delays in binary64, the timed form and its faults.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/runtime/voice_checkpoint.hpp"
#include "synth-core/synth/modular/runtime/wide_epoch.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::make_voice_program_builder;

// Drives voices along the binary64 path, often one sub-sample at a time, and reads the signals and
// history directly from the wide carrier. WideLoop supplies a small patch with a unit delay,
// optionally with a history ring and a musical clock, and its voice() starts note 69. Many
// expectations rest on the delay's order of work: it publishes its stored value first and captures
// its new input later in the same epoch. Replacement node routes inject an infinite source or a
// failing node.
constexpr double kInf = std::numeric_limits<double>::infinity();

NodeKind unit(NodeKindCode code) { return NodeKind::unit(code); }

// source -> unit delay -> output left; the source also feeds the right
// input directly. Optionally with a history ring (the delay's input cable
// read live, the source's output recorded) and a musical clock.
struct WideLoop {
  std::shared_ptr<test::VoiceProgramBuilder> b = make_voice_program_builder();
  std::uint32_t source = 0;
  std::uint32_t delay = 0;
  std::uint32_t output = 0;

  // The clock comes after the output and is left unconnected, so the other node indices stay the
  // same. With binary64_delay false the program is still wide but the delay keeps its state in
  // binary32. A ring of 0 leaves the program without a timing plan.
  explicit WideLoop(bool wide, std::uint64_t ring = 0, bool clock = false, bool binary64_delay = true) {
    source = b->add(NodeKind::oscillator(Waveform::Saw));
    delay = b->add(unit(NodeKindCode::UnitDelay));
    output = b->add(unit(NodeKindCode::Output));
    if (clock) b->add(unit(NodeKindCode::MusicalClock));
    b->connect(source, 0, delay, 0);
    b->connect(delay, 0, output, 0);
    b->connect(source, 0, output, 1);
    b->program.wide = wide;
    b->nodes[delay].laws.wide_value = wide && binary64_delay;
    if (ring == 0) return;
    TimingPlan plan;
    plan.nodes.resize(b->nodes.size());
    // The plan must mirror the program: one entry for each node, one for each port and one tap for
    // each cable. The default taps read live.
    for (std::size_t n = 0; n < b->nodes.size(); ++n) {
      for (const InputPort& port : b->nodes[n].ports) {
        plan.nodes[n].ports.push_back(PortTiming{std::vector<TimedCableTap>(port.cables.size()), 0});
      }
    }
    // The output's right input reads the source one sub-sample late.
    plan.nodes[output].ports[1].taps[0] = TimedCableTap{0, 1};
    plan.nodes[source].recorded.push_back(RecordedOutput{b->nodes[source].output_base, 0});
    // Only the source is recorded, one value for each sub-sample, so the ring's value count equals
    // its length: a ring of 4 holds 4 values.
    plan.ring_length = ring;
    plan.recorded_values = ring;
    b->timing = plan;
  }
  ModularVoice voice() {
    ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
    start_pool_modular_voice(v, 69, 0.0f, 1.0f);
    return v;
  }
  std::uint64_t out(std::size_t k = 0) const { return b->nodes[output].output_base + k; }
  // This is the signal the delay publishes, not the value it has stored for the next epoch. The
  // two differ once the capture has run.
  std::uint64_t held(std::size_t k = 0) const { return b->nodes[delay].output_base + k; }
};

// The route takes plain function pointers, which cannot carry state, so the failing node and its
// countdown live here. A test must set both before it renders.
NodeKindCode wide_fail_kind = NodeKindCode::Oscillator;
int wide_fail_countdown = 0;

NodeStepOutcome failing_wide(NodeRuntime& rt, std::span<const double> in, bool changed,
                             const WideVoicePerformanceContext& context, float rate, bool clock, std::span<double> out,
                             std::span<float> narrow_in, std::span<float> narrow_out, bool route, RenderWork* work) {
  // The countdown moves only when the kind matches, because && stops early. Starting from 1, the
  // first matching call sees 1 and renders, and the second sees 0 and fails. Later matching calls
  // fail too.
  if (rt.kind.code() == wide_fail_kind && wide_fail_countdown-- <= 0) {
    return NodeStepFailure{SourcePreparationError{SourcePreparationError::WorkOverflow{}}};
  }
  return render_wide_node(rt, in, changed, context, rate, clock, out, narrow_in, narrow_out, route, work);
}

// The source's output reads +infinity, unsanitised.
NodeStepOutcome infinite_source(NodeRuntime& rt, std::span<const double> in, bool changed,
                                const WideVoicePerformanceContext& context, float rate, bool clock,
                                std::span<double> out, std::span<float> narrow_in, std::span<float> narrow_out,
                                bool route, RenderWork* work) {
  NodeStepOutcome r =
      render_wide_node(rt, in, changed, context, rate, clock, out, narrow_in, narrow_out, route, work);
  // The real node has already run, so its state advances as usual and only the published value is
  // replaced.
  if (rt.kind.code() == NodeKindCode::Oscillator) out[0] = kInf;
  return r;
}

TEST(WideCarrier, AWideProgramRendersOnTheCarrierOnly) {
  WideLoop p(true);
  ModularVoice v = p.voice();
  ASSERT_NE(v.wide_carrier, nullptr);
  EXPECT_TRUE(v.signals.empty());
  EXPECT_EQ(v.wide_carrier->signals.size(), p.b->signal_count);
  EXPECT_EQ(v.wide_carrier->inputs.size(), p.b->input_count);
  EXPECT_FALSE(v.wide_carrier->history.has_value());
  // This pins the delay's position among the alternatives of WideValue, so reordering that variant
  // changes the expected number.
  EXPECT_EQ(std::get<WideValue>(v.node_runtimes[p.delay].state).index(), 3u);
}

TEST(WideEpoch, AUnitDelayFeedsBackOneSampleLaterAsInTheBinary32Loop) {
  WideLoop wide(true);
  WideLoop narrow(false);
  ModularVoice w = wide.voice();
  ModularVoice n = narrow.voice();
  double previous = 0.0;
  // Each pass renders one frame of the narrow voice and one epoch of the wide one, which keeps the
  // two in step. In pass 0 the delay publishes 0; in pass 1 it publishes the source value of pass
  // 0.
  for (int i = 0; i < 16; ++i) {
    std::array<float, 1> l{}, r{};
    render_modular_voice_block(n, l, r);
    const WideEpochResult e = render_wide_epoch(w);
    ASSERT_FALSE(e.failure.has_value());
    const std::vector<double>& s = w.wide_carrier->signals;
    // The delay publishes last sample's source value, widened exactly.
    EXPECT_EQ(s[wide.held()], previous) << i;
    previous = s[wide.b->nodes[wide.source].output_base];
    // The same sequence as the binary32 loop for a binary32 source.
    EXPECT_EQ(static_cast<float>(s[wide.held()]), n.signals[narrow.held()]) << i;
  }
  // With a silent source all the comparisons above would hold trivially, so the source must have
  // produced something.
  EXPECT_NE(previous, 0.0);
}

TEST(WideEpoch, TheStereoResultIsTheOutputPairRounded) {
  WideLoop p(true);
  // The law is set before voice(), which finishes the program and builds the node from it.
  p.b->nodes[p.source].laws.oscillator_law = 3;
  ModularVoice v = p.voice();
  bool narrowed = false;
  for (int i = 0; i < 8; ++i) {
    const WideEpochResult e = render_wide_epoch(v);
    const std::vector<double>& s = v.wide_carrier->signals;
    EXPECT_EQ(e.left, static_cast<float>(s[p.out(0)])) << i;
    EXPECT_EQ(e.right, static_cast<float>(s[p.out(1)])) << i;
    // Records whether rounding changed at least one value. Otherwise the equalities above could
    // pass without any narrowing having happened.
    narrowed = narrowed || static_cast<double>(e.right) != s[p.out(1)];
  }
  // The binary64 oscillator's values do not all fit binary32.
  EXPECT_TRUE(narrowed);
}

struct CaptureCase {
  std::string name;
  bool binary64_delay;
};

class InfiniteCapture : public ::testing::TestWithParam<CaptureCase> {};

// Two frames are needed: the first captures the infinity and the second publishes what was stored.
// After one frame the delay would still show its initial zero, whatever the capture did.
TEST_P(InfiniteCapture, AnInfiniteInputStoresZeroNotTheClampBound) {
  WideLoop p(true, 0, false, GetParam().binary64_delay);
  ModularVoice v = p.voice();
  float l = 0.0f, r = 0.0f;
  ASSERT_FALSE(render_modular_voice_frame(v, l, r, CheckedNodeRoute{&render_node_binary32, &infinite_source}).fault);
  // Confirms that the infinity really reached the signal array, so the zero below comes from the
  // capture.
  ASSERT_EQ(v.wide_carrier->signals[p.b->nodes[p.source].output_base], kInf);
  ASSERT_FALSE(render_modular_voice_frame(v, l, r, CheckedNodeRoute{&render_node_binary32, &infinite_source}).fault);
  EXPECT_EQ(v.wide_carrier->signals[p.held()], 0.0);
}

INSTANTIATE_TEST_SUITE_P(States, InfiniteCapture,
                         ::testing::Values(CaptureCase{"binary64_state", true}, CaptureCase{"binary32_state", false}),
                         [](const auto& info) { return info.param.name; });

TEST(WideEpoch, ARingOfFourReturnsToPositionZeroAfterFourEpochs) {
  WideLoop p(true, 4);
  ModularVoice v = p.voice();
  ASSERT_TRUE(v.wide_carrier->history.has_value());
  for (int i = 1; i <= 4; ++i) {
    render_wide_epoch_timed(v);
    // The position wraps at the ring length: it is 3 after three epochs and 0 after the fourth.
    EXPECT_EQ(v.wide_carrier->history->position, static_cast<std::uint64_t>(i % 4)) << i;
  }
}

TEST(WideEpoch, TheTimedFormReadsTheSourceOneSampleLate) {
  WideLoop p(true, 4);
  ModularVoice v = p.voice();
  // Nothing has been recorded before the first frame, so both the ring and the unit delay must
  // then read zero.
  double previous = 0.0;
  for (int i = 0; i < 8; ++i) {
    std::array<float, 1> l{}, r{};
    render_modular_voice_block(v, l, r);
    const std::vector<double>& s = v.wide_carrier->signals;
    // Output right = delayed source; the unit-delayed left agrees with it.
    EXPECT_EQ(s[p.out(1)], s[p.out(0)]) << i;
    EXPECT_EQ(s[p.held()], previous) << i;
    previous = s[p.b->nodes[p.source].output_base];
  }
}

TEST(WideEpoch, AFailingNodeLeavesHistoryAndTransportAndIsNamed) {
  // The musical clock is included so that the transport advances, which gives the failed frame
  // something it must leave alone.
  WideLoop p(true, 4, true);
  ModularVoice v = p.voice();
  ASSERT_TRUE(v.has_musical_clock);
  float l = 0.0f, r = 0.0f;
  const CheckedNodeRoute route{&render_node_binary32, &failing_wide};
  wide_fail_kind = NodeKindCode::Output;
  // The first frame renders in full and the Output node fails in the second. By then the source
  // and the delay have already run, so the signals are new while history and transport must still
  // be old.
  wide_fail_countdown = 1;
  ASSERT_FALSE(render_modular_voice_frame(v, l, r, route).fault);
  const std::uint64_t position = v.wide_carrier->history->position;
  const unsigned __int128 frame = v.transport.frame;
  ASSERT_EQ(position, 1u);
  ASSERT_TRUE(frame == 1);
  // A marker value: the failed frame must leave the caller's sample as it was.
  l = 5.0f;
  const FrameRender failed = render_modular_voice_frame(v, l, r, route);
  ASSERT_TRUE(failed.fault.has_value());
  EXPECT_EQ(failed.fault->kind, NodeStepFaultKind::WideEpoch);
  EXPECT_EQ(failed.fault->node, p.b->nodes[p.output].identity);
  EXPECT_EQ(failed.fault->sub_sample, 0u);
  EXPECT_EQ(failed.fault->cause, SourcePreparationError{SourcePreparationError::WorkOverflow{}});
  EXPECT_EQ(l, 5.0f);
  EXPECT_EQ(v.wide_carrier->history->position, position);
  EXPECT_TRUE(v.transport.frame == frame);
  // The unit delay published its stored value, and the capture that would
  // have stored the source's new value did not run.
  const double stored = std::get<WideUnitDelay>(std::get<WideValue>(v.node_runtimes[p.delay].state)).value;
  // After the first frame the delay stores source value 0. The second frame publishes that value
  // while the source moves on to value 1, so a capture that had run would have replaced the stored
  // one.
  EXPECT_EQ(stored, v.wide_carrier->signals[p.held()]);
  EXPECT_NE(stored, v.wide_carrier->signals[p.b->nodes[p.source].output_base]);
}

TEST(WideCarrier, SilencingRestoresThePitchAndClearsTheArrays) {
  WideLoop p(true, 4);
  ModularVoice v = p.voice();
  // Note 81 is twelve semitones above 69, so the frequency doubles from 440 to 880. Starting from
  // another pitch makes the return to the defaults visible.
  start_pool_modular_voice(v, 81, 0.0f, 1.0f);
  EXPECT_EQ(v.wide_carrier->pitch.base_frequency, 880.0);
  EXPECT_EQ(v.wide_carrier->pitch.note_pitch, 81.0);
  // Six epochs on a ring of 4 end at position 2, so both the position and the recorded values have
  // something to clear.
  for (int i = 0; i < 6; ++i) render_wide_epoch_timed(v);
  silence_modular_voice(v);
  const WideCarrier& c = *v.wide_carrier;
  EXPECT_EQ(c.pitch.base_frequency, 440.0);
  EXPECT_EQ(c.pitch.note_pitch, 69.0);
  EXPECT_EQ(c.pitch.offset, 0.0);
  EXPECT_TRUE(std::all_of(c.signals.begin(), c.signals.end(), [](double x) { return x == 0.0; }));
  EXPECT_TRUE(std::all_of(c.history->values.begin(), c.history->values.end(), [](double x) { return x == 0.0; }));
  EXPECT_EQ(c.history->position, 0u);
  EXPECT_EQ(std::get<WideUnitDelay>(std::get<WideValue>(v.node_runtimes[p.delay].state)).value, 0.0);
}

TEST(WideEpoch, ThePerformanceNodeReadsTheCarriersPitch) {
  auto b = make_voice_program_builder();
  const auto perf = b->add(unit(NodeKindCode::Performance));
  const auto output = b->add(unit(NodeKindCode::Output));
  b->connect(perf, 0, output, 0);
  b->program.wide = true;
  ModularVoice v = new_modular_voice(test::finish(b, output), 0, 48000.0f, 48000.0f);
  start_pool_modular_voice(v, 57, 0.0f, 1.0f);
  render_wide_epoch(v);
  // Note 57 is twelve semitones below 69, which halves 440 to 220.
  EXPECT_EQ(v.wide_carrier->signals[b->nodes[perf].output_base], 220.0);
}

TEST(WideCarrier, ACheckpointTwinRendersAsItsSource) {
  WideLoop p(true, 4);
  ModularVoice a = p.voice();
  // The twin is never started. Its pitch, node states and ring contents must all come from the
  // copy.
  ModularVoice twin = new_modular_voice(test::finish(p.b, p.output), 0, 48000.0f, 48000.0f);
  // Five epochs take the ring of 4 past its end to position 1, so the copy is made in the middle
  // of a wrapped ring.
  for (int i = 0; i < 5; ++i) render_wide_epoch_timed(a);
  ASSERT_FALSE(copy_checkpoint_state(twin, a));
  for (int i = 0; i < 5; ++i) {
    const WideEpochResult x = render_wide_epoch_timed(a);
    const WideEpochResult y = render_wide_epoch_timed(twin);
    EXPECT_EQ(x.left, y.left) << i;
    EXPECT_EQ(x.right, y.right) << i;
  }
  // Equal output alone could hide a difference in values not yet read back, so the rings are
  // compared as well.
  EXPECT_EQ(a.wide_carrier->history->values, twin.wide_carrier->history->values);
}

TEST(WideEpoch, RendersWithoutAllocating) {
  WideLoop p(true, 4, true);
  ModularVoice v = p.voice();
  std::vector<float> l(64), r(64);
  // The voice and the buffers are created before the scope opens, so only rendering, silencing and
  // restarting are counted. The ring and the clock are on, which brings the timed path under the
  // same check.
  velloran::test::AllocationScope scope;
  render_modular_voice_block(v, l, r);
  for (int i = 0; i < 16; ++i) {
    float fl = 0.0f, fr = 0.0f;
    render_modular_voice_frame(v, fl, fr);
  }
  silence_modular_voice(v);
  start_pool_modular_voice(v, 60, 0.0f, 1.0f);
  render_modular_voice_block(v, l, r);
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(WideCarrierDeath, ANarrowProgramHasNoCarrier) {
  WideLoop p(false);
  const VoiceProgram program = test::finish(p.b, p.output);
  // The shape matches the program's own counts, so what rules the carrier out is that the program
  // is not wide.
  EXPECT_DEATH(create_wide_carrier(program, WideCarrierShape{program.signal_count, program.input_count}, 48000.0f),
               "compiled wide carrier domain");
}

}  // namespace
}  // namespace velloran::synth
