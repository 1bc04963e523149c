/*
 * Reports whether slow practice is on anywhere in a plan, and strips the keyboard layer from a
 * plan in place. The reset covers the plan-wide options and those of each section, so no section
 * keeps its own keyboard settings.
 */
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"

#include <algorithm>

namespace velloran::arranger {

bool plan_has_section_arrangement(const Accompaniment& plan) {
  if (plan.options.slow_practice != 0) return true;
  return std::ranges::any_of(plan.section_settings, [](const auto& entry) {
    return entry.second.options.slow_practice != 0;
  });
}

void reset_keyboard_options(GenerationOptions& options) {
  options.keyboard_touch.reset();
  options.keyboard_fill.reset();
  options.keyboard_overrides = {};
  options.keyboard_override_flag = false;
  options.keyboard_variation = 0;
  options.lock_keyboard = false;
  options.keyboard_dynamics = kNormalDynamics;
  options.keyboard_mode = kKeyboardDisabled;
}

void reset_plan_performance_state(Accompaniment& plan) {
  if (plan.keyboard) {
    // base_schema must be read before reset() destroys the keyboard that holds it.
    plan.schema_version = plan.keyboard->base_schema;
    plan.keyboard.reset();
  }
  reset_keyboard_options(plan.options);
  for (auto& [id, settings] : plan.section_settings) reset_keyboard_options(settings.options);
}

}  // namespace velloran::arranger
