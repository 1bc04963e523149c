/*
 * Tests a split-array radix-2 FFT that works from a prepared plan holding the bit-reversal swap
 * list and the cosine and sine tables. The helpers that build the plan are checked first, then its
 * layout and size limits, and then the forward and inverse transforms that run in place on
 * separate real and imaginary arrays. FFTW serves as the numerical reference in both float and
 * double. The forward transform is unscaled and the inverse divides by the length, so the FFTW
 * comparison has to rescale.
 */
#include "fft-core/prepared_fft.hpp"

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::fft {
namespace {

TEST(BitReversalSwaps, ListsEachExchangeOnce) {
  std::vector<SwapPair> swaps;
  list_bit_reversal_swaps(swaps, 3, 0, 8);
  // In three bits, 1 (001) pairs with 4 (100) and 3 (011) with 6 (110). The indices 0, 2, 5 and 7
  // read the same reversed and need no swap.
  EXPECT_EQ(swaps, (std::vector<SwapPair>{{1, 4}, {3, 6}}));
  swaps.clear();
  list_bit_reversal_swaps(swaps, 1, 0, 2);
  EXPECT_TRUE(swaps.empty());
  // A range appends only its own indices, after what is already there.
  swaps = {{9, 9}};
  list_bit_reversal_swaps(swaps, 4, 2, 6);
  // Indices 2 to 5 are scanned in four bits. 2 gives 4, 3 gives 12 and 5 gives 10, while 4 is
  // skipped because its partner 2 is smaller. Listing a pair from its lower index keeps split
  // ranges from swapping it twice.
  EXPECT_EQ(swaps, (std::vector<SwapPair>{{9, 9}, {2, 4}, {3, 12}, {5, 10}}));
  EXPECT_EQ(reverse_low_bits(1, 32), 0x80000000u);
  EXPECT_EQ(reverse_low_bits(0x12345678u, 32), 0x1e6a2c48u);
}

TEST(BitReversalSwaps, AppliedTwiceRestoreTheOrderForEverySize) {
  for (unsigned bits = 1; bits <= 12; ++bits) {
    const std::uint32_t n = 1u << bits;
    std::vector<SwapPair> swaps;
    list_bit_reversal_swaps(swaps, bits, 0, n);
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    for (const auto& s : swaps) std::swap(order[s.i], order[s.j]);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(order[i], reverse_low_bits(i, bits));
    // Indices that read the same reversed stay put, and there are 2^ceil(bits / 2) of them. For 3
    // bits that leaves (8 - 4) / 2 = 2 swaps, for 10 bits (1024 - 32) / 2 = 496.
    EXPECT_EQ(swaps.size(), (n - (1u << ((bits + 1) / 2))) / 2) << bits;
  }
}

struct LayoutCase {
  std::uint64_t n;
  std::vector<SwapPair> swaps;  // empty: only the count is checked
  std::size_t swap_count;
};

class PlanLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PlanLayout, HoldsExactlySizedTablesAndStageRuns) {
  const LayoutCase& c = GetParam();
  const auto plan = prepare_fft<double>(c.n);
  EXPECT_EQ(plan.size, c.n);
  // The stages need n/2 + n/4 + ... + 1 = n - 1 twiddles in total. Matching capacity shows that
  // the tables were sized up front and carry no spare room.
  ASSERT_EQ(plan.cosines.size(), c.n - 1);
  ASSERT_EQ(plan.sines.size(), c.n - 1);
  EXPECT_EQ(plan.cosines.capacity(), c.n - 1);
  EXPECT_EQ(plan.swaps.size(), c.swap_count);
  EXPECT_EQ(plan.swaps.capacity(), c.swap_count);
  if (!c.swaps.empty()) {
    EXPECT_EQ(plan.swaps, c.swaps);
  }
  // The stage of half-width h holds the angles of a size-2h transform.
  for (std::size_t h = 1; h < c.n; h *= 2) {
    for (std::size_t j = 0; j < h; ++j) {
      // Stage h starts at n - 2h, so the widest stage comes first. For n = 8 and h = 2 the run
      // starts at 4, and its entry j = 1 (index 5) must equal entry 2 of the first run, a quarter
      // turn in both cases.
      const std::size_t source = j * (c.n / (2 * h));
      EXPECT_EQ(plan.cosines[c.n - 2 * h + j], plan.cosines[source]);
      EXPECT_EQ(plan.sines[c.n - 2 * h + j], plan.sines[source]);
    }
  }
  EXPECT_EQ(plan.cosines[0], 1.0);
  EXPECT_EQ(plan.sines[0], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlanLayout,
                         ::testing::Values(LayoutCase{2, {}, 0}, LayoutCase{8, {{1, 4}, {3, 6}}, 2},
                                           LayoutCase{16, {}, 6}, LayoutCase{32, {}, 12},
                                           LayoutCase{1024, {}, 496}),
                         [](const auto& info) { return fmt::format("N{}", info.param.n); });

TEST(PlanLayout, TwiddlesAreTheSingleAndDoubleAnglesOfTheirPrecision) {
  const auto d = prepare_fft<double>(8);
  const auto f = prepare_fft<float>(8);
  for (int i = 0; i < 4; ++i) {
    const double angle = i * 6.283185307179586 / 8.0;
    EXPECT_EQ(d.cosines[i], std::cos(angle));
    EXPECT_EQ(d.sines[i], std::sin(angle));
    // The float angle is formed wholly in float, so the float table is not the double table
    // rounded down. The comparisons are exact, which makes the constant and the order of
    // multiplying and dividing part of the contract.
    const float angle_f = static_cast<float>(i) * 6.2831855f / 8.0f;
    EXPECT_EQ(f.cosines[i], std::cos(angle_f));
    EXPECT_EQ(f.sines[i], std::sin(angle_f));
  }
}

class SizeGateDeathTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SizeGateDeathTest, RefusesSizesThatAreNotPowersOfTwo) {
  EXPECT_DEATH(prepare_fft<double>(GetParam()), "FFT size must be a power of two >= 2");
  EXPECT_DEATH(prepare_fft<float>(GetParam()), "FFT size must be a power of two >= 2");
}

// 1 is a power of two but lies below the minimum of 2. The other values are not powers of two.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeGateDeathTest, ::testing::Values(0, 1, 3, 6, 1023),
                         [](const auto& info) { return fmt::format("N{}", info.param); });

