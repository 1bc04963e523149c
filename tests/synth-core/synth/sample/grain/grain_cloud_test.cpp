/*
 * Checks the grain cloud, which each sample takes controls, a gate and a launch input, starts or
 * cuts grains in a fixed bank of slots, and sums the sounding ones into a stereo pair. A step
 * changes the cloud in place, so the tests drive it sample by sample and then look at its slots,
 * counters and positions. The faster paths (value memo, prepared window table, batched reads,
 * several clouds in one step) are held to single reads and to the slot-order sum of direct_sum,
 * mostly bit for bit. Checkpoint twins must continue as their source does.
 */
#include "synth-core/synth/sample/grain/grain_cloud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "synth-core/synth/sample/sample_read.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

std::shared_ptr<const PreparedSample> make_sample(std::vector<float> left, std::vector<float> right,
                                                  std::uint32_t rate = 48000) {
  // Preparing the channels comes first, and validation then fixes the edge rule and the reduction.
  // Tests that need the periodic edge go through the same two stages themselves.
  auto source = prepare_sample_channels(std::move(left), std::move(right), rate).value();
  return validate_sample_source(std::move(source), SampleEdge::Clamp, SampleReduction::OrderedF64).value();
}

std::shared_ptr<const PreparedSample> constant_sample(std::size_t frames, float left, float right) {
  return make_sample(std::vector<float>(frames, left), std::vector<float>(frames, right));
}

GrainCloud cloud_of(std::size_t grains, std::shared_ptr<const PreparedSample> sample, std::uint32_t seed = 7) {
  // The idle slots must be built from the same layout that the cloud is given. The cloud gets no
  // prepared window, and 48000 Hz makes 1 ms equal 48 samples in the numbers of the tests below.
  const GrainBankLayout bank = plan_grain_bank_layout(grains).value();
  return build_grain_cloud(std::move(sample), bank, build_idle_grain_slots(bank), seed, PreparedWindowSelector::None,
                           nullptr, 48000.0f);
}

// The node's defaults: a trigger restarts the cloud.
GrainControls defaults() {
  GrainControls c;
  c.restart_on_trigger = 1;
  return c;
}

GrainControls quiet() {
  GrainControls c = defaults();
  // With density 0 no grain starts by itself. Restarting on a trigger stays on, so a rising gate
  // still resets the scan position but launches nothing.
  c.density = 0.0f;
  return c;
}

TEST(GrainCloud, BuildStartsIdleWithDefaultControls) {
  const GrainCloud cloud = cloud_of(16, constant_sample(100, 0.5f, 0.5f), 0);
  EXPECT_EQ(cloud.grains.size(), 16u);
  EXPECT_EQ(cloud.random_state, 1u);  // a zero seed becomes 1
  EXPECT_EQ(cloud.launch_threshold, 1.0);
  // The memo has one entry per slot, so it grows with the bank.
  EXPECT_EQ(cloud.window_memo.entries.size(), 16u);
  EXPECT_EQ(cloud.controls.density, 40.0f);
  for (const GrainRecord& g : cloud.grains) {
    EXPECT_FALSE(g.active);
    EXPECT_EQ(g.window.spec.length, 2u);
    EXPECT_EQ(g.window.spec.gaussian_floor, 0.1353352832366127);
  }
}

TEST(GrainCloud, DensityFortyLaunchesEveryTwelveHundredSamples) {
  GrainCloud cloud = cloud_of(64, constant_sample(4800, 0.25f, 0.25f));
  GrainControls c = defaults();
  c.density = 40.0f;
  // 5 ms is 240 samples, well under the spacing of 48000 / 40 = 1200, so a slot is free at each
  // birth and none is refused. Two seconds then give 96000 / 1200 = 80 births.
  c.grain_size_ms = 5.0f;
  std::vector<std::size_t> births;
  for (std::size_t i = 0; i < 48000 * 2; ++i) {
    // A birth shows as a rise of the launched counter across one step, which also catches grains
    // that the output would not reveal, since a new grain is silent at age 0.
    const std::uint64_t before = cloud.counters.launched;
    process_grain_cloud_sample(cloud, c, true, false, 1.0);
    if (cloud.counters.launched != before) births.push_back(i);
  }
  // The gate's rising edge launches at once, then one grain per 1200 samples.
  ASSERT_EQ(births.size(), 80u);
  EXPECT_EQ(births.front(), 0u);
  for (std::size_t k = 1; k < births.size(); ++k) EXPECT_EQ(births[k] - births[k - 1], 1200u) << k;
}

TEST(GrainCloud, ZeroDensityLaunchesOnlyOnARisingLaunchInput) {
  GrainCloud cloud = cloud_of(4, constant_sample(100, 0.5f, 0.5f));
  // The first of these samples is a rising gate edge, and at density 0 even that launches nothing.
  for (int i = 0; i < 500; ++i) process_grain_cloud_sample(cloud, quiet(), true, false, 1.0);
  EXPECT_EQ(cloud.counters.launched, 0u);
  process_grain_cloud_sample(cloud, quiet(), true, true, 1.0);
  process_grain_cloud_sample(cloud, quiet(), true, true, 1.0);  // held, not rising
  EXPECT_EQ(cloud.counters.launched, 1u);
  // The launch input works with the gate low too.
  process_grain_cloud_sample(cloud, quiet(), false, false, 1.0);
  // The sample before took the launch input low, which arms it again; without that low sample this
  // would be a held input and not a rise.
  process_grain_cloud_sample(cloud, quiet(), false, true, 1.0);
  EXPECT_EQ(cloud.counters.launched, 2u);
}

TEST(GrainCloud, AFullBankRefusesForThatSampleOnly) {
  GrainCloud cloud = cloud_of(1, constant_sample(100, 0.5f, 0.5f));
  GrainControls c = quiet();
  // 1000 ms is 48000 samples, so the only slot stays taken for the whole test.
  c.grain_size_ms = 1000.0f;
  EXPECT_FALSE(process_grain_cloud_sample(cloud, c, false, true, 1.0).birth_refused);
  // Takes the launch input low so that the next call is a second rising edge, this time with no
  // free slot.
  process_grain_cloud_sample(cloud, c, false, false, 1.0);
  const GrainCloudSample refused = process_grain_cloud_sample(cloud, c, false, true, 1.0);
  EXPECT_TRUE(refused.birth_refused);
  EXPECT_EQ(refused.active_grains, 1u);
  EXPECT_EQ(cloud.counters.refused, 1u);
  // The input is still high and so gives no edge. The refused birth is neither reported again nor
  // retried later, and the launched counter stays at 1.
  EXPECT_FALSE(process_grain_cloud_sample(cloud, c, false, true, 1.0).birth_refused);
  EXPECT_EQ(cloud.counters.launched, 1u);
}

TEST(GrainCloud, RestartCutsSoundingGrainsAtOnce) {
  GrainCloud cloud = cloud_of(8, constant_sample(1000, 0.5f, 0.5f));
  GrainControls c = defaults();
  // One grain every 48 samples gives seven births in 300 samples (0, 48, up to 288), fewer than
  // the eight slots. At 50 ms, or 2400 samples, none ends before the cut.
  c.density = 1000.0f;
  c.grain_size_ms = 50.0f;
  for (int i = 0; i < 300; ++i) process_grain_cloud_sample(cloud, c, true, false, 1.0);
  const std::uint64_t sounding = cloud.counters.active;
  ASSERT_GE(sounding, 5u);
  // The low gate arms the next edge. This sample neither ends nor starts a grain, so the count
  // read before it is still the number to be cut.
  process_grain_cloud_sample(cloud, c, false, false, 1.0);
  // The gate's next rising edge restarts: all grains go, one new grain starts.
  const GrainCloudSample s = process_grain_cloud_sample(cloud, c, true, false, 1.0);
  EXPECT_EQ(cloud.counters.cut, sounding);
  EXPECT_EQ(s.active_grains, 1u);
  EXPECT_EQ(s.left, 0.0f);  // the new grain is at age 0
}

