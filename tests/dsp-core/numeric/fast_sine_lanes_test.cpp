// The fast sine on a vector of lanes gives the batch's bits, lane for lane,
// at the batch's level with the same fusing: a kernel that takes its sines
// inside its own pass relies on the batch's error bound for them.

#include "dsp-core/numeric/fast_sine_lanes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/numeric/sine.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace velloran::dsp {
namespace {

using Two = double __attribute__((vector_size(16)));
using Four = double __attribute__((vector_size(32)));
using Eight = double __attribute__((vector_size(64)));

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Each lane kernel: sines and cosines of n arguments (n a multiple of
// eight), the batch semantics or only the in-range part.
using LaneKernel = void (*)(const double*, double*, double*, std::size_t, bool);

// Runs one lane kernel over the arrays, a whole vector at a time. There is no loop for a
// remainder, so n must be a multiple of the width. The forced inlining compiles the body with the
// instruction set of the calling function, which is what makes each wrapper below a different
// kernel.
template <typename V, typename MulAdd>
inline __attribute__((always_inline)) void lanes_body(const double* x, double* s, double* c, std::size_t n,
                                                      bool in_range_only, MulAdd mul_add) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
  for (std::size_t i = 0; i < n; i += kWidth) {
    V v;
    // Copying through memcpy lets the arrays have any alignment, where reading through a vector
    // pointer would require the vector's own.
    std::memcpy(&v, x + i, sizeof v);
    V sn;
    V cs;
    if (in_range_only) {
      // This form is meant for arguments inside the range only; the test does not compare what it
      // gives for others.
      fast_sine::sine_cosine_in_range<true>(v, sn, cs, mul_add);
    } else {
      fast_sine::sine_cosine_lanes<true>(v, sn, cs, mul_add);
    }
    std::memcpy(s + i, &sn, sizeof sn);
    std::memcpy(c + i, &cs, sizeof cs);
  }
}

// The multiply-add of the unfused kernels, written as a product followed by a sum. The fused
// functors below round once instead of twice, so their results can differ in the last bit.
struct Plain {
  template <typename V>
  inline __attribute__((always_inline)) V operator()(const V& a, const V& b, const V& c) const {
    return a * b + c;
  }
};

// Four doubles are wider than one SSE2 register, so the compiler splits each operation into
// smaller ones. The results per lane must not change by that.
void lanes_sse2(const double* x, double* s, double* c, std::size_t n, bool only) {
  lanes_body<Four>(x, s, c, n, only, Plain{});
}
void lanes_sse2_two(const double* x, double* s, double* c, std::size_t n, bool only) {
  lanes_body<Two>(x, s, c, n, only, Plain{});
}

#if defined(__x86_64__) && !defined(__clang__)
// The target attribute lets this one function use AVX while the rest of the file keeps the
// baseline, so it may run only after the processor check in the test.
__attribute__((target("avx"))) void lanes_avx(const double* x, double* s, double* c, std::size_t n, bool only) {
  lanes_body<Four>(x, s, c, n, only, Plain{});
}
__attribute__((target("avx2"))) void lanes_avx2(const double* x, double* s, double* c, std::size_t n, bool only) {
  lanes_body<Four>(x, s, c, n, only, Plain{});
}
// The casts between the generic vector type and the intrinsic type keep the bits and convert no
// values.
struct Fused4 {
  inline __attribute__((target("avx2,fma"))) Four operator()(const Four& a, const Four& b, const Four& c) const {
    return (Four)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
  }
};
// The flatten attribute inlines the calls made in here, the multiply-add functor included, so that
// the whole pass is compiled for AVX2 with FMA.
__attribute__((target("avx2,fma"), flatten)) void lanes_avx2_fma(const double* x, double* s, double* c,
                                                                 std::size_t n, bool only) {
  lanes_body<Four>(x, s, c, n, only, Fused4{});
}
struct Fused8 {
  inline __attribute__((target("avx512f"))) Eight operator()(const Eight& a, const Eight& b, const Eight& c) const {
    return (Eight)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
  }
};
// At eight lanes, one step consumes a full group of the padded arguments, which is why they are
// padded to a multiple of eight.
__attribute__((target("avx512f"), flatten)) void lanes_avx512_fma(const double* x, double* s, double* c,
                                                                  std::size_t n, bool only) {
  lanes_body<Eight>(x, s, c, n, only, Fused8{});
}
#endif

// The level and the fused flag choose the batch kernel that gives the expected bits; the function
// pointer is the lane kernel held against it.
struct LanesCase {
  const char* name;
  KernelLevel level;
  bool fused;
  LaneKernel kernel;
};

// The two SSE2 rows share one batch kernel and differ only in the number of lanes, so they show
// that the width does not affect the result.
const LanesCase kCases[] = {
    {"Sse2FourLanes", KernelLevel::Sse2, false, lanes_sse2},
    {"Sse2TwoLanes", KernelLevel::Sse2, false, lanes_sse2_two},
#if defined(__x86_64__) && !defined(__clang__)
    {"Avx", KernelLevel::Avx, false, lanes_avx},
    {"Avx2", KernelLevel::Avx2, false, lanes_avx2},
    {"Avx2Fused", KernelLevel::Avx2, true, lanes_avx2_fma},
    {"Avx512fFusedEightLanes", KernelLevel::Avx512f, true, lanes_avx512_fma},
#endif
};

// Ordinary arguments in every quadrant, the doubles around multiples of
// pi/2 and around the end of the range, and the arguments the batch gives
// NaN for; padded with zeros to a whole number of eight.
std::vector<double> lane_arguments() {
  std::vector<double> xs;
  // Covers about -49 to 49, some 31 quarter turns to each side. The term with i % 11 breaks the
  // even spacing.
  for (int i = -4000; i <= 4000; ++i) xs.push_back(i * 0.0123456789 + 0.000987 * (i % 11));
  const double half_pi = 1.5707963267948966;
  for (double centre : {half_pi, 3.0 * half_pi, 1000.0 * half_pi, 667543.0 * half_pi, kFastSineRange}) {
    double x = centre;
    // Steps back four doubles so that the nine values pushed next run from four below the centre
    // to four above it, each with both signs.
    for (int step = 0; step < 4; ++step) x = std::nextafter(x, 0.0);
    for (int step = 0; step < 9; ++step, x = std::nextafter(x, kInf)) {
      xs.push_back(x);
      xs.push_back(-x);
    }
  }
  xs.insert(xs.end(), {0.0, -0.0, 0x1p-1074, -0x1p-1022, 1e-300, kInf, -kInf, kNan, -1.0e300, 2.0 * kFastSineRange});
  while (xs.size() % 8 != 0) xs.push_back(0.0);
  return xs;
}

class FastSineLanes : public ::testing::TestWithParam<LanesCase> {};

TEST_P(FastSineLanes, GiveTheBatchsBitsLaneForLane) {
  const LanesCase& c = GetParam();
  // The processor check comes first, and a fused kernel needs the second check as well, since the
  // level alone does not promise one.
  if (!cpu_supports(c.level) || (c.fused && !sine_has_fused_kernel(c.level))) {
    GTEST_SKIP() << "this processor lacks the " << kernel_level_name(c.level) << " kernel";
  }
  const std::vector<double> xs = lane_arguments();
  const std::size_t n = xs.size();
  std::vector<double> want_s(n), want_c(n), s(n), co(n), in_s(n), in_c(n);
  fast_sine_cosine_batch_at(c.level, c.fused, xs.data(), want_s.data(), want_c.data(), n);
  // The same arguments go through the full form and then the in-range form, each into its own
  // arrays, so both can be compared with one batch result.
  c.kernel(xs.data(), s.data(), co.data(), n, false);
  c.kernel(xs.data(), in_s.data(), in_c.data(), n, true);
  // Thirteen arguments lie outside: the four doubles just above the range with both signs, then
  // two infinities, a NaN, -1.0e300 and twice the range.
  std::size_t outside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = xs[i];
    // Comparing bits rather than values makes equal NaNs pass and tells 0.0 from -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(s[i]), std::bit_cast<std::uint64_t>(want_s[i])) << std::hexfloat << x;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(co[i]), std::bit_cast<std::uint64_t>(want_c[i])) << std::hexfloat << x;
    // The negated comparison is also true for NaN, which a plain test for greater would let
    // through.
    if (!(std::fabs(x) <= kFastSineRange)) {
      ++outside;
      continue;
    }
    ASSERT_EQ(std::bit_cast<std::uint64_t>(in_s[i]), std::bit_cast<std::uint64_t>(want_s[i])) << std::hexfloat << x;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(in_c[i]), std::bit_cast<std::uint64_t>(want_c[i])) << std::hexfloat << x;
  }
  // The range's edge and the non-finite arguments are all there.
  EXPECT_EQ(outside, 4u + 4u + 5u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastSineLanes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The range test the kernels take in place of each lane's NaN.
TEST(FastSineLanes, InRangeHoldsUpToTheRangeAndNotForNan) {
  struct Row {
    double x;
    bool inside;
  };
  const Row rows[] = {{0.0, true},
                      {-0.0, true},
                      {kFastSineRange, true},
                      {-kFastSineRange, true},
                      {std::nextafter(kFastSineRange, kInf), false},
                      {-std::nextafter(kFastSineRange, kInf), false},
                      {kInf, false},
                      {kNan, false}};
  for (const Row& r : rows) {
    // The argument sits in lanes 0 and 2 with zeros between, so lane 1 must stay in range even
    // when its neighbours are not.
    const Four v = {r.x, 0.0, r.x, 0.0};
    const auto m = fast_sine::in_range(v);
    // A vector comparison gives an integer mask per lane, nonzero where it holds, so the test asks
    // only for nonzero.
    EXPECT_EQ(m[0] != 0, r.inside) << r.x;
    EXPECT_EQ(m[2] != 0, r.inside) << r.x;
    EXPECT_NE(m[1], 0);
  }
}

}  // namespace
}  // namespace velloran::dsp
