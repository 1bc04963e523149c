/*
 * Builds complete scores from fret shapes, so that a test can start from a consistent score and
 * disturb a single detail. `tiny_span` derives pitches and fingering from a shape, `tiny_frame`
 * wraps the spans with one voicing context, and `add_strum` then appends notes and a gesture that
 * read their span from the score. The spans must therefore be in place before the first strum, and
 * strums should be added by ascending tick.
 */
#pragma once

// Small hand-built guitar scores for the admission's tests: open chord
// shapes on two one-bar spans, strums placed by hand, and a style whose
// ceiling of 125 BPM makes every millisecond two ticks at 960 per quarter.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "fret-core/octave/fingering.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger::test {

inline constexpr float kTinyCeiling = 125.0f;
inline constexpr std::uint64_t kTinyStep = 16;           // 8 ms per string
inline constexpr std::uint64_t kTinyMinimumGate = 120;   // 60 ms
inline constexpr std::uint64_t kTinyReleaseLead = 20;    // 10 ms
inline constexpr std::uint64_t kTinyCToGPreparation = 156;  // 78 ms: shift 1, six finger changes

// -1 mutes a string, 0 leaves it open.
inline fret::StringStates shape(std::initializer_list<int> frets) {
  // The position in the list is the string index, lowest string first, and must stay within the
  // guitar's string count.
  fret::StringStates states{};
  std::size_t s = 0;
  for (int f : frets) {
    states[s++] = f < 0    ? fret::StringState::muted()
                  : f == 0 ? fret::StringState::open()
                           : fret::StringState::fretted(static_cast<std::uint8_t>(f));
  }
  return states;
}

// String 0 is muted, so a full C strum lists strings 1 to 5, while G below sounds all six.
inline const fret::StringStates kCMajor = shape({-1, 3, 2, 0, 1, 0});
inline const fret::StringStates kGMajor = shape({3, 2, 0, 0, 0, 3});

inline GuitarPlannerOptions tiny_options() {
  GuitarPlannerOptions options;
  // C sounds five strings and G six, so both pass this minimum, and a test can raise it to 6 to
  // make C fail.
  options.minimum_sounding_strings = 4;
  return options;
}

inline StyleManifest tiny_style() {
  StyleManifest manifest = builtin(BuiltinStyle::ModernPop);
  manifest.tempo = StyleTempo{60.0f, 100.0f, kTinyCeiling};
  return manifest;
}

// A span whose pitches, fingering and barre follow from its shape.
inline HarmonicSpan tiny_span(std::string id, std::string symbol, std::uint64_t start,
                              std::uint64_t end, const fret::StringStates& frets,
                              const GuitarPlannerOptions& options = tiny_options()) {
  HarmonicSpan span;
  span.chord_id = std::move(id);
  span.chord_symbol = std::move(symbol);
  span.section_id = "a";
  span.start_tick = start;
  span.end_tick = end;
  span.candidate_count = 1;
  span.frets = frets;
  for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
    // A muted string keeps its pitch unset. The admission refuses a pitch stored on a muted
    // string.
    if (frets[s].is_muted()) continue;
    span.pitches[s] =
        static_cast<std::uint8_t>(options.open_string_pitches[s] + options.capo + frets[s].fret);
  }
  // The second argument allows a barre. When no fingering is found, the span keeps its default
  // fingering and barre, and the admission can report the unplayable shape itself.
  if (auto fingering = fret::assign_fingers(frets, options.hand_parameter != 0)) {
    span.fingering = fingering->placements;
    span.barre = fingering->barre;
  }
  return span;
}

// One strum of the given strings in struck order; every string releases at
// `release`.
struct Strum {
  // Index into the score's harmonic spans.
  std::size_t span = 0;
  std::uint64_t tick = 0;
  std::vector<std::uint8_t> strings{};
  std::uint64_t release = 0;
  // Zero is a down strum, which goes with strings listed low to high.
  std::uint8_t direction = 0;
};

