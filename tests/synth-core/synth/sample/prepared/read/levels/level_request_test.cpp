/*
 * Checks how a read position and step in source frames become requests against a sample's stored
 * levels. select_prepared_sample_level scales them into one level and brings them into range.
 * level_blend_weight places a lane's step between that level's factor and the next one's, and
 * next_level_request uses the stored weight to choose between the lane's current request and a new
 * one for the next coarser level. The weight must therefore be in the lane before the next request
 * is asked for. Level 0 is the source, and level k is levels[k - 1].
 */
#include "synth-core/synth/sample/prepared/read/levels/level_request.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 100 source frames, copies of 50 (factor 2) and 25 (factor 4).
std::shared_ptr<PreparedSample> make_levels(SampleEdge edge) {
  // The ratio is source frames per level frame: 100 / 50 = 2 and 100 / 25 = 4.
  auto source = std::make_shared<StereoSample>();
  source->left.assign(100, 0.25f);
  source->right.assign(100, -0.25f);
  source->sample_rate = 48000;
  auto sample = std::make_shared<PreparedSample>();
  sample->source = source;
  sample->edge = edge;
  sample->levels.resize(2);
  sample->levels[0].left.assign(50, 0.5f);
  sample->levels[0].right.assign(50, -0.5f);
  sample->levels[0].ratio = 2.0;
  sample->levels[1].left.assign(25, 0.75f);
  sample->levels[1].right.assign(25, -0.75f);
  sample->levels[1].ratio = 4.0;
  return sample;
}

// position and step are in source frames; want_position and want_step are in frames of the chosen
// level.
struct SelectCase {
  const char* name;
  SampleEdge edge;
  std::size_t level;
  double position, step;
  std::size_t frames;
  double want_position, want_step;
};

class SelectLevel : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectLevel, ScalesWrapsOrClampsIntoTheLevel) {
  const SelectCase& c = GetParam();
  const auto sample = make_levels(c.edge);
  const LevelRequest r = select_prepared_sample_level(*sample, c.level, c.position, c.step);
  EXPECT_EQ(r.frames, c.frames);
  EXPECT_EQ(r.samples.size(), c.frames);
  EXPECT_EQ(r.second.size(), c.frames);
  // Exact equality is fair here, since dividing by 1, 2 or 4 does not round these values.
  EXPECT_EQ(r.position, c.want_position);
  EXPECT_EQ(r.step, c.want_step);
}

