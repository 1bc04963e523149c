/*
 * Scans a power spectrum for local maxima that stand out from their surroundings and turns up to
 * four of them into a frequency and a cut in dB. Candidates pass a threshold, get refined between
 * bins, are measured against a background taken from prefix sums, and then compete for the slots
 * by cut.
 */
#include "fx-core/resonance/resonance_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

// The floor turns silence into -180 dB instead of minus infinity.
double decibels(double p) { return 10.0 * std::log10(std::max(p, 1e-18)); }

// Mean of bins [a, b); 0 when empty or past the end.
double window_mean(std::span<const double> prefix, std::int64_t a, std::int64_t b, std::int64_t bins) {
  if (a < 0 || b <= a || b > bins) return 0.0;
  return (prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)]) / static_cast<double>(b - a);
}

}  // namespace

std::array<ResonancePeak, 4> find_resonance_peaks(std::span<const double> power, std::span<const double> prefix,
                                                  const ResonanceSettings& s, double width) {
  if (s.range_db < 0.0) base::panic("resonance range below 0 dB");
  if (prefix.size() != power.size() + 1) base::panic("resonance prefix sums do not match their spectrum");
  std::array<ResonancePeak, 4> slots{};
  const auto bins = static_cast<std::int64_t>(power.size());
  // Both limits stay one bin inside the spectrum, because the peak test reads a neighbour on each
  // side.
  const std::int64_t first = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(s.low_hz / width)));
  const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(s.high_hz / width)), bins - 2);
  // A bin may sit about 1.5 dB under the threshold here, since the interpolated top can be higher;
  // the exact test follows below.
  const double floor_power = 0.7 * std::pow(10.0, s.threshold_db / 10.0);
  for (std::int64_t b = first; b <= last; ++b) {
    const auto i = static_cast<std::size_t>(b);
    const double p = power[i];
    if (!(p >= floor_power && p > power[i - 1] && p > power[i + 1])) continue;
    const double l = decibels(power[i - 1]);
    const double c = decibels(p);
    const double r = decibels(power[i + 1]);
    // Vertex of a parabola through three dB values: -23, -20, -21 give delta 0.25 and level
    // -19.875.
    const double delta = std::clamp((l - r) * 0.5 / (l - 2.0 * c + r), -0.5, 0.5);
    const double level = c - 0.25 * (l - r) * delta;
    if (level < s.threshold_db) continue;
    const double f = (static_cast<double>(b) + delta) * width;
    if (f < s.low_hz || f > s.high_hz) continue;
    // The e bins on each side of the peak stay out of the background. For b = 100, e is 2, near 12
    // and wide 27, so below averages bins 88 to 97 and above 103 to 112.
    const std::int64_t e = std::max<std::int64_t>(2, b / 35);
    const std::int64_t near = e + std::max<std::int64_t>(5, b / 10);
    const std::int64_t wide = e + (b < 44 ? 10 : b / 4);
    const double below = window_mean(prefix, std::max<std::int64_t>(1, b - near), b - e, bins);
    const double above = window_mean(prefix, b + 1 + e, b + 1 + near, bins);
    const double wide_below = window_mean(prefix, std::max<std::int64_t>(1, b - wide), b - e, bins);
    const double wide_above = window_mean(prefix, b + 1 + e, b + 1 + wide, bins);
    const double background = std::max({below, above, 0.45 * std::max(wide_below, wide_above)});
    // With level -20, background -32, prominence 4, threshold -26 and range 12, the cut is 8 *
    // 0.65 = 5.2 dB, halved to 2.6 because the level is only 6 of 12 dB over the threshold.
    const double cut = std::min(s.range_db, std::max(0.0, (level - decibels(background) - s.prominence_db) * 0.65)) *
                       std::min(1.0, std::max(0.0, (level - s.threshold_db) / 12.0));
    // A cut of zero marks an empty slot, so it must not be stored.
    if (!(cut > 0.0)) continue;
    const double merge = std::max(f / (1.6 * s.q), 2.25 * width);
    bool dropped = false;
    // Test against all slots before clearing any: a peak that loses to one close neighbour must
    // not erase another. On equal cuts the earlier peak stays.
    for (const ResonancePeak& slot : slots) {
      if (std::fabs(slot.frequency_hz - f) < merge && slot.cut_db >= cut) dropped = true;
    }
    if (dropped) continue;
    for (ResonancePeak& slot : slots) {
      if (std::fabs(slot.frequency_hz - f) < merge) slot = {};
    }
    std::size_t weakest = 0;
    for (std::size_t k = 1; k < slots.size(); ++k) {
      if (slots[k].cut_db < slots[weakest].cut_db) weakest = k;
    }
    if (cut > slots[weakest].cut_db) slots[weakest] = {f, cut};
  }
  return slots;
}

}  // namespace velloran::fx
