/*
 * Plans guitar strum strokes for a song and hands them back as one list per sounding chord. The
 * song is cut into meter fragments, each bar is divided into beat pulses, and the cells of a strum
 * figure are laid on those pulses as strokes on absolute ticks. Seeded draws vary the bars and
 * decide on fills, so the bar counter fed to them matters as much as the seed. The collected
 * strokes are then sorted, reduced to one per tick, stripped of those inside playback instructions
 * and dealt out to the chords. Each chord's first stroke becomes its anchor if it leaves enough
 * time, otherwise an entry stroke is put on the chord start where no instruction covers it.
 */
#include "arranger-core/strum/planner/catalog/score/strokes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"
#include "rhythm-core/feel/groove.hpp"
#include "sequencer-core/timing/chart_meter.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {
namespace {

// The two keys are xored into the seed so that bar variation and fills read different draws even
// when their counters are equal.
constexpr std::uint64_t kBarDrawKey = 0x23ab1928000000ULL;
constexpr std::uint64_t kFillDrawKey = 0x23ab1923000000ULL;

// Role type of the closing fill stroke by playing mode.
constexpr std::array<std::uint8_t, 6> kFinalRoleType = {1, 3, 1, 3, 1, 3};
// Picked strings of a mode-3 fill: string code 1..=5 -> new string code.
constexpr std::array<std::uint8_t, 5> kFillStringCode = {4, 3, 2, 1, 3};

constexpr std::uint8_t kPickStroke = 3;
constexpr std::uint8_t kUpStroke = 1;

using base::saturating_add;

base::Unexpected<GuitarError> song_error(std::string text) {
  return base::unexpected(GuitarError::song(std::move(text)));
}

// The bound is tested first, so the no-mode value counts as not odd whatever its parity.
bool is_odd_mode(std::uint8_t mode) { return mode < kNoPlayingMode && mode % 2 == 1; }

// An empty result makes chart_bar_pulses fail, so other clock kinds have no chart pulses.
std::optional<sequencer::BeatGrouping> chart_pulse_of(std::uint8_t clock_kind) {
  switch (clock_kind) {
    case 0: return sequencer::BeatGrouping::EvenEighths;
    case 1: return sequencer::BeatGrouping::Triplet;
    default: return std::nullopt;
  }
}

// Groups laid out from the start of a bar of `length` ticks that holds
// `units` beat units.
void append_group_pulses(std::vector<BarPulse>& pulses, std::uint64_t start, std::uint64_t length,
                         std::uint64_t units, std::span<const std::uint8_t> groups) {
  // Both edges come from the running unit total rather than from summed lengths, so rounding never
  // builds up and each pulse starts where the previous one ended. With 1000 ticks, 7 units and
  // groups 2, 2, 3 the pulses are 0-285, 285-571 and 571-1000. The product is taken in 128 bits so
  // it cannot overflow.
  std::uint64_t done = 0;
  for (std::uint8_t group : groups) {
    const auto from = static_cast<std::uint64_t>(static_cast<unsigned __int128>(length) * done / units);
    done += group;
    const auto to = static_cast<std::uint64_t>(static_cast<unsigned __int128>(length) * done / units);
    pulses.push_back(BarPulse{.start_tick = start + from, .end_tick = start + to, .unit_count = group});
  }
}

// What every fragment of one plan shares.
struct StrokePlan {
  // Held by reference, so a plan must not outlive the context it was built from.
  const VoicingContext& context;
  std::uint8_t mode = kNoPlayingMode;
  // Strong modes draw a figure for each counter and may play a turnaround; the others repeat
  // default_figure with small seeded changes.
  bool strong = false;
  // True on the plain metric clock, where pulses come straight from the time signature; otherwise
  // they come from the chart meter.
  bool plain = true;
  std::uint8_t alt = 0;  // 0 as written, 1 half time, 2 double time
  rhythm::GrooveFeel feel{};
  StrumFigure default_figure{};
};

std::uint8_t anchor_role_type(std::uint8_t mode) {
  return is_odd_mode(mode) ? kRolePositionalString : kRoleFullChord;
}

// The position of bar position `p` once ALT TIME has stretched or compressed
// the figure; none when half time leaves it to the other bar of the pair.
std::optional<std::uint64_t> alt_time_position(const StrokePlan& plan,
                                               const PhysicalMeterFragment& fragment,
                                               std::uint64_t p, std::uint64_t walk) {
  // Positions here are measured from the downbeat of the bar, not from the start of the fragment.
  const std::uint64_t length = fragment.bar_ticks;
  switch (plan.alt) {
    case 1: {
      // Half time spreads one figure over an even bar and the odd bar after it. With 1920 ticks
      // per bar, position 1200 doubles to 2400: the even bar drops it, and the odd bar subtracts
      // 1920 and plays it at 480.
      const std::uint64_t half = fragment.bar % 2 == 1 ? length : 0;
      const unsigned __int128 doubled = static_cast<unsigned __int128>(p) * 2;
      if (doubled < half || doubled >= static_cast<unsigned __int128>(half) + length) {
        return std::nullopt;
      }
      return static_cast<std::uint64_t>(doubled - half);
    }
    case 2: {
      // Double time plays two figures in one bar, one per walk, with odd sums rounded up. With
      // 1920 ticks, position 480 lands on 240 in walk 0 and on 1200 in walk 1.
      const unsigned __int128 sum = static_cast<unsigned __int128>(p) + walk * length;
      return static_cast<std::uint64_t>((sum + 1) / 2);
    }
    default: return p;
  }
}

// The stroke at bar position `p` of the walk, when it falls inside the
// fragment.
void place_stroke(const StrokePlan& plan, const PhysicalMeterFragment& fragment, std::uint64_t p,
                  std::uint64_t walk, AuthoredRole role, std::vector<AuthoredRole>& out) {
  const std::optional<std::uint64_t> position = alt_time_position(plan, fragment, p, walk);
  // A fragment may begin or end inside its bar, while the pulses span the full bar on the plain
  // clock, so strokes outside the fragment are dropped here. The test also keeps the unsigned
  // subtraction below from wrapping. A fragment starting at tick 5000 with offset 960 puts
  // position 1200 on tick 5240.
  if (!position.has_value() || *position < fragment.offset_in_bar) return;
  const std::uint64_t from_start = *position - fragment.offset_in_bar;
  if (from_start >= fragment.end_tick - fragment.start_tick) return;
  role.tick = fragment.start_tick + from_start;
  out.push_back(role);
}

// Only an exact match of the end tick counts; a section that ends inside a fragment does not.
bool ends_a_section(const sequencer::Song& song, std::uint64_t tick) {
  return std::any_of(song.sections.begin(), song.sections.end(),
                     [&](const sequencer::SongSection& section) { return section.end_tick == tick; });
}

base::Result<std::vector<BarPulse>, GuitarError> fragment_pulses(
    const StrokePlan& plan, const sequencer::Song& song, const PhysicalMeterFragment& fragment) {
  if (!plan.plain) {
    // The one bar allowed to be shorter than its meter is the one that the end of the song cuts
    // off.
    const bool complete = fragment.end_tick - fragment.start_tick == fragment.bar_ticks ||
                          fragment.end_tick == song.length_ticks;
    if (fragment.offset_in_bar != 0 || !complete) {
      return song_error(
          "new chart-pulse source planning needs a downbeat start and complete internal bars; "
          "captured partial occurrences must use source composition");
    }
    return chart_bar_pulses(fragment.numerator, fragment.denominator, song.ticks_per_quarter,
                            fragment.groups, plan.context.chart_pulse_revision,
                            plan.context.clock_kind);
  }
  const std::vector<std::uint8_t> groups =
      plain_beat_groups(fragment.numerator, fragment.denominator, fragment.groups);
  std::vector<BarPulse> pulses;
  std::uint64_t start = 0;
  for (std::uint8_t group : groups) {
    // Starts are relative to the bar, as place_stroke expects, and the whole bar is laid out even
    // if the fragment covers only part of it.
    const std::uint64_t length = group * fragment.unit_ticks;
    pulses.push_back(BarPulse{.start_tick = start, .end_tick = start + length, .unit_count = group});
    start += length;
  }
  return pulses;
}

// The strokes of one fragment, all walks.
base::Result<void, GuitarError> plan_fragment(const StrokePlan& plan, const sequencer::Song& song,
                                              const PhysicalMeterFragment& fragment,
                                              std::uint64_t& pulse_offset,
                                              std::vector<AuthoredRole>& out) {
  const std::vector<BarPulse> pulses = VL_TRY(fragment_pulses(plan, song, fragment));
  const std::size_t n = pulses.size();
  const GuitarPlannerOptions& options = plan.context.options;
  const std::uint64_t seed = options.seed;

  // The counter numbers figures rather than bars. In half time bars 6 and 7 share counter 3, so
  // both halves use the same draws; in double time bar 3 uses counters 6 and 7, one per walk.
  std::uint64_t first_counter = fragment.bar;
  if (plan.alt == 1) first_counter = fragment.bar / 2;
  if (plan.alt == 2) first_counter = fragment.bar * 2;
  const std::uint64_t walks = plan.alt == 2 ? 2 : 1;

  for (std::uint64_t walk = 0; walk < walks; ++walk) {
    const std::uint64_t counter = first_counter + walk;
    StrumFigure bar_figure;
    StrumFigure turnaround_figure;
    // The turnaround figure stays empty in the other modes, which is harmless because turnaround
    // below also requires a strong mode.
    if (plan.strong) {
      bar_figure = draw_bar_figure(plan.context, counter);
      turnaround_figure = draw_turnaround_figure(plan.context, counter);
    } else {
      bar_figure = plan.default_figure;
    }

    // One draw from 0 to 7 serves four consecutive counters, and its three bits switch three
    // variations independently. A uniform value of 0.7 gives 5, which turns on the pushed upbeat
    // and the up-flag flip but not the swapped picks. The cap keeps the result at 7 should the
    // product reach 8.
    const auto draw = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(catalog_uniform(seed ^ kBarDrawKey, counter / 4) * 8.0), 7);
    const bool last_of_four = counter % 4 == 3;
    // The other two variations hold for the whole group of four, but this one waits for the last
    // counter of the group.
    const bool pushed_upbeat = (draw & 1u) != 0 && last_of_four;
    const bool swap_picks = (draw & 2u) != 0;
    const bool flip_up = (draw & 4u) != 0;

    bool fill = false;
    if (options.fill > 0.0f) {
      // In double time the first walk ends in the middle of the bar, so only the second can close
      // a section or the song.
      const bool closes = plan.strong && !(plan.alt == 2 && walk == 0) &&
                          (fragment.end_tick == song.length_ticks ||
                           ends_a_section(song, fragment.end_tick));
      if (last_of_four || closes) {
        // The fill option is a threshold: at 0.25 a fill happens when the uniform value is below
        // 0.25. It is read per counter, not per group of four.
        fill = static_cast<double>(options.fill) > catalog_uniform(seed ^ kFillDrawKey, counter);
      }
    }

    for (std::size_t k = 0; k < n; ++k) {
      const BarPulse& pulse = pulses[k];
      // Written as an addition because n - 2 would wrap for a bar with a single pulse, which here
      // counts as one of the last two.
      const bool in_last_two = k + 2 >= n;
      const bool turnaround = fill && plan.strong && in_last_two;
      const StrumFigure& figure = turnaround ? turnaround_figure : bar_figure;
      // A figure holds up to four pulses of cells. A turnaround uses its pulses 0 and 1 for the
      // last two of the bar: with n = 4, k = 2 gives 0 and k = 3 gives 1. Other pulses cycle
      // through the figure, shifted by the pulses already counted on a chart clock.
      const std::uint64_t index = turnaround ? k + 2 - n : (k + pulse_offset) % 4;
      const std::uint64_t pulse_ticks = pulse.end_tick - pulse.start_tick;
      // Only three-unit groups over eighths or shorter on the plain clock use thirds;
      // stroke_offset then skips the groove.
      const bool triplet =
          plan.plain && pulse.unit_count == 3 && fragment.denominator >= 8;

      for (const ExpandedCell& cell : figure) {
        // A cell position packs the pulse and the sixteenth inside it: position 6 is pulse 1,
        // sixteenth 2.
        if (cell.position / 4 != index) continue;
        const bool weak = cell.strong == 0;
        std::uint8_t sixteenth = cell.position % 4;
        // Pushing moves the stroke from the middle of the pulse to its last quarter before any
        // groove, or from the first third to the second in a triplet pulse.
        if (!plan.strong && weak && sixteenth == 2 && pushed_upbeat) sixteenth = 3;
        const std::uint64_t offset =
            VL_TRY(stroke_offset(pulse_ticks, sixteenth, triplet, plan.feel));

        std::uint8_t stroke_code = cell.stroke_code;
        std::uint8_t string_code = cell.string_code;
        // Swaps the two picked strings 3 and 5 in both directions; other strings and strokes stay
        // as drawn.
        if (!plan.strong && weak && swap_picks && stroke_code == kPickStroke &&
            (string_code == 3 || string_code == 5)) {
          string_code = string_code == 3 ? 5 : 3;
        }

        std::uint8_t kind = turnaround ? 1 : 0;
        // Modes 2 and 3 express a fill by changing their existing weak strokes instead of adding
        // one. The string map runs after the swap above, so a string 3 swapped to 5 ends up as 3
        // again.
        if (fill && (plan.mode == 2 || plan.mode == 3) && !turnaround && weak && in_last_two) {
          kind = 1;
          if (plan.mode == 2) {
            // The range test matters because code 0 stands outside the table and would give an
            // index below its start.
            stroke_code = kUpStroke;
          } else if (stroke_code == kPickStroke && string_code >= 1 && string_code <= 5) {
            string_code = kFillStringCode[string_code - 1u];
          }
        }

        // Must come after the changes to the stroke and string codes, since the role is derived
        // from their final values.
        const CatalogRoleShape shape = catalog_role_shape(plan.context, stroke_code, string_code);
        std::uint8_t up = cell.up_flag;
        if (!plan.strong && weak && flip_up) up = up == 0 ? 1 : 0;

        // The tick is a placeholder that place_stroke overwrites. The entry flag decides later
        // which of two strokes on the same tick survives.
        place_stroke(plan, fragment, pulse.start_tick + offset, walk,
                     AuthoredRole{
                         .tick = 0,
                         .role_type = shape.role_type,
                         .position = shape.position,
                         .up_flag = up,
                         .anchored = cell.accent,
                         .entry = cell.strong,
                         .kind = kind,
                         .extra = 0,
                     },
                     out);
      }
    }

    // Modes 0 and 1 and the no-mode case get an extra closing stroke. The pulse count is checked
    // because the chart branch reads the last pulse.
    if (fill && (plan.mode == 0 || plan.mode == 1 || plan.mode >= kNoPlayingMode) && n > 0) {
      std::uint64_t p = 0;
      if (plan.plain) {
        // Seven eighths of the bar, so 1680 in a bar of 1920 ticks; no groove is applied here.
        p = static_cast<std::uint64_t>(static_cast<unsigned __int128>(fragment.bar_ticks) * 7 / 8);
      } else {
        const BarPulse& last = pulses.back();
        // Sixteenth 2 is the middle of the last pulse, which the groove may then shift.
        p = last.start_tick +
            VL_TRY(stroke_offset(last.end_tick - last.start_tick, 2, false, plan.feel));
      }
      // The no-mode case lies past the end of the table and takes role 1.
      const std::uint8_t final_role = plan.mode < kFinalRoleType.size() ? kFinalRoleType[plan.mode] : 1;
      place_stroke(plan, fragment, p, walk,
                   AuthoredRole{.tick = 0,
                                .role_type = final_role,
                                .position = 5,
                                .up_flag = 1,
                                .anchored = 0,
                                .entry = 0,
                                .kind = 1,
                                .extra = 0},
                   out);
    }
  }
  // On a chart clock the figure runs on across bars: after a bar of three pulses the next begins
  // at figure pulse 3. The count advances once per fragment, after all walks, so both walks of
  // double time start from the same offset. On the plain clock it stays 0 and every bar restarts
  // the figure.
  if (!plan.plain) pulse_offset += n;
  return {};
}

