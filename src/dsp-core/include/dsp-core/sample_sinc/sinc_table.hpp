#pragma once

// The windowed-sinc coefficient table: 64-tap interpolation filters for 513
// fractional phases (steps of 1/512 frame; row 512 lets every row blend with
// the next) and 33 bandwidth steps (cut-off 0.4 down to 0.2 cycles per
// frame as the playback ratio rises from 1 to 2). Built once per process in
// f64, stored as f32, shared read-only by every reader on every thread.

#include <cstddef>
#include <span>
#include <vector>

namespace velloran::dsp {

inline constexpr std::size_t kSincTaps = 64;
inline constexpr std::size_t kSincPhaseRows = 513;
inline constexpr std::size_t kSincBandwidthSteps = 33;
inline constexpr std::size_t kSincTableValues = kSincBandwidthSteps * kSincPhaseRows * kSincTaps;

class SincCoefficientTable {
 public:
  explicit SincCoefficientTable(std::vector<float> values);

  std::span<const float> values() const { return values_; }
  // Row (s, n) starts at value (s * 513 + n) * 64.
  static constexpr std::size_t row_offset(std::size_t step, std::size_t phase) {
    return (step * kSincPhaseRows + phase) * kSincTaps;
  }
  const float* row(std::size_t step, std::size_t phase) const {
    return values_.data() + row_offset(step, phase);
  }

 private:
  std::vector<float> values_;
};

// The modified Bessel function I0 at 2 * half_argument by its power series:
// terms ((y / i)^2) * previous, stopping after the term below 1e-12 of the
// running sum or after i = 23.
double bessel_i0_series(double half_argument);

// The Kaiser window (beta 8.6, half-width 32 frames) at phase row n (0..512)
// and tap k (0..63), divided by the caller's I0(8.6).
double kaiser_window_value(std::size_t phase, std::size_t tap, double i0_beta);

// The unnormalised windowed sinc of tap k in phase row n at cut-off f.
// A tap beyond 63 stops the program.
double windowed_sinc_coefficient(std::size_t phase, std::size_t tap, double cutoff,
                                 std::span<const double, kSincTaps> window);

SincCoefficientTable build_sinc_coefficient_table();

// The process-wide table, built on first use; concurrent first callers wait
// for the one construction; never freed.
const SincCoefficientTable& sinc_coefficient_table();

}  // namespace velloran::dsp
