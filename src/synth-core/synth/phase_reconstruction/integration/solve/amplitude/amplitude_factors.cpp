/*
 * Multiplies amplitude channels into one truncated series, bounds the remainder of a Taylor
 * expansion, and projects a reader polynomial onto eight moments. Values are carried as
 * enclosures, so rounding and uncertainty stay inside the result. The fallback in
 * bound_taylor_remainder rebuilds its factors with build_amplitude_factors and
 * multiply_amplitude_factors, while project_amplitude_panel takes a polynomial and power rows
 * already prepared for the same context. Unusable numbers come back as an empty optional or as ok
 * left false; a factor count outside a set's capacity panics.
 */
#include "synth-core/synth/phase_reconstruction/integration/solve/amplitude/amplitude_factors.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"
#include "dsp-core/enclosure/absolute_value.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"
#include "dsp-core/periodic/cell_taylor.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

// A NaN becomes the whole line, meaning "unknown", so it ends up in the finiteness checks rather
// than in interval ends that compare false.
Enclosure point(double x) { return x != x ? dsp::kWholeLine : Enclosure{x, x}; }

// |e|, a NaN end widening to the whole line.
Enclosure magnitude_enclosure(const Enclosure& e) {
  if (e.lo != e.lo || e.hi != e.hi) return dsp::kWholeLine;
  return dsp::absolute_interval(e);
}

// The larger of the upper ends of |L| and |U|; a NaN takes the other value.
double local_radius(const SubIntervalContext& context) {
  const double a = dsp::absolute_interval(context.local_begin).hi;
  const double b = dsp::absolute_interval(context.local_end).hi;
  // std::max returns its first argument when the comparison involves a NaN, so the result would
  // depend on the order of the ends.
  if (a != a) return b;
  if (b != b) return a;
  return std::max(a, b);
}

}  // namespace

Series25 derivative_bound_series(const std::array<double, 25>& bounds) {
  Series25 out{};
  for (std::size_t i = 0; i < 25; ++i) out[i] = point(bounds[i]);
  return out;
}

// Slot 0 holds the base channel unchanged and each factor adds an affine map of the channel its
// selector picks: 0 for base, 1 for second, any other value for third. A count of zero is valid
// and leaves the base alone.
std::optional<SeriesFactorSet> build_amplitude_factors(const ChannelSeries& base,
                                                       const ChannelSeries& second,
                                                       const ChannelSeries& third,
                                                       std::span<const AffineSeriesFactor> factors,
                                                       std::size_t count) {
  if (count > 2 || count > factors.size()) return std::nullopt;
  std::array<ChannelSeries, 3> list{};
  list[0] = base;
  for (std::size_t i = 0; i < count; ++i) {
    const AffineSeriesFactor& f = factors[i];
    const ChannelSeries& source = f.selector == 0 ? base : f.selector == 1 ? second : third;
    const std::optional<ChannelSeries> mapped = affine_map_series(f.scale, f.offset, source);
    if (!mapped) return std::nullopt;
    list[i + 1] = *mapped;
  }
  return pack_series_factors(std::span<const ChannelSeries>(list).first(count + 1));
}

// Multiplies the slots one after another as power series, cut at degree 24. With degrees 15 and 12
// the sum 27 is cut to 24, so coefficient i = 15 pairs only with j up to min(12, 24 - 15) = 9. The
// dropped terms are not bounded here.
std::optional<AmplitudeSeries> multiply_amplitude_factors(const SeriesFactorSet& set) {
  if (set.count == 0 || set.count > 3) {
    base::panic(fmt::format("amplitude factor count {} outside 1..3", set.count));
  }
  AmplitudeSeries acc{};
  std::copy(set.slots[0].begin(), set.slots[0].end(), acc.begin());
  std::uint64_t d = std::min<std::uint64_t>(set.degrees[0], 24);
  for (std::size_t f = 1; f < set.count; ++f) {
    const ChannelSeries& factor = set.slots[f];
    const std::uint64_t g = set.degrees[f];
    const std::uint64_t new_d = std::min<std::uint64_t>(d + g, 24);
    AmplitudeSeries next{};
    for (std::uint64_t i = 0; i <= d; ++i) {
      if (dsp::is_zero_interval(acc[i])) continue;
      const std::uint64_t last = std::min(g, new_d - i);
      for (std::uint64_t j = 0; j <= last; ++j) {
        if (dsp::is_zero_interval(factor[j])) continue;
        next[i + j] = add_enclosure(next[i + j], dsp::multiply_intervals(acc[i], factor[j]));
      }
    }
    acc = next;
    d = new_d;
  }
  if (!std::all_of(acc.begin(), acc.end(), finite)) return std::nullopt;
  return acc;
}