bool stroke_before(const AuthoredRole& a, const AuthoredRole& b) {
  // At equal ticks a stroke with the entry flag goes first, so the removal of duplicates in
  // plan_catalog_strokes keeps it.
  if (a.tick != b.tick) return a.tick < b.tick;
  return a.entry != 0 && b.entry == 0;
}

// Whether a lane has taken over the instruction: one of its controls of the
// same kind covers it.
bool consumed_by(const GuitarControlLane* lane, const sequencer::PlaybackInstruction& instruction) {
  if (lane == nullptr) return false;
  return std::any_of(lane->controls.begin(), lane->controls.end(),
                     [&](const sequencer::PlaybackInstruction& control) {
                       // One control has to cover the whole instruction; two that meet in the
                       // middle do not add up.
                       return control.part == instruction.part && control.kind == instruction.kind &&
                              control.start_tick <= instruction.start_tick &&
                              instruction.end_tick <= control.end_tick;
                     });
}

}  // namespace

base::Result<PhysicalMeterFragments, GuitarError> compose_physical_meter_fragments(
    const sequencer::Song& song) {
  PhysicalMeterFragments result;
  result.clock = VL_TRY(guitar_song_meter_clock(song));
  // The clock has to reach the end of the song, or the walk below would ask for ticks it does not
  // describe.
  if (result.clock.length_ticks < song.length_ticks) {
    return song_error(sequencer::MeterMapError{sequencer::MeterMapError::InvalidRange{
                                                   0, song.length_ticks, result.clock.length_ticks}}
                          .display());
  }
  sequencer::ClockWalk walk = sequencer::walk_clock(result.clock, 0, song.length_ticks);
  while (std::optional<sequencer::ClockPiece> piece = sequencer::next_clock_segment(walk)) {
    // Tested before adding, so exactly the maximum is accepted and one piece more is an error
    // rather than a shortened plan.
    if (result.fragments.size() == kMaxPhysicalMeterFragments) {
      return base::unexpected(GuitarError::bounded_preparation("physical meter fragments"));
    }
    result.fragments.push_back(PhysicalMeterFragment{
        .start_tick = piece->start_tick,
        .end_tick = piece->end_tick,
        .offset_in_bar = piece->offset_ticks,
        .bar_ticks = piece->bar_ticks,
        .unit_ticks = piece->unit_ticks,
        .numerator = piece->meter.numerator,
        .denominator = piece->meter.denominator,
        .groups = std::vector<std::uint8_t>(piece->groups.begin(), piece->groups.end()),
        .bar = piece->bar,
    });
  }
  return result;
}

