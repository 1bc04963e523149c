/*
 * Checks the slew node through the shared node fixture and by calling its build, note and process
 * functions directly. Each render moves the follower one step towards the input, and tests read
 * either the output ports or the follower inside the node state. Reset, bypass and hold are judged
 * over several renders, because their effect depends on the value left by the sample before.
 */
#include "synth-core/synth/modular/nodes/slew_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

struct DefaultCase {
  const char* name;
  SlewMode mode;
  // The expected step per sample at 48000 Hz. Exponential mode uses 1 - exp(-1 / 5760), written
  // with expm1 to keep precision for so small an argument; linear mode uses 24 / 48000 = 0.0005.
  double rise_coefficient;
};

class SlewNonFiniteRise : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(SlewNonFiniteRise, TakesTheModesDefault) {
  const DefaultCase& d = GetParam();
  NodeFixture f(NodeKind::slew(d.mode), {}, 48000.0f, 1, {{0, NAN}});
  f.render();
  EXPECT_DOUBLE_EQ(std::get<SlewNodeState>(f.node.state).follower.rise_coefficient, d.rise_coefficient);
  // An offset that is not finite counts the same.
  NodeFixture g(NodeKind::slew(d.mode));
  g.inputs[4] = INFINITY;
  g.render();
  EXPECT_DOUBLE_EQ(std::get<SlewNodeState>(g.node.state).follower.rise_coefficient, d.rise_coefficient);
}

INSTANTIATE_TEST_SUITE_P(Modes, SlewNonFiniteRise,
                         ::testing::Values(DefaultCase{"exponential_120_ms", SlewMode::Exponential,
                                                       -std::expm1(-1000.0 / (120.0 * 48000.0))},
                                           DefaultCase{"linear_24_per_second", SlewMode::Linear, 24.0 / 48000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SlewNode, AResetHeldHighPublishesTheResetValueOnceThenFollows) {
  // Linear at 4800 per second: 0.1 per sample; reset value 0.5, gain 2,
  // offset 1.
  NodeFixture f(NodeKind::slew(SlewMode::Linear), {}, 48000.0f, 1,
                {{0, 4800.0f}, {1, 4800.0f}, {2, 0.5f}, {4, 2.0f}, {5, 1.0f}});
  // The target is far enough away that five steps of 0.1 cannot reach it, so the follower is still
  // moving when reset arrives.
  f.inputs[0] = 3.0f;
  for (int i = 0; i < 5; ++i) f.render();
  EXPECT_NEAR(f.outputs[1], 0.5f + 0.5f, 1e-6f);  // from the reset value at construction
  f.inputs[1] = 1.0f;
  f.render();
  EXPECT_EQ(f.outputs[1], 0.5f);
  // Gain and offset apply to the reset value too: 0.5 * 2 + 1 = 2.
  EXPECT_EQ(f.outputs[0], 2.0f);
  EXPECT_EQ(f.outputs[3], 1.0f);  // falling
  EXPECT_EQ(f.outputs[4], 1.0f);  // moving
  f.render();  // still high: follows the target again
  EXPECT_NEAR(f.outputs[1], 0.6f, 1e-6f);
  EXPECT_EQ(f.outputs[2], 1.0f);  // rising
}

TEST(SlewNode, BypassTracksTheTargetAndHoldKeepsTheValue) {
  NodeFixture f(NodeKind::slew(SlewMode::Exponential));
  f.inputs[0] = 0.75f;
  f.inputs[2] = 1.0f;
  f.render();
  EXPECT_EQ(f.outputs[1], 0.75f);
  f.inputs[2] = 0.0f;
  f.inputs[3] = 1.0f;
  f.inputs[0] = -0.5f;
  // Hold ignores the new target of -0.5 and reports no movement; the fall starts only once hold is
  // released.
  f.render();
  EXPECT_EQ(f.outputs[1], 0.75f);
  EXPECT_EQ(f.outputs[4], 0.0f);
  f.inputs[3] = 0.0f;
  f.render();
  EXPECT_LT(f.outputs[1], 0.75f);
  EXPECT_EQ(f.outputs[3], 1.0f);
}

TEST(SlewNode, NoteStartPublishesTheCurrentResetValue) {
  NodeFixture f(NodeKind::slew(SlewMode::Linear));
  f.inputs[0] = 1.0f;
  for (int i = 0; i < 10; ++i) f.render();
  auto& s = std::get<SlewNodeState>(f.node.state);
  const double rise = s.follower.rise_coefficient;
  f.controls()[2] = -0.25f;
  // A note start reads the reset value from the controls as they are now and leaves the rise rate
  // alone. The retrigger below does work the rate out again: 1000 / 48000 per sample.
  start_slew_note<float>(s, f.controls());
  EXPECT_EQ(s.follower.value, -0.25);
  EXPECT_EQ(s.follower.rise_coefficient, rise);
  f.controls()[0] = 1000.0f;
  retrigger_slew<float>(s, f.controls());
  EXPECT_DOUBLE_EQ(s.follower.rise_coefficient, 1000.0 / 48000.0);
}

TEST(SlewNode, BothPrecisionsFollowTheSameLaw) {
  const std::array<float, 6> c{2000.0f, 500.0f, 0.0f, 0.0f, 1.5f, -0.25f};
  SlewNodeState narrow = build_slew<float>(SlewMode::Linear, std::span<const float>(c), 48000.0f);
  SlewNodeState wide = build_slew<float>(SlewMode::Linear, std::span<const float>(c), 48000.0f);
  for (int i = 0; i < 500; ++i) {
    const float x = std::sin(0.02f * static_cast<float>(i));
    const std::array<float, 6> in{x, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // The float sine widens to double without change, so both versions receive the same number and
    // their follower values can be compared exactly.
    const std::array<double, 6> wide_in{x, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::array<float, 5> a{};
    std::array<double, 5> b{};
    process_slew<float, float>(narrow, in, c, a);
    process_slew<double, float>(wide, wide_in, c, b);
    ASSERT_EQ(narrow.follower.value, wide.follower.value) << i;
    ASSERT_EQ(a[0], static_cast<float>(b[0])) << i;
  }
}

}  // namespace
}  // namespace velloran::synth