inline void add_strum(CatalogGuitarScore& score, const Strum& strum) {
  const HarmonicSpan& span = score.harmonic_spans[strum.span];
  GuitarGesture gesture{.note_ids = {},
                        .index = score.gestures.size(),
                        .span_index = strum.span,
                        .first_onset = strum.tick,
                        .last_onset = strum.tick,
                        .direction = strum.direction,
                        .optional_flag = 0};
  for (std::uint8_t s : strum.strings) {
    // The delay follows the distance from the first struck string, not the place in the list, so a
    // skipped string still costs its step: strings 1, 3, 4, 5 sound 0, 32, 48 and 64 ticks after
    // the strum. The absolute value makes a high to low strum run forward in time as well.
    const std::uint64_t onset =
        strum.tick + kTinyStep * static_cast<std::uint64_t>(std::abs(int{s} - int{strum.strings.front()}));
    // Id and index both equal the note's position in the list, which lets tests address a note by
    // its index.
    const std::uint64_t id = score.notes.size();
    score.notes.push_back(GuitarNote{.chord_id = span.chord_id,
                                     .section_id = span.section_id,
                                     .note_id = id,
                                     .note_index = id,
                                     .onset_tick = onset,
                                     .release_tick = strum.release,
                                     .gesture_index = gesture.index,
                                     .span_index = strum.span,
                                     .direction = strum.direction,
                                     .string_index = s,
                                     .fret = span.frets[s].fret,
                                     .pitch = span.pitches[s].value_or(0),
                                     .velocity = 80});
    gesture.note_ids.push_back(id);
    // Ends up as the onset of the last listed string. With no strings it stays at the strum's
    // tick.
    gesture.last_onset = onset;
  }
  score.gestures.push_back(std::move(gesture));
}

// A score frame over the spans under one voicing context of the tiny style.
inline CatalogGuitarScore tiny_frame(std::vector<HarmonicSpan> spans, std::uint64_t length,
                                     std::uint32_t policy = kLegacyPlanningPolicy) {
  CatalogGuitarScore score;
  score.admission.planning_policy = policy;
  score.admission.ceiling_tempo = kTinyCeiling;
  // The same options `tiny_span` uses by default, so stored pitches and fingerings agree with this
  // context.
  GuitarPlannerOptions options = tiny_options();
  score.voicing_contexts.push_back(VoicingContext{.style_manifest = tiny_style(),
                                                  .source_identity = std::nullopt,
                                                  .options = options,
                                                  .chart_pulse_revision = 0,
                                                  .clock_kind = kPlainMetricClock,
                                                  .pulse_code = kNoPulseCode,
                                                  .pattern_code = 0});
  score.harmonic_spans = std::move(spans);
  score.song_length = length;
  score.guitar_schema = kGuitarSchemaPlain;
  // The policy is stored here and in the admission block above, and both come from the one
  // argument.
  score.policy_revision = policy;
  score.song_tempo = 100.0f;
  score.ticks_per_quarter = 960;
  return score;
}

// C for a bar, then G for a bar, each struck down once on every sounding
// string at its downbeat.
inline CatalogGuitarScore c_then_g(std::uint32_t policy = kLegacyPlanningPolicy) {
  CatalogGuitarScore score =
      tiny_frame({tiny_span("c1", "C", 0, kBar, kCMajor), tiny_span("c2", "G", kBar, 2 * kBar, kGMajor)},
                 2 * kBar, policy);
  // Tests rely on the resulting numbering: notes 0 to 4 are C on strings 1 to 5 in gesture 0, and
  // notes 5 to 10 are G on strings 0 to 5 in gesture 1. The G sweep ends 80 ticks after the bar
  // line.
  add_strum(score, {.span = 0, .tick = 0, .strings = {1, 2, 3, 4, 5}, .release = 3000});
  add_strum(score, {.span = 1, .tick = kBar, .strings = {0, 1, 2, 3, 4, 5}, .release = 7000});
  return score;
}

}  // namespace velloran::arranger::test