// The largest sizes would need tens of gigabytes of tables, so the gate is
// tested on its own.
TEST(SizeGateDeathTest, BitReversalTableTakesUpTo32Bits) {
  // With 2^32 points the highest index is 2^32 - 1, which just fills 32 bits.
  EXPECT_EQ(checked_fft_size_bits(std::uint64_t{1} << 32), 32u);
  EXPECT_EQ(checked_fft_size_bits(2), 1u);
  EXPECT_DEATH(checked_fft_size_bits(std::uint64_t{1} << 33),
               "FFT size must fit the bit-reversal table");
}

TEST(ForwardFftDeathTest, RefusesArraysOfAnotherLength) {
  const auto plan = prepare_fft<double>(8);
  std::vector<double> seven(7);
  std::vector<double> eight(8);
  std::vector<double> nine(9);
  EXPECT_DEATH(forward_fft<double>(plan, seven, seven), "plan's size");
  EXPECT_DEATH(forward_fft<double>(plan, nine, nine), "plan's size");
  // A correct first array with a wrong second one shows that both lengths are checked.
  EXPECT_DEATH(forward_fft<double>(plan, eight, nine), "plan's size");
  EXPECT_DEATH(inverse_fft<double>(plan, eight, seven), "plan's size");
}

TEST(ForwardFft, SizeTwoIsSumAndDifference) {
  const auto plan = prepare_fft<double>(2);
  std::vector<double> re{3, 5};
  std::vector<double> im{1, -2};
  forward_fft(plan, re, im);
  // (3 + i) + (5 - 2i) = 8 - i and (3 + i) - (5 - 2i) = -2 + 3i. The inverse of the same input
  // gives these values halved.
  EXPECT_EQ(re, (std::vector<double>{8, -2}));
  EXPECT_EQ(im, (std::vector<double>{-1, 3}));
  re = {3, 5};
  im = {1, -2};
  inverse_fft<double>(plan, re, im);
  EXPECT_EQ(re, (std::vector<double>{4, -1}));
  EXPECT_EQ(im, (std::vector<double>{-0.5, 1.5}));
}

TEST(ForwardFft, ImpulseAndConstant) {
  const std::size_t n = 64;
  const auto plan = prepare_fft<double>(n);
  std::vector<double> re(n, 0.0);
  std::vector<double> im(n, 0.0);
  re[0] = 1;
  forward_fft<double>(plan, re, im);
  for (std::size_t k = 0; k < n; ++k) {
    // Exact equality is fair here: the zero inputs contribute nothing, so the leading 1 reaches
    // each bin without rounding.
    EXPECT_EQ(re[k], 1.0);
    EXPECT_EQ(im[k], 0.0);
  }
  std::fill(re.begin(), re.end(), 1.0);
  std::fill(im.begin(), im.end(), 0.0);
  forward_fft<double>(plan, re, im);
  EXPECT_EQ(re[0], double(n));
  for (std::size_t k = 1; k < n; ++k) {
    EXPECT_NEAR(re[k], 0.0, 1e-13);
    EXPECT_NEAR(im[k], 0.0, 1e-13);
  }
}

// Declared without a body, so a precision that has no specialisation below fails to compile.
template <class Real>
struct Fftw;

