#pragma once

// The one-pole smoother that glides an effect or synthesiser parameter to
// its target, covering a fixed share of the remaining distance per step.

#include <cstddef>
#include <span>
#include <utility>

namespace velloran::fx {

struct ParameterSmoother {
  double current = 0;
  double target = 0;
  // In (0, 1]; 1 jumps to the target.
  double coefficient = 1;
};

ParameterSmoother new_one_pole_smoother(double initial_value, double time_ms, double sample_rate);

// One step of the smoother at `index`; returns its new current value.
double step_smoother(std::span<ParameterSmoother> smoothers, std::size_t index);
// One step, then a snap onto a finite target closer than 1e-7.
std::pair<float, double> step_smoother_snapping(ParameterSmoother& smoother);
// One step; a zero target reads as 1e-9, and a current below it snaps to 0.
std::pair<double, double> step_smoother_floored(ParameterSmoother& smoother);

}  // namespace velloran::fx
