/*
 * Runs small chord charts through plan_catalog_strum and checks the resulting score: its harmonic
 * spans, strums, notes, rest ranges and admission, and the exact error text when a chart, style or
 * option is refused. Chord names become a song through chart(), the planner turns song, style and
 * options into a score, and the tests walk from gestures to notes and spans by index. Two tests go
 * one level lower: replanned() strips the strums from a finished score and build_strum_plan writes
 * them again over rests or a shape placed by hand. Millisecond options are converted to ticks at
 * the style's maximum tempo, not at the song's tempo. Each test builds its own inputs, so their
 * order does not matter.
 */
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::kBar;
using test::kBeat;

StyleManifest pop() { return test::builtin(BuiltinStyle::ModernPop); }

// One chord per bar; "A B" in one entry splits the bar in halves.
sequencer::Song chart(const std::vector<std::string>& bars, float tempo) {
  // Ids count chords, not bars. {"Cmaj7", "Am7", "Dm7 G7", "Cmaj7"} gives chord-1 to chord-5, with
  // G7 as chord-4 at 2 * kBar + kBar / 2. The running tick ends up as the song's length.
  std::vector<sequencer::SongChord> chords;
  std::uint64_t tick = 0;
  for (const std::string& bar : bars) {
    // Only the first space splits a bar, so an entry holds two chords at most; anything after a
    // second space would become part of the second chord's symbol.
    const std::size_t space = bar.find(' ');
    if (space == std::string::npos) {
      chords.push_back(test::chord(fmt::format("chord-{}", chords.size() + 1), bar, tick, kBar));
    } else {
      chords.push_back(test::chord(fmt::format("chord-{}", chords.size() + 1), bar.substr(0, space),
                                   tick, kBar / 2));
      chords.push_back(test::chord(fmt::format("chord-{}", chords.size() + 1), bar.substr(space + 1),
                                   tick + kBar / 2, kBar / 2));
    }
    tick += kBar;
  }
  sequencer::Song song = test::song(std::move(chords), tick);
  song.tempo_bpm = tempo;
  return song;
}

sequencer::Song default_chart() { return chart({"Cmaj7", "Am7", "Dm7 G7", "Cmaj7"}, 100.0f); }

// Folds success and failure into one string, so that a table row can expect either "planned" or an
// exact error text.
std::string planned(const sequencer::Song& song, const StyleManifest& manifest,
                    const GuitarPlannerOptions& options) {
  const auto score = plan_catalog_strum(song, manifest, options);
  return score.has_value() ? "planned" : score.error().display();
}

// Lists the unmuted string indices in rising order, lowest string first. The sweep test relies on
// that order when it compares strums and when it takes the last two entries as the top strings.
std::vector<std::uint8_t> sounding_strings(const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    if (!span.frets[s].is_muted()) strings.push_back(s);
  }
  return strings;
}

// Counts by kind because preparations, silences and N.C. rests all share the one
// rest_control_ranges list.
std::size_t count_ranges(const CatalogGuitarScore& score, std::uint8_t kind) {
  return static_cast<std::size_t>(std::count_if(
      score.rest_control_ranges.begin(), score.rest_control_ranges.end(),
      [&](const RestControlRange& r) { return r.kind == kind; }));
}

