#pragma once

// A played control that strikes where the captured guitar has no gesture
// still sounds as a real chord entry of the captured fingering: one full
// chord strike of a captured span's shape, planned and admitted like a
// catalog score of its own.

#include <cstdint>
#include <vector>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

struct ControlEntryStrike {
  GuitarGesture gesture{};
  std::vector<GuitarNote> notes{};  // ids and indices count from 0 within the strike

  friend bool operator==(const ControlEntryStrike&, const ControlEntryStrike&) = default;
};

// What a strike must leave before the next attack, at the planning ceiling:
// the minimum gate plus five string steps, each rounded up to whole ticks.
std::uint64_t control_entry_recovery(const VoicingContext& context, std::uint16_t ticks_per_quarter);

// The strike at `tick` of the shape of harmonic span `span_index` of the
// captured score, which stays unchanged.
base::Result<ControlEntryStrike, GuitarError> build_control_entry_strike(
    const CatalogGuitarScore& captured, std::size_t span_index, std::uint64_t tick);

}  // namespace velloran::arranger
