#pragma once

// Small plan operations shared by the generator entry and the band stages.

#include "arranger-core/accompaniment/accompaniment.hpp"

namespace velloran::arranger {

// True when the plan was made in slow practice: its own options, or the
// options of any of its section settings, ask for it.
bool plan_has_section_arrangement(const Accompaniment& plan);

// Clears the keyboard settings of one set of options: its overrides and
// their flag, its seed offset, lock and dynamics, and turns it off. The
// articulation and the pattern override stay.
void reset_keyboard_options(GenerationOptions& options);

// Takes the keyboard out of the plan: its part, giving back the schema the
// plan had before it, and its settings in the options and in every
// section's.
void reset_plan_performance_state(Accompaniment& plan);

}  // namespace velloran::arranger
