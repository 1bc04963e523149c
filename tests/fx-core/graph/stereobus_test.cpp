// The linked bus dynamics node: settings reach the core only on change, the
// peak guard runs with the compressor off, and the compressor follows the
// louder channel and applies one gain to both.

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/graph/stereobus.hpp"

namespace velloran::fx {
namespace {

// compressor_enabled, threshold_db, ratio, attack_ms, release_ms, knee_db,
// makeup_db, ceiling, peak_release_ms.
std::vector<double> bus_values(double enabled, double ceiling = 1.0, double makeup_db = 0.0) {
  // With a knee of 0 dB the reduction above the threshold follows from the ratio alone, so tests
  // can work out the expected gain by hand.
  return {enabled, -20, 4, 1, 100, 0, makeup_db, ceiling, 60};
}

TEST(BusDynamicsInDocument, UnchangedValuesNeverReachTheCore) {
  // The document sets only two parameters, so the others come from defaults. This takes the node
  // through parsing, compiling and the runtime, where parameters are handed to it as frames are
  // processed.
  const std::string json =
      R"({"schema_version":18,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"linked_bus_dynamics","parameters":{"compressor_enabled":1,"ceiling":0.5},)"
      R"("inputs":[{"source":0,"gain":1}]}],"output":1})";
  auto document = parse_effect_document(json);
  ASSERT_TRUE(document.has_value());
  auto compiled = compile_effect_graph(*document, 48000.0f);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  for (int i = 0; i < 4800; ++i) {
    const StereoFrame out = process_effect_frame(runtime, {0.9f * std::sin(0.01f * i), 0.2f});
    ASSERT_LE(std::abs(out.left), 0.5f);
  }
  // The node sits inside two nested variants. Each get_if returns null when another alternative is
  // held, so both pointers are asserted before use.
  const auto* own = std::get_if<KindProcessor>(&runtime.nodes[1].processor);
  ASSERT_NE(own, nullptr);
  const auto* bus = std::get_if<BusDynamicsNode>(own);
  ASSERT_NE(bus, nullptr);
  // Building the node does not count as an update, and neither do 4800 frames with unchanged
  // values.
  EXPECT_EQ(bus->core_updates, 0u);
}

TEST(BusDynamicsNode, AChangedValueUpdatesTheCoreOnce) {
  BusDynamicsNode node = new_bus_dynamics_node(bus_values(1), 48000.0f);
  update_bus_dynamics_node(node, bus_values(1));
  EXPECT_EQ(node.core_updates, 0u);
  update_bus_dynamics_node(node, bus_values(1, 0.5));
  // The repeat is compared with the values just applied, not with those from construction, so the
  // counter stays at 1.
  update_bus_dynamics_node(node, bus_values(1, 0.5));
  EXPECT_EQ(node.core_updates, 1u);
  EXPECT_EQ(node.core.guard.ceiling, 0.5f);
}

struct GuardCase {
  std::string name;
  double enabled;
};
class BusPeakGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(BusPeakGuard, HoldsTheCeilingWithTheCompressorOnOrOff) {
  // The right channel's -3 is twelve times the ceiling, and 24 dB of makeup is requested on top.
  // The limit must hold from the first frame on, so the guard gets no settling time.
  BusDynamicsNode node = new_bus_dynamics_node(bus_values(GetParam().enabled, 0.25, 24.0), 48000.0f);
  for (int i = 0; i < 9600; ++i) {
    const auto [l, r] = process_bus_dynamics_node(node, 2.0f * std::sin(0.003f * i), -3.0f);
    ASSERT_LE(std::abs(l), 0.25f);
    ASSERT_LE(std::abs(r), 0.25f);
  }
}

INSTANTIATE_TEST_SUITE_P(Switch, BusPeakGuard,
                         ::testing::Values(GuardCase{"CompressorOff", 0.0}, GuardCase{"CompressorOn", 1.0}),
                         [](const auto& info) { return info.param.name; });

TEST(BusDynamicsNode, TheLouderChannelSetsOneGainForBoth) {
  // 0 dBFS against -20 dB threshold at ratio 4, no knee: 15 dB of reduction.
  BusDynamicsNode node = new_bus_dynamics_node(bus_values(1), 48000.0f);
  std::pair<float, float> out;
  // The sign flips on each frame while the magnitude stays 1, so the detector must follow the
  // absolute level. One second is far longer than the 1 ms attack and lets the gain settle.
  for (int i = 0; i < 48000; ++i) out = process_bus_dynamics_node(node, 0.01f, i % 2 == 0 ? 1.0f : -1.0f);
  const float gain = std::pow(10.0f, -15.0f / 20.0f);
  EXPECT_NEAR(std::abs(out.second), gain, 1e-4f);
  // At 0.01, or -40 dB, the left channel is below the threshold and would not be reduced on its
  // own. It must still come out at about 0.00178, the same gain of about 0.178 as the right.
  EXPECT_NEAR(out.first, 0.01f * gain, 1e-6f);
}

TEST(BusDynamicsNode, CompressorOffLeavesSignalsBelowTheCeilingAlone) {
  BusDynamicsNode node = new_bus_dynamics_node(bus_values(0), 48000.0f);
  for (int i = 0; i < 1000; ++i) {
    const float x = 0.9f * std::sin(0.02f * i);
    const auto [l, r] = process_bus_dynamics_node(node, x, -x);
    // The peak of 0.9 stays under the ceiling of 1, so neither the idle compressor nor the guard
    // may change a single bit.
    ASSERT_EQ(l, x);
    ASSERT_EQ(r, -x);
  }
}

TEST(BusDynamicsNode, SwitchingOnStartsAFreshComputer) {
  BusDynamicsNode node = new_bus_dynamics_node(bus_values(1), 48000.0f);
  for (int i = 0; i < 4800; ++i) process_bus_dynamics_node(node, 1.0f, 1.0f);
  // Reduction is held as negative decibels. After 100 ms at full scale it is well on its way to
  // -15, which makes the zero below meaningful.
  EXPECT_LT(node.core.law.reduction, -10.0f);
  update_bus_dynamics_node(node, bus_values(0));
  // No frame is processed between the two updates, so the computer has to be reset by the updates
  // themselves and not by running while switched off.
  update_bus_dynamics_node(node, bus_values(1));
  EXPECT_EQ(node.core.law.reduction, 0.0f);
}

TEST(BusDynamicsNode, NonFiniteSamplesBecomeSilence) {
  BusDynamicsNode node = new_bus_dynamics_node(bus_values(1), 48000.0f);
  const auto [l, r] = process_bus_dynamics_node(node, NAN, INFINITY);
  // Comparing with 0 also rules out a NaN in the output, since NaN equals nothing.
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, 0.0f);
}

}  // namespace
}  // namespace velloran::fx
