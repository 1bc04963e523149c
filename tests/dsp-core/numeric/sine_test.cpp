/*
 * Tests the sine and cosine batches in two ways: their accuracy against reference values from an
 * external mpmath script, and the agreement of the kernels bit for bit. The argument builders feed
 * both, mixing dense ordinary ranges with the places where the argument reduction changes its
 * path. The precise batches must give the same bits at every level, fused or not, and at every
 * batch length. The fast batches are held to an absolute error bound and to NaN outside their
 * range, and each kernel is compared only with itself across lengths. Kernels that the processor
 * lacks are skipped.
 */
#include "dsp-core/numeric/sine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Steps of 1/1024 from -64 to 64, with a small shift that varies with i so the arguments are not
  // all short binary fractions.
  for (int i = -65536; i <= 65536; ++i) xs.push_back(i / 1024.0 + 0.000123456789 * (i % 7));
  // The list holds 2^-27 together with the double just below it, so both sides of the boundary of
  // the path for tiny arguments are taken.
  for (double x : {0x1p-1074, 0x1p-1022, 1e-300, 1e-20, 0x1p-28, 0x1p-27, 0x1.fffffffffffffp-28, 0x1p-26, 1e-8,
                   1e-5, 0.1}) {
    xs.push_back(x);
    xs.push_back(-x);
  }
  xs.push_back(0.0);
  xs.push_back(-0.0);
  const double half_pi = 1.5707963267948966;
  // Takes each multiple up to 64, then roughly doubles: 129, 259, 519, 1039 and 2079. The next,
  // 4159, ends the loop.
  for (int k = 1; k <= 4096; k = k < 64 ? k + 1 : k * 2 + 1) {
    double x = k * half_pi;
    // Moves three doubles towards zero, so the seven values pushed next are centred on the
    // multiple.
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
  // A fixed seed makes the arguments the same on each run, so a failure can be repeated.
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The top 53 bits fill a double's precision exactly, which gives u in [0, 1) without rounding;
    // the next line spreads it over -1e6 to 1e6.
    const double u = static_cast<double>(seed >> 11) * 0x1p-53;
    xs.push_back((2.0 * u - 1.0) * 1.0e6);
  }
  for (double x : {999999.9999999999, 1.0e6, 1.0000000000000002e6, 1.0e7, 1.0e22, 0x1p1000, 1.7976931348623157e308}) {
    xs.push_back(x);
    xs.push_back(-x);
  }
  return xs;
}

// Each exact value is kept as a leading double and a small remainder, because one double could not
// resolve errors below half a unit in the last place.
struct Reference {
  double sin_hi;
  double sin_lo;
  double cos_hi;
  double cos_lo;
};

// Sends all arguments to the reference script in one run and reads back four numbers for each. A
// failed run gives an empty vector, which callers detect by comparing the sizes.
std::vector<Reference> mpmath_reference(const std::vector<double>& xs) {
  std::string input;
  char word[64];
  for (double x : xs) {
    // Hexadecimal output carries each double exactly, so the script works on the same argument as
    // the kernels.
    std::snprintf(word, sizeof word, "%a\n", x);
    input += word;
  }
  const test::ProgramRun run = test::run_program(
      test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + test::shell_quote(VELLORAN_SINE_REFERENCE_SCRIPT), input);
  std::vector<Reference> out;
  if (!run.succeeded()) return out;
  const std::vector<double> numbers = test::parse_numbers(run.output);
  // An incomplete last group is left out, so truncated output also shows up as a size mismatch.
  for (std::size_t i = 0; i + 3 < numbers.size(); i += 4) {
    out.push_back({numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3]});
  }
  return out;
}

