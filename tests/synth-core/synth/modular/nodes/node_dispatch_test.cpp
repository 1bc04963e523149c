// The binary32 dispatcher: output sanitising and the inline oscillator,
// LFO, white noise, sample-and-hold and unit delay.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// One row per value: the number put in the Constant node's control and the sample expected after
// the dispatcher has cleaned it.
struct SanitiseCase {
  const char* name;
  float value;
  float want;
};

class OutputSanitising : public ::testing::TestWithParam<SanitiseCase> {};

// A Constant node passes control 0 straight to its output, so what differs between the two is the
// dispatcher's doing. Infinity must come out as 0 and not as 1e6, which means the finiteness test
// has to win over the clamp: a plain clamp would turn infinity into the limit.
TEST_P(OutputSanitising, ClampsToAMillionAndSilencesNonFinite) {
  NodeFixture f(NodeKind::unit(NodeKindCode::Constant));
  f.controls()[0] = GetParam().value;
  EXPECT_EQ(f.render(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Values, OutputSanitising,
                         ::testing::Values(SanitiseCase{"two_million", 2e6f, 1e6f},
                                           SanitiseCase{"minus_two_million", -2e6f, -1e6f},
                                           SanitiseCase{"infinity", INFINITY, 0.0f},
                                           SanitiseCase{"nan", NAN, 0.0f},
                                           SanitiseCase{"in_range", -123.5f, -123.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The width under test is the sum of a control and a port input; want is the limited result, kept
// as a double so that both oscillator forms can share the table.
struct PulseWidthCase {
  const char* name;
  std::uint8_t law;
  float control;
  float input;
  double want;
};

class OscillatorPulseWidth : public ::testing::TestWithParam<PulseWidthCase> {};

// Control 4 and input 3 are added, then limited to 0.05..0.95: 1.5 + 0.5 = 2 gives 0.95 and 0 + 0
// gives 0.05. A NaN in either operand makes the sum NaN, which selects 0.5. The width is read from
// the oscillator's state after one render, since that call is what stores it.
TEST_P(OscillatorPulseWidth, IsControlPlusInputWithinLimits) {
  const PulseWidthCase& c = GetParam();
  NodeLaws laws;
  laws.oscillator_law = c.law;
  NodeFixture f(NodeKind::oscillator(Waveform::Pulse), laws);
  f.inputs[0] = 440.0f;
  f.controls()[4] = c.control;
  f.inputs[3] = c.input;
  f.render();
  const auto& s = std::get<OscillatorNodeState>(f.node.state);
  // Law 0 keeps a BasicOscillator in the state variant, while the other laws in the table keep a
  // WideOscillator; std::get on the wrong alternative would throw.
  if (c.law == 0) {
    EXPECT_EQ(std::get<BasicOscillator>(s.oscillator).pulse_width, static_cast<float>(c.want));
  } else {
    // The sum is formed in binary32 even for the wide oscillator and widened afterwards, so the
    // expected value takes the same route. The double 0.95 differs from the float 0.95 widened to
    // double, and a direct comparison would fail.
    EXPECT_EQ(std::get<WideOscillator>(s.oscillator).pulse_width, static_cast<double>(static_cast<float>(c.want)));
  }
}

INSTANTIATE_TEST_SUITE_P(Laws, OscillatorPulseWidth,
                         ::testing::Values(PulseWidthCase{"nan_basic", 0, NAN, 0.0f, 0.5},
                                           PulseWidthCase{"two_basic", 0, 1.5f, 0.5f, 0.95},
                                           PulseWidthCase{"low_basic", 0, 0.0f, 0.0f, 0.05},
                                           PulseWidthCase{"nan_wide", 1, 0.5f, NAN, 0.5},
                                           PulseWidthCase{"two_binary64", 3, 1.0f, 1.0f, 0.95}),
                         [](const auto& info) { return std::string(info.param.name); });

// Control 1 is a pitch offset in semitones and control 3 the level. 440 Hz raised by 12 semitones
// is 880 Hz, a phase step of 880 / 48000, or about 0.01833.
TEST(OscillatorNode, LevelScalesTheSampleAndTheFrequencyLawSetsTheIncrement) {
  NodeFixture f(NodeKind::oscillator(Waveform::Saw));
  f.inputs[0] = 440.0f;
  f.controls()[1] = 12.0f;  // one octave up
  f.controls()[3] = 0.5f;
  const float first = f.render();
  const auto& o = std::get<BasicOscillator>(std::get<OscillatorNodeState>(f.node.state).oscillator);
  EXPECT_EQ(o.increment, 880.0f / 48000.0f);
  // Saw at phase 0 with the step smoothed: -1 - blep(0) = 0.
  EXPECT_EQ(first, 0.0f);
  // The second sample is read one increment into the cycle, just past the smoothed step, so it is
  // the plain ramp: 0.5 * (2 * 0.01833 - 1), about -0.4817.
  const float second = f.render();
  EXPECT_FLOAT_EQ(second, 0.5f * (2.0f * (880.0f / 48000.0f) - 1.0f));
}

TEST(OscillatorNode, WideLawsFollowTheSameFrequencyAndStartFromTheStoredPhase) {
  NodeLaws laws;
  laws.oscillator_law = 3;
  // The quarter-turn start phase is control 5. It is passed as a construction edit so that it is
  // already among the values construct_node_state receives.
  NodeFixture f(NodeKind::oscillator(Waveform::Sine), laws, 48000.0f, 1, {{5, 0.25f}});
  f.inputs[0] = 1000.0f;
  const float first = f.render();
  EXPECT_FLOAT_EQ(first, 1.0f);  // sin at a quarter turn
  const auto& o = std::get<WideOscillator>(std::get<OscillatorNodeState>(f.node.state).oscillator);
  EXPECT_EQ(o.frequency, 1000.0);
  // The sample was taken at phase 0.25 and the advance followed it, so the stored phase is now one
  // step of 1000 / 48000 further on, about 0.27083.
  EXPECT_DOUBLE_EQ(precise_phase_fraction(o.phase), 0.25 + 1000.0 / 48000.0);
}

// want_hz is the rate after limiting, in hertz for both laws; the test converts it to whatever the
// law stores.
struct LfoRateCase {
  const char* name;
  bool accurate;
  float rate;
  float want_hz;
};

class LfoRates : public ::testing::TestWithParam<LfoRateCase> {};

// The accurate law stores the limited rate itself and the legacy law a phase step per sample, so
// 100 Hz is seen as 40 in the first and as 40 / 8000 = 0.005 in the second. NaN needs its own
// answer because it compares false with both limits. The divisor is the 8000 the node was
// constructed with.
TEST_P(LfoRates, AreLimitedToFortyHertzWithOneHertzForNaN) {
  const LfoRateCase& c = GetParam();
  NodeLaws laws;
  laws.accurate_lfo = c.accurate;
  NodeFixture f(NodeKind::lfo(LfoShape::Triangle), laws, 8000.0f);
  f.controls()[0] = c.rate;
  f.render();
  const LfoState& s = std::get<LfoState>(f.node.state);
  if (c.accurate) {
    EXPECT_EQ(std::get<AccurateLfo>(s).rate, c.want_hz);
  } else {
    EXPECT_EQ(std::get<LegacyLfo>(s).increment, c.want_hz / 8000.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Laws, LfoRates,
                         ::testing::Values(LfoRateCase{"legacy_100", false, 100.0f, 40.0f},
                                           LfoRateCase{"legacy_nan", false, NAN, 1.0f},
                                           LfoRateCase{"legacy_negative", false, -3.0f, 0.0f},
                                           LfoRateCase{"accurate_100", true, 100.0f, 40.0f},
                                           LfoRateCase{"accurate_nan", true, NAN, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LfoNode, TriangleAtOneHertzReachesItsPeakHalfACycleIn) {
  for (bool accurate : {false, true}) {
    NodeLaws laws;
    laws.accurate_lfo = accurate;
    NodeFixture f(NodeKind::lfo(LfoShape::Triangle), laws, 8000.0f);
    int peak_at = -1;
    // The start value lies below the triangle's minimum of -1, so the first sample replaces it.
    float peak = -2.0f;
    for (int n = 0; n < 8000; ++n) {
      const float v = f.render();
      // A strict comparison keeps the earliest index if the maximum is repeated, which the exact
      // index check below relies on.
      if (v > peak) {
        peak = v;
        peak_at = n;
      }
    }
    // The legacy law reads the phase before its advance, the accurate law
    // the phase it reports after it; the binary32 accumulation of 1/8000
    // lands within a few units of 0.5, the precise phase exactly on it.
    if (accurate) {
      EXPECT_EQ(peak, 1.0f);
    } else {
      EXPECT_NEAR(peak, 1.0f, 1e-4f);
    }
    // Half a cycle is 4000 steps of 1/8000. Before render n the phase has made n steps and after
    // it n + 1, so reading before the advance peaks at n = 4000 and reading after it at n = 3999.
    EXPECT_EQ(peak_at, accurate ? 3999 : 4000) << accurate;
  }
}

// Control 1 is the depth and control 2 the offset, applied as shape * depth + offset. The sine's
// -1 and 1 become -0.5 + 0.25 = -0.25 and 0.5 + 0.25 = 0.75.
TEST(LfoNode, DepthAndOffsetMapTheShape) {
  NodeFixture f(NodeKind::lfo(LfoShape::Sine), {}, 8000.0f, 1, {{1, 0.5f}, {2, 0.25f}});
  float lo = 10.0f, hi = -10.0f;
  for (int n = 0; n < 8000; ++n) {
    const float v = f.render();
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_FLOAT_EQ(lo, -0.25f);
  EXPECT_FLOAT_EQ(hi, 0.75f);
}

// Rate 0 is a valid setting that freezes the phase. Triangle and sine at phase 0 give -1 and 0,
// and three renders in a row would expose a law that still crept forward.
TEST(LfoNode, RateZeroHoldsTheStartPhase) {
  for (bool accurate : {false, true}) {
    NodeLaws laws;
    laws.accurate_lfo = accurate;
    NodeFixture tri(NodeKind::lfo(LfoShape::Triangle), laws, 48000.0f, 1, {{0, 0.0f}});
    NodeFixture sine(NodeKind::lfo(LfoShape::Sine), laws, 48000.0f, 1, {{0, 0.0f}});
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(tri.render(), -1.0f);
      EXPECT_EQ(sine.render(), 0.0f);
    }
  }
}

// The test runs its own copy of the generator beside the node, both starting from the same nonzero
// seed; with these shifts a zero state would stay zero for good. The state is stepped before it is
// read, so the seed itself is not heard.
TEST(NoiseNode, FollowsTheThreeShiftSequenceWithinMinusOneToOne) {
  const std::uint32_t seed = 0x12345678u;
  NodeFixture f(NodeKind::unit(NodeKindCode::Noise), {}, 48000.0f, seed);
  std::uint32_t x = seed;
  for (int n = 0; n < 10000; ++n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Dropping 8 bits leaves 24, which a float holds exactly, so equality can be demanded. The
    // largest value, 2^24 - 1, scales to 2 - 2^-23 and ends at 1 - 2^-23, which is why 1 is
    // excluded while -1 is reachable.
    const float want = static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
    const float got = f.render();
    ASSERT_EQ(got, want) << n;
    ASSERT_GE(got, -1.0f);
    ASSERT_LT(got, 1.0f);
  }
  // Control 0 scales the noise after the shift to -1..1, so the result may leave that range. The
  // reference must step once more here because the generator keeps running across control changes.
  f.controls()[0] = 2.0f;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  EXPECT_EQ(f.render(), (static_cast<float>(x >> 8) * 0x1p-23f - 1.0f) * 2.0f);
}

// Input 0 is the value and input 1 the trigger. A capture needs the trigger to reach 0.5 after
// having been below it, and the held value is repeated otherwise.
TEST(SampleHoldNode, CapturesOnRisingTriggersOnly) {
  NodeFixture f(NodeKind::unit(NodeKindCode::SampleHold));
  struct Step {
    float value;
    float trigger;
    float want;
  };
  // The rows form one sequence and their order matters, since each depends on the trigger before
  // it. The first row captures because a new node counts its trigger as low. NaN also counts as
  // low: it holds 0.8, and the 0.5 that follows is a fresh rise that captures -1.
  const Step steps[] = {{0.3f, 1.0f, 0.3f},  {0.4f, 1.0f, 0.3f},  {0.5f, 1.0f, 0.3f},  // held high: once
                        {0.6f, 0.0f, 0.3f},  {0.7f, 0.49f, 0.3f}, {0.8f, 0.5f, 0.8f},  // 0 -> 0.49 -> 0.5
                        {0.9f, NAN, 0.8f},   {-1.0f, 0.5f, -1.0f}};
  for (const Step& s : steps) {
    f.inputs[0] = s.value;
    f.inputs[1] = s.trigger;
    EXPECT_EQ(f.render(), s.want) << s.value;
  }
}

// The output is primed with 5 to show that the dispatcher really writes 0 and does not leave the
// slot alone. The input of 3 must not show up in it.
TEST(UnitDelayNode, TheDispatcherOnlyZeroesItsOutput) {
  NodeFixture f(NodeKind::unit(NodeKindCode::UnitDelay));
  f.outputs[0] = 5.0f;
  f.inputs[0] = 3.0f;
  EXPECT_EQ(f.render(), 0.0f);
}

// EXPECT_DEATH runs its statement in a child process, so the checks do not disturb one another.
// The Vca is tried with two controls, which trips the catalogue check, and then with three, which
// passes it and reaches the check on the step kind.
TEST(NodeDispatchDeath, ShortSpansAndMismatchedCataloguesStop) {
  NodeFixture f(NodeKind::ladder_filter(LadderMode::Lowpass));
  std::vector<float> few(2);
  std::vector<float> out(8);
  EXPECT_DEATH(render_node_binary32(f.node, few, false, f.signals, 48000.0f, false, out),
               "node spans cover the kind's ports");
  CompiledNode node;
  node.kind = NodeKind::unit(NodeKindCode::Vca);
  const std::vector<float> two(2);
  EXPECT_DEATH(construct_node_state(node, two, {}, 1, 48000.0f, NodeStepKind::Utility),
               "compiled node control storage matches its catalog");
  const std::vector<float> three(3);
  EXPECT_DEATH(construct_node_state(node, three, {}, 1, 48000.0f, NodeStepKind::Filter), "construction bound");
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// The copy is made in mid-run, after the phase has moved and a smoother has been given a new
// target. Only the source is given that target, so the twin can match it sample for sample only if
// the copy carries the smoother's state along with the LFO's phase.
TEST(NodeCheckpoint, ATwinContinuesExactlyWhereTheSourceIs) {
  NodeLaws laws;
  laws.accurate_lfo = true;
  test::NodeFixture a(NodeKind::lfo(LfoShape::Sine), laws, 48000.0f, 1, {{0, 3.0f}},
                      ControlStorageShape{false, 1, 4});
  test::NodeFixture b(NodeKind::lfo(LfoShape::Sine), laws, 48000.0f, 1, {{0, 3.0f}},
                      ControlStorageShape{false, 1, 4});
  set_smoother_target(a.node.controls, 0, 7.0, 0.01);
  for (int i = 0; i < 100; ++i) {
    refresh_node_controls_binary32(a.node, a.compiled.modulation, a.outputs);
    a.render(true);
  }
  copy_node_runtime(b.node, a.node);
  for (int i = 0; i < 100; ++i) {
    // Each node refreshes its controls before it renders, in the same order as during the run-up,
    // so that both smoothers have made the same number of steps at every comparison.
    refresh_node_controls_binary32(a.node, a.compiled.modulation, a.outputs);
    refresh_node_controls_binary32(b.node, b.compiled.modulation, b.outputs);
    ASSERT_EQ(a.render(true), b.render(true)) << i;
  }
}

// A checkpoint copies between nodes of one form and stops on a mismatch rather than converting.
TEST(NodeCheckpointDeath, TwinsOfDifferentFormsStop) {
  NodeLaws accurate;
  accurate.accurate_lfo = true;
  test::NodeFixture legacy(NodeKind::lfo(LfoShape::Sine));
  test::NodeFixture precise(NodeKind::lfo(LfoShape::Sine), accurate);
  EXPECT_DEATH(copy_node_runtime(legacy.node, precise.node), "checkpoint LFO phase law");
  test::NodeFixture vca(NodeKind::unit(NodeKindCode::Vca));
  test::NodeFixture mixer(NodeKind::unit(NodeKindCode::Mixer));
  // Equal control shapes but different utility sub-kinds.
  test::NodeFixture constant(NodeKind::unit(NodeKindCode::Constant));
  test::NodeFixture relabelled(NodeKind::unit(NodeKindCode::Constant));
  // Vca and Mixer already fail on the shape of their controls, before their utility kinds are
  // compared. To reach the kind check, two identical Constants are built and one has the kind in
  // its state overwritten.
  std::get<UtilityState>(relabelled.node.state).kind = 0;
  EXPECT_DEATH(copy_node_runtime(constant.node, relabelled.node), "checkpoint utility kind");
  EXPECT_DEATH(copy_node_runtime(vca.node, mixer.node), "checkpoint control storage shape");
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

TEST(LfoNode, RestartReturnsBothLawsToPhaseZero) {
  for (bool accurate : {false, true}) {
    NodeLaws laws;
    laws.accurate_lfo = accurate;
    test::NodeFixture f(NodeKind::lfo(LfoShape::Triangle), laws, 8000.0f);
    // The first sample is the reference, so the test need not know which law reads its phase
    // before the advance and which after.
    const float first = f.render();
    for (int i = 0; i < 1234; ++i) f.render();
    restart_lfo_phase(std::get<LfoState>(f.node.state));
    EXPECT_EQ(f.render(), first) << accurate;
  }
}

// The true in the storage shape gives the node binary64 controls next to the binary32 ones. The
// first refresh returns false because nothing is moving; callers pass that result on to render as
// the changed flag.
TEST(WideGraphRefresh, Binary64ControlsAreSteppedThenMirroredRounded) {
  test::NodeFixture f(NodeKind::unit(NodeKindCode::Constant), {}, 48000.0f, 1, {},
                      ControlStorageShape{true, 1, 1});
  const std::vector<double> signals;
  EXPECT_FALSE(refresh_node_controls(f.node, f.compiled.modulation, signals));
  set_smoother_target(f.node.controls, 0, 0.1, 1.0);
  EXPECT_TRUE(refresh_node_controls(f.node, f.compiled.modulation, signals));
  // One step with 1.0 as the last argument lands on the target. The wide control must be the
  // double 0.1 itself: had it passed through the float mirror, it would have picked up that
  // rounding.
  EXPECT_EQ((*f.node.controls.wide_controls)[0], 0.1);
  EXPECT_EQ(f.node.controls.controls[0], static_cast<float>(0.1));
}

// Parameter 0 reads expression 0, which takes signal 1 with a factor of 1. Added to the base of 0,
// the signal of 0.5 gives a control of 0.5.
TEST(WideGraphRefresh, ModulatedBinary32ControlsReadBinary64Signals) {
  test::NodeFixture f(NodeKind::unit(NodeKindCode::Constant));
  f.compiled.modulation.scattered = {{0, 0}};
  f.compiled.modulation.expressions = {ModulationTerm{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 1}};
  // The fixture constructs its node without modulation, so the overlay is made by hand, after the
  // modulation lists are filled because it is laid out from them.
  f.node.modulation = new_control_overlay(f.compiled.modulation, list_node_parameters(f.compiled.kind),
                                          plan_modulation_storage(f.compiled.modulation, false), 48000.0f);
  const std::vector<double> signals = {0.0, 0.5};
  EXPECT_TRUE(refresh_node_controls(f.node, f.compiled.modulation, signals));
  EXPECT_EQ(f.render(true), 0.5f);
  // A second refresh with the same signals must give 0.5 again. Modulation is added to the base
  // kept in the snapshot; adding it to the already modulated control would give 1.0.
  EXPECT_TRUE(refresh_node_controls(f.node, f.compiled.modulation, signals));
  EXPECT_EQ(f.node.modulation->snapshot[0], 0.0f);  // restored before re-applying
  EXPECT_EQ(f.render(true), 0.5f);
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// binary64_signals describes the graph around the node; wide and binary64_oscillator are the two
// answers expected for it.
struct PrecisionCase {
  const char* name;
  NodeKind kind;
  NodeLaws laws;
  bool binary64_signals;
  bool wide;
  bool binary64_oscillator;
};

NodeLaws oscillator_law(std::uint8_t law) {
  NodeLaws l;
  l.oscillator_law = law;
  return l;
}

NodeLaws filter_numerics(bool binary64) {
  NodeLaws l;
  l.binary64_filter = binary64;
  return l;
}

class NodePrecisionTable : public ::testing::TestWithParam<PrecisionCase> {};

// The classification depends on kind, laws and graph alone, so no runtime node is built.
TEST_P(NodePrecisionTable, ChoosesWhichNodesRunWide) {
  const PrecisionCase& c = GetParam();
  const NodePrecision p = classify_node_precision(c.kind, c.laws, c.binary64_signals);
  EXPECT_EQ(p.wide, c.wide);
  EXPECT_EQ(p.binary64_oscillator, c.binary64_oscillator);
}

// Wide processing takes a binary64 graph and a node that supports it. For oscillators the law
// decides: 1 stays narrow, 2 runs wide without the binary64 oscillator, and 3 has both. The filter
// flag moves the ladder but not the key-tracked filter, so a kind that ignores a law needs its own
// row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NodePrecisionTable,
    ::testing::Values(
        PrecisionCase{"binary32_graph_never", NodeKind::unit(NodeKindCode::Mixer), {}, false, false, false},
        PrecisionCase{"mixer_always", NodeKind::unit(NodeKindCode::Mixer), {}, true, true, false},
        PrecisionCase{"unit_delay_always", NodeKind::unit(NodeKindCode::UnitDelay), {}, true, true, false},
        PrecisionCase{"oscillator_accurate_phase", NodeKind::oscillator(Waveform::Saw), oscillator_law(1), true,
                      false, false},
        PrecisionCase{"oscillator_binary64_tuning", NodeKind::oscillator(Waveform::Saw), oscillator_law(2), true,
                      true, false},
        PrecisionCase{"oscillator_binary64_precision", NodeKind::oscillator(Waveform::Saw), oscillator_law(3), true,
                      true, true},
        PrecisionCase{"ladder_original", NodeKind::ladder_filter(LadderMode::Lowpass), filter_numerics(false),
                      true, false, false},
        PrecisionCase{"ladder_binary64", NodeKind::ladder_filter(LadderMode::Lowpass), filter_numerics(true), true,
                      true, false},
        PrecisionCase{"key_tracked_filter_never", NodeKind::filter(FilterMode::Lowpass), filter_numerics(true), true,
                      false, false},
        PrecisionCase{"lfo_never", NodeKind::lfo(LfoShape::Sine), {}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
