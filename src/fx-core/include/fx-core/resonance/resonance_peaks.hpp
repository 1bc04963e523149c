#pragma once

// Peak picking of the resonance suppressor: up to four spectral peaks that
// stand above their background, each with the cut it earns.

#include <array>
#include <span>

namespace velloran::fx {

struct ResonancePeak {
  double frequency_hz = 0;
  double cut_db = 0;
};

struct ResonanceSettings {
  double low_hz = 0;
  double high_hz = 0;
  double prominence_db = 0;
  double threshold_db = 0;
  double range_db = 0;  // a negative range stops the program
  double q = 1;
};

// `power` holds bins 0..N/2, `prefix` its running sums (prefix[i] the sum of
// bins below i, one entry more than the bins).
std::array<ResonancePeak, 4> find_resonance_peaks(std::span<const double> power, std::span<const double> prefix,
                                                  const ResonanceSettings& settings, double bin_width_hz);

}  // namespace velloran::fx
