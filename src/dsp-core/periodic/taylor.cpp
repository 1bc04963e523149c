/*
 * Bounds what a truncated power series leaves out, and composes approximate rotations that carry
 * an error radius. Both remainder bounds turn coefficients into magnitudes, walk doubling radii in
 * plain doubles, then evaluate an interval majorant at the few radii from candidate_radii and keep
 * the smallest valid result. The walk decides only which radii are tried, so its rounding cannot
 * make a bound too small. Two optional caches carry work between calls: TailPowerCache belongs to
 * one x until clear_series_slots, and PhasePlanCache to one phase polynomial.
 */
#include "dsp-core/periodic/taylor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/trig.hpp"

namespace velloran::dsp {
namespace {

constexpr double kLargestRadius = 1073741824.0;  // 2^30
constexpr std::size_t kSlots = 31;

F64Interval point(double x) { return {x, x}; }
bool finite(F64Interval v) { return std::isfinite(v.lo) && std::isfinite(v.hi); }
// One step up; +inf stays and 0 becomes the smallest subnormal.
double up(double x) { return next_up(x); }

// A finite point scales an interval outward; zero points and zero intervals
// give the exact zero, a non-finite point the general product.
F64Interval point_times(double c, F64Interval r) {
  if (c == 0.0 || is_zero_interval(r)) return {0.0, 0.0};
  if (std::isfinite(c)) return scale_interval(r, c);
  return multiply_intervals(lift_point(c), r);
}

// Index d of rho = 2^d for d = 0..30, if rho is such a power.
std::optional<std::size_t> dyadic_index(double rho) {
  // The negated comparisons also refuse NaN. The upper limit keeps the index at 30 or below, which
  // the one-bit-per-radius mask in bound_cauchy_remainder relies on.
  if (!(rho >= 1.0) || !(rho <= kLargestRadius)) return std::nullopt;
  int exponent = 0;
  const double mantissa = std::frexp(rho, &exponent);
  // frexp returns a mantissa in [0.5, 1), so exactly 0.5 marks a power of two: 8 is 0.5 * 2^4,
  // giving exponent 4 and index 3.
  if (mantissa != 0.5) return std::nullopt;
  return static_cast<std::size_t>(exponent - 1);
}

// Interval Horner over point coefficients at a point radius, outward.
template <std::size_t N>
F64Interval horner_at_radius(const std::array<double, N>& m, double rho) {
  // With the magnitudes the callers pass, the upper end bounds the polynomial's modulus on the
  // whole disc |t| <= rho, not just its value at rho.
  F64Interval acc{0.0, 0.0};
  for (std::size_t i = N; i-- > 0;) {
    acc = add_intervals_skip_zero(scale_interval(acc, rho), point(m[i]));
  }
  return acc;
}

// Rounds to nearest, so the result is no bound. It and plain_scaled_derivative serve the radius
// searches and must not enter a certified value.
template <std::size_t N>
double plain_value(const std::array<double, N>& m, double t) {
  double acc = 0.0;
  for (std::size_t i = N; i-- > 0;) acc = acc * t + m[i];
  return acc;
}

// Sum of k m_k t^k in plain doubles.
template <std::size_t N>
double plain_scaled_derivative(const std::array<double, N>& m, double t) {
  double acc = 0.0;
  // The loop stops at k = 1 and the final factor t restores the missing power. For m = {5, 3, 2}
  // and t = 2: 4, then 4 * 2 + 3 = 11, then 22 = 1*3*2 + 2*2*4.
  for (std::size_t k = N; k-- > 1;) acc = acc * t + static_cast<double>(k) * m[k];
  return acc * t;
}

// Index 0 is not tested, so a constant, an all-zero and an empty polynomial all give 0; callers
// that must tell zero apart check for it separately.
std::size_t degree(std::span<const F64Interval> c) {
  for (std::size_t i = c.size(); i-- > 1;) {
    if (!is_zero_interval(c[i])) return i;
  }
  return 0;
}

bool all_zero(std::span<const F64Interval> c) {
  return std::all_of(c.begin(), c.end(), [](const F64Interval& v) { return is_zero_interval(v); });
}

bool all_finite(std::span<const F64Interval> c) {
  return std::all_of(c.begin(), c.end(), [](const F64Interval& v) { return finite(v); });
}

// Candidate radii after the doubling search, without repeats. A fixed list:
// the remainder bounds run on the audio thread and must not allocate.
struct CandidateRadii {
  std::array<double, 5> values{};
  std::size_t count = 0;
  const double* begin() const { return values.data(); }
  const double* end() const { return values.data() + count; }
};

// Brackets the radius where the plain search stopped, since that search is approximate: first = 1
// and last = 8 give 1, 4, 8, 16, 32. With first = last = 1 the repeats drop out and 1, 2, 4
// remain.
CandidateRadii candidate_radii(double first, double last) {
  const double half = std::isnan(last / 2.0) ? first : std::max(first, last / 2.0);
  // The cap at 2^30 keeps the enlarged candidates within the range dyadic_index accepts.
  const double list[5] = {first, half, last, std::min(2.0 * last, kLargestRadius),
                          std::min(4.0 * last, kLargestRadius)};
  CandidateRadii out;
  for (double c : list) {
    if (std::find(out.begin(), out.end(), c) == out.end()) out.values[out.count++] = c;
  }
  return out;
}

// (x / rho)^24 from the cache when it serves this x and this dyadic rho.
F64Interval power24_for(TailPowerCache* cache, double x, double rho, F64Interval ratio) {
  const std::optional<std::size_t> index = dyadic_index(rho);
  if (cache == nullptr || !(x > 0.0) || !std::isfinite(x) || !index || !(x < rho)) {
    return enclose_power24(ratio);
  }
  // The first eligible x claims the cache. A later, different x is computed directly and leaves
  // the slots alone, so its result is right but nothing is reused until clear_series_slots runs.
  if (!cache->keyed) {
    cache->keyed = true;
    cache->key = x;
  } else if (std::bit_cast<std::uint64_t>(cache->key) != std::bit_cast<std::uint64_t>(x)) {
    return enclose_power24(ratio);
  }
  // A slot is identified by rho alone once the key matches, so ratio must be the enclosure of x /
  // rho for these same arguments.
  std::optional<F64Interval>& slot = cache->slots[*index];
  if (slot) return *slot;
  return init_power24_slot(slot, ratio);
}

}  // namespace

// ---- rotations ---------------------------------------------------------

RotationInterval enclose_rotation_product(double c, double s, RotationInterval r) {
  // Complex product (c + i s)(cos + i sin): the real part is cc - ss and the imaginary part cs +
  // sc. When ss is exactly zero, cc is returned untouched.
  const F64Interval cc = point_times(c, r.cos);
  const F64Interval ss = point_times(s, r.sin);
  const F64Interval cs = point_times(c, r.sin);
  const F64Interval sc = point_times(s, r.cos);
  const F64Interval cos = is_zero_interval(ss) ? cc : subtract_intervals(cc, ss);
  return {cos, add_intervals_skip_zero(cs, sc)};
}

ApproxRotation compose_rotations_bounded(const ApproxRotation& r1, const ApproxRotation& r2) {
  const double cos = std::clamp(r1.cos * r2.cos - r1.sin * r2.sin, -1.0, 1.0);
  const double sin = std::clamp(r1.sin * r2.cos + r1.cos * r2.sin, -1.0, 1.0);
  // Encloses the exact product of the two stored approximations. Measuring from it to the clamped
  // doubles charges both the rounding and the clamping to the error.
  const RotationInterval p = enclose_rotation_product(r1.cos, r1.sin, {point(r2.cos), point(r2.sin)});
  const double rounding = add_intervals(point(interval_magnitude(subtract_intervals(p.cos, point(cos)))),
                                        point(interval_magnitude(subtract_intervals(p.sin, point(sin)))))
                              .hi;
  // If the true rotations have modulus 1, an approximation has modulus at most 1 + error, so the
  // errors combine as e1 + e2 + e1*e2: 0.1 and 0.2 give 0.32.
  const double inherited = add_intervals(add_intervals(point(r1.error), point(r2.error)),
                                         multiply_intervals(point(r1.error), point(r2.error)))
                               .hi;
  // Both results are clamped to [-1, 1], so each component is at most 2 away from a true cosine or
  // sine and 4 covers the sum. A NaN passes through std::min here and is stopped by the panic in
  // widen_rotation.
  const double error = std::min(add_intervals(point(inherited), point(rounding)).hi, 4.0);
  return {cos, sin, error};
}

ApproxRotation center_rotation_interval(const RotationInterval& r) {
  // Halving before adding keeps the sum of two large ends from overflowing. The error then adds
  // the largest distance to each centre: cos [0.5, 0.7] and sin [0.2, 0.4] give about 0.1 + 0.1.
  const double cos = 0.5 * r.cos.hi + 0.5 * r.cos.lo;
  const double sin = 0.5 * r.sin.hi + 0.5 * r.sin.lo;
  const double error = add_intervals(point(interval_magnitude(subtract_intervals(r.cos, point(cos)))),
                                     point(interval_magnitude(subtract_intervals(r.sin, point(sin)))))
                           .hi;
  return {cos, sin, std::min(error, 4.0)};
}

RotationInterval widen_rotation(const ApproxRotation& r) {
  // A NaN, infinite or negative radius would not describe an enclosure, so it stops the program
  // instead of yielding a meaningless interval.
  if (!std::isfinite(r.error) || r.error < 0.0) base::panic("rotation error radius is not a finite bound");
  return {widen_point_clamped(r.cos, r.error), widen_point_clamped(r.sin, r.error)};
}

// ---- powers and the exponential -----------------------------------------

void clear_series_slots(TailPowerCache& cache) {
  // Key and slots must be reset together: a slot kept under a new key would hand out the power of
  // another x.
  cache.keyed = false;
  cache.key = 0.0;
  for (auto& slot : cache.slots) slot.reset();
}

F64Interval enclose_power24(F64Interval r) {
  // One factor here and 23 in the loop make 24.
  F64Interval p = multiply_intervals({1.0, 1.0}, r);
  for (int i = 0; i < 23; ++i) p = multiply_intervals_skip_zero(p, r);
  return p;
}

F64Interval init_power24_slot(std::optional<F64Interval>& slot, F64Interval r) {
  const F64Interval value = enclose_power24(r);
  // The caller found the slot empty before the power was computed, so a value here means something
  // filled it in between.
  if (slot) base::panic("reentrant init");
  slot = value;
  return value;
}

std::optional<double> exp_upper_bound(double x) {
  // The lower limit makes the result at least 1, which the squaring below relies on. Arguments
  // above about 709.78 pass this test but overflow later and are refused at the end.
  if (!std::isfinite(x) || x < 0.0 || x > 1024.0) return std::nullopt;
  if (x == 0.0) return 1.0;
  int halvings = 0;
  // Halving is exact at these sizes. x = 1 takes 4 halvings to 0.0625 and x = 1024 takes 14; the
  // sum is squared as many times to undo them.
  while (x > 0.0625) {
    x *= 0.5;
    ++halvings;
  }
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 12; ++k) {
    // Every operation is stepped up, so term and sum stay upper bounds. Dropping one up() would
    // lose that guarantee.
    term = up(up(term * x) / static_cast<double>(k));
    sum = up(sum + term);
  }
  // Later terms shrink at least by x/14 each: a geometric remainder.
  const double tail = up(up(up(term * x) / 13.0) / next_down(1.0 - up(x / 14.0)));
  // The tail starts from term 13 and divides by 1 - x/14 rounded down, since a smaller denominator
  // can only enlarge the quotient.
  sum = up(sum + tail);
  for (int i = 0; i < halvings; ++i) sum = up(sum * sum);
  if (!std::isfinite(sum) || !(sum >= 1.0)) return std::nullopt;
  return sum;
}

