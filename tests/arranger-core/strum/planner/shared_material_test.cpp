/*
 * Checks how planner options become search settings, and how search_shared_guitar_material picks
 * one voicing for each sounding chord of a song. The search is called in two forms: with a song,
 * options and a candidate limit, or with anchors and a tempo ceiling added. The second form allows
 * more spans and also requires time to prepare each chord change. The tests cover the refusals of
 * both forms, then check the returned frets and pitches against the chord symbols, and last put
 * the chosen changes through prepare_strum_material again.
 */
#include "arranger-core/strum/planner/planning/shared_material.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "guitar_fixtures.hpp"
#include "harmony-core/note/chord.hpp"

namespace velloran::arranger {
namespace {

using test::kBar;

// A song of one chord per bar.
sequencer::Song bars(const std::vector<std::string>& symbols) {
  std::vector<sequencer::SongChord> chords;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // The id is numbered by bar, rests included, so a rest leaves a gap in the ids of the returned
    // spans.
    chords.push_back(test::chord(fmt::format("c{}", i), symbols[i], i * kBar, kBar));
  }
  return test::song(std::move(chords), symbols.size() * kBar);
}

// Each bar's first beat.
std::vector<std::uint64_t> anchors_of(const sequencer::Song& song) {
  std::vector<std::uint64_t> anchors;
  for (const auto& chord : song.chords) {
    // Rests get no anchor because the search drops them as well, and it refuses a list whose
    // length differs from the number of remaining spans.
    if (!is_no_chord(chord)) anchors.push_back(chord.start_tick);
  }
  return anchors;
}

TEST(SharedGuitarMaterial, ReadsTheOptionsInTheSearchsTerms) {
  // Each case edits a fresh set of options and, separately, a baseline of expected settings. A
  // field that the case does not name must therefore keep its baseline value, as the whole struct
  // is compared.
  struct Case {
    const char* what;
    void (*apply)(GuitarPlannerOptions&);
    void (*expect)(fret::SharedMaterialSettings&);
  };
  const Case cases[] = {
      {"defaults", [](GuitarPlannerOptions&) {}, [](fret::SharedMaterialSettings&) {}},
      {"capo raises every open string", [](GuitarPlannerOptions& o) { o.capo = 3; },
       [](fret::SharedMaterialSettings& s) { s.open_pitches = {43, 48, 53, 58, 62, 67}; }},
      {"open pitch wraps past one byte",
       [](GuitarPlannerOptions& o) {
         // Open string plus capo is kept in one byte: 250 + 10 = 260 becomes 4, while the other
         // five strings simply rise by 10.
         o.open_string_pitches[5] = 250;
         o.capo = 10;
       },
       [](fret::SharedMaterialSettings& s) { s.open_pitches = {50, 55, 60, 65, 69, 4}; }},
      {"hand window, span and strings",
       [](GuitarPlannerOptions& o) {
         o.lowest_fret = 2;
         o.highest_fret = 9;
         o.maximum_fret_span = 3;
         o.minimum_sounding_strings = 5;
       },
       [](fret::SharedMaterialSettings& s) {
         s.window_low = 2;
         s.window_high = 9;
         s.max_fret_span = 3;
         s.min_sounding_strings = 5;
       }},
      {"looped part", [](GuitarPlannerOptions& o) { o.loop_flag = 1; },
       [](fret::SharedMaterialSettings& s) { s.cyclic = true; }},
      {"barre hand", [](GuitarPlannerOptions& o) { o.hand_parameter = 1; },
       [](fret::SharedMaterialSettings& s) { s.barre_allowed = true; }},
      {"both mode bytes",
       [](GuitarPlannerOptions& o) {
         // The flag needs both fields, a playing mode and the touch byte. A playing mode of 0
         // counts as set here, and the two cases after this one show that either field alone
         // leaves the flag false.
         o.touch_mode = 1;
         o.playing_mode = 0;
       },
       [](fret::SharedMaterialSettings& s) { s.both_mode_flags = true; }},
      {"playing mode without its byte", [](GuitarPlannerOptions& o) { o.playing_mode = 4; },
       [](fret::SharedMaterialSettings&) {}},
      {"byte without a playing mode", [](GuitarPlannerOptions& o) { o.touch_mode = 1; },
       [](fret::SharedMaterialSettings&) {}},
  };
  for (const Case& c : cases) {
    GuitarPlannerOptions options;
    // Set by hand so that the baseline matches barre_allowed = false; the barre case then turns it
    // on.
    options.hand_parameter = 0;
    c.apply(options);
    fret::SharedMaterialSettings expected;
    expected.barre_allowed = false;
    expected.open_pitches = {40, 45, 50, 55, 59, 64};
    expected.window_low = 0;
    expected.window_high = 12;
    expected.max_fret_span = 4;
    expected.min_sounding_strings = 4;
    c.expect(expected);
    EXPECT_EQ(shared_material_settings(options), expected) << c.what;
  }
}

TEST(SharedGuitarMaterial, ShowsEveryFailureUnderTheGuitarPrefixes) {
  const GuitarPlannerOptions options;
  std::vector<std::string> many(65, "C");
  const sequencer::Song plain_many = bars(many);
  std::vector<std::string> catalog_symbols(4097, "C");
  const sequencer::Song catalog_many = bars(catalog_symbols);

  sequencer::Song label = bars({"Am", "Hmaj", "C"});  // Hmaj stays a label
  sequencer::Song unparsed = bars({"C", "G"});
  // The symbol is replaced after the fixture has built the chord, so that this case reaches the
  // error of the symbol parser and not the one for unresolved labels.
  unparsed.chords[1].symbol = "H7";  // claims a quality but names no root

  // Anchors a tick apart leave no chord change time to be prepared.
  const sequencer::Song crowded = bars({"C", "G"});
  // At 320 BPM a beat of 960 ticks lasts 187.5 ms, so one tick is about 0.2 ms, far too little for
  // the hand to move from C to G.
  const std::vector<std::uint64_t> crowded_anchors = {0, 1};
  const std::vector<std::uint64_t> one_anchor = {0};

  struct Case {
    const char* what;
    base::Result<std::vector<HarmonicSpan>, GuitarError> result;
    GuitarError expected;
    const char* text;
  };
  // The first two cases each go one past a limit: 64 spans without anchors, 4096 with them. Each
  // error is compared both as a value and as text, so a changed prefix and a changed error kind
  // are both noticed.
  const Case cases[] = {
      {"65 plain spans", search_shared_guitar_material(plain_many, options, 24),
       GuitarError::bounded_preparation("at most64 harmonic spans per canonical source"),
       "guitar bounded preparation: at most64 harmonic spans per canonical source"},
      {"4097 catalog spans",
       search_shared_guitar_material(catalog_many, options, 24, anchors_of(catalog_many), 320.0f),
       GuitarError::bounded_preparation("catalog source exceeds4096 harmonic spans"),
       "guitar bounded preparation: catalog source exceeds4096 harmonic spans"},
      {"anchor count",
       search_shared_guitar_material(bars({"C", "G"}), options, 24, one_anchor, 120.0f),
       GuitarError::performance("catalog anchor count differs from concrete harmonic spans"),
       "guitar performance: catalog anchor count differs from concrete harmonic spans"},
      {"unresolved label", search_shared_guitar_material(label, options, 24),
       GuitarError::chord("c1", "Hmaj", "unresolved evidence is not concrete guitar harmony"),
       "guitar chord c1 (Hmaj): unresolved evidence is not concrete guitar harmony"},
      {"symbol that does not resolve", search_shared_guitar_material(unparsed, options, 24),
       GuitarError::chord("c1", "H7", "invalid root: H7"),
       "guitar chord c1 (H7): invalid root: H7"},
      {"no preparable change",
       search_shared_guitar_material(crowded, options, 24, crowded_anchors, 320.0f),
       GuitarError::physical_witness(0,
                                     "no complete shared candidate route fits minimum gates and "
                                     "real chord-change preparation at the captured ceiling"),
       "guitar physical witness at tick 0: no complete shared candidate route fits minimum gates "
       "and real chord-change preparation at the captured ceiling"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error(), c.expected) << c.what;
    EXPECT_EQ(fmt_guitar_error(c.result.error()), c.text) << c.what;
  }
}

TEST(SharedGuitarMaterial, NoChordSpansAreLeftOut) {
  const GuitarPlannerOptions options;
  // Sixty-four chords and N.C. bars between them stay inside the plain limit.
  std::vector<std::string> symbols;
  for (int i = 0; i < 64; ++i) {
    symbols.push_back(i % 2 == 0 ? "C" : "G");
    // Adds 8 rests, after chords 0, 8 and so on up to 56, for 72 bars in all. The song passes
    // because rests are left out before the limit of 64 is applied. The lower case and the spaces
    // must still be read as a rest.
    if (i % 8 == 0) symbols.push_back(" n.c. ");
  }
  const sequencer::Song song = bars(symbols);
  const auto spans = search_shared_guitar_material(song, options, 24);
  ASSERT_TRUE(spans.has_value()) << spans.error().display();
  ASSERT_EQ(spans->size(), 64u);
  std::size_t j = 0;
  for (const auto& chord : song.chords) {
    if (is_no_chord(chord)) continue;
    EXPECT_EQ((*spans)[j++].chord_id, chord.id);
  }

  const sequencer::Song silent = bars({"N.C.", "n.c."});
  // With rests alone there are no spans, so an empty anchor list has the right length and the
  // result is empty, not an error.
  const auto none = search_shared_guitar_material(silent, options, 24, {}, 120.0f);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(SharedGuitarMaterial, VoicesEverySoundingChordOverTheCapo) {
  GuitarPlannerOptions options;
  options.capo = 2;
  const sequencer::Song song = bars({"Cmaj7", "Am7", "N.C.", "Dm7", "G7/B"});
  const auto spans = search_shared_guitar_material(song, options, 24);
  ASSERT_TRUE(spans.has_value()) << spans.error().display();
  ASSERT_EQ(spans->size(), 4u);
  // Bar 2 is the rest, so c2 is missing and the later ids do not move up.
  const char* ids[] = {"c0", "c1", "c3", "c4"};
  for (std::size_t j = 0; j < spans->size(); ++j) {
    const HarmonicSpan& span = (*spans)[j];
    EXPECT_EQ(span.chord_id, ids[j]);
    EXPECT_EQ(span.section_id, std::optional<std::string>("a"));
    EXPECT_GT(span.candidate_count, 0u);
    EXPECT_LE(span.candidate_count, 24u);
    EXPECT_LT(span.candidate_index, span.candidate_count);
    const auto chord = harmony::normalize_chord_symbol(span.chord_symbol).value();
    const auto allowed = harmony::transpose_pitch_classes(chord.root, chord.formula->intervals);
    int sounding = 0;
    for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
      // A muted string must have no pitch and a sounding one must have it. With the capo at 2,
      // fret 1 on the string tuned to 45 has to give 48, a C; frets are counted from the capo.
      const fret::StringState state = span.frets[s];
      if (state.is_muted()) {
        EXPECT_FALSE(span.pitches[s].has_value());
        continue;
      }
      ++sounding;
      // The open string sounds its pitch plus the capo.
      const int expected = options.open_string_pitches[s] + options.capo + state.fret;
      ASSERT_TRUE(span.pitches[s].has_value());
      EXPECT_EQ(*span.pitches[s], expected) << span.chord_symbol << " string " << s;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), expected % 12), allowed.end())
          << span.chord_symbol;
    }
    EXPECT_GE(sounding, options.minimum_sounding_strings) << span.chord_symbol;
  }
  // The slash bass is the lowest note: B over the capo.
  const HarmonicSpan& g_over_b = spans->back();
  // Strings run from low to high, so the first one with a pitch holds the bass. Its pitch class
  // has to be 11, which is B.
  const auto lowest = std::find_if(g_over_b.pitches.begin(), g_over_b.pitches.end(),
                                   [](const auto& p) { return p.has_value(); });
  ASSERT_NE(lowest, g_over_b.pitches.end());
  EXPECT_EQ(**lowest % 12, 11);
}

