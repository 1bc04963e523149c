/*
 * Checks a captured guitar score against the physical and harmonic rules it was planned under,
 * recomputing what it can instead of relying on stored values. check_captured_setups covers the
 * source contexts, check_harmonic_spans the chord shapes, and check_notes_and_gestures the
 * performed notes, ending in check_coverage. They build on each other in that order: spans are
 * judged by the options of their context, and notes by the frets and pitches of their span. The
 * policy revision selects catalog or plain rules in several places. Each check returns at its
 * first failure.
 */
#include "arranger-core/strum/planner/admission/validation.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/guitar_data/capture/guitar_recipe.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/planning/shared_material.hpp"
#include "fret-core/octave/fingering.hpp"
#include "harmony-core/note/chord.hpp"
#include "sequencer-core/timing/chart_meter.hpp"

namespace velloran::arranger {
namespace {

constexpr std::size_t kMaxIdentityBytes = 1024;
// Largest candidate_count a harmonic span may state, for plain and for catalog scores.
constexpr std::uint64_t kPlainCandidateLimit = 24;
constexpr std::uint64_t kCatalogCandidateLimit = 64;

base::Unexpected<GuitarError> performance(std::string text) {
  return base::unexpected(performance_error(std::move(text)));
}

bool identity_bounded(const std::string& text) {
  return !text.empty() && text.size() <= kMaxIdentityBytes;
}

bool optional_identity_bounded(const std::optional<std::string>& text) {
  // An absent identity passes, but one that is present and empty fails.
  return !text.has_value() || identity_bounded(*text);
}

// The fields of the six-string setup and the hand that one guitar keeps
// across all of its sources.
bool same_guitar(const GuitarPlannerOptions& a, const GuitarPlannerOptions& b) {
  // playing_mode is not compared, so sources may differ in how they play while sharing one
  // instrument and hand.
  return a.capo == b.capo && a.lowest_fret == b.lowest_fret && a.highest_fret == b.highest_fret &&
         a.maximum_fret_span == b.maximum_fret_span &&
         a.minimum_sounding_strings == b.minimum_sounding_strings &&
         a.hand_parameter == b.hand_parameter && a.open_string_pitches == b.open_string_pitches &&
         a.minimum_gate == b.minimum_gate && a.sweep_per_string == b.sweep_per_string &&
         a.pick_recovery_base == b.pick_recovery_base &&
         a.pick_travel_per_string == b.pick_travel_per_string &&
         a.hand_shift_per_fret == b.hand_shift_per_fret && a.finger_change == b.finger_change &&
         a.base_preparation == b.base_preparation;
}

// The beat grouping a chart-pulse clock kind plays.
std::optional<sequencer::BeatGrouping> chart_pulse_grouping(std::uint8_t clock_kind) {
  switch (clock_kind) {
    case 0: return sequencer::BeatGrouping::EvenEighths;
    case 1: return sequencer::BeatGrouping::Triplet;
    // An empty result marks a clock kind that has no grouping; the callers turn it into an error.
    default: return std::nullopt;
  }
}

std::vector<std::uint8_t> sounding_strings(const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    if (!span.frets[s].is_muted()) strings.push_back(s);
  }
  return strings;
}

bool contains(const std::vector<std::uint8_t>& values, std::uint8_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Checks one shape string by string, then as a whole. `contiguous` is set for plain scores, where
// a sweep may not skip a string inside the shape; catalog scores may have such gaps.
base::Result<void, GuitarError> check_span_strings(const HarmonicSpan& span,
                                                   const GuitarPlannerOptions& options,
                                                   bool contiguous) {
  bool sounded = false;
  bool gap_after_sound = false;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    const fret::StringState& state = span.frets[s];
    // A fretted state must have a fret of at least 1 whatever the neck range says, because an open
    // string is a state of its own.
    if (state.is_fretted() &&
        (state.fret < 1 || state.fret < options.lowest_fret || state.fret > options.highest_fret)) {
      return performance("fret outside captured neck");
    }
    const bool sounding = state.is_open() || state.is_fretted();
    const std::optional<std::uint8_t>& stored = span.pitches[s];
    if (sounding) {
      // Frets count from the capo: an open pitch of 40 with capo 2 and fret 3 must be stored as
      // 45. The sum is taken in unsigned, so a total over 255 cannot wrap round to match a stored
      // byte.
      const unsigned pitch = unsigned{options.open_string_pitches[s]} + options.capo +
                             (state.is_fretted() ? state.fret : 0u);
      if (!stored.has_value() || *stored != pitch) {
        return performance("absolute string pitch/open/capo disagrees with fret");
      }
    } else if (!state.is_muted() || stored.has_value()) {
      return performance("absolute string pitch/open/capo disagrees with fret");
    }
    // Muted strings outside the sounding block are fine. With strings 1, 2 and 4 sounding, string
    // 3 sets the gap and string 4 fails.
    if (contiguous && sounding && gap_after_sound) {
      return performance("a sweep cannot invent missing internal strings");
    }
    if (sounding) sounded = true;
    if (!sounding && sounded) gap_after_sound = true;
  }

  std::size_t count = 0;
  std::optional<std::uint8_t> low;
  std::uint8_t high = 0;
  // Open strings count as sounding but do not widen the hand span: frets 3, 2, open and 1 give
  // four strings and a span of 3 - 1 = 2. With open strings alone `low` stays empty and the span
  // test is skipped.
  for (const fret::StringState& state : span.frets) {
    if (state.is_muted()) continue;
    ++count;
    if (!state.is_fretted()) continue;
    low = low.has_value() ? std::min(*low, state.fret) : state.fret;
    high = std::max(high, state.fret);
  }
  if (count < options.minimum_sounding_strings ||
      (low.has_value() && high - *low > options.maximum_fret_span)) {
    return performance("voicing string count/span");
  }
  return {};
}

// Judges the shape by its stored pitches, after check_span_strings has tied them to the frets.
// Three rules apply: the tones of voicing_intervals must all be present, a slash bass must be the
// lowest pitch, and nothing outside the chord's intervals may sound.
base::Result<void, GuitarError> check_span_harmony(const HarmonicSpan& span) {
  auto chord = harmony::normalize_chord_symbol(span.chord_symbol);
  if (!chord.has_value()) return performance(chord.error().display());
  const harmony::NormalizedChord& c = chord.value();

  std::vector<std::uint8_t> sounding;
  for (const std::optional<std::uint8_t>& pitch : span.pitches) {
    if (pitch.has_value()) sounding.push_back(*pitch);
  }
  // This must come before the search for the lowest pitch, since min_element on an empty list has
  // no element to read.
  if (sounding.empty()) return performance("authored characteristic chord tone missing");
  std::vector<std::uint8_t> classes;
  for (std::uint8_t pitch : sounding) classes.push_back(pitch % 12);

  for (std::uint8_t tone : harmony::transpose_pitch_classes(c.root, c.formula->voicing_intervals)) {
    if (!contains(classes, tone)) return performance("authored characteristic chord tone missing");
  }
  const std::uint8_t lowest = *std::min_element(sounding.begin(), sounding.end());
  const bool slash = c.bass != harmony::kNoPitchClass;
  // Lowest means the lowest pitch, not the lowest string index. For a slash bass of class 4, a
  // lowest pitch of 40 passes because 40 % 12 = 4.
  if (slash && lowest % 12 != c.bass) {
    return performance("authored slash bass is not the actual lowest pitch");
  }
  const std::vector<std::uint8_t> allowed =
      harmony::transpose_pitch_classes(c.root, c.formula->intervals);
  for (std::uint8_t pitch : sounding) {
    if (contains(allowed, pitch % 12)) continue;
    // A slash bass outside the chord's intervals is allowed only at the bottom. With bass class 2
    // and lowest pitch 38, another 50 has the same class but fails if the intervals lack it.
    if (slash && pitch == lowest) continue;
    return performance("unauthorized harmonic material in realized strings");
  }
  return {};
}

// One silence range must contain the whole span. Two touching ranges, 0 to 960 and 960 to 1920, do
// not together excuse a span from 0 to 1920.
bool inside_silence(const CatalogGuitarScore& score, const HarmonicSpan& span) {
  return std::any_of(score.rest_control_ranges.begin(), score.rest_control_ranges.end(),
                     [&](const RestControlRange& r) {
                       return r.kind == kRestSilence && r.start_tick <= span.start_tick &&
                              span.end_tick <= r.end_tick;
                     });
}

// The strings of a gesture in struck order.
std::vector<std::uint8_t> gesture_strings(const CatalogGuitarScore& score, const NoteIndex& notes,
                                          const GuitarGesture& gesture) {
  std::vector<std::uint8_t> strings;
  for (std::uint64_t id : gesture.note_ids) {
    strings.push_back(score.notes[notes.at(id)].string_index);
  }
  return strings;
}

// Whether the first gesture of a catalog span enters its chord on strings
// the span's figure, playing mode or full shape authorises.
bool entry_authorised(const VoicingContext& context, const HarmonicSpan& span,
                      const std::vector<std::uint8_t>& struck) {
  // Three ways to pass, tried in turn: the figure admits the struck strings; an odd playing mode
  // below kNoPlayingMode allows the first sounding string alone; or the strike covers the whole
  // shape. The last comparison sorts a copy, so stroke direction does not matter.
  if (figure_admits_strings(context, span, struck, struck)) return true;
  const std::vector<std::uint8_t> sounding = sounding_strings(span);
  const std::uint8_t mode = context.options.playing_mode;
  if (mode < kNoPlayingMode && (mode & 1) != 0 && struck.size() == 1 && !sounding.empty() &&
      struck.front() == sounding.front()) {
    return true;
  }
  std::vector<std::uint8_t> set = struck;
  std::sort(set.begin(), set.end());
  return set == sounding;
}

// Runs after the per-note and per-gesture checks and relies on them: span and string indices are
// in range, gestures are in onset order, and `owned` marks every note that a gesture has claimed.
base::Result<void, GuitarError> check_coverage(const CatalogGuitarScore& score,
                                               const NoteIndex& notes,
                                               const std::vector<bool>& owned) {
  if (score.policy_revision == kCatalogPlanningPolicy) {
    std::vector<std::optional<std::size_t>> entries(score.harmonic_spans.size());
    for (std::size_t g = 0; g < score.gestures.size(); ++g) {
      std::optional<std::size_t>& entry = entries[score.gestures[g].span_index];
      // Gestures are in strict onset order, so the first one met for a span is its earliest, the
      // one by which the chord enters. Later gestures may strike other sets of strings.
      if (!entry.has_value()) entry = g;
    }
    for (std::size_t s = 0; s < score.harmonic_spans.size(); ++s) {
      const HarmonicSpan& span = score.harmonic_spans[s];
      // A span wholly inside silence needs no entry; any other catalog span without a gesture is
      // an error.
      if (inside_silence(score, span)) continue;
      if (!entries[s].has_value()) {
        return performance("catalog harmony has no actual complete guitar entry");
      }
      const std::vector<std::uint8_t> struck =
          gesture_strings(score, notes, score.gestures[*entries[s]]);
      if (!entry_authorised(score.voicing_contexts[span.voicing_context_index], span, struck)) {
        return performance("catalog harmonic entry omits an authorized physical chord string");
      }
    }
  }
  // Two gestures claiming one note is caught earlier; this catches a note that no gesture lists.
  if (std::find(owned.begin(), owned.end(), false) != owned.end()) {
    return performance("unowned guitar note");
  }

  // Per string, the notes in onset order.
  std::array<std::vector<const GuitarNote*>, kGuitarStringCount> by_string;
  for (const GuitarNote& note : score.notes) by_string[note.string_index].push_back(&note);
  for (const RestControlRange& range : score.rest_control_ranges) {
    if (!(range.start_tick < range.end_tick && range.end_tick <= score.song_length)) {
      return performance("rest/control range");
    }
    // Preparation ranges must still have valid bounds, but notes may sound across them.
    if (range.kind == kRestPreparation) continue;
    for (const std::vector<const GuitarNote*>& string : by_string) {
      // Finds the last note on the string that starts before the range ends. Checking that one is
      // enough: gates on a string do not overlap, so earlier notes were released sooner. For a
      // range from 960 to 1920, a note from 900 to 960 passes, one from 900 to 1000 fails, and an
      // onset at 1920 is already outside.
      auto after = std::lower_bound(
          string.begin(), string.end(), range.end_tick,
          [](const GuitarNote* note, std::uint64_t end) { return note->onset_tick < end; });
      if (after == string.begin()) continue;
      if ((*(after - 1))->release_tick > range.start_tick) {
        return performance("sounding note gate crosses explicit silence");
      }
    }
  }
  return {};
}

}  // namespace

