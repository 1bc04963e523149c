/*
 * Turns chord spans and a drum profile into timed drum hits. clock_drum_groove walks the sections,
 * then the unsectioned spans, and clock_drum_segment tidies the bounds of a span and hands it to
 * one of three clocks: the jazz combo, the meter grid or equal slots. The first two place hits in
 * quarter-note beats and turn them into seconds through a tempo curve, while the slot clock
 * divides the seconds directly. Hits whose voice the profile does not list are dropped, and the
 * rest are built by make_drum_hit. Hits are sorted per span and again for the whole part, and an
 * error in one span ends the run without a partial result.
 */
#include "arranger-core/groove/generation/drum_groove.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "arranger-core/accompaniment/performance/drum_feel.hpp"
#include "base/text.hpp"
#include "rhythm-core/clock/tempo_curve.hpp"

namespace velloran::arranger {
namespace {

using base::format_shortest;

constexpr std::uint8_t kCrashVoice = 6;
// Used when the jazz combo has neither a tempo nor at least two beat times to follow.
constexpr double kFallbackJazzBpm = 136.0;
// Bar indices beyond this lose whole beats in double precision.
constexpr double kMaxBarIndex = 9.0e15;

base::Unexpected<DrumGrooveError> fail(DrumGrooveErrorKind kind, std::string message) {
  return base::unexpected(DrumGrooveError{kind, std::move(message)});
}

DrumGrooveError groove_error(const rhythm::GrooveError& error) {
  return {DrumGrooveErrorKind::Groove, error.display()};
}

// The range test must come before the cast result is used in comparisons: a code past JazzSwing,
// the last feel, becomes Neutral instead of an unnamed enum value.
DrumFeel known_feel(std::uint8_t code) {
  return code <= static_cast<std::uint8_t>(DrumFeel::JazzSwing) ? static_cast<DrumFeel>(code)
                                                                : DrumFeel::Neutral;
}

// NaN reads as the lower bound.
float clamp_or_low(float value, float low, float high) {
  // The negated comparison is what catches NaN, since value >= low is false for it; value < low
  // would let NaN through.
  if (!(value >= low)) return low;
  return value > high ? high : value;
}

// The lower bound of 1 matters because the meter grid divides the swing delay by this value.
std::uint8_t clamped_grid(std::uint8_t grid) { return std::clamp<std::uint8_t>(grid, 1, 16); }

bool offered(const DrumGrooveProfile& profile, std::uint8_t voice) {
  return std::find(profile.voices.begin(), profile.voices.end(), voice) != profile.voices.end();
}

// Start ascending, then voice; starts that do not compare count as equal.
// The sort is stable, so equal hits keep the order they were made in.
void order_hits(std::vector<TimedDrumHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const TimedDrumHit& a, const TimedDrumHit& b) {
    if (a.start < b.start) return true;
    if (b.start < a.start) return false;
    return a.voice < b.voice;
  });
}

// An explicit tempo wins over beat times, even when both are set. The time offset goes with a
// fixed tempo; beat times already carry absolute positions, so they get an offset of 0.
base::Result<rhythm::TempoCurve, DrumGrooveError> groove_tempo_curve(
    const DrumGrooveProfile& profile, bool jazz_fallback) {
  std::optional<rhythm::TempoCurve> curve;
  if (profile.tempo) {
    curve = rhythm::new_tempo_curve(true, {}, *profile.tempo, profile.time_offset);
  } else if (profile.beat_times.size() >= 2 || !jazz_fallback) {
    // Also reached with fewer than two beat times when no jazz fallback is allowed, so that a
    // missing clock ends in the TempoCurve error and not in an invented tempo.
    curve = rhythm::new_tempo_curve(false, profile.beat_times, 0.0, 0.0);
  } else {
    curve = rhythm::new_tempo_curve(true, {}, kFallbackJazzBpm, profile.time_offset);
  }
  if (!curve) {
    return fail(
        DrumGrooveErrorKind::TempoCurve,
        "drum groove tempo curve needs a positive finite tempo or 2..=131072 strictly increasing "
        "finite beat times");
  }
  return *curve;
}

base::Result<double, DrumGrooveError> to_beat(const rhythm::TempoCurve& curve, float seconds) {
  const auto beat = rhythm::seconds_to_beat(curve, seconds);
  if (!beat) {
    return fail(
        DrumGrooveErrorKind::TempoMapping,
        fmt::format("drum groove time {} s cannot be mapped to a beat", format_shortest(seconds)));
  }
  return *beat;
}

