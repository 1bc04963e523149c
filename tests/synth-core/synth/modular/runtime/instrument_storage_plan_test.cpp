// The instrument storage plan: rate and voice clamps, node limits and
// control records, bookkeeping by play mode.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/runtime/instrument_storage_plan.hpp"

namespace velloran::synth {
namespace {

// planned is the expected whole-number host rate and internal is that rate times the quality
// factor: 44100 at X4 gives 176400. Both are compared exactly, which works because a float holds
// whole numbers of this size without error.
struct RateCase {
  std::string name;
  float rate;
  RenderQuality quality;
  float planned;
  double internal;
};

class PlannedRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(PlannedRates, AreClampedAndRounded) {
  test::VoiceProgramBuilder b;
  b.add(NodeKind::unit(NodeKindCode::Output));
  const auto plan = plan_instrument_storage(b.nodes, 16, PlayMode::polyphonic(), GetParam().quality, false,
                                            GetParam().rate);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->sample_rate, GetParam().planned);
  EXPECT_EQ(plan->internal_rate, GetParam().internal);
}

// 22050.5 tells the rounding rules apart: half away from zero gives 22051, half to even would give
// 22050. The ceiling of 384000 applies before the quality factor, so 1e7 at X2 ends at 768000
// internally. Infinity takes 48000, not the ceiling.
INSTANTIATE_TEST_SUITE_P(
    Rates, PlannedRates,
    ::testing::Values(RateCase{"fraction_rounds_up", 44100.6f, RenderQuality::X1, 44101.0f, 44101.0},
                      RateCase{"point_seven_rounds_to_nearest", 44100.7f, RenderQuality::X1, 44101.0f, 44101.0},
                      RateCase{"point_four_rounds_down", 44100.4f, RenderQuality::X1, 44100.0f, 44100.0},
                      RateCase{"half_goes_away_from_zero", 22050.5f, RenderQuality::X1, 22051.0f, 22051.0},
                      RateCase{"low_rate_is_8000", 4000.0f, RenderQuality::X1, 8000.0f, 8000.0},
                      RateCase{"infinity_is_48000", std::numeric_limits<float>::infinity(), RenderQuality::X1,
                               48000.0f, 48000.0},
                      RateCase{"ceiling", 1e7f, RenderQuality::X2, 384000.0f, 768000.0},
                      RateCase{"x4_quadruples", 44100.0f, RenderQuality::X4, 44100.0f, 176400.0}),
    [](const auto& info) { return info.param.name; });

TEST(InstrumentStoragePlan, VoiceCountsAreClamped) {
  test::VoiceProgramBuilder b;
  b.add(NodeKind::unit(NodeKindCode::Output));
  // Out-of-range voice counts still give a plan: 0 becomes 1 and 100 becomes 64, with no refusal.
  EXPECT_EQ(plan_instrument_storage(b.nodes, 0, PlayMode::polyphonic(), RenderQuality::X1, false, 48000)->voice_count,
            1u);
  EXPECT_EQ(plan_instrument_storage(b.nodes, 100, PlayMode::polyphonic(), RenderQuality::X1, false, 48000)->voice_count,
            64u);
}

TEST(InstrumentStoragePlan, BookkeepingFollowsThePlayMode) {
  test::VoiceProgramBuilder b;
  b.add(NodeKind::unit(NodeKindCode::Output));
  const auto poly = plan_instrument_storage(b.nodes, 16, PlayMode::polyphonic(), RenderQuality::X1, false, 48000);
  // The five addends are per voice: 844 times 16 voices is 13504 bytes, in 5 allocations. The mono
  // plan below gets the same request for 16 voices but expects a single allocation.
  EXPECT_EQ(poly->bookkeeping, (dsp::StorageSize{(816 + 16 + 8 + 3 + 1) * 16, 5}));
  const auto mono = plan_instrument_storage(b.nodes, 16, PlayMode::monophonic({}), RenderQuality::X1, false, 48000);
  EXPECT_EQ(mono->bookkeeping, (dsp::StorageSize{14688, 1}));
}

TEST(InstrumentStoragePlan, ControlRecordsCountFourOrEightBytes) {
  test::VoiceProgramBuilder b;
  b.add(NodeKind::unit(NodeKindCode::Constant));
  b.add(NodeKind::unit(NodeKindCode::Output));
  b.add(NodeKind::unit(NodeKindCode::UnitDelay));
  // The counts are read from the builder, so a change in how many controls these kinds have does
  // not by itself break the byte checks.
  const std::size_t c0 = b.nodes[0].controls.size();
  const std::size_t c1 = b.nodes[1].controls.size();
  for (const bool wide : {false, true}) {
    const auto plan = plan_instrument_storage(b.nodes, 4, PlayMode::polyphonic(), RenderQuality::X1, wide, 48000);
    ASSERT_TRUE(plan.has_value());
    const std::uint64_t w = wide ? 8 : 4;
    ASSERT_EQ(plan->controls.size(), 3u);
    EXPECT_EQ(plan->controls[0].bytes, c0 * w);
    EXPECT_EQ(plan->controls[2].count, 0u);
    // The total is not multiplied by the 4 voices asked for: it counts one set of records for the
    // whole graph.
    EXPECT_EQ(plan->control_totals.bytes, (c0 + c1) * w);
    // The unit delay has no controls and so no allocation.
    EXPECT_EQ(plan->control_totals.allocations, 2u);
  }
}

TEST(InstrumentStoragePlan, RefusesTooManyNodesAndMismatchedControls) {
  test::VoiceProgramBuilder b;
  for (int i = 0; i < 129; ++i) b.add(NodeKind::unit(NodeKindCode::Constant));
  EXPECT_EQ(plan_instrument_storage(b.nodes, 1, PlayMode::polyphonic(), RenderQuality::X1, false, 48000).error(),
            InstrumentPlanRefusal::TooManyNodes);
  // Dropping one node lands exactly on the limit of 128, so the refusal above came from the count
  // alone. The same graph is then a known good start for the next change.
  b.nodes.resize(128);
  EXPECT_TRUE(plan_instrument_storage(b.nodes, 1, PlayMode::polyphonic(), RenderQuality::X1, false, 48000).has_value());
  // One value too many on a single node is enough to refuse the whole plan.
  std::get<std::vector<float>>(b.nodes[3].controls.values).push_back(0.0f);
  EXPECT_EQ(plan_instrument_storage(b.nodes, 1, PlayMode::polyphonic(), RenderQuality::X1, false, 48000).error(),
            InstrumentPlanRefusal::ControlCountMismatch);
}

}  // namespace
}  // namespace velloran::synth
