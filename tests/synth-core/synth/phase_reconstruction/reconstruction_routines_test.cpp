/*
 * Tests small routines used in phase reconstruction: counting the cells a linear phase crosses,
 * enclosing phases and steps within a cell, bounding interval images, and retuning noise sections.
 * Those that can refuse return an empty optional for input outside their range or not finite. The
 * last test changes the process-wide forced kernel level and puts it back afterwards.
 */
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth {
namespace {

// Inputs of one step with the span expected; an empty optional means the input must be refused.
struct CellCase {
  std::string name;
  double s;
  double r;
  std::uint64_t n;
  std::optional<AffineCellSpan> expected;
};

class AffineCellSpans : public testing::TestWithParam<CellCase> {};

TEST_P(AffineCellSpans, CountTheCellsOneStepCrosses) {
  const CellCase& c = GetParam();
  EXPECT_EQ(scale_affine_cell_bounds(c.s, c.r, c.n), c.expected);
}

// Start and rate are multiplied by the cell count. In the first case 0.5 * 8 = 4 and 0.25 * 8 = 2,
// so the phase runs from 4 to 6 and touches cells 4, 5 and 6: first cell 4, direction 1, count 3.
// The rate of 129 / 1024 over 1024 cells would cross 129 of them in one step and is refused.
INSTANTIATE_TEST_SUITE_P(
    Steps, AffineCellSpans,
    testing::Values(
        CellCase{"UpwardThreeCells", 0.5, 0.25, 8, AffineCellSpan{4, 2, 4, 1, 3}},
        // From an exact edge moving down the first cell is the one below.
        CellCase{"DownwardFromAnEdge", 0.5, -0.25, 8, AffineCellSpan{4, -2, 3, -1, 3}},
        CellCase{"StandingStill", 0.3, 0.0, 16, AffineCellSpan{4.8, 0, 4, 1, 1}},
        CellCase{"NotAPowerOfTwo", 0.5, 0.25, 12, std::nullopt},
        CellCase{"TooManyCells", 0.5, 0.25, 131072, std::nullopt},
        CellCase{"RateTooFast", 0.5, 129.0 / 1024, 1024, std::nullopt},
        CellCase{"StartOutsideThePeriod", 1.5, 0.0, 8, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ReconstructionRoutines, CellPhasesAreClampedIntoTheCell) {
  // The low ends give 0.25 + 0.5 - 1 = -0.25, below the cell, and clamp to 0. The high ends give
  // 0.5 + 1 - 1 = 0.5.
  const auto e = enclose_cell_phase({0.25, 0.5}, 1, {0.5, 1.0});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->lo, 0.0);
  EXPECT_GE(e->hi, 0.5);
  EXPECT_FALSE(enclose_cell_phase({std::nan(""), 0.5}, 0, {0, 0}).has_value());
}

TEST(ReconstructionRoutines, CellStepsLocateTheMidpoint) {
  const auto s = locate_cell_step({2.25, 2.25}, 0.5, 16);
  ASSERT_TRUE(s.has_value());
  // The fraction 0.25 of the start plus 16 steps of 0.5 / 32 comes to 0.5.
  EXPECT_NEAR(s->position, 0.5, 1e-15);
  EXPECT_EQ(s->rate, 0.5 / 32);
  EXPECT_LT(s->spread, 1e-15);
  EXPECT_FALSE(locate_cell_step({0, 1}, std::numeric_limits<double>::infinity(), 3).has_value());
}

TEST(ReconstructionRoutines, IntervalImagesNeedThreePositiveParts) {
  const auto image = enclose_interval_image(2.0, 0.25, 4.0);
  ASSERT_TRUE(image.has_value());
  // The remainder is 2 - 2 * 0.25 = 1.5, and the results may round down but not above the true
  // value. At 1.0 the remainder is zero and at 1.5 negative, so both are refused below.
  EXPECT_LE(image->remainder, 1.5);
  EXPECT_GT(image->remainder, 1.5 - 1e-15);
  EXPECT_LE(image->share, 0.5);
  EXPECT_LE(image->per_count, 0.125);
  EXPECT_FALSE(enclose_interval_image(2.0, 1.0, 4.0).has_value());
  EXPECT_FALSE(enclose_interval_image(2.0, 1.5, 4.0).has_value());
}

TEST(ReconstructionRoutines, FiniteValuesPassWhole) {
  ValuePairs v{{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  EXPECT_EQ(finite_values_or_none(v), v);
  // One NaN rejects the whole set rather than a single pair.
  v[2][1] = std::nan("");
  EXPECT_FALSE(finite_values_or_none(v).has_value());
}

TEST(NoiseRetuning, AnUnchangedSectionIsTheIdentity) {
  const NoiseSectionShape s{2.0, -1.0, 0.5, 0.3};
  const RetunedSection r = retune_noise_section(s, s, 0.7);
  // Equal shapes give a gain of exactly 1, leaving just the division by the leading 2.0: -1 / 2
  // and 0.5 / 2. That is why these compare exactly.
  EXPECT_EQ(r.reference[0], -0.5);
  EXPECT_EQ(r.reference[1], 0.25);
  EXPECT_EQ(r.target[0], 1.0);
  EXPECT_EQ(r.target[1], r.reference[0]);
  EXPECT_EQ(r.target[2], r.reference[1]);
}

// g = sqrt(Q(w_ref, x) / Q(w_target, x)) scales the target's terms, all over
// the reference's c0; the gains are worked by hand from the quadratic.
TEST(NoiseRetuning, TheTargetIsScaledByTheQuadraticsRatio) {
  // At x = 0 this is 1 whatever w is, and the gain would be 1 too, so the test needs a non-zero x
  // to tell the two sections apart.
  const auto q = [](double w, double x) {
    return (0.26062022079755076 - 0.8317225596096072 * w) * x * x + (w - 1.1846317159800255) * x + 1.0;
  };
  const NoiseSectionShape ref{2.0, -1.0, 0.5, 0.3};
  const NoiseSectionShape tgt{1.5, -0.6, 0.2, 0.9};
  const double x = 0.01;
  const double g = std::sqrt(q(0.3, x) / q(0.9, x));
  ASSERT_GT(std::fabs(g - 1.0), 1e-4);  // the case must move the gain
  const RetunedSection r = retune_noise_section(ref, tgt, x);
  EXPECT_EQ(r.reference[0], -0.5);
  EXPECT_EQ(r.reference[1], 0.25);
  EXPECT_NEAR(r.target[0], g * 1.5 / 2.0, 1e-15);
  EXPECT_NEAR(r.target[1], g * -0.6 / 2.0, 1e-15);
  EXPECT_NEAR(r.target[2], g * 0.2 / 2.0, 1e-15);
}

// The record follows the forced level: no AVX2 below it, the processor's own
// flag at it.
TEST(ReconstructionRoutines, KernelFeaturesFollowTheForcedLevel) {
  // The forced level is shared by the whole process. Restoring it in a destructor also covers the
  // early return of a failed ASSERT, which would otherwise leave later tests on the wrong level.
  struct Restore {
    std::optional<dsp::KernelLevel> saved = dsp::forced_kernel_level();
    ~Restore() { dsp::force_kernel_level(saved); }
  } restore;
  PhaseKernelRecord record;
  dsp::force_kernel_level(dsp::KernelLevel::Avx);
  detect_kernel_features(record);
  EXPECT_FALSE(record.avx2);
  ASSERT_NE(record.tables, nullptr);
  // The quarter-period segment of the sine table starts at the peak.
  EXPECT_EQ(record.tables->sine.segments[256][0], 1.0);
  dsp::force_kernel_level(dsp::KernelLevel::Avx2);
  // The same record is filled again, so the flag left false by the first call must be overwritten.
  // Comparing with the detected features lets the test pass on processors without AVX2.
  detect_kernel_features(record);
  EXPECT_EQ(record.avx2, dsp::detected_cpu_features().avx2);
}

}  // namespace
}  // namespace velloran::synth