base::Result<float, DrumGrooveError> to_seconds(const rhythm::TempoCurve& curve, double beat) {
  const auto seconds = rhythm::beat_to_seconds(curve, beat);
  if (!seconds) {
    return fail(
        DrumGrooveErrorKind::TempoMapping,
        fmt::format("drum groove beat {} cannot be mapped to a time", format_shortest(beat)));
  }
  return *seconds;
}

// The meter laid out in beats: compound meters beat in dotted quarters.
struct GridMeter {
  bool compound = false;
  double unit = 1.0;  // quarters per beat
  std::uint32_t beats_per_bar = 4;
  double bar = 4.0;  // quarters per bar
};

// Works out the beat in quarter notes. 6/8 is compound: unit 12/8 = 1.5, 2 beats, bar 3.0. 7/8 is
// not, as 7 is no multiple of 3: unit 4/8 = 0.5, 7 beats, bar 3.5. Validation comes first because
// the denominator is divided by.
base::Result<GridMeter, DrumGrooveError> grid_meter(sequencer::TimeSignature meter) {
  if (!sequencer::time_signature_valid(meter)) {
    return fail(
        DrumGrooveErrorKind::Meter,
        fmt::format("drum groove meter {}/{} must have 1..=32 units and a power-of-two denominator",
                    meter.numerator, meter.denominator));
  }
  // The numerator must exceed 5, so 3/8 stays a simple meter of three eighth-note beats.
  const bool compound = meter.denominator > 7 && meter.numerator > 5 && meter.numerator % 3 == 0;
  GridMeter grid;
  grid.compound = compound;
  grid.unit = (compound ? 12.0 : 4.0) / static_cast<double>(meter.denominator);
  grid.beats_per_bar = compound ? meter.numerator / 3u : meter.numerator;
  grid.bar = grid.unit * static_cast<double>(grid.beats_per_bar);
  return grid;
}

base::Result<std::pair<double, double>, DrumGrooveError> span_beats(const rhythm::TempoCurve& curve,
                                                                    const TimedChord& span,
                                                                    float lo, float hi) {
  const double b0 = VL_TRY(to_beat(curve, lo));
  const double b1 = VL_TRY(to_beat(curve, hi));
  // Written as a negation so that a NaN beat is refused too. Both callers divide the range into
  // bars and rely on b0 < b1.
  if (!(b0 < b1)) {
    return fail(DrumGrooveErrorKind::BeatRange,
                fmt::format("drum chord span {} covers no beats ({}..{})", span.symbol,
                            format_shortest(b0), format_shortest(b1)));
  }
  return std::pair{b0, b1};
}

// Shared by the check on the span itself and the check on whole bars in groove_bar_range. The
// count is rounded up, so a fractional excess does not print as the limit itself.
base::Unexpected<DrumGrooveError> over_budget(double work) {
  return fail(DrumGrooveErrorKind::WorkBudget,
              fmt::format("drum chord span needs {} grid pulses, more than the limit of {}",
                          format_shortest(std::ceil(work)), format_shortest(kGrooveWorkBudget)));
}

// Zero, negative and NaN input give 0, and values from 1.8e19 up saturate, because casting a
// double outside the uint64 range is undefined behaviour.
std::uint64_t rounded_count(double value) {
  if (!(value > 0.0)) return 0;
  const double r = std::round(value);
  return r >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(r);
}

// The bar number modulo 4, for negative bars too.
std::uint32_t bar_mod4(std::int64_t bar) { return static_cast<std::uint32_t>(((bar % 4) + 4) % 4); }

// What a clock needs to know about one span. The members span, profile and label are references to
// the arguments of clock_drum_segment, so a context must not outlive that call. lo and hi are the
// tidied bounds, which can differ from span.start and span.end.
struct SpanContext {
  const TimedChord& span;
  const DrumGrooveProfile& profile;
  const std::optional<std::string>& label;
  std::uint8_t energy;
  float lo;
  float hi;
};

TimedDrumHit hit_of(const SpanContext& ctx, const DrumHitSpec& spec, float start, float end) {
  return make_drum_hit(spec, start, end, ctx.profile, ctx.span.symbol, ctx.label, ctx.energy);
}

