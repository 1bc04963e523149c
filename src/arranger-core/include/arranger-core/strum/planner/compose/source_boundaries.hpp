#pragma once

// Where a performed segment plays its source to the end, the next segment's
// first note follows at once: the fretting hand must release, change shape
// and prepare, and the pick must recover, in the time the performance
// leaves. A final authored role that cannot fit is dropped from its source.

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger {

// Checks every source-order boundary of the segments (the last one paired
// with the first, one performed length later, when `loop` is set) and
// trims the final roles of catalog sources that cannot prepare in time;
// trimmed scores are admitted again and replace their sources. Sources in
// `locked` are never changed. On failure `sources` is left as it was.
base::Result<void, GuitarError> admit_source_boundaries(
    CanonicalGuitarSources& sources, std::span<const sequencer::PerformedPart> segments,
    std::uint64_t performed_length, bool loop, const std::set<std::string>& locked);

}  // namespace velloran::arranger
