/*
 * Checks the rules a score must meet to be admitted, from captured setup through chord shapes,
 * notes, gestures and rests to chord entries. Each case takes a fresh C-then-G score, applies one
 * change to it and compares the admission's outcome with an exact text. The unchanged score is
 * admitted, so a refusal comes from the change alone. Cases run under plain planning unless a test
 * passes the catalog policy, and some shapes and limits appear under both to show where they
 * differ.
 */
#include "arranger-core/strum/planner/admission/validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "harmony-core/note/chord.hpp"
#include "strum_score_fixture.hpp"

namespace velloran::arranger {
namespace {

using test::c_then_g;
using test::kBar;

// Gives `admitted` or the refusal's text, so acceptance and refusal can be expected through the
// same string field.
std::string failure(const CatalogGuitarScore& score) {
  const auto admission = compute_strum_admission(score);
  return admission.has_value() ? "admitted" : admission.error().display();
}

// One row of a test table. `change` edits the score in place, `text` is the exact outcome expected
// afterwards, and `what` names the row when the comparison fails.
struct Case {
  const char* what;
  std::function<void(CatalogGuitarScore&)> change;
  std::string text;
};

void expect_cases(std::initializer_list<Case> cases, std::uint32_t policy = kLegacyPlanningPolicy) {
  for (const Case& c : cases) {
    // Built anew for each row, so one row's change cannot leak into the next and the order of rows
    // does not matter.
    CatalogGuitarScore score = c_then_g(policy);
    c.change(score);
    EXPECT_EQ(failure(score), c.text) << c.what;
  }
}

// Replaces the G span and its strum with another shape and symbol.
std::function<void(CatalogGuitarScore&)> second_chord(std::string symbol, fret::StringStates frets,
                                                      std::vector<std::uint8_t> strings) {
  // Captures by value because the returned function runs later, inside `expect_cases`, when the
  // arguments of `second_chord` are gone.
  return [=](CatalogGuitarScore& s) {
    // The score is rebuilt instead of edited, since a new shape changes the span's pitches and
    // fingering as well as the fret, pitch and number of its notes. The C span is carried over as
    // it stands, while the G position gets the new chord.
    CatalogGuitarScore fresh = test::tiny_frame(
        {s.harmonic_spans[0], test::tiny_span("c2", symbol, kBar, 2 * kBar, frets)}, 2 * kBar,
        s.policy_revision);
    // Keeps changes already made to the contexts. The new span itself is still derived with the
    // default tiny options.
    fresh.voicing_contexts = s.voicing_contexts;
    // The new frame has no notes, so the C strum is placed again before the second chord's, which
    // also keeps the numbering of notes 0 to 4.
    test::add_strum(fresh, {.span = 0, .tick = 0, .strings = {1, 2, 3, 4, 5}, .release = 3000});
    test::add_strum(fresh, {.span = 1, .tick = kBar, .strings = strings, .release = 7000});
    s = fresh;
  };
}

TEST(StrumValidation, ChecksEveryCapturedSetupAgainstTheFirst) {
  // A minimum of 130 BPM lies above the style's maximum of 125, so the manifest fails its own
  // validation. The expected text below is taken from that validation and does not repeat its
  // wording.
  const StyleManifest unordered = [] {
    StyleManifest m = test::tiny_style();
    m.tempo.minimum_bpm = 130.0f;
    return m;
  }();
  // An added second context is checked although no span refers to it. Seed and intensity may
  // differ between contexts, whereas capo and sweep must match the first. The style's maximum
  // tempo is inclusive: 125 BPM is admitted and 125.5 is refused. Errors from the options check
  // and from the guitar style arrive under their own prefixes, not under `guitar performance`.
  expect_cases({
      {"a second source with another seed and intensity",
       [](CatalogGuitarScore& s) {
         // Copying the first context leaves the edited fields as the sole difference between the
         // two.
         s.voicing_contexts.push_back(s.voicing_contexts[0]);
         s.voicing_contexts[1].options.seed = 99;
         s.voicing_contexts[1].options.intensity = 0.2f;
       },
       "admitted"},
      {"a second source with another capo",
       [](CatalogGuitarScore& s) {
         s.voicing_contexts.push_back(s.voicing_contexts[0]);
         s.voicing_contexts[1].options.capo = 2;
       },
       "guitar performance: one guitar cannot silently change captured setup/hand limits across "
       "sources"},
      {"a second source with another sweep",
       [](CatalogGuitarScore& s) {
         s.voicing_contexts.push_back(s.voicing_contexts[0]);
         s.voicing_contexts[1].options.sweep_per_string = 9;
       },
       "guitar performance: one guitar cannot silently change captured setup/hand limits across "
       "sources"},
      {"options failing their own check",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].options.fill = 2.0f; },
       "guitar options: intensity/fill must be finite in0..=1"},
      {"a catalog playing mode under plain planning",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].options.playing_mode = 0; },
       "guitar performance: legacy guitar cannot acquire an explicit catalog playing mode"},
      {"an empty source identity",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].source_identity = ""; },
       "guitar performance: source identity bounds"},
      {"an invalid captured style",
       [&](CatalogGuitarScore& s) { s.voicing_contexts[0].style_manifest = unordered; },
       "guitar performance: " + validate_style_manifest(unordered).error().display()},
      {"a style without a guitar recipe",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].style_manifest.catalog_recipe = BuiltinStyle::Bebop; },
       "guitar style pop: fast bebop chordal policy not yet authored"},
      {"an ALT TIME pulse under plain planning",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].pulse_code = 0; },
       "guitar performance: legacy score cannot acquire a catalog metric interpretation"},
      {"another recipe's pattern",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].pattern_code = 1; },
       "guitar performance: captured family/pattern mismatch"},
      {"a song faster than the style allows",
       [](CatalogGuitarScore& s) { s.song_tempo = 125.5f; },
       "guitar performance: tempo exceeds captured physical planning ceiling"},
      {"a song at the style's maximum", [](CatalogGuitarScore& s) { s.song_tempo = 125.0f; },
       "admitted"},
  });
}