// Validates each source context by itself, then against the song tempo and the first context's
// guitar. Catalog and plain scores differ in how the pattern code is derived and where the tempo
// cap comes from.
base::Result<void, GuitarError> check_captured_setups(const CatalogGuitarScore& score) {
  const bool catalog = score.policy_revision == kCatalogPlanningPolicy;
  for (const VoicingContext& context : score.voicing_contexts) {
    VL_TRY(validate_guitar_options(context.options));
    if (!catalog && context.options.playing_mode < kNoPlayingMode) {
      return performance("legacy guitar cannot acquire an explicit catalog playing mode");
    }
    // A chart-pulse context needs the current chart meter revision, a pulse code other than 1 or
    // 2, and a clock kind with a grouping. A plain metric clock skips all three tests.
    if (context.clock_kind != kPlainMetricClock &&
        (context.chart_pulse_revision != sequencer::kChartMeterRevision || context.pulse_code == 1 ||
         context.pulse_code == 2 || !chart_pulse_grouping(context.clock_kind).has_value())) {
      return performance("unsupported chart-pulse revision or scaled chart clock");
    }
    if (!optional_identity_bounded(context.source_identity)) {
      return performance("source identity bounds");
    }
    // The style check has its own error type, so its text is carried over into a guitar error.
    if (auto valid = validate_style_manifest(context.style_manifest); !valid.has_value()) {
      return performance(valid.error().display());
    }
    float cap = 0.0f;
    if (catalog) {
      // The family is derived again from the manifest and must equal the stored pattern code, so a
      // context cannot pair one style's manifest with another's pattern.
      const std::uint8_t family = VL_TRY(guitar_family_of(context.style_manifest));
      if (family != context.pattern_code) return performance("captured family/pattern mismatch");
      cap = catalog_tempo_ceiling(context.style_manifest, context.pulse_code);
    } else {
      const std::uint8_t recipe = VL_TRY(select_catalog_guitar_recipe(context.style_manifest));
      // Plain scores carry no pulse code; their cap is the manifest's maximum tempo, while the
      // catalog cap also depends on the pulse code.
      if (context.pulse_code != kNoPulseCode) {
        return performance("legacy score cannot acquire a catalog metric interpretation");
      }
      if (recipe != context.pattern_code) return performance("captured family/pattern mismatch");
      cap = context.style_manifest.tempo.maximum_bpm;
    }
    // Tested for each context, so the lowest cap governs the song: with caps of 140 and 120, a
    // tempo of 130 fails. A tempo equal to the cap passes.
    if (score.song_tempo > cap) return performance("tempo exceeds captured physical planning ceiling");
    // Comparing with the first context is enough to make all of them agree with one another.
    // front() is valid because the loop body runs only when the list has an element.
    if (!same_guitar(context.options, score.voicing_contexts.front().options)) {
      return performance("one guitar cannot silently change captured setup/hand limits across sources");
    }
  }
  return {};
}

