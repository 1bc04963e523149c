/*
 * Checks how latency is added up along the paths of an effect graph and how much delay each
 * connection needs so that signals meet in step. Each graph is validated first, and the plan is
 * made from the document together with the validated graph. The plan then goes to the history
 * functions, which turn delays into frames, bytes and allocations. The last test fills in a plan
 * by hand to reach sizes that no graph here produces.
 */
#include "fx-core/graph/effect_latency.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_validation.hpp"

namespace velloran::fx {
namespace {

EffectNodeSpec node(std::uint32_t id, EffectKind kind, std::vector<EffectConnection> inputs = {}) {
  EffectNodeSpec n;
  n.id = id;
  n.kind = kind;
  n.inputs = std::move(inputs);
  return n;
}

EffectKind unit(EffectKindTag tag) { return EffectKind::unit(tag); }

// input 0 -> latent 1 -> mixer 3, input 0 -> gain 2 -> mixer 3; mixer is the output.
EffectDocument parallel_branches(EffectKind latent) {
  EffectDocument document;
  document.schema_version = 18;
  document.nodes = {node(0, unit(EffectKindTag::Input)), node(1, latent, {{0, 1.0}}),
                    node(2, unit(EffectKindTag::Gain), {{0, 1.0}}),
                    node(3, unit(EffectKindTag::Mixer), {{1, 1.0}, {2, 0.5}})};
  document.output = 3;
  return document;
}

// One latent kind with the result it must give. The delays follow the order of the mixer's
// connections, so the first belongs to the latent branch and the second to the gain branch.
struct LatencyCase {
  std::string name;
  EffectKind latent;
  std::uint64_t output_latency;
  // The mixer's delays per connection; empty for an empty plan.
  std::vector<std::uint64_t> mixer_delays;
};
class LatencyPlan : public ::testing::TestWithParam<LatencyCase> {};

// The gain branch arrives at 0 and has to wait for the latent one. With Saturation the output is
// 42 frames late, the mixer's delays are {0, 42}, and the history takes 8 x 42 = 336 bytes.
TEST_P(LatencyPlan, DelaysTheEarlyBranch) {
  const EffectDocument document = parallel_branches(GetParam().latent);
  const auto graph = validate_effect_document(document);
  ASSERT_TRUE(graph.has_value()) << graph.error().display();
  const EffectLatencyPlan plan = plan_effect_latency(document, *graph);
  EXPECT_EQ(plan.output_latency, GetParam().output_latency);
  // Without any latency the plan has no lists at all, rather than one empty list per node, so
  // indexing by node below would be out of range.
  if (GetParam().mixer_delays.empty()) {
    EXPECT_TRUE(plan.input_delays.empty());
    return;
  }
  ASSERT_EQ(plan.input_delays.size(), 4u);
  EXPECT_TRUE(plan.input_delays[0].empty());
  EXPECT_TRUE(plan.input_delays[1].empty());  // one input: nothing to align
  EXPECT_TRUE(plan.input_delays[2].empty());
  EXPECT_EQ(plan.input_delays[3], GetParam().mixer_delays);
  const auto history = plan_node_history(plan, 3);
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->frames, GetParam().mixer_delays);
  EXPECT_EQ(history->bytes[1], 8 * GetParam().mixer_delays[1]);
  const auto storage = measure_history_storage(plan);
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(storage->bytes, 8 * GetParam().mixer_delays[1]);
  // The connection with delay 0 needs no history, so two connections cost one allocation.
  EXPECT_EQ(storage->allocations, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LatencyPlan,
    ::testing::Values(LatencyCase{"Saturation", unit(EffectKindTag::Saturation), 42, {0, 42}},
                      LatencyCase{"HarmonicDrive", unit(EffectKindTag::HarmonicDrive), 42, {0, 42}},
                      LatencyCase{"TruePeakLimiter", unit(EffectKindTag::TruePeakLimiter), 384, {0, 384}},
                      LatencyCase{"ExpanderShort", EffectKind::expander(ExpanderLookahead::Short), 96, {0, 96}},
                      LatencyCase{"ExpanderMedium", EffectKind::expander(ExpanderLookahead::Medium), 240, {0, 240}},
                      LatencyCase{"ExpanderLong", EffectKind::expander(ExpanderLookahead::Long), 480, {0, 480}},
                      LatencyCase{"ExpanderOffIsEmpty", EffectKind::expander(ExpanderLookahead::Off), 0, {}},
                      LatencyCase{"GainIsEmpty", unit(EffectKindTag::Gain), 0, {}}),
    [](const auto& info) { return info.param.name; });

// Node 2 is 42 + 384 = 426 frames late, node 3 is 42 and the input 0. The mixer waits for the
// latest, so its connections are delayed by 426 - 426 = 0, 426 - 42 = 384 and 426 - 0 = 426.
TEST(LatencyPlan, LatenciesAddAlongAChainAndAlignAtEveryMeeting) {
  // 0 -> saturation 1 -> limiter 2 -> mixer 4; 0 -> saturation 3 -> mixer 4;
  // mixer 4 also reads the input directly.
  EffectDocument document;
  document.schema_version = 18;
  document.nodes = {node(0, unit(EffectKindTag::Input)), node(1, unit(EffectKindTag::Saturation), {{0, 1.0}}),
                    node(2, unit(EffectKindTag::TruePeakLimiter), {{1, 1.0}}),
                    node(3, unit(EffectKindTag::Saturation), {{0, 1.0}}),
                    node(4, unit(EffectKindTag::Mixer), {{2, 1.0}, {3, 1.0}, {0, 1.0}})};
  document.output = 4;
  const auto graph = validate_effect_document(document);
  ASSERT_TRUE(graph.has_value());
  const EffectLatencyPlan plan = plan_effect_latency(document, *graph);
  EXPECT_EQ(plan.output_latency, 426u);
  EXPECT_EQ(plan.input_delays[4], (std::vector<std::uint64_t>{0, 384, 426}));
  // Its single input arrives 42 frames late, but with nothing else to meet there it needs no
  // delay.
  EXPECT_TRUE(plan.input_delays[2].empty());
  EXPECT_EQ(measure_history_storage(plan)->bytes, 8u * (384 + 426));
  // The output may be taken before the latent nodes.
  document.output = 1;
  // The document has changed, so it is validated again instead of reusing the earlier graph. With
  // node 1 as output, the limiter and the mixer behind it no longer count.
  EXPECT_EQ(plan_effect_latency(document, *validate_effect_document(document)).output_latency, 42u);
}

// The first sum is 2^60 - 1 frames, or 2^63 - 8 bytes at 8 bytes a frame, which still fits a
// signed 64-bit size. One more frame makes 2^63 bytes and must be refused. The sizes are only
// measured, so the test needs no such memory.
TEST(LatencyPlan, ADelaySumPastTwoToTheSixtyIsALayoutOverflow) {
  EffectLatencyPlan plan;
  plan.input_delays = {{std::uint64_t{1} << 59, (std::uint64_t{1} << 59) - 1}};
  EXPECT_TRUE(measure_history_storage(plan).has_value());
  plan.input_delays[0][1] += 1;
  EXPECT_EQ(measure_history_storage(plan).error(), dsp::StorageLayoutError::CapacityOverflow);
}

}  // namespace
}  // namespace velloran::fx