TEST(StrumValidation, ChecksCatalogSetupsByFamilyAndPulse) {
  // The first row changes nothing and shows that the baseline also passes under the catalog
  // policy, which the refusals after it depend on.
  expect_cases(
      {
          {"the family pattern", [](CatalogGuitarScore&) {}, "admitted"},
          {"another family's pattern",
           [](CatalogGuitarScore& s) { s.voicing_contexts[0].pattern_code = 8; },
           "guitar performance: captured family/pattern mismatch"},
          {"a style without a guitar role",
           [](CatalogGuitarScore& s) {
             StyleManifest& m = s.voicing_contexts[0].style_manifest;
             // Both the catalog recipe and the phrase recipe are cleared, because the expected
             // refusal is about a style that declares neither.
             m.catalog_recipe.reset();
             m.recipe_revision = 3;
             m.phrase_recipe.reset();
           },
           "guitar style pop: no declared catalog or phrase guitar role"},
          {"a song above the double-time ceiling",
           [](CatalogGuitarScore& s) {
             // The maximum is raised to 200 BPM so that 161 stays below it. The refusal then comes
             // from the lower limit that goes with this pulse code, not from the style's tempo
             // range.
             s.voicing_contexts[0].style_manifest.tempo = {60.0f, 100.0f, 200.0f};
             s.voicing_contexts[0].pulse_code = 2;
             s.song_tempo = 161.0f;
           },
           "guitar performance: tempo exceeds captured physical planning ceiling"},
          {"a chart pulse of another revision",
           [](CatalogGuitarScore& s) {
             // The accepted chart pulse has clock kind 0, revision 1 and no pulse code, as in the
             // last row. This row and the two after it each depart from that in one value:
             // revision 2, a pulse code of 1, or clock kind 7. All three give the same refusal.
             s.guitar_schema = kGuitarSchemaChartPulse;
             s.voicing_contexts[0].clock_kind = 0;
             s.voicing_contexts[0].chart_pulse_revision = 2;
           },
           "guitar performance: unsupported chart-pulse revision or scaled chart clock"},
          {"a scaled chart pulse",
           [](CatalogGuitarScore& s) {
             s.guitar_schema = kGuitarSchemaChartPulse;
             s.voicing_contexts[0].clock_kind = 0;
             s.voicing_contexts[0].chart_pulse_revision = 1;
             s.voicing_contexts[0].pulse_code = 1;
           },
           "guitar performance: unsupported chart-pulse revision or scaled chart clock"},
          {"a chart clock naming no beat grouping",
           [](CatalogGuitarScore& s) {
             s.guitar_schema = kGuitarSchemaChartPulse;
             s.voicing_contexts[0].clock_kind = 7;
             s.voicing_contexts[0].chart_pulse_revision = 1;
           },
           "guitar performance: unsupported chart-pulse revision or scaled chart clock"},
          {"an even chart pulse in 4/4",
           [](CatalogGuitarScore& s) {
             s.guitar_schema = kGuitarSchemaChartPulse;
             s.voicing_contexts[0].clock_kind = 0;
             s.voicing_contexts[0].chart_pulse_revision = 1;
           },
           "admitted"},
      },
      kCatalogPlanningPolicy);
}

