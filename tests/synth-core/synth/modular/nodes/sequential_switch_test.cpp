/*
 * Checks the sequential switch at three levels. The typed tests pack sanitised controls into a
 * SwitchState and step it directly in float and double, looking at stage, wrap and change flags.
 * The voice tests run fourteen switches twice from the same driver, once each alone and once as a
 * group, and demand identical bits. The last test goes through node construction and rendering to
 * check the output ports. State carries over between steps, so an edge is seen only when the
 * previous step left that input low.
 */
#include "synth-core/synth/modular/nodes/sequential_switch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

template <class T>
SwitchState<T> state_of(std::uint8_t count, std::uint8_t direction, T threshold = T(0.5), T width = T(0),
                        std::uint8_t reset_stage = 0) {
  // The array follows the order of the controls, with reset stage second, which differs from the
  // order of this function's parameters.
  const std::array<T, 5> c{static_cast<T>(count), static_cast<T>(reset_stage), static_cast<T>(direction), threshold,
                           width};
  // Controls are sanitised before packing, so tests get a state built from values already brought
  // into range.
  return pack_switch_state(sanitize_switch_controls<T, T>(c));
}

// Clock edges only: the stage after each edge and whether it wrapped.
template <class T>
std::vector<std::pair<int, bool>> clocked(SwitchState<T>& s, int edges) {
  // Steps s in place, so a second call goes on from the stage where the first one ended.
  std::vector<std::pair<int, bool>> seen;
  SwitchInputs<T> in;
  in.clock_wired = true;
  for (int i = 0; i < edges; ++i) {
    in.clock = T(1);
    const SwitchStep step = advance_switch_step(s, in);
    seen.emplace_back(step.stage, step.wrapped);
    in.clock = T(0);
    // The low step rearms the edge detector. Without it the clock would stay high and just the
    // first pass would advance.
    advance_switch_step(s, in);
  }
  return seen;
}

template <class T>
class SwitchSteppingTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SwitchSteppingTest, Precisions);

TYPED_TEST(SwitchSteppingTest, Directions) {
  using T = TypeParam;
  SwitchState<T> forward = state_of<T>(4, 0);
  EXPECT_EQ(clocked(forward, 4), (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}, {0, true}}));
  SwitchState<T> reverse = state_of<T>(3, 1);
  // Running backwards, the wrap is the jump from stage 0 to the top, so it is reported on the
  // first edge and not on reaching 0.
  EXPECT_EQ(clocked(reverse, 3), (std::vector<std::pair<int, bool>>{{2, true}, {1, false}, {0, false}}));
  // Back and forth turns round at the ends without repeating them, and a turn does not count as a
  // wrap.
  SwitchState<T> ping = state_of<T>(3, 2);
  EXPECT_EQ(clocked(ping, 5),
            (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {1, false}, {0, false}, {1, false}}));
  // With a single stage there is nowhere to turn: the stage stays 0 and no wrap is reported.
  SwitchState<T> single = state_of<T>(1, 2);
  EXPECT_EQ(clocked(single, 2), (std::vector<std::pair<int, bool>>{{0, false}, {0, false}}));
}

TYPED_TEST(SwitchSteppingTest, HysteresisNeedsBothEdges) {
  using T = TypeParam;
  // A width of 0.2 around 0.5 puts the rising level at 0.6 and the falling level at 0.4. After the
  // first edge, 0.41 is not low enough to rearm, so 0.7 does nothing; 0.39 rearms and the next 0.6
  // advances to stage 2.
  SwitchState<T> s = state_of<T>(8, 0, T(0.5), T(0.2));
  SwitchInputs<T> in;
  in.clock_wired = true;
  const std::vector<std::pair<T, int>> seq = {{T(0.59), 0}, {T(0.6), 1}, {T(0.41), 1},
                                              {T(0.7), 1},  {T(0.39), 1}, {T(0.6), 2}};
  for (auto [v, stage] : seq) {
    in.clock = v;
    EXPECT_EQ(advance_switch_step(s, in).stage, stage) << v;
  }
}

TYPED_TEST(SwitchSteppingTest, ResetWinsOverTheClockAndConsumesIt) {
  using T = TypeParam;
  SwitchState<T> s = state_of<T>(4, 0, T(0.5), T(0), 1);
  clocked(s, 2);
  SwitchInputs<T> in;
  in.clock_wired = in.reset_wired = true;
  // Both inputs rise in the same step. Reset puts the switch on stage 1, its reset stage, and the
  // clock does not then move it on to 2.
  in.clock = in.reset = T(1);
  // Reset acts even while the switch is disabled; the step only reports the disabled state.
  in.enable = false;
  const SwitchStep step = advance_switch_step(s, in);
  EXPECT_EQ(step.stage, 1);
  EXPECT_TRUE(step.changed);
  EXPECT_FALSE(step.enabled);
  // The clock is remembered as high, so the edge that lost to reset cannot fire on a later step
  // while the clock is still held.
  EXPECT_TRUE(s.clock_high);
}

