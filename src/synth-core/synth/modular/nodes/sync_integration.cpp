#include "synth-core/synth/modular/nodes/sync_integration.hpp"

#include <cmath>

#include "synth-core/synth/phase_reconstruction/polynomial_bases.hpp"

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSeriesLimit = 0.125;

constexpr double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// (-1)^k / (2k + 1)!, k = 0..6.
constexpr double s_coefficient(int k) { return (k % 2 ? -1.0 : 1.0) / factorial(2 * k + 1); }
// (-1)^k (2k + 2) / (2k + 3)!, k = 0..5.
constexpr double t_coefficient(int k) { return (k % 2 ? -1.0 : 1.0) * (2 * k + 2) / factorial(2 * k + 3); }

constexpr double kMomentSeriesLimit = 0.5;
// (-1)^i / ((2i)! (2i + 3)) and (-1)^i / ((2i + 1)! (2i + 5)), i = 0..8.
constexpr double m2_coefficient(int i) { return (i % 2 ? -1.0 : 1.0) / (factorial(2 * i) * (2 * i + 3)); }
constexpr double m3_coefficient(int i) { return (i % 2 ? -1.0 : 1.0) / (factorial(2 * i + 1) * (2 * i + 5)); }

// The cubic B-spline over four sample intervals, t running forward in
// each: this output weighs its own interval least at its end (the spline's
// tail) and the interval three outputs on weighs it least at its start,
// so the pieces join into one smooth kernel.
constexpr KernelChannels kSourceFilterChannels{{
    {1.0 / 6.0, -0.5, 0.5, -1.0 / 6.0},        // (1 - t)^3 / 6: this output
    {4.0 / 6.0, 0.0, -1.0, 0.5},               // (4 - 6t^2 + 3t^3) / 6
    {1.0 / 6.0, 0.5, 0.5, -0.5},               // (1 + 3t + 3t^2 - 3t^3) / 6
    {0.0, 0.0, 0.0, 1.0 / 6.0},                // t^3 / 6: three outputs on
}};

}  // namespace

SyncMode resolve_sync_mode(float control) {
  if (!(control > 0.0f)) return SyncMode::Free;
  const float clamped = control > 255.0f ? 255.0f : control;
  const auto code = static_cast<std::uint8_t>(clamped);
  return static_cast<SyncMode>(code > 3 ? 3 : code);
}

double sine_piece_s(double x) {
  if (std::fabs(x) < kSeriesLimit) {
    const double y = x * x;
    double sum = s_coefficient(6);
    for (int k = 5; k >= 0; --k) sum = sum * y + s_coefficient(k);
    return sum;
  }
  return std::sin(x) / x;
}

double sine_piece_t(double x) {
  if (std::fabs(x) < kSeriesLimit) {
    const double y = x * x;
    double sum = t_coefficient(5);
    for (int k = 4; k >= 0; --k) sum = sum * y + t_coefficient(k);
    return sum * x;
  }
  return (std::sin(x) - x * std::cos(x)) / (x * x);
}

SinePieceTerms sine_piece_terms(double t0, double t1, double phase, double frequency) {
  SinePieceTerms p;
  p.h = (t1 - t0) / 2.0;
  p.m = (t0 + t1) / 2.0;
  const double x = kTwoPi * frequency * p.h;
  const double angle = kTwoPi * phase;
  p.sine = std::sin(angle);
  p.cosine = std::cos(angle);
  p.s = sine_piece_s(x);
  p.t = sine_piece_t(x);
  return p;
}

double integrate_sine_piece(double t0, double t1, double phase, double frequency, double c0, double c1) {
  return sum_sine_piece(sine_piece_terms(t0, t1, phase, frequency), c0, c1);
}

double sine_piece_m2(double x) {
  if (std::fabs(x) < kMomentSeriesLimit) {
    const double y = x * x;
    double sum = m2_coefficient(8);
    for (int i = 7; i >= 0; --i) sum = sum * y + m2_coefficient(i);
    return sum;
  }
  const double l = 1.0 / x;
  return l * (std::sin(x) + 2.0 * l * std::cos(x) - 2.0 * l * l * std::sin(x));
}

double sine_piece_m3(double x) {
  if (std::fabs(x) < kMomentSeriesLimit) {
    const double y = x * x;
    double sum = m3_coefficient(8);
    for (int i = 7; i >= 0; --i) sum = sum * y + m3_coefficient(i);
    return sum * x;
  }
  const double l = 1.0 / x;
  return l * (6.0 * l * l * std::cos(x) + 3.0 * l * std::sin(x) - std::cos(x) - 6.0 * l * l * l * std::sin(x));
}

const KernelChannels& source_filter_channels() { return kSourceFilterChannels; }

KernelChannels shift_kernel_channels(const KernelChannels& channels, double midpoint, double half_width) {
  KernelChannels out{};
  for (std::size_t j = 0; j < channels.size(); ++j) out[j] = recentre_cubic(channels[j], midpoint, half_width);
  return out;
}

// Over s in [-1, 1]: 2h ((q0 + q2 / 3) level + (q1 / 3 + q3 / 5) slope h).
std::array<double, 4> combine_linear_kernel_moments(const KernelChannels& shifted, double half_width, double level,
                                                    double slope) {
  const std::array<double, 7> w{half_width, level, 1.0, 1.0 / 3.0, slope * half_width, 1.0 / 3.0, 1.0 / 5.0};
  std::array<double, 4> out{};
  for (std::size_t j = 0; j < shifted.size(); ++j) out[j] = combine_weighted_pair_products(shifted[j], w);
  return out;
}

// 2h (sin (q0 S + q2 M2) + cos (q1 T + q3 M3)): the even powers meet the
// cosine part of the expanded sine, the odd ones its sine part.
std::array<double, 4> combine_sine_kernel_moments(const KernelChannels& shifted, const SineKernelMoments& m) {
  std::array<double, 4> out{};
  for (std::size_t j = 0; j < shifted.size(); ++j) {
    const KernelCubic& q = shifted[j];
    out[j] = 2.0 * m.half_width * (m.sine * (q[0] * m.s + q[2] * m.m2) + m.cosine * (q[1] * m.t + q[3] * m.m3));
  }
  return out;
}

std::array<double, 4> integrate_linear_piece_kernel(const KernelChannels& channels, double t0, double t1, double level,
                                                    double slope) {
  const double h = (t1 - t0) / 2.0;
  const double m = (t0 + t1) / 2.0;
  return combine_linear_kernel_moments(shift_kernel_channels(channels, m, h), h, level, slope);
}

std::array<double, 4> integrate_sine_piece_kernel(const KernelChannels& channels, double t0, double t1, double phase,
                                                  double frequency) {
  const double h = (t1 - t0) / 2.0;
  const double m = (t0 + t1) / 2.0;
  const double x = kTwoPi * frequency * h;
  const double angle = kTwoPi * phase;
  const SineKernelMoments moments{h, std::sin(angle), std::cos(angle), sine_piece_s(x), sine_piece_t(x),
                                  sine_piece_m2(x), sine_piece_m3(x)};
  return combine_sine_kernel_moments(shift_kernel_channels(channels, m, h), moments);
}

}  // namespace velloran::synth