TEST(GrainCloud, TheSameSeedAfterARestartRepeatsTheRandomSequence) {
  GrainCloud cloud = cloud_of(8, constant_sample(1000, 0.5f, 0.5f), 99);
  GrainControls c = defaults();
  c.density = 200.0f;
  c.position_spread = 1.0f;
  c.pitch_spread_cents = 1200.0f;
  c.seed = 5;
  auto run = [&] {
    std::vector<double> positions;
    // One sample with the gate low makes the first sample of the loop a rising edge, so each run
    // begins with a restart and its reseeding.
    process_grain_cloud_sample(cloud, c, false, false, 1.0);
    for (int i = 0; i < 1000; ++i) {
      process_grain_cloud_sample(cloud, c, true, false, 1.0);
      for (const GrainRecord& g : cloud.grains) {
        // A grain has age 1 right after the sample that launched it and is older at the next, so
        // each birth is recorded once.
        if (g.active && g.elapsed == 1) positions.push_back(g.position);
      }
    }
    return positions;
  };
  const std::vector<double> first = run();
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(run(), first);
  // Another seed draws another sequence.
  c.seed = 6;
  // The lambda captures c by reference, so this run sees the new seed. Were the seed ignored at a
  // restart, the sequence would equal the first again.
  EXPECT_NE(run(), first);
}

TEST(GrainCloud, SeedChangesReseedTheGenerator) {
  GrainCloud cloud = cloud_of(4, constant_sample(100, 0.5f, 0.5f), 0x55);
  GrainControls c = quiet();
  c.seed = 0x0f;
  process_grain_cloud_sample(cloud, c, false, false, 1.0);
  // The state is the build seed XOR the control's seed, here 0x5a. The gate is low throughout, so
  // a changed seed is taken without a restart.
  EXPECT_EQ(cloud.random_state, 0x55u ^ 0x0fu);
  c.seed = 0x55;
  process_grain_cloud_sample(cloud, c, false, false, 1.0);
  EXPECT_EQ(cloud.random_state, 1u);  // equal seeds would give 0
}

TEST(GrainCloud, FreezeHoldsPositionAndScanExceptRightAfterARestart) {
  GrainCloud cloud = cloud_of(4, constant_sample(100, 0.5f, 0.5f));
  GrainControls c = quiet();
  c.scan_rate = 4.0f;
  c.scan_position = 0.25f;
  for (int i = 0; i < 100; ++i) process_grain_cloud_sample(cloud, c, false, false, 1.0);
  // The first sample uses the position as set and the scan moves after it, so 100 samples make 99
  // steps of 4 / 48000: 0.25 + 0.00825.
  EXPECT_NEAR(cloud.position, 0.25 + 99 * 4.0 / 48000.0, 1e-12);
  const double held = cloud.position;
  const double phase = cloud.scan_phase;
  c.freeze = 1;
  // Moving the scan control while frozen shows that the held position ignores it until the
  // restart.
  c.scan_position = 0.75f;
  for (int i = 0; i < 10; ++i) process_grain_cloud_sample(cloud, c, false, false, 1.0);
  EXPECT_EQ(cloud.position, held);
  EXPECT_EQ(cloud.scan_phase, phase);
  // A restart sets the position although frozen.
  process_grain_cloud_sample(cloud, c, true, false, 1.0);
  // Exactly 0.75, without the 0.00825 scanned so far, so the restart dropped the scan phase as
  // well.
  EXPECT_EQ(cloud.position, 0.75);
}

struct RegionCase {
  const char* name;
  std::uint64_t frames;
  float start;
  float end;
  // The first frame and one past the last, so a region of one frame is {75, 76}.
  SampleRegion expected;
};

class Region : public ::testing::TestWithParam<RegionCase> {};

TEST_P(Region, Resolves) {
  const RegionCase& c = GetParam();
  const auto region = resolve_sample_region(c.frames, c.start, c.end);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(*region, c.expected);
}