TYPED_TEST(SwitchSteppingTest, AddressAndLength) {
  using T = TypeParam;
  SwitchState<T> s = state_of<T>(4, 0);
  SwitchInputs<T> in;
  in.address_wired = true;
  // With four stages, 2.5 rounds away from zero to 3, 9 is limited to 3, -1 is limited to 0, and
  // NaN selects stage 0.
  const std::vector<std::pair<T, int>> addresses = {{T(2.5), 3}, {T(-1), 0}, {T(9), 3}, {T(NAN), 0}, {T(1.49), 1}};
  for (auto [a, stage] : addresses) {
    in.address = a;
    EXPECT_EQ(advance_switch_step(s, in).stage, stage) << a;
  }
  SwitchState<T> long_switch = state_of<T>(8, 0);
  clocked(long_switch, 6);
  const std::array<T, 5> shorter{T(4), T(0), T(0), T(0.5), T(0)};
  store_switch_controls(long_switch, sanitize_switch_controls<T, T>(shorter));
  // The switch stood on stage 6 when its length fell to 4, and 6 mod 4 = 2. Limiting to the last
  // stage would have given 3. The move happens with no input wired and is still reported as a
  // change.
  const SwitchStep step = advance_switch_step(long_switch, SwitchInputs<T>{});
  EXPECT_EQ(step.stage, 2);
  EXPECT_TRUE(step.changed);
}

// Addresses next to the halves, where rounding picks the stage: each must
// land where the library's round puts it.
TYPED_TEST(SwitchSteppingTest, AddressRoundsAsTheLibrary) {
  using T = TypeParam;
  // The largest value below one half must go to 0. Adding 0.5 and taking the floor would fail
  // here, since the sum rounds up to 1.
  const T below_half = std::nextafter(T(0.5), T(0));
  const std::vector<T> addresses = {T(0.5),         below_half,        T(1.5),
                                    std::nextafter(T(1.5), T(0)), std::nextafter(T(2.5), T(3)), T(2.5),
                                    T(5.5),         std::nextafter(T(6.5), T(0)), T(6.5),
                                    T(-0.5),        -below_half,       T(-0.0),
                                    T(0x1p23) - T(0.5), T(1e30),       T(-1e30)};
  for (const T a : addresses) {
    // A fresh state for each address, so the result cannot depend on the one before.
    SwitchState<T> s = state_of<T>(8, 0);
    SwitchInputs<T> in;
    in.address_wired = true;
    in.address = a;
    // The limit comes before the cast because 1e30 does not fit an int.
    const int expected = static_cast<int>(std::clamp(std::round(a), T(0), T(7)));
    EXPECT_EQ(advance_switch_step(s, in).stage, expected) << a;
  }
}

// Switch nodes stepped as a group and each alone, every output of every
// voice compared bit for bit: voices sharing controls and voices with their
// own (count, direction, thresholds, NaN and out-of-range values), inputs
// of their own, enable dropping, levels that sanitising clamps or zeroes.
struct SwitchGroupCase {
  const char* name;
  // Indexes of the inputs treated as connected, numbered as in drive_switch: 0 clock, 1 reset, 3
  // address.
  std::vector<std::size_t> wired;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const SwitchGroupCase& c, std::ostream* os) { *os << c.name; }

class SwitchesAcrossVoices : public ::testing::TestWithParam<SwitchGroupCase> {};

using SwitchVoice = test::NodeFixture;

SwitchVoice switch_voice(const SwitchGroupCase& c) {
  return SwitchVoice(NodeKind::sequential_switch(6), {}, 48000.0f, 1, {}, {}, c.wired);
}

// Depends only on the voice and sample numbers, so calling it for both copies of a voice gives
// them the same controls and inputs. Control edits are made once and persist in the node, while
// inputs are rewritten on each call. Voices 0 to 2 keep the default controls and so share them.
void drive_switch(std::size_t voice, std::size_t sample, SwitchVoice& v) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float>& c = v.node.controls.controls;
  if (sample == 0) {
    if (voice == 3) c[0] = 4.0f;   // count
    if (voice == 4) c[2] = 2.0f;   // direction: back and forth
    if (voice == 5) c[3] = nan;    // threshold
    if (voice == 6) c[4] = 1.5f;   // hysteresis
    if (voice == 7) c[0] = -3.0f;  // count below one
    if (voice == 8) c[6] = 4e6f;   // gain past the signal limit
    if (voice == 9) c[8 + 2] = nan;
    if (voice == 10) c[1] = 300.0f;  // reset stage past the count
  }
  if (voice == 11 && sample == 80) c[2] = 1.0f;  // direction moved part way
  // A ramp with a step of 3 + voice out of 97, so voices clock at different speeds. Voice 0 takes
  // about 32 samples for a cycle.
  const auto phase = static_cast<float>((sample * (3 + voice)) % 97) / 97.0f;
  v.inputs[0] = phase < 0.5f ? 0.0f : 1.0f;  // clock
  v.inputs[1] = voice % 4 == 1 && sample % 61 == 30 ? 1.0f : 0.0f;  // reset
  v.inputs[2] = voice == 2 && sample % 50 > 40 ? 0.0f : 1.0f;       // enable
  // Runs from -0.5 to about 6.43, past both ends of the six stages, so limiting is exercised as
  // well as rounding.
  v.inputs[3] = 7.0f * phase - 0.5f;                                 // address
  if (voice == 12) v.inputs[3] = sample % 9 == 0 ? nan : 2.5f;
  // Channels of one voice differ by 0.1, so picking the wrong channel shows in the output.
  for (std::size_t k = 0; k < 6; ++k) v.inputs[4 + k] = 0.1f * static_cast<float>(k + voice) - 0.3f;
  if (voice == 13) v.inputs[4 + sample % 6] = std::numeric_limits<float>::infinity();
}

