/*
 * Tests a table oscillator that reads a shared, immutable bank at its phase, then steps the phase
 * by frequency over rate. Small sine and cosine frames give results that can be worked out by
 * hand, and a saw bank rich in harmonics exposes differences between levels. The pitch tests
 * recompute each sample without the node's stored pitch values and demand identical bits in output
 * and phase. Checkpoint tests copy a running state into a twin, which must carry on from the same
 * sample.
 */
#include "synth-core/synth/modular/nodes/wavetable_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <cmath>
#include <memory>
#include <vector>

#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Two frames: a sine, then a sine a quarter cycle later (a cosine).
std::shared_ptr<const WavetableBank> sine_bank() {
  // Each frame is one cycle of 256 samples, so at a phase of 0.25 the first frame reads 1 and the
  // second reads 0.
  std::vector<std::vector<float>> frames(2, std::vector<float>(256));
  for (std::size_t i = 0; i < 256; ++i) {
    frames[0][i] = static_cast<float>(std::sin(kTwoPi * static_cast<double>(i) / 256.0));
    frames[1][i] = static_cast<float>(std::cos(kTwoPi * static_cast<double>(i) / 256.0));
  }
  return std::make_shared<const WavetableBank>(build_wavetable_bank(WavetableSpec{3, frames}));
}

std::vector<float> controls(float phase, float index) {
  std::vector<float> c;
  // Starts from the catalogue's defaults in catalogue order, so the indices used below are
  // positions in that list. Reordering the parameters would break these tests.
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::wavetable(3))) c.push_back(d.default_value);
  c[3] = 0.5f;  // level
  c[5] = phase;
  // Scales the phase modulation input; the result is in radians.
  c[7] = index;
  return c;
}