TEST(CatalogStrum, PlansTheDefaultChartUnderTheStylesRecipe) {
  const sequencer::Song song = default_chart();
  const auto planned_score = plan_catalog_strum(song, pop(), GuitarPlannerOptions{});
  ASSERT_TRUE(planned_score.has_value()) << planned_score.error().display();
  const CatalogGuitarScore& score = planned_score.value();

  EXPECT_TRUE(verify_strum_admission(score).has_value());
  CatalogGuitarScore faster = score;
  // Moves the ceiling by a single float step, the smallest edit possible, so the verification has
  // to compare the stored admission exactly and not within a tolerance.
  faster.admission.ceiling_tempo = std::nextafter(faster.admission.ceiling_tempo, 400.0f);
  const auto differs = verify_strum_admission(faster);
  ASSERT_FALSE(differs.has_value());
  EXPECT_EQ(differs.error().display(),
            "guitar performance: stored admission differs from recomputed actual physical witness");
  EXPECT_EQ(score.guitar_schema, kGuitarSchemaPlain);
  EXPECT_EQ(score.policy_revision, kLegacyPlanningPolicy);
  EXPECT_EQ(score.admission.planning_policy, kLegacyPlanningPolicy);
  // The song plays at 100 BPM, yet the score is admitted at the style's maximum, so the ceiling
  // does not follow the song's tempo.
  EXPECT_EQ(score.admission.ceiling_tempo, pop().tempo.maximum_bpm);
  EXPECT_EQ(score.admission.note_count, score.notes.size());
  EXPECT_EQ(score.admission.gesture_count, score.gestures.size());
  EXPECT_TRUE(score.controls.empty());
  EXPECT_EQ(score.song_length, 4 * kBar);
  EXPECT_EQ(score.song_tempo, 100.0f);

  // One context is expected for the whole song. The lower-level tests read their options and
  // pattern code back from this entry.
  ASSERT_EQ(score.voicing_contexts.size(), 1u);
  const VoicingContext& context = score.voicing_contexts[0];
  EXPECT_EQ(context.pattern_code, 0);
  EXPECT_EQ(context.pulse_code, kNoPulseCode);
  EXPECT_EQ(context.clock_kind, kPlainMetricClock);
  EXPECT_EQ(context.options.playing_mode, kNoPlayingMode);
  EXPECT_EQ(context.style_manifest, pop());

  // Four bars give five spans because the third bar holds two chords. Span i belongs to chord i,
  // which the loop relies on when it indexes song.chords.
  ASSERT_EQ(score.harmonic_spans.size(), 5u);
  for (std::size_t i = 0; i < score.harmonic_spans.size(); ++i) {
    const HarmonicSpan& span = score.harmonic_spans[i];
    EXPECT_EQ(span.chord_id, song.chords[i].id);
    const bool struck = std::any_of(score.gestures.begin(), score.gestures.end(),
                                    [&](const GuitarGesture& g) { return g.span_index == i; });
    EXPECT_TRUE(struck) << span.chord_symbol;
    // Every strum of the span starts inside it.
    for (const GuitarGesture& g : score.gestures) {
      if (g.span_index != i) continue;
      EXPECT_GE(g.first_onset, span.start_tick);
      EXPECT_LT(g.first_onset, span.end_tick);
    }
  }
  // Without a loop the last chord prepares for nothing.
  for (const RestControlRange& r : score.rest_control_ranges) {
    // A preparation ends where the next chord begins. One ending at song_length would prepare a
    // return to the first chord, which only a looping plan needs, hence the strict comparison.
    EXPECT_EQ(r.kind, kRestPreparation);
    EXPECT_LT(r.end_tick, score.song_length);
  }
}

