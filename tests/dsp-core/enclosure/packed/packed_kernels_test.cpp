/*
 * Compares the AVX2 forms of the packed interval kernels with the scalar forms bit for bit, and
 * pins the scalar forms with hand-worked values. The data come from random_intervals, one element
 * is usually spoiled by plant, and both forms then run on separate copies of the same start
 * because the kernels update their output in place. same_arrays names the first element that
 * differs. PackedBlocks also reads the shared block counters, which have to be cleared just before
 * the call being measured. Tests that need AVX2 skip themselves on processors without it.
 */
#include "dsp-core/enclosure/packed/packed_kernels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "test-support/kernel_levels.hpp"

namespace velloran::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares bit patterns, because == would accept 0.0 for -0.0 and would reject a NaN that both
// forms produced identically.
bool same_bits(const F64Interval& a, const F64Interval& b) {
  return std::bit_cast<std::uint64_t>(a.lo) == std::bit_cast<std::uint64_t>(b.lo) &&
         std::bit_cast<std::uint64_t>(a.hi) == std::bit_cast<std::uint64_t>(b.hi);
}

::testing::AssertionResult same_arrays(const std::vector<F64Interval>& got,
                                       const std::vector<F64Interval>& want) {
  // The length check comes first, since the loop indexes both arrays by the length of got.
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "lengths differ";
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same_bits(got[i], want[i])) {
      return ::testing::AssertionFailure() << "element " << i << ": [" << got[i].lo << ", "
                                           << got[i].hi << "] vs [" << want[i].lo << ", "
                                           << want[i].hi << "]";
    }
  }
  return ::testing::AssertionSuccess();
}

// What a case plants into otherwise random data.
enum class Plant { Nothing, Infinity, NaN, Overflow, Zeros, Disordered };

// One parameter set: plant puts its value at index at, and the name becomes the test's suffix.
struct PackedCase {
  const char* name;
  std::size_t length;
  Plant plant;
  std::size_t at;  // index of the planted value
};

// Draws about one exact zero and one point in every six elements, and ordered intervals with ends
// in [-2, 2) otherwise. The zeros matter because the kernels treat a zero operand as a case of its
// own.
std::vector<F64Interval> random_intervals(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  std::vector<F64Interval> v(n);
  for (auto& a : v) {
    const unsigned kind = rng() % 6;
    if (kind == 0) {
      a = {0.0, 0.0};
    } else if (kind == 1) {
      const double x = unit(rng);
      a = {x, x};
    } else {
      double lo = unit(rng);
      double hi = unit(rng);
      // Keeps lo <= hi, so that a reversed interval appears only where Plant::Disordered puts one.
      if (hi < lo) std::swap(lo, hi);
      a = {lo, hi};
    }
  }
  return v;
}

// Spoils one element, or every element for Zeros. An index past the end does nothing, which lets
// the empty case pass through.
void plant(std::vector<F64Interval>& v, Plant what, std::size_t at) {
  if (at >= v.size()) return;
  switch (what) {
    case Plant::Nothing:
      break;
    case Plant::Infinity:
      // Only the upper end changes, so the interval stays ordered and is unbounded on one side.
      v[at].hi = kInf;
      break;
    case Plant::NaN:
      v[at].lo = kNaN;
      break;
    case Plant::Overflow:
      v[at] = {1e300, 1e308};
      break;
    case Plant::Zeros:
      // The upper end is a negative zero, so a form that loses or flips the sign of a zero fails
      // the bit comparison.
      for (auto& a : v) a = {0.0, -0.0};
      break;
    case Plant::Disordered:
      v[at] = {1.0, -1.0};
      break;
  }
}

class PackedKernelLevels : public ::testing::TestWithParam<PackedCase> {
 protected:
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(KernelLevel::Avx2); }
};

