#pragma once

// A played control that strikes a controlled span whose captured gestures do
// not play its whole shape still sounds a captured chord entry: the strike
// is taken from the canonical source the span came from, at the place where
// the performed song plays that source, from the one harmonic span there
// with the same shape and the same planner options.

#include <cstdint>
#include <span>

#include "arranger-core/strum/planner/catalog/control_entry/strike.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/guitar_options.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger {

// Note keys (the second id copy of a note) of captured scores stay below
// this; a note made for a control entry gets the key
// base + 8 x (matched source span index) + string.
inline constexpr std::uint64_t kControlEntryKeyBase = std::uint64_t{1} << 52;
inline constexpr std::uint64_t kMaxControlEntryScan = 4'000'000;

// What the composer hands every lookup of one composition; `scan_total`
// runs across the calls.
struct ControlEntryContext {
  const CanonicalGuitarSources& sources;
  std::span<const sequencer::PerformedPart> segments;  // merged, in performed order
  std::uint64_t scan_total = 0;
};

// Equal as planner options of one player: groove (and the swing ratio of a
// swing groove), seed, hand setup and neck, dynamics compared as numbers,
// the hand timings, the loop flag, touch and playing mode. The trailing
// bytes are not compared.
bool planner_options_equal(const GuitarPlannerOptions& a, const GuitarPlannerOptions& b);

// Whether `candidate` (under `candidate_options`) holds `source_tick` and
// plays the same shape, fingering and barre as `span` under equal options.
bool control_entry_matches(const HarmonicSpan& candidate,
                           const GuitarPlannerOptions& candidate_options,
                           std::uint64_t source_tick, const HarmonicSpan& span,
                           const GuitarPlannerOptions& options);

// The captured chord entry for a strike at `tick` (performed timeline) at the
// start of controlled span `span_index`: the strike of the matching source
// span, on the source score's timeline, its notes keyed in the reserved
// range. Only the scan total changes on failure.
base::Result<ControlEntryStrike, GuitarError> resolve_control_entry(
    ControlEntryContext& context, const CatalogGuitarScore& controlled, std::size_t span_index,
    std::uint64_t tick);

}  // namespace velloran::arranger