// Tries a direct Cauchy bound first. Once that is certified its verdict is final, even when the
// number is unusable; only an uncertified one leads to the composed majorant, which is computed
// from fresh local series.
std::optional<double> bound_taylor_remainder(const SubIntervalContext& context,
                                             const HarmonicComponent& component,
                                             const SeriesFactorSet& set,
                                             std::span<const AffineSeriesFactor> factors,
                                             std::size_t factor_count,
                                             const RemainderOptions& options,
                                             std::optional<std::span<const Enclosure>> override_phase) {
  const double r = local_radius(context);
  // The override reaches the direct bound only; the fallback below reads the phase from its own
  // series.
  const std::span<const Enclosure> phase =
      override_phase ? *override_phase : std::span<const Enclosure>(context.local_series[0]);
  std::array<std::span<const Enclosure>, 3> slices;
  const std::size_t slice_count = std::min<std::uint64_t>(set.count, 3);
  for (std::size_t i = 0; i < slice_count; ++i) slices[i] = set.slots[i];
  dsp::CauchyBoundContext cauchy{options.phase_plan, component.harmonic_count(), kRemainderDegree,
                                 options.powers};
  const dsp::CauchyBound direct = dsp::bound_cauchy_remainder(
      phase, std::span<const std::span<const Enclosure>>(slices).first(slice_count),
      component.harmonic_count(), cauchy, component.bounds[0], r);
  if (direct.certified) {
    if (std::isfinite(direct.bound) && !(direct.bound < 0.0)) return direct.bound;
    return std::nullopt;
  }

  // The composed majorant: |A| times the bound series composed with |P - P0|.
  const std::optional<LocalSeriesSet> local =
      local_channel_series(context.head.channels, context.interval_index, context.packed_kernels,
                           context.begin, context.end, context.half_width);
  if (!local) return std::nullopt;
  // Channel 3 goes in as second and channel 2 as third, the same order prepare_reader_polynomial
  // uses, so selectors mean the same in both places.
  const std::optional<SeriesFactorSet> amplitude_set =
      build_amplitude_factors((*local)[1], (*local)[3], (*local)[2], factors, factor_count);
  if (!amplitude_set) return std::nullopt;
  const std::optional<AmplitudeSeries> a = multiply_amplitude_factors(*amplitude_set);
  if (!a) return std::nullopt;
  // Entry 0 stays zero because the deviation is measured from P0, the constant term of the phase.
  std::array<Enclosure, 20> deviation{};
  for (std::size_t k = 1; k < 20; ++k) deviation[k] = magnitude_enclosure((*local)[0][k]);
  const Series25 g = compose_series(derivative_bound_series(component.bounds), deviation);
  // Coefficient 24 of the product of both majorants: the sum of |a[i]| * g[24 - i]. Multiplied by
  // r^24 below, it gives the bound.
  Enclosure c24 = dsp::kZeroInterval;
  for (std::size_t i = 0; i <= 24; ++i) {
    c24 = add_enclosure(c24, multiply_enclosure(magnitude_enclosure((*a)[i]), g[24 - i]));
  }
  const Enclosure radius = point(r);
  Enclosure power{1.0, 1.0};
  // Repeated enclosure products keep the rounding of r^24 inside the interval, which std::pow
  // would not do.
  for (int i = 0; i < 24; ++i) power = multiply_enclosure(power, radius);
  const double bound = multiply_enclosure(c24, power).hi;
  if (!std::isfinite(bound) || bound < 0.0) return std::nullopt;
  return bound;
}

// Reader and preflight must have been built from this very context object: they are matched by
// address, so an equal copy is refused. Refusal leaves ok false.
PanelProjection project_amplitude_panel(const SubIntervalContext& context,
                                        const ReaderPolynomial& reader,
                                        const PanelPreflight& preflight,
                                        const RemainderOptions& options) {
  PanelProjection out;
  if (reader.context != &context || preflight.context != &context || preflight.table == nullptr ||
      preflight.rows.size() < 8 || reader.cells.empty()) {
    return out;
  }
  const std::optional<dsp::TaylorCell> cell =
      dsp::bound_cell_taylor(reader.cells.front(), reader.start.lo, reader.start.hi);
  if (!cell) return out;
  if (reader.factors.count > 3) {
    base::panic(fmt::format("reader polynomial with {} amplitude factors", reader.factors.count));
  }
  // The harmonic cell's certificate: the remainder beyond degree 23 of the
  // cell polynomial of the scaled deviation times the amplitude factors.
  const double r = local_radius(context);
  std::array<dsp::Coefficients20, 3> factors{};
  for (std::size_t i = 0; i < reader.factors.count; ++i) factors[i] = reader.factors.slots[i];
  const dsp::SeriesTailBound tail = dsp::bound_series_tail(
      *cell, reader.deviation, std::span<const dsp::Coefficients20>(factors).first(reader.factors.count),
      options.powers, r);
  // Stored before the tail is judged, so the caller can charge the work even when no bound was
  // found.
  out.terms = tail.evaluations;
  if (tail.found == 0) return out;
  const Enclosure e{-tail.bound, tail.bound};

  const std::uint8_t level = context.packed_kernels ? 1 : 0;
  Series24 buf{};
  Enclosure scale_power{1.0, 1.0};
  // Row i holds power i of the unscaled phase deviation, so the scale enters here: with scale 8,
  // row 2 is weighted by (*cell)[2] * 64. The sum is the cell polynomial as a series over the
  // panel.
  for (std::size_t i = 0; i < 8; ++i) {
    dsp::accumulate_scaled_packed(level, preflight.rows[i], buf, multiply_enclosure((*cell)[i], scale_power));
    scale_power = multiply_enclosure(scale_power, reader.scale);
  }
  if (!std::all_of(buf.begin(), buf.end(), finite)) return out;
  const Series24 product = multiply_series(level, reader.amplitude, buf);
  const MomentVector projected = project_series_rows(level, product, *preflight.table);
  for (std::size_t k = 0; k < 8; ++k) {
    // Turns the tail bound on the function into an error on moment k through that moment's radius
    // factor.
    const double b = multiply_enclosure(context.radius_factors[k], e).hi;
    if (!std::isfinite(b) || b < 0.0) return out;
    out.moments[k] = dsp::add_intervals(projected[k], {-b, b});
  }
  // An early return above can leave the moments partly filled, so they are meaningful only once ok
  // is true.
  out.ok = std::all_of(out.moments.begin(), out.moments.end(), finite);
  return out;
}

}  // namespace velloran::synth