// Equal slots of the span, for a profile without tempo.
base::Result<void, DrumGrooveError> clock_slots(const SpanContext& ctx, bool first_in_section,
                                                std::vector<TimedDrumHit>& hits) {
  const DrumGrooveProfile& profile = ctx.profile;
  const DrumFeel feel = known_feel(profile.feel);
  const std::uint64_t default_slots = feel == DrumFeel::Neutral         ? 4
                                      : feel == DrumFeel::JazzRideSwing ? 12
                                                                        : 16;
  // max_slots can shorten the pattern but not lengthen it, and 0 counts as 1 so the division below
  // holds. With 8 slots in a 16-slot feel, the first half of the pattern is stretched over the
  // whole span.
  const std::uint64_t w = std::min(default_slots, std::max<std::uint64_t>(profile.max_slots, 1));
  const float span = ctx.hi - ctx.lo;
  const float s = span / static_cast<float>(w);
  // Slots per beat, needed because the groove warp works in beats. A 2 s span in a 16-slot feel
  // has s = 0.125 and beat = 0.5; the neutral feel has s = 0.5 and the same beat.
  const float beat_factor = feel == DrumFeel::Neutral         ? 1.0f
                            : feel == DrumFeel::JazzRideSwing ? 3.0f
                                                              : 4.0f;
  const float beat = s * beat_factor;
  const double offset = profile.time_offset;
  for (std::uint64_t k = 0; k < w; ++k) {
    float t = ctx.lo + static_cast<float>(k) * s;
    // A hit lasts 45% of its slot and is cut at the span end, but keeps at least 10 ms, even if
    // that runs past hi.
    float e = std::max(t + 0.01f, std::min(t + 0.45f * s, ctx.hi));
    if (profile.groove_feel.code == rhythm::GrooveFeelCode::None) {
      // Plain swing delays the odd slots. With s = 0.125 and swing 0.3, slot 1 moves from 0.125 to
      // 0.1625 s after lo. The cap at 0.2 of a slot before hi keeps a large swing inside the span,
      // and the end is recomputed from the moved start.
      if (k % 2 == 1 && profile.swing > 0.0f) {
        t = std::min(t + profile.swing * s, ctx.hi - 0.2f * s);
        e = std::max(t + 0.01f, std::min(t + 0.45f * s, ctx.hi));
      }
    } else {
      // Seconds become beats counted from the time offset, are warped, and are turned back. Start
      // and end are warped separately, so the length of the hit changes with the groove.
      const double warped_t =
          VL_TRY_MAP(groove_error, warp_groove_beat(profile, (t - offset) / beat)) * beat + offset;
      // The warp can push a hit out of the span, so the start is held at least 1 ms before hi,
      // which leaves room for the end below to stay after it.
      const float t_warped = std::clamp(static_cast<float>(warped_t), ctx.lo, ctx.hi - 0.001f);
      const double warped_e =
          VL_TRY_MAP(groove_error, warp_groove_beat(profile, (e - offset) / beat)) * beat + offset;
      t = t_warped;
      e = std::min(ctx.hi, std::max(static_cast<float>(warped_e), t + 0.001f));
    }
    // The neutral feel has one slot per beat, so slots 0 to 3 read pattern steps 0, 4, 8 and 12,
    // where its kicks and snares sit.
    const std::uint64_t index = feel == DrumFeel::Neutral ? k * 4 : k;
    for (const DrumHitSpec& spec : drum_pattern_hits(profile.feel, index, w, ctx.energy)) {
      if (offered(profile, spec.voice)) hits.push_back(hit_of(ctx, spec, t, e));
    }
  }
  // The crash is added outside the pattern, starts exactly at lo without swing, and lasts 0.65 of
  // a slot with a floor of 10 ms.
  if (first_in_section && profile.crash_on_entry && offered(profile, kCrashVoice)) {
    const float end = std::max(std::min(ctx.hi, ctx.lo + 0.65f * s), ctx.lo + 0.01f);
    hits.push_back(hit_of(ctx, {0.86f, kCrashVoice, 6, kGrooveArticulationAccent, 1}, ctx.lo, end));
  }
  return {};
}