template <>
struct Fftw<double> {
  // Runs FFTW in place and without scaling, in the direction chosen by the inverse flag despite
  // the function's name. FFTW_ESTIMATE matters because the arrays already hold the input, and the
  // measuring planner modes may overwrite them.
  static void forward(std::vector<double>& re, std::vector<double>& im, bool inverse) {
    // Length, input stride and output stride. The zero rank and null pointer passed to the planner
    // mean one transform, not a batch.
    fftw_iodim dim{static_cast<int>(re.size()), 1, 1};
    double* r = re.data();
    double* i = im.data();
    // A split-array inverse is the forward transform with re and im swapped.
    fftw_plan plan = inverse ? fftw_plan_guru_split_dft(1, &dim, 0, nullptr, i, r, i, r, FFTW_ESTIMATE)
                             : fftw_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, r, i, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
  }
};

template <>
struct Fftw<float> {
  // Single precision has its own fftwf_ types and functions, so this repeats the double version
  // rather than sharing it.
  static void forward(std::vector<float>& re, std::vector<float>& im, bool inverse) {
    fftwf_iodim dim{static_cast<int>(re.size()), 1, 1};
    float* r = re.data();
    float* i = im.data();
    fftwf_plan plan = inverse
                          ? fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, i, r, i, r, FFTW_ESTIMATE)
                          : fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, r, i, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
  }
};

template <class Real>
class AgainstFftw : public ::testing::Test {};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(AgainstFftw, Precisions);

TYPED_TEST(AgainstFftw, ForwardAndInverseAgreeAtEverySize) {
  using Real = TypeParam;
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double eps = std::numeric_limits<Real>::epsilon();
  for (unsigned bits = 1; bits <= 13; ++bits) {
    const std::size_t n = std::size_t{1} << bits;
    const auto plan = prepare_fft<Real>(n);
    std::vector<Real> re(n);
    std::vector<Real> im(n);
    double norm = 0;
    for (std::size_t k = 0; k < n; ++k) {
      re[k] = static_cast<Real>(unit(rng));
      // Odd powers of two get purely real input and even powers get complex input, so both kinds
      // are covered.
      im[k] = bits % 2 ? Real(0) : static_cast<Real>(unit(rng));
      norm += double(re[k]) * re[k] + double(im[k]) * im[k];
    }
    norm = std::sqrt(norm);
    for (bool inverse : {false, true}) {
      std::vector<Real> ours_re = re;
      std::vector<Real> ours_im = im;
      std::vector<Real> ref_re = re;
      std::vector<Real> ref_im = im;
      if (inverse) {
        inverse_fft<Real>(plan, ours_re, ours_im);
      } else {
        forward_fft<Real>(plan, ours_re, ours_im);
      }
      Fftw<Real>::forward(ref_re, ref_im, inverse);
      // FFTW leaves its inverse unscaled, so the reference is divided by n to match inverse_fft.
      const double scale = inverse ? 1.0 / double(n) : 1.0;
      // Radix-2 error grows with log2 N relative to the input's norm.
      const double tolerance = 2.0 * eps * bits * norm * scale;
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_NEAR(ours_re[k], ref_re[k] * scale, tolerance) << "N " << n << " k " << k;
        ASSERT_NEAR(ours_im[k], ref_im[k] * scale, tolerance) << "N " << n << " k " << k;
      }
    }
  }
}

TYPED_TEST(AgainstFftw, ForwardThenInverseReturnsTheInput) {
  using Real = TypeParam;
  const std::size_t n = 4096;
  const auto plan = prepare_fft<Real>(n);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Real> re(n);
  std::vector<Real> im(n);
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = static_cast<Real>(unit(rng));
    im[k] = static_cast<Real>(unit(rng));
  }
  std::vector<Real> r = re;
  std::vector<Real> i = im;
  forward_fft<Real>(plan, r, i);
  inverse_fft<Real>(plan, r, i);
  // 12 is log2 of 4096. The bound comes to about 1.1e-13 for double and 5.7e-5 for float, on
  // inputs no larger than 1.
  const double tolerance = 40.0 * std::numeric_limits<Real>::epsilon() * 12;
  for (std::size_t k = 0; k < n; ++k) {
    ASSERT_NEAR(r[k], re[k], tolerance);
    ASSERT_NEAR(i[k], im[k], tolerance);
  }
}

TEST(ForwardFft, TransformsAllocateNothing) {
  const auto plan = prepare_fft<float>(1024);
  std::vector<float> re(1024, 0.5f);
  std::vector<float> im(1024, 0.0f);
  // Opened after the plan and vectors exist, so their own allocations stay out of the count.
  const velloran::test::AllocationScope counter;
  forward_fft<float>(plan, re, im);
  inverse_fft<float>(plan, re, im);
  EXPECT_EQ(counter.allocations(), 0u);
  // The counter sees allocations on this thread.
  std::vector<int> probe(3);
  // Without this check, a counter stuck at zero would let the test pass.
  EXPECT_EQ(counter.allocations(), 1u);
}

}  // namespace
}  // namespace velloran::fft