// The fractions scale with the frame count, and a region keeps at least one frame. Reversed ends
// 0.75 and 0.25 of 100 frames give 75 and 25, and the end moves up to 76. A start of 1.0 would be
// frame 100, past the source, and falls back to 99.
INSTANTIATE_TEST_SUITE_P(
    Cases, Region,
    ::testing::Values(RegionCase{"whole", 100, 0.0f, 1.0f, {0, 100}},
                      RegionCase{"reversed_gives_one_frame", 100, 0.75f, 0.25f, {75, 76}},
                      RegionCase{"start_at_end_keeps_last_frame", 100, 1.0f, 1.0f, {99, 100}},
                      RegionCase{"nan_start_is_zero_nan_end_is_one", 100, NAN, NAN, {0, 100}},
                      RegionCase{"out_of_range_clamps", 100, -3.0f, 7.0f, {0, 100}},
                      RegionCase{"one_frame_source", 1, 0.5f, 0.7f, {0, 1}},
                      RegionCase{"inner", 1000, 0.25f, 0.5f, {250, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GrainCloud, ASourceWithoutFramesHasNoRegion) {
  const auto region = resolve_sample_region(0, 0.0f, 1.0f);
  // With no frames even the one-frame minimum cannot be met, so the caller gets an error and not
  // an empty region.
  ASSERT_FALSE(region.has_value());
  EXPECT_EQ(region.error(), "sample region requires source frames");
}

// A grain launched by hand into slot 0, for the renderer's rules.
GrainRecord& launch_one(GrainCloud& cloud, const GrainControls& c) {
  // Speed 0 lets the launching sample age the grain to 1 without moving it, so callers start from
  // the launch position. The reference returned points into the cloud's slots, so the cloud must
  // outlive it.
  process_grain_cloud_sample(cloud, c, false, true, 0.0);
  for (GrainRecord& g : cloud.grains) {
    if (g.active) return g;
  }
  // The failure is recorded, but a reference must still be returned, so slot 0 stands in.
  ADD_FAILURE() << "no grain launched";
  return cloud.grains[0];
}

TEST(GrainRender, NoActiveGrainIsExactSilence) {
  GrainCloud cloud = cloud_of(8, constant_sample(100, 0.5f, 0.5f));
  const dsp::SincPair out = render_grains(cloud, 1.0);
  EXPECT_EQ(out.left, 0.0f);
  EXPECT_EQ(out.right, 0.0f);
  EXPECT_EQ(cloud.counters.finished, 0u);
}

TEST(GrainRender, ALengthTwoGrainIsSilentAndEnds) {
  GrainCloud cloud = cloud_of(1, constant_sample(100, 0.5f, 0.5f));
  GrainControls c = quiet();
  c.grain_size_ms = 0.01f;  // sanitised to 1 ms: 48 samples
  GrainRecord& g = launch_one(cloud, c);
  EXPECT_EQ(g.window.spec.length, 48u);
  // The launched grain is overridden by hand. With length 2, ages 0 and 1 are the two ends of the
  // window, where it is zero: the first render is silent and keeps the grain, the second is silent
  // and ends it.
  g.elapsed = 0;
  g.window.spec.length = 2;
  EXPECT_EQ(render_grains(cloud, 1.0).left, 0.0f);
  EXPECT_TRUE(g.active);
  EXPECT_EQ(render_grains(cloud, 1.0).left, 0.0f);
  EXPECT_FALSE(g.active);
  // Ending a grain inside the renderer must also update the counters, not just the slot's flag.
  EXPECT_EQ(cloud.counters.active, 0u);
  EXPECT_EQ(cloud.counters.finished, 1u);
}

struct BoundaryCase {
  const char* name;
  std::uint8_t mode;
  float scan;
  // Passed to render_grains as the speed; a negative one moves the grain backwards.
  double step;
  std::vector<double> positions;  // after each of the first samples
};

class Boundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(Boundary, KeepsTheReadInsideTheRegion) {
  const BoundaryCase& bc = GetParam();
  GrainCloud cloud = cloud_of(1, constant_sample(10, 0.5f, 0.5f));
  GrainControls c = quiet();
  c.region_start = 0.2f;  // frames 2..=5
  c.region_end = 0.6f;
  c.boundary_mode = bc.mode;
  // The scan position spans the region from its first to its last frame, so 0.5 lands on 2 + 0.5 *
  // (5 - 2) = 3.5.
  c.scan_position = bc.scan;
  GrainRecord& g = launch_one(cloud, c);
  for (std::size_t i = 0; i < bc.positions.size(); ++i) {
    render_grains(cloud, bc.step);
    EXPECT_DOUBLE_EQ(g.position, bc.positions[i]) << i;
  }
}

// Wrapping adds or takes away the region's four frames: from 2, a step of -1 gives 1 and then 5.
// Reflecting mirrors at frames 2 and 5 and turns the direction: 3.5 goes to 4.5, then 5.5 folds
// back to 4.5, then 3.5 and 2.5, and 1.5 folds to 2.5.
INSTANTIATE_TEST_SUITE_P(
    Modes, Boundary,
    ::testing::Values(BoundaryCase{"clamp_holds_last_frame", 0, 1.0f, 1.5, {5.0, 5.0, 5.0}},
                      BoundaryCase{"clamp_holds_first_frame", 0, 0.0f, -1.0, {2.0, 2.0}},
                      BoundaryCase{"wrap_reversed_from_start", 1, 0.0f, -1.0, {5.0, 4.0, 3.0, 2.0, 5.0}},
                      BoundaryCase{"wrap_forward", 1, 1.0f, 1.0, {2.0, 3.0}},
                      BoundaryCase{"reflect_turns_at_both_ends", 2, 0.5f, 1.0, {4.5, 4.5, 3.5, 2.5, 2.5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GrainRender, ReflectOnAOneFrameRegionStaysAtItsStart) {
  GrainCloud cloud = cloud_of(1, constant_sample(10, 0.5f, 0.5f));
  GrainControls c = quiet();
  // Equal ends resolve to the single frame 3. Both turning points then coincide and the distance
  // between them is 0, which a fold by that distance could not divide by; the position must simply
  // stay at 3.
  c.region_start = 0.3f;
  c.region_end = 0.3f;
  c.boundary_mode = 2;
  GrainRecord& g = launch_one(cloud, c);
  for (int i = 0; i < 5; ++i) {
    render_grains(cloud, 0.7);
    EXPECT_EQ(g.position, 3.0);
  }
}

TEST(GrainRender, PanGainsAndWindowShapeTheMix) {
  GrainCloud cloud = cloud_of(1, constant_sample(1, 0.5f, 0.5f));
  GrainControls c = quiet();
  c.pan = -1.0f;
  c.window_shape = 1;
  c.grain_size_ms = 1.0f;
  GrainRecord& g = launch_one(cloud, c);
  // The squares of the two gains add up to 2 at hard left, as they do at the centre, where each
  // gain is 1.
  EXPECT_DOUBLE_EQ(g.left_gain, std::sqrt(2.0));
  EXPECT_EQ(g.right_gain, 0.0);
  // Age 1 of a 48-sample triangle on a one-frame source of 0.5.
  ASSERT_EQ(g.elapsed, 1u);
  // The launch used up age 0, so the next render takes the window at age 1, the first value above
  // zero. The weight is read before rendering, because rendering ages the grain.
  const double w = grain_window_value(g.window.spec, 1);
  ASSERT_GT(w, 0.0);
  const dsp::SincPair out = render_grains(cloud, 1.0);
  // The grain was launched at speed 0 on a source of one frame, so its read is at position 0, and
  // the render speed of 1 makes the read rate 1.
  const dsp::SincPair read = read_prepared_sample(*cloud.sample, 0.0, 1.0);
  EXPECT_FLOAT_EQ(out.left, static_cast<float>(static_cast<double>(read.left) * w * std::sqrt(2.0)));
  EXPECT_EQ(out.right, 0.0f);
  c.pan = 0.0f;
  GrainCloud centred = cloud_of(1, constant_sample(1, 0.5f, 0.5f));
  const GrainRecord& h = launch_one(centred, c);
  EXPECT_EQ(h.left_gain, 1.0);
  EXPECT_EQ(h.right_gain, 1.0);
}

std::shared_ptr<const PreparedSample> sine_sample(std::size_t frames) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The two channels run at different frequencies, so swapped channels or a read from the wrong
    // frame change the result.
    left[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    right[i] = static_cast<float>(std::cos(0.031 * static_cast<double>(i)));
  }
  return make_sample(std::move(left), std::move(right));
}

TEST(GrainRender, BatchReadsEqualSingleReadsAtEveryLevelChoice) {
  const auto sample = sine_sample(3000);
  // Among the positions are one before the source and its last frame, 2999. The rates run from
  // plain reads to 1e6 and NaN, so neighbouring lanes of a batch need different levels.
  const std::array<double, 8> positions{0.0, 17.25, 512.5, 1999.75, 2999.0, -3.0, 1500.125, 42.0};
  const std::array<double, 8> rates{0.5, 1.0, 1.5, 2.0, 3.7, 64.0, 1e6, NAN};
  const auto eight = read_grain_batch8(*sample, positions, rates);
  for (std::size_t i = 0; i < 8; ++i) {
    const dsp::SincPair one = read_prepared_sample(*sample, positions[i], rates[i]);
    EXPECT_EQ(eight[i], one) << i;
  }
  // The batch of four takes entries 1 to 4, so each read sits in another lane than it had in the
  // batch of eight and must still give the same value.
  const auto four = read_grain_batch4(*sample, {positions[1], positions[2], positions[3], positions[4]},
                                      {rates[1], rates[2], rates[3], rates[4]});
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(four[i], read_prepared_sample(*sample, positions[i + 1], rates[i + 1]));
}

// Reads of a grain set against single reads: every count splits its level
// reads into different batches, and blending rates add a second read.
struct GrainSetCase {
  const char* name;
  std::size_t count;
  double base_rate;  // rates spread around it; above 1 most reads blend
};

class GrainSetReads : public ::testing::TestWithParam<GrainSetCase> {};

TEST_P(GrainSetReads, EqualSingleReads) {
  const GrainSetCase& gc = GetParam();
  const auto sample = sine_sample(3000);
  std::vector<double> positions(gc.count);
  std::vector<double> rates(gc.count);
  std::vector<SampleReadPlan> plans(gc.count);
  for (std::size_t i = 0; i < gc.count; ++i) {
    // Entries 3, 10, 17 and so on lie before the source. From i = 18 on, the formula passes the
    // 3000 frames (11.25 + 173.375 * 18 = 3132), so the largest set also reads past the end.
    positions[i] = i % 7 == 3 ? -5.0 : 11.25 + 173.375 * static_cast<double>(i);
    // Every third rate is exactly the base: a plain read where it is 1.
    rates[i] = gc.base_rate * (i % 3 == 0 ? 1.0 : 1.0 + 0.037 * static_cast<double>(i % 5));
    // Negative rates stand for reads played backwards; the planned read must match the single read
    // for these too.
    if (i % 4 == 1) rates[i] = -rates[i];
    plans[i] = plan_sample_read(*sample, rates[i]);
  }
  std::vector<dsp::SincPair> out(gc.count);
  read_grain_set(*sample, positions, plans, out);
  for (std::size_t i = 0; i < gc.count; ++i) {
    ASSERT_EQ(out[i], read_prepared_sample(*sample, positions[i], rates[i])) << "read " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, GrainSetReads,
                         ::testing::Values(GrainSetCase{"one_plain", 1, 1.0}, GrainSetCase{"one_blended", 1, 1.3},
                                           GrainSetCase{"two_plain", 2, 0.9}, GrainSetCase{"three_mixed", 3, 1.0},
                                           GrainSetCase{"four_blended", 4, 1.4}, GrainSetCase{"five_mixed", 5, 1.0},
                                           GrainSetCase{"six_plain", 6, 0.5}, GrainSetCase{"seven_plain", 7, 0.8},
                                           GrainSetCase{"seven_mixed", 7, 1.0}, GrainSetCase{"nine_mixed", 9, 1.0},
                                           GrainSetCase{"thirteen_octaves", 13, 5.5},
                                           GrainSetCase{"sixty_four_blended", 64, 1.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A placed set is read once and left empty: the clouds read through one
// set flush after flush, so reads kept from the last flush would be read
// again in place of the new ones.
TEST(GrainRender, APlacedSetEmptiesWhenReadAndTakesTheNextReads) {
  const auto sample = sine_sample(3000);
  PlacedGrainReads set;
  std::vector<dsp::SincPair> out(kMostGrainSetReads);
  // The second round reuses the set with other positions and mostly plain rates. If reads or
  // levels of the first round were kept, its results would show up here.
  for (const double base : {1.3, 0.7}) {
    std::vector<double> positions;
    std::vector<double> rates;
    // Eleven is no multiple of four or eight, so full batches cannot take all the reads.
    for (std::size_t i = 0; i < 11; ++i) {
      positions.push_back(base * 97.5 + 251.125 * static_cast<double>(i));
      rates.push_back(base + 0.05 * static_cast<double>(i));
      place_grain_read(*sample, set, positions.back(), plan_sample_read(*sample, rates.back()));
    }
    read_placed_grain_set(*sample, set, out.data());
    // The set has to be empty before the next round places its reads, since placing adds to what
    // is already there.
    EXPECT_EQ(set.reads, 0u);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      ASSERT_EQ(out[i], read_prepared_sample(*sample, positions[i], rates[i])) << "base " << base << " read " << i;
    }
  }
}

// The sign is dropped: 3.99 lies between 2 and 4 and gives 1. Rates below 1 and NaN give 0 in
// place of a negative or undefined logarithm, and 1e300, about 2^996.6, still gives its whole
// exponent.
TEST(GrainSetReads, OctaveIsTheFloorOfTheRatesLog) {
  EXPECT_EQ(sample_rate_octave(0.99), 0u);
  EXPECT_EQ(sample_rate_octave(1.0), 0u);
  EXPECT_EQ(sample_rate_octave(-3.99), 1u);
  EXPECT_EQ(sample_rate_octave(4.0), 2u);
  EXPECT_EQ(sample_rate_octave(NAN), 0u);
  EXPECT_EQ(sample_rate_octave(1e300), 996u);
}

// Planned reads against single reads at the rates where the level choice,
// the blend and the bandwidth clamp change, over both edges, at positions
// inside, past and before the source and non-finite ones.
struct PlannedEdgeCase {
  const char* name;
  SampleEdge edge;
};

class PlannedReads : public ::testing::TestWithParam<PlannedEdgeCase> {};

TEST_P(PlannedReads, EqualSingleReadsAtLevelBoundaries) {
  std::vector<float> left(3001);
  std::vector<float> right(3001);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    right[i] = static_cast<float>(std::cos(0.023 * static_cast<double>(i)));
  }
  auto source = prepare_sample_channels(std::move(left), std::move(right), 48000).value();
  const auto sample = validate_sample_source(std::move(source), GetParam().edge, SampleReduction::OrderedF64).value();
  ASSERT_GE(sample->levels.size(), 3u);
  std::vector<double> rates{0.0, -0.0, 0.5, 1.0, 1.25, NAN, INFINITY, -INFINITY, 1e6, -1e300};
  for (std::size_t k = 0; k < 3; ++k) {
    // A level's ratio is where the choice of levels changes, so rates are taken at it, right next
    // to it, negated and at one and a half and two times it.
    const double rho = sample->levels[k].ratio;
    rates.insert(rates.end(), {rho, std::nextafter(rho, 0.0), std::nextafter(rho, 4.0), -rho, 1.5 * rho, 2.0 * rho});
  }
  const std::vector<double> at{0.0, 17.625, 1499.5, 2999.75, 3000.0, 3400.25, -0.5, -2000.0, NAN, INFINITY};
  std::size_t blended = 0;
  for (double rate : rates) {
    const SampleReadPlan plan = plan_sample_read(*sample, rate);
    // A weight other than 0 means that the read mixes two levels. The count shows at the end that
    // the rates reached both kinds.
    blended += plan.weight != 0.0 ? 1 : 0;
    // All ten positions share one plan, so they fall on the same levels and more than one batch of
    // eight is needed.
    const std::vector<SampleReadPlan> plans(at.size(), plan);
    std::vector<dsp::SincPair> out(at.size());
    read_grain_set(*sample, at, plans, out);
    for (std::size_t i = 0; i < at.size(); ++i) {
      const dsp::SincPair one = read_prepared_sample(*sample, at[i], rate);
      // The bits are compared because == would accept 0.0 for -0.0 and would reject two equal
      // NaNs.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].left), std::bit_cast<std::uint32_t>(one.left))
          << rate << " at " << at[i];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].right), std::bit_cast<std::uint32_t>(one.right))
          << rate << " at " << at[i];
    }
  }
  // Both kinds of read were planned.
  EXPECT_GT(blended, 5u);
  EXPECT_LT(blended, rates.size());
}

INSTANTIATE_TEST_SUITE_P(Edges, PlannedReads,
                         ::testing::Values(PlannedEdgeCase{"clamp", SampleEdge::Clamp},
                                           PlannedEdgeCase{"periodic", SampleEdge::Periodic}),
                         [](const auto& info) { return std::string(info.param.name); });

// A set places the reads after the first on a level from the level's
// description, splitting 512 p into frame and phase row: positions where
// the frame, the phase row or the window's edge changes, signed zeros,
// the smallest positions and, on a periodic sample, a wrap that rounds up
// to the length.
struct DescribedLevelCase {
  const char* name;
  SampleEdge edge;
  double rate;  // 1: the source alone; 1.3: the source blended with level 1
};

class DescribedLevels : public ::testing::TestWithParam<DescribedLevelCase> {};

TEST_P(DescribedLevels, PlaceEachPositionAsASingleRead) {
  const DescribedLevelCase& dc = GetParam();
  const std::size_t frames = 701;
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    right[i] = static_cast<float>(std::cos(0.113 * static_cast<double>(i)));
  }
  auto source = prepare_sample_channels(std::move(left), std::move(right), 48000).value();
  const auto sample = validate_sample_source(std::move(source), dc.edge, SampleReduction::OrderedF64).value();
  const double n = static_cast<double>(frames);
  // A phase row is 1/512 of a frame, so the double just below 1/512 belongs to row 0 and 1/512
  // itself to row 1. On a periodic sample -1e-20 wraps to 701 - 1e-20, which rounds to 701, one
  // past the last frame, and has to be brought back to the start.
  const std::vector<double> at{
      // The first read describes the level; the rest are placed from it.
      250.0, 0.0, -0.0, 5e-324, 1.0 / 512.0, std::nextafter(1.0 / 512.0, 0.0), 1.0 - 1.0 / 512.0,
      std::nextafter(1.0, 0.0), 1.0, 30.0 + 511.0 / 512.0, std::nextafter(31.0, 0.0), 31.0,
      std::nextafter(31.0, 64.0), 63.0 + 1.0 / 1024.0, 100.0 + 255.0 / 512.0, n - 33.0,
      std::nextafter(n - 32.0, 0.0), n - 32.0, n - 31.5, n - 1.0, std::nextafter(n, 0.0), n, n + 0.25, -1e-20,
      -0.5, -n, 7.0 * n + 3.125, -1e300, 1e300, NAN, -INFINITY};
  const SampleReadPlan plan = plan_sample_read(*sample, dc.rate);
  // Makes sure that the case tests what it names: rate 1 reads the source alone, and 1.3 mixes in
  // a second level.
  ASSERT_EQ(plan.weight != 0.0, dc.rate != 1.0);
  const std::vector<SampleReadPlan> plans(at.size(), plan);
  std::vector<dsp::SincPair> out(at.size());
  read_grain_set(*sample, at, plans, out);
  for (std::size_t i = 0; i < at.size(); ++i) {
    const dsp::SincPair one = read_prepared_sample(*sample, at[i], dc.rate);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i].left), std::bit_cast<std::uint32_t>(one.left)) << at[i];
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i].right), std::bit_cast<std::uint32_t>(one.right)) << at[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, DescribedLevels,
    ::testing::Values(DescribedLevelCase{"clamp_source", SampleEdge::Clamp, 1.0},
                      DescribedLevelCase{"clamp_blended", SampleEdge::Clamp, 1.3},
                      DescribedLevelCase{"periodic_source", SampleEdge::Periodic, 1.0},
                      DescribedLevelCase{"periodic_blended", SampleEdge::Periodic, 1.3}),
    [](const auto& info) { return std::string(info.param.name); });

