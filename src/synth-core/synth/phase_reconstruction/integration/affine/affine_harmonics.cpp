/*
 * Computes enclosures of eight moments per sub-interval by summing a mixture's harmonics under a
 * linearly advancing phase. For each harmonic the components are merged into one coefficient pair,
 * a kernel is computed once, and a rotation is stepped from one sub-interval to the next with its
 * accumulated error carried along. Each sub-interval adds the harmonic's share to its moments.
 * Anything that cannot be bounded declines the whole answer, while exhausted work counters fail
 * it.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_harmonics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/enclosure/trig.hpp"
#include "dsp-core/periodic/moment_tree.hpp"

namespace velloran::synth {
namespace {

// A stored point has both coordinates in [-1, 1] and the exact one lies on the unit circle, so
// they are at most 1 + sqrt(2), about 2.42, apart. Capping a radius at 4 therefore keeps it a
// valid bound.
constexpr double kRadiusCap = 4.0;

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }
Enclosure point(double x) { return {x, x}; }
bool is_zero(const Enclosure& e) { return e.lo == 0.0 && e.hi == 0.0; }

// a - b, passing a through when b is exactly zero.
Enclosure minus(const Enclosure& a, const Enclosure& b) { return is_zero(b) ? a : dsp::subtract_intervals(a, b); }

Enclosure clamp_unit(const Enclosure& e) { return {std::clamp(e.lo, -1.0, 1.0), std::clamp(e.hi, -1.0, 1.0)}; }

// A binary64 point (c, s) within r (Euclidean) of the exact unit point.
struct Rotation {
  double c = 1.0;
  double s = 0.0;
  double r = 0.0;
};

// Takes the midpoint of the cosine and sine enclosures as the stored point and bounds its distance
// from anywhere in them.
std::optional<Rotation> rotation_of(const Enclosure& phase) {
  const auto e = dsp::enclose_phase_rotation(phase.lo, phase.hi);
  if (!e) return std::nullopt;
  const Enclosure cos = clamp_unit(e->cos);
  const Enclosure sin = clamp_unit(e->sin);
  const double c = 0.5 * cos.lo + 0.5 * cos.hi;
  const double s = 0.5 * sin.lo + 0.5 * sin.hi;
  if (!std::isfinite(c) || !std::isfinite(s) || std::fabs(c) > 1.0 || std::fabs(s) > 1.0) return std::nullopt;
  const DistanceBound d = distance_bound(cos, sin, c, s);
  if (!d.ok) return std::nullopt;
  return Rotation{c, s, std::min(d.bound, kRadiusCap)};
}

// Multiplies two rotations by the angle-sum formulas. x and y enclose the product of the stored
// points, while c and s are its rounded value.
std::optional<Rotation> advance(const Rotation& at, const Rotation& step) {
  const Enclosure x = minus(multiply_enclosure(point(at.c), point(step.c)), multiply_enclosure(point(at.s), point(step.s)));
  const Enclosure y = add_enclosure(multiply_enclosure(point(at.c), point(step.s)), multiply_enclosure(point(at.s), point(step.c)));
  if (!finite(x) || !finite(y)) return std::nullopt;
  double c = step.c * at.c - step.s * at.s;
  double s = step.s * at.c + step.c * at.s;
  if (!std::isfinite(c) || !std::isfinite(s)) return std::nullopt;
  // For factors of unit length the errors combine as r1 + r2 + r1 * r2, so radii 0.1 and 0.2 give
  // 0.32. The product is stepped both ways to cover its own rounding.
  const double rr = at.r * step.r;
  const Enclosure rho = dsp::add_intervals(dsp::add_intervals(point(at.r), point(step.r)),
                                           {dsp::next_down(rr), dsp::next_up(rr)});
  // Clamping must come before distance_bound, so that any shift it causes is included in the
  // measured error.
  c = std::clamp(c, -1.0, 1.0);
  s = std::clamp(s, -1.0, 1.0);
  const DistanceBound e = distance_bound(x, y, c, s);
  if (!e.ok) return std::nullopt;
  const double r = dsp::add_intervals(rho, point(e.bound)).hi;
  if (!std::isfinite(r) || !(r >= 0.0)) return std::nullopt;
  return Rotation{c, s, std::min(r, kRadiusCap)};
}

AffineHarmonicsAnswer declined() { return {}; }

AffineHarmonicsAnswer budget_failure(std::uint64_t begin, const PhaseMixtureWork& work) {
  AffineHarmonicsAnswer a;
  a.kind = AffineHarmonicsKind::Failed;
  a.error = {PhaseMixtureFailure::WorkBudgetExceeded, begin, 0.0, 1.0, work};
  return a;
}

}  // namespace

// Adds the largest distance along each axis, which is never less than the Euclidean distance:
// offsets of 0.3 and 0.4 give 0.7, against a true 0.5.
DistanceBound distance_bound(const Enclosure& c, const Enclosure& s, double x, double y) {
  const double d1 = dsp::interval_magnitude(dsp::subtract_intervals(c, point(x)));
  const double d2 = dsp::interval_magnitude(dsp::subtract_intervals(s, point(y)));
  const double bound = dsp::add_intervals(point(d1), point(d2)).hi;
  return {std::isfinite(bound) && bound >= 0.0, bound};
}

AffineHarmonicsAnswer integrate_affine_harmonics(const AffineHarmonicsInput& input, PhaseMixtureWork& work) {
  const std::uint64_t begin = input.begin;
  const std::uint64_t end = std::min<std::uint64_t>(input.end, 32);
  const AffineCarrierData& carrier = input.carrier;

  const Enclosure a = multiply_enclosure(point(std::fabs(carrier.amplitude)), point(input.mixture_bound));
  if (!std::isfinite(a.hi)) return declined();
  // The floor of 1 stops a small mixture from loosening the kernel tolerance. With an input
  // tolerance of 0.016 the share is 0.001; a magnitude of 4 reduces it to about 0.00025, while 0.5
  // leaves it near 0.001.
  const double g = std::max(a.hi, 1.0);
  const double share = input.tolerance * 0.0625;
  const Enclosure share_interval = share == share ? dsp::widen_outward(share, share) : dsp::kWholeLine;
  const double tau = dsp::divide_intervals(share_interval, point(g)).lo;
  if (!std::isfinite(tau) || !(tau > 0.0)) return declined();

  const Enclosure two_pi = dsp::two_pi_enclosure();
  // Phase change over one of 32 equal sub-intervals.
  const Enclosure h = carrier.phase_slope == 0.0 ? Enclosure{0.0, 0.0}
                                                 : dsp::divide_intervals(point(carrier.phase_slope), point(32.0));
  const Enclosure theta = multiply_enclosure(two_pi, h);
  if (!finite(theta)) return declined();

  if (input.components.size() > 4) base::panic("affine carrier with more than four components");
  AffineHarmonicsAnswer answer;
  answer.kind = AffineHarmonicsKind::Computed;
  std::size_t harmonics = 0;
  // The longest component sets the loop length; shorter ones drop out of the sum once their
  // harmonics run out.
  for (const CarrierComponent& c : input.components) harmonics = std::max(harmonics, c.component->harmonic_count());
  SubIntervalMoments& moments = answer.moments;

  for (std::size_t i = 0; i < harmonics; ++i) {
    const double k = static_cast<double>(i + 1);
    Enclosure re{0.0, 0.0};
    Enclosure im{0.0, 0.0};
    for (const CarrierComponent& c : input.components) {
      if (c.component->harmonic_count() <= i) continue;
      const dsp::HarmonicPair& pair = c.component->harmonics[i];
      re = add_enclosure(re, multiply_enclosure(c.gain, point(pair.a)));
      im = add_enclosure(im, multiply_enclosure(c.gain, point(pair.b)));
    }
    if (!finite(re) || !finite(im)) return declined();
    // Harmonics that cancel or vanish exactly are passed over before they are counted as work.
    if (is_zero(re) && is_zero(im)) continue;
    if (!increment_work_counter(work.affine_harmonics)) return budget_failure(begin, work);

    const Enclosure theta_k = scale_enclosure(theta, k);
    // The kernel depends on the harmonic but not on the sub-interval, so one evaluation serves the
    // whole run.
    const dsp::OscillatoryMoments kernel = dsp::enclose_oscillatory_bernstein_moments(theta_k.lo, theta_k.hi, tau);
    // Comparing with the room left avoids an overflow in the test itself. The terms are charged
    // even if the kernel then turns out not to have converged.
    if (std::numeric_limits<std::uint32_t>::max() - work.affine_series_terms < kernel.terms) {
      return budget_failure(begin, work);
    }
    work.affine_series_terms += kernel.terms;
    if (kernel.converged == 0) return declined();

    const auto start = rotation_of(scale_enclosure(carrier.start_phase, k));
    // The rotations take phases without the two-pi factor, hence h here rather than theta, which
    // is meant for the kernel.
    const auto step = rotation_of(scale_enclosure(h, k));
    if (!start || !step) return declined();

    Rotation at = *start;
    // Starts at zero even when begin is larger, because a position is reached only by repeated
    // steps. With begin = 2, passes 0 and 1 just advance the rotation.
    for (std::uint64_t p = 0; p < end; ++p) {
      if (p >= begin) {
        if (!std::isfinite(at.r) || !(at.r >= 0.0)) return declined();
        const Enclosure cr = clamp_unit(dsp::add_intervals(point(at.c), {-at.r, at.r}));
        const Enclosure sr = clamp_unit(dsp::add_intervals(point(at.s), {-at.r, at.r}));
        if (!finite(cr) || !finite(sr)) return declined();
        // Real and imaginary parts of (re + i im) * (cr + i sr), the coefficient turned to the
        // start of this sub-interval.
        const Enclosure pp = minus(multiply_enclosure(re, cr), multiply_enclosure(im, sr));
        const Enclosure qq = add_enclosure(multiply_enclosure(re, sr), multiply_enclosure(im, cr));
        MomentVector& m = moments[p];
        for (std::size_t j = 0; j < 8; ++j) {
          // Twice the real part of the turned coefficient times the kernel moment. It is added to
          // what earlier harmonics left, so the moments must start at zero.
          Enclosure t = minus(multiply_enclosure(pp, kernel.w[j].re), multiply_enclosure(qq, kernel.w[j].im));
          if (!is_zero(t)) t = dsp::multiply_intervals(point(2.0), t);
          m[j] = add_enclosure(m[j], t);
        }
        for (const Enclosure& v : m) {
          if (!finite(v)) return declined();
        }
      }
      // No step is taken after the last sub-interval, so a rotation nobody needs cannot cause a
      // decline.
      if (p + 1 < end) {
        const auto next = advance(at, *step);
        if (!next) return declined();
        at = *next;
      }
    }
  }
  return answer;
}

}  // namespace velloran::synth
