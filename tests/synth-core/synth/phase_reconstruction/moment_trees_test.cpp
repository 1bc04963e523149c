/*
 * Checks the sizing and building of moment trees over runs of polynomial spans. Sizing turns
 * harmonic and frame counts into layouts and byte totals or a reason for refusal; building then
 * takes those layouts with the actual spans and yields nothing if the two disagree or a span holds
 * a NaN. The tests first cover sizing, then single trees and span bounds, and last whole sets of
 * trees made from a reconstruction storage or from levels filled by hand.
 */
#include "synth-core/synth/phase_reconstruction/moment_trees.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velloran::synth {
namespace {

struct SizingCase {
  const char* name;
  std::vector<MomentTreeLevel> levels;
  // When a total is present the reason is not looked at, so accepted cases carry R::Shape merely
  // to fill the field.
  std::optional<dsp::StorageSize> total;  // none: refused with `reason`
  MomentTreeRefusal reason;
};

class MomentTreeSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(MomentTreeSizing, TotalsOrReason) {
  const SizingCase& c = GetParam();
  const auto plan = size_moment_trees(c.levels);
  if (!c.total) {
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.reason);
    return;
  }
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->total, *c.total);
  // The outer array costs 16 bytes per level, whatever the number of frames.
  EXPECT_EQ(plan->outer_bytes, 16 * c.levels.size());
}

using R = MomentTreeRefusal;
// A harmonic count c needs 32 * (c + 1) spans, and a quarter of these less one is the node count,
// at 128 bytes a node: c = 1 gives 64 spans, 15 nodes and 1920 bytes. Each tree adds a 40-byte
// entry. At 40 bytes, 0x333333333333333 entries come to 2^63 - 8 and still fit, so that case
// overflows on its nodes, while one entry more already passes 2^63. With c = 2^59 - 1, 32 * (c +
// 1) reaches 2^64.
INSTANTIATE_TEST_SUITE_P(
    Levels, MomentTreeSizing,
    ::testing::Values(
        SizingCase{"c1_two_trees", {{1, 2}}, dsp::StorageSize{16 + 80 + 2 * 1920, 4}, R::Shape},
        SizingCase{"two_levels", {{3, 1}, {1, 1}}, dsp::StorageSize{32 + 40 + 128 * 31 + 40 + 128 * 15, 5}, R::Shape},
        SizingCase{"c2047_accepted", {{2047, 1}}, dsp::StorageSize{16 + 40 + 128 * 16383, 3}, R::Shape},
        SizingCase{"c0_smallest", {{0, 1}}, dsp::StorageSize{16 + 40 + 128 * 7, 3}, R::Shape},
        SizingCase{"empty", {}, std::nullopt, R::Shape},
        SizingCase{"c2_not_power_of_two", {{2, 1}}, std::nullopt, R::Shape},
        SizingCase{"no_frames", {{1, 0}}, std::nullopt, R::Shape},
        SizingCase{"c4095_too_long", {{4095, 1}}, std::nullopt, R::Shape},
        SizingCase{"c_max", {{UINT64_MAX, 1}}, std::nullopt, R::Overflow},
        SizingCase{"c_beyond_2_59", {{(std::uint64_t{1} << 59) - 1, 1}}, std::nullopt, R::Overflow},
        SizingCase{"too_many_trees", {{1, 0x333333333333334}}, std::nullopt, R::Overflow},
        SizingCase{"node_bytes_overflow", {{2047, 0x333333333333333}}, std::nullopt, R::Overflow},
        // Frames are tested before the harmonic count.
        SizingCase{"frames_before_shape", {{2, 0}}, std::nullopt, R::Shape}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MomentTreeSizing, LayoutOfOneLevel) {
  const std::vector<MomentTreeLevel> levels{{1, 2}};
  const auto plan = size_moment_trees(levels);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->layouts.size(), 1u);
  // Two trees take 2 * 40 = 80 bytes of entries, and each has 64 spans and 15 nodes of 128 bytes,
  // hence 1920.
  EXPECT_EQ(plan->layouts[0], (MomentTreeLayout{2, 80, 1, 64, 15, 1920, 64}));
}

