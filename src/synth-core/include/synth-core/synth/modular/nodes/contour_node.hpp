#pragma once

// The contour envelope node: a contour driven by its gate (high at 0.5 or
// more), re-planned only when a timing control really moved.

#include <span>

#include "synth-core/synth/envelope/contour.hpp"

namespace velloran::synth {

// Nine timing controls, "Reset envelope level on gate", "Contour level".
inline constexpr std::size_t kContourNodeControls = 11;

ContourState new_contour(std::span<const float> controls, float sample_rate);
// Returns the level times "Contour level".
float process_contour(ContourState& state, std::span<const float> controls, bool controls_changed, float gate);
// Note start of a contour whose gate is not wired: restarts as on a rising gate.
void start_contour_note(ContourState& state, std::span<const float> controls);

}  // namespace velloran::synth
