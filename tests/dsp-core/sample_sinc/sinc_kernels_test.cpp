/*
 * Checks the sinc summing kernels bit for bit against two scalar reference sums, one for the
 * ordered and one for the balanced reduction. Random reads supply a row selection and a left and
 * right window; the parameterised fixture caps the detected CPU features to a level, selects a
 * kernel set and compares its forms for one, two, three, four and eight positions with the
 * reference of the same reduction. Separate cases pin the level names that a feature set leads to,
 * and the last test shows that the random reads can tell the two reductions apart.
 */
#include "dsp-core/sample_sinc/sinc_kernels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/kernel_levels.hpp"

namespace velloran::dsp {
namespace {

// Compares bits, not values: float equality would accept +0 for -0 and would reject a NaN against
// an identical NaN.
bool same_pair(const SincPair& a, const SincPair& b) {
  return std::bit_cast<std::uint32_t>(a.left) == std::bit_cast<std::uint32_t>(b.left) &&
         std::bit_cast<std::uint32_t>(a.right) == std::bit_cast<std::uint32_t>(b.right);
}

// Positions with ordinary and edge fractions.
struct Reads {
  // The three vectors run in parallel: index i gives one read, its rows and its two windows of
  // kSincTaps samples. The wider kernels get a pointer to the first selection of a batch, so a
  // batch must stay adjacent here.
  std::vector<SincRowSelection> selections;
  std::vector<std::vector<float>> left;
  std::vector<std::vector<float>> right;
};

// Four rows of ones laid out as in the table (next phase +64, next step
// +513 * 64), so every blend with exact fractions is exactly 1.
const float* cancelling_rows() {
  // Built on first use and kept for the rest of the program, because selections hold a raw pointer
  // into it. With 513 phase rows of 64 taps the filled rows start at 0, 64, 32832 and 32896. The
  // rest stay zero, so stepping to a wrong neighbour row can change the sum.
  static const std::vector<float> rows = [] {
    std::vector<float> v(2 * kSincPhaseRows * kSincTaps, 0.0f);
    std::mt19937 rng(8);
    const float values[] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (std::size_t offset : {std::size_t{0}, kSincTaps, kSincPhaseRows * kSincTaps,
                               kSincPhaseRows * kSincTaps + kSincTaps}) {
      for (std::size_t k = 0; k < kSincTaps; ++k) v[offset + k] = values[rng() % 4];
    }
    return v;
  }();
  return rows.data();
}

// A negative forced_b leaves the second fraction random; 0 or 1 pins it to one end of the blend
// for the whole set of reads.
Reads random_reads(std::size_t count, std::uint64_t seed, double forced_b = -1.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  const SincCoefficientTable& table = sinc_coefficient_table();
  Reads reads;
  for (std::size_t i = 0; i < count; ++i) {
    // Stops at step 31 and phase 511 because a blend also takes the next step and the next phase
    // row: phase 511 reaches row 512, the last of 513.
    const std::size_t s = rng() % 32;
    const std::size_t n = rng() % 512;
    // Three of the five choices are the ends and the middle, so the edge blends turn up often
    // instead of almost never.
    const double fractions[] = {0.0, 1.0, 0.5, unit(rng), unit(rng)};
    const double a = fractions[rng() % 5];
    const double b = forced_b >= 0 ? forced_b : fractions[rng() % 5];
    reads.selections.push_back({table.row(s, n), a, b});
    std::vector<float> l(kSincTaps);
    std::vector<float> r(kSincTaps);
    // Every other read uses rows of small powers of two and samples of
    // +-2^60, +-1 and +-2^-20, whose sums lose whole terms depending on the
    // order of additions: a wrong order shows through the rounding to f32.
    const bool cancelling = i % 2 == 1;
    if (cancelling) {
      // These fractions and their complements, such as 0.25 and 0.75, are exact in binary, so
      // blending four ones rounds nothing and only the order of the additions can affect the sum.
      const double exact_fractions[] = {0.0, 1.0, 0.5, 0.25};
      reads.selections.back() = {cancelling_rows(), exact_fractions[rng() % 4],
                                 forced_b >= 0 ? forced_b : exact_fractions[rng() % 4]};
    }
    auto draw = [&] {
      if (!cancelling) return sample(rng);
      const float magnitudes[] = {1.0f, 0x1p-20f, 3.0f};
      return magnitudes[rng() % 3] * (rng() % 2 ? 1.0f : -1.0f);
    };
    for (auto& v : l) v = draw();
    for (auto& v : r) v = (rng() % 9 == 0) ? 0.0f : draw();
    if (cancelling) {
      // Two huge samples that cancel exactly swallow whatever was added
      // before the second of them.
      for (auto* channel : {&l, &r}) {
        // Near 2^60 neighbouring floats are at least 2^36 apart and neighbouring doubles at least
        // 2^7, so adding 1 or 3 leaves the huge value unchanged. Which small terms survive depends
        // on when the two huge ones meet.
        const std::size_t first = rng() % 64;
        std::size_t second = rng() % 64;
        // The places must differ, or the second write would replace the first and leave -2^60 with
        // nothing to cancel it. A clash at 60 gives (60 + 9) % 64 = 5.
        if (second == first) second = (first + 9) % 64;
        (*channel)[first] = 0x1p60f;
        (*channel)[second] = -0x1p60f;
      }
    }
    reads.left.push_back(l);
    reads.right.push_back(r);
  }
  return reads;
}

using LevelCase = std::tuple<KernelLevel, SincReduction>;

class SincKernelLevels : public ::testing::TestWithParam<LevelCase> {
 protected:
  // The test bodies call kernels of the chosen level, so a CPU without it has to be ruled out
  // before they start.
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(std::get<0>(GetParam())); }
  SincKernelSet kernels() const {
    // Capping the detected features lets a machine with wider instructions still exercise the
    // narrower kernels.
    const auto [level, reduction] = GetParam();
    return select_sinc_kernels(reduction, cap_cpu_features(detected_cpu_features(), level));
  }
  SincPair reference(const SincRowSelection& s, const float* l, const float* r) const {
    return std::get<1>(GetParam()) == SincReduction::Ordered ? sum_sinc_ordered_reference(s, l, r)
                                                             : sum_sinc_balanced_reference(s, l, r);
  }
};

TEST_P(SincKernelLevels, EveryWidthEqualsTheScalarDefinition) {
  const SincKernelSet set = kernels();
  for (double forced_b : {-1.0, 0.0, 1.0}) {
    // The seed term maps -1, 0 and 1 to 0, 3 and 6, which keeps it non-negative before the
    // unsigned cast and gives seeds 17, 20 and 23.
    const Reads reads = random_reads(64, 17 + static_cast<std::uint64_t>(forced_b * 3 + 3), forced_b);
    for (std::size_t base = 0; base < 64; base += 8) {
      SincWindow windows[8];
      SincPair want[8];
      for (std::size_t i = 0; i < 8; ++i) {
        windows[i] = {reads.left[base + i].data(), reads.right[base + i].data()};
        want[i] = reference(reads.selections[base + i], windows[i].left, windows[i].right);
        ASSERT_TRUE(same_pair(set.one(reads.selections[base + i], windows[i].left, windows[i].right),
                              want[i]))
            << "one position, read " << base + i;
      }
      SincPair four[8];
      set.four(&reads.selections[base], windows, four);
      set.four(&reads.selections[base + 4], windows + 4, four + 4);
      SincPair eight[8];
      set.eight(&reads.selections[base], windows, eight);
      // Asking for the next batch's rows, every count of them, leaves the
      // sums as they were.
      SincPair eight_ahead[8];
      const bool ordered = std::get<1>(GetParam()) == SincReduction::Ordered;
      // The form that asks ahead belongs to the ordered set alone; the balanced set must leave it
      // null, hence the guard on the call.
      ASSERT_EQ(set.eight_ahead != nullptr, ordered);
      if (ordered) {
        // The count base / 8 runs from 0 to 7. The last batch, at base 56, wraps round to read 0
        // and asks for 7 rows, which stays inside the 64 selections.
        set.eight_ahead(&reads.selections[base], windows, eight_ahead, &reads.selections[(base + 8) % 64], base / 8);
      }
      SincPair two[8];
      for (std::size_t i = 0; i < 8; i += 2) set.two(&reads.selections[base + i], windows + i, two + i);
      // Threes at 0, 3 and 5: the last overlaps, so every read is covered.
      SincPair three[8];
      for (const std::size_t i : {std::size_t{0}, std::size_t{3}, std::size_t{5}}) set.three(&reads.selections[base + i], windows + i, three + i);
      for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(same_pair(two[i], want[i])) << "two positions, read " << base + i;
        ASSERT_TRUE(same_pair(three[i], want[i])) << "three positions, read " << base + i;
        ASSERT_TRUE(same_pair(four[i], want[i])) << "four positions, read " << base + i;
        ASSERT_TRUE(same_pair(eight[i], want[i])) << "eight positions, read " << base + i;
        if (ordered) {
          ASSERT_TRUE(same_pair(eight_ahead[i], want[i])) << "eight positions asking ahead, read " << base + i;
        }
      }
    }
  }
}

