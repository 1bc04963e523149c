#pragma once

// What the picking hand plays in each controlled span of an
// instruction-bearing guitar part: the strike a control asks for and the
// captured strokes of the base composition that still fit, each a captured
// gesture re-timed. Strokes that cannot be played are dropped with a
// recorded reason; a strike or the entry of a span that cannot be played
// ends the composition.

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/compose/control_entries.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxControlledGuitarNotes = 65536;
inline constexpr std::uint64_t kMaxControlledGateScan = 4'000'000;

// Reasons recorded for dropped strokes.
inline constexpr std::string_view kYieldToStrikeRecovery =
    "captured optional role yields to the exact instruction strike and pick recovery";
inline constexpr std::string_view kYieldAfterStrike =
    "captured role cannot fit after the instruction strike";
inline constexpr std::string_view kYieldToAttackBoundary =
    "captured role yields to the explicit attack boundary";
inline constexpr std::string_view kYieldToLoopBoundary =
    "captured final role yields to the actual controlled loop boundary";
inline constexpr std::string_view kYieldToGates =
    "captured role yields to instruction gates, same-string recovery and actual hand preparation";

// One candidate gesture of a controlled span.
struct GestureEntry {
  std::vector<GuitarNote> notes{};  // re-timed, in struck order
  std::vector<std::uint64_t> note_ids{};  // the member ids of the captured gesture
  std::uint64_t index = 0;  // the captured gesture's own index
  std::uint64_t span_index = 0;  // controlled span
  std::uint64_t first_onset = 0;
  std::uint64_t last_onset = 0;
  std::uint8_t direction = 0;
  std::uint8_t optional_flag = 0;
  // The one entry that opens its span; it is never dropped.
  bool span_entry = false;

  friend bool operator==(const GestureEntry&, const GestureEntry&) = default;
};

// The gesture's member notes (looked up in `base` through `notes`) moved so
// that the gesture starts at `start`, bound to controlled span `span_index`
// of `controlled`.
std::vector<GuitarNote> retime_gesture_notes(const CatalogGuitarScore& base, const NoteIndex& notes,
                                             const GuitarGesture& gesture,
                                             const CatalogGuitarScore& controlled,
                                             std::size_t span_index, std::uint64_t start);

GestureEntry retime_captured_gesture(const CatalogGuitarScore& base, const NoteIndex& notes,
                                     const GuitarGesture& gesture,
                                     const CatalogGuitarScore& controlled, std::size_t span_index,
                                     std::uint64_t start);

// Whether the gesture strikes exactly the strings that the span sounds.
bool gesture_matches_shape(const CatalogGuitarScore& base, const NoteIndex& notes,
                           const GuitarGesture& gesture, const HarmonicSpan& span);

// Whether the pick, after the last note of `previous`, reaches the first
// note of `next` in time (one score length later with `wrap`), at the
// timings of `previous`'s span.
bool one_pick_recovery_holds(const CatalogGuitarScore& controlled, const GestureEntry& previous,
                             const GestureEntry& next, bool wrap);

// Records that a stroke of span `span_index` at `tick` was left out.
void record_role_omission(CatalogGuitarScore& score, std::size_t span_index,
                          std::string_view reason, std::uint64_t tick);

// Removes the entries at `dropped` (keeping the order of the rest) and
// records each one's yield to the gates.
void explain_captured_role_yield(std::vector<GestureEntry>& entries,
                                 const std::set<std::size_t>& dropped, CatalogGuitarScore& score);

// Fills the notes, gestures and omissions of `controlled` (whose spans,
// contexts, ranges and controls come from the control timeline;
// `base_span_indices` names each span's base span) from the captured
// gestures of `base`. Without `allow_templates` every span needs a
// captured gesture that plays its whole shape. On failure `controlled` is
// unchanged.
base::Result<void, GuitarError> compose_controlled_strum_gestures(
    const CatalogGuitarScore& base, std::span<const std::uint64_t> base_span_indices,
    CatalogGuitarScore& controlled, ControlEntryContext& context, bool allow_templates);

}  // namespace velloran::arranger
