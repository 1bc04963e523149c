// The ladder node stepped for several voices at once must leave every voice
// where stepping it alone would: outputs, filter state and caches, with the
// voices in different states (notes, cutoffs, drive, linear stages, one
// freshly reset, controls moving in some).

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "node_fixture.hpp"
#include "synth-core/synth/modular/nodes/ladder_node.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Control indices of the ladder node.
constexpr std::size_t kCutoff = 0;
constexpr std::size_t kResonance = 1;
constexpr std::size_t kKeyTracking = 2;
constexpr std::size_t kDrive = 3;
constexpr std::size_t kSaturation = 4;
constexpr std::size_t kSlope = 6;
constexpr std::size_t kGain = 7;

struct VoiceSetup {
  float note;
  std::vector<std::pair<std::size_t, float>> controls;
  // Samples rendered before the comparison starts; 0 is a fresh voice.
  int warm_up;
  // Input signal: amplitude and period in samples.
  float amplitude;
  int period;
  // Every `move` samples the cutoff shift input steps (0: never).
  int move;
};

float signal(const VoiceSetup& v, int n) {
  const int phase = n % v.period;
  return v.amplitude * (2.0f * static_cast<float>(phase) / static_cast<float>(v.period) - 1.0f);
}

void drive(NodeFixture& f, const VoiceSetup& v, int n) {
  f.inputs[0] = signal(v, n);
  if (v.move != 0) f.inputs[1] = static_cast<float>((n / v.move) % 7) * 3.0f - 9.0f;
}

void expect_same_voice(const NodeFixture& a, const NodeFixture& b, const std::string& where) {
  for (std::size_t o = 0; o < a.outputs.size(); ++o) ASSERT_EQ(bits(a.outputs[o]), bits(b.outputs[o])) << where << " output " << o;
  const auto& sa = std::get<LadderNodeState>(a.node.state);
  const auto& sb = std::get<LadderNodeState>(b.node.state);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(bits(sa.filter.stages[i]), bits(sb.filter.stages[i])) << where << " stage " << i;
    ASSERT_EQ(bits(sa.filter.integrators[i]), bits(sb.filter.integrators[i])) << where << " integrator " << i;
  }
  ASSERT_EQ(bits(sa.filter.g), bits(sb.filter.g)) << where;
  ASSERT_EQ(bits(sa.filter.feedback), bits(sb.filter.feedback)) << where;
  ASSERT_EQ(bits(sa.filter.input_gain), bits(sb.filter.input_gain)) << where;
  ASSERT_EQ(bits(sa.filter.last_residual), bits(sb.filter.last_residual)) << where;
  ASSERT_EQ(sa.filter.last_iterations, sb.filter.last_iterations) << where;
  ASSERT_EQ(sa.filter.unconverged_samples, sb.filter.unconverged_samples) << where;
  ASSERT_EQ(sa.filter.clamped_values, sb.filter.clamped_values) << where;
  ASSERT_EQ(bits(sa.gain), bits(sb.gain)) << where;
}

struct AcrossCase {
  std::string name;
  std::vector<VoiceSetup> voices;
  // Control edits made to some voices halfway: voice, control, value.
  std::vector<std::tuple<std::size_t, std::size_t, float>> halfway;
  // The response every voice's first output blends its taps from.
  LadderMode mode = LadderMode::Lowpass;
};

class LadderAcrossVoices : public ::testing::TestWithParam<AcrossCase> {};