// Makes a run whose constant terms trace one sine cycle and whose higher terms are the same in
// each span, so the mean of the run is known in closed form.
std::vector<SpanPolynomial> spans(std::size_t count) {
  std::vector<SpanPolynomial> run(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(count);
    run[i].c = {std::sin(6.283185307179586 * x), 0.1, -0.05, 0.01, 0, 0, 0, 0};
  }
  return run;
}

// The layout is returned by value because the plan it comes from is a temporary that ends with
// this statement.
MomentTreeLayout layout_c1() { return size_moment_trees(std::vector<MomentTreeLevel>{{1, 1}})->layouts[0]; }

TEST(MomentTree, SixtyFourSpansBuildFifteenNodes) {
  const auto run = spans(64);
  const auto tree = build_moment_tree(layout_c1(), run);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->nodes.size(), 15u);
  // The Bernstein basis sums to one, so the root's moments add up to the
  // run's mean: the sine averages out, the other terms are 0.1/2 - 0.05/3 +
  // 0.01/4 per span.
  double lo = 0.0;
  double hi = 0.0;
  // Each moment is an interval, so adding the lower and upper ends separately gives an interval
  // that encloses the true sum.
  for (const dsp::F64Interval& m : tree->nodes[0]) {
    lo += m.lo;
    hi += m.hi;
  }
  // Integrating u, u^2 and u^3 over a span gives 1/2, 1/3 and 1/4, so the mean is about 0.0358.
  const double mean = 0.1 / 2 - 0.05 / 3 + 0.01 / 4;
  EXPECT_LE(lo, mean + 1e-12);
  EXPECT_GE(hi, mean - 1e-12);
  // Without a limit on the width, a uselessly wide interval would pass the two checks above.
  EXPECT_LT(hi - lo, 1e-9);
}

TEST(MomentTree, SpanCountOtherThanTheLayoutBuildsNoTree) {
  EXPECT_FALSE(build_moment_tree(layout_c1(), spans(63)).has_value());
  EXPECT_FALSE(build_moment_tree(layout_c1(), spans(65)).has_value());
  // 128 spans would suit a layout with c = 3, but a run must match the layout it is given, not
  // just be a valid length.
  EXPECT_FALSE(build_moment_tree(layout_c1(), spans(128)).has_value());
}

TEST(MomentTree, NanCoefficientBuildsNoTree) {
  auto run = spans(64);
  // One bad coefficient in the middle of the run is enough to refuse the whole tree.
  run[40].c[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(build_moment_tree(layout_c1(), run).has_value());
}

TEST(SpanBounds, LargestSumsRoundedUpward) {
  std::vector<SpanPolynomial> run(2);
  run[0].c = {1, -2, 0, 0, 0, 0, 0, 0};    // 3 and 2
  run[1].c = {0.5, 0, 0, -1, 0, 0, 0, 0};  // 1.5 and 3
  // Magnitude sums the absolute coefficients, and slope weights each by its power: the second span
  // gives 0.5 + 1 = 1.5 and 3 * 1 = 3. Each bound is the largest over the run, so here the two
  // come from different spans.
  const SpanBounds b = bound_span_polynomials(run);
  EXPECT_GE(b.magnitude, 3.0);
  EXPECT_LE(b.magnitude, std::nextafter(3.0, 4.0) + 1e-15);
  EXPECT_GE(b.slope, 3.0);
  EXPECT_LE(b.slope, 3.0 + 1e-14);
  // An empty run gives infinite bounds, not zero, so it cannot be mistaken for a silent one.
  const SpanBounds none = bound_span_polynomials({});
  EXPECT_TRUE(std::isinf(none.magnitude) && std::isinf(none.slope));
  run[1].c[7] = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isinf(bound_span_polynomials(run).slope));
}

// Frame f holds f + 1 whole sine cycles over n samples, so the frames differ from one another.
WavetableSpec sine_bank(std::size_t frames, std::size_t n) {
  WavetableSpec spec;
  spec.id = 4;
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
      samples[i] = static_cast<float>(std::sin(6.283185307179586 * static_cast<double>((f + 1) * i) / static_cast<double>(n)));
    }
    spec.frames.push_back(samples);
  }
  return spec;
}

