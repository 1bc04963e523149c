#pragma once

// The checks a section arrangement runs on each section's band settings and
// on the size of the laid-out parts.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxArrangementBassEvents = 65536;
inline constexpr std::size_t kMaxArrangementDrumEvents = 262144;

// The section's own manifest, else the one the process-wide registry holds
// under its style id; validated and naming that same id.
base::Result<StyleManifest, GenerationError> resolve_section_style(
    const SectionSettings& settings);

// The section's options validate and its style resolves.
base::Result<void, GenerationError> check_section_settings(const SectionSettings& settings);

base::Result<void, GenerationError> check_note_count_limits(std::size_t bass_count,
                                                            std::size_t drum_count);

struct SectionNoteCounts {
  std::size_t bass = 0;
  std::size_t drums = 0;

  friend bool operator==(const SectionNoteCounts&, const SectionNoteCounts&) = default;
};

// Adds the plan's bass and drum events to the totals; past the limits the
// totals are left as they were.
base::Result<void, GenerationError> accumulate_section_note_counts(SectionNoteCounts& totals,
                                                                   const Accompaniment& plan);

// The events of every occurrence, each counting its section plan's.
base::Result<SectionNoteCounts, GenerationError> total_section_note_counts(
    std::span<const sequencer::PerformedPart> occurrences,
    const std::map<std::string, Accompaniment>& plans);

// The largest sampled performance revision of the section plans; none when
// no plan has one.
std::optional<std::uint32_t> max_sampled_revision(const std::map<std::string, Accompaniment>& plans);

// A built-in catalogue style composed by the revision-4 recipes.
bool is_catalog_recipe_style(const StyleManifest& style);

// The legacy family a section's resolved style plays as: its catalogue
// group's for a built-in catalogue style, else the family its settings' id
// names (rock when it names none).
LegacyStyleFamily section_legacy_family(const StyleManifest& style,
                                        const SectionSettings& settings);

}  // namespace velloran::arranger