TEST(WavetableNode, ReadsTheBankAtThePhaseBeforeItsStep) {
  const auto bank = sine_bank();
  const std::vector<float> c = controls(0.25f, 0.0f);
  WavetableNodeState s = new_wavetable_node(bank, c);
  const std::array<float, 5> in{480.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const float first = process_moment_source(s, in, c, 48000.0f);
  // The sample uses phase 0.25, the peak of the sine, at level 0.5. Only afterwards does the phase
  // move on by 480 / 48000 = 0.01, to 0.26.
  EXPECT_EQ(first, read_wavetable_bank(bank->levels, 0.25, 0.0f, 480.0f, 48000.0f) * 0.5f);
  EXPECT_NEAR(first, 0.5f, 1e-4f);
  EXPECT_DOUBLE_EQ(s.phase, 0.26);
}

TEST(WavetableNode, PhaseModulationAndPositionOffsetMoveTheRead) {
  const auto bank = sine_bank();
  const std::vector<float> c = controls(0.0f, 2.0f);
  WavetableNodeState s = new_wavetable_node(bank, c);
  // A quarter cycle of modulation (index 2 x pi / 4 radians) on the second
  // frame: cos at a quarter cycle.
  const std::array<float, 5> in{480.0f, 0.0f, 0.0f, static_cast<float>(kTwoPi / 8.0), 1.0f};
  const float v = process_moment_source(s, in, c, 48000.0f);
  // Dividing by two pi turns radians into cycles: 2 * (pi / 4) / (2 * pi) = 0.25. The sum stays in
  // double, as the comparison after it is exact.
  const double read = 0.0 + 2.0 * static_cast<double>(in[3]) / kTwoPi;
  EXPECT_EQ(v, read_wavetable_bank(bank->levels, read, 1.0f, 480.0f, 48000.0f) * 0.5f);
  EXPECT_NEAR(v, 0.0f, 1e-3f);
}

TEST(WavetableNode, WithoutABankItIsSilentButKeepsItsPhase) {
  const std::vector<float> c = controls(0.5f, 0.0f);
  // A null bank is a valid state: the output is exactly 0 while the phase still steps.
  WavetableNodeState s = new_wavetable_node(nullptr, c);
  const std::array<float, 5> in{30000.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(process_moment_source(s, in, c, 48000.0f), 0.0f);
  // 30000 Hz is held at 21600 Hz: 0.45 of a cycle per sample.
  EXPECT_DOUBLE_EQ(s.phase, 0.95);
}

TEST(WavetableNode, RestartWrapsTheStartPhase) {
  WavetableNodeState s = new_wavetable_node(nullptr, controls(0.0f, 0.0f));
  retrigger_moment_source_phase(s, -0.25);
  // The phase is kept in 0 up to but not including 1, so -0.25 becomes 0.75 and a full cycle
  // becomes 0.
  EXPECT_EQ(s.phase, 0.75);
  retrigger_moment_source_phase(s, 1.0);
  EXPECT_EQ(s.phase, 0.0);
}

TEST(WavetableNode, TheMomentFormSharesTheStepKindButHasNoPointStep) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  EXPECT_EQ(binary32_step_kind(node), NodeStepKind::Wavetable);
  node.phase_source_law = 2;
  EXPECT_EQ(binary32_step_kind(node), NodeStepKind::Wavetable);
  WavetableNodeState s = new_wavetable_node(nullptr, controls(0.0f, 0.0f));
  // Setting the box is what marks the state as the moment form. The bank is null here, so the
  // refusal has to come before any silent return for a missing bank.
  s.moment = MomentSourceBox(std::make_unique<MomentPhaseSource>());
  const std::array<float, 5> in{440.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // The death test runs the call in a child process and matches the message against its error
  // output, so changing that text breaks the test.
  EXPECT_DEATH(process_moment_source(s, in, controls(0.0f, 0.0f), 48000.0f), "Moment20 uses checked graph rendering");
}

TEST(WavetableNode, ACheckpointTwinSharesTheBankAndContinuesThePhase) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  const std::vector<float> c = controls(0.1f, 0.0f);
  node.controls.values = c;
  const auto bank = sine_bank();
  NodeRuntime source = construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, bank);
  // Built like the source but never rendered before the copy, so it still stands at the start
  // phase of 0.1 while the source has moved on by 37 samples.
  NodeRuntime twin = construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, bank);
  std::vector<float> in(source.input_count, 0.0f);
  std::vector<float> a(source.output_count, 0.0f);
  std::vector<float> b(source.output_count, 0.0f);
  in[0] = 311.0f;
  for (int i = 0; i < 37; ++i) render_node_binary32(source, in, false, VoicePerformanceContext{}, 48000.0f, false, a);
  // Must come before the paired loop: from here both nodes get the same input, and a single piece
  // of state left out of the copy would part them.
  copy_node_checkpoint_state(twin, source);
  for (int i = 0; i < 50; ++i) {
    render_node_binary32(source, in, false, VoicePerformanceContext{}, 48000.0f, false, a);
    render_node_binary32(twin, in, false, VoicePerformanceContext{}, 48000.0f, false, b);
    ASSERT_EQ(a[0], b[0]) << i;
  }
  // Two silent nodes would also agree, so the last sample must not be 0.
  EXPECT_NE(a[0], 0.0f);
}

TEST(WavetableNode, TheDispatcherTakesTheBankGivenAtConstruction) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  const std::vector<float> c = controls(0.25f, 0.0f);
  node.controls.values = c;
  NodeRuntime n = construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, sine_bank());
  std::vector<float> in(n.input_count, 0.0f);
  std::vector<float> out(n.output_count, 0.0f);
  in[0] = 440.0f;
  render_node_binary32(n, in, false, VoicePerformanceContext{}, 48000.0f, false, out);
  // Phase 0.25 on the sine frame at level 0.5 gives 0.5, whereas a node that had lost its bank
  // would give 0.
  EXPECT_NEAR(out[0], 0.5f, 1e-4f);
}


// A bank rich enough that each level differs: a saw of 1023 harmonics over
// three frames of changing brightness.
std::shared_ptr<const WavetableBank> saw_bank() {
  std::vector<std::vector<float>> frames(3, std::vector<float>(2048));
  for (std::size_t f = 0; f < 3; ++f) {
    for (std::size_t i = 0; i < 2048; ++i) {
      double v = 0.0;
      // The step of 1 + f gives frame 0 every harmonic, frame 1 the odd ones and frame 2 every
      // third from the first. The highest stays below 1024, half the 2048 samples of a frame.
      for (std::size_t k = 1; k < 1024; k += 1 + f) {
        v += 0.5 / static_cast<double>(k) * std::sin(kTwoPi * static_cast<double>(k * i) / 2048.0);
      }
      frames[f][i] = static_cast<float>(v);
    }
  }
  return std::make_shared<const WavetableBank>(build_wavetable_bank(WavetableSpec{4, frames}));
}

