/*
 * Produces the bass and drum parts of a plan from a song, a captured style and the generation
 * options. Performance settings are derived from the style first, and the composers then receive
 * them with controls that carry each part's own variation number. A locked part is copied from the
 * previous plan instead, and drum touch comes last. The catalog lock state is worked out
 * separately, from the style manifest, the previous plan and the same lock options.
 */
#include "arranger-core/accompaniment/generate/engine/policy_parts.hpp"

#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/generate/engine/drum_part.hpp"
#include "arranger-core/accompaniment/performance/drum_touch.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

PerformanceSettings build_performance_settings(const CapturedStyle& style,
                                               const GenerationOptions& options) {
  PerformanceSettings settings;
  settings.engine = style.engine;
  if (style.manifest) {
    settings.catalog_recipe = style.manifest->catalog_recipe;
    settings.phrase_recipe = style.manifest->phrase_recipe;
  }
  // A chosen groove replaces the style's own feel, and swing is zeroed with it.
  if (options.groove_kind != rhythm::GrooveFeelCode::None) {
    settings.engine.groove_feel = rhythm::GrooveFeel{options.groove_kind, options.groove_value};
    settings.engine.swing = 0.0f;
  }
  return settings;
}

GenerationOptions bass_part_controls(const GenerationOptions& options) {
  return derive_generation_options(options, options.bass_variation, options.energy_mode,
                                   TouchInput{options.touch, options.explicit_fill});
}

GenerationOptions drum_part_controls(const GenerationOptions& options) {
  return derive_generation_options(options, options.drum_variation, options.energy_mode,
                                   TouchInput{options.touch, options.explicit_fill});
}

base::Result<PolicyParts, GenerationError> compose_policy_parts(
    const sequencer::Song& song, const PerformanceSettings& settings,
    const GenerationOptions& options, const Accompaniment* previous, const HarmonyGate& harmony,
    float planning_tempo) {
  // Both lock branches below read through previous without a test of their own, so a missing plan
  // has to stop here.
  if ((options.lock_bass || options.lock_drums) && previous == nullptr) {
    base::panic("track locks are checked against a previous plan");
  }
  PolicyParts parts;
  if (options.lock_bass) {
    parts.bass = previous->bass_events;
  } else if (!harmony.silent) {
    parts.bass = VL_TRY(compose_bass_part(song, harmony.supported, settings.engine,
                                          settings.catalog_recipe, settings.phrase_recipe,
                                          bass_part_controls(options), planning_tempo));
  }
  if (options.lock_drums) {
    parts.drums = previous->drum_events;
  } else if (!harmony.silent || settings.catalog_recipe) {
    // With silent harmony, a catalog recipe still lets drums be composed, while unlocked bass
    // stays empty.
    parts.drums = VL_TRY(compose_drum_part(song, harmony.supported, settings.engine,
                                           settings.catalog_recipe, settings.phrase_recipe,
                                           drum_part_controls(options), planning_tempo));
  }
  apply_drum_touch(song, options, parts.drums);
  return parts;
}

bool is_revision_four_catalog_style(const StyleManifest& manifest) {
  return manifest.recipe_revision == 4 && manifest.catalog_recipe.has_value();
}

CatalogLockState resolve_catalog_lock_state(const std::optional<StyleManifest>& manifest,
                                            const Accompaniment* previous,
                                            const GenerationOptions& options) {
  if (!manifest) return {0, kUnlockedCatalogBassState};
  const bool catalog = is_revision_four_catalog_style(*manifest);
  if (previous == nullptr || !catalog) return {catalog ? 1u : 0u, kUnlockedCatalogBassState};
  // Locked bass events come from the previous plan, so its whole state comes along, even when
  // drums are locked too.
  if (options.lock_bass) return previous->catalog_lock_state;
  if (!options.lock_drums) return {1, kUnlockedCatalogBassState};
  // From here on drums are locked and bass is not. A previous catalog plan hands on its bass
  // state; after a non-catalog one the bass state becomes 1.
  if (previous->catalog_lock_state.catalog_style != 0) {
    return {1, previous->catalog_lock_state.bass_state};
  }
  return {1, 1};
}

}  // namespace velloran::arranger