// ---- series tail of Q(P) R1..Rq ----------------------------------------

bool has_zero_factor(std::span<const Coefficients20> r) {
  return std::any_of(r.begin(), r.end(), [](const Coefficients20& c) {
    return std::all_of(c.begin(), c.end(), [](const F64Interval& v) { return v.lo == 0.0 && v.hi == 0.0; });
  });
}

// Gives the first power of two strictly above x: 5 gives 8, while 8 gives 16. Strictness matters
// because the tail estimate divides by 1 - x/rho.
std::optional<double> series_tail_start_radius(double x) {
  if (x < 1.0) return 1.0;
  double rho = 1.0;
  while (x >= rho && rho < kLargestRadius) rho *= 2.0;
  if (x >= rho) return std::nullopt;
  return rho;
}

// If M bounds the product on |t| <= rho, coefficient n is at most M / rho^n, so the terms from
// degree 24 on sum to at most M (x/rho)^24 / (1 - x/rho). For x = 1 and rho = 4 that is M * 4^-24
// / 0.75. Expects coefficient magnitudes.
RadiusBound bound_series_tail_at_radius(const std::array<double, 8>& q, const std::array<double, 20>& p,
                                        std::span<const std::array<double, 20>> r, TailPowerCache* cache,
                                        double x, double rho) {
  const F64Interval ratio = divide_intervals(point(x), point(rho));
  if (!std::isfinite(ratio.lo) || !(ratio.hi < 1.0)) return {};
  const F64Interval gap = subtract_intervals({1.0, 1.0}, ratio);
  if (gap.lo <= 0.0) return {};
  const F64Interval power = power24_for(cache, x, rho, ratio);

  const F64Interval inner = horner_at_radius(p, rho);
  F64Interval outer;
  // With P zero at this radius, Q(P) is just its constant term, and the higher coefficients need
  // not be multiplied by zero.
  if (is_zero_interval(inner)) {
    outer = point(q[0]);
  } else {
    outer = point(q[7]);
    for (std::size_t i = 7; i-- > 0;) {
      outer = add_intervals_skip_zero(multiply_intervals_skip_zero(outer, inner), point(q[i]));
    }
  }
  F64Interval factors{1.0, 1.0};
  for (std::size_t k = 0; k < r.size(); ++k) {
    const F64Interval value = horner_at_radius(r[k], rho);
    factors = k == 0 ? value : multiply_intervals_skip_zero(factors, value);
  }
  const F64Interval last =
      multiply_intervals_skip_zero(multiply_intervals_skip_zero(outer, divide_intervals(power, gap)), factors);
  // An overflow in an intermediate value makes the radius unusable instead of producing a bound;
  // the caller then relies on its other candidates.
  if (!finite(inner) || !finite(outer) || !finite(factors) || !std::isfinite(last.lo)) return {};
  if (!std::isfinite(last.hi) || last.hi < 0.0) return {};
  return {true, last.hi};
}