TEST(CatalogStrum, SweepsEveryStrumStringByStringAndShadesItsVelocities) {
  const sequencer::Song song = default_chart();
  GuitarPlannerOptions loud;
  loud.intensity = 1.0f;
  GuitarPlannerOptions quiet;
  quiet.intensity = 0.0f;
  const float ceiling = pop().tempo.maximum_bpm;
  // The distance in ticks between neighbouring strings. It must be taken at the ceiling tempo,
  // since the planner lays out its sweeps there; using the song's 100 BPM would give a different
  // step and fail the onset checks below. Both option sets share it, as they differ in intensity
  // alone.
  const std::uint64_t step = guitar_ms_to_ticks(loud.sweep_per_string, ceiling, 960);

  for (const GuitarPlannerOptions& options : {loud, quiet}) {
    const auto planned_score = plan_catalog_strum(song, pop(), options);
    ASSERT_TRUE(planned_score.has_value()) << planned_score.error().display();
    const CatalogGuitarScore& score = planned_score.value();
    for (const GuitarGesture& gesture : score.gestures) {
      const HarmonicSpan& span = score.harmonic_spans[gesture.span_index];
      const std::vector<std::uint8_t> all = sounding_strings(span);
      std::vector<std::uint8_t> struck;
      // Note ids are used directly as positions in score.notes, so this lookup holds only while
      // each note's id equals its index.
      for (std::uint64_t id : gesture.note_ids) struck.push_back(score.notes[id].string_index);
      std::vector<std::uint8_t> in_order = struck;
      // Direction 1 is an up strum, which strikes from the highest string down. Reversing it lets
      // both directions be compared with the same rising list.
      if (gesture.direction == 1) std::reverse(in_order.begin(), in_order.end());
      // A full strum sounds every string; a partial one the top two.
      if (in_order.size() != all.size()) {
        // With strings 1 to 5 sounding, a partial strum must be exactly {4, 5}. Stepping back two
        // from the end needs at least two sounding strings, which the shapes of this chart have to
        // provide.
        EXPECT_EQ(in_order, std::vector<std::uint8_t>(all.end() - 2, all.end()));
      } else {
        EXPECT_EQ(in_order, all);
      }

      const GuitarNote& first = score.notes[gesture.note_ids.front()];
      // Accents fall on every second beat: a strum at 0 or 2 * kBeat is accented, one at kBeat is
      // not. An optional strum never counts as accented, even on such a tick.
      const bool accented = gesture.first_onset % (2 * kBeat) == 0 && gesture.optional_flag == 0;
      for (std::size_t o = 0; o < gesture.note_ids.size(); ++o) {
        const GuitarNote& note = score.notes[gesture.note_ids[o]];
        // Time is charged by string distance from the first string struck, in either direction. An
        // up strum that starts on string 5 reaches string 3 two steps later, whether or not string
        // 4 sounds.
        const auto crossed = static_cast<std::uint64_t>(
            std::abs(int{note.string_index} - int{first.string_index}));
        EXPECT_EQ(note.onset_tick, gesture.first_onset + crossed * step);
        EXPECT_EQ(note.pitch, span.pitches[note.string_index]);
        EXPECT_EQ(note.direction, gesture.direction);
        // 1.5 per string struck before it.
        const int fall = first.velocity - note.velocity;
        // Checked at full intensity only, because a lower intensity scales the velocities and
        // shrinks the fall with them.
        if (options.intensity == 1.0f) {
          EXPECT_GE(fall, static_cast<int>(std::floor(1.5 * o)));
          EXPECT_LE(fall, static_cast<int>(std::ceil(1.5 * o)));
        }
      }
      // The first string's touch: 96 or 76, give or take 3, at full
      // intensity; 45 % of that at none.
      const double base = accented ? 96.0 : 76.0;
      const double scale = options.intensity == 1.0f ? 1.0 : 0.45;
      EXPECT_GE(first.velocity, std::round(scale * (base - 3.0))) << gesture.first_onset;
      EXPECT_LE(first.velocity, std::round(scale * (base + 3.0))) << gesture.first_onset;
    }
  }
}