// A set kept over flushes describes the levels of the sample it reads: a
// set that read one sample and then reads another, of another length,
// takes the other's channels.
TEST(GrainRender, ASetReadingAnotherSampleTakesItsLevels) {
  const auto first = sine_sample(3000);
  const auto second = sine_sample(900);
  PlacedGrainReads set;
  std::vector<dsp::SincPair> out(kMostGrainSetReads);
  const std::vector<double> positions{120.5, 880.25, 2500.0, 61.75};
  // 2500 lies inside the first sample but past the 900 frames of the second, so a level
  // description left over from the other sample would read wrong frames. Going back to the first
  // sample tests the change in both directions.
  for (const auto& sample : {first, second, first}) {
    for (const double p : positions) place_grain_read(*sample, set, p, plan_sample_read(*sample, 1.3));
    read_placed_grain_set(*sample, set, out.data());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      ASSERT_EQ(out[i], read_prepared_sample(*sample, positions[i], 1.3))
          << sample->source->left.size() << " frames, read " << i;
    }
  }
}

// What render_grains must give: every active grain read one by one and
// windowed by the law itself, summed in slot order.
dsp::SincPair direct_sum(const GrainCloud& cloud, double speed) {
  double left = 0.0;
  double right = 0.0;
  for (const GrainRecord& g : cloud.grains) {
    if (!g.active) continue;
    const double w = grain_window_value(g.window.spec, g.elapsed);
    const dsp::SincPair read = read_prepared_sample(*cloud.sample, g.position, std::fabs(g.step * speed));
    // The window is multiplied by the grain's gain first, then the read by that product and by the
    // pan gain. Double products depend on their order, and the results are compared exactly, so
    // this order must match the renderer's.
    const double gain = w * g.gain;
    left += static_cast<double>(read.left) * gain * g.left_gain;
    right += static_cast<double>(read.right) * gain * g.right_gain;
  }
  return {static_cast<float>(left), static_cast<float>(right)};
}

