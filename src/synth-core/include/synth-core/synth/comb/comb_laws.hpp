#pragma once

// The pure laws of the comb resonator: its controls resolved against the
// history layout, and the coefficient law that turns frequency, feedback or
// decay time and damping into an integer delay, an interpolation weight and
// a loop gain.

#include <cstdint>

#include "synth-core/synth/comb/comb_history_plan.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

// Seven binary64 values: as given (any value) or, after resolution, within
// their ranges.
struct CombControls {
  double frequency = 440.0;
  double feedback = 0.8;
  double damping = 0.25;
  double decay_ms = 1000.0;
  double input_gain = 1.0;
  double output_level = 1.0;
  double wet_mix = 1.0;
  friend bool operator==(const CombControls&, const CombControls&) = default;
};

inline constexpr double kCombFeedbackLimit = 0.999999;

// Each non-finite value takes its default, then is clamped: frequency to
// [lowest, rate / 8], feedback to +/-0.999999, damping to [0, 0.95], decay
// to [50, 60000] ms, input gain to [0, 4], output level to [-4, 4], mix to
// [0, 1]. A layout whose rate / 8 is below its lowest frequency stops the
// program (plan_comb_history never builds one).
CombControls resolve_comb_controls(const CombControls& raw, const CombHistoryLayout& layout);

struct CombFeedbackLaw {
  double sample_rate = 0.0;
  double raw_frequency = 440.0;  // the control as received, 440 when not finite
  double frequency = 0.0;        // clamped
  std::uint64_t delay = 0;       // whole samples n
  double weight = 0.0;           // A, between delayed samples n and n + 1
  double gain = 0.0;             // clamped to +/-0.999999
  double damping = 0.0;
  double decay_ms = 0.0;
  double decay_factor = 1.0;  // exp(-e) per sample
  double unclamped_gain = 0.0;
  bool decay_unreachable = false;
  friend bool operator==(const CombFeedbackLaw&, const CombFeedbackLaw&) = default;
};

CombFeedbackLaw compute_comb_feedback_law(const CombHistoryLayout& layout, CombMode mode, const CombControls& raw);

}  // namespace velloran::synth
