/*
 * Tests the path from a fractional position and a ratio to a stereo sample. Addressing turns the
 * position into a window start and a phase and the ratio into a bandwidth step, the edge window
 * supplies frames beyond the ends by clamping or wrapping, and a reader sums the window. Batches
 * and planned reads must give the bits of single reads, readers of different levels the bits of
 * the SSE2 baseline, and the eight-lane addressing forms the bits of the scalar address. Further
 * tests cover far and non-finite input, allocation, refused channels and the separate Catmull-Rom
 * table read.
 */
#include "dsp-core/sample_sinc/sinc_reader.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"
#include "dsp-core/sample_sinc/catmull_rom.hpp"
#include "test-support/kernel_levels.hpp"

namespace velloran::dsp {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN results can match here when their bits do, which the planned reads at non-finite positions
// rely on.
bool same_pair(const SincPair& a, const SincPair& b) {
  return std::bit_cast<std::uint32_t>(a.left) == std::bit_cast<std::uint32_t>(b.left) &&
         std::bit_cast<std::uint32_t>(a.right) == std::bit_cast<std::uint32_t>(b.right);
}

// For ordinary input the expected values follow from simple arithmetic: window_start is
// floor(position) - 31, phase is the whole part of the position's fraction times 512, and step and
// bandwidth_fraction are the whole and fractional parts of (ratio - 1) * 32.
struct AddressCase {
  const char* name;
  double position;
  double ratio;
  std::size_t step;
  std::size_t phase;
  double bandwidth_fraction;
  std::int64_t window_start;
};

class SincAddressing : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SincAddressing, SelectsRowsAndWindow) {
  const AddressCase& c = GetParam();
  const SincAddress a = address_sinc_read(c.position, c.ratio);
  EXPECT_EQ(a.step, c.step);
  EXPECT_EQ(a.phase, c.phase);
  EXPECT_EQ(a.bandwidth_fraction, c.bandwidth_fraction);
  EXPECT_EQ(a.window_start, c.window_start);
}

// QuarterFrame gives 0.25 * 512 = phase 128, (1.25 - 1) * 32 = step 8 and 0 - 31 = -31. Ratio 2
// would reach step 32 and is written as step 31 with fraction 1 instead; 7 is held to the same
// pair, and ratios below 1 or NaN give step 0. Position -0.5 floors to -1, hence start -32 and
// phase 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, SincAddressing,
    ::testing::Values(AddressCase{"Integer", 100.0, 1.0, 0, 0, 0.0, 69},
                      AddressCase{"LastPhase", 100.999, 1.0, 0, 511, 0.0, 69},
                      AddressCase{"HalfRatio", 100.0, 0.5, 0, 0, 0.0, 69},
                      AddressCase{"NaNRatio", 100.0, kNaN, 0, 0, 0.0, 69},
                      AddressCase{"RatioOneAndAHalf", 100.0, 1.5, 16, 0, 0.0, 69},
                      AddressCase{"RatioTwo", 100.0, 2.0, 31, 0, 1.0, 69},
                      AddressCase{"RatioSeven", 100.0, 7.0, 31, 0, 1.0, 69},
                      AddressCase{"QuarterFrame", 0.25, 1.25, 8, 128, 0.0, -31},
                      AddressCase{"NegativePosition", -0.5, 1.0, 0, 256, 0.0, -32},
                      AddressCase{"NaNPosition", kNaN, 1.0, 0, 0, 0.0, -31}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SincAddressing, PhaseFractionInterpolatesBetweenTheLastRows) {
  const SincAddress a = address_sinc_read(100.999, 1.0);
  // 0.999 * 512 = 511.488, so the read lies 0.488 of the way from row 511 to row 512.
  EXPECT_NEAR(a.phase_fraction, 0.488, 1e-3);
  // A NaN position still yields usable row and window indices, as the NaNPosition case shows; the
  // NaN is carried by the fraction alone.
  EXPECT_TRUE(std::isnan(address_sinc_read(kNaN, 1.0).phase_fraction));
}

