/*
 * Checks the timing arithmetic that decides whether a guitarist can get from one strummed chord to
 * the next, along with the steps that feed it and record its outcome. The chord shapes are built
 * once at namespace scope and shared as constants, while context_of wraps hand-written spans in
 * round-number options, so that a limit can be added up by hand and probed one tick to either
 * side. The later tests cover how a song and its anchors become a context, and how chosen voicing
 * candidates become harmonic spans.
 */
#include "arranger-core/strum/planner/planning/material.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::kBar;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The expected value is ms x tempo x tpq / 60000, rounded up so that a time requirement is not
// shortened: 20 x 320 x 960 / 60000 = 102.4 gives 103. Zero, negative and NaN input give 0, and a
// result too large for 64 bits gives the maximum.
TEST(GuitarMsToTicks, RoundsUpAtTheGivenTempo) {
  struct Case {
    double ms;
    float tempo;
    std::uint16_t tpq;
    std::uint64_t ticks;
  };
  const Case cases[] = {
      {20, 320.0f, 960, 103},  // 102.4
      {2, 320.0f, 960, 11},    // 10.24
      {10, 62.5f, 960, 10},    // exact
      {0, 320.0f, 960, 0},
      {-5, 320.0f, 960, 0},
      {std::numeric_limits<double>::quiet_NaN(), 120.0f, 960, 0},
      {1e300, 320.0f, 9600, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guitar_ms_to_ticks(c.ms, c.tempo, c.tpq), c.ticks) << c.ms << " ms";
  }
}

fret::PhysicalVoicing voicing(std::array<int, 6> frets) {
  fret::StringStates states;
  for (std::size_t s = 0; s < 6; ++s) {
    // Negative frets have to be caught first, because the cast to uint8_t would turn -1 into fret
    // 255.
    states[s] = frets[s] < 0    ? fret::StringState::muted()
                : frets[s] == 0 ? fret::StringState::open()
                                : fret::StringState::fretted(static_cast<std::uint8_t>(frets[s]));
  }
  return fret::build_physical_voicing({40, 45, 50, 55, 59, 64}, states).value();
}

const fret::PhysicalVoicing kC = voicing({-1, 3, 2, 0, 1, 0});
const fret::PhysicalVoicing kG = voicing({3, 2, 0, 0, 0, 3});
const fret::PhysicalVoicing kOpen = voicing({0, 0, 0, 0, 0, 0});

// At 62.5 BPM and 960 ticks per quarter one millisecond is one tick.
StrumMaterialContext context_of(std::vector<StrumMaterialSpan> spans, std::uint64_t song_length) {
  GuitarPlannerOptions options;
  options.sweep_per_string = 10;
  options.minimum_gate = 50;
  options.pick_recovery_base = 60;
  options.pick_travel_per_string = 5;
  options.hand_shift_per_fret = 20;
  options.finger_change = 8;
  options.base_preparation = 10;
  return StrumMaterialContext{.options = options,
                              .tempo_ceiling = 62.5f,
                              .ticks_per_quarter = 960,
                              .song_length = song_length,
                              .spans = std::move(spans)};
}