// Checks each span's context index before using it, then bounds and order, then the shape, its
// fingering and its harmony. check_notes_and_gestures uses the context indices without a further
// test, so this check has to pass first.
base::Result<void, GuitarError> check_harmonic_spans(const CatalogGuitarScore& score) {
  const bool catalog = score.policy_revision == kCatalogPlanningPolicy;
  const std::uint64_t limit = catalog ? kCatalogCandidateLimit : kPlainCandidateLimit;
  const HarmonicSpan* previous = nullptr;
  for (const HarmonicSpan& span : score.harmonic_spans) {
    if (span.voicing_context_index >= score.voicing_contexts.size()) {
      return performance("voicing context index");
    }
    // Ticks are half-open and a span may not be empty. The candidate index is zero-based, so a
    // count of 24 allows 0 to 23.
    if (!(span.start_tick < span.end_tick && span.end_tick <= score.song_length) ||
        !identity_bounded(span.chord_id) || span.chord_symbol.size() > kMaxIdentityBytes ||
        !optional_identity_bounded(span.section_id) || span.candidate_count < 1 ||
        span.candidate_count > limit || span.candidate_index >= span.candidate_count) {
      return performance("voicing provenance/bounds");
    }
    // Spans may touch or leave gaps: after one that ends at 1920, the next may start at 1920 but
    // not at 1919.
    if (previous != nullptr && previous->end_tick > span.start_tick) {
      return performance("overlapping or unordered harmonic realizations");
    }
    previous = &span;

    const GuitarPlannerOptions& options =
        score.voicing_contexts[span.voicing_context_index].options;
    VL_TRY(check_span_strings(span, options, !catalog));
    // The fingering is worked out again under the context's barre rule and must equal the stored
    // placements and barre exactly. A playable but different fingering fails, so a change to
    // assign_fingers or to the barre rule can make stored scores fail here.
    const std::optional<fret::Fingering> fingering =
        fret::assign_fingers(span.frets, guitar_barre_allowed(options));
    if (!fingering.has_value()) return performance("no shared four-finger/barre assignment");
    if (fingering->placements != span.fingering || fingering->barre != span.barre) {
      return performance("stored fingering is not the shared witness");
    }
    VL_TRY(check_span_harmony(span));
  }
  return {};
}