// The frames an edge window holds, as indices into a ramp sample.
std::vector<int> edge_frames(std::size_t length, std::int64_t start, bool periodic) {
  // In a ramp a frame's value is its index, so the values that land in the window name the frames
  // they came from. Floats hold integers this small exactly.
  std::vector<float> ramp(length);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  float l[64];
  float r[64];
  read_edge_window(ramp, ramp, start, periodic, l, r);
  std::vector<int> frames(l, l + 64);
  EXPECT_EQ(std::vector<int>(r, r + 64), frames);
  return frames;
}

// Both ends are included: run(0, 42) is 43 frames.
std::vector<int> run(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// The expected parts must add up to 64 taps: 21 copies of frame 0 and 43 frames at the start, 36
// frames and 28 copies of frame 999 at the end.
TEST(SincEdgeWindow, ClampRepeatsTheEndFrames) {
  // Position 10 in a clamp sample of 1000 frames: frames -21..42.
  EXPECT_EQ(edge_frames(1000, 10 - 31, false), concat({std::vector<int>(21, 0), run(0, 42)}));
  // Position 995.5: frames 964..1027, past 999 the last frame.
  EXPECT_EQ(edge_frames(1000, 995 - 31, false), concat({run(964, 999), std::vector<int>(28, 999)}));
  // Windows wholly outside the sample, -100 to -37 here and 500 to 563 next, hold a single end
  // frame throughout.
  EXPECT_EQ(edge_frames(3, -100, false), std::vector<int>(64, 0));
  EXPECT_EQ(edge_frames(3, 500, false), std::vector<int>(64, 2));
  // Indices that overflow are clamped one by one.
  const auto far = edge_frames(5, std::numeric_limits<std::int64_t>::max() - 10, false);
  EXPECT_EQ(far[0], 4);
  EXPECT_EQ(far[10], 4);
  // Tap 10 is the last whose index still fits 64 bits, so it clamps to frame 4. From tap 11 on the
  // index has wrapped to the negative end, which clamps to frame 0.
  EXPECT_EQ(far[11], 0);
}

TEST(SincEdgeWindow, PeriodicWraps) {
  // Start -29 wraps to 50 - 29 = 21, which leaves 29 frames before the seam and 35 after it.
  EXPECT_EQ(edge_frames(50, 2 - 31, true), concat({run(21, 49), run(0, 34)}));
  // A sample shorter than the window wraps more than once: -29 becomes 11, and 9 + 20 + 20 + 15
  // makes 64.
  EXPECT_EQ(edge_frames(20, 2 - 31, true), concat({run(11, 19), run(0, 19), run(0, 19), run(0, 14)}));
  EXPECT_EQ(edge_frames(1, -5, true), std::vector<int>(64, 0));
}

// A sample that is not a constant, with different channels.
struct Sample {
  std::vector<float> left;
  std::vector<float> right;
  // Seeding with the length makes samples of equal size identical from test to test. The right
  // channel continues the same generator, so it differs from the left and swapped channels show
  // up.
  explicit Sample(std::size_t n) : left(n), right(n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (auto& v : left) v = unit(rng);
    for (auto& v : right) v = unit(rng);
  }
};

class SincReaders : public ::testing::TestWithParam<SincReduction> {};

TEST_P(SincReaders, ConstantOneReadsOne) {
  // Position 100 covers frames 69 to 132, well inside the sample, so the result is the plain sum
  // of the blended coefficients.
  const std::vector<float> ones(1000, 1.0f);
  const SincPair v = read_sinc_sample(sinc_reader(GetParam()), ones, ones, false, 100.0, 1.0);
  EXPECT_NEAR(v.left, 1.0f, 2e-7f);
  EXPECT_NEAR(v.right, 1.0f, 2e-7f);
}

TEST_P(SincReaders, NonFinitePositionsReadNaN) {
  const Sample s(200);
  for (double p : {kNaN, kInf, -kInf}) {
    const SincPair v = read_sinc_sample(sinc_reader(GetParam()), s.left, s.right, false, p, 1.0);
    EXPECT_TRUE(std::isnan(v.left)) << p;
    EXPECT_TRUE(std::isnan(v.right)) << p;
  }
  // Unlike a NaN position, a NaN ratio does not spoil the read: it counts as ratio 1.
  const SincPair nan_ratio =
      read_sinc_sample(sinc_reader(GetParam()), s.left, s.right, false, 50.3, kNaN);
  EXPECT_TRUE(same_pair(nan_ratio,
                        read_sinc_sample(sinc_reader(GetParam()), s.left, s.right, false, 50.3, 1.0)));
}

TEST_P(SincReaders, FarPositionsReadAsTheirNormalisedForm) {
  const SincReader& reader = sinc_reader(GetParam());
  const Sample s(300);
  auto read = [&](double p, bool periodic) {
    return read_sinc_sample(reader, s.left, s.right, periodic, p, 1.0);
  };
  // 1e19 is above 2^63, about 9.22e18, so its floor does not fit a signed 64-bit index. Position
  // 364 stands in for it: that window starts at 333, already past the last frame, 299. Likewise
  // -64 covers -95 to -32, all before frame 0.
  EXPECT_TRUE(same_pair(read(1e19, false), read(300 + 64.0, false)));
  EXPECT_TRUE(same_pair(read(-1e19, false), read(-64.0, false)));
  // 1e19 leaves 100 modulo 300. fmod keeps the sign of its first argument, so -1e19 leaves -100
  // and needs 300 added to land at 200.
  EXPECT_TRUE(same_pair(read(1e19, true), read(std::fmod(1e19, 300.0), true)));
  EXPECT_TRUE(same_pair(read(-1e19, true), read(std::fmod(-1e19, 300.0) + 300.0, true)));
  // Every tap sees the last frame: the read is that frame.
  EXPECT_NEAR(read(1e19, false).left, s.left.back(), 2e-7f);
}

TEST_P(SincReaders, BatchesEqualSingleReadsEvenWithAFarLane) {
  const SincReader& reader = sinc_reader(GetParam());
  const Sample a(500);
  const Sample b(40);
  // The second set lies wholly inside the ranges of the eight-lane addressing.
  const double far_set[2][8] = {{12.25, -3e19, 480.7, 3.5, 250.0, 499.99, 0.0, 77.125},
                                {1.0, 1.5, 2.0, 0.7, kNaN, 1.01, 3.0, 1.9}};
  // Differs from the far set in three values: position -3e19 becomes 31, ratio NaN becomes 0 and
  // ratio 3 becomes 1.999.
  const double near_set[2][8] = {{12.25, 31.0, 480.7, 3.5, 250.0, 499.99, 0.0, 77.125},
                                 {1.0, 1.5, 2.0, 0.7, 0.0, 1.01, 1.999, 1.9}};
  for (const auto* set : {far_set, near_set}) {
    for (bool periodic : {false, true}) {
      std::array<SincLane, 8> lanes;
      const double* positions = set[0];
      const double* ratios = set[1];
      for (std::size_t i = 0; i < 8; ++i) {
        // Lanes 2 and 5 read the 40-frame sample, which is shorter than the 64 taps, so one batch
        // mixes lanes that need edge frames with lanes such as the one at 250 that do not.
        const Sample& s = i % 3 == 2 ? b : a;
        lanes[i] = {s.left, s.right, positions[i], ratios[i]};
      }
      const auto eight = read_sinc_batch8(reader, lanes, periodic);
      std::array<SincLane, 4> first{lanes[0], lanes[1], lanes[2], lanes[3]};
      std::array<SincLane, 4> second{lanes[4], lanes[5], lanes[6], lanes[7]};
      const auto four_a = read_sinc_batch4(reader, first, periodic);
      const auto four_b = read_sinc_batch4(reader, second, periodic);
      // Batches of three and two fill the spare lanes of the eight-lane
      // addressing with their first lane.
      const auto three = read_sinc_batch3(reader, {lanes[0], lanes[1], lanes[2]}, periodic);
      const auto two = read_sinc_batch2(reader, {lanes[6], lanes[7]}, periodic);
      for (std::size_t i = 0; i < 8; ++i) {
        const SincPair single = read_sinc_sample(reader, lanes[i].left, lanes[i].right, periodic,
                                                 lanes[i].position, lanes[i].ratio);
        EXPECT_TRUE(same_pair(eight[i], single)) << "lane " << i;
        EXPECT_TRUE(same_pair(i < 4 ? four_a[i] : four_b[i - 4], single)) << "lane " << i;
        if (i < 3) {
          EXPECT_TRUE(same_pair(three[i], single)) << "lane " << i << " of three";
        }
        if (i >= 6) {
          EXPECT_TRUE(same_pair(two[i - 6], single)) << "lane " << i << " of two";
        }
      }
    }
  }
}

TEST_P(SincReaders, ReadsAllocateNothing) {
  const SincReader& reader = sinc_reader(GetParam());
  const Sample s(100);
  std::array<SincLane, 8> lanes;
  // Positions run from -5 to 65. The first four windows start before frame 0 and the last four fit
  // inside the 100 frames, so the eight-lane read meets both kinds.
  for (std::size_t i = 0; i < 8; ++i) lanes[i] = {s.left, s.right, 10.0 * i - 5.0, 1.3};
  std::array<SincLane, 4> four{lanes[0], lanes[1], lanes[2], lanes[3]};
  float sink = 0;
  // Opened only after the reader, the sample and the lanes exist, so that building them is not
  // counted as part of the reads.
  velloran::test::AllocationScope counter;
  sink += read_sinc_sample(reader, s.left, s.right, true, 3.3, 1.0).left;
  sink += read_sinc_batch4(reader, four, false)[0].left;
  sink += read_sinc_batch8(reader, lanes, true)[7].right;
  EXPECT_EQ(counter.allocations(), 0u);
  // Uses the sum, so the reads have a result that matters and cannot be dropped as dead code.
  EXPECT_TRUE(std::isfinite(sink));
}

INSTANTIATE_TEST_SUITE_P(BothReductions, SincReaders,
                         ::testing::Values(SincReduction::Ordered, SincReduction::Balanced),
                         [](const auto& info) {
                           return std::string(info.param == SincReduction::Ordered ? "Ordered"
                                                                                   : "Balanced");
                         });

// The same reads through readers of every level give the same bits.
class SincReaderLevels : public ::testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(GetParam()); }
};

