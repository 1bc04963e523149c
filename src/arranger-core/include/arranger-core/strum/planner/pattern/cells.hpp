#pragma once

// Plain strum planning's material: the check that a song suits the 4/4
// eighth-note grid, the pattern cells each bar draws, and the strum events of
// one harmonic span with its turnaround fill.

#include <cstdint>
#include <vector>

#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

inline constexpr std::uint8_t kHighestLegacyPatternCode = 8;

// One eighth of the bar that plays.
struct PatternCell {
  std::uint8_t up_flag = 0;
  // Bit 0 partial, bit 8 accent, bit 16 accent-list mark (may sound past the
  // preparation limit), bits 24..31 the eighth position 0..=7.
  std::uint32_t flags = 0;

  bool partial() const { return (flags & 1u) != 0; }
  bool accent() const { return (flags & (1u << 8)) != 0; }
  bool accent_listed() const { return (flags & (1u << 16)) != 0; }
  std::uint8_t eighth() const { return static_cast<std::uint8_t>(flags >> 24); }

  friend bool operator==(const PatternCell&, const PatternCell&) = default;
};

struct StrumEvent {
  std::uint64_t tick = 0;
  std::uint8_t up_flag = 0;
  std::uint8_t partial = 0;
  std::uint8_t accent = 0;
  std::uint8_t optional_flag = 0;

  friend bool operator==(const StrumEvent&, const StrumEvent&) = default;
};

// The song's meter clock when the song suits plain planning: 4/4 bars
// without authored groupings, a bounded scan, no unconsumed guitar controls.
base::Result<sequencer::MeterClock, GuitarError> prepare_metric_material(
    const sequencer::Song& song);

// The cells of bar `bar` under a legacy pattern code 0..=8 (a higher code
// stops the program).
std::vector<PatternCell> pattern_cells(std::uint8_t pattern_code, std::uint64_t seed,
                                       std::uint64_t bar);

// The strum events of the span under its voicing context; omitted
// turnarounds are appended to `omissions`.
base::Result<std::vector<StrumEvent>, GuitarError> metric_strum_events(
    const sequencer::Song& song, const HarmonicSpan& span, const VoicingContext& context,
    std::uint64_t preparation_start, std::uint64_t full_sweep,
    std::vector<OptionalOmission>& omissions);

}  // namespace velloran::arranger