struct RenderCase {
  const char* name;
  std::uint8_t shape;
  float size_spread;
  bool prepared;
  // The speed of the checked renders; the cloud runs at 1 in between, so
  // the grains' kept octaves must follow each change.
  double check_speed = 0.75;
  // Sparse clouds keep fewer than four grains, so the value memo is off and
  // every Hann sample goes through the near sine and its margin.
  float density = 900.0f;
  // The least number of grains that must have sounded at the same time at some point of the run.
  // It keeps a case from passing with too few grains to reach the path it is meant for.
  std::uint64_t least_most = 16;
};

class RenderPaths : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderPaths, CachesAndBatchesGiveTheDirectSum) {
  const RenderCase& rc = GetParam();
  const auto sample = sine_sample(20000);
  GrainControls c = defaults();
  // At the default 900 per second a grain starts about every 53 samples and lasts 1440, so about
  // 27 would overlap and the bank of 24 fills. At 100 per second the spacing is 480, which leaves
  // about three.
  c.density = rc.density;
  c.grain_size_ms = 30.0f;
  c.size_spread = rc.size_spread;
  c.position_spread = 0.5f;
  c.pitch_spread_cents = 700.0f;
  c.pan_spread = 1.0f;
  c.gain_spread_db = 6.0f;
  c.reverse_chance = 0.3f;
  c.window_shape = rc.shape;
  std::shared_ptr<PreparedGrainWindow> window;
  if (rc.prepared) {
    window = std::make_shared<PreparedGrainWindow>();
    // 1440 samples are the 30 ms of the grains at 48000 Hz. The shape is the case's own, so the
    // launched grains can use this table.
    window->spec = make_grain_window_spec(1440, 0.5f, 0.5f, rc.shape);
    // Half the window: the rest is computed.
    window->table.resize(720);
    for (std::size_t i = 0; i < window->table.size(); ++i) window->table[i] = grain_window_value(window->spec, i);
  }
  const GrainBankLayout bank = plan_grain_bank_layout(24).value();
  GrainCloud cloud = build_grain_cloud(sample, bank, build_idle_grain_slots(bank), 3,
                                       rc.prepared ? PreparedWindowSelector::Shared : PreparedWindowSelector::None,
                                       window, 48000.0f);
  std::uint64_t most = 0;
  std::size_t checked = 0;
  for (int i = 0; i < 4000; ++i) {
    const GrainCloudSample s = process_grain_cloud_sample(cloud, c, true, false, 1.0);
    most = std::max(most, s.active_grains);
    // The extra render on a checked sample advances the grains one more step at the check speed.
    // That disturbs the cloud but not the comparison, as both sums start from the same state.
    if (i % 53 != 0 || cloud.counters.active == 0) continue;
    const double speed = rc.check_speed;
    // The direct sum has to come first, since the render below moves each sounding grain on.
    const dsp::SincPair expected = direct_sum(cloud, speed);
    const dsp::SincPair rendered = render_grains(cloud, speed);
    ASSERT_EQ(rendered, expected) << i;
    ++checked;
  }
  // Enough grains sounded for full batches of eight and, where no size
  // spread draws each grain's length anew, for the memo.
  EXPECT_GE(most, rc.least_most);
  EXPECT_GT(checked, 50u);
  if (rc.prepared) {
    // Without a grain that uses the table, the comparisons above would have tested just the
    // computed window.
    EXPECT_TRUE(std::any_of(cloud.grains.begin(), cloud.grains.end(),
                            [](const GrainRecord& g) { return g.window.prepared; }));
  }
}

