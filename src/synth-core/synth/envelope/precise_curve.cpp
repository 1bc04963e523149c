#include "synth-core/synth/envelope/precise_curve.hpp"

#include <bit>
#include <cmath>

namespace velloran::synth {

namespace {

constexpr double kSmallCurve = 0x1p-8;
constexpr int kScaleExponent = 512;

using dsp::quick_two_sum;
using dsp::two_sum;

DoubleDouble add(DoubleDouble x, double y) {
  if (y == 0.0) return x;
  const DoubleDouble s = two_sum(x.hi, y);
  return quick_two_sum(s.hi, s.lo + x.lo);
}

DoubleDouble add(DoubleDouble x, DoubleDouble y) {
  const DoubleDouble s = two_sum(x.hi, y.hi);
  return quick_two_sum(s.hi, s.lo + (x.lo + y.lo));
}

DoubleDouble negate(DoubleDouble x) { return {-x.hi, -x.lo}; }

DoubleDouble mul(DoubleDouble x, DoubleDouble y) {
  const double p = x.hi * y.hi;
  const double e = std::fma(x.hi, y.hi, -p);
  return quick_two_sum(p, e + (x.hi * y.lo + x.lo * y.hi));
}

DoubleDouble div(DoubleDouble x, DoubleDouble y) {
  const double q1 = x.hi / y.hi;
  DoubleDouble r = add(x, negate(mul({q1, 0.0}, y)));
  const double q2 = r.hi / y.hi;
  r = add(r, negate(mul({q2, 0.0}, y)));
  const double q3 = r.hi / y.hi;
  return add(quick_two_sum(q1, q2), q3);
}

// Exact: both halves of the word are representable.
DoubleDouble from_u64(std::uint64_t v) {
  return two_sum(std::ldexp(static_cast<double>(v >> 32), 32), static_cast<double>(v & 0xffffffffu));
}

double scaled(double v) { return std::ldexp(v, kScaleExponent); }

bool is_small_curve(double k) { return std::fabs(k) <= kSmallCurve; }

// expm1 by its power series in double-double; |x| <= 8 keeps the terms and
// the cancellation of negative arguments well inside the pair's precision.
DoubleDouble expm1_dd(DoubleDouble x) {
  DoubleDouble term = x;
  DoubleDouble sum = term;
  for (int m = 2; m < 200; ++m) {
    term = div(mul(term, x), {static_cast<double>(m), 0.0});
    sum = add(sum, term);
    if (std::fabs(term.hi) < 0x1p-110 * std::fabs(sum.hi)) break;
  }
  return sum;
}

}  // namespace

double unscale_and_round(DoubleDouble v) {
  const double sum = v.hi + v.lo;
  if (!std::isfinite(sum)) return std::ldexp(sum, -kScaleExponent);
  // Above 2^-510 scaled the unscaled value is normal: rounding the pair once
  // and scaling down is exact.
  if (std::fabs(sum) > 0x1p-510) return std::ldexp(sum, -kScaleExponent);
  // Subnormal: count units of 2^-1074 (2^-562 scaled) and round that once.
  const double r = std::ldexp(v.hi, 562);
  const double l = std::ldexp(v.lo, 562);
  double n = std::nearbyint(r);
  const double rest = (r - n) + l;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(n, 2.0) != 0.0)) n += 1.0;
  if (rest < -0.5 || (rest == -0.5 && std::fmod(n, 2.0) != 0.0)) n -= 1.0;
  return std::ldexp(n, -1074);
}

MsegCurveState prepare_mseg_segment(std::uint64_t steps, double start, double target, double curve) {
  MsegCurveState s;
  s.start = start;
  s.target = target;
  s.steps = steps == 0 ? 1 : steps;
  s.curve = curve;
  const double n = static_cast<double>(s.steps);
  s.kappa = curve / n;
  if (curve == 0.0) {
    s.growth = 0.0;
    s.increment = 1.0 / n;
  } else {
    s.growth = std::expm1(s.kappa);
    s.increment = (1.0 / n) * (s.growth / s.kappa) / (std::expm1(curve) / curve);
  }
  s.growth_dd = {s.growth, 0.0};
  s.increment_dd = {s.increment, 0.0};
  if (curve != 0.0 && std::fabs(curve) <= 8.0) {
    // Binary64 growth and increment would bring their own rounding into every
    // level; the pair keeps the levels within a unit of the exact curve.
    // k / n itself is carried as a pair: its binary64 rounding alone moves
    // levels near a zero crossing by several units.
    s.growth_dd = expm1_dd(div({curve, 0.0}, from_u64(s.steps)));
    s.increment_dd = div(s.growth_dd, expm1_dd({curve, 0.0}));
  }
  if (is_small_curve(curve) && curve != 0.0) {
    // expm1(k x) / k = sum over m >= 1 of k^(m-1) x^m / m!.
    DoubleDouble c{1.0, 0.0};
    DoubleDouble sum{1.0, 0.0};
    s.series[0] = c;
    for (int m = 2; m <= 14; ++m) {
      c = div(mul(c, {curve, 0.0}), {static_cast<double>(m), 0.0});
      if (m <= 13) s.series[static_cast<std::size_t>(m - 1)] = c;
      sum = add(sum, c);
    }
    s.normaliser = sum;
  }
  return s;
}

double step_mseg_curve(MsegCurveState& s) {
  if (s.step < UINT64_MAX) ++s.step;
  if (std::bit_cast<std::uint64_t>(s.start) == std::bit_cast<std::uint64_t>(s.target)) return s.start;
  if (s.step >= s.steps) return s.target;
  // Levels of at most 2^500 are carried scaled; larger ones need no guard.
  const bool scale = std::fabs(s.start) < 0x1p500 && std::fabs(s.target) < 0x1p500;
  const double start = scale ? scaled(s.start) : s.start;
  const double target = scale ? scaled(s.target) : s.target;
  const DoubleDouble span = two_sum(target, -start);
  DoubleDouble level{};
  if (is_small_curve(s.curve)) {
    const DoubleDouble n = from_u64(s.steps);
    const DoubleDouble j = from_u64(s.step);
    const DoubleDouble linear =
        div(add(mul({start, 0.0}, from_u64(s.steps - s.step)), mul({target, 0.0}, j)), n);
    level = linear;
    if (s.curve != 0.0) {
      const DoubleDouble x = div(j, n);
      DoubleDouble p = s.series[12];
      for (int m = 11; m >= 0; --m) p = add(mul(p, x), s.series[static_cast<std::size_t>(m)]);
      p = mul(p, x);
      const DoubleDouble f = div(p, s.normaliser);
      level = add(linear, mul(span, add(f, negate(x))));
    }
  } else {
    s.progress = add(mul(s.progress, add(s.growth_dd, 1.0)), s.increment_dd);
    const DoubleDouble f = s.progress;
    if (f.hi > 1.0 || (f.hi == 1.0 && f.lo >= 0.0)) return s.target;
    if (f.hi < 0.0) return s.start;
    level = add(mul(span, f), start);
  }
  const double out = scale ? unscale_and_round(level) : level.hi + level.lo;
  // Never beyond the segment's ends.
  const double low = std::fmin(s.start, s.target);
  const double high = std::fmax(s.start, s.target);
  return std::fmin(std::fmax(out, low), high);
}

}  // namespace velloran::synth
