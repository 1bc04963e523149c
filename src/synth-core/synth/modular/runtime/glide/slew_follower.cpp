/*
 * Moves a value toward a target one sample at a time, either by at most a fixed step or by a fixed
 * fraction of the remaining gap. build_slew_follower fixes the sample rate and the first
 * coefficients; after that retune_slew_follower or step_slew_follower_mode takes new controls and
 * step_slew_follower advances the value. All state sits in SlewFollower, which caches the rise and
 * fall coefficients so that a step needs no division or exponential.
 */
#include "synth-core/synth/modular/runtime/glide/slew_follower.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"

namespace velloran::synth {
namespace {

double sanitize_rate(float rate) {
  if (!std::isfinite(rate)) return 48000.0;
  return std::fmin(std::fmax(static_cast<double>(rate), 1.0), 1536000.0);
}

// Linear mode gives the largest change per sample, exponential mode the fraction of the gap closed
// per sample. With control 10 at 48000 Hz these are about 0.000208 and 0.00208; expm1 keeps
// precision for such small results.
double coefficient_for(bool exponential, float control, double rate) {
  if (!exponential) return static_cast<double>(control) / rate;
  return -std::expm1(-1000.0 / (static_cast<double>(control) * rate));
}

SlewControls sanitized(bool exponential, float rise, float fall, float start) {
  return sanitize_slew_controls(exponential ? 1 : 0, SlewControls{rise, fall, start});
}

// Bits differ or either is NaN.
bool control_changed(float stored, float next) { return !(stored == next); }

double clamp_target(double target) {
  if (!std::isfinite(target)) return 0.0;
  return std::fmin(std::fmax(target, -1.0e6), 1.0e6);
}

double clamp_checked(double v, double lo, double hi) {
  if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
    base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", lo, hi));
  }
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace

SlewFollower build_slew_follower(SlewMode mode, float rise, float fall, float start, float sample_rate) {
  SlewFollower f;
  f.exponential = mode == SlewMode::Exponential;
  f.sample_rate = sanitize_rate(sample_rate);
  const SlewControls c = sanitized(f.exponential, rise, fall, start);
  f.rise_control = c.rise;
  f.fall_control = c.fall;
  f.rise_coefficient = coefficient_for(f.exponential, c.rise, f.sample_rate);
  f.fall_coefficient = coefficient_for(f.exponential, c.fall, f.sample_rate);
  f.start_value = c.reset_value;
  f.value = static_cast<double>(c.reset_value);
  f.compensation = 0.0;
  f.gated = false;
  return f;
}

void retune_slew_follower(SlewFollower& f, float rise, float fall, float start) {
  const SlewControls c = sanitized(f.exponential, rise, fall, start);
  if (control_changed(f.rise_control, c.rise)) {
    f.rise_control = c.rise;
    f.rise_coefficient = coefficient_for(f.exponential, c.rise, f.sample_rate);
  }
  if (control_changed(f.fall_control, c.fall)) {
    f.fall_control = c.fall;
    f.fall_coefficient = coefficient_for(f.exponential, c.fall, f.sample_rate);
  }
  f.start_value = c.reset_value;
}

void step_slew_follower_mode(SlewFollower& f, SlewMode mode, float rise, float fall, float start) {
  const bool exponential = mode == SlewMode::Exponential;
  if (exponential == f.exponential) {
    retune_slew_follower(f, rise, fall, start);
    return;
  }
  // The two modes read a coefficient differently, so both are rebuilt even when the controls are
  // unchanged. value and gated stay, so the output goes on from where it was.
  f.exponential = exponential;
  const SlewControls c = sanitized(exponential, rise, fall, start);
  f.rise_control = c.rise;
  f.fall_control = c.fall;
  f.rise_coefficient = coefficient_for(exponential, c.rise, f.sample_rate);
  f.fall_coefficient = coefficient_for(exponential, c.fall, f.sample_rate);
  f.start_value = c.reset_value;
  f.compensation = 0.0;
}

double step_glide(double coefficient, bool exponential, double& compensation, double current, double target) {
  const double d = target - current;
  if (d == 0.0) return target;
  const double from = std::isnan(current) ? target : current;
  const double lo = std::fmin(from, target);
  const double hi = std::fmax(from, target);
  if (exponential) return clamp_checked(current + d * coefficient, lo, hi);
  if (coefficient == 0.0) return current;
  // Landing exactly ends the linear glide: going from 0 to 1 with coefficient 0.25 gives 0.25,
  // 0.5, 0.75, then 1.
  if (coefficient >= std::fabs(d)) {
    compensation = 0.0;
    return target;
  }
  // Compensated summation: the rounding error of this addition is kept and subtracted from the
  // next step, so tiny steps on a large value do not drift. It is dropped once the glide lands or
  // is clamped.
  const double step = std::copysign(coefficient, d) - compensation;
  const double g = current + step;
  compensation = (g - current) - step;
  const double result = clamp_checked(g, lo, hi);
  if (result == target || g < lo || g > hi) compensation = 0.0;
  return result;
}

SlewStep step_slew_follower(SlewFollower& f, const SlewStepInput& input) {
  const double old = f.value;
  // A rising gate wins over reset and hold: this sample outputs start_value and ignores the
  // target, and gliding can begin on the next one.
  if (input.gated && !f.gated) {
    f.gated = true;
    f.compensation = 0.0;
    f.value = static_cast<double>(f.start_value);
    return {f.value, f.value - old};
  }
  f.gated = input.gated;
  const double target = clamp_target(input.target);
  if (input.reset) {
    f.compensation = 0.0;
    f.value = target;
  } else if (!input.hold) {
    const double coefficient = f.value <= target ? f.rise_coefficient : f.fall_coefficient;
    f.value = step_glide(coefficient, f.exponential, f.compensation, f.value, target);
  }
  return {f.value, f.value - old};
}

SlewStepF32 step_slew_follower_f32(SlewFollower& f, float target, bool gated, bool hold, bool reset) {
  const float t = !std::isfinite(target) ? 0.0f : target > 1.0e6f ? 1.0e6f : target < -1.0e6f ? -1.0e6f : target;
  const SlewStep s = step_slew_follower(f, SlewStepInput{static_cast<double>(t), gated, hold, reset});
  // The change is taken in double before the value is narrowed, so it may differ from the
  // difference of two narrowed outputs.
  return {s.change, static_cast<float>(s.value)};
}

}  // namespace velloran::synth
