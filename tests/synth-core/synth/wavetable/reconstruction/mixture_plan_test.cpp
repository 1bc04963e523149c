/*
 * Checks the arithmetic that goes before a mixture is prepared: the failure codes and their texts,
 * the test for a default floating-point environment, the rounding allowance, and the sizes in
 * bytes and blocks of the Taylor tables, readers and complete work plan. The size planners feed
 * one another, from per-level counts through geometry and layout to the work total, and a refusal
 * comes back as code 0 for a shape that is not allowed or 1 for an overflow.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dsp-core/periodic/harmonic.hpp"
#include "synth-core/synth/wavetable/reconstruction/reconstruction_storage.hpp"

namespace velloran::synth {
namespace {

using F = MixturePreparationFailure;

TEST(MixturePreparationFailure, NamesInCodeOrderAndPatchErrorText) {
  const F all[] = {F::InvalidRate,       F::UnsupportedArithmetic, F::HarmonicPreparation,
                   F::TaylorPreparation, F::ReaderPreparation,     F::NonfiniteBounds};
  const char* names[] = {"InvalidRate",       "UnsupportedArithmetic", "HarmonicPreparation",
                         "TaylorPreparation", "ReaderPreparation",     "NonfiniteBounds"};
  for (int i = 0; i < 6; ++i) {
    // Pins the numeric value of each failure, so reordering the enum breaks this test.
    EXPECT_EQ(static_cast<int>(all[i]), i);
    EXPECT_EQ(display(all[i]), names[i]);
  }
  EXPECT_EQ(mixture_failure_error(F::UnsupportedArithmetic).display(),
            "invalid modular patch: wavetable mixture preparation: UnsupportedArithmetic");
  EXPECT_EQ(harmonic_failure_error(), mixture_failure_error(F::HarmonicPreparation));
}

// Sets SSE control bits for the scope and restores the word after.
class ScopedCsr {
 public:
  // Can only set bits, since the argument is combined with the current word by OR; 0 leaves the
  // word as it was.
  explicit ScopedCsr(unsigned set) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | set); }
  ~ScopedCsr() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

struct EnvironmentCase {
  const char* name;
  unsigned set_bits;
  bool default_environment;
};

class FloatingPointEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(FloatingPointEnvironment, OnlyTheDefaultWordPasses) {
  // If the program already ran in another mode, the cases expecting false would pass for the wrong
  // reason.
  ASSERT_TRUE(default_floating_point_environment()) << "the test program runs in the default environment";
  {
    const ScopedCsr scope(GetParam().set_bits);
    EXPECT_EQ(default_floating_point_environment(), GetParam().default_environment);
  }
  EXPECT_TRUE(default_floating_point_environment());
}

// Exception flags are sticky and nearly any rounded operation raises the inexact one, so a
// comparison of the entire word would fail after ordinary arithmetic. The flush, denormal and
// rounding bits change results and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Words, FloatingPointEnvironment,
    ::testing::Values(EnvironmentCase{"untouched", 0, true},
                      // Raised exception flags are ignored.
                      EnvironmentCase{"inexact_flag_raised", 0x20, true},
                      EnvironmentCase{"flush_to_zero", 0x8000, false},
                      EnvironmentCase{"denormals_are_zero", 0x40, false},
                      EnvironmentCase{"round_toward_zero", 0x6000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoundingAllowance, SevenUnitRoundoffsOfTheUpperEnd) {
  for (double b : {1.0, 1000.0, 0.375}) {
    const dsp::F64Interval a = rounding_allowance({b, b});
    EXPECT_GT(a.lo, 0.0);
    // For b = 1 this is 7 * 2^-53, about 7.8e-16. The upper end may not fall below that value and
    // may exceed it only by a relative 1e-12.
    EXPECT_GE(a.hi, 7.0 * b * 0x1p-53) << b;
    EXPECT_LE(a.hi, 7.0 * b * 0x1p-53 * (1.0 + 1e-12)) << b;
  }
  // A zero value still gets the subnormal allowances.
  const dsp::F64Interval zero = rounding_allowance({0.0, 0.0});
  EXPECT_GT(zero.hi, 0.0);
  EXPECT_LT(zero.hi, 1e-300);
  EXPECT_EQ(rounding_allowance({0.0, std::numeric_limits<double>::infinity()}).hi,
            std::numeric_limits<double>::infinity());
}

using Levels = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The derivative table follows the largest count alone, 384 * 1023 bytes. The tables take 72 bytes
// for the three level entries plus 256 for each of the 3 * 2 records, in one block for the entries
// and one per level.
TEST(TaylorGeometry, LargestHarmonicCountAndSizes) {
  const Levels levels{{1023, 2}, {511, 2}, {1, 2}};
  const auto g = plan_taylor_geometry(levels);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->largest_harmonic_count, 1023u);
  EXPECT_EQ(g->derivative_table_bytes, 384u * 1023);
  EXPECT_EQ(g->entry_bytes, 72u);
  EXPECT_EQ(g->tables, (dsp::StorageSize{72 + 3 * 2 * 256, 4}));
  ASSERT_EQ(g->entries.size(), 3u);
  EXPECT_EQ(g->entries[1].harmonic_count, 511u);
  EXPECT_EQ(g->entries[1].frame_count, 2u);
}

struct GeometryRefusal {
  const char* name;
  Levels levels;
  PlanCode code;
};

class TaylorGeometryRefusal : public ::testing::TestWithParam<GeometryRefusal> {};

TEST_P(TaylorGeometryRefusal, Code) {
  const auto g = plan_taylor_geometry(GetParam().levels);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), GetParam().code);
}

// The last case has about 2^57 records of 256 bytes, roughly 2^65 bytes, which no 64-bit size can
// hold; hence code 1 and not 0.
INSTANTIATE_TEST_SUITE_P(Levels, TaylorGeometryRefusal,
                         ::testing::Values(GeometryRefusal{"no_levels", {}, 0},
                                           GeometryRefusal{"largest_2048", {{2048, 1}}, 0},
                                           GeometryRefusal{"largest_0", {{0, 1}}, 0},
                                           GeometryRefusal{"record_bytes_overflow", {{1, UINT64_MAX / 128}}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaylorGeometry, LargestHarmonicCount2047IsAccepted) {
  // The largest count allowed; 2048 is refused above.
  EXPECT_TRUE(plan_taylor_geometry(Levels{{2047, 1}}).has_value());
}

TEST(ReaderLayout, SixteenBytesPerFrame) {
  const std::vector<std::uint64_t> frames{3, 3};
  const auto layout = plan_reader_layout(frames);
  ASSERT_TRUE(layout.has_value());
  // 32 bytes for the list of two levels and 3 * 16 for each level's frames, in three blocks.
  EXPECT_EQ(layout->total, (dsp::StorageSize{32 + 48 + 48, 3}));
  EXPECT_EQ(layout->levels[0], (ReaderLevelLayout{3, 48}));
  // No levels, or a level without frames, is a shape refusal. About 2^61 frames of 16 bytes
  // overflow instead.
  EXPECT_EQ(plan_reader_layout({}).error(), 0);
  EXPECT_EQ(plan_reader_layout(std::vector<std::uint64_t>{2, 0}).error(), 0);
  EXPECT_EQ(plan_reader_layout(std::vector<std::uint64_t>{UINT64_MAX / 8}).error(), 1);
}

// Recomputes the total from the separately planned parts, so a part left out or counted twice
// shows as a difference.
TEST(MixtureWorkPlan, SumsItsThreePartsTheCrossBoundsAndTheComponents) {
  WavetableSpec spec;
  spec.id = 1;
  spec.frames.assign(2, std::vector<float>(256, 0.5f));
  const auto storage = plan_reconstruction_storage(spec);
  ASSERT_TRUE(storage.has_value());
  Levels pairs;
  std::vector<std::uint64_t> frames;
  std::vector<MomentTreeLevel> trees;
  for (const MipLevelPlan& level : storage->levels) {
    pairs.emplace_back(level.harmonic_count, level.frame_count);
    frames.push_back(level.frame_count);
    trees.push_back({level.harmonic_count, level.frame_count});
  }
  auto taylor = plan_taylor_geometry(pairs);
  auto readers = plan_reader_layout(frames);
  ASSERT_TRUE(taylor.has_value() && readers.has_value());
  // Copied now because both plans are moved into plan_mixture_work below.
  const dsp::StorageSize t = taylor->tables;
  const dsp::StorageSize r = readers->total;
  const auto m = size_moment_trees(trees);
  ASSERT_TRUE(m.has_value());
  const auto work = plan_mixture_work(std::move(*taylor), std::move(*readers), trees);
  ASSERT_TRUE(work.has_value());
  // One double for each of the seven levels.
  EXPECT_EQ(work->cross_bound_bytes, 56u);
  // The components: every frame's harmonic pairs, a record per frame and
  // the level starts, each one block.
  std::uint64_t pair_count = 0;
  std::uint64_t frame_count = 0;
  for (const MipLevelPlan& level : storage->levels) {
    // With two frames and counts 127, 63, 31, 15, 7, 3 and 1 this comes to 2 * 247 = 494 pairs
    // over 14 frames.
    pair_count += level.frame_count * level.harmonic_count;
    frame_count += level.frame_count;
  }
  const dsp::StorageSize c{pair_count * sizeof(dsp::HarmonicPair) + frame_count * harmonic_component_bytes() +
                               8 * storage->levels.size(),
                           3};
  EXPECT_EQ(work->components, c);
  EXPECT_EQ(work->total, (dsp::StorageSize{t.bytes + r.bytes + m->total.bytes + 56 + c.bytes,
                                           t.allocations + r.allocations + m->total.allocations + 1 + 3}));
  // The moment trees' refusal passes through with its reason.
  const std::vector<MomentTreeLevel> bad{{2, 1}};
  EXPECT_EQ(plan_mixture_work({}, {}, bad).error(), 0);
}

}  // namespace
}  // namespace velloran::synth