TEST(CatalogStrum, PreparesEveryChordChangeAndTheLoopBack) {
  const sequencer::Song song = chart({"C", "G"}, 100.0f);
  const auto open = plan_catalog_strum(song, pop(), GuitarPlannerOptions{});
  ASSERT_TRUE(open.has_value()) << open.error().display();
  // The two shapes have to differ, otherwise there would be no hand move to prepare and the counts
  // below would mean nothing.
  ASSERT_NE(open->harmonic_spans[0].frets, open->harmonic_spans[1].frets);
  ASSERT_EQ(count_ranges(*open, kRestPreparation), 1u);
  // The preparation sits at the end of the bar being left and finishes exactly on the change to G.
  EXPECT_EQ(open->rest_control_ranges[0].end_tick, kBar);
  ASSERT_EQ(open->admission.hand_preparations.size(), 1u);

  GuitarPlannerOptions looping;
  looping.loop_flag = 1;
  const auto looped = plan_catalog_strum(song, pop(), looping);
  ASSERT_TRUE(looped.has_value()) << looped.error().display();
  EXPECT_EQ(looped->admission.loop_flag, 1);
  // Looping adds a second preparation, from G in span 1 back to C in span 0. It ends at 2 * kBar,
  // the end of the song, where the loop starts over.
  ASSERT_EQ(count_ranges(*looped, kRestPreparation), 2u);
  EXPECT_EQ(looped->rest_control_ranges[1].end_tick, 2 * kBar);
  ASSERT_EQ(looped->admission.hand_preparations.size(), 2u);
  EXPECT_EQ(looped->admission.hand_preparations[1].from_span, 1u);
  EXPECT_EQ(looped->admission.hand_preparations[1].to_span, 0u);
  // Every note lets go before its span's preparation rest begins.
  for (const GuitarNote& note : looped->notes) {
    const HarmonicSpan& span = looped->harmonic_spans[note.span_index];
    for (const RestControlRange& r : looped->rest_control_ranges) {
      // A preparation is matched to its span by their common end tick. The first range therefore
      // limits only the notes of C, and the second only those of G.
      if (r.end_tick == span.end_tick) {
        EXPECT_LE(note.release_tick, r.start_tick);
      }
    }
  }
}

TEST(CatalogStrum, RepeatsAVoicingWithoutPreparingIt) {
  // Both bars use the same frets, so the hand can stay where it is: neither a preparation range
  // nor a hand preparation in the admission is expected.
  const auto score = plan_catalog_strum(chart({"C", "C"}, 100.0f), pop(), GuitarPlannerOptions{});
  ASSERT_TRUE(score.has_value()) << score.error().display();
  ASSERT_EQ(score->harmonic_spans[0].frets, score->harmonic_spans[1].frets);
  EXPECT_EQ(count_ranges(*score, kRestPreparation), 0u);
  EXPECT_TRUE(score->admission.hand_preparations.empty());
}

TEST(CatalogStrum, CutsAStrumAtASilenceAndDropsATurnaroundThatCannotSound) {
  // A silence from beat 3 on: the strum before it lets go at its start.
  sequencer::Song song = chart({"C"}, 100.0f);
  song.playback_instructions = {test::comping(2 * kBeat, kBar, kControlSilence)};
  const auto cut = plan_catalog_strum(song, pop(), GuitarPlannerOptions{});
  ASSERT_TRUE(cut.has_value()) << cut.error().display();
  ASSERT_EQ(count_ranges(*cut, kRestSilence), 1u);
  // The latest release is compared for equality after the loop. An upper bound alone would also
  // pass if every strum stopped long before the silence; this shows that one rings right up to it.
  std::uint64_t latest = 0;
  for (const GuitarNote& note : cut->notes) {
    EXPECT_LT(note.onset_tick, 2 * kBeat);
    latest = std::max(latest, note.release_tick);
  }
  EXPECT_EQ(latest, 2 * kBeat);

  // The last bar's turnaround on the last eighth, when the cells leave that
  // eighth free, finds a silence shortly after it.
  sequencer::Song squeezed = chart({"C"}, 100.0f);
  // The silence begins 50 ticks after the last eighth, too soon for a strum on that eighth to
  // sweep its strings and still hold its minimum gate.
  squeezed.playback_instructions = {test::comping(3 * kBeat + kBeat / 2 + 50, kBar, kControlSilence)};
  const char* dropped = "optional turnaround has no minimum gate before next gesture/preparation";
  bool seen = false;
  // The seed decides which cells are chosen, and so whether the last eighth is free for a
  // turnaround. Seeds are tried until one shows the omission; those whose cells need that eighth
  // must fail with the exact error below.
  for (std::uint64_t seed = 0; seed < 64 && !seen; ++seed) {
    GuitarPlannerOptions options;
    options.fill = 1.0f;
    options.seed = seed;
    const auto score = plan_catalog_strum(squeezed, pop(), options);
    if (!score.has_value()) {
      // The cells strum that eighth themselves, and a required strum may not
      // yield.
      EXPECT_EQ(score.error(),
                GuitarError::physical_witness(
                    3 * kBeat + kBeat / 2,
                    "required/style gesture has no60ms gate plus sweep before hand/control boundary"));
      continue;
    }
    for (const OptionalOmission& omission : score->admission.optional_omissions) {
      // Turnarounds can be left out for other reasons, so omissions with a different message are
      // passed over.
      if (omission.message != dropped) continue;
      seen = true;
      EXPECT_EQ(omission.chord_id, "chord-1");
      EXPECT_EQ(omission.tick, 3 * kBeat + kBeat / 2);
      // An omitted turnaround must leave nothing behind: no gesture may start at the tick that the
      // omission reports.
      EXPECT_TRUE(std::none_of(score->gestures.begin(), score->gestures.end(),
                               [&](const GuitarGesture& g) { return g.first_onset == omission.tick; }));
    }
  }
  // Without this the test would pass even if none of the 64 seeds ever dropped a turnaround.
  EXPECT_TRUE(seen);
}

