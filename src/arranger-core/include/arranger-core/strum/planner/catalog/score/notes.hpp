#pragma once

// Notes of a catalog score: every struck string of the admitted physical
// strokes gets its release and its velocity and becomes a `GuitarNote`, every
// stroke a `GuitarGesture`.

#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// Percent of the time to the next stroke that a stroke's strings sound.
std::uint8_t stroke_gate_percentage(std::uint8_t pattern_code);

// The genre's cap on a stroke's gate in playing modes 6 and 7, in percent of
// a quarter note; none for other genres, strokes and modes.
std::optional<std::uint8_t> genre_gate_cap(const VoicingContext& context, const AuthoredRole& role);

// Appends the notes and gestures of `strokes` (in time order) to the score.
// `release_bounds`, when given, holds per span the stroke ticks planned
// there; a string then releases by the next of them at the latest.
base::Result<void, GuitarError> apply_notes_and_touch(
    CatalogGuitarScore& score, std::span<const PhysicalStroke> strokes,
    const std::vector<std::vector<std::uint64_t>>* release_bounds);

}  // namespace velloran::arranger
