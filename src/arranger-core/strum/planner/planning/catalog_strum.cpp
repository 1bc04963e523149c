/*
 * Plans a strummed guitar part for a whole song. plan_catalog_strum validates the input, searches
 * a fingering for each harmonic span, records the rests and then calls build_strum_plan, where
 * plan_span turns the strokes of each span into gestures and notes. Spans, voicing context and
 * rest ranges must be in the score before that call, since plan_span reads them from there.
 * Admission is computed and verified last, on the finished score.
 */
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/accompaniment/guitar_data/capture/guitar_recipe.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"
#include "arranger-core/strum/planner/pattern/cells.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "arranger-core/strum/planner/planning/shared_material.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

constexpr std::size_t kMaxGuitarNotes = 65536;
constexpr std::uint64_t kVelocityKey = 0x23aaab22800000ULL;
constexpr double kReleaseLeadMs = 10.0;

using base::saturating_add;
using base::saturating_sub;
using base::saturating_mul;

// floor(percent x value / 100) without overflow.
std::uint64_t percent_of(std::uint64_t percent, std::uint64_t value) {
  // Splitting off the remainder keeps the product small without losing precision: 85 percent of
  // 250 is 2 x 85 + 50 x 85 / 100 = 170 + 42 = 212.
  return value / 100 * percent + value % 100 * percent / 100;
}

// The share of the time to the next strum that a plain strum sounds: the
// offbeat recipes (funk, jazz, reggae) choke early.
std::uint64_t gate_percentage(std::uint8_t pattern_code) {
  // Codes 3, 4 and 6 are the rows of kCellSets that have no stroke on eighth 0.
  switch (pattern_code) {
    case 3:
    case 4:
    case 6: return 55;
    default: return 85;
  }
}

// Preparation ranges are left out because plan_span already caps releases at the start of the
// preparation.
bool silences_notes(const RestControlRange& range) {
  return range.kind == kRestNoChord || range.kind == kRestSilence;
}

struct SoundingString {
  std::uint8_t string_index;
  std::uint8_t fret;
};

// The result is in ascending string order without the muted strings. plan_span relies on that
// order when it takes front and back as the ends of the sweep.
std::vector<SoundingString> sounding_strings_of(const HarmonicSpan& span) {
  std::vector<SoundingString> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    const fret::StringState& state = span.frets[s];
    if (state.is_open()) strings.push_back({s, 0});
    if (state.is_fretted()) strings.push_back({s, state.fret});
  }
  return strings;
}

std::uint8_t strum_velocity(const GuitarPlannerOptions& options, const StrumEvent& event,
                            std::size_t position) {
  // One draw per strum, so every string of it shares the same push.
  const double u = catalog_uniform(options.seed ^ kVelocityKey, event.tick);
  const double base = event.accent != 0 ? 96.0 : 76.0;
  const double scale = static_cast<double>(options.intensity) * 0.55 + 0.45;
  // The draw moves the base by up to 3 either way, and each later string in striking order loses
  // 1.5. At intensity 0.5, an unaccented stroke with a draw of 0.5 gives its third string 0.725 x
  // (76 - 3), rounded to 53. The clamp keeps the result from reaching 0, which MIDI reads as a
  // note-off.
  const double velocity =
      std::round(scale * (base + (u - 0.5) * 6.0 - 1.5 * static_cast<double>(position)));
  return static_cast<std::uint8_t>(std::clamp(velocity, 1.0, 127.0));
}

base::Unexpected<GuitarError> performance(const char* text) {
  return base::unexpected(GuitarError::performance(text));
}