// Bars and pulses of the song meter over the tempo curve.
base::Result<void, DrumGrooveError> clock_meter_grid(const SpanContext& ctx, bool first_in_section,
                                                     float section_start, float section_end,
                                                     std::vector<TimedDrumHit>& hits) {
  const DrumGrooveProfile& profile = ctx.profile;
  const DrumFeel feel = known_feel(profile.feel);
  const bool ride_feel = feel == DrumFeel::JazzRideSwing;
  // No fallback is asked for: clock_drum_segment comes here when there is a tempo or at least two
  // beat times.
  const rhythm::TempoCurve curve = VL_TRY(groove_tempo_curve(profile, false));
  const auto [b0, b1] = VL_TRY(span_beats(curve, ctx.span, ctx.lo, ctx.hi));
  const GridMeter meter = VL_TRY(grid_meter(profile.meter));
  const double unit = meter.unit;
  // Pattern steps per beat: triplets for the ride feel, four equal parts otherwise.
  const std::uint64_t steps = ride_feel ? 3 : 4;
  const std::uint8_t grid = clamped_grid(profile.grid);
  const double grid_factor =
      feel == DrumFeel::PopFourOnFloor || feel == DrumFeel::PostRockBuild ? 0.5 : 1.0;
  // Grid slots per beat. The grid counts slots per quarter, so grid 4 gives 4 in 4/4 and 6 in 6/8,
  // where a beat is 1.5 quarters. The floor of 1 keeps the strides below from dividing by zero.
  const auto grid_pulses = static_cast<std::uint64_t>(
      std::clamp(std::round(unit * static_cast<double>(grid) * grid_factor), 1.0, 64.0));
  // Pattern steps and grid slots must both fall on whole pulses. With 3 grid slots and 4 steps, a
  // beat has 12 pulses, a step comes every 3 and a grid slot every 4.
  const std::uint64_t pulses = std::lcm(grid_pulses, steps);
  const std::uint64_t pulses_per_bar = meter.beats_per_bar * pulses;

  // A first bound on the beats the span really covers. groove_bar_range then bounds the whole
  // bars, which is what the loop below visits.
  const double span_work = static_cast<double>(pulses) * ((b1 - b0) / unit);
  if (span_work > kGrooveWorkBudget) return over_budget(span_work);
  const GrooveBarRange bars =
      VL_TRY(groove_bar_range(b0, b1, meter.bar, static_cast<double>(pulses_per_bar)));

  // Build progress is measured over the section and not the span, so a build carries on across
  // chord changes.
  const double section_start_beat = VL_TRY(to_beat(curve, section_start));
  const double section_end_beat = VL_TRY(to_beat(curve, section_end));
  // Pattern steps in the section: 16 quarters of 4/4 give 64. At least 1, as this is the
  // denominator of the progress.
  const std::uint64_t total = std::max<std::uint64_t>(
      1,
      rounded_count(static_cast<double>(steps) * (section_end_beat - section_start_beat) / unit));

  const double hit_length = unit / static_cast<double>(steps) * 0.45;
  // Grooved hits are also held to 80% of a grid slot, so fine grids get shorter hits: 8 slots in a
  // one-quarter beat give 0.1 quarters instead of 0.1125.
  const double grooved_length = std::min(0.8 * unit / static_cast<double>(grid_pulses), hit_length);
  // The delay is a share of one grid slot, in quarters: swing 0.3 on grid 2 gives 0.15. At most
  // 0.45 of a slot, so a delayed hit stays ahead of the next grid position.
  const float swing_delay = clamp_or_low(profile.swing, 0.0f, 0.45f) / static_cast<float>(grid);
  const bool grooved = profile.groove_feel.code != rhythm::GrooveFeelCode::None;
  // A grid coarser than the pattern steps drops ghost notes. The country train needs them for its
  // pattern, so it keeps them from grid 2 up.
  const bool keep_ghosts = grid >= steps || (feel == DrumFeel::CountryTrain && grid >= 2);
  const std::uint64_t step_stride = pulses / steps;
  const std::uint64_t grid_stride = pulses / grid_pulses;

  std::vector<DrumHitSpec> specs;
  for (std::int64_t bar = bars.first; bar <= bars.last; ++bar) {
    for (std::uint64_t j = 0; j < pulses_per_bar; ++j) {
      // Computed afresh from bar and pulse numbers, so rounding errors do not build up over a long
      // part.
      const double x = static_cast<double>(bar) * meter.bar +
                       (static_cast<double>(j) / static_cast<double>(pulses)) * unit;
      // Steps count from the bar line, so the pattern restarts with each bar: 3/4 plays steps 0 to
      // 11. A bar of more than 16 steps wraps inside the pattern lookup.
      const std::uint64_t step = steps * j / pulses;
      const std::uint64_t grid_index = j / grid_stride;
      const std::uint64_t progress =
          rounded_count(static_cast<double>(steps) * std::max(x - section_start_beat, 0.0) / unit);
      const bool on_step = j % step_stride == 0;
      specs.clear();
      if (on_step) {
        // The build is called directly because drum_pattern_hits would take the step within the
        // bar as progress, and the build would start over at each bar line.
        specs = feel == DrumFeel::PostRockBuild
                    ? post_rock_build_hits(step % 16, progress, total, ctx.energy)
                    : drum_pattern_hits(profile.feel, step, total, ctx.energy);
        // Hats and rides from the pattern are removed because timekeeping_hit supplies them below
        // at the density of the grid. Keeping both would double them.
        std::erase_if(specs, [&](const DrumHitSpec& spec) {
          return is_timekeeping_voice(spec.voice) ||
                 (!keep_ghosts && spec.articulation == kGrooveArticulationGhost);
        });
      }
      const bool keeps_time = ride_feel ? on_step : j % grid_stride == 0;
      if (keeps_time) {
        if (auto spec =
                timekeeping_hit(profile.feel, grid_index, step, progress, total, ctx.energy)) {
          specs.push_back(*spec);
        }
      }
      for (const DrumHitSpec& spec : specs) {
        if (!offered(profile, spec.voice)) continue;
        double start = x;
        double end = 0.0;
        if (!grooved) {
          // Swing moves timekeeping and ghost hits on odd grid positions, while kicks and full
          // snares stay put. On grid 2, x = 1.5 gives 3, which is odd, so a hat there is late. The
          // ride feel is excluded because its steps are already triplets.
          const bool delayable =
              is_timekeeping_voice(spec.voice) || spec.articulation == kGrooveArticulationGhost;
          if (delayable && !ride_feel && std::llround(x * static_cast<double>(grid)) % 2 != 0) {
            start = x + static_cast<double>(swing_delay);
          }
          end = start + hit_length;
        } else {
          start = VL_TRY_MAP(groove_error, warp_groove_beat(profile, x));
          end = VL_TRY_MAP(groove_error, warp_groove_beat(profile, x + grooved_length));
        }
        // The loop covers whole bars, so hits outside the span are dropped here, after swing has
        // moved them. The same small tolerance on both sides means a hit on the border of two
        // adjoining spans falls to the later one and is not played twice.
        if (!(b0 - 0.000001 <= start && start < b1 - 0.000001)) continue;
        const float start_seconds = VL_TRY(to_seconds(curve, start));
        // The 1 ms floor keeps the end after the start when the two map to nearly the same time.
        const float end_seconds = std::max(VL_TRY(to_seconds(curve, end)), start_seconds + 0.001f);
        hits.push_back(hit_of(ctx, spec, start_seconds, end_seconds));
      }
    }
  }
  if (first_in_section && profile.crash_on_entry && offered(profile, kCrashVoice)) {
    // The end is placed in beats, 0.1625 quarters after the span start, so the crash follows the
    // tempo; the 10 ms floor takes over when the tempo is very fast.
    const float end = std::max(VL_TRY(to_seconds(curve, b0 + 0.1625)), ctx.lo + 0.01f);
    hits.push_back(hit_of(ctx, {0.86f, kCrashVoice, 6, kGrooveArticulationAccent, 1}, ctx.lo, end));
  }
  return {};
}

