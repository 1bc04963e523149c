#pragma once

// Several parameter smoothers stepped once each, their values collected in
// the order given.

#include <array>

#include "fx-core/smoothing/parameter_smoother.hpp"

namespace velloran::fx {

// Each step snaps onto a finite target closer than 1e-7.
std::array<float, 5> step_smoothers_5(const std::array<ParameterSmoother*, 5>& smoothers);
std::array<float, 3> step_smoothers_3(const std::array<ParameterSmoother*, 3>& smoothers);
// A smoother heading for exactly 0 lands on 0 once below 1e-9.
std::array<double, 4> step_gated_smoothers_4(const std::array<ParameterSmoother*, 4>& smoothers);
std::array<double, 5> step_smoothers_f64_5(const std::array<ParameterSmoother*, 5>& smoothers);

}  // namespace velloran::fx
