#pragma once

// The performed guitar part of a song that may carry played controls. A
// song without guitar controls, or with Silence alone, is assembled from its
// canonical sources as it stands (the silences becoming rests); any other
// control makes the part instruction-bearing: the controls are laid over a
// control-free base and the picking gestures composed anew from captured
// material.

#include <span>
#include <vector>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

// A score with no contexts, notes, gestures or harmonic spans.
bool guitar_score_sounds_nothing(const CatalogGuitarScore& score);

// A source that sounds nothing, with N.C. rests alone that cover its whole
// length.
bool is_silent_guitar_source(const CatalogGuitarScore& score);

// True when every enabled source is silent.
bool all_sources_silent(const CanonicalGuitarSources& sources);

// Removes the Comping instructions, keeping the order of the rest.
void remove_comping_instructions(std::vector<sequencer::PlaybackInstruction>& instructions);

// Removes the Silence ranges, keeping the order of the rest.
void remove_entries_of_kind_three(std::vector<RestControlRange>& ranges);

// The occurrences with every run of one source that continues itself in
// both timelines joined into one segment. Each must name a captured source
// and continue the composition with a bounded equal-length mapping.
base::Result<std::vector<sequencer::PerformedPart>, GuitarError> merge_controlled_segments(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const sequencer::PerformedPart> segments);

// The performed guitar part of `song` from its canonical sources along the
// segments. `loop` marks the part as repeating; `allow_templates` lets a
// strike whose span has no captured whole-shape gesture take its chord
// entry from the canonical source. The physical witness is computed and
// verified before the part is returned.
base::Result<CatalogGuitarScore, GuitarError> compose_controlled_guitar_segments(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const sequencer::PerformedPart> segments, bool loop, bool allow_templates);

}  // namespace velloran::arranger