std::vector<std::uint8_t> plain_beat_groups(std::uint8_t numerator, std::uint8_t denominator,
                                            std::span<const std::uint8_t> groups) {
  // Each unit is its own beat here, and any groups passed in are ignored.
  if (denominator <= 4) return std::vector<std::uint8_t>(numerator, 1);
  if (!groups.empty()) return std::vector<std::uint8_t>(groups.begin(), groups.end());
  // Numerators that are not compound are split into twos, with an odd unit joined to the last
  // group: 7 gives 2, 2, 3 and 3 gives a single 3. A numerator of 1 is handled first because its
  // list of twos would be empty and have no last element.
  if (numerator < 6 || numerator % 3 != 0) {
    if (numerator == 1) return {1};
    std::vector<std::uint8_t> twos(numerator / 2, 2);
    if (numerator % 2 == 1) twos.back() = 3;
    return twos;
  }
  // Compound meters fall into threes, so 12 gives four groups.
  return std::vector<std::uint8_t>(numerator / 3, 3);
}

base::Result<std::vector<BarPulse>, GuitarError> chart_bar_pulses(
    std::uint8_t numerator, std::uint8_t denominator, std::uint16_t ticks_per_quarter,
    std::span<const std::uint8_t> groups, std::uint32_t chart_pulse_revision,
    std::uint8_t clock_kind) {
  const std::optional<sequencer::BeatGrouping> pulse = chart_pulse_of(clock_kind);
  if (!pulse.has_value()) {
    return song_error("unsupported chart-pulse revision or scaled chart clock");
  }
  // The chart meter may divide one bar into several measures, each with its own time signature.
  auto meter = sequencer::compose_chart_meter(numerator, denominator, ticks_per_quarter, groups,
                                              chart_pulse_revision, *pulse);
  if (!meter.has_value()) return song_error(meter.error().display());

  std::vector<BarPulse> pulses;
  for (const sequencer::ChartMeterMeasure& measure : meter->measures) {
    const sequencer::TimeSignature m = measure.meter;
    // A measure that is the whole bar keeps the chart's grouping of it.
    const bool whole_bar = meter->measures.size() == 1;
    // Measures of a divided bar get no explicit groups and fall back to the default split for
    // their own numerator.
    const std::vector<std::uint8_t> measure_groups =
        plain_beat_groups(m.numerator, m.denominator,
                          whole_bar ? std::span<const std::uint8_t>(meter->groups)
                                    : std::span<const std::uint8_t>());
    append_group_pulses(pulses, measure.start_tick, measure.end_tick - measure.start_tick,
                        m.numerator, measure_groups);
  }
  return pulses;
}

