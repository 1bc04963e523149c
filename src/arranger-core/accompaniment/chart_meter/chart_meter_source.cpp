/*
 * Composes bass and drums for a song whose meter may change from bar to bar, and returns the
 * finished plan with the meter points, pulse policy and admitted bass behind it. The song's meter
 * clock is first flattened into catalog clocks, lists of component measures that carry a running
 * step phase; bass uses one with doubled eighth pulses, drums one without. Unsupported options and
 * meters are turned away before any notes are composed. Each part then passes through its steps in
 * a fixed order, since each step works on the events left by the previous one.
 */
#include "arranger-core/accompaniment/chart_meter/chart_meter_source.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_drum_score.hpp"
#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"
#include "arranger-core/accompaniment/performance/drum_touch.hpp"
#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/performance/performance_fills.hpp"
#include "arranger-core/accompaniment/performance/performance_finishing.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "arranger-core/accompaniment/style_capture.hpp"
#include "base/text.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/timing/chart_meter.hpp"

namespace velloran::arranger {
namespace {

base::Unexpected<GenerationError> options_error(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

base::Unexpected<GenerationError> song_error(std::string text) {
  return base::unexpected(GenerationError::song_model(std::move(text)));
}

constexpr std::string_view kNoChord = "N.C.";

// Only chords of unknown kind qualify. Surrounding whitespace and ASCII case are ignored, so "
// n.c. " matches while "NC" does not.
bool is_no_chord_label(const sequencer::SongChord& chord) {
  if (chord.kind != sequencer::ChordKind::Unknown) return false;
  const std::string_view text = base::trim_unicode_whitespace(chord.symbol);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return text.size() == kNoChord.size() &&
         std::equal(text.begin(), text.end(), kNoChord.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// The song's meter clock, which must cover the whole song. Failures are
// reported with `fault`.
template <class Fault>
base::Result<sequencer::MeterClock, GenerationError> song_meter_clock(const sequencer::Song& song,
                                                                      Fault fault) {
  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  // A clock that cannot be built is reported as a song error whichever caller asks; `fault`
  // decides the category only for the coverage failure below.
  if (!clock) return song_error(clock.error().display());
  if (clock->length_ticks < song.length_ticks) {
    const sequencer::MeterMapError range{
        sequencer::MeterMapError::InvalidRange{0, song.length_ticks, clock->length_ticks}};
    return base::unexpected(fault(range.display()));
  }
  return std::move(clock).value();
}

base::Result<void, GenerationError> check_supported(const StyleManifest& manifest,
                                                    sequencer::TimeSignature meter) {
  const auto& supported = manifest.supported_time_signatures;
  if (std::find(supported.begin(), supported.end(), meter) != supported.end()) return {};
  // Recipe revision 4 accepts 5/8 even when the manifest's list omits it.
  if (manifest.recipe_revision == 4 && meter == sequencer::TimeSignature{5, 8}) return {};
  return options_error(fmt::format("style `{}` does not support chart component {}/{}",
                                   manifest.style_id.text, meter.numerator, meter.denominator));
}

// Fill ends of one section on the drum clock: every fourth bar end strictly
// inside it, kept by the seeded fill draw, then the section end.
std::vector<std::uint64_t> chart_fill_points(const CatalogClock& clock,
                                             const sequencer::SongSection& section,
                                             const StyleEngineSettings& engine,
                                             const GenerationOptions& controls) {
  std::vector<std::uint64_t> points;
  // When the clock has no explicit bar list, the number of bars comes from `bar_count`.
  const std::uint64_t count = clock.bars.empty() ? clock.bar_count : clock.bars.size();
  for (std::uint64_t i = 0; i < count && engine.fill_probability > 0.0f; ++i) {
    const CatalogBar bar = catalog_bar(clock, i);
    // Components of one written bar share its ordinal. Accepting only the closing one keeps a
    // split bar from offering several fill ends.
    if (!clock.bars.empty() && !bar.closing) continue;
    // Ordinals 3, 7, 11 and so on pass.
    if (bar.ordinal % 4 != 3) continue;
    const std::uint64_t end = bar.start + bar.length;
    if (end <= section.start_tick || end >= section.end_tick) continue;
    // The draw is keyed by seed and end tick, so a bar keeps its decision when the same song is
    // generated again. With u = 0.5 and a fill probability of 0.5 the threshold is 1 - 0.5 * 0.5 =
    // 0.75, and a fill level of 0.75 or more keeps the point. A higher probability lowers the
    // threshold.
    const double u = rhythm::seeded_uniform(controls.seed, end, rhythm::kTagFill);
    const double threshold = 1.0 - (u * 0.5 + 0.25) * static_cast<double>(engine.fill_probability);
    if (static_cast<double>(controls.fill_level) >= threshold) points.push_back(end);
  }
  // Added whatever the probability is. The loop excludes ends at or past the section end, so this
  // point never appears twice.
  points.push_back(section.end_tick);
  return points;
}

}  // namespace

// An empty span also yields true, which is why the composer tests for an empty chord list
// separately.
bool chart_is_all_no_chord(std::span<const sequencer::SongChord> chords) {
  return std::all_of(chords.begin(), chords.end(), is_no_chord_label);
}

GenerationError chart_bass_admission_error(const CatalogBassError& error,
                                           std::string_view style_id) {
  return GenerationError::options(
      fmt::format("style {} chart bass admission failed: {}", style_id, error.display()));
}

// Copies field by field, so a field added to Song must be added here too, or the copy silently
// loses it.
sequencer::Song copy_song(const sequencer::Song& song) {
  sequencer::Song copy;
  copy.schema_version = song.schema_version;
  copy.title = song.title;
  copy.tempo_bpm = song.tempo_bpm;
  copy.time_signature = song.time_signature;
  copy.ticks_per_quarter = song.ticks_per_quarter;
  copy.length_ticks = song.length_ticks;
  copy.meter_points = song.meter_points;
  copy.playback_instructions = song.playback_instructions;
  copy.sections = song.sections;
  copy.chords = song.chords;
  return copy;
}

StyleManifest copy_style_manifest(const StyleManifest& manifest) {
  return clone_style_manifest(manifest);
}

// Turns each written bar into one or more component measures, in time order. `double_eighths`
// doubles the pulse of components counted in eighths, which halves the steps they contribute to
// the phase.
base::Result<CatalogClock, GenerationError> build_chart_catalog_clock(
    const sequencer::Song& song, std::uint32_t revision, sequencer::BeatGrouping pulse,
    bool double_eighths) {
  const sequencer::MeterClock meter_clock = VL_TRY(
      song_meter_clock(song, [](std::string text) { return GenerationError::options(std::move(text)); }));

  CatalogClock clock;
  std::uint64_t written_bars = 0;
  std::uint64_t steps = 0;
  sequencer::ClockWalk walk = sequencer::walk_clock(meter_clock, 0, song.length_ticks);
  while (const auto piece = sequencer::next_clock_segment(walk)) {
    // Tested before counting, so a song with exactly the maximum number of written bars still
    // passes.
    if (written_bars >= kMaxChartWrittenBars) {
      return options_error("chart composition exceeds 4096 written bars");
    }
    ++written_bars;
    const std::uint64_t length = piece->end_tick - piece->start_tick;
    const bool complete = length == piece->bar_ticks;
    // Each segment has to begin on its downbeat, and only the bar that ends the song may be cut
    // short.
    if (piece->offset_ticks != 0 || (!complete && piece->end_tick != song.length_ticks)) {
      return options_error(
          "chart source composition needs a downbeat start and complete internal measures; "
          "partial source phases cannot be restarted");
    }
    auto meter = sequencer::compose_chart_meter(piece->meter.numerator, piece->meter.denominator,
                                                song.ticks_per_quarter, piece->groups, revision,
                                                pulse);
    if (!meter) return options_error(meter.error().display());
    const bool reaches_end = piece->end_tick == song.length_ticks;
    for (std::size_t m = 0; m < meter->measures.size(); ++m) {
      const sequencer::ChartMeterMeasure& measure = meter->measures[m];
      // In a shortened final bar, components that start after the cut are dropped. One that
      // straddles the cut keeps its full length, so `last` below is tested with >= and not
      // equality.
      if (measure.start_tick >= length) break;
      CatalogBar bar;
      bar.kind = CatalogBarKind::Chart;
      // The phase is the number of steps in all earlier components, which lets a motif run on
      // across bar lines and meter changes.
      bar.phase = steps;
      bar.start = piece->start_tick + measure.start_tick;
      bar.length = measure.end_tick - measure.start_tick;
      // The numerator test avoids a division by zero; the zero pulse it leaves is rejected below.
      bar.groove_pulse = measure.meter.numerator == 0 ? 0 : bar.length / measure.meter.numerator;
      bar.pulse = bar.groove_pulse;
      // At 480 ticks per quarter, a 3/8 component is 720 ticks long with a groove pulse of 240,
      // and its doubled pulse is 480. `groove_pulse` keeps the undoubled value.
      if (double_eighths && measure.meter.denominator == 8) bar.pulse <<= 1;
      bar.ordinal = piece->bar;
      bar.last = reaches_end && piece->start_tick + measure.end_tick >= song.length_ticks;
      // A shortened final bar has no closing component, so it offers no bar end for a fill.
      bar.closing = complete && m + 1 == meter->measures.size();
      // A component must hold a whole number of steps, because `steps` is an integer sum: rounding
      // here would shift the phase of all the bars that follow. The zero test must come first, as
      // it guards the modulo.
      if (bar.pulse == 0 || (bar.length * kCatalogStepsPerPulse) % bar.pulse != 0) {
        return options_error("component cannot preserve the player's motif phase");
      }
      steps += bar.length * kCatalogStepsPerPulse / bar.pulse;
      clock.bars.push_back(bar);
    }
  }
  if (clock.bars.empty()) return options_error("chart composition needs a nonempty meter clock");
  // The clock-wide length and pulse come from the first component only. `bar_count` counts written
  // bars, so it can be smaller than `bars.size()`.
  clock.bar_length = clock.bars.front().length;
  clock.pulse = clock.bars.front().pulse;
  clock.bar_count = written_bars;
  return clock;
}

// Support is judged on component measures, not on the written signature: a bar composed as 2/4
// plus 3/8 needs a style that supports both of those.
base::Result<void, GenerationError> check_chart_meter_support(const sequencer::Song& song,
                                                              const StyleManifest& manifest,
                                                              std::uint32_t revision,
                                                              sequencer::BeatGrouping pulse) {
  if (!manifest.catalog_recipe) {
    return options_error("chart meter support requires a declared catalog style");
  }
  const sequencer::MeterClock meter_clock = VL_TRY(song_meter_clock(
      song, [](std::string text) { return GenerationError::song_model(std::move(text)); }));
  std::uint64_t written_bars = 0;
  sequencer::ClockWalk walk = sequencer::walk_clock(meter_clock, 0, song.length_ticks);
  while (const auto piece = sequencer::next_clock_segment(walk)) {
    if (written_bars >= kMaxChartWrittenBars) {
      return options_error("chart meter support exceeds the bounded source bar count");
    }
    ++written_bars;
    auto meter = sequencer::compose_chart_meter(piece->meter.numerator, piece->meter.denominator,
                                                song.ticks_per_quarter, piece->groups, revision,
                                                pulse);
    if (!meter) return song_error(meter.error().display());
    for (const sequencer::ChartMeterMeasure& measure : meter->measures) {
      VL_TRY(check_supported(manifest, measure.meter));
    }
  }
  return {};
}

// Called once at the song's tempo and, for some songs, again at the fastest one. Placement works
// on the composed events, and the recovery limits are applied before the final placement step.
// Both calls pass the style's maximum tempo as `ceiling`, whatever the tempo of the song.
base::Result<std::vector<BassEvent>, GenerationError> compose_chart_catalog_bass(
    const sequencer::Song& song, const PerformanceSettings& settings,
    const GenerationOptions& options, const CatalogClock& bass_clock, float ceiling) {
  const GenerationOptions controls = bass_part_controls(options);
  std::vector<BassEvent> events = VL_TRY(
      compose_catalog_bass(song, settings.engine, settings.catalog_recipe, controls, bass_clock));
  place_bass_events_on_clock(song, settings.engine, settings.catalog_recipe,
                             settings.phrase_recipe, controls, events, bass_clock);
  VL_TRY(admit_bass_recovery_limits(kBassRecoveryMs, kBassMaxLeap, song, events, ceiling));
  finish_catalog_bass_placement(song, controls, events);
  return events;
}

// Settings that this path does not compose for are refused before any events exist. `revision` and
// `pulse` are the only source of chart policy here, so options that already carry a `chart_meter`
// are refused as well.
base::Result<ChartMeterSource, GenerationError> compose_chart_meter_source(
    const sequencer::Song& song, std::string_view style_id, const GenerationOptions& options,
    std::uint32_t revision, sequencer::BeatGrouping pulse, const StyleRegistry& registry) {
  if (auto valid = sequencer::validate_song(song); !valid) {
    return base::unexpected(GenerationError::from_song(valid.error()));
  }
  const GenerationOptions validated = VL_TRY(validate_generation_options(options));
  auto found = lookup_style(registry, style_id);
  if (!found) return base::unexpected(GenerationError::style(found.error()));
  const StyleManifest& manifest = **found;

  if (validated.chart_meter) {
    return options_error(
        "prepare raw chart notes with an explicit policy argument, then capture the complete "
        "source clock");
  }
  const StyleTempo& range = manifest.tempo;
  // Both bounds are inclusive. A tempo that is NaN or infinite fails here, before it can reach the
  // composers.
  if (!(std::isfinite(song.tempo_bpm) && song.tempo_bpm >= range.minimum_bpm &&
        song.tempo_bpm <= range.maximum_bpm)) {
    return options_error("chart composition needs an admitted style reference tempo");
  }
  if (validated.slow_practice != 0 || validated.alt_time != AltTimeMode::Normal) {
    return options_error("chart ALT and slow-practice policies require explicit source clock composition");
  }
  if (validated.keyboard_mode != kKeyboardDisabled || has_guitar_settings(validated) ||
      validated.lock_bass || validated.lock_drums || validated.lock_guitar ||
      validated.lock_keyboard) {
    return options_error("chart guitar and track locks require the source-owned capture adapter");
  }
  if (!manifest.catalog_recipe) return options_error("chart composition needs a catalog style recipe");

  const CapturedStyle style = capture_generation_style(style_id, manifest);
  const PerformanceSettings settings = build_performance_settings(style, validated);
  // Both clocks list the same components but differ in pulse, and so in step phase, once a
  // component counted in eighths appears. They are not interchangeable.
  const CatalogClock bass_clock = VL_TRY(build_chart_catalog_clock(song, revision, pulse, true));
  const CatalogClock drum_clock = VL_TRY(build_chart_catalog_clock(song, revision, pulse, false));
  VL_TRY(check_chart_meter_support(song, manifest, revision, pulse));

  std::vector<std::string> notices;
  // The loop does not stop at the first supported chord, since the call receives `notices` and
  // every chord needs its turn. A song with no supported chord passes only if it has chords and
  // all of them are N.C. labels.
  bool supported = false;
  for (const sequencer::SongChord& chord : song.chords) {
    if (omit_unparsed_chord(notices, chord)) supported = true;
  }
  if (!supported && !(!song.chords.empty() && chart_is_all_no_chord(song.chords))) {
    return song_error("chart composition needs supported harmony or explicit N.C.");
  }

  const float maximum = range.maximum_bpm;
  std::vector<BassEvent> bass =
      VL_TRY(compose_chart_catalog_bass(song, settings, validated, bass_clock, maximum));

  const GenerationOptions drum_controls = drum_part_controls(validated);
  std::vector<DrumEvent> drums = VL_TRY(compose_catalog_drum_score(
      song, settings.engine, settings.catalog_recipe, drum_controls, drum_clock));
  // A fill level of zero skips the section-end fills too, which chart_fill_points would otherwise
  // return regardless.
  if (drum_controls.fill_level > 0.0f) {
    for (const sequencer::SongSection& section : song.sections) {
      // Sections of zero or one tick have no room for a fill.
      if (section.end_tick <= section.start_tick + 1) continue;
      for (const std::uint64_t point :
           chart_fill_points(drum_clock, section, settings.engine, drum_controls)) {
        // `point` is an exclusive end, so `point - 1` is the last tick of the bar that the fill
        // closes. Looking up `point` itself would give the following bar.
        const CatalogBar bar = catalog_bar_at(drum_clock, point - 1);
        const FillWindow window{section, point, std::max<std::uint64_t>(bar.pulse, 1)};
        plan_performance_fills(song, settings.engine, settings.catalog_recipe,
                               settings.phrase_recipe, drum_controls, drums, window, &drum_clock);
      }
    }
  }
  voice_style_fills(static_cast<std::uint8_t>(*settings.catalog_recipe), drums);
  humanize_catalog_drums(song, settings.engine, drum_controls, drums, drum_clock);
  normalise_drum_events(drums);
  // Recovery is judged after voicing, humanizing and normalising, on the hits as those steps leave
  // them, and at the style's maximum tempo instead of the song's.
  VL_TRY(admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, song, drums, maximum));
  apply_drum_touch(song, validated, drums);

  const BassTimbreKind instrument = style.timbre.bass.kind;
  std::vector<BassEvent> reference;
  // The reference is the bass line composed at the style's maximum tempo. A song already at that
  // tempo can reuse its own line, and a synth bass reuses it at any tempo.
  if (song.tempo_bpm == maximum || instrument == BassTimbreKind::Synth) {
    reference = bass;
  } else {
    // Only the tempo changes. The bass clock is measured in ticks, so it serves the faster copy
    // unchanged.
    sequencer::Song fast = copy_song(song);
    fast.tempo_bpm = maximum;
    reference = VL_TRY(compose_chart_catalog_bass(fast, settings, validated, bass_clock, maximum));
  }
  auto admitted = admit_catalog_bass(song, instrument, bass, reference, maximum,
                                     kCatalogBassAdmissionPolicy);
  if (!admitted) return base::unexpected(chart_bass_admission_error(admitted.error(), style_id));

  // `drums` and `notices` are moved into the plan here and must not be read afterwards, while the
  // admitted bass events are still needed below.
  Accompaniment plan = build_generated_plan(
      song, style, validated, PolicyParts{admitted->events, std::move(drums)}, std::move(notices),
      resolve_catalog_lock_state(style.manifest, nullptr, validated));
  // Read from `admitted` before it is moved into the result at the end.
  const std::optional<CapturedBassPositions> positions = admitted_bass_positions(*admitted);
  Accompaniment finished = VL_TRY(finish_plan_performance(song, std::move(plan), positions));
  VL_TRY(validate_accompaniment(finished));

  // Meter points and playback instructions are copied from the song as given, so the plan travels
  // with the timing it was composed on.
  ChartMeterSource source;
  source.plan = std::move(finished);
  source.meter_points = song.meter_points;
  source.playback_instructions = song.playback_instructions;
  source.admitted_bass = std::move(admitted).value();
  source.revision = revision;
  source.pulse = pulse;
  return source;
}

}  // namespace velloran::arranger
