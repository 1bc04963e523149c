/*
 * Moves a value toward its target by a fixed fraction of the remaining gap per step. The step
 * variants share one update and differ in how they finish: plain, snapping onto the target, or
 * settling at exact zero. Callers change the target and then step once per sample.
 */
#include "fx-core/smoothing/parameter_smoother.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

// 2^-52: a time constant this short (in samples) is a jump.
constexpr double kShortestTimeConstant = 2.220446049250313e-16;

double step_one(ParameterSmoother& s) {
  if (s.coefficient == 1.0) {
    s.current = s.target;
  } else if (const double gap = s.target - s.current; std::isfinite(gap)) {
    s.current = s.current + s.coefficient * gap;
  } else {
    // An infinite or NaN gap: blend instead of forming inf - inf.
    s.current = s.target * s.coefficient + (1.0 - s.coefficient) * s.current;
  }
  return s.current;
}

}  // namespace

ParameterSmoother new_one_pole_smoother(double initial_value, double time_ms, double sample_rate) {
  double coefficient = 1.0;
  if (std::isfinite(time_ms) && std::isfinite(sample_rate)) {
    // Time constant in samples: 10 ms at 48000 Hz is 480, a coefficient of about 0.00208.
    // Non-finite or zero times keep 1.0, a jump.
    const double n = std::max(sample_rate, 1.0) * std::max(time_ms, 0.0) * 0.001;
    if (std::isfinite(n) && n > kShortestTimeConstant) coefficient = 1.0 - std::exp(-1.0 / n);
  }
  const double value = std::isfinite(initial_value) ? initial_value : 0.0;
  return {value, value, coefficient};
}

double step_smoother(std::span<ParameterSmoother> smoothers, std::size_t index) {
  if (index >= smoothers.size()) base::panic("smoother index out of bounds");
  return step_one(smoothers[index]);
}

std::pair<float, double> step_smoother_snapping(ParameterSmoother& s) {
  step_one(s);
  // Ends the endless exponential tail, so current equals target exactly.
  if (std::isfinite(s.target) && std::fabs(s.current - s.target) < 1e-7) s.current = s.target;
  return {static_cast<float>(s.current), s.target};
}

std::pair<double, double> step_smoother_floored(ParameterSmoother& s) {
  step_one(s);
  if (s.target != 0.0) return {s.current, s.target};
  if (s.current < 1e-9) {
    s.current = 0.0;
    s.target = 0.0;
  }
  // With a zero target, the second result is a small positive floor instead of 0.
  return {s.current, 1e-9};
}

}  // namespace velloran::fx