// Holds a hit between the two passes of the jazz clock: the first lays out the bar pattern, the
// second swings, times and filters it.
struct PlacedSpec {
  DrumHitSpec spec;
  double position = 0.0;  // beats, before swing
};

// The jazz combo: ride, pedal, feathered kick and comping snare per beat.
base::Result<void, DrumGrooveError> clock_jazz_combo(const SpanContext& ctx, bool first_in_section,
                                                     std::vector<TimedDrumHit>& hits) {
  const DrumGrooveProfile& profile = ctx.profile;
  // This clock rejects levels out of range, whereas the other two leave them to the clamps in
  // make_drum_hit. isfinite also refuses NaN.
  if (!(std::isfinite(profile.velocity_scale) && profile.velocity_scale >= 0.0f &&
        profile.velocity_scale <= 1.25f)) {
    return fail(DrumGrooveErrorKind::VelocityScale,
                fmt::format("drum groove velocity scale must be finite and in 0..=1.25, not {}",
                            format_shortest(profile.velocity_scale)));
  }
  if (!(std::isfinite(profile.ghost_level) && profile.ghost_level >= 0.0f &&
        profile.ghost_level <= 1.0f)) {
    return fail(DrumGrooveErrorKind::GhostLevel,
                fmt::format("drum groove ghost level must be finite and in 0..=1, not {}",
                            format_shortest(profile.ghost_level)));
  }
  const GridMeter meter = VL_TRY(grid_meter(profile.meter));
  // Without a groove feel the combo still swings, with this default.
  const rhythm::GrooveFeel swing = profile.groove_feel.code == rhythm::GrooveFeelCode::None
                                       ? rhythm::GrooveFeel::swing(2.0f)
                                       : profile.groove_feel;
  const rhythm::TempoCurve curve = VL_TRY(groove_tempo_curve(profile, true));
  const auto [b0, b1] = VL_TRY(span_beats(curve, ctx.span, ctx.lo, ctx.hi));
  const std::uint32_t m = meter.beats_per_bar;
  // Eight pulses per beat is a ceiling on the work, above the number of hits the branches below
  // can place on one beat.
  const GrooveBarRange bars =
      VL_TRY(groove_bar_range(b0, b1, meter.bar, static_cast<double>(m) * 8.0));
  // The straight offbeat, later moved by the swing. In 6/8 it is the third eighth, 1.5 * 2 / 3 =
  // 1.0 quarter into the beat; in 4/4 it is 0.5.
  const double offbeat = meter.compound ? meter.unit * 2.0 / 3.0 : meter.unit * 0.5;
  const std::uint8_t grid = clamped_grid(profile.grid);

  std::vector<PlacedSpec> placed;
  for (std::int64_t bar = bars.first; bar <= bars.last; ++bar) {
    // The snare follows a four-bar phrase counted from bar 0 of the clock, not from the span, so
    // it runs on across chord changes. Bar -1 counts as phrase bar 3.
    const std::uint32_t phrase_bar = bar_mod4(bar);
    for (std::uint32_t k = 0; k < m; ++k) {
      const double x = static_cast<double>(bar) * meter.bar + static_cast<double>(k) * meter.unit;
      const bool odd_beat = k % 2 == 1;
      placed.push_back({{odd_beat ? 0.75f : 0.67f, 5, 4, kGrooveArticulationPlain, 0}, x});
      if (odd_beat && grid > 1)
        placed.push_back({{0.43f, 5, 4, kGrooveArticulationPlain, 0}, x + offbeat});
      if (odd_beat) placed.push_back({{0.56f, 4, 4, kGrooveArticulationPlain, 0}, x});
      placed.push_back({{k == 0 ? 0.24f : 0.19f, 0, 7, kGrooveArticulationPlain, 0}, x});
      if (grid <= 1) {
        // The coarsest grid has a single snare per phrase, on the offbeat of the last beat of its
        // fourth bar.
        if (k == m - 1 && phrase_bar == 3) {
          placed.push_back({{0.37f, 1, 7, kGrooveArticulationPlain, 0}, x + offbeat});
        }
      } else {
        // The snare moves on one beat per bar: in 4/4, phrase bars 0 to 3 place it after beats 1,
        // 2, 3 and 0, and in 3/4 after 1, 2, 0 and 1.
        if (k == (phrase_bar + 1) % m)
          placed.push_back({{0.45f, 1, 7, kGrooveArticulationPlain, 0}, x + offbeat});
        if (k == 0 && phrase_bar == 2)
          placed.push_back({{0.39f, 1, 7, kGrooveArticulationPlain, 0}, x});
        // The ghost snare sits one beat after the main one, wrapping within the bar. With a single
        // beat per bar both would land on the same offbeat, hence m >= 2.
        if (m >= 2 && grid != 2 && k == (phrase_bar + 2) % m) {
          placed.push_back({{0.56f, 1, 1, kGrooveArticulationGhost, 0}, x + offbeat});
        }
      }
    }
  }
  for (const PlacedSpec& item : placed) {
    if (!offered(profile, item.spec.voice)) continue;
    const double warped = VL_TRY_MAP(
        groove_error, rhythm::swing_tick_position(swing, profile.meter,
                                                  rhythm::SwingDirection::ToSwung, item.position));
    const float start = VL_TRY(to_seconds(curve, warped));
    // The window is tested in seconds on the swung start. It includes lo and excludes hi, so
    // adjoining spans do not both play a hit on their border.
    if (!(ctx.lo <= start && start < ctx.hi)) continue;
    const float end = VL_TRY(to_seconds(curve, warped + 0.1 * meter.unit));
    // This clock does not stretch a hit to a minimum length. If float seconds cannot tell start
    // from end, the whole run fails.
    if (!(end > start)) {
      return fail(
          DrumGrooveErrorKind::HitTiming,
          fmt::format("drum hit at {} s does not end after it starts", format_shortest(start)));
    }
    hits.push_back(hit_of(ctx, item.spec, start, end));
  }
  if (first_in_section && profile.crash_on_entry && offered(profile, kCrashVoice)) {
    const float end = std::max(ctx.lo + 0.06f, ctx.lo + 0.01f);
    hits.push_back(hit_of(ctx, {0.62f, kCrashVoice, 6, kGrooveArticulationAccent, 1}, ctx.lo, end));
  }
  return {};
}

}  // namespace

