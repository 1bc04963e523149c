/*
 * Runs the shared fret search for a guitar part and translates its input and output. The song
 * becomes a list of search spans and the options become search settings; a successful search goes
 * through harmonic_spans_from_choice, and a failed one is mapped to a GuitarError. The two search
 * overloads differ in that the second also passes anchors and a timing gate, so voicings are
 * judged by whether they can be strummed in time.
 */
#include "arranger-core/strum/planner/planning/shared_material.hpp"

#include <utility>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"

namespace velloran::arranger {
// Zero switches barres off; any other value allows them.
bool guitar_barre_allowed(const GuitarPlannerOptions& options) {
  return options.hand_parameter != 0;
}

fret::SharedMaterialSettings shared_material_settings(const GuitarPlannerOptions& options) {
  fret::SharedMaterialSettings settings;
  settings.barre_allowed = guitar_barre_allowed(options);
  for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
    // The capo raises each open string by its fret number, so pitch 40 with capo 2 is searched as
    // 42.
    settings.open_pitches[s] =
        static_cast<std::uint8_t>(options.open_string_pitches[s] + options.capo);
  }
  settings.window_low = options.lowest_fret;
  settings.window_high = options.highest_fret;
  settings.max_fret_span = options.maximum_fret_span;
  settings.min_sounding_strings = options.minimum_sounding_strings;
  settings.cyclic = options.loop_flag != 0;
  // Needs both conditions: touch mode switched on, and a playing mode below the kNoPlayingMode
  // sentinel.
  settings.both_mode_flags = options.touch_mode != 0 && options.playing_mode < kNoPlayingMode;
  return settings;
}

// Uses the same order and the same no-chord filter as strum_material_context and
// harmonic_spans_from_choice. A span index therefore means the same chord in all three, and the
// filter has to change in all of them together.
std::vector<fret::SharedMaterialSpan> shared_material_spans(const sequencer::Song& song) {
  std::vector<fret::SharedMaterialSpan> spans;
  for (const sequencer::SongChord& chord : song.chords) {
    if (is_no_chord(chord)) continue;
    // A chord of Unknown kind that passes the filter is kept and flagged rather than dropped, so
    // it still takes up an index.
    spans.push_back(
        {chord.id, chord.symbol, chord.start_tick, chord.kind == sequencer::ChordKind::Unknown});
  }
  return spans;
}

GuitarError clone_chord_entry(const fret::SharedMaterialSpan& span, std::string message) {
  return GuitarError::chord(span.id, span.chord_symbol, std::move(message));
}

// Only the Chord kind uses error.span; the other kinds return from inside the switch, so their
// span value is not checked.
GuitarError guitar_error_from_shared_material(const fret::SharedMaterialError& error,
                                              std::span<const fret::SharedMaterialSpan> spans) {
  using Kind = fret::SharedMaterialError::Kind;
  switch (error.kind) {
    case Kind::BoundedPreparation:
      return GuitarError::bounded_preparation(error.message);
    case Kind::Performance:
      return GuitarError::performance(error.message);
    case Kind::NoRoute:
      return GuitarError::physical_witness(0, error.message);
    case Kind::Chord:
      break;
  }
  // The index comes from the search, so it is checked before it is used to look up the chord's id
  // and symbol.
  if (error.span >= spans.size()) base::panic("a chord failure names one of the searched spans");
  return clone_chord_entry(spans[error.span], error.message);
}

base::Result<std::vector<HarmonicSpan>, GuitarError> search_shared_guitar_material(
    const sequencer::Song& song, const GuitarPlannerOptions& options, std::size_t max_results) {
  const std::vector<fret::SharedMaterialSpan> spans = shared_material_spans(song);
  auto material =
      fret::search_shared_material(spans, shared_material_settings(options), max_results);
  // The spans stay alive past the search because a chord error carries an index into them.
  if (!material)
    return base::unexpected(guitar_error_from_shared_material(material.error(), spans));
  return harmonic_spans_from_choice(song, material.value());
}

// Adds timing to the search: the gate wraps a context built from the same song, options and
// anchors.
base::Result<std::vector<HarmonicSpan>, GuitarError> search_shared_guitar_material(
    const sequencer::Song& song, const GuitarPlannerOptions& options, std::size_t max_results,
    std::span<const std::uint64_t> anchors, float tempo_ceiling) {
  const std::vector<fret::SharedMaterialSpan> spans = shared_material_spans(song);
  // The material context pairs every span with its anchor. When the counts
  // differ the search refuses the source before it asks the gate anything.
  const StrumMaterialContext context =
      anchors.size() == spans.size() ? strum_material_context(song, options, tempo_ceiling, anchors)
                                     : StrumMaterialContext{};
  // The context is a named local declared before the gate, so it outlives the gate and the search
  // that uses it.
  const StrumMaterialGate gate(context);
  auto material = fret::search_shared_material(spans, shared_material_settings(options),
                                               max_results, anchors.size(), gate);
  if (!material)
    return base::unexpected(guitar_error_from_shared_material(material.error(), spans));
  return harmonic_spans_from_choice(song, material.value());
}

}  // namespace velloran::arranger
