#include "synth-core/synth/modular/parameter/wide_smoother.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

constexpr double kScale = 0x1p512;
constexpr double kUnscale = 0x1p-512;
// Above this the leading part alone scales to a normal number exactly.
constexpr double kNormalBound = 0x1p-510;
constexpr double kLargestBinary32 = 3.4028234663852886e38;
constexpr double kShortestTimeConstant = 0x1p-52;

// (h + l) x 2^-512 rounded to the subnormal grid 2^-1074, ties to even, for
// |h| <= 2^-510 and |l| at most half the spacing of h. On the grid h scales
// to H = h x 2^562 (at most 2^52, exact) and l to L with |L| <= u/2, u the
// spacing of H's bits. Only a tie of H itself (fraction exactly 1/2) can be
// moved by L: anywhere else |fraction| <= 1/2 - u and L cannot cross 1/2.
double round_to_subnormal_grid(double h, double l) {
  const double big_h = h * 0x1p562;
  const double big_l = l * 0x1p562;
  double n = std::nearbyint(big_h);
  const double r = big_h - n;
  if (r == 0.5 && big_l > 0) n += 1.0;
  if (r == -0.5 && big_l < 0) n -= 1.0;
  if (n == 0.0) return std::copysign(0.0, h);
  return n * 0x1p-1074;
}

}  // namespace

WideSmoother new_wide_smoother(double value, double smoothing_ms, double sample_rate) {
  double coefficient = 1.0;
  if (std::isfinite(smoothing_ms) && std::isfinite(sample_rate)) {
    const double p = std::max(sample_rate, 1.0) * (std::max(smoothing_ms, 0.0) * 0.001);
    if (std::isfinite(p) && p > kShortestTimeConstant) coefficient = -std::expm1(-1.0 / p);
  }
  const double start =
      std::isfinite(value) && std::fabs(value) <= kLargestBinary32 ? value : 0.0;
  return {start * kScale, 0.0, start, coefficient};
}

double renormalize_wide_value(const WideSmoother& smoother) {
  double h = smoother.scaled_high;
  double l = smoother.scaled_low;
  if (l != 0.0) {
    const double s = h + l;
    const double e = s - h;
    l = (h - (s - e)) + (l - e);
    h = s;
  }
  if (!(std::fabs(h) <= kNormalBound)) return h * kUnscale;  // also inf and NaN
  return round_to_subnormal_grid(h, l);
}

}  // namespace velloran::synth