SeriesTailBound bound_series_tail(const Coefficients8& q, const Coefficients20& p,
                                  std::span<const Coefficients20> r, TailPowerCache* cache, double x) {
  SeriesTailBound result;
  if (!all_finite(q) || !all_finite(p)) return result;
  // At most three factors fit the fixed storage below, and P must have no constant term. Refusals
  // return the result as constructed, with found still 0.
  if (r.empty() || r.size() > 3 || !(p[0].lo == 0.0 && p[0].hi == 0.0)) return result;
  for (const Coefficients20& factor : r) {
    if (!all_finite(factor)) return result;
  }
  if (!(x > 0.0) || !std::isfinite(x)) return result;

  const bool q_zero = std::all_of(q.begin(), q.end(), [](const F64Interval& v) { return v.lo == 0.0 && v.hi == 0.0; });
  if (q_zero || has_zero_factor(r)) return {1, 0.0, 0};
  // Degrees multiply under composition and add under products. Q of degree 2, P of degree 5 and
  // factors of degree 6 and 7 reach 23, so nothing lies beyond the kept terms and the bound is
  // exactly zero.
  std::size_t total_degree = degree(q) * degree(p);
  for (const Coefficients20& factor : r) total_degree += degree(factor);
  if (total_degree <= 23) return {1, 0.0, 0};

  std::array<double, 8> qm{};
  std::array<double, 20> pm{};
  // At most three factors (refused above otherwise); no allocation.
  std::array<std::array<double, 20>, 3> rm_store{};
  const std::span<std::array<double, 20>> rm = std::span(rm_store).first(r.size());
  for (std::size_t i = 0; i < 8; ++i) qm[i] = interval_magnitude(q[i]);
  for (std::size_t i = 0; i < 20; ++i) pm[i] = interval_magnitude(p[i]);
  for (std::size_t k = 0; k < r.size(); ++k) {
    for (std::size_t i = 0; i < 20; ++i) rm[k][i] = interval_magnitude(r[k][i]);
  }

  const std::optional<double> start = series_tail_start_radius(x);
  if (!start) return result;
  double rho = *start;
  double last = rho;
  while (true) {
    last = rho;
    if (last >= kLargestRadius) break;
    const double s = 2.0 * last;
    const double u = plain_value(pm, s);
    const double w = plain_value(qm, u);
    // Growth is t F'(t) / F(t), the local exponent of the majorant F. While it stays at or below
    // 24, F(t) / t^24 does not increase, so doubling pays off. For Q = u^2, P = t^5 and one factor
    // t^15 it is 2 * 5 + 15 = 25 and the first pass already stops.
    double growth = 0.0;
    if (w > 0.0 && u > 0.0) growth = (plain_scaled_derivative(pm, s) / u) * (plain_scaled_derivative(qm, u) / w);
    for (const auto& factor : rm) {
      const double value = plain_value(factor, s);
      if (value > 0.0) growth += plain_scaled_derivative(factor, s) / value;
    }
    // Large radii can overflow the plain evaluation to infinity or NaN; the search then keeps the
    // last radius that worked.
    if (!std::isfinite(u) || !std::isfinite(w) || !std::isfinite(growth) || growth > 24.0) break;
    rho = s;
  }

  for (double candidate : candidate_radii(*start, last)) {
    const RadiusBound at = bound_series_tail_at_radius(qm, pm, rm, cache, x, candidate);
    // Counts refused candidates too, so it measures work done and not the number of valid bounds.
    ++result.evaluations;
    if (at.valid && (result.found == 0 || at.bound < result.bound)) {
      result.found = 1;
      result.bound = at.bound;
    }
  }
  return result;
}

