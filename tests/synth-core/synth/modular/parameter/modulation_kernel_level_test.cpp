/*
 * Tests the choice of a modulation kernel level and the arithmetic of the kernels behind it. A
 * level of 0, 1 or 2 comes from the longest run of targets together with the processor features,
 * or from a forced cap. The portable kernel serves as the reference: small hand-computed cases pin
 * its result, then seeded random fixtures require the dispatched kernels to produce the same
 * bytes. A kernel reads expression values through each run's indices, changes the controls in
 * place and records their former values in a snapshot. The death tests cover input that must stop
 * the process.
 */
#include "synth-core/synth/modular/parameter/modulation_kernel_level.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

// Builds one run per length with all indices zero, because level selection is tested here and no
// kernel reads them. One control is left free between runs, so lengths 3 and 2 would start at 0
// and 4.
std::vector<DenseTargetRun> runs_of(std::initializer_list<std::size_t> lengths) {
  std::vector<DenseTargetRun> runs;
  std::uint64_t first = 0;
  for (std::size_t length : lengths) {
    runs.push_back({std::vector<std::uint64_t>(length, 0), first});
    first += length + 1;
  }
  return runs;
}

// Sets AVX together with AVX2, so no case describes a processor with AVX2 but without AVX.
dsp::CpuFeatures features(bool avx2, bool avx512f) {
  dsp::CpuFeatures f;
  f.avx = avx2;
  f.avx2 = avx2;
  f.avx512f = avx512f;
  return f;
}

// Expected level for one set of run lengths under four feature combinations. The last column is 0
// in each case below: AVX-512F without AVX2 must not raise the level.
struct LevelCase {
  std::string name;
  std::vector<std::size_t> lengths;
  std::uint8_t sse_only;
  std::uint8_t avx2_only;
  std::uint8_t avx2_and_avx512f;
  std::uint8_t avx512f_without_avx2;
};

class ModulationKernelSelection : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ModulationKernelSelection, FromTheLongestRunAndTheFeatures) {
  std::vector<DenseTargetRun> runs;
  std::uint64_t first = 0;
  // Runs are packed end to end here, unlike in runs_of, so lengths 3 and 2 start at 0 and 3.
  for (std::size_t length : GetParam().lengths) {
    runs.push_back({std::vector<std::uint64_t>(length, 0), first});
    first += length;
  }
  EXPECT_EQ(select_modulation_kernel_for(runs, features(false, false)), GetParam().sse_only);
  EXPECT_EQ(select_modulation_kernel_for(runs, features(true, false)), GetParam().avx2_only);
  EXPECT_EQ(select_modulation_kernel_for(runs, features(true, true)), GetParam().avx2_and_avx512f);
  EXPECT_EQ(select_modulation_kernel_for(runs, features(false, true)),
            GetParam().avx512f_without_avx2);
}

// The cases sit on both sides of two thresholds. A longest run of 3 stays at 0, 4 through 7 give 1
// with AVX2, and 8 or more give 2 once AVX-512F is present too. LongestSix puts its longest run in
// the middle, so reading just the first or last run would fail.
INSTANTIATE_TEST_SUITE_P(Runs, ModulationKernelSelection,
                         ::testing::Values(LevelCase{"NoRuns", {}, 0, 0, 0, 0},
                                           LevelCase{"ThreeAndTwo", {3, 2}, 0, 0, 0, 0},
                                           LevelCase{"Four", {4}, 0, 1, 1, 0},
                                           LevelCase{"LongestSix", {2, 6, 3}, 0, 1, 1, 0},
                                           LevelCase{"Seven", {7}, 0, 1, 1, 0},
                                           LevelCase{"LongestEight", {1, 8}, 0, 1, 2, 0},
                                           LevelCase{"Twelve", {12}, 0, 1, 2, 0}),
                         [](const auto& info) { return info.param.name; });

