#include "fx-core/resonance/resonance_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

double level_db(double p) { return 10.0 * std::log10(std::max(p, 1e-18)); }

// Mean power of bins [lo, hi); 0 when the span is empty or runs past the
// last bin. A lower window never starts below bin 1 (bin 0 is DC).
double window_mean(std::span<const double> prefix, std::int64_t lo, std::int64_t hi, bool lower) {
  const auto bins = static_cast<std::int64_t>(prefix.size()) - 1;
  if (lower) lo = std::max<std::int64_t>(lo, 1);
  if (lo >= hi || lo < 0 || hi > bins) return 0.0;
  return (prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)]) / static_cast<double>(hi - lo);
}

double background(std::span<const double> prefix, std::int64_t b) {
  const std::int64_t e = std::max<std::int64_t>(2, b / 35);
  const std::int64_t s = e + std::max<std::int64_t>(5, b / 10);
  const std::int64_t w = e + (b < 44 ? 10 : b / 4);
  const double near_low = window_mean(prefix, b - s, b - e, true);
  const double near_high = window_mean(prefix, b + 1 + e, b + 1 + s, false);
  const double wide = std::max(window_mean(prefix, b - w, b - e, true), window_mean(prefix, b + 1 + e, b + 1 + w, false));
  return std::max({near_low, near_high, 0.45 * wide});
}

void place(ResonancePeaks& slots, double f, double cut, double merge) {
  for (const ResonancePeak& slot : slots) {
    if (std::fabs(slot.frequency_hz - f) <= merge && slot.cut_db >= cut) return;
  }
  for (ResonancePeak& slot : slots) {
    if (std::fabs(slot.frequency_hz - f) <= merge) slot = {};
  }
  std::size_t smallest = 0;
  for (std::size_t i = 1; i < slots.size(); ++i) {
    if (slots[i].cut_db < slots[smallest].cut_db) smallest = i;
  }
  if (cut > slots[smallest].cut_db) slots[smallest] = {f, cut};
}

}  // namespace

ResonancePeaks find_resonance_peaks(std::span<const double> spectrum, std::span<const double> prefix,
                                    const ResonancePeakSettings& settings, double width) {
  if (settings.range_db < 0.0) base::panic("resonance peak range below 0");
  if (prefix.size() != spectrum.size() + 1) base::panic("resonance prefix sums do not match the spectrum");
  ResonancePeaks slots{};
  const auto bins = static_cast<std::int64_t>(spectrum.size());
  const std::int64_t first = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(settings.low_hz / width)));
  const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(settings.high_hz / width)), bins - 2);
  const double floor_power = 0.7 * std::pow(10.0, settings.threshold_db / 10.0);
  for (std::int64_t b = first; b <= last; ++b) {
    const auto i = static_cast<std::size_t>(b);
    const double p = spectrum[i];
    if (!(p >= floor_power && p > spectrum[i - 1] && p > spectrum[i + 1])) continue;
    const double l = level_db(spectrum[i - 1]);
    const double c = level_db(p);
    const double r = level_db(spectrum[i + 1]);
    const double delta = std::clamp((l - r) * 0.5 / (l - 2.0 * c + r), -0.5, 0.5);
    const double peak = c - 0.25 * (l - r) * delta;
    if (peak < settings.threshold_db) continue;
    const double f = (static_cast<double>(b) + delta) * width;
    if (f < settings.low_hz || f > settings.high_hz) continue;
    const double bg = level_db(background(prefix, b));
    const double cut = std::min(settings.range_db, std::max(0.0, (peak - bg - settings.prominence_db) * 0.65)) *
                       std::min(1.0, std::max(0.0, (peak - settings.threshold_db) / 12.0));
    if (!(cut > 0.0)) continue;
    place(slots, f, cut, std::max(f / (1.6 * settings.q), 2.25 * width));
  }
  return slots;
}

}  // namespace velloran::fx