// The fields left out keep their defaults: speed 0.75, density 900 and at least 16 grains. The
// sparse cases name all three, as their three grains could not meet the default minimum.
INSTANTIATE_TEST_SUITE_P(Windows, RenderPaths,
                         ::testing::Values(RenderCase{"memo_gaussian", 2, 0.0f, false},
                                           RenderCase{"memo_varied_lengths", 0, 0.5f, false},
                                           RenderCase{"triangle_direct", 1, 0.0f, false},
                                           RenderCase{"prepared_tukey", 3, 0.0f, true},
                                           RenderCase{"memo_varied_lengths_fast", 0, 0.5f, false, 2.9},
                                           RenderCase{"sparse_hann", 0, 0.0f, false, 0.75, 100.0f, 3},
                                           RenderCase{"sparse_hann_varied_lengths", 0, 0.5f, false, 1.9, 100.0f, 3},
                                           RenderCase{"sparse_gaussian", 2, 0.5f, false, 0.75, 100.0f, 3},
                                           RenderCase{"sparse_tukey", 3, 0.0f, false, 0.75, 100.0f, 3},
                                           RenderCase{"sparse_prepared_hann", 0, 0.0f, true, 0.75, 100.0f, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sum is the near result, and the magnitude sets how wide the margin around it is. The result
// is true when each value within that margin rounds to the same float.
struct MarginCase {
  const char* name;
  double sum;
  double magnitude;
  bool alike;
};

class SumMargin : public ::testing::TestWithParam<MarginCase> {};

// 0.75 + 2^-25 is halfway between two floats.
constexpr double kHalfway = 0.75 + 0x1p-25;

TEST_P(SumMargin, TakesOnlySumsWhoseWholeMarginRoundsAlike) {
  const MarginCase& mc = GetParam();
  // No sum in the cases rounds to -1, so an output that was never written is caught.
  float rounded = -1.0f;
  EXPECT_EQ(grain_sum_rounds_alike(mc.sum, mc.magnitude, rounded), mc.alike);
  if (mc.alike) {
    EXPECT_EQ(rounded, static_cast<float>(mc.sum));
  }
}

// At magnitude 1 the margin lies between 2^-42 and 2^-38: the first distance from the halfway
// point is refused and the second taken. A magnitude of 64 widens it past 2^-38. Near zero floats
// lie so close together that even 1e-13 is refused, while 1e-30 passes once its magnitude is just
// as small.
INSTANTIATE_TEST_SUITE_P(
    Sums, SumMargin,
    ::testing::Values(MarginCase{"plain", 0.3, 1.0, true}, MarginCase{"negative", -0.3, 2.0, true},
                      MarginCase{"halfway", kHalfway, 1.0, false},
                      MarginCase{"inside_the_margin_above", kHalfway + 0x1p-42, 1.0, false},
                      MarginCase{"inside_the_margin_below", kHalfway - 0x1p-42, 1.0, false},
                      MarginCase{"past_the_margin", kHalfway + 0x1p-38, 1.0, true},
                      MarginCase{"large_magnitudes_widen_it", kHalfway + 0x1p-38, 64.0, false},
                      MarginCase{"zero", 0.0, 1.0, false}, MarginCase{"near_zero", 1e-13, 1.0, false},
                      MarginCase{"near_zero_below", -1e-13, 1.0, false},
                      MarginCase{"tiny_but_alone", 1e-30, 1e-30, true},
                      MarginCase{"no_magnitude", 0.0, 0.0, false},
                      MarginCase{"magnitudes_near_underflow", 0x1p-950, 0x1p-950, false},
                      MarginCase{"not_a_number", std::nan(""), 1.0, false},
                      MarginCase{"infinite", INFINITY, INFINITY, false},
                      MarginCase{"overflowing_margin", 1.0, 0x1p1023 * 1.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One Hann grain of a sparse cloud (no memo) whose share is steered to
// within a few units of a float's rounding boundary: the near sum cannot
// tell which way today's rounds, so the exact one must be taken.
TEST(GrainRender, ASumAtARoundingBoundaryTakesTheExactWindow) {
  const auto sample = constant_sample(20000, 0.8f, -0.6f);
  std::size_t boundaries = 0;
  for (std::uint64_t i : {700u, 1200u, 2399u, 3001u}) {
    for (int offset = -3; offset <= 3; ++offset) {
      GrainCloud cloud = cloud_of(2, sample);
      GrainControls c = quiet();
      c.grain_size_ms = 100.0f;
      c.pan = 0.2f;
      GrainRecord& g = launch_one(cloud, c);
      ASSERT_EQ(g.window.spec.kind, 0u);
      ASSERT_FALSE(g.window.prepared);
      // Sets the age by hand to a point inside the 4800-sample window, so no run up to it is
      // needed.
      g.elapsed = i;
      const double read = static_cast<double>(read_prepared_sample(*sample, g.position, std::fabs(g.step)).left);
      const double w = grain_window_value(g.window.spec, i);
      // Multiplies in the same order as direct_sum, so the share found here is the very double
      // that the sum will hold.
      auto share = [&](double gain) { return read * (w * gain) * g.left_gain; };
      // The halfway point above the share's float, reached to a few units
      // by walking the gain.
      const float f = static_cast<float>(share(1.0));
      // The left read is positive, so the next float towards 2 is the one above f, and the mean of
      // the two is the value where rounding switches between them.
      const double halfway = 0.5 * (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f)));
      double gain = halfway / (read * w * g.left_gain);
      // Rounding in the products may make the share jump over the halfway value, so the walk stops
      // after 64 steps at the latest. Ending a few units away is enough, as the margin check below
      // confirms.
      for (int step = 0; step < 64 && share(gain) != halfway; ++step) {
        gain = std::nextafter(gain, share(gain) < halfway ? 2.0 : 0.0);
      }
      // Moves the gain up to three doubles to either side, so the share falls below, on and above
      // the boundary in turn.
      for (int k = 0; k < std::abs(offset); ++k) gain = std::nextafter(gain, offset > 0 ? 2.0 : 0.0);
      g.gain = gain;
      const double exact = share(gain);
      float unused = 0.0f;
      ASSERT_FALSE(grain_sum_rounds_alike(exact, std::fabs(exact), unused)) << i << " " << offset;
      ++boundaries;
      const dsp::SincPair expected = direct_sum(cloud, 1.0);
      const dsp::SincPair rendered = render_grains(cloud, 1.0);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(rendered.left), std::bit_cast<std::uint32_t>(expected.left))
          << i << " " << offset;
      // Only the left share was steered. The right one, from a negative read, must come out the
      // same whichever way the left was computed.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(rendered.right), std::bit_cast<std::uint32_t>(expected.right));
    }
  }
  // Four ages times seven offsets.
  EXPECT_EQ(boundaries, 28u);
}

// Twins copied while grains are part way through their windows, with and
// without the memo, scanning either way: the twin must carry every kept
// step and window state.
struct TwinCase {
  const char* name;
  float density;
  float size_ms;
  float scan_rate;
  std::uint8_t shape;
};

class CheckpointTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(CheckpointTwin, ContinuesIdenticallyMidGrain) {
  const TwinCase& tc = GetParam();
  const auto sample = sine_sample(6000);
  GrainCloud source = cloud_of(8, sample, 5);
  // The twin starts with another seed, so it can match its source only if the copy carries over
  // the random state as well as the grains.
  GrainCloud twin = cloud_of(8, sample, 9);
  GrainControls c = defaults();
  c.density = tc.density;
  c.grain_size_ms = tc.size_ms;
  c.size_spread = 0.4f;
  c.position_spread = 0.3f;
  c.pitch_spread_cents = 200.0f;
  c.scan_rate = tc.scan_rate;
  c.window_shape = tc.shape;
  // At 60 grains a second births are 800 samples apart and a 40 ms grain lasts about 1920, so the
  // copy meets grains that are still part way through.
  for (int i = 0; i < 1000; ++i) process_grain_cloud_sample(source, c, true, false, 1.0);
  ASSERT_GT(source.counters.active, 0u);
  copy_grain_cloud_checkpoint(twin, source);
  // 3000 samples outlast a grain of the nominal size, so the comparison also covers copied grains
  // that end and new ones drawn from the copied random state.
  for (int i = 0; i < 3000; ++i) {
    const GrainCloudSample a = process_grain_cloud_sample(source, c, true, false, 1.0);
    const GrainCloudSample b = process_grain_cloud_sample(twin, c, true, false, 1.0);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left), std::bit_cast<std::uint32_t>(b.left)) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right), std::bit_cast<std::uint32_t>(b.right)) << i;
    ASSERT_EQ(a.position, b.position) << i;
    ASSERT_EQ(a.active_grains, b.active_grains) << i;
  }
  EXPECT_EQ(twin.counters.launched, source.counters.launched);
}