TEST(CatalogStrum, RefusesWhatThePlainPlannerCannotPlay) {
  const StyleManifest style = pop();
  const float maximum = style.tempo.maximum_bpm;
  // A style that carries a phrase recipe in place of its catalog recipe, everything else being
  // equal to pop.
  StyleManifest phrase = style;
  phrase.catalog_recipe.reset();
  phrase.recipe_revision = 3;
  phrase.phrase_recipe = PhraseRecipe::Rock;
  // The minimum tempo lies above the maximum, which makes the style itself invalid whatever the
  // song's tempo is.
  StyleManifest unordered = style;
  unordered.tempo.minimum_bpm = maximum + 1.0f;

  sequencer::Song waltz = default_chart();
  // The 3/4 meter starts at the second bar, so the planner has to look past the opening of the
  // song to refuse it.
  waltz.meter_points = {{.start_tick = kBar, .meter = {3, 4}}};
  sequencer::Song held = default_chart();
  held.playback_instructions = {test::comping(0, kBeat, kControlHold)};
  sequencer::Song crowded = default_chart();
  // One chord more than 65536. The added entries are copies of the last chord with the same id and
  // ticks, but the expected text concerns the number of chords alone.
  crowded.chords.resize(65537, crowded.chords.back());
  sequencer::Song broken = default_chart();
  broken.ticks_per_quarter = 0;
  // The expected text comes from validate_song itself, so the table checks that the planner passes
  // the validator's message on behind its own prefix, without fixing the wording here.
  const std::string broken_text = sequencer::validate_song(broken).error().display();

  struct Case {
    const char* what;
    sequencer::Song song;
    StyleManifest manifest;
    std::function<void(GuitarPlannerOptions&)> options;
    std::string text;
  };
  auto keep = [](GuitarPlannerOptions&) {};
  // The first two rows pin the upper tempo bound as inclusive: the maximum itself is planned, and
  // the next float above it is refused. Most of the other rows change one thing in an otherwise
  // playable request, so the expected text can be traced to that change.
  const Case cases[] = {
      {"at the style's maximum", chart({"C", "G"}, maximum), style, keep, "planned"},
      {"just above the style's maximum", chart({"C", "G"}, std::nextafter(maximum, 400.0f)), style,
       keep, "guitar song: song tempo outside captured style range"},
      {"below the style's minimum", chart({"C", "G"}, style.tempo.minimum_bpm - 1.0f), style, keep,
       "guitar song: song tempo outside captured style range"},
      {"a phrase-recipe style", default_chart(), phrase, keep,
       "guitar style " + style.style_id.text + ": this planner authors captured catalog revision4 only"},
      {"a metal style", default_chart(), test::builtin(BuiltinStyle::HeavyMetal), keep,
       "guitar style metal: fast/muted rock-metal guitar gestures are not admitted by this ordinary "
       "clean-strum slice"},
      {"an explicit playing mode", default_chart(), style,
       [](GuitarPlannerOptions& o) { o.playing_mode = 4; },
       "guitar options: explicit playing modes require catalog planning"},
      {"a NaN intensity", default_chart(), style,
       [](GuitarPlannerOptions& o) { o.intensity = std::nanf(""); },
       "guitar options: intensity/fill must be finite in0..=1"},
      {"a capo past the neck", default_chart(), style, [](GuitarPlannerOptions& o) { o.capo = 13; },
       "guitar options: invalid six-string pitch/capo/neck/span bounds"},
      {"an invalid style", default_chart(), unordered, keep,
       "guitar song: " + validate_style_manifest(unordered).error().display()},
      {"an invalid song", broken, style, keep, "guitar song: " + broken_text},
      {"a 3/4 bar", waltz, style, keep, "guitar currently supports phase-aware 4/4; encountered 3/4"},
      {"a guitar hold", held, style, keep,
       "guitar control: comping Hold/Shot/SuppressAttacks need their explicit guitar gesture "
       "adapter; not discarded"},
      {"65537 chords", crowded, style, keep,
       "guitar bounded preparation: song input collection capacity"},
      {"an unresolved chord", chart({"C", "Hmaj"}, 100.0f), style, keep,
       "guitar chord chord-2 (Hmaj): unresolved evidence is not concrete guitar harmony"},
  };
  // Every row starts from fresh default options, so a change made by one row's function cannot
  // leak into the next.
  for (const Case& c : cases) {
    GuitarPlannerOptions options;
    c.options(options);
    EXPECT_EQ(planned(c.song, c.manifest, options), c.text) << c.what;
  }
}

