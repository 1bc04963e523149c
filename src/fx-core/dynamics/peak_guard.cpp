/*
 * Holds a stereo pair under a ceiling with one shared gain, which drops at once on a peak and
 * recovers exponentially, so the balance between the channels is kept.
 */
#include "fx-core/dynamics/peak_guard.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {

PeakGuard new_peak_guard(float sample_rate) {
  PeakGuard guard;
  guard.rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 1000.0f, 768000.0f) : 48000.0f;
  set_peak_guard(guard, 0.95, 60.0);
  return guard;
}

void set_peak_guard(PeakGuard& guard, double ceiling, double release_ms) {
  const double c = std::clamp(std::isfinite(ceiling) ? ceiling : 0.95, 0.01, 1.0);
  const double ms = std::clamp(std::isfinite(release_ms) ? release_ms : 60.0, 1.0, 5000.0);
  guard.ceiling = static_cast<float>(c);
  guard.release_coef = static_cast<float>(-std::expm1(-1.0 / (ms * static_cast<double>(guard.rate) / 1000.0)));
}

std::pair<float, float> process_peak_guard(PeakGuard& guard, float left, float right) {
  if (!std::isfinite(left)) left = 0.0f;
  if (!std::isfinite(right)) right = 0.0f;
  const float peak = std::max(std::fabs(left), std::fabs(right));
  // Exactly 1 while the peak is within the ceiling; a ceiling of 0.95 and a peak of 1.9 give 0.5.
  // The ceiling is at least 0.01, so silence does not divide by zero.
  const float needed = guard.ceiling / std::max(guard.ceiling, peak);
  if (needed < 1.0f && needed <= guard.gain) {
    guard.gain = needed;
  } else {
    // Recovery is capped by what the current peak allows.
    const float next = std::min(needed, guard.gain + (1.0f - guard.gain) * guard.release_coef);
    // In single precision a slow release stalls short of 0.999999 once its
    // step drops below half an ulp; a stalled gain is home as well.
    const bool home = needed == 1.0f && (next > 0.999999f || next == guard.gain);
    guard.gain = home ? 1.0f : next;
  }
  const float c = guard.ceiling;
  // Catches rounding that would land just over the ceiling.
  return {std::clamp(left * guard.gain, -c, c), std::clamp(right * guard.gain, -c, c)};
}

}  // namespace velloran::fx
