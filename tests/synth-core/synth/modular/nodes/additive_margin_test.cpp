// The additive node takes its output from cheap sines only where a margin
// shows the exact sines would give the same float. These patches put the
// sum where the margin must fail (at zero, near zero, on a float rounding
// tie, not a number, arguments beyond the cheap sine's range) and check the
// output against the exact path bit for bit, alone and across voices, in
// the lanes of several voices and one voice at a time.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

#include "dsp-core/numeric/sine.hpp"
#include "synth-core/synth/modular/nodes/additive_node.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Today's exact path one partial at a time: each partial's increment memo,
// phase and envelope step, the exact sines, the sum in partial order.
float exact_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls) {
  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::size_t n = std::min((controls.size() - kAdditiveGlobalControls) / kPartialControls, state.bank.count);
  std::array<double, kMaxPartials> argument, envelope, level, fade;
  std::size_t sounding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = controls.subspan(kAdditiveGlobalControls + kPartialControls * k, kPartialControls);
    const double ratio = partial[0];
    const auto [increment, partial_fade] = partial_increment(state.bank.partials[k], frequency, ratio, 48000.0);
    const double phase = advance_wrapped_phase(state.bank.partials[k].phase, increment).old_phase;
    const double weight = step_partial_envelope_inline(state.bank, k, partial, false, inputs[4]);
    if (partial[1] == 0.0f || partial_fade == 0.0) continue;
    argument[sounding] = pm * ratio + (phase + static_cast<double>(partial[2])) * kTwoPi;
    envelope[sounding] = weight;
    level[sounding] = partial[1];
    fade[sounding] = partial_fade;
    ++sounding;
  }
  dsp::sine_batch(argument.data(), argument.data(), sounding);
  double sum = 0.0;
  for (std::size_t j = 0; j < sounding; ++j) sum += envelope[j] * (argument[j] * level[j] * fade[j]);
  return static_cast<float>(static_cast<double>(controls[3]) * sum);
}

struct Partial {
  float ratio;
  float level;
  float offset;
  // Envelope depth and delay: with depth 1 the weight is 0 until the delay
  // has passed.
  float depth = 0.0f;
  float delay_ms = 0.0f;
};

// Globals (frequency 220 Hz from the input, gain, no phase modulation depth
// unless given, start phase 0), then partials, without envelope depth
// unless given, so each weight is 1 and the sum is exactly the sines times
// the levels.
std::vector<float> margin_controls(const std::vector<Partial>& partials, float gain, float pm_depth) {
  std::vector<float> c = {1.0f, 0.0f, 0.0f, gain, pm_depth, 0.0f, 1.0f};
  for (const Partial& p : partials) {
    const std::array<float, kPartialControls> row = {p.ratio, p.level, p.offset, p.depth, p.delay_ms, 3.0f, 0.0f,
                                                     40.0f,   0.5f,    60.0f,    -2.0f, -3.0f, 1.5f, 1.0f};
    c.insert(c.end(), row.begin(), row.end());
  }
  return c;
}

struct MarginCase {
  std::string name;
  std::vector<Partial> partials;
  float gain = 1.0f;
  float pm_depth = 0.0f;
  float pm_input = 0.0f;
  int samples = 2000;

  friend void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }
};

// Pairs whose sines cancel: the same ratio and offset, opposite levels
// (the sum is exactly +0.0 in both paths), then more partials after them.
std::vector<Partial> cancelling_pairs(std::size_t pairs) {
  std::vector<Partial> p;
  for (std::size_t k = 0; k < pairs; ++k) {
    const float ratio = 1.0f + static_cast<float>(k);
    const float level = 0.3f + 0.1f * static_cast<float>(k);
    const float offset = 0.05f * static_cast<float>(k);
    p.push_back({ratio, level, offset});
    p.push_back({ratio, -level, offset});
  }
  return p;
}

// Pairs at x and pi - x (offsets o and 1/2 - o, ratios r and -r) with
// opposite levels: the true sum is 0 and each path's is its sines'
// rounding errors, which differ from path to path.
std::vector<Partial> mirrored_pairs(std::size_t pairs) {
  constexpr float kOffsets[] = {0.125f, 0.0625f, 0.1875f, 0.03125f};
  std::vector<Partial> p;
  for (std::size_t k = 0; k < pairs; ++k) {
    const float ratio = 1.0f + 0.5f * static_cast<float>(k);
    const float level = 0.7f - 0.05f * static_cast<float>(k);
    const float offset = kOffsets[k % 4];
    p.push_back({ratio, level, offset});
    p.push_back({-ratio, -level, 0.5f - offset});
  }
  return p;
}

