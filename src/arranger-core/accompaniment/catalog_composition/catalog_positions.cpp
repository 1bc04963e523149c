/*
 * Picks seeded call and answer positions for a pair of bars, and supplies the widened bass grid
 * used when a written bar is shorter than a quarter note. The pair functions draw from fixed
 * tables, with the same seed and group repeating the same choice. The remaining functions share
 * one cell length: the clock builder counts it, the start test divides by it, and the samba
 * adjustment measures offsets within it. Bars of a quarter note or longer keep their own length as
 * the cell.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <utility>

#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

constexpr std::array<std::uint8_t, 6> kCallSteps = {3, 5, 7, 10, 13, 15};
constexpr std::array<std::uint8_t, 6> kAnswerSteps = {19, 21, 23, 26, 29, 31};

constexpr std::array<std::uint8_t, 6> kHipHopCallCells = {2, 4, 6, 8, 10, 14};
constexpr std::array<std::uint8_t, 5> kHipHopAnswerCells = {18, 22, 24, 26, 30};
constexpr std::array<std::uint8_t, 3> kCallCells = {4, 8, 12};
constexpr std::array<std::uint8_t, 3> kAnswerCells = {20, 24, 28};

// floor(u * count), at most count - 1.
std::size_t draw(std::uint64_t seed, std::uint64_t group, std::uint32_t tag, std::size_t count) {
  // The cap covers a product that rounds up to count. The count must not be zero, because count -
  // 1 would wrap.
  const double u = rhythm::seeded_uniform(seed, group, tag);
  return std::min(static_cast<std::size_t>(std::floor(u * static_cast<double>(count))), count - 1);
}

template <std::size_t N>
std::uint8_t rotated(const std::array<std::uint8_t, N>& cells, std::uint64_t base, std::size_t index) {
  // Reducing base first keeps the sum small for any 64-bit base. With three cells {4, 8, 12}, base
  // 4 and index 2 give (1 + 2) % 3 = 0, so the result is 4.
  return cells[(base % N + index) % N];
}

std::uint64_t written_bar(const sequencer::Song& song) {
  // A zero denominator yields 0, which callers read as having no usable bar. For 6/8 at 480 ticks
  // per quarter the result is 6 * 4 * 480 / 8 = 1440.
  if (song.time_signature.denominator == 0) return 0;
  return std::uint64_t{song.time_signature.numerator} * 4 * song.ticks_per_quarter /
         song.time_signature.denominator;
}

// True when a bar of the clock holds the tick.
bool clock_holds(const CatalogClock& clock, std::uint64_t tick) {
  // An explicit bar list takes precedence over the uniform length and count; just its outer edges
  // are tested.
  if (!clock.bars.empty()) {
    const CatalogBar& last = clock.bars.back();
    return tick >= clock.bars.front().start && tick < last.start + last.length;
  }
  return clock.bar_length != 0 && tick / clock.bar_length < clock.bar_count;
}

}  // namespace

CatalogStepPair seeded_step_pair(std::uint64_t seed, std::uint64_t group, std::uint64_t base) {
  // Each unit of base moves both picks two steps later, and the caps keep the call within 0-15 and
  // the answer within 31. With base 3, a drawn 13 becomes 19 and is cut to 15, while a drawn
  // answer of 19 becomes 25.
  const std::uint64_t call = 2 * base + kCallSteps[draw(seed, group, kTagCatalogCall, kCallSteps.size())];
  const std::uint64_t answer =
      2 * base + kAnswerSteps[draw(seed, group, kTagCatalogAnswer, kAnswerSteps.size())];
  return {static_cast<std::uint8_t>(std::min<std::uint64_t>(call, 15)),
          static_cast<std::uint8_t>(std::min<std::uint64_t>(answer, 31))};
}

CatalogStepPair seeded_cell_pair(std::uint8_t recipe_code, std::uint64_t seed, std::uint64_t group,
                                 std::uint64_t base, std::uint8_t variant) {
  CatalogStepPair pair;
  if (recipe_code == static_cast<std::uint8_t>(BuiltinStyle::ModernHipHop)) {
    // The literal counts must equal the table sizes, so that every cell can be drawn.
    pair.first = rotated(kHipHopCallCells, base, draw(seed, group, kTagCatalogCall, 6));
    pair.second = rotated(kHipHopAnswerCells, base, draw(seed, group, kTagCatalogAnswer, 5));
  } else {
    pair.first = rotated(kCallCells, base, draw(seed, group, kTagCatalogCall, 3));
    pair.second = rotated(kAnswerCells, base, draw(seed, group, kTagCatalogAnswer, 3));
  }
  // Cool jazz swaps for every variant but 2, the other recipes for variant 0 alone. After a swap,
  // first holds the cell from the later table, so callers cannot assume first < second.
  const bool swap = recipe_code == static_cast<std::uint8_t>(BuiltinStyle::CoolJazz) ? variant != 2
                                                                                    : variant == 0;
  if (swap) std::swap(pair.first, pair.second);
  return pair;
}

// Returns nothing for a zero bar or when a widening step overflows. A 3/16 bar at 480 ticks per
// quarter is 360 ticks: doubling once gives 720, four of those give 2880, and the cell therefore
// spans eight written bars.
std::optional<std::uint64_t> small_meter_cell(const sequencer::Song& song) {
  const std::uint64_t bar = written_bar(song);
  const std::uint64_t quarter = song.ticks_per_quarter;
  if (bar == 0) return std::nullopt;
  if (bar >= quarter) return bar;
  std::uint64_t cell = bar;
  while (cell < quarter) {
    if (__builtin_mul_overflow(cell, std::uint64_t{2}, &cell)) return std::nullopt;
  }
  std::uint64_t group = 0;
  if (__builtin_mul_overflow(cell, std::uint64_t{4}, &group)) return std::nullopt;
  std::uint64_t widened = 0;
  // Least common multiple of group and bar, so a cell always ends on a bar line. Dividing before
  // multiplying keeps the intermediate value small.
  if (__builtin_mul_overflow(group, bar / std::gcd(bar, group), &widened)) return std::nullopt;
  return widened;
}

base::Result<CatalogClock, GenerationError> build_small_meter_clock(const sequencer::Song& song) {
  CatalogClock clock = VL_TRY(build_catalog_clock(song));
  const std::uint64_t bar = written_bar(song);
  if (bar >= song.ticks_per_quarter) return clock;
  const auto cell = small_meter_cell(song);
  if (!cell) {
    return base::unexpected(
        GenerationError::song_model("small-meter bass cell exceeds the supported clock"));
  }
  // The count rounds up so that a partial last cell is still covered: 5000 ticks with a 2880-tick
  // cell give two bars.
  clock.bar_length = *cell;
  clock.bar_count = song.length_ticks / *cell + (song.length_ticks % *cell != 0 ? 1 : 0);
  return clock;
}

bool is_small_meter_cell_start(const sequencer::Song& song, std::uint64_t tick) {
  // With bars of a quarter or longer this accepts every tick, not just bar starts; the grid
  // restricts shorter bars alone. A short bar without a cell accepts none.
  if (written_bar(song) >= song.ticks_per_quarter) return true;
  const auto cell = small_meter_cell(song);
  return cell && tick % *cell == 0;
}

// Pulls a samba bass note in the last quarter of its cell earlier by a quarter cell, but never
// ahead of the chord that holds it. With a 1920-tick cell, tick 1500 moves to 1020 if its chord
// starts at 960, and to 1200 if the chord starts there. Other recipes and grooves keep their tick.
std::uint64_t small_meter_bass_position(const sequencer::Song& song, const CatalogClock& clock,
                                        std::uint8_t recipe_code, rhythm::GrooveFeel groove,
                                        std::uint64_t tick) {
  if (recipe_code != static_cast<std::uint8_t>(BuiltinStyle::Samba)) return tick;
  if (groove.code != rhythm::GrooveFeelCode::Swing && groove.code != rhythm::GrooveFeelCode::Triplet) {
    return tick;
  }
  const sequencer::TimeSignature meter = song.time_signature;
  const bool compound = meter.denominator >= 8 && meter.numerator >= 3 && meter.numerator % 3 == 0;
  // In compound meters such as 6/8 a tick outside the clock stays put; simple meters skip this
  // test.
  if (compound && !clock_holds(clock, tick)) return tick;
  const auto cell = small_meter_cell(song);
  const sequencer::SongChord* chord = sequencer::chord_holding(song, tick);
  if (!cell || chord == nullptr) return tick;
  const std::uint64_t offset = tick % *cell;
  // 4 × offset ≥ 3 × cell, without overflow for any cell.
  if (offset < *cell - *cell / 4) return tick;
  const std::uint64_t quarter_cell = *cell / 4;
  // The chord holds the tick, so it starts at or before it.
  return tick - chord->start_tick < quarter_cell ? chord->start_tick : tick - quarter_cell;
}

}  // namespace velloran::arranger