TEST(SharedGuitarMaterial, CatalogChangesLeaveTimeToPrepare) {
  const sequencer::Song song = bars({"C", "Am7", "F", "G7"});
  const std::vector<std::uint64_t> anchors = anchors_of(song);
  for (std::uint8_t loop : {0, 1}) {
    GuitarPlannerOptions options;
    options.loop_flag = loop;
    const auto spans = search_shared_guitar_material(song, options, 24, anchors, 320.0f);
    ASSERT_TRUE(spans.has_value()) << spans.error().display();
    ASSERT_EQ(spans->size(), 4u);
    const StrumMaterialContext context = strum_material_context(song, options, 320.0f, anchors);
    // A looped part also changes from the last chord back to the first, so t = 3 is paired with u
    // = 0.
    const std::size_t changes = loop ? 4 : 3;
    for (std::size_t t = 0; t < changes; ++t) {
      const std::size_t u = (t + 1) % 4;
      // The search returns spans, not voicings, so both shapes are rebuilt from their frets and
      // pitches. The context comes from the same song, options, ceiling and anchors as the search;
      // with other inputs the check would say nothing about the route chosen.
      fret::PhysicalVoicing from;
      fret::PhysicalVoicing to;
      from.states = (*spans)[t].frets;
      to.states = (*spans)[u].frets;
      for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
        from.notes[s] = {(*spans)[t].pitches[s].has_value(), (*spans)[t].pitches[s].value_or(0)};
        to.notes[s] = {(*spans)[u].pitches[s].has_value(), (*spans)[u].pitches[s].value_or(0)};
      }
      EXPECT_TRUE(prepare_strum_material(context, t, u, from, to).feasible)
          << int{loop} << " " << t;
    }
  }
}

}  // namespace
}  // namespace velloran::arranger