// Position and step are divided by the level's ratio. Clamping stops at the level's last frame:
// 250 in the first copy gives 49, not 125. Periodic reads wrap: 250 becomes 125, then 25 in 50
// frames. The step is capped after scaling, so 9 / 2 = 4.5 becomes 2, and a NaN step also reads as
// 2. Positions that are not finite become 0, as infinity has no place in the period.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectLevel,
    ::testing::Values(SelectCase{"SourceAsIs", SampleEdge::Clamp, 0, 37.5, 1.25, 100, 37.5, 1.25},
                      SelectCase{"FirstCopyHalves", SampleEdge::Clamp, 1, 37.5, 3.0, 50, 18.75, 1.5},
                      SelectCase{"SecondCopyQuarters", SampleEdge::Clamp, 2, 40.0, 6.0, 25, 10.0, 1.5},
                      SelectCase{"StepAtMostTwo", SampleEdge::Clamp, 1, 0.0, 9.0, 50, 0.0, 2.0},
                      SelectCase{"NanStepReadsAsTwo", SampleEdge::Clamp, 0, 0.0, kNan, 100, 0.0, 2.0},
                      SelectCase{"ClampPastTheEnd", SampleEdge::Clamp, 1, 250.0, 1.0, 50, 49.0, 0.5},
                      SelectCase{"ClampBelowZero", SampleEdge::Clamp, 0, -3.0, 1.0, 100, 0.0, 1.0},
                      SelectCase{"NanPositionIsZero", SampleEdge::Clamp, 0, kNan, 1.0, 100, 0.0, 1.0},
                      SelectCase{"InfinitePositionIsZero", SampleEdge::Periodic, 0, kInf, 1.0, 100, 0.0, 1.0},
                      SelectCase{"PeriodicWrapsForward", SampleEdge::Periodic, 1, 250.0, 1.0, 50, 25.0, 0.5},
                      SelectCase{"PeriodicWrapsBackward", SampleEdge::Periodic, 0, -30.0, 1.0, 100, 70.0, 1.0},
                      // -2^-60 + 100 rounds to 100, which is outside [0, 100).
                      SelectCase{"PeriodicTinyNegative", SampleEdge::Periodic, 0, -0x1p-60, 1.0, 100, 0.0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectLevelInvariant, LevelBeyondTheCopiesStops) {
  const auto sample = make_levels(SampleEdge::Clamp);
  // Two copies make levels 0 to 2 valid, so 3 is the first one refused.
  EXPECT_DEATH((void)select_prepared_sample_level(*sample, 3, 0.0, 1.0), "prepared sample level out of range");
}

struct WeightCase {
  const char* name;
  std::size_t level;
  double step;
  double weight;
};

class BlendWeight : public ::testing::TestWithParam<WeightCase> {};

TEST_P(BlendWeight, FollowsTheStepBetweenTheTwoFactors) {
  const WeightCase& c = GetParam();
  const auto sample = make_levels(SampleEdge::Clamp);
  LevelRequestBatch8 batch8;
  LevelRequestBatch4 batch4;
  // The batches get a plain pointer, so sample has to outlive them.
  batch8.levels = batch4.levels = sample.get();
  // Uses the last lane of each batch size, so a mix-up of lane index or batch width would show.
  batch8.lanes[7].level = batch4.lanes[3].level = c.level;
  batch8.lanes[7].step = batch4.lanes[3].step = c.step;
  EXPECT_EQ(level_blend_weight(batch8, 7), c.weight);
  EXPECT_EQ(level_blend_weight(batch4, 3), c.weight);
}

// The weight is (step - factor) / (next factor - factor), held to 0..1. For the first copy a step
// of 2.5 gives (2.5 - 2) / (4 - 2) = 0.25. The coarsest level has nothing to blend towards and
// gives 0, as does a NaN step.
INSTANTIATE_TEST_SUITE_P(Cases, BlendWeight,
                         ::testing::Values(WeightCase{"SourceAtFactorOne", 0, 1.0, 0.0},
                                           WeightCase{"SourceHalfway", 0, 1.5, 0.5},
                                           WeightCase{"SourceAtNextFactor", 0, 2.0, 1.0},
                                           WeightCase{"CopyAtItsFactor", 1, 2.0, 0.0},
                                           WeightCase{"CopyQuarterWay", 1, 2.5, 0.25},
                                           WeightCase{"CopyAtNextFactor", 1, 4.0, 1.0},
                                           WeightCase{"BelowItsFactor", 1, 1.5, 0.0},
                                           WeightCase{"AboveNextFactor", 1, 7.0, 1.0},
                                           WeightCase{"CoarsestLevel", 2, 7.0, 0.0},
                                           WeightCase{"NanStep", 0, kNan, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NextLevelRequest, BuiltOnlyForANonZeroWeight) {
  const auto sample = make_levels(SampleEdge::Clamp);
  LevelRequestBatch4 batch;
  batch.levels = sample.get();
  for (std::size_t i = 0; i < 4; ++i) {
    batch.lanes[i].level = 1;
    batch.lanes[i].position = 40.0;
    batch.lanes[i].step = 3.0;
    // In the first copy this is position 20 and step 1.5, which tells it apart from a request for
    // the second copy at 10 and 0.75.
    batch.lanes[i].current = select_prepared_sample_level(*sample, 1, 40.0, 3.0);
  }
  batch.lanes[0].blend_weight = 0.0;
  batch.lanes[1].blend_weight = 0.5;
  // NaN does not compare equal to zero, so this lane builds the next request, while -0.0 in lane 3
  // does equal zero and keeps the current one.
  batch.lanes[2].blend_weight = kNan;
  batch.lanes[3].blend_weight = -0.0;

  const LevelRequest zero = next_level_request(batch, 0);
  EXPECT_EQ(zero.frames, 50u);
  EXPECT_EQ(zero.position, 20.0);
  const LevelRequest half = next_level_request(batch, 1);
  EXPECT_EQ(half.frames, 25u);
  EXPECT_EQ(half.position, 10.0);
  EXPECT_EQ(half.step, 0.75);
  EXPECT_EQ(next_level_request(batch, 2).frames, 25u);
  EXPECT_EQ(next_level_request(batch, 3).frames, 50u);
}

TEST(NextLevelRequest, CoarsestLaneCopiesItsCurrentRequest) {
  const auto sample = make_levels(SampleEdge::Periodic);
  LevelRequestBatch8 batch;
  batch.levels = sample.get();
  LevelRequestLane& lane = batch.lanes[5];
  lane.level = 2;
  lane.step = 9.0;
  lane.position = 12.0;
  lane.current = select_prepared_sample_level(*sample, 2, 12.0, 9.0);
  // Level 2 is the coarsest, so the weight is 0 and no level 3, which would stop the program, is
  // asked for.
  lane.blend_weight = level_blend_weight(batch, 5);
  EXPECT_EQ(lane.blend_weight, 0.0);
  const LevelRequest next = next_level_request(batch, 5);
  // Equal addresses show that the request views the same frames. The position is 12 / 4 = 3, and
  // the step 9 / 4 = 2.25 is capped at 2.
  EXPECT_EQ(next.samples.data(), lane.current.samples.data());
  EXPECT_EQ(next.position, 3.0);
  EXPECT_EQ(next.step, 2.0);
}

TEST(NextLevelRequest, LaneBeyondTheBatchStops) {
  const auto sample = make_levels(SampleEdge::Clamp);
  LevelRequestBatch4 batch;
  batch.levels = sample.get();
  // Lanes run from 0 to 3, so 4 is the first index outside, and both accessors have to check it.
  EXPECT_DEATH((void)next_level_request(batch, 4), "level request lane out of range");
  EXPECT_DEATH((void)level_blend_weight(batch, 4), "level request lane out of range");
}

TEST(NextLevelRequest, AccessorsDoNotAllocate) {
  const auto sample = make_levels(SampleEdge::Clamp);
  LevelRequestBatch8 batch;
  batch.levels = sample.get();
  for (std::size_t i = 0; i < 8; ++i) {
    batch.lanes[i].step = 1.0 + 0.25 * static_cast<double>(i);
    batch.lanes[i].position = 10.0 * static_cast<double>(i);
  }
  // Gives the returned requests a use, and the check at the end shows that real positions came
  // back.
  double sum = 0.0;
  // Opened after the sample and batch exist, so their setup is not counted. The loop holds no
  // assertions, which could allocate on their own.
  velloran::test::AllocationScope scope;
  for (std::size_t i = 0; i < 8; ++i) {
    batch.lanes[i].blend_weight = level_blend_weight(batch, i);
    sum += next_level_request(batch, i).position;
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(sum, 0.0);
}

}  // namespace
}  // namespace velloran::synth
