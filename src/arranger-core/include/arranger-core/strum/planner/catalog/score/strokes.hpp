#pragma once

// When the catalog guitar strikes: the style's figures laid over the song's
// physical bar fragments, moved by the groove, thinned or compressed by ALT
// TIME, with seeded fills every fourth bar, then tied to the sounding chords.

#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

// Most bar fragments one guitar source may have.
inline constexpr std::size_t kMaxPhysicalMeterFragments = 4096;

// One piece of one bar of the song's meter clock.
struct PhysicalMeterFragment {
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  std::uint64_t offset_in_bar = 0;
  std::uint64_t bar_ticks = 0;
  std::uint64_t unit_ticks = 0;  // one denominator note
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;
  std::vector<std::uint8_t> groups{};  // authored beat grouping; empty: none
  std::uint64_t bar = 0;

  friend bool operator==(const PhysicalMeterFragment&, const PhysicalMeterFragment&) = default;
};

struct PhysicalMeterFragments {
  sequencer::MeterClock clock{};
  std::vector<PhysicalMeterFragment> fragments{};  // time order, covering the song

  friend bool operator==(const PhysicalMeterFragments&, const PhysicalMeterFragments&) = default;
};

// The song's meter clock, which must cover the song, and its bar fragments.
base::Result<PhysicalMeterFragments, GuitarError> compose_physical_meter_fragments(
    const sequencer::Song& song);

// One pulse of a bar: the stretch one figure pulse (four sixteenths) is laid
// over. Ticks are offsets inside the bar; `unit_count` counts the beat units
// the pulse spans.
struct BarPulse {
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  std::uint64_t unit_count = 1;

  friend bool operator==(const BarPulse&, const BarPulse&) = default;
};

// Beat groups of a bar on the plain clock, in denominator notes: one per beat
// up to quarter-note denominators, else the authored grouping, else twos
// (with a closing three for odd numerators) or, for multiples of three from
// six on, threes.
std::vector<std::uint8_t> plain_beat_groups(std::uint8_t numerator, std::uint8_t denominator,
                                            std::span<const std::uint8_t> groups);

// The pulses of a written bar under a chart-pulse clock kind (0 even eighths,
// 1 triplet): every composition measure of the chart meter split into its
// beat groups, each group a pulse whose unit is the measure's own beat. A
// chart meter failure, or a clock kind without a pulse, is a song error.
base::Result<std::vector<BarPulse>, GuitarError> chart_bar_pulses(
    std::uint8_t numerator, std::uint8_t denominator, std::uint16_t ticks_per_quarter,
    std::span<const std::uint8_t> groups, std::uint32_t chart_pulse_revision,
    std::uint8_t clock_kind);

// The offset of sixteenth 0..=3 inside a pulse: thirds of the pulse for a
// triplet pulse, else the grooved quarter of it.
base::Result<std::uint64_t, GuitarError> stroke_offset(std::uint64_t pulse_ticks,
                                                       std::uint8_t sixteenth, bool triplet,
                                                       rhythm::GrooveFeel feel);

// The role type and position a figure cell plays under the context.
struct CatalogRoleShape {
  std::uint8_t role_type = kRoleFullChord;
  std::uint8_t position = 0;

  friend bool operator==(const CatalogRoleShape&, const CatalogRoleShape&) = default;
};
CatalogRoleShape catalog_role_shape(const VoicingContext& context, std::uint8_t stroke_code,
                                    std::uint8_t string_code);

// One stroke list per chord that is not N.C., in chord order, each sorted by
// tick. Comping instructions other than Silence must have been consumed by
// `lane` (the control lane the song was projected through); without a lane
// any of them is refused.
base::Result<std::vector<std::vector<AuthoredRole>>, GuitarError> plan_catalog_strokes(
    const sequencer::Song& song, const VoicingContext& context,
    const GuitarControlLane* lane = nullptr);

}  // namespace velloran::arranger