TEST_P(LadderAcrossVoices, EachVoiceIsWhereItsOwnStepLeavesIt) {
  const AcrossCase& c = GetParam();
  const NodeKind kind = NodeKind::ladder_filter(c.mode);
  std::vector<NodeFixture> alone;
  std::vector<NodeFixture> together;
  for (const VoiceSetup& v : c.voices) {
    alone.emplace_back(kind, NodeLaws{}, 48000.0f, 1, v.controls);
    together.emplace_back(kind, NodeLaws{}, 48000.0f, 1, v.controls);
    alone.back().signals.note = v.note;
    together.back().signals.note = v.note;
  }
  // Warm-ups run the plain path on both, so the comparison starts from the
  // voices' different histories.
  for (std::size_t i = 0; i < c.voices.size(); ++i) {
    for (int n = 0; n < c.voices[i].warm_up; ++n) {
      for (NodeFixture* f : {&alone[i], &together[i]}) {
        drive(*f, c.voices[i], n);
        f->render();
      }
    }
  }
  constexpr int kSamples = 600;
  for (int n = 0; n < kSamples; ++n) {
    if (n == kSamples / 2) {
      for (const auto& [voice, control, value] : c.halfway) {
        alone[voice].controls()[control] = value;
        together[voice].controls()[control] = value;
      }
    }
    std::vector<LockstepVoiceStep> steps;
    for (std::size_t i = 0; i < c.voices.size(); ++i) {
      const int t = n + c.voices[i].warm_up;
      drive(alone[i], c.voices[i], t);
      drive(together[i], c.voices[i], t);
      alone[i].render(n == kSamples / 2);
      // Stale values in the slots must not survive the step.
      std::fill(together[i].outputs.begin(), together[i].outputs.end(), 7.0f);
      steps.push_back({&together[i].node, together[i].inputs.data(), together[i].outputs.data(),
                       &together[i].signals, n == kSamples / 2});
    }
    // Half the samples through the lockstep walk's dispatch, which must
    // take the ladder's kernel.
    const auto input_span = static_cast<std::uint32_t>(together[0].inputs.size());
    const auto output_count = static_cast<std::uint32_t>(together[0].outputs.size());
    if (n % 2 == 0) {
      ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::LadderFilter, steps, input_span, output_count,
                                                    48000.0f, false));
    } else {
      ASSERT_TRUE(step_ladder_nodes_across_voices(steps, input_span, output_count));
    }
    for (std::size_t i = 0; i < c.voices.size(); ++i) {
      expect_same_voice(alone[i], together[i], c.name + " sample " + std::to_string(n) + " voice " + std::to_string(i));
    }
  }
}

const VoiceSetup kDriven{60.0f, {{kCutoff, 180.0f}, {kResonance, 0.7f}, {kDrive, 6.0f}}, 200, 0.8f, 109, 37};
const VoiceSetup kHigh{79.0f, {{kCutoff, 2400.0f}, {kKeyTracking, 1.0f}, {kDrive, 18.0f}}, 50, 1.0f, 31, 0};
const VoiceSetup kLinear{48.0f, {{kSaturation, 0.0f}, {kResonance, 1.1f}}, 120, 0.5f, 64, 11};
const VoiceSetup kFresh{67.0f, {{kCutoff, 800.0f}, {kSlope, 13.0f}}, 0, 0.9f, 80, 5};
const VoiceSetup kLoud{36.0f, {{kCutoff, 5000.0f}, {kDrive, 36.0f}, {kResonance, 1.25f}}, 300, 4.0f, 17, 0};
const VoiceSetup kQuiet{72.0f, {{kCutoff, 300.0f}, {kSaturation, 0.4f}, {kGain, -20.0f}}, 10, 1e-3f, 200, 23};

std::vector<VoiceSetup> repeat(std::size_t n) {
  const std::vector<VoiceSetup> six = {kDriven, kHigh, kLinear, kFresh, kLoud, kQuiet};
  std::vector<VoiceSetup> v;
  for (std::size_t i = 0; i < n; ++i) {
    VoiceSetup s = six[i % six.size()];
    s.note += static_cast<float>(i / six.size());
    s.warm_up += static_cast<int>(i);
    v.push_back(s);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Voices, LadderAcrossVoices,
    ::testing::Values(AcrossCase{"One", {kDriven}, {}},
                      AcrossCase{"MixedSix", repeat(6), {{1, kDrive, 30.0f}, {2, kSaturation, 1.0f}, {3, kCutoff, 90.0f}}},
                      AcrossCase{"SixteenVoices", repeat(16), {{0, kSaturation, 0.0f}, {9, kResonance, 0.1f}}},
                      AcrossCase{"SeventeenVoices", repeat(17), {{16, kGain, 6.0f}, {4, kSlope, 7.5f}}},
                      AcrossCase{"NaNControl", {kDriven, kHigh, kFresh}, {{0, kCutoff, std::nanf("")}, {2, kDrive, INFINITY}}},
                      // The highpass taps blended at slopes between and on taps, one voice's slope moving.
                      AcrossCase{"HighpassSlopes",
                                 {kFresh, {kDriven.note, {{kSlope, 19.5f}, {kCutoff, 400.0f}}, 30, 0.8f, 50, 9}, kHigh,
                                  {kLoud.note, {{kSlope, 6.0f}}, 5, 1.5f, 23, 0}, kQuiet},
                                 {{0, kSlope, 22.0f}, {3, kSlope, 9.25f}},
                                 LadderMode::Highpass}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
