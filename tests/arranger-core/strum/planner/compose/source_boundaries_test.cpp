/*
 * Drives admit_source_boundaries, which edits the scores inside the source map so that a part
 * planned alone can be played into the source that follows it in performance order. The fixtures
 * are a bar of C whose late role leaves no time for a change and a bar of G to change to. Tests
 * build a fresh map, pass it with a list of segments, and read the trimmed score back out of the
 * map. When a call is refused, the map is compared with a copy taken beforehand. The first test
 * also composes the song before and after admission, to show that the trimming is what makes the
 * join playable.
 */
#include "arranger-core/strum/planner/compose/source_boundaries.hpp"

#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "compose_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::kBar;
using test::occurrence;

// This text is stored in the omission itself, so it is compared in the trimmed source and again in
// the composed score.
constexpr const char* kYields =
    "authored final role yields to the actual outgoing source-order hand boundary";

// One bar of C: the entry strum at the downbeat (strings 1 and 2 released
// at 3700, the others at 3800) and a role on strings 1 and 2 at 3700 that
// rings to the bar's end, too late to change to any other shape.
CatalogGuitarScore c_with_late_role() {
  CatalogGuitarScore score =
      test::tiny_frame({test::tiny_span("c1", "C", 0, kBar, test::kCMajor)}, kBar,
                       kCatalogPlanningPolicy);
  // Each entry is string, onset and release. Strings 1 and 2 let go at 3700 because the role
  // strikes them again at 3700 and 3716; a later release would leave two notes sounding on one
  // string.
  test::add_gesture(score, 0,
                    {{1, 0, 3700}, {2, 16, 3700}, {3, 32, 3800}, {4, 48, 3800}, {5, 64, 3800}});
  test::add_gesture(score, 0, {{1, 3700, kBar}, {2, 3716, kBar}});
  return test::admitted(std::move(score));
}

// One bar of G struck once at its downbeat.
CatalogGuitarScore one_bar_of_g() {
  CatalogGuitarScore score =
      test::tiny_frame({test::tiny_span("g1", "G", 0, kBar, test::kGMajor)}, kBar,
                       kCatalogPlanningPolicy);
  test::add_gesture(score, 0,
                    {{0, 0, 3000}, {1, 16, 3000}, {2, 32, 3000}, {3, 48, 3000}, {4, 64, 3000},
                     {5, 80, 3000}});
  return test::admitted(std::move(score));
}

// Places a score at tick 0 of the source timeline, so that source ticks and score ticks are the
// same numbers.
CanonicalGuitarSource at_zero(CatalogGuitarScore score) {
  // Read before the initializer below moves the score away.
  const std::uint64_t end = score.song_length;
  return CanonicalGuitarSource{.score = std::move(score), .start = 0, .end = end};
}

// Returns a new map on each call, because admission changes the scores in place and one test's
// trimming must not reach the next.
CanonicalGuitarSources c_and_g() {
  return {{"x", at_zero(c_with_late_role())}, {"y", at_zero(one_bar_of_g())}};
}

TEST(SourceBoundaryAdmission, FinalRoleYieldsToTheNextSourcesEntry) {
  CanonicalGuitarSources sources = c_and_g();
  const std::vector<sequencer::PerformedPart> segments = {occurrence("x", 0, kBar, 0, kBar),
                                                          occurrence("y", 0, kBar, kBar, 2 * kBar)};
  const sequencer::Song performed =
      test::performed_song({chord("p1", "C", 0, kBar), chord("p2", "G", kBar, kBar)}, 2 * kBar);
  // As planned alone, the late role leaves the pick no time for G.
  auto untrimmed = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_FALSE(untrimmed.has_value());
  EXPECT_TRUE(untrimmed.error().is<GuitarError::PhysicalWitness>()) << untrimmed.error().display();

  // The length is the end of the last segment and looping is off, so the one join to prepare is x
  // to y at kBar.
  auto admitted = admit_source_boundaries(sources, segments, 2 * kBar, false, {});
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  // Refers to the score in the map, which the call above has just rewritten.
  const CatalogGuitarScore& x = *sources.at("x").score;
  EXPECT_TRUE(verify_strum_admission(x).has_value());
  EXPECT_EQ(x.gestures.size(), 1u);
  // The role is dropped whole and recorded under the source's own chord id, at its onset of 3700.
  EXPECT_EQ(x.admission.optional_omissions,
            (std::vector<OptionalOmission>{{"c1", kYields, 3700}}));
  // Fretted strings let go 156 ticks (the C to G change) before the bar
  // ends; the open strings 3 and 5 ring on.
  std::vector<std::uint64_t> releases;
  for (const GuitarNote& note : x.notes) releases.push_back(note.release_tick);
  // The bar is 3840 ticks long, so the hand must be free at 3840 - 156 = 3684. Strings 1 and 2
  // come down from 3700 and string 4 from 3800, while strings 3 and 5 keep 3800.
  EXPECT_EQ(releases, (std::vector<std::uint64_t>{3684, 3684, 3800, 3684, 3800}));
  EXPECT_EQ(*sources.at("y").score, one_bar_of_g());

  // The same call with the same arguments failed above; only the source map has changed. The
  // omission now names the performed chord p1, and its tick stays 3700 because x starts the song.
  auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  EXPECT_EQ(composed->admission.optional_omissions,
            (std::vector<OptionalOmission>{{"p1", kYields, 3700}}));
}

