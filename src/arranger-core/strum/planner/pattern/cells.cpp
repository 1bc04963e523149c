/*
 * Decides on which ticks the guitar strums inside a harmonic span. prepare_metric_material first
 * refuses songs whose meter, size or comping controls this planner can't handle.
 * metric_strum_events then walks the bars under a span, takes the strokes of each bar from
 * pattern_cells, moves them by the groove and drops those that fall outside the span, in a control
 * range or too late. Pattern and turnaround choices are drawn from the seed and the bar number, so
 * spans that share a bar see the same pattern.
 */
#include "arranger-core/strum/planner/pattern/cells.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"
#include "rhythm-core/feel/groove.hpp"

namespace velloran::arranger {
namespace {

constexpr std::size_t kMaxBarFragments = 4096;
// Upper limit for the product of rows and columns worked out in prepare_metric_material, not a
// measured time.
constexpr std::uint64_t kScanBudget = 8'000'000;
// XORed into the seed, so the choice of pattern row and the choice of a turnaround are drawn with
// different seeds.
constexpr std::uint64_t kSelectorKey = 0x242920a9a2a3aaa8ULL;
constexpr std::uint64_t kTurnaroundKey = 0x23aaa324800000ULL;
constexpr sequencer::TimeSignature kCommonTime{4, 4};

// Eighth p of the half bar; v: bit 0 up, above 1 partial.
struct Entry {
  std::uint8_t eighth;
  // The two bits combine: 0 is a full downstroke, 1 a full upstroke, 2 a partial downstroke and 3
  // a partial upstroke.
  std::uint8_t value;
};

struct HalfBarSet {
  // Says how many slots of entries are in use. The unused ones are zero-filled and would read as a
  // downstroke on eighth 0, so loops must stop at count.
  std::uint8_t count;
  std::array<Entry, 4> entries;
};

struct AccentEntry {
  // Counts 0 to 7 over the whole bar, unlike Entry, whose eighth starts again in each half.
  std::uint8_t eighth;
  // Zero still matters: the stroke is listed but unaccented, as on eighth 1 of pattern 4. Being
  // listed is what exempts it from the late-stroke limit.
  std::uint8_t accent;
};

struct AccentList {
  std::uint8_t count;
  std::array<AccentEntry, 2> entries;
};

// clang-format off
// Sets A, B, C, D of each pattern code.
constexpr std::array<std::array<HalfBarSet, 4>, 9> kCellSets = {{
    {{{2, {{{0, 0}, {2, 0}}}}, {3, {{{0, 0}, {2, 0}, {3, 1}}}}, {3, {{{0, 0}, {1, 3}, {3, 1}}}}, {4, {{{0, 0}, {1, 1}, {2, 0}, {3, 3}}}}}},
    {{{2, {{{0, 0}, {2, 0}}}}, {3, {{{0, 0}, {2, 0}, {3, 3}}}}, {3, {{{0, 0}, {1, 3}, {2, 0}}}}, {3, {{{0, 0}, {1, 1}, {3, 1}}}}}},
    {{{3, {{{0, 0}, {1, 1}, {2, 0}}}}, {3, {{{0, 0}, {2, 0}, {3, 1}}}}, {3, {{{0, 0}, {1, 3}, {3, 1}}}}, {2, {{{0, 0}, {2, 2}}}}}},
    {{{2, {{{1, 1}, {3, 2}}}}, {1, {{{1, 1}}}}, {3, {{{1, 1}, {2, 2}, {3, 3}}}}, {2, {{{1, 1}, {3, 1}}}}}},
    {{{1, {{{1, 1}}}}, {2, {{{1, 0}, {3, 3}}}}, {2, {{{1, 1}, {3, 2}}}}, {1, {{{1, 0}}}}}},
    {{{2, {{{0, 0}, {2, 2}}}}, {3, {{{0, 0}, {2, 0}, {3, 1}}}}, {3, {{{0, 0}, {1, 3}, {2, 0}}}}, {2, {{{0, 0}, {3, 3}}}}}},
    {{{2, {{{1, 1}, {3, 1}}}}, {1, {{{1, 1}}}}, {2, {{{1, 1}, {3, 3}}}}, {2, {{{1, 1}, {3, 2}}}}}},
    {{{2, {{{0, 0}, {3, 1}}}}, {3, {{{0, 0}, {2, 2}, {3, 1}}}}, {3, {{{0, 0}, {1, 3}, {3, 1}}}}, {2, {{{0, 0}, {2, 3}}}}}},
    {{{1, {{{0, 0}}}}, {2, {{{0, 0}, {3, 3}}}}, {2, {{{0, 0}, {2, 2}}}}, {2, {{{0, 0}, {1, 3}}}}}},
}};

// Row, bar mod 4: the sets (0 = A .. 3 = D) of the two halves.
constexpr std::array<std::array<std::array<std::uint8_t, 2>, 4>, 8> kSelectorRows = {{
    {{{0, 0}, {0, 0}, {0, 2}, {3, 1}}},
    {{{0, 1}, {0, 1}, {2, 1}, {3, 0}}},
    {{{0, 2}, {0, 2}, {1, 2}, {3, 1}}},
    {{{1, 0}, {1, 0}, {1, 3}, {2, 0}}},
    {{{1, 2}, {1, 2}, {0, 3}, {2, 2}}},
    {{{2, 0}, {2, 0}, {3, 1}, {0, 2}}},
    {{{2, 1}, {2, 1}, {3, 2}, {1, 3}}},
    {{{3, 0}, {3, 0}, {0, 2}, {1, 1}}},
}};

// Indexed by pattern code like kCellSets, so the two tables must keep the same row order.
constexpr std::array<AccentList, 9> kAccentLists = {{
    {2, {{{0, 1}, {4, 1}}}}, {2, {{{0, 1}, {4, 1}}}}, {2, {{{0, 1}, {4, 1}}}},
    {2, {{{1, 1}, {5, 1}}}}, {2, {{{1, 0}, {5, 1}}}}, {2, {{{0, 1}, {4, 1}}}},
    {2, {{{1, 1}, {5, 1}}}}, {2, {{{0, 1}, {4, 0}}}}, {1, {{{0, 1}}}},
}};
// clang-format on

using base::saturating_add;
using base::saturating_sub;

// a x b x c, or nothing on overflow.
std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t ab = 0;
  std::uint64_t abc = 0;
  // The second product is tried only if the first one fitted, so a wrapped intermediate value
  // can't pass for a small result.
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
  return abc;
}

// The range is half-open: a stroke on end_tick is free again. The kind isn't looked at, because
// prepare_metric_material lets nothing but silence through for the comping part.
bool in_comping_control(const sequencer::Song& song, std::uint64_t tick) {
  return std::any_of(song.playback_instructions.begin(), song.playback_instructions.end(),
                     [&](const sequencer::PlaybackInstruction& i) {
                       return i.part == sequencer::kPartComping && i.start_tick <= tick &&
                              tick < i.end_tick;
                     });
}

base::Unexpected<GuitarError> range_error(std::uint64_t start, std::uint64_t end,
                                          std::uint64_t length) {
  const sequencer::MeterMapError error{sequencer::MeterMapError::InvalidRange{start, end, length}};
  return base::unexpected(GuitarError::song(error.display()));
}

// The tick is an offset from the start of the bar, and the caller adds the bar start afterwards.
// Passing 4/4 as a constant holds because other meters are refused in prepare_metric_material.
base::Result<std::uint64_t, GuitarError> grooved(const rhythm::GrooveFeel& feel,
                                                 std::uint64_t tick,
                                                 std::uint16_t ticks_per_quarter) {
  auto mapped = rhythm::apply_groove_to_tick(feel, tick, ticks_per_quarter, kCommonTime);
  if (!mapped.has_value()) return base::unexpected(GuitarError::song(mapped.error().display()));
  return mapped.value();
}

}  // namespace