TEST_P(SincReaderLevels, AgreeWithTheBaselineLevel) {
  const Sample s(1000);
  for (SincReduction reduction : {SincReduction::Ordered, SincReduction::Balanced}) {
    const SincReader base = build_sinc_reader(reduction, cap_cpu_features(detected_cpu_features(), KernelLevel::Sse2));
    const SincReader level =
        build_sinc_reader(reduction, cap_cpu_features(detected_cpu_features(), GetParam()));
    // Restarted for each reduction, so both see the same positions and ratios.
    std::mt19937 rng(4);
    // Runs past both ends of the 1000 frames, and the ratios run below 1 and above 2, so edge
    // windows and the limits of the bandwidth step are covered.
    std::uniform_real_distribution<double> pos(-40.0, 1040.0);
    std::uniform_real_distribution<double> ratio(0.5, 2.5);
    for (int i = 0; i < 200; ++i) {
      std::array<SincLane, 8> lanes;
      for (auto& lane : lanes) lane = {s.left, s.right, pos(rng), ratio(rng)};
      const auto want = read_sinc_batch8(base, lanes, i % 2 == 0);
      const auto got = read_sinc_batch8(level, lanes, i % 2 == 0);
      // Checked against lane 0 of the baseline batch, which ties the single read to the batch
      // across levels as well as within one.
      const SincPair one = read_sinc_sample(level, s.left, s.right, i % 2 == 0, lanes[0].position,
                                            lanes[0].ratio);
      for (std::size_t j = 0; j < 8; ++j) ASSERT_TRUE(same_pair(got[j], want[j])) << i << " " << j;
      ASSERT_TRUE(same_pair(one, want[0]));
    }
  }
}