// The slash chord rows turn on which string sounds lowest. Renaming the G shape to G/B is refused
// because its lowest string still gives G, while muting string 0 leaves B at the bottom and
// passes. A bass foreign to the chord, as in C/F#, is allowed as the lowest note, but a foreign
// tone higher up is refused: leaving string 4 open in the C shape adds a B to a plain C.
TEST(StrumValidation, ChecksEveryRealisedChordShape) {
  // Taken from the parser so that the expected text follows its wording. `Hm` has to stay
  // unparsable for `error()` to be valid here.
  const std::string bad_symbol = harmony::normalize_chord_symbol("Hm").error().display();
  // Several rows sit on the edge of a range. A span may end with the song but not one tick later,
  // and may touch the next span but not overlap it by a tick. Both chords use fret 3, so a highest
  // fret of 2 refuses them, and C also uses fret 1, which a lowest fret of 2 rules out. The capo
  // row stores a pitch on an open string that no longer equals open string plus capo.
  expect_cases({
      {"a context index past the contexts",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].voicing_context_index = 1; },
       "guitar performance: voicing context index"},
      {"an empty span", [](CatalogGuitarScore& s) { s.harmonic_spans[1].end_tick = kBar; },
       "guitar performance: voicing provenance/bounds"},
      {"a span past the song",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].end_tick = 2 * kBar + 1; },
       "guitar performance: voicing provenance/bounds"},
      {"no chord identity", [](CatalogGuitarScore& s) { s.harmonic_spans[1].chord_id.clear(); },
       "guitar performance: voicing provenance/bounds"},
      {"25 plain candidates",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].candidate_count = 25; },
       "guitar performance: voicing provenance/bounds"},
      {"24 plain candidates",
       [](CatalogGuitarScore& s) {
         // 24 is the largest count plain planning accepts, and 23 is the last index within it. In
         // the next row the count is still 1, so index 1 is already out of range.
         s.harmonic_spans[1].candidate_count = 24;
         s.harmonic_spans[1].candidate_index = 23;
       },
       "admitted"},
      {"a chosen candidate past the count",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].candidate_index = 1; },
       "guitar performance: voicing provenance/bounds"},
      {"overlapping spans",
       [](CatalogGuitarScore& s) { s.harmonic_spans[0].end_tick = kBar + 1; },
       "guitar performance: overlapping or unordered harmonic realizations"},
      {"a fret above the neck",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].options.highest_fret = 2; },
       "guitar performance: fret outside captured neck"},
      {"a fret below the hand window",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].options.lowest_fret = 2; },
       "guitar performance: fret outside captured neck"},
      {"a stored pitch off by the capo",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].pitches[2] = 51; },
       "guitar performance: absolute string pitch/open/capo disagrees with fret"},
      {"a muted string with a pitch",
       [](CatalogGuitarScore& s) { s.harmonic_spans[0].pitches[0] = 40; },
       "guitar performance: absolute string pitch/open/capo disagrees with fret"},
      {"a gap inside a plain chord",
       second_chord("C", test::shape({-1, 3, -1, 0, 1, 0}), {1, 3, 4, 5}),
       "guitar performance: a sweep cannot invent missing internal strings"},
      {"fewer strings than the options ask",
       [](CatalogGuitarScore& s) {
         // C sounds five strings, so asking for six refuses it although G has enough.
         s.voicing_contexts[0].options.minimum_sounding_strings = 6;
       },
       "guitar performance: voicing string count/span"},
      {"a wider stretch than the hand",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].options.maximum_fret_span = 1; },
       "guitar performance: voicing string count/span"},
      {"a barre shape for a hand without barre",
       [](CatalogGuitarScore& s) {
         // The F shape frets all six strings, which four fingers manage only when one of them lies
         // across several strings at fret 1. Hand parameter 0 takes that barre away, so no
         // fingering remains. The next row uses the same shape with the default hand and is
         // admitted.
         second_chord("F", test::shape({1, 3, 3, 2, 1, 1}), {0, 1, 2, 3, 4, 5})(s);
         s.voicing_contexts[0].options.hand_parameter = 0;
       },
       "guitar performance: no shared four-finger/barre assignment"},
      {"a barre shape for a barre hand",
       second_chord("F", test::shape({1, 3, 3, 2, 1, 1}), {0, 1, 2, 3, 4, 5}), "admitted"},
      {"a stored fingering that is not the search's",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].fingering[0].finger = 4; },
       "guitar performance: stored fingering is not the shared witness"},
      {"a stored barre the shape does not need",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].barre = fret::Barre{2, 5, 1}; },
       "guitar performance: stored fingering is not the shared witness"},
      {"an unparsable symbol", [](CatalogGuitarScore& s) { s.harmonic_spans[1].chord_symbol = "Hm"; },
       "guitar performance: " + bad_symbol},
      {"a seventh the shape lacks",
       [](CatalogGuitarScore& s) { s.harmonic_spans[1].chord_symbol = "Gmaj7"; },
       "guitar performance: authored characteristic chord tone missing"},
      {"G/B sounding G lowest", [](CatalogGuitarScore& s) { s.harmonic_spans[1].chord_symbol = "G/B"; },
       "guitar performance: authored slash bass is not the actual lowest pitch"},
      {"G/B sounding B lowest", second_chord("G/B", test::shape({-1, 2, 0, 0, 0, 3}), {1, 2, 3, 4, 5}),
       "admitted"},
      {"C/F# with the foreign bass lowest",
       second_chord("C/F#", test::shape({2, 3, 2, 0, 1, 0}), {0, 1, 2, 3, 4, 5}), "admitted"},
      {"a foreign tone above the bass",
       second_chord("C", test::shape({-1, 3, 2, 0, 0, 0}), {1, 2, 3, 4, 5}),
       "guitar performance: unauthorized harmonic material in realized strings"},
  });
}

