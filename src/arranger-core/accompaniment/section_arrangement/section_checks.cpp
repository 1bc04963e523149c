/*
 * Settles which style a section plays and keeps the note totals of an arrangement within fixed
 * limits. Checking a section's settings validates its options first and then resolves its style,
 * discarding the resolved copy. Note totals grow one occurrence at a time, and each step passes
 * the limit check before it is stored. The remaining functions read facts from plans and manifests
 * without changing them.
 */
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"

#include <algorithm>

#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"

namespace velloran::arranger {

// A manifest captured in the settings wins over the registry, which is asked only when none was
// captured. Either way the caller gets its own clone. The id text is parsed first, so a malformed
// id fails even with a manifest at hand.
base::Result<StyleManifest, GenerationError> resolve_section_style(
    const SectionSettings& settings) {
  VL_TRY_MAP(GenerationError::style, parse_style_id(settings.style_id));
  StyleManifest manifest;
  if (settings.manifest) {
    manifest = clone_style_manifest(*settings.manifest);
  } else {
    const StyleManifest* registered =
        VL_TRY_MAP(GenerationError::style, lookup_style(global_style_registry(), settings.style_id));
    manifest = clone_style_manifest(*registered);
  }
  VL_TRY_MAP(GenerationError::style, validate_style_manifest(manifest));
  // A captured manifest may carry another id than the settings name, and such a pair is refused.
  if (manifest.style_id.text != settings.style_id) {
    return base::unexpected(
        GenerationError::options("section style identity must match its captured manifest"));
  }
  return manifest;
}

base::Result<void, GenerationError> check_section_settings(const SectionSettings& settings) {
  VL_TRY(validate_generation_options(settings.options));
  VL_TRY(resolve_section_style(settings));
  return {};
}

base::Result<void, GenerationError> check_note_count_limits(std::size_t bass_count,
                                                            std::size_t drum_count) {
  if (bass_count > kMaxArrangementBassEvents || drum_count > kMaxArrangementDrumEvents) {
    return base::unexpected(
        GenerationError::options("section arrangement exceeds the supported total note count"));
  }
  return {};
}

// Counts are cut to one above the limit, which is still enough to fail the check. On failure
// `totals` keeps its earlier value.
base::Result<void, GenerationError> accumulate_section_note_counts(SectionNoteCounts& totals,
                                                                   const Accompaniment& plan) {
  // Each limit is far below the size range, so a sum above it cannot wrap
  // unnoticed once the running totals stay inside the limits.
  const SectionNoteCounts next{
      .bass = totals.bass + std::min(plan.bass_events.size(), kMaxArrangementBassEvents + 1),
      .drums = totals.drums + std::min(plan.drum_events.size(), kMaxArrangementDrumEvents + 1),
  };
  VL_TRY(check_note_count_limits(next.bass, next.drums));
  totals = next;
  return {};
}

// Counts notes as performed, not as written: a section with 200 bass notes that occurs three times
// adds 600. An occurrence without a plan adds nothing.
base::Result<SectionNoteCounts, GenerationError> total_section_note_counts(
    std::span<const sequencer::PerformedPart> occurrences,
    const std::map<std::string, Accompaniment>& plans) {
  SectionNoteCounts totals;
  for (const sequencer::PerformedPart& occurrence : occurrences) {
    const auto plan = plans.find(occurrence.section_id);
    if (plan == plans.end()) continue;
    VL_TRY(accumulate_section_note_counts(totals, plan->second));
  }
  return totals;
}

// Plans without a revision are passed over, so 3, none and 5 give 5. The result is empty when no
// plan has one.
std::optional<std::uint32_t> max_sampled_revision(
    const std::map<std::string, Accompaniment>& plans) {
  std::optional<std::uint32_t> largest;
  for (const auto& [id, plan] : plans) {
    if (plan.sampled_performance_revision &&
        (!largest || *plan.sampled_performance_revision > *largest)) {
      largest = plan.sampled_performance_revision;
    }
  }
  return largest;
}

bool is_catalog_recipe_style(const StyleManifest& style) {
  return style.catalog_recipe.has_value() && style.recipe_revision == 4;
}

// The recipe decides when there is one. Otherwise the settings' id does, with Rock standing in for
// an id that maps to no family.
LegacyStyleFamily section_legacy_family(const StyleManifest& style,
                                        const SectionSettings& settings) {
  if (style.catalog_recipe) return legacy_style_family_of(*style.catalog_recipe);
  const LegacyStyleFamily family = legacy_style_family_from_str(settings.style_id);
  return family == LegacyStyleFamily::NoFamily ? LegacyStyleFamily::Rock : family;
}

}  // namespace velloran::arranger