TEST_P(SwitchesAcrossVoices, EveryVoiceKeepsTheBitsOfItsOwnStep) {
  constexpr std::size_t kVoices = 14;
  // Both vectors are filled before any step is built: the steps hold raw pointers into their
  // elements, which growth would move.
  std::vector<SwitchVoice> alone;
  std::vector<SwitchVoice> together;
  for (std::size_t v = 0; v < kVoices; ++v) {
    alone.push_back(switch_voice(GetParam()));
    together.push_back(switch_voice(GetParam()));
  }
  const auto input_span = static_cast<std::uint32_t>(alone[0].inputs.size());
  const auto output_count = static_cast<std::uint32_t>(alone[0].outputs.size());
  for (std::size_t n = 0; n < 300; ++n) {
    std::vector<LockstepVoiceStep> steps;
    for (std::size_t v = 0; v < kVoices; ++v) {
      drive_switch(v, n, alone[v]);
      drive_switch(v, n, together[v]);
      // A filler value in both copies exposes an output that one path writes and the other leaves
      // alone.
      std::fill(alone[v].outputs.begin(), alone[v].outputs.end(), 7.0f);
      std::fill(together[v].outputs.begin(), together[v].outputs.end(), 7.0f);
      render_node_binary32(alone[v].node, alone[v].inputs, false, alone[v].signals, 48000.0f, false, alone[v].outputs);
      steps.push_back({&together[v].node, together[v].inputs.data(), together[v].outputs.data(), &together[v].signals,
                       false});
    }
    step_sequential_switches_across_voices(steps, input_span, output_count);
    for (std::size_t v = 0; v < kVoices; ++v) {
      for (std::size_t k = 0; k < output_count; ++k) {
        // Comparing bits lets equal NaNs pass, which a float comparison would reject, and tells -0
        // from +0, which it would accept.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].outputs[k]),
                  std::bit_cast<std::uint32_t>(alone[v].outputs[k]))
            << "voice " << v << " output " << k << " sample " << n << ": " << together[v].outputs[k] << " vs "
            << alone[v].outputs[k];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wirings, SwitchesAcrossVoices,
                         ::testing::Values(SwitchGroupCase{"address", {3}}, SwitchGroupCase{"clock", {0}},
                                           SwitchGroupCase{"clock_and_reset", {0, 1}},
                                           SwitchGroupCase{"address_and_reset", {1, 3}}),
                         [](const ::testing::TestParamInfo<SwitchGroupCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SequentialSwitchNode, InactiveStepKeepsValueAndStagesAtZero) {
  CompiledNode compiled;
  compiled.kind = NodeKind::sequential_switch(3);
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
  compiled.controls.values = controls;
  compiled.ports.resize(list_input_ports(compiled.kind).size());
  // The cable makes the clock count as wired, so its rise below advances the switch from stage 0
  // to 1.
  compiled.ports[0].cables.push_back(CableBinding{});
  NodeRuntime node = construct_node_state(compiled, controls, {}, 1, 48000.0f, NodeStepKind::SequentialSwitch);
  std::vector<float> in(node.input_count, 0.0f);
  std::vector<float> out(node.output_count, 0.0f);
  VoicePerformanceContext signals;
  in[2] = 1.0f;
  in[4] = 0.25f;
  in[5] = 0.5f;
  // Written straight into the runtime's controls after construction; the next render has to pick
  // the new values up.
  node.controls.controls[8 + 1] = -2.0f;  // channel gain of stage 2
  node.controls.controls[7] = 0.125f;     // output offset
  in[0] = 1.0f;
  render_node_binary32(node, in, false, signals, 48000.0f, false, out);
  EXPECT_EQ(out[1], 1.0f);
  // Stage index 1 reads input 5: 0.5 * -2 + 0.125 = -0.875.
  EXPECT_EQ(out[0], 0.5f * -2.0f + 0.125f);
  EXPECT_EQ(out[4 + 1], 1.0f);
  EXPECT_EQ(out[4], 0.0f);
  in[2] = 0.0f;
  render_node_binary32(node, in, false, signals, 48000.0f, false, out);
  // Disabled means a plain zero: the 0.125 offset is dropped as well.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f) << "index reported while disabled";
  for (std::size_t k = 4; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0f);
}

}  // namespace
}  // namespace velloran::synth