// SSE2 is left out because it is the baseline and would only be compared with itself.
INSTANTIATE_TEST_SUITE_P(EveryLevel, SincReaderLevels,
                         ::testing::Values(KernelLevel::Avx, KernelLevel::Avx2, KernelLevel::Avx512f),
                         velloran::dsp::testing::level_test_name);

// Each reader takes the widest eight-lane addressing its features allow.
TEST(SincAddressing, ReadersTakeTheWidestEightLaneForm) {
  struct Case {
    KernelLevel level;
    SincAddressEight form;
  };
  const Case cases[] = {{KernelLevel::Sse2, address_sinc_batch8_sse2},
                        {KernelLevel::Avx, address_sinc_batch8_avx},
                        {KernelLevel::Avx2, address_sinc_batch8_avx},
                        {KernelLevel::Avx512f, address_sinc_batch8_avx512}};
  // A made-up CPU with every flag set. The test compares function addresses and never calls the
  // forms, so it needs no skip on machines that lack the instructions.
  constexpr CpuFeatures kEvery{true, true, true, true, true, true};
  for (const Case& c : cases) {
    for (SincReduction reduction : {SincReduction::Ordered, SincReduction::Balanced}) {
      EXPECT_EQ(build_sinc_reader(reduction, cap_cpu_features(kEvery, c.level)).address_eight, c.form)
          << kernel_level_name(c.level);
    }
  }
}