base::Result<sequencer::MeterClock, GuitarError> prepare_metric_material(
    const sequencer::Song& song) {
  sequencer::MeterClock clock = VL_TRY(guitar_song_meter_clock(song));
  // Locating the last tick shows that the clock reaches the end of the song before the walk below
  // relies on it.
  if (auto end = sequencer::locate_clock_position(clock, song.length_ticks); !end.has_value()) {
    return base::unexpected(GuitarError::song(end.error().display()));
  }
  std::uint64_t fragments = 0;
  sequencer::ClockWalk walk = sequencer::walk_clock(clock, 0, song.length_ticks);
  while (std::optional<sequencer::ClockPiece> piece = sequencer::next_clock_segment(walk)) {
    if (++fragments > kMaxBarFragments) {
      return base::unexpected(GuitarError::bounded_preparation("at most4096 physical bar fragments"));
    }
    if (piece->meter != kCommonTime) {
      return base::unexpected(
          GuitarError::unsupported_meter(piece->meter.numerator, piece->meter.denominator));
    }
    // No grouping, or a single group of 4, counts as uniform. A bar grouped as 2+2 is refused even
    // though its meter is 4/4.
    if (!piece->groups.empty() && !(piece->groups.size() == 1 && piece->groups[0] == 4)) {
      return base::unexpected(
          GuitarError::control("authored nonuniform beat grouping not yet supported"));
    }
  }
  const std::uint64_t no_chords = static_cast<std::uint64_t>(
      std::count_if(song.chords.begin(), song.chords.end(),
                    [](const sequencer::SongChord& c) { return is_no_chord(c); }));
  // Rows are chords plus bar fragments; columns are no-chord entries plus playback instructions
  // plus 64. With 200 chords, 100 fragments and no controls the estimate is 16 x 300 x 64 =
  // 307200, well under the budget. The sums saturate and the product is checked, so a huge song is
  // refused instead of wrapping to a small number.
  const std::uint64_t scan_rows = saturating_add(song.chords.size(), fragments);
  const std::uint64_t scan_columns =
      saturating_add(saturating_add(no_chords, song.playback_instructions.size()), 64);
  const std::optional<std::uint64_t> scan = checked_product(16, scan_rows, scan_columns);
  if (!scan.has_value() || *scan > kScanBudget) {
    return base::unexpected(
        GuitarError::bounded_preparation("metric/control preparation scan budget"));
  }
  for (const sequencer::PlaybackInstruction& instruction : song.playback_instructions) {
    if (instruction.part == sequencer::kPartComping && instruction.kind != kControlSilence) {
      return base::unexpected(GuitarError::control(
          "comping Hold/Shot/SuppressAttacks need their explicit guitar gesture adapter; not "
          "discarded"));
    }
  }
  return clock;
}

