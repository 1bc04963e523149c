// Interval results against MPFR: every result must contain the exact value
// of the real operation, and lie at most one step outside the correctly
// rounded value of each end.

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::dsp {
namespace {

// Enough bits that sums and products of doubles are exact; quotients are
// rounded towards the end being checked.
constexpr mpfr_prec_t kExactBits = 2200;

// Owns one MPFR number from construction to destruction. Copying is deleted because mpfr_t holds a
// pointer to its digits: a member-wise copy would share them and clear them twice.
class Mp {
 public:
  Mp() { mpfr_init2(v_, kExactBits); }
  // The default constructor runs first, so the number is initialised before it is set. A double's
  // 53 bits fit easily, so the conversion is exact.
  explicit Mp(double x) : Mp() { mpfr_set_d(v_, x, MPFR_RNDN); }
  ~Mp() { mpfr_clear(v_); }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  mpfr_t v_;
};

enum class Op { Add, Subtract, Multiply, Divide };

// Exact (or directed-rounded for division) lower and upper ends.
void exact_ends(Op op, const F64Interval& a, const F64Interval& b, Mp& lo, Mp& hi) {
  const double as[2] = {a.lo, a.hi};
  const double bs[2] = {b.lo, b.hi};
  // A fresh MPFR number is NaN and ordered comparisons with NaN are false, so lo and hi would
  // never be set without this flag for the first candidate.
  bool first = true;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      Mp x(as[i]);
      Mp y(bs[j]);
      Mp down;
      Mp up;
      switch (op) {
        case Op::Add:
          // A sum takes its extremes from matching ends (i == j), a difference from opposite ones.
          // The continue leaves the switch for the next j before first is cleared, so a skipped
          // pair is never taken as a candidate.
          if (i != j) continue;
          // Bits of doubles lie between 2^-1074 and 2^1023, a span of 2098 places, so 2200 bits
          // hold the sum exactly and up can be a copy of down.
          mpfr_add(down.get(), x.get(), y.get(), MPFR_RNDD);
          mpfr_set(up.get(), down.get(), MPFR_RNDN);
          break;
        case Op::Subtract:
          if (i == j) continue;
          mpfr_sub(down.get(), x.get(), y.get(), MPFR_RNDD);
          mpfr_set(up.get(), down.get(), MPFR_RNDN);
          break;
        case Op::Multiply:
          // No pair is skipped here: depending on the signs, any of the four end products can be
          // the smallest or the largest.
          mpfr_mul(down.get(), x.get(), y.get(), MPFR_RNDD);
          mpfr_set(up.get(), down.get(), MPFR_RNDN);
          break;
        case Op::Divide:
          // A quotient may have no finite binary form, so it is computed twice, rounded down for
          // the lower end and up for the upper.
          mpfr_div(down.get(), x.get(), y.get(), MPFR_RNDD);
          mpfr_div(up.get(), x.get(), y.get(), MPFR_RNDU);
          break;
      }
      if (first || mpfr_less_p(down.get(), lo.get())) mpfr_set(lo.get(), down.get(), MPFR_RNDN);
      if (first || mpfr_greater_p(up.get(), hi.get())) mpfr_set(hi.get(), up.get(), MPFR_RNDN);
      first = false;
    }
  }
}

F64Interval apply(Op op, const F64Interval& a, const F64Interval& b) {
  switch (op) {
    case Op::Add:
      return add_intervals(a, b);
    case Op::Subtract:
      return subtract_intervals(a, b);
    case Op::Multiply:
      return multiply_intervals(a, b);
    case Op::Divide:
      return divide_intervals(a, b);
  }
  return {};
}

// Mixes plain values with edge cases: on average one end in ten is zero, one is a small positive
// subnormal and one is a whole number from -1000 to 1000. The other seven have magnitudes up to
// 2^40.
double random_end(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  switch (kind(rng)) {
    case 0:
      return 0.0;
    case 1:
      return std::numeric_limits<double>::denorm_min() * (1 + (rng() % 1000));
    case 2:
      // The cast to signed must come before the subtraction; in unsigned arithmetic, 0 - 1000
      // would wrap to a huge number.
      return double(std::int64_t(rng() % 2001) - 1000);
    default:
      return std::ldexp(unit(rng), exponent(rng));
  }
}

F64Interval random_interval(std::mt19937_64& rng) {
  double a = random_end(rng);
  double b = random_end(rng);
  // Keeps lo <= hi, as reversed ends give the whole line. Equal ends stay and form a point.
  if (b < a) std::swap(a, b);
  return {a, b};
}

std::string op_name(Op op) {
  switch (op) {
    case Op::Add:
      return "Add";
    case Op::Subtract:
      return "Subtract";
    case Op::Multiply:
      return "Multiply";
    case Op::Divide:
      return "Divide";
  }
  return "";
}

class AgainstMpfr : public ::testing::TestWithParam<Op> {};

