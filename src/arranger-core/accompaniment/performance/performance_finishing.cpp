/*
 * Applies the touch step to a plan's bass and drum events in place and then validates the whole
 * plan, returning any error; a plan that opts out of touch comes back unchanged and skips
 * validation.
 */
#include "arranger-core/accompaniment/performance/performance_finishing.hpp"

#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {

base::Result<Accompaniment, GenerationError> finish_plan_performance(
    const sequencer::Song& song, Accompaniment plan,
    const std::optional<CapturedBassPositions>& positions) {
  const GenerationOptions& options = plan.options;
  if (options.skip_touch || options.bass_touch_mode == kBassTouchNone) return plan;
  apply_plan_touch(song, plan.bass_events, plan.drum_events, options.bass_touch_mode, positions);
  VL_TRY(validate_accompaniment(plan));
  return plan;
}

}  // namespace velloran::arranger