TEST(StrumValidation, LetsCatalogChordsSkipInnerStrings) {
  // This is the shape that plain planning refuses for its muted string 2. The strum skips that
  // string too, so its notes sound 0, 32, 48 and 64 ticks after the bar line. The candidate limit
  // is also higher here, with 64 accepted and 65 refused, against 24 and 25 under plain planning.
  expect_cases({{"a gap inside a catalog chord",
                 second_chord("C", test::shape({-1, 3, -1, 0, 1, 0}), {1, 3, 4, 5}), "admitted"},
                {"64 catalog candidates",
                 [](CatalogGuitarScore& s) { s.harmonic_spans[1].candidate_count = 64; }, "admitted"},
                {"65 catalog candidates",
                 [](CatalogGuitarScore& s) { s.harmonic_spans[1].candidate_count = 65; },
                 "guitar performance: voicing provenance/bounds"}},
               kCatalogPlanningPolicy);
}

TEST(StrumValidation, ChecksEveryNoteAgainstItsSpanAndString) {
  // Notes 0 to 4 belong to C and 5 to 10 to G, so swapping 4 and 5 puts a G onset ahead of a C
  // onset. Most other rows alter one field of a note so that it disagrees with its span, and these
  // share one refusal text: velocity, gate, string, fret, chord, section and id are all reported
  // as the same mismatch.
  expect_cases({
      {"notes out of onset order",
       [](CatalogGuitarScore& s) { std::swap(s.notes[4], s.notes[5]); },
       "guitar performance: notes must be in performed onset order"},
      {"a note of no span", [](CatalogGuitarScore& s) { s.notes[5].span_index = 2; },
       "guitar performance: note voicing index"},
      {"a silent velocity", [](CatalogGuitarScore& s) { s.notes[5].velocity = 0; },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a note past its span", [](CatalogGuitarScore& s) { s.notes[0].release_tick = kBar + 1; },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a note on another fret", [](CatalogGuitarScore& s) { s.notes[5].fret = 2; },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a note on a muted string",
       [](CatalogGuitarScore& s) {
         // String 0 is muted in the C shape. The fret is reset as well, so the note does not keep
         // fret 3 from string 1, where it was struck.
         s.notes[0].string_index = 0;
         s.notes[0].fret = 0;
       },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a note of another chord", [](CatalogGuitarScore& s) { s.notes[5].chord_id = "c1"; },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a note of another section", [](CatalogGuitarScore& s) { s.notes[5].section_id.reset(); },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a repeated note id", [](CatalogGuitarScore& s) { s.notes[6].note_id = 5; },
       "guitar performance: note identity/span/string/voicing mismatch"},
      {"a string held into its next note",
       [](CatalogGuitarScore& s) {
         // The C notes now ring up to the bar line, which is still no overlap, because the G sweep
         // reaches string 1 at 16 ticks after it and the higher strings later.
         for (std::size_t i = 0; i < 5; ++i) s.notes[i].release_tick = kBar;
         // The extra pick comes after the G sweep's last onset, 80 ticks past the bar line, so the
         // notes remain in onset order.
         test::add_strum(s, {.span = 1, .tick = kBar + 200, .strings = {1}, .release = 7100});
         // Note 6 is G's note on string 1. Its gate ends one tick after the new pick on that
         // string begins, the smallest possible overlap.
         s.notes[6].release_tick = kBar + 201;
       },
       "guitar performance: one physical string holds overlapping note gates"},
  });
}