// Lists the sizing input in the order of the storage's levels, so layout k describes level k when
// the trees are built.
std::vector<MomentTreeLevel> tree_levels(const ReconstructionStorage& storage) {
  std::vector<MomentTreeLevel> levels;
  for (const ReconstructionLevel& level : storage.levels()) levels.push_back({level.harmonic_count, level.frame_count()});
  return levels;
}

TEST(MomentTrees, OneTreePerFrameAndLevelOfAStorage) {
  const WavetableSpec spec = sine_bank(2, 256);
  const auto storage = build_reconstruction_storage(*plan_reconstruction_storage(spec));
  auto plan = size_moment_trees(tree_levels(*storage));
  ASSERT_TRUE(plan.has_value());
  // The plan is moved into the build, which is why it is not const and cannot be used afterwards.
  const auto trees = build_moment_trees(std::move(*plan), storage->levels());
  ASSERT_TRUE(trees.has_value());
  ASSERT_EQ(trees->size(), 7u);
  for (std::size_t k = 0; k < 7; ++k) {
    ASSERT_EQ((*trees)[k].size(), 2u);
    const auto& entry = (*trees)[k][0];
    // The same rule as in sizing: a quarter of the span count, less one.
    EXPECT_EQ(entry.tree.nodes.size(), storage->levels()[k].frame_tables()[0].cell_count() / 4 - 1);
    // A unit sine's spans sum to at least its peak.
    EXPECT_GE(entry.magnitude_bound, 0.99);
    EXPECT_TRUE(std::isfinite(entry.slope_bound));
  }
}

TEST(MomentTrees, MismatchedSourcesAreRejectedBeforeBuilding) {
  const WavetableSpec spec = sine_bank(1, 256);
  const auto storage = build_reconstruction_storage(*plan_reconstruction_storage(spec));
  // The last level holds 64 spans per run; a layout for c = 3 wants 128.
  auto plan = size_moment_trees(std::vector<MomentTreeLevel>{{3, 1}});
  EXPECT_FALSE(build_moment_trees(std::move(*plan), storage->levels().last(1)).has_value());
  // Here the span count fits but the layout expects two frames where the storage has one.
  auto counts = size_moment_trees(std::vector<MomentTreeLevel>{{1, 2}});
  EXPECT_FALSE(build_moment_trees(std::move(*counts), storage->levels().last(1)).has_value());
  auto levels = size_moment_trees(tree_levels(*storage));
  // The plan covers all seven levels while only six are supplied.
  EXPECT_FALSE(build_moment_trees(std::move(*levels), storage->levels().first(6)).has_value());
}

TEST(MomentTrees, NanSpanAnywhereGivesNoResult) {
  // Two levels of one frame each; the NaN sits in the second level's run.
  std::vector<ReconstructionLevel> levels(2);
  const std::uint64_t harmonics[] = {3, 1};
  for (std::size_t k = 0; k < 2; ++k) {
    // Run lengths follow 32 * (c + 1), giving 128 spans for c = 3 and 64 for c = 1.
    const std::vector<SpanPolynomial> run = spans(32 * (harmonics[k] + 1));
    levels[k].frames = dsp::ExactArray<ReconstructionFrameTable>(1);
    levels[k].frames[0].cells = dsp::ExactArray<SpanPolynomial>(run.size());
    std::copy(run.begin(), run.end(), levels[k].frames[0].cells.begin());
    levels[k].harmonic_count = harmonics[k];
  }
  const std::vector<MomentTreeLevel> shape{{3, 1}, {1, 1}};
  // The same levels must build before the NaN is written, which shows that the refusal below comes
  // from the NaN and not from a mismatch.
  ASSERT_TRUE(build_moment_trees(*size_moment_trees(shape), levels).has_value());
  // Index 63 is the last span of the second level, so a check that stopped early would miss it.
  levels[1].frames[0].cells[63].c[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(build_moment_trees(*size_moment_trees(shape), levels).has_value());
}

}  // namespace
}  // namespace velloran::synth