// Moves a straight beat position to where the groove feel puts it; with no feel it is returned
// unchanged. The ride pattern is written in triplets, so its positions are first mapped back to
// straight. Otherwise the swing would be applied on top of the triplets.
base::Result<double, rhythm::GrooveError> warp_groove_beat(const DrumGrooveProfile& profile,
                                                           double beats) {
  if (profile.groove_feel.code == rhythm::GrooveFeelCode::None) return beats;
  double position = beats;
  if (known_feel(profile.feel) == DrumFeel::JazzRideSwing) {
    position = VL_TRY(rhythm::swing_tick_position(rhythm::GrooveFeel::triplet(), profile.meter,
                                                  rhythm::SwingDirection::ToStraight, position));
  }
  return rhythm::swing_tick_position(profile.groove_feel, profile.meter,
                                     rhythm::SwingDirection::ToSwung, position);
}

// Applies the profile's levels to a pattern hit. The ghost level is held to 0.1..0.85, so a level
// of 0 still leaves a faint note and 1 stays softer than written: 0.38 at level 0.5 and scale 1
// gives 0.19. A NaN velocity ends up as 0.
TimedDrumHit make_drum_hit(const DrumHitSpec& spec, float start, float end,
                           const DrumGrooveProfile& profile, std::string_view symbol,
                           const std::optional<std::string>& section, std::uint8_t energy) {
  float velocity = spec.velocity * profile.velocity_scale;
  if (spec.articulation == kGrooveArticulationGhost)
    velocity *= std::clamp(profile.ghost_level, 0.1f, 0.85f);
  TimedDrumHit hit;
  hit.symbol = std::string(symbol);
  hit.lanes = {spec.lane};
  hit.section = section;
  hit.start = start;
  hit.end = end;
  hit.velocity = clamp_or_low(velocity, 0.0f, 1.0f);
  hit.accent = spec.accent;
  hit.articulation = spec.articulation;
  hit.voice = spec.voice;
  hit.energy = energy;
  return hit;
}