// Two passes: the first ties each note to its span and string and builds the id index, the second
// ties gestures to notes through that index. Check_coverage then looks at the score as a whole.
base::Result<void, GuitarError> check_notes_and_gestures(const CatalogGuitarScore& score,
                                                         const sequencer::MeterClock& clock) {
  const std::vector<HarmonicSpan>& spans = score.harmonic_spans;
  NoteIndex notes;
  notes.reserve(score.notes.size());
  std::array<std::optional<std::uint64_t>, kGuitarStringCount> string_release{};
  for (std::size_t i = 0; i < score.notes.size(); ++i) {
    const GuitarNote& note = score.notes[i];
    // Equal onsets are allowed between notes, since different strings may start together; gestures
    // below must be strictly later than the one before.
    if (i > 0 && note.onset_tick < score.notes[i - 1].onset_tick) {
      return performance("notes must be in performed onset order");
    }
    if (note.span_index >= spans.size()) return performance("note voicing index");
    const HarmonicSpan& span = spans[note.span_index];
    // The string index is tested here because `matches` guards the array reads that follow. The
    // gate must be non-empty and lie inside its span, so a note cannot ring into the next chord.
    bool matches = note.string_index < kGuitarStringCount && note.velocity >= 1 &&
                   note.velocity <= 127 && note.onset_tick < note.release_tick &&
                   span.start_tick <= note.onset_tick && note.release_tick <= span.end_tick &&
                   note.release_tick <= score.song_length && note.chord_id == span.chord_id &&
                   note.section_id == span.section_id;
    if (matches) {
      const fret::StringState& state = span.frets[note.string_index];
      const std::optional<std::uint8_t>& pitch = span.pitches[note.string_index];
      matches = ((state.is_open() && note.fret == 0) ||
                 (state.is_fretted() && note.fret == state.fret)) &&
                pitch.has_value() && *pitch == note.pitch;
    }
    // The id is entered only when the note matches, and emplace reports a duplicate id by
    // inserting nothing.
    if (!matches || !notes.emplace(note.note_id, i).second) {
      return performance("note identity/span/string/voicing mismatch");
    }
    std::optional<std::uint64_t>& released = string_release[note.string_index];
    // Since notes come in onset order, the last release on each string is all that must be
    // remembered. A note released at 960 may be followed by one at 960, but not by one at 959.
    if (released.has_value() && note.onset_tick < *released) {
      return performance("one physical string holds overlapping note gates");
    }
    released = note.release_tick;
  }

  // Parallel to score.notes. A flag is set when a gesture claims the note, so a second claim fails
  // in the loop and an unclaimed note fails in check_coverage.
  std::vector<bool> owned(score.notes.size(), false);
  std::unordered_set<std::uint64_t> gesture_indices;
  for (std::size_t g = 0; g < score.gestures.size(); ++g) {
    const GuitarGesture& gesture = score.gestures[g];
    if (g > 0 && gesture.first_onset <= score.gestures[g - 1].first_onset) {
      return performance("gestures must be in strict performed onset order");
    }
    // At most one note per string. The test for an empty list also guarantees that `previous` is
    // set when it is read after the loop.
    if (!gesture_indices.insert(gesture.index).second || gesture.note_ids.empty() ||
        gesture.note_ids.size() > kGuitarStringCount) {
      return performance("gesture identity/membership");
    }
    const GuitarNote* previous = nullptr;
    for (std::uint64_t id : gesture.note_ids) {
      const auto found = notes.find(id);
      if (found == notes.end()) return performance("gesture references absent note");
      const GuitarNote& note = score.notes[found->second];
      if (owned[found->second] || note.gesture_index != gesture.index ||
          note.span_index != gesture.span_index || note.direction != gesture.direction) {
        return performance("note does not belong to its declared gesture");
      }
      owned[found->second] = true;
      if (previous != nullptr) {
        const bool rising = note.string_index > previous->string_index;
        const bool falling = note.string_index < previous->string_index;
        // Direction 0 must climb in string index and direction 1 must fall, with each onset later
        // than the last: strings 0, 1, 2 at ticks 0, 10, 20 form a valid direction 0 sweep, but
        // two notes on one tick do not.
        const bool ordered = (gesture.direction == 0 && rising) || (gesture.direction == 1 && falling);
        if (!ordered || note.onset_tick <= previous->onset_tick) {
          return performance("sweep has nonphysical string/onset order");
        }
      }
      previous = &note;
    }
    // The stored boundary ticks must be those of the first and last notes, because other checks
    // read the boundaries instead of the notes.
    if (score.notes[notes.at(gesture.note_ids.front())].onset_tick != gesture.first_onset ||
        previous->onset_tick != gesture.last_onset) {
      return performance("gesture boundary does not match actual notes");
    }
    if (gesture.span_index >= spans.size()) return performance("gesture voicing index");

    const VoicingContext& context =
        score.voicing_contexts[spans[gesture.span_index].voicing_context_index];
    // Only chart-pulse contexts need the bar lookup. The composed meter is not kept; what matters
    // is that the bar holding the gesture's first onset can be built with this revision and
    // grouping.
    if (context.clock_kind == kPlainMetricClock) continue;
    auto bar = sequencer::locate_clock_position(clock, gesture.first_onset);
    if (!bar.has_value()) return performance(bar.error().display());
    const std::optional<sequencer::BeatGrouping> pulse = chart_pulse_grouping(context.clock_kind);
    if (!pulse.has_value()) return performance("unsupported chart-pulse revision or scaled chart clock");
    auto meter = sequencer::compose_chart_meter(bar->meter.numerator, bar->meter.denominator,
                                                clock.ticks_per_quarter, bar->groups,
                                                context.chart_pulse_revision, *pulse);
    if (!meter.has_value()) return performance(meter.error().display());
  }
  return check_coverage(score, notes, owned);
}

}  // namespace velloran::arranger