// The strums of one span become gestures and notes.
base::Result<void, GuitarError> plan_span(CatalogGuitarScore& score, const StrumPlanTiming& timing,
                                          std::size_t span_index) {
  const GuitarPlannerOptions& options = timing.options;
  const std::vector<HarmonicSpan>& spans = score.harmonic_spans;
  const HarmonicSpan& span = spans[span_index];
  // The index is used unchecked further down, so a bad one is refused here.
  if (span.voicing_context_index >= score.voicing_contexts.size()) {
    return performance("voicing context index");
  }
  auto ticks = [&](double ms) {
    return guitar_ms_to_ticks(ms, timing.ceiling_tempo, score.ticks_per_quarter);
  };

  // Stays empty for the last span of a song that doesn't loop; the hand then has nothing to
  // prepare for and the span may sound to its end.
  std::optional<std::uint64_t> next_start;
  const HarmonicSpan* next_span = nullptr;
  if (span_index + 1 < spans.size()) {
    next_span = &spans[span_index + 1];
    next_start = next_span->start_tick;
  } else if (options.loop_flag != 0) {
    // In a loop the last span leads back into the first one, whose start is moved on by one song
    // length to lie after it.
    next_span = &spans.front();
    std::uint64_t wrapped = 0;
    if (__builtin_add_overflow(next_span->start_tick, timing.song.length_ticks, &wrapped)) {
      return base::unexpected(GuitarError::bounded_preparation("loop tick overflow"));
    }
    next_start = wrapped;
  }
  std::uint64_t preparation_start = span.end_tick;
  if (next_start.has_value()) {
    const HandPreparationCost cost = hand_preparation_cost(options, span.frets, next_span->frets);
    // The hand starts to move early enough to arrive on time, but not later than the span's end.
    // With the next span at 1920 and a cost of 40 ticks that is 1880. If a gap after the span is
    // longer than the cost, preparation begins at the span end and no range is recorded.
    preparation_start =
        std::min(saturating_sub(*next_start, ticks(cost.milliseconds)), span.end_tick);
  }
  if (preparation_start < span.end_tick) {
    score.rest_control_ranges.push_back(RestControlRange{
        .start_tick = preparation_start, .end_tick = span.end_tick, .kind = kRestPreparation});
  }

  // A chord needs two strings, so that even a partial strum sounds one.
  const std::vector<SoundingString> sounding = sounding_strings_of(span);
  if (sounding.size() < 2) return performance("voicing string count/span");
  const std::uint64_t step = ticks(options.sweep_per_string);
  // Measured by string distance, not by the number of notes: strings 1 and 5 are four steps apart
  // even if those between are muted.
  const std::uint64_t full_sweep =
      saturating_mul(sounding.back().string_index - sounding.front().string_index, step);

  const std::vector<StrumEvent> events =
      VL_TRY(metric_strum_events(timing.song, span, score.voicing_contexts[span.voicing_context_index],
                                 preparation_start, full_sweep, score.admission.optional_omissions));

  for (std::size_t e = 0; e < events.size(); ++e) {
    const StrumEvent& event = events[e];
    const bool last = e + 1 == events.size();
    const std::uint64_t next_onset = last ? span.end_tick : events[e + 1].tick;

    std::vector<SoundingString> strings = sounding;
    if (event.partial != 0) {
      // A partial strum keeps the strings with the highest indexes: two out of three or more, one
      // out of two. The size test above guarantees at least one, so front and back below are
      // valid.
      const std::size_t kept = std::min<std::size_t>(strings.size(), 3) - 1;
      strings.erase(strings.begin(), strings.end() - static_cast<std::ptrdiff_t>(kept));
    }
    const std::uint64_t gate =
        percent_of(gate_percentage(timing.pattern_code), saturating_sub(next_onset, event.tick));
    const std::uint64_t event_sweep =
        saturating_mul(strings.back().string_index - strings.front().string_index, step);
    // The share of the gap is raised to the minimum gate plus sweep when the gap is short. A gap
    // of 60 ticks at 55 percent gives 33, but with a gate of 48 and a sweep of 20 the hold is 68.
    const std::uint64_t hold = std::max(gate, saturating_add(timing.minimum_gate_ticks, event_sweep));
    // The wish to hold is then cut by the hand's preparation and by the lead before the next
    // stroke, so the strings are let go before they are struck again.
    std::uint64_t release = std::min({saturating_add(event.tick, hold), preparation_start,
                                      saturating_sub(next_onset, timing.release_lead_ticks)});
    if (last) release = std::min(release, span.end_tick);
    // Reversed after the partial cut, so an upstroke plays the same strings as a downstroke, from
    // the highest index down.
    if (event.up_flag == 1) std::reverse(strings.begin(), strings.end());
    for (const RestControlRange& range : score.rest_control_ranges) {
      // A silence that begins while the strum sounds ends it at that point. Later ranges can
      // shorten it further, so the order of the ranges doesn't matter.
      if (silences_notes(range) && event.tick < range.start_tick && range.start_tick < release) {
        release = range.start_tick;
      }
    }

    // Checked after all the cuts: the string struck last must still sound for the minimum gate.
    // For a stroke at 1000 with a sweep of 20 and a gate of 48, release must be 1068 or later. An
    // optional stroke is dropped and noted; another one fails the plan.
    if (release < saturating_add(saturating_add(event.tick, event_sweep), timing.minimum_gate_ticks)) {
      if (event.optional_flag != 0) {
        score.admission.optional_omissions.push_back(OptionalOmission{
            .chord_id = span.chord_id,
            .message = "optional turnaround has no minimum gate before next gesture/preparation",
            .tick = event.tick,
        });
        continue;
      }
      return base::unexpected(GuitarError::physical_witness(
          event.tick,
          fmt::format("required/style gesture has no{}ms gate plus sweep before hand/control boundary",
                      options.minimum_gate)));
    }

    // Built only once the stroke is certain to fit, so a dropped turnaround leaves no hole and
    // index stays equal to the position in score.gestures.
    GuitarGesture gesture{
        .note_ids = {},
        .index = score.gestures.size(),
        .span_index = span_index,
        .first_onset = event.tick,
        .last_onset = event.tick,
        .direction = event.up_flag,
        .optional_flag = event.optional_flag,
    };
    const int first_string = strings.front().string_index;
    for (std::size_t o = 0; o < strings.size(); ++o) {
      const SoundingString& string = strings[o];
      // A muted string between two struck ones still costs the pick its step.
      const auto crossed = static_cast<std::uint64_t>(std::abs(string.string_index - first_string));
      // An upstroke from string 5 with string 4 muted reaches string 3 after two steps.
      const std::uint64_t onset = saturating_add(event.tick, saturating_mul(crossed, step));
      for (const RestControlRange& range : score.rest_control_ranges) {
        // The onset of every string is tested, not just the first, because the sweep may run into
        // a silence that starts after event.tick.
        if (silences_notes(range) && range.start_tick <= onset && onset < range.end_tick) {
          return base::unexpected(GuitarError::control(
              "a silence boundary cuts through an in-flight strum; no partial substitute emitted"));
        }
      }
      const std::optional<std::uint8_t> pitch = span.pitches[string.string_index];
      if (!pitch.has_value()) return performance("absolute string pitch/open/capo disagrees with fret");
      if (score.notes.size() >= kMaxGuitarNotes) {
        return base::unexpected(GuitarError::bounded_preparation("guitar note count"));
      }
      // The id is the note's position in score.notes and runs on across spans; gestures refer to
      // their notes by it, so notes must not be reordered or removed afterwards.
      const std::uint64_t id = score.notes.size();
      score.notes.push_back(GuitarNote{
          .chord_id = span.chord_id,
          .section_id = span.section_id,
          .note_id = id,
          .note_index = id,
          .onset_tick = onset,
          .release_tick = release,
          .gesture_index = gesture.index,
          .span_index = span_index,
          .direction = event.up_flag,
          .string_index = string.string_index,
          .fret = string.fret,
          .pitch = *pitch,
          .velocity = strum_velocity(options, event, o),
      });
      gesture.note_ids.push_back(id);
      gesture.last_onset = onset;
    }
    score.gestures.push_back(std::move(gesture));
  }
  return {};
}

}  // namespace