// ---- Cauchy remainder of s C1..Cm exp(i 2 pi b A) ------------------------

std::array<double, 20> coefficient_magnitudes(std::span<const F64Interval> coefficients) {
  std::array<double, 20> m{};
  // Missing coefficients stay zero and those past the twentieth are ignored; the bounding entry
  // points check the lengths first.
  for (std::size_t i = 0; i < coefficients.size() && i < 20; ++i) m[i] = interval_magnitude(coefficients[i]);
  return m;
}

// Keeps its own copy of the coefficients, from which the magnitudes are derived on first use.
// Later calls do not compare it with their phase argument, so a cache must be passed only with the
// phase it was built from.
PhasePlanCache new_phase_plan_cache(std::span<const F64Interval> coefficients) {
  PhasePlanCache cache;
  cache.length = std::min<std::size_t>(coefficients.size(), 20);
  std::copy_n(coefficients.begin(), cache.length, cache.coefficients.begin());
  return cache;
}

std::optional<double> cauchy_start_radius(double h) {
  if (!(h < kLargestRadius)) return std::nullopt;
  double w = 1.0;
  while (w <= h) w *= 2.0;
  return w;
}

// Bounds the remainder by scale * product * exp_bound * (radius/rho)^order / (1 - radius/rho). For
// radius 0.5, rho 2 and order 4, the last two factors give (1/256) / 0.75 = 1/192.
CauchyBound certify_cauchy_radius(const std::array<double, 20>& phase_magnitudes,
                                  std::span<const std::array<double, 20>> component_magnitudes,
                                  CauchyBoundContext& context, double scale, double two_pi_b_lo,
                                  double two_pi_b_hi, double radius, double rho) {
  if (rho <= radius) return {};
  const std::optional<std::size_t> dyadic = dyadic_index(rho);
  RadiusEntry* entry = nullptr;
  if (context.cache != nullptr && dyadic) {
    for (RadiusEntry& e : context.cache->radii) {
      // State 3 marks an entry without data, 2 one with just the phase sum, 1 one with an
      // exponential bound as well, and 0 one whose exponential was refused.
      if (e.state != 3 && e.radius == rho) entry = &e;
    }
  }
  F64Interval phase_sum;
  if (entry != nullptr) {
    phase_sum = entry->sum;
  } else {
    // The constant phase coefficient is left out: being real, it contributes a factor of modulus
    // 1. The loop ends at k = 1, and the multiplication by rho after it completes the powers.
    phase_sum = {0.0, 0.0};
    for (std::size_t k = 19; k >= 1; --k) {
      phase_sum = add_intervals_skip_zero(scale_interval(phase_sum, rho), point(phase_magnitudes[k]));
    }
    phase_sum = multiply_intervals_skip_zero(phase_sum, point(rho));
    if (context.cache != nullptr && dyadic) {
      PhasePlanCache& cache = *context.cache;
      // Entries are replaced in rotation, so a new radius may evict an older one, which is then
      // recomputed when next needed.
      entry = &cache.radii[cache.next_entry];
      cache.next_entry = (cache.next_entry + 1) % cache.radii.size();
      *entry = RadiusEntry{2, 0.0, 0, rho, phase_sum};
    }
  }

  F64Interval product{1.0, 1.0};
  for (std::size_t j = 0; j < component_magnitudes.size(); ++j) {
    const F64Interval value = horner_at_radius(component_magnitudes[j], rho);
    product = j == 0 ? value : multiply_intervals_skip_zero(product, value);
  }

  double exp_bound = 0.0;
  // The phase sum holds for any count, but the exponential does not. count_key must therefore
  // differ whenever the 2 pi b interval differs, or a bound for another count would be reused.
  if (entry != nullptr && entry->state <= 1 && entry->count_key == context.count_key) {
    if (entry->state == 0) return {};
    exp_bound = entry->exp_bound;
  } else {
    const double x = multiply_intervals({two_pi_b_lo, two_pi_b_hi}, phase_sum).hi;
    const std::optional<double> e = exp_upper_bound(x);
    if (entry != nullptr) {
      // A refusal is remembered as well, so the same radius and count return early next time.
      entry->state = e ? 1 : 0;
      entry->exp_bound = e ? *e : 0.0;
      entry->count_key = context.count_key;
    }
    if (!e) return {};
    exp_bound = *e;
  }

  const F64Interval ratio = divide_intervals(point(radius), point(rho));
  const F64Interval gap = subtract_intervals({1.0, 1.0}, ratio);
  if (gap.lo <= 0.0) return {};
  F64Interval power;
  // The power slots hold 24th powers, so other orders multiply the ratio out below.
  if (context.powers != nullptr && context.order == 24 && radius > 0.0 && std::isfinite(radius) && dyadic) {
    power = power24_for(context.powers, radius, rho, ratio);
  } else {
    power = {1.0, 1.0};
    for (std::uint32_t i = 0; i < context.order; ++i) power = multiply_intervals_skip_zero(power, ratio);
  }
  const F64Interval bound = multiply_intervals_skip_zero(
      multiply_intervals_skip_zero(point(scale), product),
      multiply_intervals_skip_zero(point(exp_bound), divide_intervals(power, gap)));
  if (!std::isfinite(bound.hi) || bound.hi < 0.0) return {};
  return {true, bound.hi};
}