// One sample's frequency input, linear FM, frame offset and rate.
struct PitchStep {
  float frequency;
  float fm;
  float offset;
  float rate;
};

// Each step is one rendered sample, so the length of the list is the length of the run.
struct PitchCase {
  std::string name;
  std::vector<PitchStep> steps;
};

// Plays the whole pattern in order, then starts it over: three steps repeated 100 times make 300
// samples.
std::vector<PitchStep> repeated(std::initializer_list<PitchStep> pattern, std::size_t times) {
  std::vector<PitchStep> steps;
  for (std::size_t t = 0; t < times; ++t) steps.insert(steps.end(), pattern.begin(), pattern.end());
  return steps;
}

std::vector<PitchStep> vibrato() {
  std::vector<PitchStep> steps;
  // The frequency input stays at 440 while linear FM moves the pitch, so a stored value tied to
  // that input alone would go stale. The frame offset climbs to 3.99, well past the last frame.
  for (int i = 0; i < 400; ++i) steps.push_back({440.0f, 30.0f * std::sin(0.05f * i), 0.01f * i, 48000.0f});
  return steps;
}

// Up and down through every level's limit and blend zone at 48 kHz.
std::vector<PitchStep> sweep() {
  std::vector<PitchStep> steps;
  // The top step is near 293 kHz, far over the 21600 Hz limit, so the end of the climb and the
  // start of the descent run on a clamped frequency.
  for (int i = 0; i < 300; ++i) steps.push_back({10.0f * std::pow(1.035f, static_cast<float>(i)), 0.0f, 0.5f, 48000.0f});
  for (int i = 300; i-- > 0;) steps.push_back({10.0f * std::pow(1.035f, static_cast<float>(i)), 0.0f, 0.5f, 48000.0f});
  return steps;
}

// The frame position across all three frames and back, one step a sample,
// in a zone where two levels blend and at a frequency that reads one.
std::vector<PitchStep> frame_sweep(float frequency) {
  std::vector<PitchStep> steps;
  // Runs to 1.25 and back down to -0.05, past both ends of the position range.
  for (int i = 0; i <= 250; ++i) steps.push_back({frequency, 0.0f, 0.005f * static_cast<float>(i), 48000.0f});
  for (int i = 250; i >= -10; --i) steps.push_back({frequency, 0.0f, 0.005f * static_cast<float>(i), 48000.0f});
  return steps;
}

class WavetableNodePitch : public ::testing::TestWithParam<PitchCase> {};

// The node keeps what a held frequency gives; every change of frequency or
// rate must give what the uncached reading gives, in the output and the
// phase, also in a checkpoint twin taken half way.
TEST_P(WavetableNodePitch, FollowsEveryChangeAsTheUncachedReading) {
  const auto bank = saw_bank();
  const std::vector<float> c = controls(0.1f, 0.7f);
  WavetableNodeState s = new_wavetable_node(bank, c);
  WavetableNodeState twin = new_wavetable_node(bank, c);
  // The reference has its own tuning cache and phase, so nothing the tested node stores can reach
  // the expected value.
  FrequencyCacheF32 tuning;
  double phase = s.phase;
  const std::vector<PitchStep>& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const PitchStep& p = steps[i];
    const std::array<float, 5> in{p.frequency, 0.0f, p.fm, 0.3f * std::sin(0.01f * static_cast<float>(i)), p.offset};
    const float limit = 0.45f * p.rate;
    // Clamps to 0.45 of the rate on both sides, as negative frequencies run the phase backwards.
    // The argument order matters: std::max(-limit, NaN) returns -limit, so a NaN would not get
    // through.
    const float f = std::min(limit, std::max(-limit, resolve_oscillator_frequency(tuning, in, c)));
    // Yields the phase to read at and leaves the stepped one in phase, which is compared with the
    // node's own after the sample.
    const double phi = advance_source_phase(phase, static_cast<double>(f) / static_cast<double>(p.rate));
    const double read = phi + static_cast<double>(c[7]) * static_cast<double>(in[3]) / kTwoPi;
    const float want = read_wavetable_bank(bank->levels, read, c[4] + in[4], f, p.rate) * c[3];
    // The copy is taken before sample size / 2 is rendered, and from that sample on only the twin
    // runs. The reference carries on unbroken, so stored pitch values that no longer fit the
    // copied state would show.
    if (i == steps.size() / 2) copy_wavetable_node(twin, s);
    WavetableNodeState& node = i < steps.size() / 2 ? s : twin;
    const float got = process_moment_source(node, in, c, p.rate);
    // Compares bits rather than values: NaN would fail an ordinary comparison even when both sides
    // agree, and 0 and -0 would pass as equal.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
        << "sample " << i << " at " << p.frequency << " Hz: " << got << " against " << want;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(node.phase), std::bit_cast<std::uint64_t>(phase)) << "sample " << i;
  }
}