// A run of 12 is long enough for level 2, so whatever lowers the result is the cap or the
// processor. Each cap in an inner block ends with that block, before the next one is set.
TEST(ModulationKernelSelection, ForcedLevelsCapTheChoice) {
  const auto runs = runs_of({12});
  {
    const dsp::ScopedKernelLevel cap(dsp::KernelLevel::Sse2);
    EXPECT_EQ(select_modulation_kernel(runs), 0);
  }
  // GTEST_SKIP returns from the test, so the checks run from the lowest level up and the SSE2
  // check has already counted by this point.
  if (!dsp::cpu_supports(dsp::KernelLevel::Avx2)) GTEST_SKIP() << "this processor has no AVX2";
  {
    const dsp::ScopedKernelLevel cap(dsp::KernelLevel::Avx2);
    EXPECT_EQ(select_modulation_kernel(runs), 1);
  }
  if (!dsp::cpu_supports(dsp::KernelLevel::Avx512f)) {
    GTEST_SKIP() << "this processor has no AVX-512F";
  }
  // Explicitly uncapped: the program itself may run under a lower cap.
  const dsp::ScopedKernelLevel cap(dsp::KernelLevel::Avx512f);
  EXPECT_EQ(select_modulation_kernel(runs), 2);
}

// A node's controls with runs of several lengths, random bases, clamp
// pairs and expression values that include zeros of both signs, NaN and
// values that push past either bound.
struct DenseFixture {
  std::vector<float> controls;
  std::vector<DenseTargetRun> runs;
  std::vector<ClampPair> clamps;
  std::vector<double> values;
  std::vector<float> snapshot;

  explicit DenseFixture(std::initializer_list<std::size_t> lengths, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    values = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, 0.25, -3.0,
              1e-30, 7.5, -0.125};
    // Twenty random values follow the ten special ones, so an index is drawn from 0 to 29 and
    // about a third of the targets get a special value.
    for (int i = 0; i < 20; ++i) values.push_back(unit(random) * 4.0);
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    std::uint64_t first = 3;
    // Clamps are stored flat, one pair per target in run order, while controls have gaps: three
    // before the first run, two between runs and five after the last. Lengths 1 and 3 start at 3
    // and 6 and give 14 controls but 4 clamps. A kernel that writes past a run changes a gap and
    // fails the comparison.
    for (std::size_t length : lengths) {
      DenseTargetRun run;
      run.first = first;
      for (std::size_t i = 0; i < length; ++i) {
        run.expression_indices.push_back(pick(random));
        const float a = unit(random) * 2.0f;
        const float b = unit(random) * 2.0f;
        // Sorting the two draws keeps the lower bound first.
        clamps.push_back({std::min(a, b), std::max(a, b)});
      }
      first += length + 2;
      runs.push_back(run);
    }
    controls.resize(first + 3);
    for (float& c : controls) c = unit(random) * 3.0f;  // bases may lie outside their clamps
    snapshot.assign(clamps.size(), 0.0f);
  }
};

// Compares bytes, since float equality would treat zeros of opposite sign as equal and a NaN as
// different from itself. The size check comes first so that memcmp stays inside both buffers.
void expect_same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

struct KernelCase {
  std::string name;
  std::uint8_t level;
  dsp::KernelLevel needs;
};

class DenseKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(DenseKernels, AgreeBitForBitWithTheScalarKernel) {
  if (!dsp::cpu_supports(GetParam().needs)) {
    GTEST_SKIP() << "this processor lacks " << dsp::kernel_level_name(GetParam().needs);
  }
  for (unsigned seed = 0; seed < 20; ++seed) {
    // The lengths include exact multiples of 4 and 8 as well as leftovers, such as 23, which is
    // two groups of eight and seven more.
    DenseFixture scalar({1, 3, 4, 5, 7, 8, 9, 12, 16, 17, 23}, seed);
    // The copy must be taken before the scalar kernel runs, because that kernel overwrites
    // controls and snapshot.
    DenseFixture vector = scalar;
    apply_dense_offsets_portable(scalar.snapshot, scalar.clamps, scalar.runs, scalar.controls,
                                 scalar.values);
    dispatch_modulation_kernel(GetParam().level, std::span<float>(vector.snapshot),
                               std::span<const ClampPair>(vector.clamps),
                               std::span<const DenseTargetRun>(vector.runs),
                               std::span<float>(vector.controls),
                               std::span<const double>(vector.values));
    expect_same_floats(vector.controls, scalar.controls);
    expect_same_floats(vector.snapshot, scalar.snapshot);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DenseKernels,
                         ::testing::Values(KernelCase{"Scalar", 0, dsp::KernelLevel::Sse2},
                                           KernelCase{"FourLanes", 1, dsp::KernelLevel::Avx2},
                                           KernelCase{"EightLanes", 2, dsp::KernelLevel::Avx512f}),
                         [](const auto& info) { return info.param.name; });

struct UpdateCase {
  std::string name;
  float base;
  double value;
  float expected;
};

class DenseTargetUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(DenseTargetUpdate, BaseOffsetAndClamp) {
  // The target is the middle control; the 9.0 on either side must survive the update.
  std::vector<float> controls = {9.0f, GetParam().base, 9.0f};
  std::vector<float> snapshot(1, 0.0f);
  const std::vector<ClampPair> clamps = {{-1.0f, 2.0f}};
  const std::vector<DenseTargetRun> runs = {{{0}, 1}};
  const std::vector<double> values = {GetParam().value};
  apply_dense_offsets_portable(snapshot, clamps, runs, controls, values);
  EXPECT_EQ(snapshot[0], GetParam().base);
  if (std::isnan(GetParam().expected)) {
    EXPECT_TRUE(std::isnan(controls[1]));
  } else {
    EXPECT_EQ(controls[1], GetParam().expected);
    // Negative zero equals positive zero, so the sign bit needs its own check.
    EXPECT_EQ(std::signbit(controls[1]), std::signbit(GetParam().expected));
  }
  EXPECT_EQ(controls[0], 9.0f);
  EXPECT_EQ(controls[2], 9.0f);
}

// With bounds -1 and 2, a zero value of either sign leaves the base alone, even 5.0, while any
// other value adds and then clamps: 1.5 + 1.0 is 2.5 and becomes 2.0. A value of 1e-9 is too small
// to change 5.0 as a float, yet it still brings the clamp into play.
INSTANTIATE_TEST_SUITE_P(
    Cases, DenseTargetUpdate,
    ::testing::Values(UpdateCase{"ZeroKeepsABaseOutsideTheRange", 5.0f, 0.0, 5.0f},
                      UpdateCase{"NegativeZeroKeepsTheBase", -0.0f, -0.0, -0.0f},
                      UpdateCase{"SumInside", 0.5f, 0.25, 0.75f},
                      UpdateCase{"AboveMaxClamps", 1.5f, 1.0, 2.0f},
                      UpdateCase{"BelowMinClamps", -0.5f, -4.0, -1.0f},
                      UpdateCase{"OutsideBaseIsClampedOnceModulated", 5.0f, 1e-9, 2.0f},
                      UpdateCase{"RoundedOnceToBinary32", 0.1f, 1e-12,
                                 static_cast<float>(static_cast<double>(0.1f) + 1e-12)},
                      UpdateCase{"NaNStaysNaN", 0.5f, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<float>::quiet_NaN()}),
    [](const auto& info) { return info.param.name; });

TEST(DenseKernelsDeathTest, ADenseKernelWithoutRunsStops) {
  std::vector<float> controls(4), snapshot(4);
  std::vector<ClampPair> clamps(4);
  std::vector<double> values(1);
  // The second argument of EXPECT_DEATH must match what the dying child process prints to stderr,
  // so rewording that message breaks this test.
  EXPECT_DEATH(apply_dense_offsets_portable(snapshot, clamps, {}, controls, values),
               "cold-selected dense targets");
}

TEST(DenseKernelsDeathTest, AnExpressionIndexOutOfRangeStops) {
  std::vector<float> controls(4), snapshot(1);
  std::vector<ClampPair> clamps(1);
  // Index 5 points past the single expression value.
  const std::vector<DenseTargetRun> runs = {{{5}, 0}};
  std::vector<double> values(1);
  EXPECT_DEATH(apply_dense_offsets_portable(snapshot, clamps, runs, controls, values),
               "expression index");
}

}  // namespace
}  // namespace velloran::synth
