#include "synth-core/synth/modular/nodes/sequential_switch.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

template <class T>
SwitchState<T> state_of(std::uint8_t count, std::uint8_t direction, T threshold = T(0.5), T width = T(0),
                        std::uint8_t reset_stage = 0) {
  const std::array<T, 5> c{static_cast<T>(count), static_cast<T>(reset_stage), static_cast<T>(direction), threshold,
                           width};
  return pack_switch_state(sanitize_switch_controls<T, T>(c));
}

// Clock edges only: the stage after each edge and whether it wrapped.
template <class T>
std::vector<std::pair<int, bool>> clocked(SwitchState<T>& s, int edges) {
  std::vector<std::pair<int, bool>> seen;
  SwitchInputs<T> in;
  in.clock_wired = true;
  for (int i = 0; i < edges; ++i) {
    in.clock = T(1);
    const SwitchStep step = advance_switch_step(s, in);
    seen.emplace_back(step.stage, step.wrapped);
    in.clock = T(0);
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
  EXPECT_EQ(clocked(reverse, 3), (std::vector<std::pair<int, bool>>{{2, true}, {1, false}, {0, false}}));
  SwitchState<T> ping = state_of<T>(3, 2);
  EXPECT_EQ(clocked(ping, 5),
            (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {1, false}, {0, false}, {1, false}}));
  SwitchState<T> single = state_of<T>(1, 2);
  EXPECT_EQ(clocked(single, 2), (std::vector<std::pair<int, bool>>{{0, false}, {0, false}}));
}

TYPED_TEST(SwitchSteppingTest, HysteresisNeedsBothEdges) {
  using T = TypeParam;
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
  in.clock = in.reset = T(1);
  in.enable = false;
  const SwitchStep step = advance_switch_step(s, in);
  EXPECT_EQ(step.stage, 1);
  EXPECT_TRUE(step.changed);
  EXPECT_FALSE(step.enabled);
  EXPECT_TRUE(s.clock_high);
}

TYPED_TEST(SwitchSteppingTest, AddressAndLength) {
  using T = TypeParam;
  SwitchState<T> s = state_of<T>(4, 0);
  SwitchInputs<T> in;
  in.address_wired = true;
  const std::vector<std::pair<T, int>> addresses = {{T(2.5), 3}, {T(-1), 0}, {T(9), 3}, {T(NAN), 0}, {T(1.49), 1}};
  for (auto [a, stage] : addresses) {
    in.address = a;
    EXPECT_EQ(advance_switch_step(s, in).stage, stage) << a;
  }
  SwitchState<T> long_switch = state_of<T>(8, 0);
  clocked(long_switch, 6);
  const std::array<T, 5> shorter{T(4), T(0), T(0), T(0.5), T(0)};
  store_switch_controls(long_switch, sanitize_switch_controls<T, T>(shorter));
  const SwitchStep step = advance_switch_step(long_switch, SwitchInputs<T>{});
  EXPECT_EQ(step.stage, 2);
  EXPECT_TRUE(step.changed);
}

TEST(SequentialSwitchNode, InactiveStepKeepsValueAndStagesAtZero) {
  CompiledNode compiled;
  compiled.kind = NodeKind::sequential_switch(3);
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
  compiled.controls.values = controls;
  compiled.ports.resize(list_input_ports(compiled.kind).size());
  compiled.ports[0].cables.push_back(CableBinding{});
  NodeRuntime node = construct_node_state(compiled, controls, {}, 1, 48000.0f, NodeStepKind::SequentialSwitch);
  std::vector<float> in(node.input_count, 0.0f);
  std::vector<float> out(node.output_count, 0.0f);
  VoicePerformanceContext signals;
  in[2] = 1.0f;
  in[4] = 0.25f;
  in[5] = 0.5f;
  node.controls.controls[8 + 1] = -2.0f;  // channel gain of stage 2
  node.controls.controls[7] = 0.125f;     // output offset
  in[0] = 1.0f;
  render_node_binary32(node, in, false, signals, 48000.0f, false, out);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[0], 0.5f * -2.0f + 0.125f);
  EXPECT_EQ(out[4 + 1], 1.0f);
  EXPECT_EQ(out[4], 0.0f);
  in[2] = 0.0f;
  render_node_binary32(node, in, false, signals, 48000.0f, false, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f) << "index reported while disabled";
  for (std::size_t k = 4; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0f);
}

}  // namespace
}  // namespace velloran::synth