std::vector<MarginCase> margin_cases() {
  std::vector<MarginCase> cases;
  // The brief's zero: two partials of opposite level at one phase.
  cases.push_back({"opposite_levels_at_one_phase", cancelling_pairs(1)});
  cases.push_back({"opposite_levels_in_lanes", cancelling_pairs(5)});
  cases.push_back({"mirrored_phases_near_zero", mirrored_pairs(2)});
  cases.push_back({"mirrored_phases_near_zero_in_lanes", mirrored_pairs(6)});
  // The first sample's sine is exactly 1 (offset 1/4, phase 0), so the sum
  // is the level and gain * level = 1 + 2^-11 + 2^-24, a tie between two
  // floats; after cancelling pairs so that the sum goes through the lanes.
  {
    MarginCase c{"float_rounding_tie", {{1.0f, 1.0f + 0x1p-12f, 0.25f}}};
    c.gain = 1.0f + 0x1p-12f;
    c.samples = 1;
    cases.push_back(c);
    MarginCase lanes{"float_rounding_tie_in_lanes", cancelling_pairs(4)};
    lanes.partials.push_back({1.0f, 1.0f + 0x1p-12f, 0.25f});
    lanes.gain = 1.0f + 0x1p-12f;
    lanes.samples = 1;
    cases.push_back(lanes);
  }
  {
    std::vector<Partial> p = {{1.0f, 0.5f, 0.0f}, {2.0f, std::numeric_limits<float>::quiet_NaN(), 0.1f},
                              {3.0f, 0.25f, 0.2f}};
    cases.push_back({"not_a_number_level", p});
    std::vector<Partial> q = cancelling_pairs(4);
    q.push_back({5.0f, std::numeric_limits<float>::quiet_NaN(), 0.1f});
    cases.push_back({"not_a_number_level_in_lanes", q});
  }
  {
    // Phase modulation takes the arguments past the cheap sine's range
    // (and past the exact kernel's own, to the C library).
    MarginCase c{"arguments_beyond_the_fast_range", {{1.0f, 0.5f, 0.0f}, {3.0f, 0.25f, 0.1f}}};
    c.pm_depth = 1.0f;
    c.pm_input = 3.0e6f;
    cases.push_back(c);
    MarginCase lanes{"arguments_beyond_the_fast_range_in_lanes", cancelling_pairs(4)};
    lanes.partials.push_back({7.0f, 0.5f, 0.3f});
    lanes.pm_depth = 1.0f;
    lanes.pm_input = 5.0e5f;
    cases.push_back(lanes);
  }
  {
    // Envelopes waiting out their delay weigh every partial 0: the sum is
    // exactly 0 (the margin cannot tell its sign) until the attacks begin.
    // The negative gain makes the output -0.0; an infinite level or argument
    // makes a zero weight's term not a number.
    std::vector<Partial> waiting;
    for (std::size_t k = 0; k < 10; ++k) {
      waiting.push_back({1.0f + static_cast<float>(k), 0.4f / (1.0f + static_cast<float>(k)),
                         0.03f * static_cast<float>(k), 1.0f, 5.0f + static_cast<float>(k % 3)});
    }
    MarginCase c{"envelopes_at_zero_in_lanes", waiting};
    c.gain = -0.75f;
    c.samples = 600;
    cases.push_back(c);
    MarginCase some{"envelopes_at_zero_with_a_silent_partial", waiting};
    some.partials[4].level = 0.0f;
    some.gain = -0.75f;
    some.samples = 600;
    cases.push_back(some);
    MarginCase infinite{"envelopes_at_zero_with_an_infinite_level", waiting};
    infinite.partials[6].level = std::numeric_limits<float>::infinity();
    infinite.samples = 300;
    cases.push_back(infinite);
    MarginCase beyond{"envelopes_at_zero_with_infinite_arguments", waiting};
    beyond.pm_depth = 1.0f;
    beyond.pm_input = std::numeric_limits<float>::infinity();
    beyond.samples = 300;
    cases.push_back(beyond);
  }
  return cases;
}