TEST(SourceBoundaryAdmission, OnlyAnOutgoingEndOfSourceIsTrimmed) {
  struct Case {
    const char* what;
    std::vector<sequencer::PerformedPart> segments;
    bool loop;
    std::set<std::string> locked;
    bool trimmed;
  };
  // A source is trimmed when its stretch reaches the end of its score and another entry follows at
  // once. Stopping x at 3000 never reaches the role at 3700. Looping turns the start of the song
  // into the next entry, so x in last place then has to make way for y. A disabled bar in between
  // gives the hand a whole bar to move. Locking keeps the score as it is, and the call still
  // succeeds.
  const Case cases[] = {
      {"played to its end before G",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("y", 0, kBar, kBar, 2 * kBar)}, false, {},
       true},
      {"stopped before its end",
       {occurrence("x", 0, 3000, 0, 3000), occurrence("y", 0, kBar, 3000, 3000 + kBar)}, false, {},
       false},
      {"locked", {occurrence("x", 0, kBar, 0, kBar), occurrence("y", 0, kBar, kBar, 2 * kBar)},
       false, {"x"}, false},
      {"last of a song that does not loop",
       {occurrence("y", 0, kBar, 0, kBar), occurrence("x", 0, kBar, kBar, 2 * kBar)}, false, {},
       false},
      {"last of a looped song",
       {occurrence("y", 0, kBar, 0, kBar), occurrence("x", 0, kBar, kBar, 2 * kBar)}, true, {},
       true},
      {"a disabled bar leaves room",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("off", 0, kBar, kBar, 2 * kBar),
        occurrence("y", 0, kBar, 2 * kBar, 3 * kBar)},
       false, {}, false},
  };
  for (const Case& c : cases) {
    CanonicalGuitarSources sources = c_and_g();
    // The disabled source is in the map for every case, though only the last one plays it.
    sources.emplace("off", CanonicalGuitarSource{.score = std::nullopt, .start = 0, .end = kBar});
    // Taking the end of the last segment as the song length leaves no silence before the loop
    // point.
    const std::uint64_t length = c.segments.back().performance_end;
    auto admitted = admit_source_boundaries(sources, c.segments, length, c.loop, c.locked);
    ASSERT_TRUE(admitted.has_value()) << c.what << ": " << admitted.error().display();
    const CatalogGuitarScore& x = *sources.at("x").score;
    if (c.trimmed) {
      EXPECT_EQ(x.gestures.size(), 1u) << c.what;
      EXPECT_EQ(x.admission.optional_omissions.size(), 1u) << c.what;
    } else {
      // Compared with a newly built score, so a changed release or a new omission would show as
      // well as a lost gesture.
      EXPECT_EQ(x, c_with_late_role()) << c.what;
    }
  }
}

