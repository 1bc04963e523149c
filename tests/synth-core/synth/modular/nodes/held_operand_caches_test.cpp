// The nodes that keep derived values while their operands keep their bits
// (pitch law, oscillator increment, filter coefficients, FM increment, vca
// response, output gains) against the same nodes forced through the full
// evaluation on every sample: each sequence of operands must give the same
// bits sample by sample, whichever operand moves, including signed zeros,
// non-finite values and the all-ones NaN that a fresh cache's bits spell.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/colored_noise_node.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// Four operands per sample; each node maps them onto the inputs and
// controls its caches are keyed on.
struct OperandStep {
  float a;
  float b;
  float c;
  float d;
};

// One step is one sample, played in order on nodes that keep their state between steps.
struct OperandCase {
  const char* name;
  std::vector<OperandStep> steps;
};

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// As the first operand this tells a cache that knows it is empty from one that compares bits
// alone. The latter would see a match and hand out values that it never computed.
const float kAllOnes = std::bit_cast<float>(0xffffffffu);
constexpr OperandStep kHeld{0.5f, 0.25f, 3.0f, 0.1f};

// In the cases that move and return, sample 1 must recompute, sample 2 must recompute again for
// the old operands, and sample 3 may reuse. The zeros and NaNs separate bits from float
// comparison: 0 and -0 compare equal although results may differ in sign, while a NaN never equals
// itself even when it is held.
const std::vector<OperandCase> kOperandCases = {
    {"held", {kHeld, kHeld, kHeld, kHeld, kHeld, kHeld}},
    {"first_moves_then_returns", {kHeld, {0.75f, 0.25f, 3.0f, 0.1f}, kHeld, kHeld}},
    {"second_moves_then_returns", {kHeld, {0.5f, -0.5f, 3.0f, 0.1f}, kHeld, kHeld}},
    {"third_moves_then_returns", {kHeld, {0.5f, 0.25f, -2.0f, 0.1f}, kHeld, kHeld}},
    {"fourth_moves_then_returns", {kHeld, {0.5f, 0.25f, 3.0f, 0.9f}, kHeld, kHeld}},
    {"signed_zeros",
     {{0.0f, 0.0f, 0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f, -0.0f}, {-0.0f, -0.0f, -0.0f, -0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}}},
    {"non_finite_then_finite",
     {{kNan, kNan, kNan, kNan}, {kNan, kNan, kNan, kNan}, {kInf, kInf, kInf, kInf}, {-kInf, -kInf, -kInf, -kInf},
      kHeld, kHeld}},
    {"all_ones_nan_first", {{kAllOnes, kAllOnes, kAllOnes, kAllOnes}, {kAllOnes, kAllOnes, kAllOnes, kAllOnes}, kHeld}},
};

void PrintTo(const OperandCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<OperandCase>& info) { return info.param.name; }

// Audio that differs per sample so that filter states move.
float audio_at(std::size_t i) { return 0.5f * static_cast<float>(static_cast<int>(i % 3) - 1) + 0.125f; }

// Float equality would accept 0 for -0 and reject two identical NaNs, so the bits are compared. A
// size mismatch leaves this helper before anything is indexed, but the calling test goes on.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want, std::size_t step) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
        << "output " << i << " at sample " << step << ": " << got[i] << " vs " << want[i];
  }
}

class HeldOscillator : public ::testing::TestWithParam<OperandCase> {};

TEST_P(HeldOscillator, MatchesTheFullLawEverySample) {
  for (const Waveform waveform : {Waveform::Saw, Waveform::Triangle}) {
    NodeFixture cached(NodeKind::oscillator(waveform));
    NodeFixture full(NodeKind::oscillator(waveform));
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
      const OperandStep& s = GetParam().steps[i];
      for (NodeFixture* f : {&cached, &full}) {
        // Frequency input, transpose input, coarse and fine controls.
        f->inputs = {s.a * 500.0f, s.b, 0.0f, 0.0f};
        f->controls()[0] = 1.25f;
        f->controls()[1] = s.c;
        f->controls()[2] = s.d * 10.0f;
      }
      auto& state = std::get<OscillatorNodeState>(full.node.state);
      // Two results are kept in a row, the pitch law's frequency and the oscillator's increment.
      // Both marks are cleared, because a held second stage could hide a fresh first one. This
      // happens before each render, which may set them again.
      state.tuning.keyed = false;
      std::get<BasicOscillator>(state.oscillator).tuned = false;
      cached.render();
      full.render();
      expect_same_bits(cached.outputs, full.outputs, i);
      // The sequences last at most six samples, so a wrong increment or leak might barely reach
      // the audio. Comparing the stored values catches it at once.
      const auto& a = std::get<BasicOscillator>(std::get<OscillatorNodeState>(cached.node.state).oscillator);
      const auto& b = std::get<BasicOscillator>(state.oscillator);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(a.increment), std::bit_cast<std::uint32_t>(b.increment)) << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(a.leak), std::bit_cast<std::uint32_t>(b.leak)) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldOscillator, ::testing::ValuesIn(kOperandCases), case_name);