TEST(StrumValidation, ChecksEveryGestureAgainstItsNotes) {
  // Gesture 1 owns notes 5 to 10. Adding a seventh id exceeds the six strings a sweep can cross,
  // id 99 names no note at all, and id 4 names a note that belongs to gesture 0. Reversing the ids
  // keeps the same notes but contradicts both the down direction and the rising onsets. The first
  // and last onsets must equal those of the listed notes exactly.
  expect_cases({
      {"two gestures at one tick",
       [](CatalogGuitarScore& s) { s.gestures[1].first_onset = 0; },
       "guitar performance: gestures must be in strict performed onset order"},
      {"a repeated gesture index", [](CatalogGuitarScore& s) { s.gestures[1].index = 0; },
       "guitar performance: gesture identity/membership"},
      {"a gesture of seven notes",
       [](CatalogGuitarScore& s) { s.gestures[1].note_ids.push_back(0); },
       "guitar performance: gesture identity/membership"},
      {"a gesture of no note", [](CatalogGuitarScore& s) { s.gestures[1].note_ids.clear(); },
       "guitar performance: gesture identity/membership"},
      {"an absent note", [](CatalogGuitarScore& s) { s.gestures[1].note_ids[0] = 99; },
       "guitar performance: gesture references absent note"},
      {"a note claimed twice", [](CatalogGuitarScore& s) { s.gestures[1].note_ids[0] = 4; },
       "guitar performance: note does not belong to its declared gesture"},
      {"a note of another direction", [](CatalogGuitarScore& s) { s.notes[6].direction = 1; },
       "guitar performance: note does not belong to its declared gesture"},
      {"a down sweep listed high to low",
       [](CatalogGuitarScore& s) { std::reverse(s.gestures[1].note_ids.begin(), s.gestures[1].note_ids.end()); },
       "guitar performance: sweep has nonphysical string/onset order"},
      {"a gesture starting off its first note",
       [](CatalogGuitarScore& s) { s.gestures[1].first_onset = kBar + 1; },
       "guitar performance: gesture boundary does not match actual notes"},
      {"a gesture ending off its last note",
       [](CatalogGuitarScore& s) { s.gestures[1].last_onset = kBar; },
       "guitar performance: gesture boundary does not match actual notes"},
      {"a note outside every gesture",
       [](CatalogGuitarScore& s) {
         // Drops string 5 from the gesture while its note stays in the score, leaving that note
         // without an owner.
         s.gestures[1].note_ids.pop_back();
         // The last listed note is now string 4, 64 ticks after the bar line instead of 80. Moving
         // the boundary along keeps the gesture consistent with its remaining notes, so the
         // dropped note is the one thing wrong.
         s.gestures[1].last_onset = kBar + 4 * test::kTinyStep;
       },
       "guitar performance: unowned guitar note"},
  });
}

