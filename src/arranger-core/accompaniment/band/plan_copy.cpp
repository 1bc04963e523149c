/*
 * Copies plans and reduces them to what can serve as a starting point, keeping the schema number
 * in step with what is left. Captures are dropped first and the number is chosen afterwards from
 * the remaining features, because validation refuses a plan whose number and contents disagree.
 */
#include "arranger-core/accompaniment/band/plan_copy.hpp"

#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"

namespace velloran::arranger {

namespace {

void strip_guitar_settings(GenerationOptions& options) {
  options.guitar.reset();
  options.lock_guitar = false;
}

// Visits the plan-wide options and those of every section. Both matter when stripping: a guitar
// request left in either place makes validation refuse a plan that has no guitar capture.
template <class F>
void for_each_options(Accompaniment& plan, F&& change) {
  change(plan.options);
  for (auto& [id, settings] : plan.section_settings) change(settings.options);
}

}  // namespace

Accompaniment clone_accompaniment(const Accompaniment& plan) { return plan; }

RhythmCapture clone_rhythm_capture(const RhythmCapture& capture) { return capture; }

// With a keyboard, schema_version is 7 and the number describing the rest of the band lives in the
// keyboard capture. Reading and writing through this pair leaves the 7 alone.
std::uint32_t base_schema(const Accompaniment& plan) {
  return plan.keyboard ? plan.keyboard->base_schema : plan.schema_version;
}

void set_base_schema(Accompaniment& plan, std::uint32_t schema) {
  if (plan.keyboard) {
    plan.keyboard->base_schema = schema;
  } else {
    plan.schema_version = schema;
  }
}

// Call this after the captures are stored, since it reads them: the same plan gives 4 before its
// rhythm capture is set and 5 after, or 6 with a meter capture.
std::uint32_t captured_plan_schema(const Accompaniment& plan) {
  if (plan.meter_capture) return 6;
  if (plan.rhythm_capture) return 5;
  return 4;
}

void strip_bass_drum_options(GenerationOptions& options) {
  strip_guitar_settings(options);
  reset_keyboard_options(options);
}

base::Result<Accompaniment, GenerationError> prepare_previous_plan(const Accompaniment& plan) {
  if (!plan.rhythm_capture) return reduce_previous_plan(plan);
  return reload_captured_rhythm_plan(plan);
}

// Keeps the rhythm capture, unlike strip_captured_plan, and also resets the keyboard options. A
// former schema 3 plan becomes 1 without occurrences or 2 with them; an existing 1 or 2 stays.
Accompaniment reduce_previous_plan(const Accompaniment& plan) {
  Accompaniment reduced = clone_accompaniment(plan);
  reset_plan_performance_state(reduced);
  reduced.guitar_capture.reset();
  if (reduced.meter_capture) {
    reduced.schema_version = 6;
  } else if (reduced.rhythm_capture) {
    reduced.schema_version = 5;
  } else if (reduced.sampled_seeds || plan_has_section_arrangement(reduced)) {
    reduced.schema_version = 4;
  } else if (reduced.schema_version == 3) {
    // The guitar capture that made it schema 3 is gone.
    reduced.schema_version = reduced.sections.empty() ? 1 : 2;
  }
  for_each_options(reduced, strip_bass_drum_options);
  return reduced;
}

// Number 5 cannot arise here because the rhythm capture is already gone. verify_rhythm_capture
// relies on that removal to validate the result without coming back to itself.
Accompaniment strip_captured_plan(const Accompaniment& plan) {
  Accompaniment stripped = clone_accompaniment(plan);
  stripped.rhythm_capture.reset();
  reset_plan_performance_state(stripped);
  stripped.guitar_capture.reset();
  for_each_options(stripped, strip_guitar_settings);
  if (stripped.meter_capture) {
    stripped.schema_version = 6;
  } else if (stripped.sampled_seeds || plan_has_section_arrangement(stripped)) {
    stripped.schema_version = 4;
  } else {
    stripped.schema_version = stripped.sections.empty() ? 1 : 2;
  }
  return stripped;
}

// Puts back the bass and drum events stored in the capture, which are the ones from before the
// rhythm controls were applied. The input is validated first, so those events come from a capture
// that agrees with its plan, and the stripped result is validated again under its new schema
// number.
base::Result<Accompaniment, GenerationError> reload_captured_rhythm_plan(
    const Accompaniment& plan) {
  VL_TRY(validate_accompaniment(plan));
  Accompaniment reloaded = strip_captured_plan(plan);
  if (plan.rhythm_capture) {
    reloaded.bass_events = plan.rhythm_capture->bass_events;
    reloaded.drum_events = plan.rhythm_capture->drum_events;
  }
  VL_TRY(validate_accompaniment(reloaded));
  return reloaded;
}

}  // namespace velloran::arranger