TEST(StrumMaterial, SweepRecoveryAndPreparationMustFitBeforeTheNextAnchor) {
  // C to G: sweep 4 x 10, gate 50, pick recovery 60 + 5 strings x 5 = 85,
  // preparation 20 x 1 fret + 8 x 6 changes + 10 = 78.
  struct Case {
    std::uint64_t next_anchor;
    std::uint64_t chord_length;
    bool feasible;
  };
  const Case cases[] = {
      {124, 1920, false},  // the pick cannot return: 40 + 85
      {125, 1920, false},  // the hand is not ready: 40 + 50 + 78
      {167, 1920, false},
      {168, 1920, true},
      {1000, 89, false},  // the chord ends before the gate is held
      {1000, 90, true},
  };
  for (const Case& c : cases) {
    // A span reads anchor, chord start, chord length. The second anchor may lie well before its
    // chord starts, for instance 168 against 1920, so the distance between anchors and the length
    // of the chord are tested apart.
    const StrumMaterialContext context =
        context_of({{0, 0, c.chord_length}, {c.next_anchor, c.chord_length, 1920}}, 4000);
    const StrumMaterialEdge edge = prepare_strum_material(context, 0, 1, kC, kG);
    EXPECT_EQ(edge.feasible, c.feasible) << c.next_anchor << " / " << c.chord_length;
    // The recovery is the same for feasible and infeasible rows, since it follows from the two
    // shapes and the options and not from the anchors.
    EXPECT_EQ(edge.pick_recovery_ticks, 85u);
    // The gate has to reach the same verdict as the edge, or a change could pass one check and
    // fail the other.
    EXPECT_EQ(StrumMaterialGate(context).allows_change(0, 1, kC, kG), c.feasible);
  }
}

// With no fretted note to hold through the gate, preparation counts from the anchor and is over
// after 34 ticks. That leaves the pick as the deciding limit, 50 + 80 = 130, so an anchor at 130
// passes and one at 129 fails.
TEST(StrumMaterial, AnOpenShapePreparesFromItsAnchor) {
  // Open strings to C: sweep 50, pick 60 + 4 x 5 = 80, preparation 8 x 3 + 10 = 34.
  const StrumMaterialContext context = context_of({{0, 0, 1920}, {130, 130, 1920}}, 4000);
  const StrumMaterialEdge edge = prepare_strum_material(context, 0, 1, kOpen, kC);
  EXPECT_TRUE(edge.feasible);  // a fretted shape would need 50 + 50 + 34 = 134
  EXPECT_EQ(edge.pick_recovery_ticks, 80u);
  const StrumMaterialContext earlier = context_of({{0, 0, 1920}, {129, 129, 1920}}, 4000);
  EXPECT_FALSE(prepare_strum_material(earlier, 0, 1, kOpen, kC).feasible);
}

TEST(StrumMaterial, ALoopedPartWrapsToTheFirstAnchor) {
  // One span asked against itself: the next anchor is one song length on.
  // C to C needs the sweep 40 and the pick's return 60 + 4 x 5 = 80.
  EXPECT_TRUE(prepare_strum_material(context_of({{0, 0, 120}}, 120), 0, 0, kC, kC).feasible);
  EXPECT_FALSE(prepare_strum_material(context_of({{0, 0, 119}}, 119), 0, 0, kC, kC).feasible);
  // The closing change of two spans leads into span 0 one song length on:
  // C to G from 1000 needs 40 + 50 + 78 ticks.
  const StrumMaterialContext two = context_of({{0, 0, 1000}, {1000, 1000, 168}}, 1168);
  // From span 1 the next anchor is 0 + 1168, which leaves 1168 - 1000 = 168 ticks, exactly the
  // need. A song one tick shorter leaves 167 and fails.
  EXPECT_TRUE(prepare_strum_material(two, 1, 0, kC, kG).feasible);
  const StrumMaterialContext late = context_of({{0, 0, 1000}, {1000, 1000, 167}}, 1167);
  EXPECT_FALSE(prepare_strum_material(late, 1, 0, kC, kG).feasible);
}

TEST(StrumMaterial, ContextTakesOneAnchorPerSoundingChord) {
  const sequencer::Song song = test::song(
      {chord("c1", "C", 0, kBar), chord("rest", "N.C.", kBar, kBar), chord("c2", "G", 2 * kBar, kBar)},
      3 * kBar);
  // The N.C. chord gets no span, so two anchors serve three chords, matched in order. The first
  // anchor differs from its chord's start at 0, which shows that the span keeps both values.
  const std::vector<std::uint64_t> anchors = {5, 2 * kBar};
  const StrumMaterialContext context = strum_material_context(song, {}, 200.0f, anchors);
  EXPECT_EQ(context.spans, (std::vector<StrumMaterialSpan>{{5, 0, kBar}, {2 * kBar, 2 * kBar, kBar}}));
  EXPECT_EQ(context.song_length, 3 * kBar);
  EXPECT_EQ(context.tempo_ceiling, 200.0f);
  // A wrong anchor count breaks a precondition and ends the process. EXPECT_DEATH runs the call in
  // a child process, so the remaining tests still run.
  EXPECT_DEATH((void)strum_material_context(song, {}, 200.0f, std::vector<std::uint64_t>{5}),
               "one anchor per sounding chord");
}