TEST_P(AgainstMpfr, ResultContainsTheExactRangeOneStepOut) {
  const Op op = GetParam();
  // The seed is fixed, so a failing trial can be repeated, and adding the operation gives each of
  // the four its own sequence.
  std::mt19937_64 rng(20261219 + static_cast<int>(op));
  for (int trial = 0; trial < 20000; ++trial) {
    const F64Interval a = random_interval(rng);
    F64Interval b = random_interval(rng);
    // Divisors around zero give the whole line; they are tested on their own.
    while (op == Op::Divide && b.lo <= 0.0 && b.hi >= 0.0) b = random_interval(rng);
    const F64Interval got = apply(op, a, b);
    Mp lo;
    Mp hi;
    exact_ends(op, a, b, lo, hi);
    // mpfr_cmp_d is positive when the MPFR number is the larger one, so this requires got.lo <=
    // lo, and the next line requires got.hi >= hi.
    ASSERT_GE(mpfr_cmp_d(lo.get(), got.lo), 0) << "lower end above the exact one: " << got.lo;
    ASSERT_LE(mpfr_cmp_d(hi.get(), got.hi), 0) << "upper end below the exact one: " << got.hi;
    // Not wider than one step beyond the correctly rounded ends.
    const double nearest_lo = mpfr_get_d(lo.get(), MPFR_RNDN);
    const double nearest_hi = mpfr_get_d(hi.get(), MPFR_RNDN);
    // An end computed to nearest and then moved one step meets this limit exactly; a second step
    // outward would fail.
    ASSERT_GE(got.lo, next_down(nearest_lo));
    ASSERT_LE(got.hi, next_up(nearest_hi));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, AgainstMpfr,
                         ::testing::Values(Op::Add, Op::Subtract, Op::Multiply, Op::Divide),
                         [](const auto& info) { return op_name(info.param); });

TEST(PiAgainstMpfr, EnclosesPi) {
  Mp pi;
  mpfr_const_pi(pi.get(), MPFR_RNDN);
  const F64Interval& enclosure = pi_enclosure();
  // The comparison is strict because pi is irrational and cannot equal a double.
  EXPECT_GT(mpfr_cmp_d(pi.get(), enclosure.lo), 0);
  EXPECT_LT(mpfr_cmp_d(pi.get(), enclosure.hi), 0);
  Mp two_pi;
  // Multiplying or dividing by 2 changes only the exponent, so these references are as accurate as
  // pi itself.
  mpfr_mul_ui(two_pi.get(), pi.get(), 2, MPFR_RNDN);
  EXPECT_GT(mpfr_cmp_d(two_pi.get(), two_pi_enclosure().lo), 0);
  EXPECT_LT(mpfr_cmp_d(two_pi.get(), two_pi_enclosure().hi), 0);
  Mp half_pi;
  mpfr_div_ui(half_pi.get(), pi.get(), 2, MPFR_RNDN);
  EXPECT_GT(mpfr_cmp_d(half_pi.get(), half_pi_enclosure().lo), 0);
  EXPECT_LT(mpfr_cmp_d(half_pi.get(), half_pi_enclosure().hi), 0);
}

// The bound is an upper bound of its own expression evaluated exactly.
TEST(GaussBoundAgainstMpfr, IsAtLeastTheExactExpression) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 20);
  for (int trial = 0; trial < 2000; ++trial) {
    double x[6];
    // About one input in seven is zero, which brings the terms that vanish into the test; the rest
    // are nonnegative and at most 2^20.
    for (double& v : x) v = (rng() % 7 == 0) ? 0.0 : std::ldexp(unit(rng), exponent(rng));
    const double bound = bound_gauss_rounding_error(x[0], x[1], x[2], x[3], x[4], x[5]);
    Mp m[6];
    // m counts from 0 and the formulas below from 1, so x1 is m[0] and x6 is m[5].
    for (int i = 0; i < 6; ++i) mpfr_set_d(m[i].get(), x[i], MPFR_RNDN);
    Mp s;
    Mp t;
    Mp u;
    Mp k;
    Mp r;
    // s = 2^-49 x1 + 32 delta + x2 x3
    mpfr_mul_2si(s.get(), m[0].get(), -49, MPFR_RNDN);
    mpfr_set_d(t.get(), 32 * std::numeric_limits<double>::denorm_min(), MPFR_RNDN);
    mpfr_add(s.get(), s.get(), t.get(), MPFR_RNDN);
    mpfr_mul(t.get(), m[1].get(), m[2].get(), MPFR_RNDN);
    mpfr_add(s.get(), s.get(), t.get(), MPFR_RNDN);
    // u = 14 x4 + C
    mpfr_mul_ui(u.get(), m[3].get(), 14, MPFR_RNDN);
    // The two powers are 52 places apart, so their sum just fits the 53 bits of a double and is
    // exact before MPFR sees it.
    mpfr_set_d(t.get(), 0x1p-47 + 0x1p-99, MPFR_RNDN);
    mpfr_add(u.get(), u.get(), t.get(), MPFR_RNDN);
    // k = u + (1 + u) 2^-47
    mpfr_add_ui(k.get(), u.get(), 1, MPFR_RNDN);
    mpfr_mul_2si(k.get(), k.get(), -47, MPFR_RNDN);
    mpfr_add(k.get(), k.get(), u.get(), MPFR_RNDN);
    // bound = x5 x1 + x6 (s + k (x1 + s)) + 128 delta
    mpfr_add(r.get(), m[0].get(), s.get(), MPFR_RNDN);
    // Built from the inside out: r is x1 + s, then k times that, then s is added, and only then is
    // it scaled by x6.
    mpfr_mul(r.get(), r.get(), k.get(), MPFR_RNDN);
    mpfr_add(r.get(), r.get(), s.get(), MPFR_RNDN);
    mpfr_mul(r.get(), r.get(), m[5].get(), MPFR_RNDN);
    mpfr_mul(t.get(), m[4].get(), m[0].get(), MPFR_RNDN);
    mpfr_add(r.get(), r.get(), t.get(), MPFR_RNDN);
    mpfr_set_d(t.get(), 128 * std::numeric_limits<double>::denorm_min(), MPFR_RNDN);
    mpfr_add(r.get(), r.get(), t.get(), MPFR_RNDN);
    // Equality is allowed: when all six inputs are zero, both sides are 128 subnormals.
    ASSERT_LE(mpfr_cmp_d(r.get(), bound), 0) << bound;
  }
}

}  // namespace
}  // namespace velloran::dsp