base::Result<void, GuitarError> build_strum_plan(CatalogGuitarScore& score,
                                                 const StrumPlanTiming& timing) {
  // Planned on a copy, so that a refused plan leaves the score as it was.
  CatalogGuitarScore planned = score;
  // Spans share the one copy, so note ids, gesture indexes and rest ranges carry on from one span
  // to the next.
  for (std::size_t i = 0; i < planned.harmonic_spans.size(); ++i) {
    VL_TRY(plan_span(planned, timing, i));
  }
  score = std::move(planned);
  return {};
}

base::Result<CatalogGuitarScore, GuitarError> plan_catalog_strum(
    const sequencer::Song& song, const StyleManifest& manifest,
    const GuitarPlannerOptions& options) {
  // The size limits are checked before the full validation goes through the song.
  VL_TRY(check_guitar_input_bounds(song));
  if (auto valid = sequencer::validate_song(song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  if (auto valid = validate_style_manifest(manifest); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  GuitarPlannerOptions plain = VL_TRY(validate_guitar_options(options));
  // Values below kNoPlayingMode are explicit modes and are refused. The others are folded into
  // that one value, so later steps see a single form of "no mode".
  if (plain.playing_mode < kNoPlayingMode) {
    return base::unexpected(GuitarError::options("explicit playing modes require catalog planning"));
  }
  plain.playing_mode = kNoPlayingMode;
  const std::uint8_t pattern_code = VL_TRY(select_catalog_guitar_recipe(manifest));
  const float ceiling = manifest.tempo.maximum_bpm;
  // Written as a negated condition with isfinite, so a NaN tempo is refused as well.
  if (!(std::isfinite(song.tempo_bpm) && song.tempo_bpm >= manifest.tempo.minimum_bpm &&
        song.tempo_bpm <= ceiling)) {
    return base::unexpected(GuitarError::song("song tempo outside captured style range"));
  }
  // Called for its refusals; the clock it returns is dropped, and metric_strum_events builds its
  // own for each span.
  VL_TRY(prepare_metric_material(song));
  std::vector<HarmonicSpan> spans =
      VL_TRY(search_shared_guitar_material(song, plain, fret::kSharedMaterialResults));

  CatalogGuitarScore score =
      empty_guitar_score(song, kLegacyPlanningPolicy, ceiling, plain.loop_flag);
  // This is the sole context of the score, so a span has to carry index 0 to pass the check in
  // plan_span.
  score.voicing_contexts.push_back(VoicingContext{
      .style_manifest = clone_style_manifest(manifest),
      .source_identity = std::nullopt,
      .options = plain,
      .chart_pulse_revision = 0,
      .clock_kind = kPlainMetricClock,
      .pulse_code = kNoPulseCode,
      .pattern_code = pattern_code,
  });
  score.harmonic_spans = std::move(spans);
  for (const sequencer::SongChord& chord : song.chords) {
    if (!is_no_chord(chord)) continue;
    // Entered before planning, because plan_span cuts releases and refuses onsets by these ranges.
    score.rest_control_ranges.push_back(RestControlRange{
        .start_tick = chord.start_tick,
        .end_tick = saturating_add(chord.start_tick, chord.length_ticks),
        .kind = kRestNoChord,
    });
  }
  for (const sequencer::PlaybackInstruction& instruction : song.playback_instructions) {
    // Silence is the one comping kind that can be left after prepare_metric_material, so this
    // skips instructions of other parts.
    if (instruction.part != sequencer::kPartComping || instruction.kind != kControlSilence) continue;
    score.rest_control_ranges.push_back(RestControlRange{
        .start_tick = instruction.start_tick, .end_tick = instruction.end_tick, .kind = kRestSilence});
  }

  const StrumPlanTiming timing{
      .options = plain,
      .song = song,
      .minimum_gate_ticks = guitar_ms_to_ticks(plain.minimum_gate, ceiling, song.ticks_per_quarter),
      .release_lead_ticks = guitar_ms_to_ticks(kReleaseLeadMs, ceiling, song.ticks_per_quarter),
      .ceiling_tempo = ceiling,
      .pattern_code = pattern_code,
  };
  VL_TRY(build_strum_plan(score, timing));
  // Computed from the finished notes and gestures, then verified with the admission in place. If
  // either step fails, the caller gets the error and no score.
  score.admission = VL_TRY(compute_strum_admission(score));
  VL_TRY(verify_strum_admission(score));
  return score;
}

}  // namespace velloran::arranger
