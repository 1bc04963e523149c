#pragma once

// The checks a section arrangement runs on each section's band settings and
// on the size of the laid-out parts.

#include <cstddef>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"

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

}  // namespace velloran::arranger
