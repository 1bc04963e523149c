#pragma once

// Computing and verifying the physical witness at the head of a guitar
// score: the score's consistency gates first, then every gate, sweep, pick
// return and chord change measured at the planning ceiling tempo.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "arranger-core/strum/planner/admission/strum_admission.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// The error of a score that is not physically consistent.
GuitarError performance_error(std::string text);

// The lowest cap of the score's voicing contexts (the style's maximum tempo,
// and under catalog planning at most 320 BPM over the ALT TIME factor); the
// tempo the score was planned at when there is no context.
float planning_ceiling_tempo(const CatalogGuitarScore& score);

// Per harmonic span: where its notes start, and when its fretting hand is
// free again.
struct SpanNoteSummary {
  std::optional<std::uint64_t> first_onset{};
  bool fretted = false;
  std::uint64_t latest_fretted_release = 0;

  friend bool operator==(const SpanNoteSummary&, const SpanNoteSummary&) = default;
};

// One summary per harmonic span, from the notes in note order.
std::vector<SpanNoteSummary> summarize_span_notes(const CatalogGuitarScore& score);

// Note id -> position in the score's note list (the first note of an id).
using NoteIndex = std::unordered_map<std::uint64_t, std::size_t>;
NoteIndex index_notes(const CatalogGuitarScore& score);

// Ticks between the last string of gesture `a` and the first of gesture
// `b`, which the pick needs to return; `wrap` reaches `b` one song length
// later.
base::Result<std::uint64_t, GuitarError> check_pick_recovery(const CatalogGuitarScore& score,
                                                             const NoteIndex& notes,
                                                             const GuitarGesture& a,
                                                             const GuitarGesture& b, bool wrap);

struct CheckedHandPreparation {
  HandPreparation preparation{};
  bool nonzero = false;  // the change takes the fretting hand any time at all

  friend bool operator==(const CheckedHandPreparation&, const CheckedHandPreparation&) = default;
};

// The chord change from span `a` to span `b`, both owning notes.
base::Result<CheckedHandPreparation, GuitarError> check_hand_preparation(
    const CatalogGuitarScore& score, std::span<const SpanNoteSummary> summaries, std::size_t a,
    std::size_t b, bool wrap);

// The score's gates and checks, then its witness.
base::Result<StrumAdmission, GuitarError> compute_strum_admission(const CatalogGuitarScore& score);

// The stored witness must be the one computed again.
base::Result<void, GuitarError> verify_strum_admission(const CatalogGuitarScore& score);

}  // namespace velloran::arranger
