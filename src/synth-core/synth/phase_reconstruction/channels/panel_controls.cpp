/*
 * Encloses the channels of a bundle over part of one of 32 panels, as values, pairs of values or
 * local series. Each entry point first maps panel n and the fractions lo and hi to a position
 * interval, then evaluates the channels there. Refused input or a non-finite end turns the whole
 * result into nullopt, so a caller gets no partial answer.
 */
#include "synth-core/synth/phase_reconstruction/channels/panel_controls.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

constexpr Enclosure kOne{1.0, 1.0};

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

bool all_finite(const ChannelCoefficients20& c) { return std::all_of(c.begin(), c.end(), finite); }

// Infinity and NaN fail the first test, zero and negative durations the second.
bool usable_duration(double d) { return std::isfinite(d) && d > 0.0; }

// Unlike enclose_channel_value this has no shortcut for a constant channel, so its value also goes
// through the product cells and, unless zero, the multiplication by [1, 1].
Enclosure normalised_value(const ChannelView& view, const Enclosure& x) {
  const Enclosure v = evaluate_channel_taylor(view, 0, x);
  return dsp::is_zero_interval(v) ? v : dsp::multiply_intervals(v, kOne);
}

}  // namespace

std::optional<Enclosure> enclose_channel_over_panel(const ChannelBundle& bundle, std::uint64_t n,
                                                    double lo, double hi) {
  const std::optional<Enclosure> x = panel_position(n, lo, hi);
  if (!x) return std::nullopt;
  const Enclosure v = normalised_value(bundle[1], *x);
  if (!finite(v)) return std::nullopt;
  return v;
}

std::optional<std::pair<Enclosure, Enclosure>> enclose_frequency_and_position(
    const ChannelBundle& bundle, std::uint64_t n, double lo, double hi) {
  const std::optional<Enclosure> x = panel_position(n, lo, hi);
  if (!x) return std::nullopt;
  const Enclosure f = enclose_channel_value(bundle[2], *x);
  const Enclosure g = enclose_channel_value(bundle[3], *x);
  if (!finite(f) || !finite(g)) return std::nullopt;
  return std::pair{f, g};
}

std::optional<std::pair<Enclosure, Enclosure>> enclose_panel_rates(const ChannelBundle& bundle,
                                                                   std::uint64_t n, double lo,
                                                                   double hi, double d) {
  const std::optional<Enclosure> x = panel_position(n, lo, hi);
  // d only gates the result here; it does not enter either enclosure.
  if (!x || !usable_duration(d)) return std::nullopt;
  const Enclosure f = normalised_value(bundle[0], *x);
  const Enclosure g = normalised_value(bundle[1], *x);
  if (!finite(f) || !finite(g)) return std::nullopt;
  return std::pair{f, g};
}

std::optional<LocalSeriesSet> local_channel_series(const ChannelBundle& bundle, std::uint64_t n,
                                                   bool packed, double lo, double hi, double d) {
  const std::optional<Enclosure> x = panel_position(n, lo, hi);
  if (!x || !usable_duration(d)) return std::nullopt;
  // Coefficient j gets multiplied by (d / 32)^j: with d = 8 the step is 0.25 and coefficient 3 is
  // scaled by 0.015625.
  const Enclosure s = dsp::divide_intervals({d, d}, {32.0, 32.0});
  LocalSeriesSet out{};
  const ChannelCoefficients20 r0 = reexpand_channel(bundle[0], packed, *x);
  const ChannelCoefficients20 r1 = reexpand_channel(bundle[1], packed, *x);
  Enclosure w = kOne;
  for (std::size_t j = 0; j < kChannelTerms; ++j) {
    out[0][j] = multiply_enclosure(r0[j], w);
    out[1][j] = multiply_enclosure(r1[j], w);
    // Advanced last, so that coefficient 0 is multiplied by one.
    w = multiply_enclosure(w, s);
  }
  if (!all_finite(out[0]) || !all_finite(out[1])) return std::nullopt;
  // Reached only when the first two series are finite; the helper applies the same powers of s.
  out[2] = scaled_channel_taylor(bundle[2], packed, *x, s);
  out[3] = scaled_channel_taylor(bundle[3], packed, *x, s);
  if (!all_finite(out[2]) || !all_finite(out[3])) return std::nullopt;
  return out;
}

}  // namespace velloran::synth