class AdditiveMargin : public ::testing::TestWithParam<MarginCase> {};

TEST_P(AdditiveMargin, AloneGivesTheExactPathsBits) {
  const MarginCase& c = GetParam();
  const std::vector<float> controls = margin_controls(c.partials, c.gain, c.pm_depth);
  const std::size_t n = c.partials.size();
  AdditiveState fast = new_additive(n, true, controls, 48000.0f);
  AdditiveState exact = new_additive(n, true, controls, 48000.0f);
  const auto partial_span = std::span<const float>(controls).subspan(kAdditiveGlobalControls);
  start_partial_envelopes(fast.bank, partial_span);
  start_partial_envelopes(exact.bank, partial_span);
  const std::array<float, kAdditiveInputs> in = {220.0f, 0.0f, 0.0f, c.pm_input, 1.0f};
  for (int i = 0; i < c.samples; ++i) {
    const float got = process_additive(fast, in, controls, std::uint64_t{0}, 48000.0);
    const float want = exact_additive(exact, in, controls);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << "sample " << i;
  }
}

// One additive node per voice, as the program builds it.
struct MarginVoice {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  float output = 0.0f;

  MarginVoice(const std::vector<Partial>& partials, float gain, float pm_depth) {
    compiled.kind = NodeKind::additive(static_cast<std::uint8_t>(partials.size()));
    std::vector<float> controls = margin_controls(partials, gain, pm_depth);
    const std::size_t defaults = list_node_parameters(compiled.kind).size();
    if (controls.size() < defaults) controls.resize(defaults, 0.0f);
    compiled.controls.values = controls;
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, NodeStepKind::Additive);
    inputs.assign(node.input_count, 0.0f);
  }
};

// The case's voice among ordinary ones (whose margins hold), in a group of
// voices stepped together against each voice stepped alone (the path
// checked against the exact one above), without allocating.
TEST_P(AdditiveMargin, AcrossVoicesEachVoiceStepsAsAlone) {
  const MarginCase& c = GetParam();
  constexpr std::size_t kVoices = 11;
  const std::vector<Partial> ordinary = {{1.0f, 0.5f, 0.0f}, {2.0f, 0.3f, 0.1f}, {3.0f, 0.2f, 0.2f},
                                         {4.0f, 0.1f, 0.3f}, {5.0f, 0.1f, 0.0f}, {6.0f, 0.05f, 0.1f},
                                         {7.0f, 0.05f, 0.2f}, {8.0f, 0.05f, 0.3f}, {9.0f, 0.02f, 0.4f}};
  std::vector<MarginVoice> together, alone;
  for (std::size_t v = 0; v < kVoices; ++v) {
    const bool special = v % 3 == 1;
    for (auto* group : {&together, &alone}) {
      if (special) {
        group->emplace_back(c.partials, c.gain, c.pm_depth);
      } else {
        group->emplace_back(std::vector<Partial>(ordinary.begin(), ordinary.begin() + 3 + v % 7), 0.8f, 0.0f);
      }
    }
  }
  const VoicePerformanceContext context{};
  std::array<LockstepVoiceStep, kVoices> steps{};
  test::AllocationScope scope;
  for (int i = 0; i < c.samples; ++i) {
    for (std::size_t v = 0; v < kVoices; ++v) {
      for (MarginVoice* voice : {&together[v], &alone[v]}) {
        voice->inputs[0] = 220.0f;
        voice->inputs[3] = v % 3 == 1 ? c.pm_input : 0.0f;
        voice->inputs[4] = 1.0f;
      }
      together[v].output = 0.5f;
      steps[v] = {&together[v].node, together[v].inputs.data(), &together[v].output, &context, i == 0};
      ASSERT_FALSE(render_node_binary32(alone[v].node, alone[v].inputs, i == 0, context, 48000.0f, false,
                                        std::span<float>(&alone[v].output, 1)));
    }
    ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::Additive, steps,
                                                  static_cast<std::uint32_t>(together[0].inputs.size()), 1, 48000.0f,
                                                  false));
    for (std::size_t v = 0; v < kVoices; ++v) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].output), std::bit_cast<std::uint32_t>(alone[v].output))
          << "voice " << v << " step " << i;
    }
  }
  // The exact path a failed margin takes allocates no more than the fast one.
  EXPECT_EQ(scope.allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AdditiveMargin, ::testing::ValuesIn(margin_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