// |y - (hi + lo)| in units of the last place of hi (the spacing at 2^-1074
// for results that round to zero).
double ulps(double y, double hi, double lo) {
  // The spacing is taken upwards from |hi|: for hi = 1.0 it is 2^-52, and for hi = 0.75 it is
  // 2^-53.
  const double spacing = hi == 0.0 ? 0x1p-1074 : std::nextafter(std::fabs(hi), kInf) - std::fabs(hi);
  // Subtracting hi first keeps the small difference accurate; adding hi and lo first would round
  // lo away.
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

// The limit is not a constant but what the C library of the running machine reaches on the same
// arguments, for the largest error and for the number of misrounded sines.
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
    // This has to come before the maximum is updated, since afterwards no new error could exceed
    // it.
    if (ours > e.ours_sin) worst_x = xs[i];
    e.ours_sin = std::max(e.ours_sin, ours);
    e.libm_sin = std::max(e.libm_sin, ulps(std::sin(xs[i]), r.sin_hi, r.sin_lo));
    e.ours_cos = std::max(e.ours_cos, ulps(cosines[i], r.cos_hi, r.cos_lo));
    e.libm_cos = std::max(e.libm_cos, ulps(std::cos(xs[i]), r.cos_hi, r.cos_lo));
    // The comparison adds 0 or 1. It counts results that differ from the reference's leading
    // double, which serves as the correctly rounded value.
    e.ours_misrounded += sines[i] != r.sin_hi;
    e.libm_misrounded += std::sin(xs[i]) != r.sin_hi;
    // The sine from the pair function must be the sine function's bits, so that callers can switch
    // between them without a change in output.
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
  // The finite 1.0 shares the batch with the non-finite values, so the last check shows that they
  // do not disturb a neighbouring element.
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

// The fused flag defaults to false, so the rows for plain kernels leave it out.
struct LevelCase {
  const char* name;
  KernelLevel level;
  bool fused = false;
};

// Skips (visibly) a kernel this processor cannot run.
bool runnable(const LevelCase& c, std::string& why) {
  // The reason is written only when the answer is false; callers pass it on to the skip message.
  if (!cpu_supports(c.level)) {
    why = std::string("this processor lacks ") + std::string(kernel_level_name(c.level));
    return false;
  }
  if (c.fused && !sine_has_fused_kernel(c.level)) {
    why = std::string("no fused kernel at ") + std::string(kernel_level_name(c.level)) + " on this processor";
    return false;
  }
  return true;
}

class SineLevelTest : public ::testing::TestWithParam<LevelCase> {};

// A mix of the reduction's paths: tiny, ordinary, every quadrant, beyond
// the fast range and non-finite.
std::vector<double> mixed_arguments() {
  std::vector<double> xs;
  // Even steps from -20 to about 20.4 pass through every quadrant with both signs.
  for (int i = 0; i < 40; ++i) xs.push_back(-20.0 + 1.037 * i);
  xs.insert(xs.end(), {0.0, -0.0, 1e-9, -3e-300, 2.0e6, -5.0e12, kInf, kNan, 1.5707963267948966, 3.141592653589793});
  // The growing steps reach about 212, so neighbouring lanes hold arguments of quite different
  // size.
  for (int i = 0; i < 30; ++i) xs.push_back(0.3 * i * i - 40.0);
  return xs;
}

// The reference is the single-argument sine, and for cosines the SSE2 kernel on batches of one.
// Every level, fused or not, has to give those same bits.
TEST_P(SineLevelTest, SameBitsForEveryBatchLengthAndLanePosition) {
  const LevelCase& c = GetParam();
  std::string why;
  if (!runnable(c, why)) GTEST_SKIP() << why;
  const std::vector<double> xs = mixed_arguments();
  std::vector<double> scalar_cos(xs.size());
  {
    std::vector<double> unused(xs.size());
    // The cosine reference is taken one element at a time, so that no neighbour can influence it;
    // the sine half of the pair is discarded.
    for (std::size_t i = 0; i < xs.size(); ++i) sine_cosine_batch_at(KernelLevel::Sse2, &xs[i], &unused[i], &scalar_cos[i], 1);
  }
  std::vector<double> s(xs.size());
  std::vector<double> sc(xs.size());
  std::vector<double> cc(xs.size());
  // Lengths up to 17 cover two full groups of eight lanes plus one left over, along with every
  // shorter remainder.
  for (std::size_t n = 1; n <= 17; ++n) {
    // Sliding the start by one element puts each argument in different lanes and next to different
    // neighbours.
    for (std::size_t offset = 0; offset + n <= xs.size(); ++offset) {
      sine_batch_at(c.level, c.fused, xs.data() + offset, s.data(), n);
      sine_cosine_batch_at(c.level, c.fused, xs.data() + offset, sc.data(), cc.data(), n);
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
  // Input and output are the same array, so a kernel must read its elements before it overwrites
  // them, also where it handles the tail.
  sine_batch_at(c.level, c.fused, in_place.data(), in_place.data(), in_place.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(in_place[i]), std::bit_cast<std::uint64_t>(sine(xs[i]))) << xs[i];
  }
}

// Every kernel: each level with plain products, and the fused clones.
const LevelCase kKernels[] = {
    {"Sse2", KernelLevel::Sse2},
    {"Avx", KernelLevel::Avx},
    {"Avx2", KernelLevel::Avx2},
    {"Avx2Fused", KernelLevel::Avx2, true},
    {"Avx512f", KernelLevel::Avx512f},
    {"Avx512fFused", KernelLevel::Avx512f, true},
};

// The same six kernels drive the dense sweep and the fast sine tests further down, so a row added
// to the table extends all three.
INSTANTIATE_TEST_SUITE_P(Levels, SineLevelTest, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments where two kernels would part if one of them rounded
// differently somewhere: dense uniform ranges, the doubles around many
// multiples of pi/2 (where the reduced argument is smallest and the
// quadrant changes), the quadrant boundaries at odd multiples of pi/4, the
// tiny path's boundary, the end of the fast reduction, and special values.
std::vector<double> sweep_arguments() {
  std::vector<double> xs;
  std::uint64_t seed = 0xd1b54a32d192ed03u;
  // The seed is captured by reference, so both uniform ranges draw from one continuing sequence
  // instead of repeating the same numbers.
  const auto uniform = [&seed](double half_width) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (static_cast<double>(seed >> 11) * 0x1p-53 * 2.0 - 1.0) * half_width;
  };
  // These two loops must stay first and keep their counts: the kernel test takes index 2000000 as
  // the place where the edge arguments start.
  for (int i = 0; i < 1000000; ++i) xs.push_back(uniform(1.0e6));
  for (int i = 0; i < 1000000; ++i) xs.push_back(uniform(6.283185307179586));
  // Adds the centre and the given number of doubles on each side, each with both signs: 18 values
  // for a count of 4.
  const auto around = [&xs](double centre, int ulps) {
    double x = centre;
    for (int i = 0; i < ulps; ++i) x = std::nextafter(x, 0.0);
    for (int i = 0; i <= 2 * ulps; ++i) {
      xs.push_back(x);
      xs.push_back(-x);
      x = std::nextafter(x, kInf);
    }
  };
  // Every multiple of pi/2 up to 4096, then every 53rd up to 1e6 (k = 29
  // gives the double nearest a multiple in the whole range).
  const double half_pi = 1.5707963267948966;
  // The last multiple below 1e6 is number 636619, as 1e6 divided by pi/2 is about 636619.8.
  for (int k = 1; k <= 636619; k = k < 4096 ? k + 1 : k + 53) {
    around(k * half_pi, 4);
    // Half a step back lands on an odd multiple of pi/4; k = 1 gives pi/4 itself.
    around((k - 0.5) * half_pi, 2);
  }
  around(0x1p-27, 64);
  around(1.0e6, 64);
  for (double x : {0.0, 0x1p-1074, 0x1p-1060, 0x1p-1022, 0x1.fffffffffffffp-1023, 1e-300, 1e-100, 1e-20, 1e-10,
                   0x1p-28, 0x1p-26, 1e7, 1e22, 1e300, 1.7976931348623157e308, kInf}) {
    xs.push_back(x);
    xs.push_back(-x);
  }
  xs.push_back(kNan);
  xs.push_back(-kNan);
  xs.push_back(std::bit_cast<double>(std::uint64_t{0x7ff0000000000123u}));  // a signalling NaN
  // A negative quiet NaN with extra payload bits. Results are compared by their bits, so the
  // kernels must also agree on what they return for it.
  xs.push_back(std::bit_cast<double>(std::uint64_t{0xfff8000000abcdefu}));
  return xs;
}

class SineKernelTest : public ::testing::TestWithParam<LevelCase> {};

// Each kernel against the SSE2 one, element by element, in long batches
// and at every short batch length from odd offsets (so each argument sits
// in many lane positions and in padded chunks).
TEST_P(SineKernelTest, SameBitsAsTheSse2KernelOverADenseSweep) {
  const LevelCase& c = GetParam();
  std::string why;
  if (!runnable(c, why)) GTEST_SKIP() << why;
  const std::vector<double> xs = sweep_arguments();
  const std::size_t n = xs.size();
  std::vector<double> want_sin(n);
  std::vector<double> want_pair_sin(n);
  std::vector<double> want_cos(n);
  sine_batch_at(KernelLevel::Sse2, false, xs.data(), want_sin.data(), n);
  sine_cosine_batch_at(KernelLevel::Sse2, false, xs.data(), want_pair_sin.data(), want_cos.data(), n);
  std::vector<double> got_sin(n);
  std::vector<double> got_pair_sin(n);
  std::vector<double> got_cos(n);
  // Long batches of 1021 elements, the first at an odd offset.
  for (std::size_t at = 0; at < n;) {
    // The first batch has 3 elements and the later ones 1021, which is 127 groups of eight plus 5,
    // so each full batch also runs the code for a remainder.
    const std::size_t m = std::min<std::size_t>(at == 0 ? 3 : 1021, n - at);
    sine_batch_at(c.level, c.fused, xs.data() + at, got_sin.data() + at, m);
    sine_cosine_batch_at(c.level, c.fused, xs.data() + at, got_pair_sin.data() + at, got_cos.data() + at, m);
    at += m;
  }
  // Compares bits, so that equal NaNs match and zeros of different sign do not.
  const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The last term checks the SSE2 kernels against each other, so sine alone and sine from the
    // pair agree in the reference too.
    const bool ok = same(got_sin[i], want_sin[i]) && same(got_pair_sin[i], want_pair_sin[i]) &&
                    same(got_cos[i], want_cos[i]) && same(want_pair_sin[i], want_sin[i]);
    // Each mismatch is counted, but only the first five are printed, which keeps a broken kernel
    // from flooding the log with millions of lines.
    if (!ok && ++mismatches <= 5) {
      ADD_FAILURE() << "x " << std::hexfloat << xs[i] << ": sin " << got_sin[i] << " (sse2 " << want_sin[i]
                    << "), cos " << got_cos[i] << " (sse2 " << want_cos[i] << ")";
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << n << " arguments";
  // Every length from 1 to 17 from odd offsets, over the arguments that
  // are not the uniform ranges (the edges) and a stretch of the latter.
  const std::size_t edges = 2000000;
  std::vector<double> s(17);
  std::vector<double> ps(17);
  std::vector<double> pc(17);
  // Starting again from zero gives the second pass its own five printed failures.
  mismatches = 0;
  for (std::size_t len = 1; len <= 17; ++len) {
    // Starts 4001 draws before the end of the uniform ranges, at the odd index 1995999. The step
    // is odd as well, so the starts alternate between odd and even, and each batch is followed by
    // len + 1 arguments that it skips.
    for (std::size_t at = edges - 4001; at + len <= n; at += 2 * len + 1) {
      sine_batch_at(c.level, c.fused, xs.data() + at, s.data(), len);
      sine_cosine_batch_at(c.level, c.fused, xs.data() + at, ps.data(), pc.data(), len);
      for (std::size_t i = 0; i < len; ++i) {
        // The expected values are those of the long SSE2 batches, so this checks that neither
        // length nor position changes a result.
        const bool ok = same(s[i], want_sin[at + i]) && same(ps[i], want_sin[at + i]) && same(pc[i], want_cos[at + i]);
        if (!ok && ++mismatches <= 5) {
          ADD_FAILURE() << "x " << std::hexfloat << xs[at + i] << " length " << std::dec << len << " offset "
                        << at;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, SineKernelTest, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// The sweep above with the fast sine's range end: the doubles around
// +-2^20 and around the multiples of pi/2 nearest it.
const std::vector<double>& fast_arguments() {
  // Built once on first use and then shared. Every test sees the same order, which the cached
  // reference depends on, as the two are matched by index.
  static const std::vector<double> xs = [] {
    std::vector<double> v = finite_arguments();
    const double half_pi = 1.5707963267948966;
    // The centre at 667543.5 quarter turns is an odd multiple of pi/4, where the quadrant changes,
    // just inside the end of the range.
    for (double centre : {kFastSineRange, 667544.0 * half_pi, 667543.5 * half_pi, 12345.0 * half_pi}) {
      double x = centre;
      for (int step = 0; step < 4; ++step) x = std::nextafter(x, 0.0);
      for (int step = 0; step < 9; ++step) {
        v.push_back(x);
        v.push_back(-x);
        x = std::nextafter(x, kInf);
      }
    }
    return v;
  }();
  return xs;
}

const std::vector<Reference>& fast_reference() {
  // The external program runs once for all the kernels that use this list. If that run fails, the
  // empty result is kept too, and each test that needs it fails on its size check.
  static const std::vector<Reference> reference = mpmath_reference(fast_arguments());
  return reference;
}

// |y - (hi + lo)|, absolute.
double absolute_error(double y, double hi, double lo) { return std::fabs((y - hi) - lo); }

// Unlike the comparison in units of the last place above, this holds the error to one absolute
// bound, which also covers the arguments beyond the fast reduction.
TEST(SineTest, BatchErrorStaysWithinItsBound) {
  const std::vector<double>& xs = fast_arguments();
  const std::vector<Reference>& reference = fast_reference();
  ASSERT_EQ(reference.size(), xs.size()) << "mpmath reference did not run";
  std::vector<double> sines(xs.size());
  std::vector<double> pair_sines(xs.size());
  std::vector<double> cosines(xs.size());
  sine_batch(xs.data(), sines.data(), xs.size());
  sine_cosine_batch(xs.data(), pair_sines.data(), cosines.data(), xs.size());
  double worst_sin = 0.0;
  double worst_cos = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    worst_sin = std::max(worst_sin, absolute_error(sines[i], reference[i].sin_hi, reference[i].sin_lo));
    worst_cos = std::max(worst_cos, absolute_error(cosines[i], reference[i].cos_hi, reference[i].cos_lo));
  }
  std::printf("%zu arguments; largest absolute error: sin %a, cos %a (bound %a)\n", xs.size(), worst_sin, worst_cos,
              kSineBatchError);
  EXPECT_LE(worst_sin, kSineBatchError);
  EXPECT_LE(worst_cos, kSineBatchError);
}

class FastSineTest : public ::testing::TestWithParam<LevelCase> {};

// Each kernel is judged against the exact values rather than against another kernel, so fused and
// plain kernels may differ as long as both stay within the bound.
TEST_P(FastSineTest, ErrorAgainstMpmathStaysWithinItsBound) {
  const LevelCase& c = GetParam();
  std::string why;
  if (!runnable(c, why)) GTEST_SKIP() << why;
  const std::vector<double>& xs = fast_arguments();
  const std::vector<Reference>& reference = fast_reference();
  ASSERT_EQ(reference.size(), xs.size()) << "mpmath reference did not run";
  const std::size_t n = xs.size();
  std::vector<double> sines(n);
  std::vector<double> pair_sines(n);
  std::vector<double> cosines(n);
  fast_sine_batch_at(c.level, c.fused, xs.data(), sines.data(), n);
  fast_sine_cosine_batch_at(c.level, c.fused, xs.data(), pair_sines.data(), cosines.data(), n);
  double worst_sin = 0.0;
  double worst_cos = 0.0;
  double worst_x = 0.0;
  std::size_t inside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = xs[i];
    // This comes before the range check, so the pair and the single function must return the same
    // bits for their NaNs as well.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(pair_sines[i]), std::bit_cast<std::uint64_t>(sines[i])) << x;
    // Here the finite list includes arguments such as 1.0e22 that the fast sine does not reduce;
    // it must answer them with NaN and not with a wrong number.
    if (!(std::fabs(x) <= kFastSineRange)) {
      EXPECT_TRUE(std::isnan(sines[i])) << std::hexfloat << x;
      EXPECT_TRUE(std::isnan(cosines[i])) << std::hexfloat << x;
      continue;
    }
    ++inside;
    const double es = absolute_error(sines[i], reference[i].sin_hi, reference[i].sin_lo);
    const double ec = absolute_error(cosines[i], reference[i].cos_hi, reference[i].cos_lo);
    // The argument is recorded before the maximum changes, since the comparison needs the old
    // value.
    if (es > worst_sin) worst_x = x;
    worst_sin = std::max(worst_sin, es);
    worst_cos = std::max(worst_cos, ec);
    // Checked for each argument, so a failure names the arguments concerned and not just the
    // largest error.
    EXPECT_LE(es, kFastSineError) << std::hexfloat << x;
    EXPECT_LE(ec, kFastSineError) << std::hexfloat << x;
  }
  std::printf("%zu arguments in range; largest absolute error in units of 2^-53: sin %.3f (at %a), cos %.3f; "
              "bound %.1f\n",
              inside, worst_sin * 0x1p53, worst_x, worst_cos * 0x1p53, kFastSineError * 0x1p53);
}

TEST_P(FastSineTest, EdgesAndNonFiniteArguments) {
  const LevelCase& c = GetParam();
  std::string why;
  if (!runnable(c, why)) GTEST_SKIP() << why;
  // Nine arguments make one full group of eight and one left over. Entries 2 to 7 are the ones
  // that must give NaN: infinities, NaNs, the first double past the range and a huge value.
  const double xs[] = {0.0, -0.0, kInf, -kInf, kNan, -kNan, std::nextafter(kFastSineRange, kInf), -1.0e300, 0x1p-1074};
  double s[std::size(xs)];
  double co[std::size(xs)];
  fast_sine_cosine_batch_at(c.level, c.fused, xs, s, co, std::size(xs));
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(co[0], 1.0);
  // This comparison holds for a zero of either sign, so the sign of the sine of -0.0 is left open.
  EXPECT_EQ(s[1], 0.0);
  EXPECT_EQ(co[1], 1.0);
  for (std::size_t i = 2; i < 8; ++i) {
    EXPECT_TRUE(std::isnan(s[i])) << xs[i];
    EXPECT_TRUE(std::isnan(co[i])) << xs[i];
  }
  // The error bound is absolute and far larger than 2^-1074, so a result of plain zero is accepted
  // here.
  EXPECT_LE(std::fabs(s[8] - 0x1p-1074), kFastSineError);
  EXPECT_EQ(co[8], 1.0);
}

// Each element alone: the same result whatever the batch's length, the
// element's place in it, and in place.
TEST_P(FastSineTest, SameResultForEveryBatchLengthAndLanePosition) {
  const LevelCase& c = GetParam();
  std::string why;
  if (!runnable(c, why)) GTEST_SKIP() << why;
  const std::vector<double> xs = mixed_arguments();
  std::vector<double> want_sin(xs.size());
  std::vector<double> want_cos(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // The expected values come from the same kernel on batches of one. Other kernels would not do
    // as a reference, since the fast sine is not required to have the same bits at every level.
    fast_sine_cosine_batch_at(c.level, c.fused, &xs[i], &want_sin[i], &want_cos[i], 1);
  }
  std::vector<double> s(xs.size() + 1);
  std::vector<double> sc(xs.size() + 1);
  std::vector<double> cc(xs.size() + 1);
  const double guard = -12345.0;
  for (std::size_t n = 1; n <= 17; ++n) {
    for (std::size_t offset = 0; offset + n <= xs.size(); ++offset) {
      // The guard sits just behind the n results and is a value no sine or cosine can take. It is
      // set again for each call, as a longer batch writes over the place of a shorter one's guard.
      s[n] = sc[n] = cc[n] = guard;
      fast_sine_batch_at(c.level, c.fused, xs.data() + offset, s.data(), n);
      fast_sine_cosine_batch_at(c.level, c.fused, xs.data() + offset, sc.data(), cc.data(), n);
      ASSERT_EQ(s[n], guard) << "wrote past the batch, n " << n;
      ASSERT_EQ(sc[n], guard) << "wrote past the batch, n " << n;
      ASSERT_EQ(cc[n], guard) << "wrote past the batch, n " << n;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = offset + i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(s[i]), std::bit_cast<std::uint64_t>(want_sin[k])) << xs[k] << " n " << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(sc[i]), std::bit_cast<std::uint64_t>(want_sin[k])) << xs[k] << " n " << n;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(cc[i]), std::bit_cast<std::uint64_t>(want_cos[k])) << xs[k] << " n " << n;
      }
    }
  }
  std::vector<double> in_place = xs;
  // Runs the whole list with input and output in one array; the results must still be those of the
  // elements taken alone.
  fast_sine_batch_at(c.level, c.fused, in_place.data(), in_place.data(), in_place.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(in_place[i]), std::bit_cast<std::uint64_t>(want_sin[i])) << xs[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastSineTest, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// The batch entry takes the forced level's kernel: forced to SSE2 it gives
// the SSE2 kernel's bits.
TEST(FastSineTest, BatchFollowsTheForcedLevel) {
  const std::vector<double> xs = mixed_arguments();
  std::vector<double> want(xs.size());
  std::vector<double> got(xs.size());
  fast_sine_batch_at(KernelLevel::Sse2, false, xs.data(), want.data(), xs.size());
  {
    // The inner block keeps the forced level's object alive for just this one batch call. The
    // explicit SSE2 call above names its level itself and needs no forcing.
    const ScopedKernelLevel forced(KernelLevel::Sse2);
    fast_sine_batch(xs.data(), got.data(), xs.size());
  }
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << xs[i];
  }
}

}  // namespace
}  // namespace velloran::dsp