// A planned score whose spans and ranges are kept and whose strums are
// planned again over hand-placed N.C. rests.
CatalogGuitarScore replanned(const CatalogGuitarScore& planned_score,
                             std::vector<RestControlRange> rests) {
  // Works on a copy. Notes, gestures and omissions are emptied so that the new plan does not mix
  // with the old one, and the given rests replace all former ranges, preparations included. The
  // other admission fields still describe the first plan.
  CatalogGuitarScore score = planned_score;
  score.notes.clear();
  score.gestures.clear();
  score.admission.optional_omissions.clear();
  score.rest_control_ranges = std::move(rests);
  return score;
}

TEST(CatalogStrum, NeverLetsARestCutThroughAStrum) {
  const sequencer::Song song = chart({"C"}, 100.0f);
  const GuitarPlannerOptions options;
  const auto planned_score = plan_catalog_strum(song, pop(), options);
  ASSERT_TRUE(planned_score.has_value()) << planned_score.error().display();
  const float ceiling = pop().tempo.maximum_bpm;
  // Repeats the timing for a direct call of build_strum_plan. The options come from the stored
  // voicing context, and every duration is converted at the ceiling tempo; a value taken at the
  // song's tempo could break the equality checked next.
  const StrumPlanTiming timing{.options = planned_score->voicing_contexts[0].options,
                               .song = song,
                               .minimum_gate_ticks = guitar_ms_to_ticks(options.minimum_gate, ceiling, 960),
                               .release_lead_ticks = guitar_ms_to_ticks(10, ceiling, 960),
                               .ceiling_tempo = ceiling,
                               .pattern_code = 0};
  // The same inputs plan the same strums again.
  CatalogGuitarScore again = replanned(*planned_score, {});
  // A single chord without a loop has no preparation, so an empty rest list is the same input as
  // in the first plan and both the notes and the gestures must come out identical.
  ASSERT_TRUE(build_strum_plan(again, timing).has_value());
  EXPECT_EQ(again.notes, planned_score->notes);
  EXPECT_EQ(again.gestures, planned_score->gestures);

  // The second strum is the target below, so the plan must hold at least two.
  ASSERT_GE(planned_score->gestures.size(), 2u);
  const GuitarGesture& second = planned_score->gestures[1];
  const std::uint64_t t = second.first_onset;

  // The rest begins on the very tick of the strum, which is reported as a cut through it. Starting
  // the rest one tick later, as below, gives a different error because the strum then begins
  // before the rest but has no time to sound.
  CatalogGuitarScore on_strum = replanned(*planned_score, {{t, t + 100, kRestNoChord}});
  const auto cut_through = build_strum_plan(on_strum, timing);
  ASSERT_FALSE(cut_through.has_value());
  EXPECT_EQ(cut_through.error().display(),
            "guitar control: a silence boundary cuts through an in-flight strum; no partial "
            "substitute emitted");

  CatalogGuitarScore after_strum = replanned(*planned_score, {{t + 1, t + 100, kRestNoChord}});
  // Kept to show that a failed build leaves the score exactly as it was, with no half-written
  // notes or gestures.
  const CatalogGuitarScore before = after_strum;
  const auto no_gate = build_strum_plan(after_strum, timing);
  ASSERT_FALSE(no_gate.has_value());
  EXPECT_EQ(after_strum, before);
  // The error carries t, the tick of the strum that cannot sound, and not t + 1, where the rest
  // begins.
  EXPECT_EQ(no_gate.error(),
            GuitarError::physical_witness(
                t, "required/style gesture has no60ms gate plus sweep before hand/control boundary"));
}

