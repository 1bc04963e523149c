/*
 * Integrates the eight degree-7 Bernstein polynomials over [c, d] as enclosures, and prepares
 * coefficient series by scaling, shifting, finding their degree and packing up to three together.
 * The integrals come from averaging each polynomial's Bernstein coefficients on the subinterval
 * and multiplying by its width. The series helpers refuse non-finite ends with an empty optional,
 * so a mapped series or packed set has finite coefficients throughout.
 */
#include "synth-core/synth/phase_reconstruction/panels/bernstein_integrals.hpp"

#include <algorithm>
#include <cmath>

#include "synth-core/synth/phase_reconstruction/series_kernels.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

Enclosure clamp_unit(const Enclosure& e) {
  return {std::clamp(e.lo, 0.0, 1.0), std::clamp(e.hi, 0.0, 1.0)};
}

// A NaN end reads as the whole line at that end.
Enclosure point(double x) { return x != x ? dsp::kWholeLine : Enclosure{x, x}; }

// A NaN end counts as nonzero, because the test negates equality.
bool is_nonzero(const Enclosure& e) { return !(e.lo == 0.0) || !(e.hi == 0.0); }

}  // namespace

// Needs 0 <= c <= d <= 1, which the unit clamps rely on. For c = 0 and d = 0.5, basis 0 has
// coefficients 2^-j, their sum is 1.9921875, and times 0.5 / 8 this gives about 0.1245, which is
// (1 - 0.5^8) / 8.
BernsteinIntegrals integrate_bernstein_basis(double c, double d) {
  BernsteinIntegrals out{};
  if (c == d) return out;
  if (c == 0.0 && d == 1.0) {
    out.fill({0.125, 0.125});
    return out;
  }
  const Enclosure xc = point(c);
  const Enclosure xd = point(d);
  std::array<Enclosure, 8> sums{};
  for (std::size_t j = 0; j < 8; ++j) {
    // Blossom of every basis polynomial at (d x j, c x (7 - j)): its j-th
    // Bernstein coefficient on [c, d].
    std::array<Enclosure, 8> e{};
    e[0] = {1.0, 1.0};
    for (std::size_t i = 0; i < 7; ++i) {
      const Enclosure x = i < j ? xd : xc;
      const Enclosure y = clamp_unit(dsp::subtract_intervals({1.0, 1.0}, x));
      // Runs downwards so that e[l - 1] still holds the previous stage when e[l] is updated in
      // place.
      for (std::size_t l = i + 2; l-- > 0;) {
        const Enclosure stay = multiply_enclosure(e[l], y);
        const Enclosure move = l > 0 ? multiply_enclosure(e[l - 1], x) : dsp::kZeroInterval;
        e[l] = clamp_unit(add_enclosure(stay, move));
      }
    }
    for (std::size_t k = 0; k < 8; ++k) sums[k] = add_enclosure(sums[k], e[k]);
  }
  const Enclosure width = clamp_unit(dsp::subtract_intervals(xd, xc));
  const Enclosure w = dsp::widen_outward(width.lo * 0.125, width.hi * 0.125);
  const Enclosure w_checked = (w.lo != w.lo || w.hi != w.hi) ? dsp::kWholeLine : w;
  for (std::size_t k = 0; k < 8; ++k) out[k] = clamp_product_to_eighth(sums[k], w_checked);
  return out;
}

// Index 0 is not looked at, so constant and all-zero series both have degree 0.
std::uint64_t channel_degree(const ChannelSeries& series) {
  for (std::size_t k = 19; k >= 2; --k) {
    if (is_nonzero(series[k])) return k;
  }
  return is_nonzero(series[1]) ? 1 : 0;
}

std::optional<ChannelSeries> affine_map_series(const Enclosure& scale, const Enclosure& offset,
                                               const ChannelSeries& series) {
  if (!finite(scale) || !finite(offset) || !std::all_of(series.begin(), series.end(), finite)) {
    return std::nullopt;
  }
  ChannelSeries out{};
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = multiply_enclosure(series[k], scale);
  out[0] = add_enclosure(out[0], offset);
  // Finite factors can still overflow when multiplied or added, so the result is tested again.
  if (!std::all_of(out.begin(), out.end(), finite)) return std::nullopt;
  return out;
}

std::optional<SeriesFactorSet> pack_series_factors(std::span<const ChannelSeries> series) {
  if (series.empty() || series.size() > 3) return std::nullopt;
  SeriesFactorSet set;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!std::all_of(series[i].begin(), series[i].end(), finite)) return std::nullopt;
    set.slots[i] = series[i];
    set.degrees[i] = channel_degree(series[i]);
  }
  set.count = series.size();
  return set;
}

}  // namespace velloran::synth
