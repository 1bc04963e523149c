#pragma once

// Peak picking for the resonance suppressor: narrow, prominent peaks of a
// power spectrum above a floor, each with the cut it deserves against its
// local background, at most four, merged when closer than a notch width.

#include <array>
#include <span>

namespace velloran::fx {

struct ResonancePeak {
  double frequency_hz = 0;
  double cut_db = 0;  // <= 0: empty
};
using ResonancePeaks = std::array<ResonancePeak, 4>;

struct ResonancePeakSettings {
  double low_hz = 1400;
  double high_hz = 5800;
  double prominence_db = 9;
  double threshold_db = -48;
  double range_db = 10;  // a negative range stops the program
  double q = 14;
};

// `spectrum` holds N/2 + 1 powers, `prefix` N/2 + 2 running sums
// (prefix[k + 1] = prefix[k] + spectrum[k]).
ResonancePeaks find_resonance_peaks(std::span<const double> spectrum, std::span<const double> prefix,
                                    const ResonancePeakSettings& settings, double bin_width_hz);

}  // namespace velloran::fx