base::Result<std::uint64_t, GuitarError> stroke_offset(std::uint64_t pulse_ticks,
                                                       std::uint8_t sixteenth, bool triplet,
                                                       rhythm::GrooveFeel feel) {
  if (triplet) {
    // Maps sixteenths 0, 1, 2, 3 to thirds 0, 0, 1, 2, so a 720-tick pulse has strokes at 0, 240
    // and 480. Sixteenths 0 and 1 coincide, and the caller later keeps one stroke per tick.
    const std::uint64_t thirds = 3u * sixteenth / 4u;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(pulse_ticks) * thirds / 3);
  }
  // The straight position is computed first, 360 for sixteenth 3 of a 480-tick pulse, and the
  // groove then moves it within the pulse.
  const auto position =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(pulse_ticks) * sixteenth / 4);
  auto grooved = rhythm::groove_offset_at(feel, position, pulse_ticks);
  if (!grooved.has_value()) return song_error(rhythm::fmt_groove_error(grooved.error()));
  return grooved.value();
}

CatalogRoleShape catalog_role_shape(const VoicingContext& context, std::uint8_t stroke_code,
                                    std::uint8_t string_code) {
  const std::uint8_t d = figure_playing_mode(context.options.playing_mode);
  // Without a playing mode the codes pass through unchanged as role type and position.
  if (d >= kNoPlayingMode) return {stroke_code, string_code};
  const bool odd = d % 2 == 1;
  switch (stroke_code) {
    case 0: return odd ? CatalogRoleShape{3, 0} : CatalogRoleShape{0, string_code};
    case 1: return odd ? CatalogRoleShape{3, 5} : CatalogRoleShape{1, string_code};
    case 2: return d == 5 ? CatalogRoleShape{3, 2} : CatalogRoleShape{2, string_code};
    case 3: {
      // A named string keeps its number as the position. Even modes choose role 1 for codes 3 and
      // up and role 0 below, while odd modes use role 3 throughout.
      if (string_code > 0) {
        if (odd) return {3, string_code};
        return {static_cast<std::uint8_t>(string_code >= 3 ? 1 : 0), string_code};
      }
      if (d == 0) return {0, 0};
      if (odd) return {3, 0};
      const GuitarGenre genre = guitar_genre_of(context.style_manifest);
      // Reached only by even modes other than 0 when no string is named. The pattern is looked at
      // before the genre, so these patterns take role 3 in any style.
      switch (context.pattern_code) {
        case 2:
        case 5:
        case 7:
        case 14:
        case 16:
        case 17:
        case 18:
        case 26: return {3, 0};
        default: break;
      }
      if (genre.is(BuiltinStyle::GarageRock) || genre.is(BuiltinStyle::BluesRock) ||
          genre.is(BuiltinStyle::FolkRock)) {
        return {3, 0};
      }
      return {0, 0};
    }
    case 4: return {4, string_code};
    default: return {stroke_code, string_code};
  }
}