// A shape of open strings or frets (-1 muted), lowest string first, over the
// options' standard tuning without capo.
HarmonicSpan reshaped(HarmonicSpan span, const GuitarPlannerOptions& options,
                      const std::array<int, kGuitarStringCount>& frets) {
  // The pitch is cleared first, so a muted string ends with none, even if the old shape sounded
  // it. Fret 3 on string 1, whose open pitch is 45 in standard tuning, gives 48.
  for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
    span.pitches[s].reset();
    if (frets[s] < 0) {
      span.frets[s] = fret::StringState::muted();
      // Leaving here also keeps -1 away from the unsigned cast below, where it would become fret
      // 255.
      continue;
    }
    const auto fret = static_cast<std::uint8_t>(frets[s]);
    span.frets[s] = fret == 0 ? fret::StringState::open() : fret::StringState::fretted(fret);
    span.pitches[s] = static_cast<std::uint8_t>(options.open_string_pitches[s] + fret);
  }
  return span;
}

TEST(CatalogStrum, StrikesEachStringOneStepLaterInTheStrumsDirection) {
  // (string, steps after the strum's tick) of every struck string, by the
  // shape, the direction and whether the strum is full or partial.
  using Struck = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
  struct Case {
    const char* what;
    std::array<int, kGuitarStringCount> frets;
    Struck down;
    Struck up;
    Struck partial_down;
    Struck partial_up;
  };
  // In the first shape a down strum strikes strings 1, 2 and 3 at steps 0, 1 and 2, and an up
  // strum mirrors that. In the second shape a partial strum strikes string 3 alone, so it looks
  // the same both ways.
  const Case cases[] = {
      {"strings 1, 2, 3", {-1, 3, 2, 0, -1, -1}, {{1, 0}, {2, 1}, {3, 2}}, {{3, 0}, {2, 1}, {1, 2}},
       {{2, 0}, {3, 1}}, {{3, 0}, {2, 1}}},
      // The muted string in between still costs the pick its step.
      {"strings 1 and 3", {-1, 3, -1, 0, -1, -1}, {{1, 0}, {3, 2}}, {{3, 0}, {1, 2}}, {{3, 0}},
       {{3, 0}}},
  };
  // Pop strums full strokes both ways and up-stroke partials; country's
  // recipe also has partial down strokes.
  const StyleManifest styles[] = {pop(), test::builtin(BuiltinStyle::Country)};
  for (const Case& c : cases) {
    // One flag for each kind of strum: 0 full down, 1 full up, 2 partial down, 3 partial up. They
    // are collected over both styles and all seeds of a shape, because pop alone does not play all
    // four.
    bool seen[4] = {};
    for (const StyleManifest& style : styles) {
      const sequencer::Song song = chart({"C"}, style.tempo.preferred_bpm);
      const float ceiling = style.tempo.maximum_bpm;
      for (std::uint64_t seed = 0; seed < 16; ++seed) {
        GuitarPlannerOptions options;
        options.seed = seed;
        options.fill = 1.0f;
        const auto planned_score = plan_catalog_strum(song, style, options);
        ASSERT_TRUE(planned_score.has_value()) << planned_score.error().display();
        // The first plan supplies a valid span and context. Its strums are then dropped and the
        // single span gets the test's shape, so build_strum_plan picks the strings from that shape
        // and not from the planner's own voicing.
        CatalogGuitarScore score = replanned(*planned_score, {});
        score.harmonic_spans[0] = reshaped(score.harmonic_spans[0], options, c.frets);
        // The pattern code is read from the planned context, since two styles pass through here
        // and each must be rebuilt with the pattern it was planned with.
        const StrumPlanTiming timing{
            .options = score.voicing_contexts[0].options,
            .song = song,
            .minimum_gate_ticks = guitar_ms_to_ticks(options.minimum_gate, ceiling, 960),
            .release_lead_ticks = guitar_ms_to_ticks(10, ceiling, 960),
            .ceiling_tempo = ceiling,
            .pattern_code = score.voicing_contexts[0].pattern_code};
        ASSERT_TRUE(build_strum_plan(score, timing).has_value()) << c.what;
        const std::uint64_t step = guitar_ms_to_ticks(options.sweep_per_string, ceiling, 960);
        ASSERT_FALSE(score.gestures.empty()) << c.what;
        for (const GuitarGesture& gesture : score.gestures) {
          Struck struck;
          for (std::uint64_t id : gesture.note_ids) {
            const GuitarNote& note = score.notes[id];
            // Stops the test before the unsigned subtraction could wrap around to a huge distance.
            ASSERT_GE(note.onset_tick, gesture.first_onset);
            const std::uint64_t after = note.onset_tick - gesture.first_onset;
            EXPECT_EQ(after % step, 0u) << c.what;
            struck.emplace_back(note.string_index, after / step);
          }
          const bool up = gesture.direction == 1;
          // The number of notes is enough to tell full from partial: 3 against 2 in the first
          // shape, 2 against 1 in the second.
          const bool full = struck.size() == c.down.size();
          const Struck& expected = full ? (up ? c.up : c.down) : (up ? c.partial_up : c.partial_down);
          EXPECT_EQ(struck, expected) << c.what << (up ? ", up" : ", down") << (full ? "" : ", partial")
                                      << " at " << gesture.first_onset;
          seen[(up ? 1 : 0) + (full ? 0 : 2)] = true;
        }
      }
    }
    // A kind of strum that never occurred would otherwise go unchecked without notice.
    for (bool kind : seen) EXPECT_TRUE(kind) << c.what << ": every kind of strum was played";
  }
}

TEST(CatalogStrum, ReachesTheCallerThroughTheAdmission) {
  // A hand too slow for the style's fastest tempo is refused by the witness
  // before any score leaves the planner.
  GuitarPlannerOptions slow;
  // Only the pick's recovery time is raised; chart and style are those that plan successfully in
  // the first test, so the refusal comes from this option.
  slow.pick_recovery_base = 500;
  const auto score = plan_catalog_strum(default_chart(), pop(), slow);
  ASSERT_FALSE(score.has_value());
  EXPECT_TRUE(score.error().is<GuitarError::PhysicalWitness>()) << score.error().display();
  // Matches only part of the message, leaving the rest of its wording open.
  EXPECT_NE(score.error().display().find("required for recovery/return"), std::string::npos)
      << score.error().display();
}

}  // namespace
}  // namespace velloran::arranger