TEST(StrumValidation, KeepsEveryNoteOutOfItsRests) {
  auto rest = [](std::uint64_t start, std::uint64_t end, std::uint8_t kind) {
    // The inner function outlives this call, so it holds its own copies of the range and kind.
    return [=](CatalogGuitarScore& s) {
      s.rest_control_ranges.push_back({.start_tick = start, .end_tick = end, .kind = kind});
    };
  };
  // The C notes are released at 3000. A rest starting there is admitted and one starting at 2999
  // is refused, so a gate's end tick does not count as sounding. No-chord, silence and
  // disabled-source rests forbid sound, while a preparation rest over the same ticks as the
  // disabled source lets the strings ring. The range itself is checked for a preparation rest too:
  // it must not be empty, and a rest may not run past the song.
  expect_cases({
      {"released exactly at an N.C. rest", rest(3000, kBar, kRestNoChord), "admitted"},
      {"released a tick into an N.C. rest", rest(2999, kBar, kRestNoChord),
       "guitar performance: sounding note gate crosses explicit silence"},
      {"started inside a silence", rest(kBar, kBar + 100, kRestSilence),
       "guitar performance: sounding note gate crosses explicit silence"},
      {"sounding through a disabled source", rest(1000, 1200, kRestDisabledSource),
       "guitar performance: sounding note gate crosses explicit silence"},
      {"sounding through a preparation rest", rest(1000, 1200, kRestPreparation), "admitted"},
      {"an empty rest", rest(1000, 1000, kRestPreparation), "guitar performance: rest/control range"},
      {"a rest past the song", rest(7000, 2 * kBar + 1, kRestNoChord),
       "guitar performance: rest/control range"},
  });
}

TEST(StrumValidation, RequiresEveryCatalogChordToBeEntered) {
  auto partial_entry = [](CatalogGuitarScore& s) {
    // Keeps the five C notes and, below, the one C gesture. Both lists have to be cut before the
    // new strum is added, because `add_strum` numbers notes and gestures by list size: the
    // replacement then gets ids from 5 and gesture index 1.
    s.notes.resize(5);
    s.gestures.resize(1);
    test::add_strum(s, {.span = 1, .tick = kBar, .strings = {4, 5}, .release = 7000});
  };
  // The playing mode decides how much of a chord its first gesture must sound. With the baseline
  // mode, strings 4 and 5 alone do not enter a six-string G, but mode 4 accepts the same strum.
  // Mode 1 accepts a single string if it is the chord's bass, which is string 0 for G, and refuses
  // string 2. A chord with no gesture is refused unless a rest silences it.
  expect_cases(
      {
          {"an entry on the upper strings only", partial_entry,
           "guitar performance: catalog harmonic entry omits an authorized physical chord string"},
          {"an entry on the upper strings in a strummed figure mode",
           [&](CatalogGuitarScore& s) {
             partial_entry(s);
             // Set after the strum is replaced, and the sole difference from the refused row
             // above.
             s.voicing_contexts[0].options.playing_mode = 4;
           },
           "admitted"},
          {"a single-string entry on the bass string in a picked mode",
           [](CatalogGuitarScore& s) {
             s.notes.resize(5);
             s.gestures.resize(1);
             test::add_strum(s, {.span = 1, .tick = kBar, .strings = {0}, .release = 7000});
             s.voicing_contexts[0].options.playing_mode = 1;
           },
           "admitted"},
          {"a single-string entry off the bass in a picked mode",
           [](CatalogGuitarScore& s) {
             s.notes.resize(5);
             s.gestures.resize(1);
             // String 2 sounds in the G shape, so the note itself is valid. The refusal is about
             // entering the chord away from its lowest string.
             test::add_strum(s, {.span = 1, .tick = kBar, .strings = {2}, .release = 7000});
             s.voicing_contexts[0].options.playing_mode = 1;
           },
           "guitar performance: catalog harmonic entry omits an authorized physical chord string"},
          {"a chord without any gesture",
           [](CatalogGuitarScore& s) {
             s.notes.resize(5);
             s.gestures.resize(1);
           },
           "guitar performance: catalog harmony has no actual complete guitar entry"},
          {"a silenced chord without any gesture",
           [](CatalogGuitarScore& s) {
             s.notes.resize(5);
             s.gestures.resize(1);
             // The silence covers the G span from its first tick to its end, so no entry is
             // expected there. Without this rest, the same notes and gestures are refused in the
             // row above.
             s.rest_control_ranges.push_back(
                 {.start_tick = kBar, .end_tick = 2 * kBar, .kind = kRestSilence});
           },
           "admitted"},
      },
      kCatalogPlanningPolicy);
}

}  // namespace
}  // namespace velloran::arranger