struct AddressFormCase {
  const char* name;
  KernelLevel level;
  SincAddressEight form;
};

class SincAddressForms : public ::testing::TestWithParam<AddressFormCase> {
 protected:
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(GetParam().level); }
};

TEST_P(SincAddressForms, EqualTheScalarSteps) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Values at the borders of the arithmetic. 2147483647.9999998 still floors to 2^31 - 1, the
  // largest 32-bit index; 5 + 511/512 falls exactly on phase 511, while 5 + 510.9999/512 must stay
  // on phase 510 with a fraction near 1.
  const double edges[] = {0.0, -0.0, 100.999, 2147483647.9999998, 5.0 + 511.0 / 512.0,
                          5.0 + 510.9999 / 512.0, 1e-300};
  // 1.03125 is 1 + 1/32, the exact start of step 1, and 1.999999 lies just below the top of step
  // 31.
  const double ratio_edges[] = {0.0, 1.0, 2.0, 1.5, 1.03125, 1.999999};
  for (int round = 0; round < 500; ++round) {
    double positions[8];
    double ratios[8];
    for (int i = 0; i < 8; ++i) {
      // About one draw in three is an edge. The others stay below 2^31 - 1, and ratios stay within
      // 0 to 2, so the forms are only called inside that range here.
      positions[i] = rng() % 3 == 0 ? edges[rng() % 7] : unit(rng) * 2147483647.0;
      ratios[i] = rng() % 3 == 0 ? ratio_edges[rng() % 6] : unit(rng) * 2.0;
    }
    SincAddress got[8];
    GetParam().form(positions, ratios, got);
    for (int i = 0; i < 8; ++i) {
      const SincAddress want = address_sinc_read(positions[i], ratios[i]);
      ASSERT_EQ(got[i].step, want.step) << positions[i] << " " << ratios[i];
      ASSERT_EQ(got[i].phase, want.phase) << positions[i];
      // The fractions are compared as bits because a zero of the wrong sign would pass an ordinary
      // comparison.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i].phase_fraction),
                std::bit_cast<std::uint64_t>(want.phase_fraction)) << positions[i];
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i].bandwidth_fraction),
                std::bit_cast<std::uint64_t>(want.bandwidth_fraction)) << ratios[i];
      ASSERT_EQ(got[i].window_start, want.window_start) << positions[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, SincAddressForms,
                         ::testing::Values(AddressFormCase{"Sse2", KernelLevel::Sse2, address_sinc_batch8_sse2},
                                           AddressFormCase{"Avx", KernelLevel::Avx, address_sinc_batch8_avx},
                                           AddressFormCase{"Avx512f", KernelLevel::Avx512f,
                                                           address_sinc_batch8_avx512}),
                         [](const auto& info) { return std::string(info.param.name); });