TEST(SourceBoundaryAdmission, AnOnlyEntryIsNeverDropped) {
  // One late strum is all the chord has; it cannot let go for G in time.
  CatalogGuitarScore late =
      test::tiny_frame({test::tiny_span("c1", "C", 0, kBar, test::kCMajor)}, kBar,
                       kCatalogPlanningPolicy);
  // The strum starts at 3600 and rings to the end of the bar. It is the sole gesture of its chord,
  // so dropping it would leave the chord without an entry.
  test::add_c_strum(late, 0, 3600, kBar);
  CanonicalGuitarSources sources = c_and_g();
  sources.emplace("z", at_zero(test::admitted(std::move(late))));
  const CanonicalGuitarSources before = sources;
  // Both x and z run straight into G here. The first join can be solved by trimming and the second
  // cannot.
  const std::vector<sequencer::PerformedPart> segments = {
      occurrence("x", 0, kBar, 0, kBar), occurrence("y", 0, kBar, kBar, 2 * kBar),
      occurrence("z", 0, kBar, 2 * kBar, 3 * kBar), occurrence("y", 0, kBar, 3 * kBar, 4 * kBar)};
  auto admitted = admit_source_boundaries(sources, segments, 4 * kBar, false, {});
  ASSERT_FALSE(admitted.has_value());
  // The tick is the strum's onset within its own source, 3600, and not its place in the song,
  // which would be 2 * kBar + 3600.
  EXPECT_EQ(admitted.error().display(),
            "guitar physical witness at tick 3600: actual source-order boundary leaves no complete "
            "harmonic entry with the captured hand preparation; locked scores were retained");
  // "x" could be trimmed, but nothing changes when any source fails.
  EXPECT_EQ(sources, before);
}

TEST(SourceBoundaryAdmission, RefusesBoundariesItCannotPlace) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<sequencer::PerformedPart> segments;
    std::uint64_t length;
    bool loop;
    std::string text;
  };
  // Each case breaks one rule of placement. The source "moved" begins at 100, so a segment from
  // tick 0 would lie 100 ticks before it, which unsigned ticks cannot express. In the loop case
  // the first entry is at kBar, and adding that to a length of kMax passes the largest 64-bit
  // value. The last list holds 4097 segments, one more than the limit.
  const Case cases[] = {
      {"an unknown source", {occurrence("w", 0, kBar, 0, kBar)}, kBar, false,
       "guitar source composition: missing boundary source"},
      {"a stretch past the score", {occurrence("x", 0, kBar + 1, 0, kBar + 1)}, kBar + 1, false,
       "guitar source composition: source boundary lies outside canonical score"},
      {"a stretch before the source", {occurrence("moved", 0, kBar, 0, kBar)}, kBar, false,
       "guitar bounded preparation: source boundary underflow"},
      {"overlapping occurrences",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("y", 0, kBar, 0, kBar)}, kBar, false,
       "guitar source composition: overlapping source boundary"},
      {"a loop past the last tick",
       {occurrence("x", 0, kBar, kBar, 2 * kBar), occurrence("y", 0, kBar, 2 * kBar, 3 * kBar)},
       kMax, true, "guitar bounded preparation: loop boundary overflow"},
      {"more than 4096 segments",
       std::vector<sequencer::PerformedPart>(4097, occurrence("y", 0, kBar, 0, kBar)), kBar, false,
       "guitar bounded preparation: source boundary graph"},
  };
  for (const Case& c : cases) {
    CanonicalGuitarSources sources = c_and_g();
    // Gives one source a start other than 0, which the underflow case needs; the segments of the
    // other cases do not name it.
    sources.emplace("moved", CanonicalGuitarSource{.score = one_bar_of_g(), .start = 100,
                                                   .end = 100 + kBar});
    const CanonicalGuitarSources before = sources;
    auto admitted = admit_source_boundaries(sources, c.segments, c.length, c.loop, {});
    ASSERT_FALSE(admitted.has_value()) << c.what;
    EXPECT_EQ(admitted.error().display(), c.text) << c.what;
    EXPECT_EQ(sources, before) << c.what;
  }

  // One extra in the stored note count is enough for refusal. The segment list is empty, so stored
  // admissions are checked even for sources that no segment plays.
  CanonicalGuitarSources tampered = c_and_g();
  tampered.at("y").score->admission.note_count += 1;
  EXPECT_EQ(admit_source_boundaries(tampered, {}, kBar, false, {}).error().display(),
            "guitar performance: stored admission differs from recomputed actual physical witness");
}

}  // namespace
}  // namespace velloran::arranger