// With equal samples a read is 0.75 times the sum of the coefficients, so this checks that rows of
// the first and last step sum to about 1.
TEST_P(SincKernelLevels, ConstantWindowReadsItsValueAndZeroIsPositive) {
  const SincKernelSet set = kernels();
  const SincCoefficientTable& table = sinc_coefficient_table();
  const std::vector<float> constant(kSincTaps, 0.75f);
  const std::vector<float> zeros(kSincTaps, 0.0f);
  for (std::size_t s : {0u, 31u}) {
    for (std::size_t n : {0u, 200u, 511u}) {
      const SincRowSelection selection{table.row(s, n), 0.0, 0.0};
      const SincPair v = set.one(selection, constant.data(), constant.data());
      EXPECT_NEAR(v.left, 0.75f, 4e-7f);
      EXPECT_EQ(v.left, v.right);
      // Negative coefficients times +0 are -0; the sum starts from +0.
      const SincPair z = set.one(selection, zeros.data(), zeros.data());
      // This comparison also holds for -0, so the sign needs the signbit checks that follow.
      EXPECT_EQ(z.left, 0.0f);
      EXPECT_FALSE(std::signbit(z.left));
      EXPECT_FALSE(std::signbit(z.right));
    }
  }
}

std::string level_case_name(const ::testing::TestParamInfo<LevelCase>& info) {
  const auto [level, reduction] = info.param;
  return std::string(kernel_level_name(level)) +
         (reduction == SincReduction::Ordered ? "_ordered" : "_balanced");
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, SincKernelLevels,
                         ::testing::Combine(::testing::Values(KernelLevel::Sse2, KernelLevel::Avx,
                                                              KernelLevel::Avx512f),
                                            ::testing::Values(SincReduction::Ordered,
                                                              SincReduction::Balanced)),
                         level_case_name);