INSTANTIATE_TEST_SUITE_P(Clouds, CheckpointTwin,
                         ::testing::Values(TwinCase{"sparse_hann_scanning", 60.0f, 40.0f, 0.7f, 0},
                                           TwinCase{"sparse_hann_backwards", 60.0f, 40.0f, -0.9f, 0},
                                           TwinCase{"dense_hann", 600.0f, 20.0f, 0.3f, 0},
                                           TwinCase{"sparse_gaussian", 60.0f, 40.0f, 0.2f, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrainCloud, SampleStepsDoNotAllocate) {
  GrainCloud cloud = cloud_of(16, sine_sample(4000), 11);
  GrainControls c = defaults();
  c.density = 800.0f;
  c.grain_size_ms = 20.0f;
  c.position_spread = 0.4f;
  c.scan_rate = 0.5f;
  // Opened once the cloud and its sample exist, so the count covers the steps alone: launches,
  // endings, refusals and renders.
  const test::AllocationScope scope;
  float sum = 0.0f;
  // The launch pulses come on top of the density, and the speed of 1.25 makes reads blend levels.
  // Summing the output lets one check at the end find a NaN or an infinity from any step.
  for (int i = 0; i < 4800; ++i) sum += process_grain_cloud_sample(cloud, c, true, i % 700 == 0, 1.25).left;
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_GT(cloud.counters.launched, 50u);
}

TEST(GrainCloud, CapacityTestComparesTheMemoWithTheGrainSpan) {
  GrainControls c = defaults();
  c.density = 40.0f;
  // Four grains have 632 value entries: 4 x 48000 / 40 = 4800 samples is more.
  const GrainCapacityCheck four = grain_capacity_covers_density(4, c, 48000.0f);
  EXPECT_FALSE(four.covers);
  EXPECT_EQ(four.span, 4800.0);
  c.density = 1000.0f;
  const GrainCapacityCheck dense = grain_capacity_covers_density(4, c, 48000.0f);
  // 4 * 48000 / 1000 = 192 samples, which fits into the 632 entries.
  EXPECT_EQ(dense.span, 192.0);
  EXPECT_TRUE(dense.covers);
  // With a size spread the grains no longer share one length, so no span of memo values serves
  // them: the span is reported as 0 and not covered.
  c.size_spread = 0.1f;
  EXPECT_FALSE(grain_capacity_covers_density(4, c, 48000.0f).covers);
  EXPECT_EQ(grain_capacity_covers_density(4, c, 48000.0f).span, 0.0);
}

TEST(GrainCloud, CheckpointTwinContinuesIdentically) {
  const auto sample = sine_sample(4000);
  GrainCloud source = cloud_of(8, sample, 21);
  GrainCloud twin = cloud_of(8, sample, 1);
  GrainControls c = defaults();
  // Births are 160 samples apart and the grains last 1200, so seven or eight overlap in the bank
  // of eight when the copy is made.
  c.density = 300.0f;
  c.grain_size_ms = 25.0f;
  c.position_spread = 0.3f;
  c.pitch_spread_cents = 300.0f;
  for (int i = 0; i < 700; ++i) process_grain_cloud_sample(source, c, true, false, 1.0);
  copy_grain_cloud_checkpoint(twin, source);
  // The twin refers to the same prepared sample object, not to one with equal contents.
  EXPECT_EQ(twin.sample, source.sample);
  for (int i = 0; i < 700; ++i) {
    const GrainCloudSample a = process_grain_cloud_sample(source, c, true, false, 1.0);
    const GrainCloudSample b = process_grain_cloud_sample(twin, c, true, false, 1.0);
    ASSERT_EQ(a.left, b.left) << i;
    ASSERT_EQ(a.right, b.right) << i;
    ASSERT_EQ(a.active_grains, b.active_grains) << i;
  }
}

// The grains' kept read plans hold their sample's levels: a twin over
// another sample (levels of other ratios) must read with its own, at the
// same speed as the source's last sample.
TEST(GrainCloud, CheckpointTwinOverAnotherSampleReadsItsOwnLevels) {
  GrainCloud source = cloud_of(8, sine_sample(6000), 21);
  GrainCloud twin = cloud_of(8, sine_sample(4001), 1);
  // If the two samples had equal ratios, plans kept from the source would read correctly by chance
  // and the test would prove nothing.
  ASSERT_NE(source.sample->levels[0].ratio, twin.sample->levels[0].ratio);
  GrainControls c = defaults();
  c.density = 300.0f;
  c.grain_size_ms = 25.0f;
  c.position_spread = 0.3f;
  c.pitch_spread_cents = 300.0f;
  for (int i = 0; i < 700; ++i) process_grain_cloud_sample(source, c, true, false, 1.3);
  copy_grain_cloud_checkpoint(twin, source);
  // Several grains must sound after the copy, as a silent twin would match with any plans.
  ASSERT_GT(twin.counters.active, 2u);
  const double speed = 1.3 * twin.rate_ratio;
  const dsp::SincPair expected = direct_sum(twin, speed);
  const dsp::SincPair rendered = render_grains(twin, speed);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rendered.left), std::bit_cast<std::uint32_t>(expected.left));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rendered.right), std::bit_cast<std::uint32_t>(expected.right));
}

// Clouds stepped together against each one stepped alone, with every bank
// full of grains whose rates blend two levels (two sinc reads each): the
// shared batches fill to their limits of grains and reads, or would pass
// them without a flush between clouds.
struct SteppedCase {
  const char* name;
  std::vector<std::size_t> banks;  // one cloud per bank, in step order
};

class SteppedClouds : public ::testing::TestWithParam<SteppedCase> {};

TEST_P(SteppedClouds, GiveWhatEachGivesAlone) {
  const auto sample = sine_sample(6000);
  const std::vector<std::size_t>& banks = GetParam().banks;
  std::vector<GrainCloud> together;
  std::vector<GrainCloud> alone;
  for (std::size_t k = 0; k < banks.size(); ++k) {
    // Each cloud has its own seed, shared with its partner in the other list. Results handed to
    // the wrong cloud would therefore differ from what the partner gives.
    together.push_back(cloud_of(banks[k], sample, static_cast<std::uint32_t>(5 + k)));
    alone.push_back(cloud_of(banks[k], sample, static_cast<std::uint32_t>(5 + k)));
  }
  GrainControls c = defaults();
  // The launch pulses fill the banks far faster than this density of one grain per 48 samples.
  c.density = 1000.0f;
  c.grain_size_ms = 200.0f;
  c.position_spread = 0.4f;
  c.pitch_spread_cents = 40.0f;
  std::size_t most_sounding = 0;
  for (int i = 0; i < 300; ++i) {
    // A rising launch input every other sample fills the largest bank in
    // 128 samples; the grains last 9600.
    const bool launch = i % 2 == 0;
    std::vector<GrainCloudStep> steps(banks.size());
    // A step holds a pointer into together, so that vector must not grow while steps are in use.
    // The last member receives the result of the call.
    for (std::size_t k = 0; k < banks.size(); ++k) steps[k] = {&together[k], c, true, launch, 1.3, {}};
    process_grain_cloud_samples(steps);
    std::size_t sounding = 0;
    for (std::size_t k = 0; k < banks.size(); ++k) {
      // The partner gets the same inputs one cloud at a time, which is the reference for the
      // shared call.
      const GrainCloudSample want = process_grain_cloud_sample(alone[k], c, true, launch, 1.3);
      const GrainCloudSample& got = steps[k].result;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got.left), std::bit_cast<std::uint32_t>(want.left)) << i << " " << k;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got.right), std::bit_cast<std::uint32_t>(want.right)) << i << " " << k;
      ASSERT_EQ(got.active_grains, want.active_grains) << i << " " << k;
      ASSERT_EQ(got.birth_refused, want.birth_refused) << i << " " << k;
      sounding += got.active_grains;
    }
    most_sounding = std::max(most_sounding, sounding);
  }
  // Every bank filled, and every grain read two levels.
  std::size_t slots = 0;
  for (std::size_t b : banks) slots += b;
  // Equality needs all banks full at the same sample, which works because no grain ends within the
  // 300 samples.
  EXPECT_EQ(most_sounding, slots);
  EXPECT_NE(plan_sample_read(*sample, 1.3).weight, 0.0);
}