// Planned reads give each lane's single read at the ratio its bandwidth
// came from, at every level, for every count (so every split of the lanes
// after the batches of eight), inside the fast addressing's range and out
// of it (negative zero, the last phase row, edges, far and non-finite
// positions, a sample shorter than a window).
class SincPlannedReads : public ::testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(GetParam()); }
};

TEST_P(SincPlannedReads, EqualSingleReads) {
  const Sample a(1000);
  const Sample b(40);
  // For the 1000-frame sample, 31.0 is the first position whose window starts at frame 0, and
  // 968.0 the first whole one whose window, 937 to 1000, runs past the end. 2147483647.5 lies just
  // below 2^31 and 0x1p31 on it; 250.0078125 is 250 + 4/512, exactly on a phase row.
  const double positions[] = {12.25,        -0.0,  0.0,       5.0 + 511.5 / 512.0, 100.999, 0.3,  998.6,
                              -3.5,         0x1p31, 2147483647.5, -3e19,             0x1p63,  kNaN, kInf,
                              -kInf,        480.7, 31.0,      968.0,               250.0078125};
  const double ratios[] = {1.0, 0.5, 1.01, 1.5, 1.96875, 2.0, 7.0, kNaN, 0.0, 1.03125};
  for (SincReduction reduction : {SincReduction::Ordered, SincReduction::Balanced}) {
    const SincReader reader = build_sinc_reader(reduction, cap_cpu_features(detected_cpu_features(), GetParam()));
    for (bool periodic : {false, true}) {
      std::vector<SincPlannedLane> lanes;
      std::vector<double> lane_ratios;
      for (std::size_t i = 0; i < 41; ++i) {
        const Sample& s = i % 5 == 3 ? b : a;
        // Stepping by 3 through ten ratios visits them all, and since there are 19 positions the
        // pairing shifts when the positions start over.
        const double ratio = ratios[(3 * i) % std::size(ratios)];
        // A planned lane carries the bandwidth instead of the ratio, so the ratio is kept in
        // lane_ratios for the single read that serves as the reference.
        lanes.push_back({s.left, s.right, positions[i % std::size(positions)], sinc_bandwidth_of(ratio)});
        lane_ratios.push_back(ratio);
      }
      for (std::size_t count = 1; count <= lanes.size(); ++count) {
        // Taking the lanes from the front and from the back puts different positions into the
        // batches of eight and into the remainder for the same count.
        for (std::size_t first : {std::size_t{0}, lanes.size() - count}) {
          std::vector<SincPair> got(count);
          read_sinc_planned(reader, std::span(lanes).subspan(first, count), periodic, got.data());
          for (std::size_t i = 0; i < count; ++i) {
            const SincPlannedLane& lane = lanes[first + i];
            const SincPair want =
                read_sinc_sample(reader, lane.left, lane.right, periodic, lane.position, lane_ratios[first + i]);
            ASSERT_TRUE(same_pair(got[i], want))
                << (reduction == SincReduction::Ordered ? "ordered" : "balanced") << (periodic ? " periodic" : " clamped")
                << " count " << count
                << " lane " << first + i << " at " << lane.position << " ratio " << lane_ratios[first + i];
          }
        }
      }
    }
  }
}

TEST_P(SincPlannedReads, AllocateNothing) {
  const SincReader reader =
      build_sinc_reader(SincReduction::Ordered, cap_cpu_features(detected_cpu_features(), GetParam()));
  const Sample s(100);
  std::vector<SincPlannedLane> lanes;
  // 23 lanes make two batches of eight and a remainder of seven, so the leftover path is counted
  // too.
  for (std::size_t i = 0; i < 23; ++i) lanes.push_back({s.left, s.right, 4.5 * i - 5.0, sinc_bandwidth_of(1.3)});
  // The caller owns the output and sizes it to the number of lanes; it has to exist before
  // counting starts.
  std::vector<SincPair> out(lanes.size());
  velloran::test::AllocationScope counter;
  read_sinc_planned(reader, lanes, true, out.data());
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(out[22].left));
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, SincPlannedReads,
                         ::testing::Values(KernelLevel::Sse2, KernelLevel::Avx, KernelLevel::Avx2,
                                           KernelLevel::Avx512f),
                         velloran::dsp::testing::level_test_name);

