#pragma once

// The two fixed Kaiser-windowed sinc designs of the oversampling stages,
// computed in single precision from one modified Bessel series: the 47-tap
// half-band low-pass (beta 8) and the windowed-sinc low-pass with cutoff
// 0.435 of the rate (beta 7).

#include <array>
#include <cstddef>
#include <vector>

namespace velloran::fx {

inline constexpr std::size_t kHalfbandSideTaps = 24;

// The modified Bessel function I0 at 2 x half_argument by its power series,
// stopping once a term falls below 1e-12 of the sum or after 23 terms.
double bessel_i0_series(double half_argument);

// The 24 odd-offset taps (offsets -23, -21, ..., 23) of the half-band
// low-pass; the centre tap 0.5 and the zero even-offset taps are implied.
std::array<float, kHalfbandSideTaps> design_halfband_fir();

// `tap_count` taps of the 0.435 low-pass centred on `centre`, windowed by a
// Kaiser window (beta 7) divided by `normaliser`.
std::vector<float> design_windowed_sinc_taps(std::size_t tap_count, float centre,
                                             float normaliser);

// I0(7) narrowed to single precision: the window's value at its centre.
float kaiser7_normaliser();

// The 79-tap low-pass of the 2:1 decimator.
std::vector<float> design_kaiser_fir79();

}  // namespace velloran::fx
