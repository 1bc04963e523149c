/*
 * Checks that a chart holding nothing but N.C. chords becomes an admitted guitar score of rests
 * without notes, and that other charts are refused with an exact text. A built song goes through
 * check_harmonic_silence, and the score it returns goes on to verify_strum_admission, so the
 * stored admission is tested along with the plain fields. The refusals deal first with faulty
 * chord lists and then with a song whose own data is invalid.
 */
#include "arranger-core/strum/planner/compose/harmonic_silence.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "compose_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::kBar;
using test::kBeat;

constexpr const char* kContiguity =
    "guitar performance: harmonic silence requires contiguous explicit N.C. coverage";
constexpr const char* kCoverage = "guitar performance: harmonic silence must cover the complete source";

TEST(HarmonicSilence, NoChordsEndToEndMakeAnAdmittedSilentScore) {
  // The second symbol is lower case with spaces around it and must still count as N.C. The chords
  // meet exactly at kBeat, which leaves no gap.
  sequencer::Song song = test::performed_song(
      {chord("n1", "N.C.", 0, kBeat), chord("n2", " n.c. ", kBeat, kBar - kBeat)}, kBar, 90.0f);
  song.meter_points = {sequencer::MeterPoint{.groups = {}, .start_tick = 0, .phase_ticks = 0,
                                             .meter = {4, 4}}};
  for (const std::uint32_t policy : {kLegacyPlanningPolicy, kCatalogPlanningPolicy}) {
    for (const std::uint8_t loop : {std::uint8_t{0}, std::uint8_t{1}}) {
      auto score = check_harmonic_silence(song, policy, loop);
      ASSERT_TRUE(score.has_value()) << score.error().display();
      EXPECT_TRUE(verify_strum_admission(score.value()).has_value());
      // Touching rests are not merged: two chords give two ranges that share the tick kBeat.
      EXPECT_EQ(score->rest_control_ranges,
                (std::vector<RestControlRange>{{0, kBeat, kRestNoChord}, {kBeat, kBar, kRestNoChord}}));
      EXPECT_TRUE(score->voicing_contexts.empty());
      EXPECT_TRUE(score->notes.empty());
      EXPECT_TRUE(score->gestures.empty());
      EXPECT_TRUE(score->harmonic_spans.empty());
      EXPECT_TRUE(score->controls.empty());
      EXPECT_EQ(score->policy_revision, policy);
      EXPECT_EQ(score->admission.planning_policy, policy);
      EXPECT_EQ(score->admission.loop_flag, loop);
      EXPECT_EQ(score->admission.ceiling_tempo, 90.0f);
      EXPECT_EQ(score->guitar_schema, kGuitarSchemaPlain);
      EXPECT_EQ(score->song_length, kBar);
      EXPECT_EQ(score->song_tempo, 90.0f);
      EXPECT_EQ(score->meter_points, song.meter_points);
    }
  }
}

TEST(HarmonicSilence, RefusesAnythingButUnbrokenNoChords) {
  struct Case {
    const char* what;
    std::vector<sequencer::SongChord> chords;
    std::string text;
  };
  // A chord that does not start where the one before it ended, or is not N.C., breaks contiguity.
  // A run without a break that stops short fails coverage instead: kBar - 1 misses one tick, and
  // an empty list never leaves tick 0.
  const Case cases[] = {
      {"a one-tick gap", {chord("n1", "N.C.", 0, kBeat), chord("n2", "N.C.", kBeat + 1, kBar - kBeat - 1)},
       kContiguity},
      {"a first N.C. after the start", {chord("n1", "N.C.", 1, kBar - 1)}, kContiguity},
      {"an ordinary chord", {chord("n1", "N.C.", 0, kBeat), chord("c1", "C", kBeat, kBar - kBeat)},
       kContiguity},
      {"overlapping N.C.s", {chord("n1", "N.C.", 0, kBar), chord("n2", "N.C.", kBeat, kBeat)},
       kContiguity},
      {"an N.C. that ends early", {chord("n1", "N.C.", 0, kBar - 1)}, kCoverage},
      {"no chords at all", {}, kCoverage},
  };
  for (const Case& c : cases) {
    auto score = check_harmonic_silence(test::performed_song(c.chords, kBar), kCatalogPlanningPolicy, 0);
    ASSERT_FALSE(score.has_value()) << c.what;
    EXPECT_EQ(score.error().display(), c.text) << c.what;
  }

  // The chord here is a valid full-bar rest, so the refusal can come only from the tempo, and it
  // must be a Song error.
  sequencer::Song invalid = test::performed_song({chord("n1", "N.C.", 0, kBar)}, kBar);
  invalid.tempo_bpm = 0.0f;
  auto refused = check_harmonic_silence(invalid, kCatalogPlanningPolicy, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<GuitarError::Song>()) << refused.error().display();
}

}  // namespace
}  // namespace velloran::arranger