TEST_P(PackedKernelLevels, Avx2EqualsScalarBitForBit) {
  const PackedCase& c = GetParam();
  // The seed depends only on the case, so a failing round can be reproduced by running that case
  // again.
  std::mt19937_64 rng(c.length * 131 + static_cast<unsigned>(c.plant) * 7 + c.at);
  for (int round = 0; round < 50; ++round) {
    auto coef = random_intervals(rng, c.length);
    auto values = random_intervals(rng, c.length);
    auto other = random_intervals(rng, c.length);
    auto args = random_intervals(rng, c.length);
    // Each array takes the plant in turn.
    std::vector<F64Interval>* target[] = {&coef, &values, &other, &args};
    // Round 0 plants into coef, round 1 into values, round 2 into other and round 3 into args.
    // other is read only by the symmetric kernel and args only by the lanes kernel, so rounds 2
    // and 3 stress just those two calls.
    plant(*target[round % 4], c.plant, c.at);
    const F64Interval x = random_intervals(rng, 1)[0];
    // Every fifth round uses a point of exactly zero, which a uniform draw would practically never
    // give.
    const double point = round % 5 == 0 ? 0.0 : std::uniform_real_distribution<double>(-3, 3)(rng);

    // Both copies are restored from values before each kernel, so a result never feeds the next
    // comparison.
    auto scalar = values;
    auto vector = values;
    accumulate_scaled_packed_scalar(coef, scalar, x);
    accumulate_scaled_packed_avx2(coef, vector, x);
    ASSERT_TRUE(same_arrays(vector, scalar)) << "scaled, round " << round;

    scalar = values;
    vector = values;
    horner_step_packed_scalar(coef, scalar, x);
    horner_step_packed_avx2(coef, vector, x);
    ASSERT_TRUE(same_arrays(vector, scalar)) << "horner, round " << round;

    scalar = values;
    vector = values;
    accumulate_symmetric_packed_scalar(coef, other, scalar, point);
    accumulate_symmetric_packed_avx2(coef, other, vector, point);
    ASSERT_TRUE(same_arrays(vector, scalar)) << "symmetric, round " << round;

    scalar = values;
    vector = values;
    // Here each element has its own argument, taken from args, in place of the single x of the
    // plain Horner step. The last parameter is the number of elements to process.
    horner_step_packed_lanes_scalar(args, coef, scalar, c.length);
    horner_step_packed_lanes_avx2(args, coef, vector, c.length);
    ASSERT_TRUE(same_arrays(vector, scalar)) << "lanes, round " << round;
  }
}

