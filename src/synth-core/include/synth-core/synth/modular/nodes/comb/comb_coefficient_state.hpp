#pragma once

// A comb resonator's per-voice coefficient state: its history layout and
// ring, the resolved controls, the damping filter's memory and the feedback
// law, which is computed again only when one of its inputs changes bit for
// bit (it costs exponentials and trigonometric functions per call).

#include <cstdint>

#include "synth-core/synth/comb/comb_history.hpp"
#include "synth-core/synth/comb/comb_history_plan.hpp"
#include "synth-core/synth/comb/comb_laws.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

struct CombCoefficientState {
  CombHistoryLayout layout;
  CombHistory history;
  CombControls resolved;
  double damping_memory = 0.0;
  CombFeedbackLaw law;
  CombMode mode = CombMode::Feedback;
};

// The default controls resolved, their law, and one zero-filled allocation of
// the layout's capacity.
CombCoefficientState new_comb_coefficient_state(const CombHistoryLayout& layout, CombMode mode);

// Resolves the controls and stores them; the law is recomputed unless the
// resolved frequency, feedback, damping, decay time and the raw frequency
// all keep their bit patterns. Never allocates.
void update_comb_coefficients(CombCoefficientState& state, const CombControls& controls);

}  // namespace velloran::synth