CauchyBound bound_cauchy_remainder(std::span<const F64Interval> phase,
                                   std::span<const std::span<const F64Interval>> components,
                                   std::uint64_t count, CauchyBoundContext& context, double scale,
                                   double radius) {
  if (phase.empty() || phase.size() > 20) return {};
  if (components.empty() || components.size() > 3) return {};
  for (const auto& c : components) {
    if (c.empty() || c.size() > 20 || !all_finite(c)) return {};
  }
  if (!all_finite(phase)) return {};
  if (!std::isfinite(scale) || scale < 0.0 || !std::isfinite(radius) || radius < 0.0) return {};
  // Up to 2^53 every integer converts to double exactly, so b below equals count.
  if (count > (std::uint64_t{1} << 53)) return {};
  if (context.order < 1 || context.order > 64) return {};

  // With order at least 1, the remainder carries a factor radius^order and vanishes at radius 0.
  if (scale == 0.0 || radius == 0.0) return {true, 0.0};
  std::size_t total_degree = 0;
  for (const auto& c : components) {
    if (all_zero(c)) return {true, 0.0};
    total_degree += degree(c);
  }
  // With a constant exponential, what remains is a polynomial: components of degree 1 and 2 reach
  // degree 3, so order 4 leaves no remainder but order 3 does.
  if (total_degree < context.order && (count == 0 || all_zero(phase.subspan(1)))) return {true, 0.0};

  std::array<double, 20> phase_magnitudes;
  if (context.cache != nullptr) {
    PhasePlanCache& cache = *context.cache;
    if (!cache.magnitudes) {
      cache.magnitudes = coefficient_magnitudes(std::span(cache.coefficients).first(cache.length));
    }
    phase_magnitudes = *cache.magnitudes;
  } else {
    phase_magnitudes = coefficient_magnitudes(phase);
  }
  // At most three components (refused above otherwise); no allocation.
  std::array<std::array<double, 20>, 3> magnitude_store{};
  for (std::size_t i = 0; i < components.size(); ++i) magnitude_store[i] = coefficient_magnitudes(components[i]);
  const std::span<const std::array<double, 20>> component_magnitudes =
      std::span<const std::array<double, 20>>(magnitude_store).first(components.size());
  const F64Interval two_pi = two_pi_enclosure();
  const double b = static_cast<double>(count);
  // The products with b round to nearest, so each end moves one step outward to keep 2 pi b
  // enclosed.
  const double two_pi_b_lo = next_down(two_pi.lo * b);
  const double two_pi_b_hi = next_up(two_pi.hi * b);

  const std::optional<double> start = cauchy_start_radius(radius);
  if (!start) return {};
  const double order = static_cast<double>(context.order);
  double reach = *start;
  while (reach < kLargestRadius) {
    const double t = 2.0 * reach;
    double derivative;
    const std::optional<std::size_t> dyadic = dyadic_index(t);
    if (context.cache != nullptr && dyadic) {
      PhasePlanCache& cache = *context.cache;
      const std::uint32_t bit = std::uint32_t{1} << *dyadic;
      if ((cache.derivative_mask & bit) == 0) {
        // The memo omits the factor 2 pi b, so it can be reused across counts. The mask tells a
        // stored zero from a radius not yet computed.
        cache.derivative_memo[*dyadic] = plain_scaled_derivative(phase_magnitudes, t);
        cache.derivative_mask |= bit;
      }
      derivative = cache.derivative_memo[*dyadic];
    } else {
      derivative = plain_scaled_derivative(phase_magnitudes, t);
    }
    // The exponential contributes 2 pi b times the sum of k m_k t^k to the growth exponent, and
    // each component its own t C'(t) / C(t). Doubling goes on while the total is at most the
    // order.
    double growth = derivative * two_pi_b_hi;
    for (const auto& m : component_magnitudes) {
      const double value = plain_value(m, t);
      if (value > 0.0) growth += plain_scaled_derivative(m, t) / value;
    }
    if (!std::isfinite(growth) || growth > order) break;
    reach = t;
  }

  CauchyBound best;
  for (double rho : candidate_radii(*start, reach)) {
    const CauchyBound at = certify_cauchy_radius(phase_magnitudes, component_magnitudes, context, scale,
                                                 two_pi_b_lo, two_pi_b_hi, radius, rho);
    // Refused radii are skipped, so the result is certified as soon as one candidate succeeds.
    if (at.certified && (!best.certified || at.bound < best.bound)) best = at;
  }
  return best;
}

}  // namespace velloran::dsp
