#pragma once

// Pieces of the sync oscillator that stand alone: the sync mode a control
// selects, and the exact integral of a linearly weighted sine piece over a
// sample interval, with series forms for short intervals so that small
// arguments keep full relative precision.

#include <array>
#include <cstdint>

#include "synth-core/synth/modular/runtime/sync_phase_law.hpp"

namespace velloran::synth {

// The control clamped to 0..=255, truncated and limited to 3 (NaN: free).
SyncMode resolve_sync_mode(float control);

// sin x / x and (sin x - x cos x) / x^2; Taylor series below |x| = 0.125.
double sine_piece_s(double x);
double sine_piece_t(double x);

// Integral over [t0, t1] of (c0 + c1 t) sin(2 pi (phase + f (t - m))), m the
// midpoint, `phase` the phase at m.
double integrate_sine_piece(double t0, double t1, double phase, double frequency, double c0, double c1);

// What integrate_sine_piece computes before its coefficients enter: the
// half width, the midpoint, the sine and cosine of the phase and the two
// series. One set serves any number of coefficient pairs.
struct SinePieceTerms {
  double h = 0.0;
  double m = 0.0;
  double sine = 0.0;
  double cosine = 0.0;
  double s = 0.0;
  double t = 0.0;
};
SinePieceTerms sine_piece_terms(double t0, double t1, double phase, double frequency);
// integrate_sine_piece from its terms: the same bits.
inline double sum_sine_piece(const SinePieceTerms& p, double c0, double c1) {
  return 2.0 * p.h * ((c0 + c1 * p.m) * p.sine * p.s + c1 * p.h * p.cosine * p.t);
}

// The integrals over [0, 1] of u^2 cos(x u) and u^3 sin(x u); series below
// |x| = 0.5.
double sine_piece_m2(double x);
double sine_piece_m3(double x);

// The source filter's four channels, cubics in the position t (0..1) within
// the sample: the cubic B-spline pieces that spread one sample's waveform
// over this output and the next three (weights 1/24, 11/24, 11/24, 1/24).
using KernelCubic = std::array<double, 4>;
using KernelChannels = std::array<KernelCubic, 4>;
const KernelChannels& source_filter_channels();

// Each channel re-expanded as q(s) = c(midpoint + half_width s).
KernelChannels shift_kernel_channels(const KernelChannels& channels, double midpoint, double half_width);
std::array<double, 4> combine_linear_kernel_moments(const KernelChannels& shifted, double half_width, double level,
                                                    double slope);
struct SineKernelMoments {
  double half_width = 0.0;
  double sine = 0.0;    // sin(2 pi phase at the midpoint)
  double cosine = 0.0;  // cos(2 pi phase at the midpoint)
  double s = 0.0;
  double t = 0.0;
  double m2 = 0.0;
  double m3 = 0.0;
};
std::array<double, 4> combine_sine_kernel_moments(const KernelChannels& shifted, const SineKernelMoments& moments);

// The integrals over [t0, t1] of each channel times a linear piece (level at
// the midpoint, slope per sample) or times sin(2 pi (phase + f (t - m))).
std::array<double, 4> integrate_linear_piece_kernel(const KernelChannels& channels, double t0, double t1, double level,
                                                    double slope);
std::array<double, 4> integrate_sine_piece_kernel(const KernelChannels& channels, double t0, double t1, double phase,
                                                  double frequency);

}  // namespace velloran::synth