fret::VoicingCandidate candidate(const fret::PhysicalVoicing& v) {
  fret::VoicingCandidate c;
  c.voicing = v;
  c.fingering = fret::assign_fingers(v.states, true).value();
  return c;
}

TEST(HarmonicSpansFromChoice, CopiesTheChosenShapeOfEverySoundingChord) {
  sequencer::Song song = test::song(
      {chord("c1", "C", 0, kBar), chord("rest", "N.C.", kBar, kBar), chord("c2", "F", 2 * kBar, kBar)},
      4 * kBar);
  // The second section begins exactly where c2 ends, so a lookup by the chord's end would wrongly
  // find it. The chord's start alone decides.
  song.sections = {{.id = "verse", .label = "V", .start_tick = 0, .end_tick = kBar},
                   {.id = "late", .label = "L", .start_tick = 3 * kBar, .end_tick = 4 * kBar}};
  const fret::PhysicalVoicing f = voicing({1, 3, 3, 2, 1, 1});
  // An entry holds the candidates, the index of the chosen one and the exhausted-budget flag, with
  // no entry for the rest. Index 1 is chosen for the first chord so that taking the first
  // candidate would yield G and fail.
  const std::vector<fret::SpanMaterial> candidates = {
      {{candidate(kG), candidate(kC)}, 1, false},
      {{candidate(f)}, 0, true},
  };
  const std::vector<HarmonicSpan> spans = harmonic_spans_from_choice(song, candidates);
  ASSERT_EQ(spans.size(), 2u);

  EXPECT_EQ(spans[0].chord_id, "c1");
  EXPECT_EQ(spans[0].chord_symbol, "C");
  EXPECT_EQ(spans[0].section_id, std::optional<std::string>("verse"));
  EXPECT_EQ(spans[0].start_tick, 0u);
  EXPECT_EQ(spans[0].end_tick, kBar);
  EXPECT_EQ(spans[0].candidate_count, 2u);
  EXPECT_EQ(spans[0].candidate_index, 1u);
  EXPECT_EQ(spans[0].frets, kC.states);
  // A pitch is the open string plus the fret: 45 + 3 = 48, 50 + 2 = 52, 55, 59 + 1 = 60, 64. The
  // muted string has no pitch at all, which differs from a pitch of 0.
  const std::array<std::optional<std::uint8_t>, 6> c_pitches = {std::nullopt, 48, 52, 55, 60, 64};
  EXPECT_EQ(spans[0].pitches, c_pitches);
  EXPECT_EQ(spans[0].fingering, candidates[0].candidates[1].fingering.placements);
  EXPECT_FALSE(spans[0].barre.has_value());
  EXPECT_EQ(spans[0].budget_exhausted, 0);
  EXPECT_EQ(spans[0].voicing_context_index, 0u);

  EXPECT_EQ(spans[1].chord_id, "c2");
  EXPECT_FALSE(spans[1].section_id.has_value());  // no section holds its start
  EXPECT_EQ(spans[1].barre, candidates[1].candidates[0].fingering.barre);
  // Two empty barres would also compare equal, so the presence of one is asserted separately.
  ASSERT_TRUE(spans[1].barre.has_value());
  EXPECT_EQ(spans[1].budget_exhausted, 1);
  EXPECT_EQ(spans[1].end_tick, 3 * kBar);
}

}  // namespace
}  // namespace velloran::arranger
