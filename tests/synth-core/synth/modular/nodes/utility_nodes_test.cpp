// Utility kinds, the key-tracked filter, the ladder node and the envelope
// node, driven through the dispatcher.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// The gain wanted is the shaped sum of control input and bias, before the gain control of 2 that
// the test sets.
struct VcaCase {
  const char* name;
  float control_input;
  float bias;
  float response;
  float want_gain;  // of audio x gain control
};

class VcaAmounts : public ::testing::TestWithParam<VcaCase> {};

TEST_P(VcaAmounts, FollowTheResponseLaw) {
  const VcaCase& c = GetParam();
  NodeFixture f(NodeKind::unit(NodeKindCode::Vca), {}, 48000.0f, 1, {{0, 2.0f}, {1, c.bias}, {2, c.response}});
  f.inputs[0] = 0.8f;
  f.inputs[1] = c.control_input;
  EXPECT_EQ(f.render(), 0.8f * c.want_gain * 2.0f);
}

// Control 0.5 under exponent 8 gives expm1(8 * 0.5) / expm1(8), about 0.018. The division runs in
// double and is rounded once, because the test compares exactly.
const float kResponse8 = static_cast<float>(std::expm1(4.0) / std::expm1(8.0));

INSTANTIATE_TEST_SUITE_P(
    Cases, VcaAmounts,
    ::testing::Values(VcaCase{"linear_half", 0.5f, 0.0f, 0.0f, 0.5f},
                      VcaCase{"exponential_half", 0.5f, 0.0f, 8.0f, kResponse8},
                      VcaCase{"bias_adds", 0.25f, 0.25f, 8.0f, kResponse8},
                      VcaCase{"response_beyond_eight", 0.5f, 0.0f, 20.0f, kResponse8},
                      VcaCase{"negative_silences", -0.2f, 0.0f, 8.0f, 0.0f},
                      VcaCase{"nan_silences", NAN, 0.0f, 0.0f, 0.0f},
                      VcaCase{"above_one_is_full", 1.3f, 0.0f, 8.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcaResponse, UpdatesOnlyWhenTheExponentChanges) {
  VcaResponseCache cache;
  const VcaResponseUpdate first = update_vca_response(cache, 20.0f);
  EXPECT_TRUE(first.changed);
  // The cache keeps the limited exponent, not the 20 that was passed in, so the same request
  // compares equal next time and costs no new expm1.
  EXPECT_EQ(cache.last_exponent, 8.0f);
  EXPECT_EQ(first.scale, std::expm1(8.0));
  EXPECT_FALSE(update_vca_response(cache, 20.0f).changed);
  EXPECT_TRUE(update_vca_response(cache, NAN).changed);
  EXPECT_EQ(cache.scale, 0.0);
  // NaN never equals itself, so a cache that stored it raw would report a change on every call.
  // The second NaN must find the entry left by the first.
  EXPECT_FALSE(update_vca_response(cache, NAN).changed);
  // Scale 0 goes with the linear law. It is also what expm1(0) gives, so it could not serve as the
  // divisor of the exponential form.
  EXPECT_EQ(vca_response_scale(0.0f).scale, 0.0);
  EXPECT_EQ(vca_response_scale(3.0f).scale, std::expm1(3.0));
}

// The wanted value is the bare result of the operation; the test applies scale 2 and offset 0.5 to
// it, so add expects 3.5 * 2 + 0.5 = 7.5.
struct MathCase {
  const char* name;
  MathOperation op;
  float a;
  float b;
  float want;
};

class MathOperations : public ::testing::TestWithParam<MathCase> {};

TEST_P(MathOperations, ScaleAndOffsetTheResult) {
  const MathCase& c = GetParam();
  NodeFixture f(NodeKind::math(c.op), {}, 48000.0f, 1, {{0, 2.0f}, {1, 0.5f}});
  f.inputs[0] = c.a;
  f.inputs[1] = c.b;
  EXPECT_EQ(f.render(), c.want * 2.0f + 0.5f);
}

// A NaN in the first input yields the second for minimum and maximum. Absolute ignores its second
// input, here 9. Clamp takes the magnitude of the second input as a symmetric bound, so 5 with -2
// gives 2 and -5 with 2 gives -2.
INSTANTIATE_TEST_SUITE_P(Operations, MathOperations,
                         ::testing::Values(MathCase{"add", MathOperation::Add, 1.5f, 2.0f, 3.5f},
                                           MathCase{"subtract", MathOperation::Subtract, 1.5f, 2.0f, -0.5f},
                                           MathCase{"multiply", MathOperation::Multiply, 1.5f, 2.0f, 3.0f},
                                           MathCase{"minimum_nan_a", MathOperation::Minimum, NAN, 2.0f, 2.0f},
                                           MathCase{"minimum", MathOperation::Minimum, 1.5f, 2.0f, 1.5f},
                                           MathCase{"maximum_nan_a", MathOperation::Maximum, NAN, -2.0f, -2.0f},
                                           MathCase{"maximum", MathOperation::Maximum, 1.5f, 2.0f, 2.0f},
                                           MathCase{"absolute", MathOperation::Absolute, -1.5f, 9.0f, 1.5f},
                                           MathCase{"clamp", MathOperation::Clamp, 5.0f, -2.0f, 2.0f},
                                           MathCase{"clamp_low", MathOperation::Clamp, -5.0f, 2.0f, -2.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UtilityNode, UnknownMathOperationAdds) {
  NodeFixture f(NodeKind::math(MathOperation::Add));
  // Overwrites the stored code after construction, since the enum offers no way to ask for 42 by
  // name. The dispatcher has to fall back to addition: 1 + 2 = 3.
  std::get<UtilityState>(f.node.state).operation = 42;
  f.inputs = {1.0f, 2.0f};
  EXPECT_EQ(f.render(), 3.0f);
}

TEST(UtilityNode, MixerSumsTheWeightedInputsInOrder) {
  // The fourth weight of 0.5 turns 0.02 into 0.01. Summing from the other end would lose both
  // small inputs against 1e6 and give 0, so the result tells the two orders apart.
  NodeFixture f(NodeKind::unit(NodeKindCode::Mixer), {}, 48000.0f, 1, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 0.5f}});
  f.inputs = {1e6f, 0.01f, -1e6f, 0.02f};
  // 1e6 + 0.01 rounds back to 1e6 in binary32 before -1e6 cancels it, so
  // only input 4 survives: the sum runs from input 1.
  EXPECT_EQ(f.render(), 0.01f);
}

// The wanted outputs already include the input of 0.5 and the gain of 1.5, so centre is 0.75 on
// both sides.
struct BalanceCase {
  const char* name;
  float balance;
  float want_left;
  float want_right;
};

class OutputBalance : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(OutputBalance, ScalesByTheSquareRootLaw) {
  NodeFixture f(NodeKind::unit(NodeKindCode::Output), {}, 48000.0f, 1, {{0, 1.5f}, {1, GetParam().balance}});
  f.inputs = {0.5f, 0.5f};
  f.render();
  EXPECT_FLOAT_EQ(f.outputs[0], GetParam().want_left);
  EXPECT_FLOAT_EQ(f.outputs[1], GetParam().want_right);
}

// At these three balances the squares of the two side gains sum to 2: sqrt(2) and 0 at either end,
// 1 and 1 in the centre. Hence the side turned up reaches 0.75 * sqrt(2), about 1.06.
INSTANTIATE_TEST_SUITE_P(Balances, OutputBalance,
                         ::testing::Values(BalanceCase{"right", 1.0f, 0.0f, 0.5f * 1.5f * std::sqrt(2.0f)},
                                           BalanceCase{"centre", 0.0f, 0.75f, 0.75f},
                                           BalanceCase{"left", -1.0f, 0.5f * 1.5f * std::sqrt(2.0f), 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UtilityNode, PerformanceCopiesTheEightSignalsInOrder) {
  NodeFixture f(NodeKind::unit(NodeKindCode::Performance));
  // The leading pointer stays null and is not among the outputs. The eight numbers all differ, so
  // two swapped signals would be caught.
  f.signals = {nullptr, 261.5f, 60.0f, 1.0f, 0.8f, 0.1f, 0.2f, -0.5f, 0.3f};
  f.render();
  EXPECT_EQ(f.outputs, (std::vector<float>{261.5f, 60.0f, 1.0f, 0.8f, 0.1f, 0.2f, -0.5f, 0.3f}));
}

TEST(FilterNode, KeyTrackingDoublesTheCutoffAnOctaveUp) {
  // Control 2 is the tracking amount. At 1, note 72 lies 12 semitones above the reference of 60,
  // which doubles the 1200 Hz the filter has by default.
  NodeFixture f(NodeKind::filter(FilterMode::Lowpass), {}, 48000.0f, 1, {{2, 1.0f}});
  f.signals.note = 72.0f;
  f.render();
  // A reference into the node state, so the checks after the second render see the updated values.
  const auto& s = std::get<FilterNodeState>(f.node.state);
  EXPECT_EQ(s.offset, 12.0f);
  EXPECT_EQ(s.svf.cutoff, 2400.0f);
  // An offset beyond 192 semitones is held there and the cutoff limited.
  f.inputs[1] = 400.0f;
  f.render();
  EXPECT_EQ(s.offset, 192.0f);
  EXPECT_EQ(s.svf.cutoff, 0.45f * 48000.0f);
}

TEST(FilterNode, ModesShareOneTrapezoidalStep) {
  // Lowpass passes DC, highpass removes it, bandpass settles to 0.
  for (auto [mode, want] : {std::pair{FilterMode::Lowpass, 1.0f}, std::pair{FilterMode::Bandpass, 0.0f},
                            std::pair{FilterMode::Highpass, 0.0f}}) {
    NodeFixture f(NodeKind::filter(mode));
    f.inputs[0] = 1.0f;
    float y = 0.0f;
    // 20000 samples are about 0.42 s at 48 kHz, time for the response to settle; only the last
    // output is compared.
    for (int i = 0; i < 20000; ++i) y = f.render();
    EXPECT_NEAR(y, want, 1e-4f) << static_cast<int>(mode);
  }
}

TEST(LadderNode, SlopeInterpolatesBetweenNeighbouringTaps) {
  // Slope 15 lies halfway between the taps at 12 and 18, hence the factor 0.5 below. The
  // comparison is exact, so the expected value is computed in the same form as the blend.
  NodeFixture f(NodeKind::ladder_filter(LadderMode::Lowpass), {}, 48000.0f, 1, {{6, 15.0f}});
  for (int i = 0; i < 64; ++i) {
    f.inputs[0] = std::sin(0.05f * static_cast<float>(i));
    f.render();
    const float lp12 = f.outputs[2];
    const float lp18 = f.outputs[3];
    EXPECT_EQ(f.outputs[0], lp12 + (lp18 - lp12) * 0.5f) << i;
  }
  // At the top slope there is no higher neighbour to blend with, so the output must be the 24 tap
  // itself.
  f.controls()[6] = 24.0f;
  f.render();
  EXPECT_EQ(f.outputs[0], f.outputs[4]);
}

TEST(LadderNode, HighpassAtTwentyFourIsTheHighpassTap) {
  NodeFixture f(NodeKind::ladder_filter(LadderMode::Highpass));
  for (int i = 0; i < 32; ++i) {
    f.inputs[0] = (i % 7) * 0.1f;
    f.render();
    EXPECT_EQ(f.outputs[0], f.outputs[5]);
  }
}

TEST(LadderNode, OutputGainScalesEveryOutput) {
  NodeFixture unity(NodeKind::ladder_filter(LadderMode::Lowpass));
  NodeFixture quiet(NodeKind::ladder_filter(LadderMode::Lowpass), {}, 48000.0f, 1, {{7, -6.0f}});
  // The gain control is in decibels: -6 dB is 10^(-6 / 20) = 10^-0.3, about 0.501.
  const float g = std::pow(10.0f, -0.3f);
  for (int i = 0; i < 16; ++i) {
    unity.inputs[0] = quiet.inputs[0] = 0.3f * static_cast<float>(i % 3);
    unity.render();
    quiet.render();
    // Covers the separate taps as well as the main output at index 0.
    for (std::size_t k = 0; k < kLadderOutputs; ++k) EXPECT_FLOAT_EQ(quiet.outputs[k], unity.outputs[k] * g) << k;
  }
}

struct TrackingCase {
  const char* name;
  float note;
  float offset;
  float want_cutoff;
};

class LadderTracking : public ::testing::TestWithParam<TrackingCase> {};

TEST_P(LadderTracking, ShiftsTheCutoffBySemitones) {
  NodeFixture f(NodeKind::ladder_filter(LadderMode::Lowpass), {}, 48000.0f, 1, {{0, 1000.0f}, {2, 1.0f}});
  f.signals.note = GetParam().note;
  f.inputs[1] = GetParam().offset;
  f.render();
  const auto& s = std::get<LadderNodeState>(f.node.state);
  EXPECT_FLOAT_EQ(std::get<filter::LadderControlsF32>(s.filter.controls).cutoff, GetParam().want_cutoff);
}

// Cutoff 1000 Hz moves by 2^(semitones / 12) around note 60. Held at 192 semitones, the shift is
// still 16 octaves, so the result ends at the rate limit of 0.45 * 48000 = 21600 Hz.
INSTANTIATE_TEST_SUITE_P(Notes, LadderTracking,
                         ::testing::Values(TrackingCase{"note_72", 72.0f, 0.0f, 2000.0f},
                                           TrackingCase{"note_48", 48.0f, 0.0f, 500.0f},
                                           TrackingCase{"offset_400_held_at_192", 60.0f, 400.0f, 21600.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LadderNode, OffsetOf400IsTreatedAs192) {
  NodeFixture f(NodeKind::ladder_filter(LadderMode::Lowpass), {}, 48000.0f, 1, {{0, 20.0f}});
  f.inputs[1] = 400.0f;
  f.render();
  // Reads the stored shift, because the cutoff cannot show the hold: 192 and 400 semitones both
  // end at the rate limit.
  EXPECT_EQ(std::get<LadderNodeState>(f.node.state).last_shift, 192.0f);
}

TEST(EnvelopeNode, GateAtExactlyHalfStartsTheAttack) {
  NodeFixture f(NodeKind::unit(NodeKindCode::Envelope));
  f.inputs[0] = 0.5f;
  // The output is above 0 on the very sample where the gate rises, so the attack takes its first
  // step at once.
  EXPECT_GT(f.render(), 0.0f);
  EXPECT_EQ(std::get<EnvelopeNodeState>(f.node.state).engine.stage(), EnvelopeStage::Attack);
}

TEST(EnvelopeNode, FallingGateWhileIdleStaysIdleAndNaNIsLow) {
  NodeFixture f(NodeKind::unit(NodeKindCode::Envelope));
  f.inputs[0] = 1.0f;
  f.render();
  auto& s = std::get<EnvelopeNodeState>(f.node.state);
  // Forces the stage to Idle while the node still remembers a high gate, so the next low input is
  // a true falling edge that meets an idle engine.
  s.engine.set_stage(EnvelopeStage::Idle);
  f.inputs[0] = 0.0f;
  f.render();
  EXPECT_EQ(s.engine.stage(), EnvelopeStage::Idle);
  f.inputs[0] = 1.0f;
  f.render();
  // Follows a high gate, so NaN taken as low makes a falling edge and the engine must enter
  // Release.
  f.inputs[0] = NAN;
  f.render();
  EXPECT_EQ(s.engine.stage(), EnvelopeStage::Release);
}

TEST(EnvelopeNode, LevelZeroSilencesEveryStage) {
  NodeFixture f(NodeKind::unit(NodeKindCode::Envelope), {}, 48000.0f, 1, {{4, 0.0f}});
  f.inputs[0] = 1.0f;
  for (int i = 0; i < 500; ++i) EXPECT_EQ(f.render(), 0.0f);
}

TEST(EnvelopeNode, OnlyStageControlsReconfigure) {
  NodeLaws laws;
  // Selects the form that the std::get<AccurateEnvelope> calls below need; with another form held
  // they would throw.
  laws.accurate_envelope = true;
  NodeFixture f(NodeKind::unit(NodeKindCode::Envelope), laws, 48000.0f, 1, {{0, 0.5f}, {1, 1.0f}});
  f.inputs[0] = 1.0f;
  for (int i = 0; i < 2000; ++i) f.render();
  auto& s = std::get<EnvelopeNodeState>(f.node.state);
  ASSERT_EQ(s.engine.stage(), EnvelopeStage::Sustain);
  // A copy, not a reference: it must keep the coefficient from before the level change.
  const auto before = std::get<AccurateEnvelope>(s.engine.form);
  f.controls()[4] = 2.0f;
  // Passing true reports changed controls. Level is applied to the output only, so the default
  // sustain of 0.7 comes out as 1.4 while the stage coefficients stay as they were.
  const float doubled = f.render(true);
  EXPECT_EQ(std::get<AccurateEnvelope>(s.engine.form).sustain_coefficient, before.sustain_coefficient);
  EXPECT_NEAR(doubled, 2.0f * 0.7f, 1e-5f);
  f.controls()[2] = 0.2f;
  f.render(true);
  const auto& after = std::get<AccurateEnvelope>(s.engine.form);
  EXPECT_EQ(after.config.sustain, 0.2f);
  // The envelope moves towards the new sustain of 0.2 from where it stands, so after one sample it
  // only has to be below 0.7.
  EXPECT_LT(after.value, 0.7);
  // Without the changed flag the new value is not read.
  f.controls()[2] = 0.9f;
  f.render(false);
  EXPECT_EQ(std::get<AccurateEnvelope>(s.engine.form).config.sustain, 0.2f);
}

}  // namespace
}  // namespace velloran::synth