class HeldPitchLaw : public ::testing::TestWithParam<OperandCase> {};

// The full law has its own function here, so no mark needs clearing. Operand a is the transpose, b
// the coarse tuning, c the fine tuning and d the linear FM. For the held step that is 0.5 + 0.25 +
// 300 cents = 3.75 semitones, and 0.1 Hz added at the end.
TEST_P(HeldPitchLaw, MatchesTheFullLawEverySample) {
  FrequencyCacheF32 cached;
  FrequencyCacheF32 full;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const OperandStep& s = GetParam().steps[i];
    const std::array<float, 3> inputs{261.625f, s.a, s.d};
    const std::array<float, 3> controls{1.5f, s.b, s.c * 100.0f};
    const float got = resolve_oscillator_frequency(cached, inputs, controls);
    const float want = resolve_oscillator_frequency_full(full, inputs, controls);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << i << ": " << got << " vs " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldPitchLaw, ::testing::ValuesIn(kOperandCases), case_name);

class HeldKeyTrackedFilter : public ::testing::TestWithParam<OperandCase> {};

TEST_P(HeldKeyTrackedFilter, MatchesAnUpdateEverySample) {
  for (const FilterMode mode : {FilterMode::Lowpass, FilterMode::Bandpass}) {
    NodeFixture cached(NodeKind::filter(mode));
    NodeFixture full(NodeKind::filter(mode));
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
      const OperandStep& s = GetParam().steps[i];
      for (NodeFixture* f : {&cached, &full}) {
        // Audio, cutoff offset in semitones, resonance added; the note moves
        // the key-tracked offset too.
        f->inputs = {audio_at(i), s.a * 24.0f, s.b};
        f->controls()[0] = 800.0f;
        f->controls()[1] = s.c * 0.2f;
        f->controls()[2] = 0.5f;
        // The fourth operand reaches the filter through the note alone: 0.1 gives note 61.2 and
        // 0.9 gives 70.8. A cache that left the note out of its key would miss that move.
        f->signals.note = 60.0f + s.d * 12.0f;
      }
      // Just the mark is cleared. The filter's memory has to carry on, or the two nodes would
      // differ for reasons unrelated to the cache.
      std::get<FilterNodeState>(full.node.state).keyed = false;
      cached.render();
      full.render();
      expect_same_bits(cached.outputs, full.outputs, i);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldKeyTrackedFilter, ::testing::ValuesIn(kOperandCases), case_name);

class HeldStateVariableNode : public ::testing::TestWithParam<OperandCase> {};

// The operands are mapped much as for the key-tracked filter, but the third one sets control 1 to
// 1 + c. That is 4 while held and -1 in the case that moves it, so a negative setting is compared
// as well.
TEST_P(HeldStateVariableNode, MatchesAnUpdateEverySample) {
  NodeFixture cached(NodeKind::unit(NodeKindCode::StateVariableFilter));
  NodeFixture full(NodeKind::unit(NodeKindCode::StateVariableFilter));
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const OperandStep& s = GetParam().steps[i];
    for (NodeFixture* f : {&cached, &full}) {
      f->inputs = {audio_at(i), s.a * 24.0f, s.b, 0.0f};
      f->controls()[0] = 900.0f;
      f->controls()[1] = 1.0f + s.c;
      f->controls()[2] = 0.5f;
      f->signals.note = 60.0f + s.d * 12.0f;
    }
    std::get<NarrowStateVariableNode>(full.node.state).keyed = false;
    cached.render();
    full.render();
    expect_same_bits(cached.outputs, full.outputs, i);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldStateVariableNode, ::testing::ValuesIn(kOperandCases), case_name);

class HeldFmOperator : public ::testing::TestWithParam<OperandCase> {};

TEST_P(HeldFmOperator, MatchesTheFullIncrementEverySample) {
  const std::vector<float> controls_at_start{1.0f, 0.0f, 0.0f, 0.8f, 0.5f, 0.0f, 0.0f};
  FmOperatorState cached = new_fm_operator(controls_at_start);
  FmOperatorState full = new_fm_operator(controls_at_start);
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const OperandStep& s = GetParam().steps[i];
    // The phase modulation stays at 0.3, so changes in the output come from the tuning and the
    // rate.
    const std::array<float, 4> inputs{s.a * 500.0f, s.b, 0.0f, 0.3f};
    const std::array<float, 7> controls{1.0f, s.c, 0.0f, 0.8f, 0.5f, 0.0f, 0.0f};
    // The rate is an operand of the increment as well.
    const float rate = s.d >= 0.5f ? 96000.0f : 48000.0f;
    // Tuning and increment are held separately, and the increment also depends on the rate. When d
    // moves from 0.1 to 0.9 the rate doubles while the pitch operands stay put, so a still valid
    // frequency must not keep the old increment alive.
    full.tuning.keyed = false;
    full.increment.keyed = false;
    const float got = process_source_oscillator(cached, inputs, controls, rate);
    const float want = process_source_oscillator(full, inputs, controls, rate);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << i;
    // A sample is read before the phase advances, so a wrong increment would reach the output one
    // sample late, or never if it came on the last step. The phase shows it immediately.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cached.phase), std::bit_cast<std::uint64_t>(full.phase)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldFmOperator, ::testing::ValuesIn(kOperandCases), case_name);

class HeldUtilityControls : public ::testing::TestWithParam<OperandCase> {};

// Two pairs of nodes run side by side. They do not feed each other; they share a test because both
// keep their derived values in the same kind of state.
TEST_P(HeldUtilityControls, VcaAndOutputMatchTheFullLawEverySample) {
  NodeFixture vca(NodeKind::unit(NodeKindCode::Vca));
  NodeFixture vca_full(NodeKind::unit(NodeKindCode::Vca));
  NodeFixture output(NodeKind::unit(NodeKindCode::Output));
  NodeFixture output_full(NodeKind::unit(NodeKindCode::Output));
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const OperandStep& s = GetParam().steps[i];
    for (NodeFixture* f : {&vca, &vca_full}) {
      // Audio and control inputs; gain, bias and response controls.
      f->inputs = {0.8f, s.a};
      f->controls()[0] = 1.5f;
      f->controls()[1] = s.b * 0.5f;
      f->controls()[2] = s.c * 2.0f;
    }
    for (NodeFixture* f : {&output, &output_full}) {
      // Constant audio leaves the derived gains as the only thing that can change the output.
      f->inputs = {0.5f, -0.25f};
      f->controls()[0] = s.d;
      // Subtracting 0.5 loses the sign of a zero, since 0 and -0 both give -0.5. The signed zero
      // case therefore reaches this node through d, which is passed on unchanged.
      f->controls()[1] = s.a * 1.5f - 0.5f;
    }
    // Cleared before each render, so the twin works out its response or gains anew from the
    // present operands.
    std::get<UtilityState>(vca_full.node.state).derived.keyed = false;
    std::get<UtilityState>(output_full.node.state).derived.keyed = false;
    vca.render();
    vca_full.render();
    output.render();
    output_full.render();
    expect_same_bits(vca.outputs, vca_full.outputs, i);
    expect_same_bits(output.outputs, output_full.outputs, i);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldUtilityControls, ::testing::ValuesIn(kOperandCases), case_name);

class HeldNoiseShaping : public ::testing::TestWithParam<OperandCase> {};

// Slope, range and reference from controls 1 to 4 and inputs 1 to 4.
void set_noise_operands(NodeFixture& f, const OperandStep& s) {
  f.controls()[1] = s.c;
  f.controls()[2] = 200.0f;
  // Held at d = 0.1 this is 6600, and 11400 when d moves to 0.9.
  f.controls()[3] = 6000.0f * (1.0f + s.d);
  f.controls()[4] = 900.0f;
  // b feeds inputs 1 and 3, and d feeds input 4 as well as control 3, so moving one of them
  // changes two values at once. a and c each change a single value.
  f.inputs = {0.0f, s.b, s.a * 12.0f, s.b * 12.0f, s.d * 24.0f, 1.0f};
}

TEST_P(HeldNoiseShaping, MatchesARetuneEverySample) {
  // Both kinds keep the same state type, so one mark serves for either. The noise itself must
  // match bit for bit too, which works because both nodes are built alike and rendered equally
  // often.
  for (const NodeKind kind : {NodeKind::colored_noise(4), NodeKind::physical_noise(3)}) {
    NodeFixture cached(kind);
    NodeFixture full(kind);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
      set_noise_operands(cached, GetParam().steps[i]);
      set_noise_operands(full, GetParam().steps[i]);
      std::get<Boxed<NoiseNodeState>>(full.node.state)->tuned.keyed = false;
      cached.render();
      full.render();
      expect_same_bits(cached.outputs, full.outputs, i);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldNoiseShaping, ::testing::ValuesIn(kOperandCases), case_name);

// A restart retunes the shaper from quiet inputs, so the operands held
// before it must retune it again afterwards.
TEST(HeldNoiseShaping, RetunesAfterARestart) {
  for (const NodeKind kind : {NodeKind::colored_noise(4), NodeKind::physical_noise(3)}) {
    NodeFixture cached(kind);
    NodeFixture full(kind);
    const OperandStep moved{0.75f, 0.5f, -2.0f, 0.5f};
    // Samples 0 to 2 fill the cache and let it settle, the restart falls before sample 3, and
    // samples 3 to 5 compare what follows. The operands keep the same bits throughout, so a key
    // that outlived the restart would look valid and leave the quiet tuning in place.
    for (std::size_t i = 0; i < 6; ++i) {
      for (NodeFixture* f : {&cached, &full}) {
        set_noise_operands(*f, moved);
        // The operands are set first because the restart reads the controls. Both nodes restart,
        // so they differ only in whether the tuning may be reused.
        if (i == 3) restart_noise_node(*std::get<Boxed<NoiseNodeState>>(f->node.state), f->controls());
      }
      std::get<Boxed<NoiseNodeState>>(full.node.state)->tuned.keyed = false;
      cached.render();
      full.render();
      expect_same_bits(cached.outputs, full.outputs, i);
    }
  }
}

}  // namespace
}  // namespace velloran::synth
