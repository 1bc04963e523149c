/*
 * Drives a comb resonator node one sample at a time and checks its outputs and the state it keeps
 * between samples. Each test builds a node with comb(), sets inputs by index, calls render() and
 * then reads the outputs or, through the node's state, the history and feedback law. Input 0 is
 * the excitation, input 1 the frequency in hertz and input 8 the reset. Since every render writes
 * one more sample to the history, the order of input changes and renders matters. The decay test
 * also hands its output to a Python script that measures pitch and decay time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/python_reference.hpp"
#include "synth/modular/nodes/node_fixture.hpp"
#include "synth-core/synth/modular/nodes/comb/comb_node_state.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// Each edit pairs a control index with its value, and these indices are not the input indices:
// control 7 is the mix, while input 1 is the frequency. At 220 Hz and 48000 Hz one period is about
// 218.18 samples.
NodeFixture comb(CombMode mode, std::vector<std::pair<std::size_t, float>> edits = {}) {
  NodeFixture f(NodeKind::comb_resonator(20, mode), {}, 48000.0f, 1, std::move(edits));
  f.inputs[1] = 220.0f;
  return f;
}

// The reference points into the fixture, so it shows the state after later renders too and must
// not outlive f.
const CombNodeState& state_of(const NodeFixture& f) { return std::get<CombNodeState>(f.node.state); }

TEST(CombResonatorNode, FromAnEmptyHistoryTheFirstOutputIsTheDryPart) {
  // mix 0.25, excitation gain 2, output gain 0.5
  NodeFixture f = comb(CombMode::Feedback, {{7, 0.25f}, {5, 2.0f}, {6, 0.5f}});
  f.inputs[0] = 0.8f;
  f.render();
  // The dry share is 1 - 0.25 = 0.75 of the amplified excitation 0.8 * 2 = 1.6, and the output
  // gain halves it to 0.6.
  EXPECT_FLOAT_EQ(f.outputs[0], 0.75f * 1.6f * 0.5f);
  EXPECT_EQ(f.outputs[1], 0.0f);                 // wet
  EXPECT_FLOAT_EQ(f.outputs[2], 1.6f);           // excitation
  EXPECT_FLOAT_EQ(f.outputs[3], 1.6f);           // written
  EXPECT_FLOAT_EQ(f.outputs[6], 0.8f);           // the default feedback
  EXPECT_FLOAT_EQ(f.outputs[9], 220.0f);         // effective frequency
  EXPECT_EQ(state_of(f).coefficients.history.filled, 1u);
}

TEST(CombResonatorNode, AnImpulseReturnsAfterTheTunedDelay) {
  // With damping at zero the loop does not smear the impulse, so only the fractional delay spreads
  // it.
  NodeFixture f = comb(CombMode::Feedback, {{4, 0.0f}});
  f.inputs[0] = 1.0f;
  f.render();
  f.inputs[0] = 0.0f;
  const CombFeedbackLaw& law = state_of(f).coefficients.law;
  // For 220 Hz this gives n = 218 and a weight near 0.18.
  const auto n = static_cast<int>(law.delay);
  const double w = law.weight;
  EXPECT_NEAR(f.outputs[7], static_cast<double>(n) + w, 1e-4);
  std::vector<float> wet;
  for (int i = 1; i <= n + 2; ++i) {
    f.render();
    wet.push_back(f.outputs[1]);
  }
  // Sample i of the loop reads i samples back: the impulse arrives split
  // between delays n and n + 1 by the weight.
  EXPECT_EQ(wet[static_cast<std::size_t>(n - 2)], 0.0f);
  // wet[k] holds render k + 1 after the impulse, so index n - 1 is a delay of exactly n samples.
  // With n = 218, wet[217] is about 0.82 and wet[218] about 0.18.
  EXPECT_NEAR(wet[static_cast<std::size_t>(n - 1)], 1.0 - w, 1e-6);
  EXPECT_NEAR(wet[static_cast<std::size_t>(n)], w, 1e-6);
  EXPECT_NEAR(static_cast<double>(n) + w, 48000.0 / 220.0, 1e-2);
}

TEST(CombResonatorNode, AResetHeldHighClearsTheHistoryOnceAtItsRisingEdge) {
  NodeFixture f = comb(CombMode::Feedback);
  f.inputs[0] = 0.5f;
  for (int i = 0; i < 50; ++i) f.render();
  EXPECT_EQ(state_of(f).coefficients.history.filled, 50u);
  f.inputs[8] = 1.0f;
  for (int i = 0; i < 30; ++i) f.render();
  // Cleared before the first high sample, then filled again while held.
  EXPECT_EQ(state_of(f).coefficients.history.filled, 30u);
  // One low sample is enough to arm the reset again. The count goes to 31 here, then the next high
  // sample clears it and writes one.
  f.inputs[8] = 0.0f;
  f.render();
  f.inputs[8] = 1.0f;
  f.render();
  EXPECT_EQ(state_of(f).coefficients.history.filled, 1u);
}

// offset_input is the input that the mode must ignore: 4 offsets the feedback and 6 the decay.
struct IgnoredOffsetCase {
  const char* name;
  CombMode mode;
  std::size_t offset_input;
};

class CombIgnoredOffsets : public ::testing::TestWithParam<IgnoredOffsetCase> {};

TEST_P(CombIgnoredOffsets, HaveNoEffectInTheirMode) {
  const IgnoredOffsetCase& c = GetParam();
  NodeFixture plain = comb(c.mode);
  NodeFixture offset = comb(c.mode);
  offset.inputs[c.offset_input] = 0.3f;
  // 400 samples outlast the 218-sample period, so a difference in the loop gain would come back in
  // the output.
  for (int i = 0; i < 400; ++i) {
    const float x = i < 10 ? 1.0f : 0.0f;
    plain.inputs[0] = offset.inputs[0] = x;
    plain.render();
    offset.render();
    ASSERT_EQ(plain.outputs, offset.outputs) << i;
  }
  // The other mode's offset does change the sound.
  NodeFixture active = comb(c.mode);
  // Picks the other offset, 6 for 4 and 4 for 6. One render is enough, because output 6 shows the
  // feedback in use from the first sample.
  active.inputs[c.offset_input == 4 ? 6 : 4] = 0.3f;
  NodeFixture reference = comb(c.mode);
  active.inputs[0] = reference.inputs[0] = 1.0f;
  active.render();
  reference.render();
  EXPECT_NE(active.outputs[6], reference.outputs[6]);
}

INSTANTIATE_TEST_SUITE_P(Modes, CombIgnoredOffsets,
                         ::testing::Values(IgnoredOffsetCase{"decay_positive_ignores_feedback", CombMode::DecayPositive, 4},
                                           IgnoredOffsetCase{"feedback_ignores_decay", CombMode::Feedback, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CombResonatorNode, ANanExcitationAddsNothingAndTheResonanceRingsOn) {
  NodeFixture quiet = comb(CombMode::Feedback);
  NodeFixture nan = comb(CombMode::Feedback);
  quiet.inputs[0] = nan.inputs[0] = 1.0f;
  quiet.render();
  nan.render();
  quiet.inputs[0] = 0.0f;
  nan.inputs[0] = NAN;
  float loudest = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    quiet.render();
    nan.render();
    // NaN never equals NaN, so this comparison also proves that no output turned into NaN.
    ASSERT_EQ(quiet.outputs, nan.outputs) << i;
    loudest = std::max(loudest, std::fabs(nan.outputs[0]));
  }
  // Without this check two silent nodes would pass as well.
  EXPECT_GT(loudest, 0.1f);
}

TEST(CombResonatorNode, ANoteStartWithRetriggerEmptiesTheHistory) {
  NodeFixture f = comb(CombMode::Feedback);
  f.inputs[0] = 1.0f;
  f.inputs[8] = 1.0f;
  f.render();
  CombNodeState& s = std::get<CombNodeState>(f.node.state);
  // Control 8 switches the retrigger: at 0 the call returns false and leaves the history alone.
  f.controls()[8] = 0.0f;
  EXPECT_FALSE(restart_comb_on_note(s, f.controls()));
  EXPECT_EQ(s.coefficients.history.filled, 1u);
  f.controls()[8] = 1.0f;
  EXPECT_TRUE(restart_comb_on_note(s, f.controls()));
  EXPECT_EQ(s.coefficients.history.filled, 0u);
  EXPECT_EQ(s.coefficients.history.write_position, 0u);
  EXPECT_EQ(s.coefficients.damping_memory, 0.0);
  // The reset input still high counts as a new rising edge.
  EXPECT_EQ(s.flag, 0);
}

TEST(CombResonatorNodeDeathTest, OutputSpansOtherThanTenStop) {
  NodeFixture f = comb(CombMode::Feedback);
  std::vector<float> nine(9);
  EXPECT_DEATH(process_comb_resonator(std::get<CombNodeState>(f.node.state), f.inputs, f.controls(), nine),
               "exactly 10 outputs");
}

TEST(CombResonatorNode, DecayModeRingsAtItsTuningAndFallsSixtyDecibelsOverItsDecayTime) {
  constexpr float kRate = 48000.0f;
  constexpr float kDecayMs = 400.0f;
  // decay 400 ms, damping 0, full wet
  NodeFixture f = comb(CombMode::DecayPositive, {{3, kDecayMs}, {4, 0.0f}, {7, 1.0f}});
  f.inputs[1] = 330.0f;
  std::ostringstream request;
  // Nine significant digits are enough to read every float back exactly.
  request.precision(9);
  request << "ringing " << kRate << " 330";
  for (int i = 0; i < 48000; ++i) {
    f.inputs[0] = i == 0 ? 1.0f : 0.0f;
    f.render();
    request << ' ' << f.outputs[0];
  }
  EXPECT_EQ(f.outputs[8], 0.0f);  // the decay is reachable
  const std::vector<std::string> lines =
      test::run_python_reference(VELLORAN_SIGNAL_REFERENCE_SCRIPT, {request.str()});
  ASSERT_EQ(lines.size(), 1u);
  std::istringstream reply(lines[0]);
  double frequency = 0.0;
  double t60 = 0.0;
  reply >> frequency >> t60;
  // Allows 0.5 percent on the pitch, 1.65 Hz, and below 10 percent on the decay, 0.4 s give or
  // take 0.04 s.
  EXPECT_NEAR(frequency, 330.0, 330.0 * 0.005);
  EXPECT_NEAR(t60, kDecayMs / 1000.0, 0.1 * kDecayMs / 1000.0);
}

}  // namespace
}  // namespace velloran::synth
