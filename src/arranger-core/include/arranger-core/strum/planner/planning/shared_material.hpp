#pragma once

// The guitar planner's side of the shared chord-shape search: the song's
// sounding chords and the options in the search's terms, the strum material
// as its chord-change gate in the catalog form, and its outcome as harmonic
// spans or a guitar error.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/result.hpp"
#include "fret-core/material/search/shared_material.hpp"
#include "fret-core/phrase/arrangement.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Whether the options' hand allows an index-finger barre; the shapes the
// search stores are fingered under this rule.
bool guitar_barre_allowed(const GuitarPlannerOptions& options);

// Barre rule, open strings over the capo, hand window, span, fewest strings,
// loop flag, and the paired mode bytes.
fret::SharedMaterialSettings shared_material_settings(const GuitarPlannerOptions& options);

// The song's chords that are not N.C., in chord order; a chord held only as
// a label is unresolved harmony.
std::vector<fret::SharedMaterialSpan> shared_material_spans(const sequencer::Song& song);

// The chord error of a span whose own search failed.
GuitarError clone_chord_entry(const fret::SharedMaterialSpan& span, std::string message);

// The search's failure under the guitar planner's prefixes.
GuitarError guitar_error_from_shared_material(const fret::SharedMaterialError& error,
                                              std::span<const fret::SharedMaterialSpan> spans);

// One harmonic span per sounding chord of the song. The plain form takes no
// anchors; the catalog form takes one anchor tick per sounding chord and
// only keeps chord changes that the strum plan leaves time to prepare at the
// tempo ceiling.
base::Result<std::vector<HarmonicSpan>, GuitarError> search_shared_guitar_material(
    const sequencer::Song& song, const GuitarPlannerOptions& options, std::size_t max_results);

base::Result<std::vector<HarmonicSpan>, GuitarError> search_shared_guitar_material(
    const sequencer::Song& song, const GuitarPlannerOptions& options, std::size_t max_results,
    std::span<const std::uint64_t> anchors, float tempo_ceiling);

}  // namespace velloran::arranger
