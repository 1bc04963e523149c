#include "dsp-core/numeric/sine.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "dsp-core/cpu/cpu_features.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The ranges the oscillators give (a few cycles of phase plus modulation)
// densely, then tiny arguments, the doubles around multiples of pi/2,
// a sweep up to the end of the fast reduction and beyond it.
std::vector<double> finite_arguments() {
  std::vector<double> xs;
  for (int i = -65536; i <= 65536; ++i) xs.push_back(i / 1024.0 + 0.000123456789 * (i % 7));
  for (double x : {0x1p-1074, 0x1p-1022, 1e-300, 1e-20, 0x1p-28, 0x1p-27, 0x1.fffffffffffffp-28, 0x1p-26, 1e-8,
                   1e-5, 0.1}) {
    xs.push_back(x);
    xs.push_back(-x);
  }
  xs.push_back(0.0);
  xs.push_back(-0.0);
  const double half_pi = 1.5707963267948966;
  for (int k = 1; k <= 4096; k = k < 64 ? k + 1 : k * 2 + 1) {
    double x = k * half_pi;
    for (int step = 0; step < 3; ++step) x = std::nextafter(x, 0.0);
    for (int step = 0; step < 7; ++step) {
      xs.push_back(x);
      xs.push_back(-x);
      x = std::nextafter(x, kInf);
    }
  }
  // Doubles nearest the multiples of pi/2 known to come close to them.
  for (double x : {0x1.921fb54442d18p+0, 0x1.921fb54442d18p+1, 0x1.921fb54442d18p+2, 0x1.2d97c7f3321d2p+2,
                   0x1.5fdbbe9bba775p+2, 0x1.6a09e667f3bcdp-1, 6381956970095103.0 * 0x1p-30}) {
    xs.push_back(x);
    xs.push_back(-x);
  }
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const double u = static_cast<double>(seed >> 11) * 0x1p-53;
    xs.push_back((2.0 * u - 1.0) * 1.0e6);
  }
  for (double x : {999999.9999999999, 1.0e6, 1.0000000000000002e6, 1.0e7, 1.0e22, 0x1p1000, 1.7976931348623157e308}) {
    xs.push_back(x);
    xs.push_back(-x);
  }
  return xs;
}

struct Reference {
  double sin_hi;
  double sin_lo;
  double cos_hi;
  double cos_lo;
};

std::vector<Reference> mpmath_reference(const std::vector<double>& xs) {
  std::string input;
  char word[64];
  for (double x : xs) {
    std::snprintf(word, sizeof word, "%a\n", x);
    input += word;
  }
  const test::ProgramRun run = test::run_program(
      test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + test::shell_quote(VELLORAN_SINE_REFERENCE_SCRIPT), input);
  std::vector<Reference> out;
  if (!run.succeeded()) return out;
  const std::vector<double> numbers = test::parse_numbers(run.output);
  for (std::size_t i = 0; i + 3 < numbers.size(); i += 4) {
    out.push_back({numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3]});
  }
  return out;
}

// |y - (hi + lo)| in units of the last place of hi (the spacing at 2^-1074
// for results that round to zero).
double ulps(double y, double hi, double lo) {
  const double spacing = hi == 0.0 ? 0x1p-1074 : std::nextafter(std::fabs(hi), kInf) - std::fabs(hi);
  return std::fabs((y - hi) - lo) / spacing;
}

struct Errors {
  double ours_sin = 0.0;
  double libm_sin = 0.0;
  double ours_cos = 0.0;
  double libm_cos = 0.0;
  std::size_t ours_misrounded = 0;
  std::size_t libm_misrounded = 0;
};

