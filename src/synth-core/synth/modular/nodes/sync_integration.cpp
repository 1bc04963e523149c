#include "synth-core/synth/modular/nodes/sync_integration.hpp"

#include <cmath>

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSeriesLimit = 0.125;

constexpr double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// (-1)^k / (2k + 1)!, k = 0..6.
constexpr double s_coefficient(int k) { return (k % 2 ? -1.0 : 1.0) / factorial(2 * k + 1); }
// (-1)^k (2k + 2) / (2k + 3)!, k = 0..5.
constexpr double t_coefficient(int k) { return (k % 2 ? -1.0 : 1.0) * (2 * k + 2) / factorial(2 * k + 3); }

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

double integrate_sine_piece(double t0, double t1, double phase, double frequency, double c0, double c1) {
  const double h = (t1 - t0) / 2.0;
  const double m = (t0 + t1) / 2.0;
  const double x = kTwoPi * frequency * h;
  const double angle = kTwoPi * phase;
  return 2.0 * h *
         ((c0 + c1 * m) * std::sin(angle) * sine_piece_s(x) + c1 * h * std::cos(angle) * sine_piece_t(x));
}

}  // namespace velloran::synth