// The lengths are chosen around blocks of four elements: 3 has no full block, 5 and 7 leave tails
// of one and three, and 37 is nine blocks and one element. Index 5 of 12 lies in the second block
// (4 to 7), while index 6 of 7 lies in the tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedKernelLevels,
    ::testing::Values(PackedCase{"Empty", 0, Plant::Nothing, 0},
                      PackedCase{"ThreeTailOnly", 3, Plant::Nothing, 0},
                      PackedCase{"Five", 5, Plant::Nothing, 0},
                      PackedCase{"Seven", 7, Plant::Nothing, 0},
                      PackedCase{"Long", 37, Plant::Nothing, 0},
                      PackedCase{"InfinityInSecondBlock", 12, Plant::Infinity, 5},
                      PackedCase{"InfinityInTail", 7, Plant::Infinity, 6},
                      PackedCase{"NaNInFirstBlock", 8, Plant::NaN, 2},
                      PackedCase{"OverflowingProduct", 8, Plant::Overflow, 1},
                      PackedCase{"AllZero", 9, Plant::Zeros, 0},
                      PackedCase{"DisorderedInput", 8, Plant::Disordered, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Special operands: x zero or unbounded, a zero point, an unbounded point.
TEST(PackedKernelLevels, SpecialArgumentsAgreeBitForBit) {
  VL_SKIP_UNLESS_CPU_HAS(KernelLevel::Avx2);
  std::mt19937_64 rng(3);
  // These arguments are two spellings of zero, a half-unbounded interval, a NaN end, very large
  // ends and an interval that straddles zero.
  const F64Interval xs[] = {{0, 0}, {-0.0, 0.0}, {-kInf, 1}, {kNaN, 1}, {1e200, 1e300}, {-1, 1}};
  const double points[] = {0.0, -0.0, kInf, kNaN, 1e300};
  for (int round = 0; round < 20; ++round) {
    // Eleven elements make two full blocks and a tail of three, so each special argument meets
    // both paths.
    const auto coef = random_intervals(rng, 11);
    const auto values = random_intervals(rng, 11);
    for (const F64Interval& x : xs) {
      auto scalar = values;
      auto vector = values;
      accumulate_scaled_packed_scalar(coef, scalar, x);
      accumulate_scaled_packed_avx2(coef, vector, x);
      ASSERT_TRUE(same_arrays(vector, scalar));
      scalar = values;
      vector = values;
      horner_step_packed_scalar(coef, scalar, x);
      horner_step_packed_avx2(coef, vector, x);
      ASSERT_TRUE(same_arrays(vector, scalar));
    }
    for (double p : points) {
      auto scalar = values;
      auto vector = values;
      accumulate_symmetric_packed_scalar(coef, coef, scalar, p);
      accumulate_symmetric_packed_avx2(coef, coef, vector, p);
      ASSERT_TRUE(same_arrays(vector, scalar));
    }
  }
}

// counts holds, in order, the blocks finished by the vector path, the blocks redone by the scalar
// path, and the tail elements. Twelve elements with one infinity therefore give {2, 1, 0}.
struct BlockCase {
  const char* name;
  std::size_t length;
  Plant plant;
  std::size_t at;
  PackedBlockCounts counts;
};

class PackedBlocks : public ::testing::TestWithParam<BlockCase> {
 protected:
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(KernelLevel::Avx2); }
};

// Which path each block took, for data without structural zeros.
TEST_P(PackedBlocks, TakesTheVectorPathOnlyForCertifiedBlocks) {
  const BlockCase& c = GetParam();
  std::vector<F64Interval> coef(c.length);
  std::vector<F64Interval> values(c.length);
  for (std::size_t i = 0; i < c.length; ++i) {
    // No element is zero in either array, so only the plant can push a full block off the vector
    // path.
    coef[i] = {0.5 + double(i), 1.0 + double(i)};
    values[i] = {-1.0 - double(i), 2.0};
  }
  // The plant goes in before the copy is taken, so both runs start from the same spoiled data.
  plant(values, c.plant, c.at);
  auto scalar = values;
  // Large enough that the planted 1e308 overflows.
  const F64Interval x{0.25, 4.0};
  horner_step_packed_scalar(coef, scalar, x);
  // The counters persist between calls, so without this reset the counts of earlier tests would be
  // added in.
  packed_block_counts() = {};
  horner_step_packed(1, coef, values, x);
  EXPECT_EQ(packed_block_counts(), c.counts);
  EXPECT_TRUE(same_arrays(values, scalar));
}

// With the infinity at index 6 of 12, the block holding 4 to 7 is redone and its neighbours stay
// on the vector path. For the overflow, 1e308 * 4 exceeds the largest double, about 1.8e308, so
// the second block of eight is redone although its inputs are finite.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedBlocks,
    ::testing::Values(
        BlockCase{"SevenIsOneBlockAndThreeScalar", 7, Plant::Nothing, 0, {1, 0, 3}},
        BlockCase{"FiveIsOneBlockAndOneScalar", 5, Plant::Nothing, 0, {1, 0, 1}},
        BlockCase{"ThreeIsScalarOnly", 3, Plant::Nothing, 0, {0, 0, 3}},
        BlockCase{"InfinityMakesItsBlockScalar", 12, Plant::Infinity, 6, {2, 1, 0}},
        BlockCase{"NaNMakesItsBlockScalar", 8, Plant::NaN, 0, {1, 1, 0}},
        BlockCase{"OverflowIsRecomputed", 8, Plant::Overflow, 7, {1, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A Horner step computes x * out + c, so a zero x must give c exactly, even where out holds a NaN
// or an infinity. The accumulating kernels must leave out untouched, and [0.0, -0.0] has to count
// as zero too.
TEST(PackedKernels, ZeroArgumentCopiesOrLeavesAlone) {
  const std::vector<F64Interval> coef{{1, 2}, {0, 0}, {-3, -1}, {4, 4}, {5, 6}};
  const std::vector<F64Interval> start{{kNaN, 1}, {2, kInf}, {0, 0}, {1, 1}, {-1, 1}};
  // Level 0 and the best level of this processor must follow the same rule; where the processor
  // offers only level 0, the loop runs that level twice.
  for (std::uint8_t level : {std::uint8_t{0}, detect_enclosure_simd_level()}) {
    auto values = start;
    horner_step_packed(level, coef, values, {0, 0});
    EXPECT_TRUE(same_arrays(values, coef));
    values = start;
    accumulate_scaled_packed(level, coef, values, {0.0, -0.0});
    EXPECT_TRUE(same_arrays(values, start));
    values = start;
    accumulate_symmetric_packed(level, coef, coef, values, 0.0);
    EXPECT_TRUE(same_arrays(values, start));
  }
}

// Works out the zero rules by hand. [3, 4] * [2, 2] is [6, 8], and each end moves one double
// outward. Adding that to a zero output must not widen it again, whereas out[2] is widened by both
// the product and the sum.
TEST(PackedKernels, ScalarRulesOnAHandWorkedCase) {
  std::vector<F64Interval> out{{1, 2}, {0, 0}, {1, 1}};
  const std::vector<F64Interval> c{{0, 0}, {3, 4}, {-1, 1}};
  accumulate_scaled_packed_scalar(c, out, {2, 2});
  EXPECT_EQ(out[0], (F64Interval{1, 2}));                            // c zero: untouched
  EXPECT_EQ(out[1], (F64Interval{next_down(6), next_up(8)}));        // out zero: the product
  EXPECT_EQ(out[2], add_intervals({1, 1}, {next_down(-2), next_up(2)}));
  std::vector<F64Interval> h{{0, 0}, {1, 2}};
  const std::vector<F64Interval> k{{5, 5}, {0, 0}};
  horner_step_packed_scalar(k, h, {3, 3});
  EXPECT_EQ(h[0], (F64Interval{5, 5}));                              // 0 * x + c = c exactly
  EXPECT_EQ(h[1], (F64Interval{next_down(3), next_up(6)}));          // x * out + 0 unwidened sum
  std::vector<F64Interval> s{{0, 0}, {1, 1}};
  const std::vector<F64Interval> a{{0, 0}, {1, 2}};
  const std::vector<F64Interval> b{{0, 0}, {0, 0}};
  accumulate_symmetric_packed_scalar(a, b, s, kInf);
  EXPECT_EQ(s[0], kWholeLine);  // zero sum times an unbounded point
  EXPECT_EQ(s[1].hi, kInf);
}

// Lane i multiplies pa[i] by pb[7 - i], then scales by binomials[i] and by the weight. With zero
// accumulators the sum adds no widening, so want can be built from the single-interval helpers in
// that order.
TEST(BernsteinRows, ZeroAccumulatorsWithUnitWeightHoldTheProducts) {
  IntervalOctet pa;
  IntervalOctet pb;
  IntervalOctet acc{};
  const std::array<double, 8> binomials{1, 7, 21, 35, 35, 21, 7, 1};
  for (int i = 0; i < 8; ++i) {
    pa[i] = {0.1 * i, 0.1 * i + 0.01};
    pb[i] = {1.0 - 0.1 * i, 1.0 - 0.1 * i + 0.02};
  }
  IntervalOctet want;
  for (int i = 0; i < 8; ++i) {
    const F64Interval p = multiply_intervals_skip_zero(pa[i], pb[7 - i]);
    want[i] = multiply_intervals({1, 1}, scale_interval(p, binomials[i]));
  }
  IntervalOctet scalar = acc;
  // Each call handles four lanes from the given start, so 0 and 4 together cover all eight.
  accumulate_bernstein_lanes(pa, pb, binomials, scalar, {1, 1}, 0);
  accumulate_bernstein_lanes(pa, pb, binomials, scalar, {1, 1}, 4);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(same_bits(scalar[i], want[i])) << i;
  // The skip stands here and not at the top, so the scalar half is checked on every processor.
  if (!cpu_supports(KernelLevel::Avx2)) GTEST_SKIP() << "this processor has no avx2";
  IntervalOctet vector = acc;
  accumulate_bernstein_rows_avx2(pa, pb, binomials, vector, {1, 1});
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(same_bits(vector[i], want[i])) << i;
}

TEST(BernsteinRows, Avx2EqualsTheScalarRoutineOnRandomAndPlantedData) {
  VL_SKIP_UNLESS_CPU_HAS(KernelLevel::Avx2);
  std::mt19937_64 rng(11);
  const std::array<double, 8> binomials{1, 7, 21, 35, 35, 21, 7, 1};
  for (int round = 0; round < 400; ++round) {
    auto vpa = random_intervals(rng, 8);
    auto vpb = random_intervals(rng, 8);
    auto vacc = random_intervals(rng, 8);
    const Plant plants[] = {Plant::Nothing, Plant::Infinity, Plant::NaN, Plant::Overflow,
                            Plant::Disordered};
    // The target cycles with period 3 and the plant with period 5, so every 15 rounds visit each
    // pairing of the two once.
    plant(round % 3 == 0 ? vpa : (round % 3 == 1 ? vpb : vacc), plants[round % 5], rng() % 8);
    IntervalOctet pa;
    IntervalOctet pb;
    IntervalOctet acc;
    std::copy(vpa.begin(), vpa.end(), pa.begin());
    std::copy(vpb.begin(), vpb.end(), pb.begin());
    std::copy(vacc.begin(), vacc.end(), acc.begin());
    std::array<double, 8> c = binomials;
    if (round % 7 == 0) c[rng() % 8] = 0.0;
    // Rounds divisible by both 7 and 11 change two coefficients, or one twice if the indices
    // coincide; the infinity then wins.
    if (round % 11 == 0) c[rng() % 8] = kInf;
    const F64Interval w = round % 13 == 0 ? F64Interval{0, 0} : random_intervals(rng, 1)[0];
    IntervalOctet scalar = acc;
    IntervalOctet vector = acc;
    accumulate_bernstein_lanes(pa, pb, c, scalar, w, 0);
    accumulate_bernstein_lanes(pa, pb, c, scalar, w, 4);
    accumulate_bernstein_rows_avx2(pa, pb, c, vector, w);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(same_bits(vector[i], scalar[i])) << round << " " << i;
  }
}

// Unequal lengths must end the process, even at level 0. In the last call the count of 6 exceeds
// the first slice, which holds 5. The second argument of EXPECT_DEATH is matched against the error
// output.
TEST(PackedKernelsDeathTest, RefuseMismatchedLengths) {
  std::vector<F64Interval> five(5);
  std::vector<F64Interval> six(6);
  EXPECT_DEATH(accumulate_scaled_packed(0, five, six, {1, 1}), "equal lengths");
  EXPECT_DEATH(horner_step_packed(0, six, five, {1, 1}), "equal lengths");
  EXPECT_DEATH(accumulate_symmetric_packed(0, five, six, six, 1.0), "as long as the output");
  EXPECT_DEATH(horner_step_packed_lanes_scalar(five, six, six, 6), "beyond a slice");
}

}  // namespace
}  // namespace velloran::dsp