// With two reads a grain, sixteen banks of 8 make 128 grains and 256 reads, and banks of 9 make
// 144 and 288. The mixed list puts banks of 64 between small ones, so a large cloud arrives while
// a batch is already partly filled.
INSTANTIATE_TEST_SUITE_P(
    Banks, SteppedClouds,
    ::testing::Values(SteppedCase{"sixteen_of_eight", std::vector<std::size_t>(16, 8)},
                      SteppedCase{"sixteen_of_nine", std::vector<std::size_t>(16, 9)},
                      SteppedCase{"large_among_small", {8, 64, 8, 8, 64, 8, 8, 8, 1, 64}},
                      SteppedCase{"four_of_sixty_four", std::vector<std::size_t>(4, 64)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GrainCloud, ResetSilencesAndReseeds) {
  GrainCloud cloud = cloud_of(8, constant_sample(500, 0.5f, 0.5f), 0x30);
  GrainControls c = defaults();
  c.seed = 0x03;
  for (int i = 0; i < 200; ++i) process_grain_cloud_sample(cloud, c, true, false, 1.0);
  ASSERT_GT(cloud.counters.active, 0u);
  reset_grain_cloud(cloud);
  EXPECT_EQ(cloud.counters.active, 0u);
  EXPECT_EQ(cloud.counters.launched, 0u);
  // The reset mixes the build seed with the control's seed again, 0x30 XOR 0x03, instead of going
  // back to the build seed alone.
  EXPECT_EQ(cloud.random_state, 0x33u);
  EXPECT_FALSE(cloud.last_gate);
  for (const GrainRecord& g : cloud.grains) EXPECT_FALSE(g.active);
  // The gate is high again after the reset: a new rising edge.
  process_grain_cloud_sample(cloud, c, true, false, 1.0);
  EXPECT_EQ(cloud.counters.launched, 1u);
}

// The cloud keeps a bit per slot of the grains that sound; every path that
// starts, ends, cuts, resets or copies grains must keep it equal to the
// slots' own flags, or grains would be skipped, read twice or launched
// over a sounding one.
struct SoundingCase {
  const char* name;
  float density;
  float size_ms;
  int gate_period;   // the gate drops for one sample every so many; 0: held
  int launch_period;  // launch pulses every so many samples; 0: none
  int reset_at;       // -1: never
  int copy_at;        // -1: never; else the rest runs on a checkpoint twin
};

class SoundingSlots : public ::testing::TestWithParam<SoundingCase> {};

// Rebuilds the mask from the slots' own flags, with slot i at bit i. The 1 is widened to 64 bits
// before the shift, as a plain int could not reach the upper slots of a bank of 64.
std::uint64_t active_slot_bits(const GrainCloud& cloud) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < cloud.grains.size(); ++i) {
    if (cloud.grains[i].active) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

TEST_P(SoundingSlots, FollowTheSlotsFlags) {
  const SoundingCase& sc = GetParam();
  const auto sample = sine_sample(6000);
  GrainCloud first = cloud_of(8, sample, 13);
  GrainCloud twin = cloud_of(8, sample, 2);
  // Steps go through this pointer, so the run can move to the twin halfway without a second loop.
  GrainCloud* cloud = &first;
  GrainControls c = defaults();
  c.density = sc.density;
  c.grain_size_ms = sc.size_ms;
  c.size_spread = 0.5f;
  c.timing_spread = 0.5f;
  c.position_spread = 0.3f;
  std::uint64_t ends = 0;
  for (int i = 0; i < 6000; ++i) {
    // The reset and the copy come before the step, so the check after the step sees what they left
    // and what the next sample made of it.
    if (i == sc.reset_at) reset_grain_cloud(*cloud);
    if (i == sc.copy_at) {
      copy_grain_cloud_checkpoint(twin, first);
      cloud = &twin;
    }
    // With a period of 250 the gate is low at samples 0, 250 and 500, so each sample after these
    // is a rising edge and restarts the cloud.
    const bool gate = sc.gate_period == 0 || i % sc.gate_period != 0;
    const bool launch = sc.launch_period != 0 && i % sc.launch_period == 0;
    // Read after a reset or a change to the twin, so the difference belongs to one step of one
    // cloud. Adding up the differences keeps the ends counted before such a change.
    const std::uint64_t finished = cloud->counters.finished;
    process_grain_cloud_sample(*cloud, c, gate, launch, 1.0);
    ends += cloud->counters.finished - finished;
    ASSERT_EQ(cloud->sounding, active_slot_bits(*cloud)) << i;
    // Compares the mask with the active counter too, so the flags, the mask and the counter all
    // have to agree after each step.
    ASSERT_EQ(static_cast<std::uint64_t>(std::popcount(cloud->sounding)), cloud->counters.active) << i;
  }
  // Grains both started and ended on the way.
  EXPECT_GT(cloud->counters.launched, 20u);
  EXPECT_GT(ends, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, SoundingSlots,
    ::testing::Values(SoundingCase{"short_grains_fill_the_bank", 4000.0f, 1.0f, 0, 0, -1, -1},
                      SoundingCase{"restarts_cut_sounding_grains", 900.0f, 3.0f, 250, 0, -1, -1},
                      SoundingCase{"launch_pulses_only", 0.0f, 2.0f, 0, 37, -1, -1},
                      SoundingCase{"reset_mid_grain", 900.0f, 5.0f, 0, 0, 2500, -1},
                      SoundingCase{"checkpoint_copy_mid_grain", 900.0f, 5.0f, 0, 0, -1, 2500}),
    [](const auto& info) { return std::string(info.param.name); });

// A change of any one control reaches the cloud's sanitised controls on the
// next sample.
struct ControlChange {
  const char* name;
  // A plain function pointer is enough, because the lambdas in the cases capture nothing.
  void (*change)(GrainControls&);
};

class ControlChanges : public ::testing::TestWithParam<ControlChange> {};

TEST_P(ControlChanges, AreTakenOnTheNextSample) {
  GrainCloud cloud = cloud_of(8, sine_sample(6000), 4);
  GrainControls c = defaults();
  c.density = 200.0f;
  c.grain_size_ms = 10.0f;
  // Lets the cloud take the first controls and run on them, so the change meets a settled cloud
  // and not its very first sample.
  for (int i = 0; i < 50; ++i) process_grain_cloud_sample(cloud, c, true, false, 1.0);
  ASSERT_EQ(cloud.controls, sanitize_grain_controls(c));
  GrainControls changed = c;
  GetParam().change(changed);
  // A change that sanitising maps back to the old value would let the test pass without any
  // update, so the two results must differ first.
  ASSERT_NE(sanitize_grain_controls(changed), sanitize_grain_controls(c));
  process_grain_cloud_sample(cloud, changed, true, false, 1.0);
  EXPECT_EQ(cloud.controls, sanitize_grain_controls(changed));
}

// Each case changes one field to a value other than the one in use, for example density from 200
// to 55. A field left out of the cloud's comparison would then fail under its own name, so a new
// control needs a case here.
INSTANTIATE_TEST_SUITE_P(
    Fields, ControlChanges,
    ::testing::Values(ControlChange{"region_start", [](GrainControls& c) { c.region_start = 0.1f; }},
                      ControlChange{"region_end", [](GrainControls& c) { c.region_end = 0.9f; }},
                      ControlChange{"scan_position", [](GrainControls& c) { c.scan_position = 0.3f; }},
                      ControlChange{"scan_rate", [](GrainControls& c) { c.scan_rate = 0.2f; }},
                      ControlChange{"density", [](GrainControls& c) { c.density = 55.0f; }},
                      ControlChange{"timing_spread", [](GrainControls& c) { c.timing_spread = 0.3f; }},
                      ControlChange{"grain_size_ms", [](GrainControls& c) { c.grain_size_ms = 40.0f; }},
                      ControlChange{"size_spread", [](GrainControls& c) { c.size_spread = 0.2f; }},
                      ControlChange{"position_spread", [](GrainControls& c) { c.position_spread = 0.1f; }},
                      ControlChange{"pitch_spread_cents", [](GrainControls& c) { c.pitch_spread_cents = 50.0f; }},
                      ControlChange{"reverse_chance", [](GrainControls& c) { c.reverse_chance = 0.25f; }},
                      ControlChange{"pan", [](GrainControls& c) { c.pan = 0.3f; }},
                      ControlChange{"pan_spread", [](GrainControls& c) { c.pan_spread = 0.4f; }},
                      ControlChange{"gain_spread_db", [](GrainControls& c) { c.gain_spread_db = 3.0f; }},
                      ControlChange{"window_width", [](GrainControls& c) { c.window_width = 0.3f; }},
                      ControlChange{"window_skew", [](GrainControls& c) { c.window_skew = 0.4f; }},
                      ControlChange{"seed", [](GrainControls& c) { c.seed = 9; }},
                      ControlChange{"window_shape", [](GrainControls& c) { c.window_shape = 2; }},
                      ControlChange{"boundary_mode", [](GrainControls& c) { c.boundary_mode = 1; }},
                      ControlChange{"restart_on_trigger", [](GrainControls& c) { c.restart_on_trigger = false; }},
                      ControlChange{"freeze", [](GrainControls& c) { c.freeze = true; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