// Finds the first and last bar touched, both inclusive, and refuses ranges that are too costly.
// Beats 3..5 with 4-beat bars give bars 0 and 1, so two full bars are charged for two beats.
base::Result<GrooveBarRange, DrumGrooveError> groove_bar_range(double begin_beat, double end_beat,
                                                               double bar_beats,
                                                               double work_per_bar) {
  const double first = std::floor(begin_beat / bar_beats);
  // The small step back keeps a span that ends on a bar line out of the next bar: 0..8 with 4-beat
  // bars ends in bar 1, not 2.
  const double last = std::floor((end_beat - 1e-9) / bar_beats);
  // Must precede the casts to int64 below; the negated form also stops NaN.
  if (!(std::fabs(first) < kMaxBarIndex && std::fabs(last) < kMaxBarIndex)) {
    return fail(DrumGrooveErrorKind::BeatRange,
                fmt::format("drum groove beats {}..{} lie beyond the bars the clock can count",
                            format_shortest(begin_beat), format_shortest(end_beat)));
  }
  const double work = (last - first + 1.0) * work_per_bar;
  if (work > kGrooveWorkBudget) return over_budget(work);
  return GrooveBarRange{static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
}

// Checks the groove feel and the bounds before any clock runs. section_start and section_end
// matter to the meter grid alone, which measures build progress with them.
base::Result<DrumSegmentClocking, DrumGrooveError> clock_drum_segment(
    const TimedChord& span, const DrumGrooveProfile& profile,
    const std::optional<std::string>& section_label, bool first_in_section, std::uint8_t energy,
    float section_start, float section_end) {
  VL_TRY_MAP(groove_error, rhythm::validate_groove_feel(profile.groove_feel));
  // A NaN bound is replaced from the other one, and two NaNs fail the check below. Reversed bounds
  // are not swapped: 5..3 gives lo = 3 and hi = 3.01, the minimum length of 10 ms.
  const float lo = std::isnan(span.start) ? span.end : std::min(span.start, span.end);
  const float hi = std::isnan(span.end) ? lo + 0.01f : std::max(lo + 0.01f, span.end);
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    return fail(DrumGrooveErrorKind::SpanBounds,
                fmt::format("drum chord span {} bounds must be finite, not {}..{}", span.symbol,
                            format_shortest(span.start), format_shortest(span.end)));
  }
  const SpanContext ctx{span, profile, section_label, energy, lo, hi};
  DrumSegmentClocking result;
  result.end_bound = hi;
  // The jazz combo is tested first because it can run without any tempo, using its fallback. The
  // other feels need a tempo or two beat times for the meter grid and otherwise share out the span
  // in equal slots.
  if (known_feel(profile.feel) == DrumFeel::JazzSwing) {
    VL_TRY(clock_jazz_combo(ctx, first_in_section, result.hits));
  } else if (profile.tempo || profile.beat_times.size() >= 2) {
    VL_TRY(clock_meter_grid(ctx, first_in_section, section_start, section_end, result.hits));
  } else {
    VL_TRY(clock_slots(ctx, first_in_section, result.hits));
  }
  order_hits(result.hits);
  return result;
}