struct NameCase {
  const char* name;
  CpuFeatures features;
  SincReduction reduction;
  std::string_view level_name;
  std::string_view eight_level_name;
};

class SincKernelNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SincKernelNames, FollowTheFeatures) {
  const NameCase& c = GetParam();
  const SincKernelSet set = select_sinc_kernels(c.reduction, c.features);
  EXPECT_EQ(set.level_name, c.level_name);
  EXPECT_EQ(set.eight_level_name, c.eight_level_name);
}

// The flags are positional, and kAvx differs from kSse2 in the second one alone. The sets are
// written by hand and the naming test calls no kernel, so its result does not depend on the CPU it
// runs on.
constexpr CpuFeatures kSse2{true, false, false, false, false, false};
constexpr CpuFeatures kAvx{true, true, false, false, false, false};
constexpr CpuFeatures kAvx512{true, true, true, true, true, true};

// With the full feature set the ordered reduction reports avx512f for eight positions only, while
// the balanced one reports it in both names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SincKernelNames,
    ::testing::Values(
        NameCase{"OrderedSse2", kSse2, SincReduction::Ordered, "sse2", "sse2"},
        NameCase{"OrderedAvx", kAvx, SincReduction::Ordered, "avx", "avx"},
        NameCase{"OrderedAvx512", kAvx512, SincReduction::Ordered, "avx", "avx512f"},
        NameCase{"BalancedSse2", kSse2, SincReduction::Balanced, "sse2-balanced", "sse2-balanced"},
        NameCase{"BalancedAvx", kAvx, SincReduction::Balanced, "avx-balanced", "avx-balanced"},
        NameCase{"BalancedAvx512", kAvx512, SincReduction::Balanced, "avx512f-balanced",
                 "avx512f-balanced"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reductions are two definitions; the cancelling reads tell them apart,
// which is what makes the level comparisons above able to see an order fault.
TEST(SincReductions, CancellingReadsSeparateTheTwoOrders) {
  const Reads reads = random_reads(64, 5);
  int differing = 0;
  // Starts at 1 and steps by 2 because random_reads makes the odd reads the cancelling ones. At
  // least 17 of these 32 must differ.
  for (std::size_t i = 1; i < 64; i += 2) {
    const auto* l = reads.left[i].data();
    const auto* r = reads.right[i].data();
    differing += !same_pair(sum_sinc_ordered_reference(reads.selections[i], l, r),
                            sum_sinc_balanced_reference(reads.selections[i], l, r));
  }
  EXPECT_GT(differing, 16);
}

}  // namespace
}  // namespace velloran::dsp
