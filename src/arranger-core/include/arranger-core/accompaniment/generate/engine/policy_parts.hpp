#pragma once

// The bass and drum parts of one generation under the track locks: a locked
// part is the previous plan's, a free one is composed for the song.

#include <optional>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/style_capture.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// What the part composers read of the style for one generation.
struct PerformanceSettings {
  StyleEngineSettings engine;
  std::optional<BuiltinStyle> catalog_recipe;
  std::optional<PhraseRecipe> phrase_recipe;

  friend bool operator==(const PerformanceSettings&, const PerformanceSettings&) = default;
};

// The style's engine settings; a groove chosen in the options replaces the
// style's, and its swing with it.
PerformanceSettings build_performance_settings(const CapturedStyle& style,
                                               const GenerationOptions& options);

// The options as the bass and the drum composers see them: each part's own
// seed offset on top of the generation seed, shaped by the player's touch.
GenerationOptions bass_part_controls(const GenerationOptions& options);
GenerationOptions drum_part_controls(const GenerationOptions& options);

struct PolicyParts {
  std::vector<BassEvent> bass;
  std::vector<DrumEvent> drums;

  friend bool operator==(const PolicyParts&, const PolicyParts&) = default;
};

// A lock copies the previous plan's part, which must then exist. Silent
// harmony leaves the bass empty, and the drums too unless the style plays
// its catalog recipe regardless.
base::Result<PolicyParts, GenerationError> compose_policy_parts(
    const sequencer::Song& song, const PerformanceSettings& settings,
    const GenerationOptions& options, const Accompaniment* previous, const HarmonyGate& harmony,
    float planning_tempo);

// Revision 4 of a catalog style carries lock state across regenerations.
bool is_revision_four_catalog_style(const StyleManifest& manifest);

CatalogLockState resolve_catalog_lock_state(const std::optional<StyleManifest>& manifest,
                                            const Accompaniment* previous,
                                            const GenerationOptions& options);

}  // namespace velloran::arranger