// One draw picks a selector row for four bars, and the bar's place among them picks a set for each
// half. For pattern 0, bar 6 and a draw of 0.30, the row is floor(2.4) = 2 and the entry {1, 2},
// so sets B and C give strokes on eighths 0, 2, 3, 4, 5 and 7, with 0 and 4 accented.
std::vector<PatternCell> pattern_cells(std::uint8_t pattern_code, std::uint64_t seed,
                                       std::uint64_t bar) {
  // The code indexes tables of nine rows below, so a higher one has to be stopped before the first
  // lookup.
  if (pattern_code > kHighestLegacyPatternCode) {
    base::panic("internal error: entered unreachable code: catalog-v2 pattern in legacy vocabulary");
  }
  const double u = catalog_uniform(seed ^ kSelectorKey, bar / 4);
  // The cap at 7 keeps the index inside the eight rows even if the draw were to reach 1.
  const auto row = std::min<std::uint64_t>(static_cast<std::uint64_t>(u * 8.0), 7);
  const std::array<std::uint8_t, 2>& halves = kSelectorRows[row][bar % 4];
  const AccentList& accents = kAccentLists[pattern_code];

  std::vector<PatternCell> cells;
  for (std::uint8_t half = 0; half < 2; ++half) {
    const HalfBarSet& set = kCellSets[pattern_code][halves[half]];
    for (std::uint8_t i = 0; i < set.count; ++i) {
      const Entry& entry = set.entries[i];
      const auto eighth = static_cast<std::uint8_t>(entry.eighth + 4 * half);
      // Packs the stroke into one word: the eighth from bit 24, listed at bit 16, accented at bit
      // 8, partial at bit 0. An accented stroke on eighth 4 becomes 0x04010100. The partial bit is
      // set only for strokes that aren't listed.
      std::uint32_t flags = std::uint32_t{eighth} << 24;
      const AccentEntry* listed = nullptr;
      for (std::uint8_t a = 0; a < accents.count; ++a) {
        if (accents.entries[a].eighth == eighth) listed = &accents.entries[a];
      }
      if (listed != nullptr) {
        flags |= (std::uint32_t{listed->accent != 0} << 8) | (1u << 16);
      } else if (entry.value > 1) {
        flags |= 1u;
      }
      cells.push_back(PatternCell{.up_flag = static_cast<std::uint8_t>(entry.value & 1u),
                                  .flags = flags});
    }
  }
  return cells;
}