base::Result<std::vector<std::vector<AuthoredRole>>, GuitarError> plan_catalog_strokes(
    const sequencer::Song& song, const VoicingContext& context, const GuitarControlLane* lane) {
  const PhysicalMeterFragments fragments = VL_TRY(compose_physical_meter_fragments(song));

  for (const sequencer::PlaybackInstruction& instruction : song.playback_instructions) {
    // Silence is handled below by dropping strokes. Any other comping instruction must be covered
    // by the lane, otherwise planning stops before strokes are made.
    if (instruction.part == sequencer::kPartComping && instruction.kind != kControlSilence &&
        !consumed_by(lane, instruction)) {
      return base::unexpected(GuitarError::control(
          "guitar Hold/Shot/SuppressAttacks requires an explicit performed instruction adapter"));
    }
  }

  // Folds all values from kNoPlayingMode upward into one, so the comparisons in plan_fragment see
  // a single no-mode value.
  const std::uint8_t mode = context.options.playing_mode >= kNoPlayingMode
                                ? kNoPlayingMode
                                : context.options.playing_mode;
  const StrokePlan plan{
      .context = context,
      .mode = mode,
      .strong = is_strong_playing_mode(mode),
      .plain = context.clock_kind == kPlainMetricClock,
      .alt = context.pulse_code == 1 || context.pulse_code == 2 ? context.pulse_code : std::uint8_t{0},
      .feel = guitar_groove_feel(context.options, context.style_manifest),
      .default_figure = default_figure(context),
  };

  std::vector<AuthoredRole> strokes;
  std::uint64_t pulse_offset = 0;
  // Fragments must be planned in song order because pulse_offset carries over from one to the
  // next.
  for (const PhysicalMeterFragment& fragment : fragments.fragments) {
    VL_TRY(plan_fragment(plan, song, fragment, pulse_offset, strokes));
  }
  // The sort has to precede the removal, which only compares neighbours. Being stable, it keeps
  // the planned order where tick and entry rank are equal, so the stroke planned first wins.
  std::stable_sort(strokes.begin(), strokes.end(), stroke_before);
  strokes.erase(std::unique(strokes.begin(), strokes.end(),
                            [](const AuthoredRole& a, const AuthoredRole& b) { return a.tick == b.tick; }),
                strokes.end());

  auto instructions =
      sequencer::validate_playback_instructions(song.playback_instructions, song.length_ticks);
  if (!instructions.has_value()) return song_error(instructions.error().display());
  std::vector<sequencer::PlaybackInstruction> guitar;
  for (const sequencer::PlaybackInstruction& instruction : instructions.value()) {
    if (instruction.part == sequencer::kPartComping) guitar.push_back(instruction);
  }
  auto in_instruction = [&](std::uint64_t tick) {
    return std::any_of(guitar.begin(), guitar.end(), [&](const sequencer::PlaybackInstruction& i) {
      // The end is exclusive, so a stroke exactly on the end tick of an instruction still sounds.
      return i.start_tick <= tick && tick < i.end_tick;
    });
  };

  // Outside the odd modes the gate also allows for a sweep of five string steps: a 40 ms gate with
  // 4 ms per string needs 60 ms.
  std::uint32_t gate_ms = context.options.minimum_gate;
  if (!is_odd_mode(mode)) gate_ms += 5u * context.options.sweep_per_string;
  const std::uint64_t window =
      guitar_ms_to_ticks(gate_ms, catalog_tempo_ceiling(context.style_manifest, context.pulse_code),
                         song.ticks_per_quarter);

  std::vector<std::vector<AuthoredRole>> per_chord;
  for (const sequencer::SongChord& chord : song.chords) {
    // Skipped chords add no list, so the result is indexed by sounding chords and not by positions
    // in song.chords.
    if (is_no_chord(chord)) continue;
    // Saturating keeps a chord with a huge length from wrapping round to an end before its start.
    const std::uint64_t end = saturating_add(chord.start_tick, chord.length_ticks);
    std::vector<AuthoredRole> roles;
    auto it = std::lower_bound(strokes.begin(), strokes.end(), chord.start_tick,
                               [](const AuthoredRole& r, std::uint64_t t) { return r.tick < t; });
    for (; it != strokes.end() && it->tick < end; ++it) {
      if (!in_instruction(it->tick)) roles.push_back(*it);
    }
    // The first stroke becomes the anchor only if the gate fits before the chord ends. With a
    // window of 100 ticks and an end at 480, a stroke at 380 qualifies and one at 400 does not. It
    // keeps its own tick, even when that is later than the chord start.
    if (!roles.empty() && end >= saturating_add(roles.front().tick, window)) {
      AuthoredRole& anchor = roles.front();
      anchor.up_flag = 0;
      anchor.anchored = 1;
      anchor.entry = 1;
      // Strong modes keep the role and position drawn from the figure and only lose the fill mark;
      // the others are turned into the mode's anchor role.
      if (plan.strong) {
        anchor.kind = 0;
      } else {
        anchor.role_type = anchor_role_type(mode);
        anchor.position = 0;
      }
    } else if (!in_instruction(chord.start_tick)) {
      // One stroke per tick: the entry takes the place of a stroke already
      // on the chord's start.
      if (!roles.empty() && roles.front().tick == chord.start_tick) roles.erase(roles.begin());
      // Inserted at the front to keep the list in tick order; any later strokes of the chord stay
      // behind it.
      roles.insert(roles.begin(), AuthoredRole{
                                      .tick = chord.start_tick,
                                      .role_type = anchor_role_type(mode),
                                      .position = 0,
                                      .up_flag = 0,
                                      .anchored = 1,
                                      .entry = 1,
                                      .kind = 0,
                                      .extra = 0,
                                  });
    }
    // Added even when empty, as for a chord silenced throughout, so the lists stay in step with
    // the sounding chords.
    per_chord.push_back(std::move(roles));
  }
  return per_chord;
}

}  // namespace velloran::arranger