base::Result<DrumGrooveClocking, DrumGrooveError> clock_drum_groove(
    std::span<const TimedChordSection> sections, std::span<const TimedChord> unsectioned,
    const DrumGrooveProfile& profile) {
  DrumGrooveClocking result;
  result.voices = profile.voices;
  result.feel = profile.feel;
  std::optional<float> end_bound;
  // Gathers the hits of a span and keeps the latest end seen. Spans need not be in time order, so
  // the last one is not assumed to end last.
  const auto take = [&](DrumSegmentClocking&& segment) {
    std::move(segment.hits.begin(), segment.hits.end(), std::back_inserter(result.hits));
    if (!end_bound || segment.end_bound > *end_bound) end_bound = segment.end_bound;
  };
  for (const TimedChordSection& section : sections) {
    const std::optional<std::string> label = section.label;
    // True for the first span of a section, so the entry crash sounds once per section and not at
    // each chord.
    bool first = true;
    for (const TimedChord& span : section.payload) {
      take(VL_TRY(clock_drum_segment(span, profile, label, first, section.energy_class,
                                     section.start, section.end)));
      first = false;
    }
  }
  // Unsectioned spans are treated as one section without a label, with a single entry crash and
  // one build over their full range.
  if (!unsectioned.empty()) {
    float range_start = unsectioned.front().start;
    float range_end = unsectioned.front().end;
    for (const TimedChord& span : unsectioned) {
      // fmin and fmax pass over a NaN bound when the other operand is a number, so one such span
      // does not spoil the range for the rest.
      range_start = std::fmin(range_start, span.start);
      range_end = std::fmax(range_end, span.end);
    }
    const std::optional<std::string> no_label;
    bool first = true;
    for (const TimedChord& span : unsectioned) {
      take(VL_TRY(clock_drum_segment(span, profile, no_label, first, kUnsectionedEnergyClass,
                                     range_start, range_end)));
      first = false;
    }
  }
  // Sorting per span is not enough, as spans may overlap and unsectioned hits were appended after
  // all sections.
  order_hits(result.hits);
  // With no spans at all the part ends at 0. Finding no hits is a warning and not an error.
  result.end_bound = end_bound.value_or(0.0f);
  if (result.hits.empty()) result.warnings.emplace_back("drum part contains no hits");
  return result;
}

}  // namespace velloran::arranger