// The ratio's half of an address is the bandwidth of address_sinc_read.
TEST(SincAddressing, BandwidthIsTheRatiosPartOfTheAddress) {
  // 1.96875 is 1 + 31/32 and gives step 31 with fraction 0, while 2.0 gives the same step with
  // fraction 1. The position 7.25 is arbitrary, since the bandwidth depends on the ratio alone.
  for (double ratio : {0.0, -1.0, 0.99, 1.0, 1.01, 1.03125, 1.5, 1.96875, 1.99, 2.0, 3.0, kNaN, kInf, -kInf}) {
    const SincBandwidth got = sinc_bandwidth_of(ratio);
    const SincAddress want = address_sinc_read(7.25, ratio);
    EXPECT_EQ(got.step, want.step) << ratio;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.fraction), std::bit_cast<std::uint64_t>(want.bandwidth_fraction))
        << ratio;
  }
}

TEST(SincReaderDeathTest, RefusesBrokenChannels) {
  const std::vector<float> empty;
  const std::vector<float> two(2, 0.5f);
  const std::vector<float> three(3, 0.5f);
  // Bad channels end the process rather than return an error, so googletest runs the call in a
  // child process and matches the text against its error output.
  EXPECT_DEATH(read_sinc_sample(ordered_sinc_reader(), empty, empty, false, 0.0, 1.0),
               "at least one frame");
  EXPECT_DEATH(read_sinc_sample(ordered_sinc_reader(), three, two, false, 0.0, 1.0),
               "right channel");
}

struct CatmullCase {
  const char* name;
  std::vector<float> table;
  double position;
  float want;
};

class CatmullRom : public ::testing::TestWithParam<CatmullCase> {};

TEST_P(CatmullRom, ReadsTheTable) {
  const CatmullCase& c = GetParam();
  // Exact equality is intended: a read on a table point, or held at an end, must return the stored
  // value without rounding.
  EXPECT_EQ(catmull_rom_sample(c.table, c.position), c.want);
}

// HalfwayByHand lies between the values 1 and 0, so the sum is 1.5 * 0.125 - 2.5 * 0.25 + 0 + 1 =
// 0.5625. Non-finite positions and an empty table give 0, whereas finite positions outside the
// table are held at the nearest end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatmullRom,
    ::testing::Values(CatmullCase{"Empty", {}, 1.0, 0.0f},
                      CatmullCase{"NaNPosition", {1, 2, 3}, kNaN, 0.0f},
                      CatmullCase{"InfinitePosition", {1, 2, 3}, kInf, 0.0f},
                      CatmullCase{"IntegerIsExact", {0.3f, -0.7f, 0.11f, 0.9f}, 2.0, 0.11f},
                      CatmullCase{"BeforeTheStartReadsTheFirst", {0.3f, -0.7f, 0.11f}, -3.7, 0.3f},
                      CatmullCase{"PastTheEndReadsTheLast", {0.3f, -0.7f, 0.11f}, 57.2, 0.11f},
                      CatmullCase{"FarBeyondTheIndexRange", {0.3f, 0.6f}, 1e300, 0.6f},
                      CatmullCase{"OneValue", {0.25f}, 123.456, 0.25f},
                      // By hand: a3 = 1.5, a2 = -2.5, a1 = 0 at t = 0.5.
                      CatmullCase{"HalfwayByHand", {0, 1, 0, 0}, 1.5, 0.5625f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatmullRom, FollowsARampInside) {
  std::vector<float> ramp(64);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  // A Catmull-Rom cubic reproduces a straight line, so the read should equal the position.
  // Starting at 1 and stopping by 62 keeps the four points inside the table: the last position,
  // about 61.68, uses values 60 to 63. Nearer the ends the held values would bend the line.
  for (double p = 1.0; p <= 62.0; p += 0.37) EXPECT_NEAR(catmull_rom_sample(ramp, p), p, 1e-4) << p;
}

}  // namespace
}  // namespace velloran::dsp
