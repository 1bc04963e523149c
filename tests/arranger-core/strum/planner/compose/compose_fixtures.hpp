#pragma once

// Performed songs, occurrences and hand-placed canonical scores for the
// source composition tests. The hand-placed scores use the tiny style of the
// admission fixtures (two ticks per millisecond at its 125 BPM ceiling).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "sequencer-core/model/performance.hpp"
#include "strum/planner/strum_score_fixture.hpp"

namespace velloran::arranger::test {

inline sequencer::PerformedPart occurrence(std::string source, std::uint64_t source_start,
                                           std::uint64_t source_end, std::uint64_t output_start,
                                           std::uint64_t output_end, std::uint16_t tag = 0) {
  return sequencer::PerformedPart{.step_id = "step-" + source,
                                  .section_id = std::move(source),
                                  .source_start = source_start,
                                  .source_end = source_end,
                                  .performance_start = output_start,
                                  .performance_end = output_end,
                                  .repetition = tag};
}

// A performed song at the tiny scores' tempo, one section over all of it.
inline sequencer::Song performed_song(std::vector<sequencer::SongChord> chords,
                                      std::uint64_t length, float tempo = 100.0f) {
  sequencer::Song s = song(std::move(chords), length);
  s.tempo_bpm = tempo;
  s.sections = {sequencer::SongSection{.id = "perf", .label = "P", .start_tick = 0,
                                       .end_tick = length}};
  return s;
}

// One sounded string of a hand-placed gesture.
struct Pluck {
  std::uint8_t string = 0;
  std::uint64_t onset = 0;
  std::uint64_t release = 0;
};

// Appends one gesture of the plucks (struck order) to span `span`.
inline void add_gesture(CatalogGuitarScore& score, std::size_t span,
                        std::initializer_list<Pluck> plucks, std::uint8_t direction = 0) {
  const HarmonicSpan& owner = score.harmonic_spans[span];
  GuitarGesture gesture{.note_ids = {},
                        .index = score.gestures.size(),
                        .span_index = span,
                        .first_onset = plucks.begin()->onset,
                        .last_onset = plucks.begin()->onset,
                        .direction = direction,
                        .optional_flag = 0};
  for (const Pluck& pluck : plucks) {
    const std::uint64_t id = score.notes.size();
    score.notes.push_back(GuitarNote{.chord_id = owner.chord_id,
                                     .section_id = owner.section_id,
                                     .note_id = id,
                                     .note_index = id,
                                     .onset_tick = pluck.onset,
                                     .release_tick = pluck.release,
                                     .gesture_index = gesture.index,
                                     .span_index = span,
                                     .direction = direction,
                                     .string_index = pluck.string,
                                     .fret = owner.frets[pluck.string].fret,
                                     .pitch = owner.pitches[pluck.string].value_or(0),
                                     .velocity = 80});
    gesture.note_ids.push_back(id);
    gesture.last_onset = pluck.onset;
  }
  score.gestures.push_back(std::move(gesture));
}

// A down strum of strings 1..=5 of a C shape, 16 ticks per string.
inline void add_c_strum(CatalogGuitarScore& score, std::size_t span, std::uint64_t tick,
                        std::uint64_t release) {
  add_gesture(score, span,
              {{1, tick, release},
               {2, tick + 16, release},
               {3, tick + 32, release},
               {4, tick + 48, release},
               {5, tick + 64, release}});
}

// Stores the score's witness; the fixture must be admissible.
inline CatalogGuitarScore admitted(CatalogGuitarScore score) {
  auto admission = compute_strum_admission(score);
  if (!admission.has_value()) {
    ADD_FAILURE() << "fixture not admissible: " << admission.error().display();
    return score;
  }
  score.admission = std::move(admission).value();
  return score;
}

// A catalog score of one bar of C, struck once at its downbeat.
inline CatalogGuitarScore one_bar_of_c(std::uint64_t release = 2000) {
  CatalogGuitarScore score =
      tiny_frame({tiny_span("c1", "C", 0, kBar, kCMajor)}, kBar, kCatalogPlanningPolicy);
  add_c_strum(score, 0, 0, release);
  return admitted(std::move(score));
}

inline std::string outcome(const base::Result<CatalogGuitarScore, GuitarError>& result) {
  return result.has_value() ? "composed" : result.error().display();
}

}  // namespace velloran::arranger::test