// The two-note pattern plays 300 Hz twice before 2900 Hz, so both a reuse and a change of the
// stored values occur in each round. The rate case holds 5000 Hz while the rate changes, which
// catches values stored by frequency alone. With 90000 and -90000 the clamp gives plus and minus
// 21600 Hz. The jump case mixes NaN, minus infinity and -0 into the frame offset, and the last
// case returns to a plain 440 Hz after a NaN, to show that nothing invalid lingers.
INSTANTIATE_TEST_SUITE_P(
    Changes, WavetableNodePitch,
    ::testing::Values(PitchCase{"HeldNote", repeated({{220.0f, 0.0f, 0.2f, 48000.0f}}, 300)},
                      PitchCase{"VibratoThroughLinearFm", vibrato()},
                      PitchCase{"SweepThroughEveryLevel", sweep()},
                      PitchCase{"BackAndForthBetweenTwoNotes",
                                repeated({{300.0f, 0.0f, 0.4f, 48000.0f}, {300.0f, 0.0f, 0.4f, 48000.0f},
                                          {2900.0f, 0.0f, 0.4f, 48000.0f}},
                                         100)},
                      PitchCase{"TheRateChangesUnderAHeldNote",
                                repeated({{5000.0f, 0.0f, 0.9f, 48000.0f}, {5000.0f, 0.0f, 0.9f, 96000.0f},
                                          {5000.0f, 0.0f, 0.9f, 192000.0f}},
                                         60)},
                      PitchCase{"NegativeAndClampedFrequencies",
                                repeated({{-700.0f, 0.0f, 0.6f, 48000.0f}, {90000.0f, 0.0f, 0.6f, 48000.0f},
                                          {-90000.0f, 0.0f, 0.6f, 48000.0f}},
                                         60)},
                      PitchCase{"FramePositionSweepWhereTwoLevelsBlend", frame_sweep(250.0f)},
                      PitchCase{"FramePositionSweepOnOneLevel", frame_sweep(15.0f)},
                      PitchCase{"FramePositionJumpsBetweenFramesAndPitches",
                                repeated({{250.0f, 0.0f, 0.1f, 48000.0f}, {250.0f, 0.0f, 0.9f, 48000.0f},
                                          {250.0f, 0.0f, 0.5f, 48000.0f}, {30.0f, 0.0f, 0.9f, 48000.0f},
                                          {250.0f, 0.0f, std::nanf(""), 48000.0f},
                                          {250.0f, 0.0f, -std::numeric_limits<float>::infinity(), 48000.0f},
                                          {250.0f, 0.0f, 1.5f, 48000.0f}, {250.0f, 0.0f, -0.0f, 48000.0f}},
                                         40)},
                      PitchCase{"NonFiniteInputsAndRates",
                                repeated({{std::nanf(""), 0.0f, 0.5f, 48000.0f}, {440.0f, 0.0f, 0.5f, 48000.0f},
                                          {std::numeric_limits<float>::infinity(), 0.0f, 0.5f, 48000.0f},
                                          {440.0f, 0.0f, 0.5f, std::numeric_limits<float>::infinity()},
                                          {440.0f, 0.0f, 0.5f, 0.0f}},
                                         20)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