// Returns the strokes of one span in tick order with no two on the same tick. A turnaround that
// passes its draw but doesn't fit is added to omissions instead of failing the call.
base::Result<std::vector<StrumEvent>, GuitarError> metric_strum_events(
    const sequencer::Song& song, const HarmonicSpan& span, const VoicingContext& context,
    std::uint64_t preparation_start, std::uint64_t full_sweep,
    std::vector<OptionalOmission>& omissions) {
  const sequencer::MeterClock clock = VL_TRY(guitar_song_meter_clock(song));
  const std::uint64_t from = span.start_tick;
  const std::uint64_t to = span.end_tick;
  if (from > to || to > clock.length_ticks) return range_error(from, to, clock.length_ticks);

  const GuitarPlannerOptions& options = context.options;
  const std::uint16_t tpq = song.ticks_per_quarter;
  // The style's top tempo turns a given time into the most ticks, so a gate that fits here lasts
  // long enough at slower tempos too.
  const std::uint64_t gate = guitar_ms_to_ticks(
      options.minimum_gate, context.style_manifest.tempo.maximum_bpm, tpq);
  // Latest start for an unlisted stroke, leaving room for a full sweep and the minimum gate before
  // the hand must move. With preparation at 1900, a sweep of 20 and a gate of 48 it is 1832.
  const std::uint64_t limit = saturating_sub(preparation_start, saturating_add(full_sweep, gate));
  const rhythm::GrooveFeel feel = guitar_groove_feel(options, context.style_manifest);

  std::vector<StrumEvent> events;
  sequencer::ClockWalk walk = sequencer::walk_clock(clock, from, clock.length_ticks);
  while (std::optional<sequencer::ClockPiece> piece = sequencer::next_clock_segment(walk)) {
    if (piece->start_tick >= to) break;
    // A piece can begin in the middle of a bar, so its offset is taken off to measure strokes from
    // the bar line.
    const std::uint64_t bar_start = piece->start_tick - piece->offset_ticks;
    // Testing both the piece and the span means that a bar cut into several pieces or shared by
    // two spans doesn't yield the same stroke twice.
    auto admitted = [&](std::uint64_t tick) {
      return tick >= piece->start_tick && tick < piece->end_tick && tick >= from && tick < to;
    };
    for (const PatternCell& cell : pattern_cells(context.pattern_code, options.seed, piece->bar)) {
      // Multiplying before halving keeps the half tick of an odd resolution from adding up over
      // the eighths. At 480 ticks per quarter, eighth 3 is at 720 before the groove.
      const std::uint64_t offset = VL_TRY(grooved(feel, std::uint64_t{cell.eighth()} * tpq / 2, tpq));
      const std::uint64_t tick = saturating_add(bar_start, offset);
      if (!admitted(tick) || in_comping_control(song, tick)) continue;
      // Listed strokes stay in even when they are late. If one then can't get its minimum gate,
      // plan_span fails the plan instead of dropping it.
      if (!cell.accent_listed() && tick > limit) continue;
      events.push_back(StrumEvent{
          .tick = tick,
          .up_flag = cell.up_flag,
          .partial = static_cast<std::uint8_t>(cell.partial()),
          .accent = static_cast<std::uint8_t>(cell.accent()),
          .optional_flag = 0,
      });
    }

    const bool turnaround_bar = piece->bar % 4 == 3 || piece->end_tick == song.length_ticks;
    if (options.fill > 0.0f && turnaround_bar) {
      const double u = catalog_uniform(options.seed ^ kTurnaroundKey, piece->bar);
      // The threshold runs from 0.25 to 0.90 with the draw. A fill below 0.25 never adds a
      // turnaround, and a fill of 0.5 adds one when the draw is at most about 0.38.
      if (static_cast<double>(options.fill) >= u * 0.65 + 0.25) {
        const std::uint64_t offset = VL_TRY(grooved(feel, std::uint64_t{tpq} * 7 / 2, tpq));
        const std::uint64_t tick = saturating_add(bar_start, offset);
        // A pattern stroke already on the last eighth wins, and nothing is recorded as omitted.
        const bool taken = std::any_of(events.begin(), events.end(),
                                       [&](const StrumEvent& e) { return e.tick == tick; });
        if (admitted(tick) && !taken) {
          if (tick <= limit && !in_comping_control(song, tick)) {
            events.push_back(StrumEvent{
                .tick = tick, .up_flag = 1, .partial = 1, .accent = 0, .optional_flag = 1});
          } else {
            omissions.push_back(OptionalOmission{
                .chord_id = span.chord_id,
                .message = "optional turnaround does not fit the authored preparation/control rest",
                .tick = tick,
            });
          }
        }
      }
    }
  }

  // std::unique removes only neighbours, so the sort has to come first. Being stable, it leaves
  // the stroke that was added first to survive on a shared tick.
  std::stable_sort(events.begin(), events.end(),
                   [](const StrumEvent& a, const StrumEvent& b) { return a.tick < b.tick; });
  events.erase(std::unique(events.begin(), events.end(),
                           [](const StrumEvent& a, const StrumEvent& b) { return a.tick == b.tick; }),
               events.end());

  // A span without strokes is accepted only if one comping instruction spans all of it. Otherwise
  // the chord would vanish from the guitar part unnoticed, so it is an error.
  if (events.empty()) {
    const bool covered = std::any_of(
        song.playback_instructions.begin(), song.playback_instructions.end(),
        [&](const sequencer::PlaybackInstruction& i) {
          return i.part == sequencer::kPartComping && i.start_tick <= from && i.end_tick >= to;
        });
    if (!covered) {
      return base::unexpected(GuitarError::chord(
          span.chord_id, span.chord_symbol,
          "harmonic span contains no admitted metric guitar attack; unsupported short/phase "
          "placement"));
    }
  }
  return events;
}

}  // namespace velloran::arranger