TEST(SineTest, ErrorAgainstMpmathIsAtMostTheCLibrarys) {
  const std::vector<double> xs = finite_arguments();
  const std::vector<Reference> reference = mpmath_reference(xs);
  ASSERT_EQ(reference.size(), xs.size()) << "mpmath reference did not run";
  std::vector<double> sines(xs.size());
  std::vector<double> pair_sines(xs.size());
  std::vector<double> cosines(xs.size());
  sine_batch(xs.data(), sines.data(), xs.size());
  sine_cosine_batch(xs.data(), pair_sines.data(), cosines.data(), xs.size());
  Errors e;
  double worst_x = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const Reference& r = reference[i];
    const double ours = ulps(sines[i], r.sin_hi, r.sin_lo);
    if (ours > e.ours_sin) worst_x = xs[i];
    e.ours_sin = std::max(e.ours_sin, ours);
    e.libm_sin = std::max(e.libm_sin, ulps(std::sin(xs[i]), r.sin_hi, r.sin_lo));
    e.ours_cos = std::max(e.ours_cos, ulps(cosines[i], r.cos_hi, r.cos_lo));
    e.libm_cos = std::max(e.libm_cos, ulps(std::cos(xs[i]), r.cos_hi, r.cos_lo));
    e.ours_misrounded += sines[i] != r.sin_hi;
    e.libm_misrounded += std::sin(xs[i]) != r.sin_hi;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(pair_sines[i]), std::bit_cast<std::uint64_t>(sines[i])) << xs[i];
  }
  std::printf("%zu arguments; largest error in ulps: sin %.6f (C library %.6f, at %a), cos %.6f (C library %.6f); "
              "sines not the nearest double: %zu (C library %zu)\n",
              xs.size(), e.ours_sin, e.libm_sin, worst_x, e.ours_cos, e.libm_cos, e.ours_misrounded,
              e.libm_misrounded);
  EXPECT_LE(e.ours_sin, e.libm_sin);
  EXPECT_LE(e.ours_cos, e.libm_cos);
  EXPECT_LE(e.ours_misrounded, e.libm_misrounded);
}

TEST(SineTest, NonFiniteArgumentsGiveNan) {
  const double xs[] = {kInf, -kInf, kNan, 1.0};
  double sines[4];
  double cosines[4];
  sine_cosine_batch(xs, sines, cosines, 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isnan(sines[i])) << xs[i];
    EXPECT_TRUE(std::isnan(cosines[i])) << xs[i];
    EXPECT_TRUE(std::isnan(sine(xs[i]))) << xs[i];
  }
  EXPECT_EQ(sines[3], sine(1.0));
}

struct LevelCase {
  const char* name;
  KernelLevel level;
};

class SineLevelTest : public ::testing::TestWithParam<LevelCase> {};

// A mix of the reduction's paths: tiny, ordinary, every quadrant, beyond
// the fast range and non-finite.
std::vector<double> mixed_arguments() {
  std::vector<double> xs;
  for (int i = 0; i < 40; ++i) xs.push_back(-20.0 + 1.037 * i);
  xs.insert(xs.end(), {0.0, -0.0, 1e-9, -3e-300, 2.0e6, -5.0e12, kInf, kNan, 1.5707963267948966, 3.141592653589793});
  for (int i = 0; i < 30; ++i) xs.push_back(0.3 * i * i - 40.0);
  return xs;
}

TEST_P(SineLevelTest, SameBitsForEveryBatchLengthAndLanePosition) {
  const LevelCase& c = GetParam();
  if (!cpu_supports(c.level)) GTEST_SKIP() << "this processor lacks " << kernel_level_name(c.level);
  const std::vector<double> xs = mixed_arguments();
  std::vector<double> scalar_cos(xs.size());
  {
    std::vector<double> unused(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) sine_cosine_batch_at(KernelLevel::Sse2, &xs[i], &unused[i], &scalar_cos[i], 1);
  }
  std::vector<double> s(xs.size());
  std::vector<double> sc(xs.size());
  std::vector<double> cc(xs.size());
  for (std::size_t n = 1; n <= 17; ++n) {
    for (std::size_t offset = 0; offset + n <= xs.size(); ++offset) {
      sine_batch_at(c.level, xs.data() + offset, s.data(), n);
      sine_cosine_batch_at(c.level, xs.data() + offset, sc.data(), cc.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const double x = xs[offset + i];
        const std::uint64_t want = std::bit_cast<std::uint64_t>(sine(x));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(s[i]), want) << "x " << x << " n " << n << " offset " << offset;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(sc[i]), want) << "x " << x << " n " << n << " offset " << offset;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(cc[i]), std::bit_cast<std::uint64_t>(scalar_cos[offset + i]))
            << "x " << x << " n " << n << " offset " << offset;
      }
    }
  }
  // A long batch, in place.
  std::vector<double> in_place = xs;
  sine_batch_at(c.level, in_place.data(), in_place.data(), in_place.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(in_place[i]), std::bit_cast<std::uint64_t>(sine(xs[i]))) << xs[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SineLevelTest,
                         ::testing::Values(LevelCase{"Sse2", KernelLevel::Sse2}, LevelCase{"Avx", KernelLevel::Avx},
                                           LevelCase{"Avx2", KernelLevel::Avx2},
                                           LevelCase{"Avx512f", KernelLevel::Avx512f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::dsp
