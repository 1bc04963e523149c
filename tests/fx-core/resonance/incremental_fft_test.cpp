// The sliced FFT against numpy's transform, against the prepared one-shot
// transform, and its bounded work per call.

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/resonance/incremental_fft.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

struct SizeCase {
  std::string name;
  std::uint64_t n;
};
class IncrementalFftReference : public ::testing::TestWithParam<SizeCase> {};

TEST_P(IncrementalFftReference, MatchesNumpyWithBudget128) {
  const std::uint64_t n = GetParam().n;
  const fft::PreparedFft<float> plan = fft::prepare_fft<float>(n);
  // The drawn values themselves don't matter, since the same input goes to the reference script;
  // the fixed seed keeps runs repeatable.
  std::mt19937 engine(7);
  std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
  std::vector<float> re(n), im(n);
  std::string input = fmt::format("{}\n", n);
  for (auto& v : re) v = draw(engine);
  for (auto& v : im) v = draw(engine);
  // Nine significant digits are enough for a float to survive the trip through text unchanged.
  for (const float v : re) input += fmt::format("{:.9g}\n", v);
  for (const float v : im) input += fmt::format("{:.9g}\n", v);

  FftCursor cursor;
  std::uint64_t calls = 0;
  while (!advance_fft(plan, re, im, cursor, 128)) ++calls;
  // The loop doesn't count the call that returned true, so it is added here.
  ++calls;
  // One unit of work is one swap or one butterfly, with n/2 butterflies in each of log2(n) stages.
  // For n = 256 that is 120 + 128 * 8 = 1144 units, so 9 calls of 128.
  const std::uint64_t work = fft_size_record(n).swap_count + (n / 2) * static_cast<std::uint64_t>(std::countr_zero(n));
  // The budget carries from the swaps into the butterflies and across stages.
  EXPECT_EQ(calls, (work + 127) / 128);

  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_FFT_REFERENCE_SCRIPT));
  const test::ProgramRun run = test::run_program(command, input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> want = test::parse_numbers(run.output);
  // The reply holds n real parts followed by n imaginary parts; a short one must stop the test
  // before the indexing below.
  ASSERT_EQ(want.size(), 2 * n);
  double peak = 0;
  // The tolerance scales with the largest bin, because rounding error in a bin follows the size of
  // the whole transform and not that bin's own value.
  for (std::uint64_t k = 0; k < n; ++k) peak = std::max(peak, std::hypot(want[k], want[n + k]));
  for (std::uint64_t k = 0; k < n; ++k) {
    ASSERT_NEAR(re[k], want[k], 1e-4 * peak) << k;
    ASSERT_NEAR(im[k], want[n + k], 1e-4 * peak) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IncrementalFftReference,
                         ::testing::Values(SizeCase{"N256", 256}, SizeCase{"N2048", 2048}),
                         [](const auto& info) { return info.param.name; });

TEST(IncrementalFft, OneLargeBudgetEqualsThePreparedTransform) {
  for (const std::uint64_t n : {2u, 8u, 512u}) {
    const fft::PreparedFft<float> plan = fft::prepare_fft<float>(n);
    std::vector<float> re(n), im(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      re[i] = static_cast<float>((i * 37) % 11) - 5.0f;
      im[i] = static_cast<float>((i * 13) % 7) - 3.0f;
    }
    // Both transforms work in place, so the reference needs its own copy of the input.
    std::vector<float> want_re = re, want_im = im;
    fft::forward_fft(plan, want_re, want_im);
    FftCursor cursor;
    EXPECT_TRUE(advance_fft(plan, re, im, cursor, 1u << 20)) << n;
    // Exact equality, with no tolerance: slicing must not change the arithmetic or its rounding.
    EXPECT_EQ(re, want_re) << n;
    EXPECT_EQ(im, want_im) << n;
    // After completion a call does nothing.
    EXPECT_TRUE(advance_fft(plan, re, im, cursor, 5));
    EXPECT_EQ(re, want_re);
  }
}

TEST(IncrementalFft, SizeTwoIsOneButterflyAndSlicesAreBounded) {
  EXPECT_EQ(fft_size_record(2).swap_count, 0u);
  // Indices whose bit pattern reads the same reversed stay put, and the rest swap in pairs. With 8
  // bits there are 16 such indices, so (256 - 16) / 2 = 120; with 11 bits there are 64.
  EXPECT_EQ(fft_size_record(256).swap_count, 120u);
  EXPECT_EQ(fft_size_record(2048).swap_count, (2048u - 64u) / 2);
  const fft::PreparedFft<float> plan = fft::prepare_fft<float>(2);
  std::vector<float> re = {1, 2}, im = {0, 0};
  FftCursor cursor;
  // The call that spends the last unit of work already reports completion; no extra call is needed
  // to notice it.
  EXPECT_TRUE(advance_fft(plan, re, im, cursor, 1));
  EXPECT_EQ(re, (std::vector<float>{3, -1}));
  // Budget 1 on n = 8: 2 swaps then 12 butterflies, one per call.
  const fft::PreparedFft<float> eight = fft::prepare_fft<float>(8);
  std::vector<float> r8(8, 1.0f), i8(8, 0.0f);
  FftCursor c8;
  int calls = 1;
  while (!advance_fft(eight, r8, i8, c8, 1)) ++calls;
  EXPECT_EQ(calls, 14);
  // Bin 0 is the sum of the eight ones.
  EXPECT_EQ(r8[0], 8.0f);
}

}  // namespace
}  // namespace velloran::fx
