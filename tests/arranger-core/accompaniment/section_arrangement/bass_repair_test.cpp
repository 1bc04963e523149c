#include "arranger-core/accompaniment/section_arrangement/bass_repair.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/section_arrangement/section_bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::bass_note;
using testing::mapped;
using testing::occurrence;
using testing::plain_song;
using testing::source_bass;

// Sources performed once each at tick 0, with their segments.
struct Fixture {
  sequencer::Song song = plain_song(38400);
  SourceBassMap sources;
  std::vector<MappedNote> notes;
  std::vector<TechniqueSegment> segments;

  void perform() {
    std::vector<sequencer::PerformedPart> occurrences;
    for (const auto& [key, source] : sources) occurrences.push_back(occurrence(key, key, 0));
    notes = map_occurrence_notes(sources, occurrences, true).value();
    segments = technique_segments(notes, sources).segments;
  }

  base::Result<bool, GenerationError> repair(RepairRequest request) {
    request.segments = segments;
    return repair_source_bass(song, sources, notes, request);
  }

  const BassEvent& realized(const std::string& key, std::size_t index) {
    return *sources.at(key).realized.at(index);
  }
};

TEST(MetricalNoteIds, CollectsNotesWithACopyOnABeat) {
  struct Case {
    sequencer::TimeSignature meter;
    std::uint64_t tick;
    bool metrical;
  };
  const std::vector<Case> cases = {
      {{4, 4}, 0, true},   {{4, 4}, 960, true},  {{4, 4}, 480, false},
      {{4, 4}, 4800, true}, {{6, 8}, 480, true},  {{6, 8}, 240, false},
      {{7, 16}, 240, true}, {{4, 4}, 38400, true},  // the end of the timeline is a position
  };
  for (const auto& c : cases) {
    auto song = plain_song(38400);
    song.time_signature = c.meter;
    const auto clock = planning_meter_clock(song).value();
    const std::vector notes = {mapped("s", 3, bass_note(c.tick, 10, 40))};
    const auto metrical = metrical_note_ids(clock, notes).value();
    EXPECT_EQ(metrical.contains(CanonicalNote{"s", 3}), c.metrical) << c.tick;
  }
}

TEST(MetricalNoteIds, OneCopyOnTheBeatMakesTheCanonicalNoteMetrical) {
  const auto clock = planning_meter_clock(plain_song(38400)).value();
  const std::vector notes = {mapped("a", 0, bass_note(480, 10, 40)),
                             mapped("a", 0, bass_note(3840, 10, 40)),
                             mapped("b", 1, bass_note(1440, 10, 40))};
  EXPECT_EQ(metrical_note_ids(clock, notes).value(), (std::set<CanonicalNote>{{"a", 0}}));
}

TEST(MetricalNoteIds, ReportsATickPastTheClock) {
  const auto clock = planning_meter_clock(plain_song(3840)).value();
  const std::vector notes = {mapped("a", 0, bass_note(3841, 10, 40))};
  EXPECT_EQ(metrical_note_ids(clock, notes).error(),
            GenerationError::options("range 3841..3841 is outside timeline 0..3840"));
}

TEST(PlanningMeterClock, CarriesTheSongErrorText) {
  auto song = plain_song(3840);
  song.time_signature = {4, 3};
  const auto clock = planning_meter_clock(song);
  ASSERT_FALSE(clock.has_value());
  EXPECT_TRUE(clock.error().is<GenerationError::Options>());
  EXPECT_TRUE(clock.error().display().starts_with(
      "invalid generation options: invalid song model: "))
      << clock.error().display();
}

TEST(IsWeakOrnament, OnlyUnaccentedOffBeatOrnamentsOfEditableSources) {
  struct Case {
    BassRole role;
    bool required;
    bool editable;
    bool metrical;
    bool weak;
  };
  const std::vector<Case> cases = {
      {BassRole::PassingTone, false, true, false, true},
      {BassRole::Approach, false, true, false, true},
      {BassRole::GhostNote, false, true, false, true},
      {BassRole::Root, false, true, false, false},
      {BassRole::Sustain, false, true, false, false},
      {BassRole::PassingTone, true, true, false, false},
      {BassRole::PassingTone, false, false, false, false},
      {BassRole::PassingTone, false, true, true, false},
  };
  for (const auto& c : cases) {
    SourceBassMap sources;
    sources["s"] = source_bass({bass_note(480, 100, 40, c.role, c.required)});
    sources["s"].editable = c.editable;
    std::set<CanonicalNote> metrical;
    if (c.metrical) metrical.insert({"s", 0});
    EXPECT_EQ(is_weak_ornament(sources, metrical, {"s", 0}), c.weak) << bass_role_name(c.role);
  }
}

TEST(RepairSourceBass, WithoutFreeRegisterOnlyGatesAndOmissionsMove) {
  Fixture f;
  f.sources["s"] = source_bass({bass_note(0, 960, 40, BassRole::Octave), bass_note(960, 960, 52)});
  f.perform();
  // Nothing to change: the present shifts are kept.
  EXPECT_EQ(f.repair({}).value(), false);

  // A witness asks for a shorter gate of the first note and +12 on it; the
  // register stays put, the gate follows.
  ProjectionMap projections = {{{"s", 0}, {{0, 900, 52}}}};
  EXPECT_EQ(f.repair({.projections = &projections}).value(), true);
  EXPECT_EQ(f.realized("s", 0).pitch, 40);
  EXPECT_EQ(f.realized("s", 0).duration, 900u);

  // Linked notes whose present shifts differ leave no common shift.
  f.sources["s"].realized[0]->pitch = 28;
  EXPECT_EQ(f.repair({}).value(), false);
}

TEST(RepairSourceBass, FollowsTheNearestProjectionWithFreeRegister) {
  Fixture f;
  f.sources["s"] = source_bass({bass_note(0, 960, 40), bass_note(960, 960, 43),
                                bass_note(1920, 960, 47)});
  f.perform();
  // Note 1 is projected +12 near the failure and -12 far from it.
  ProjectionMap projections = {{{"s", 1}, {{1, 960, 55}, {9, 960, 31}}}};
  EXPECT_EQ(f.repair({.projections = &projections, .failure_position = 1, .free_register = true})
                .value(),
            true);
  // 40 -> 55 would leap 15: the first note follows up an octave.
  EXPECT_EQ(f.realized("s", 0).pitch, 52);
  EXPECT_EQ(f.realized("s", 1).pitch, 55);
  EXPECT_EQ(f.realized("s", 2).pitch, 47);

  f.sources["s"].realized[1]->pitch = 43;
  EXPECT_EQ(f.repair({.projections = &projections, .failure_position = 9, .free_register = true})
                .value(),
            true);
  EXPECT_EQ(f.realized("s", 0).pitch, 40);
  EXPECT_EQ(f.realized("s", 1).pitch, 31);
  EXPECT_EQ(f.realized("s", 2).pitch, 35);
}

TEST(RepairSourceBass, ProjectionOutsideTheBassRangeIsNotTaken) {
  Fixture f;
  f.sources["s"] = source_bass({bass_note(0, 960, 45)});
  f.perform();
  ProjectionMap projections = {{{"s", 0}, {{0, 960, 57}}}};
  EXPECT_EQ(f.repair({.projections = &projections, .free_register = true}).value(), false);
  EXPECT_EQ(f.realized("s", 0).pitch, 45);
}

TEST(RepairSourceBass, ForcedShiftsRespectTheBassRangeAndPreservedSources) {
  struct Case {
    std::uint8_t pitch;
    std::int16_t shift;
    bool editable;
    bool changed;
    std::uint8_t realized;
  };
  const std::vector<Case> cases = {
      {40, 12, true, true, 52},  {40, 12, false, false, 40}, {52, 12, true, false, 52},
      {43, 12, true, true, 55},  {30, -12, true, false, 30}, {40, -12, true, true, 28},
      {40, 24, true, false, 40}, {31, 24, true, true, 55},   {40, 0, true, false, 40},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.sources["s"] = source_bass({bass_note(0, 960, c.pitch)});
    f.sources["s"].editable = c.editable;
    f.perform();
    const auto result =
        f.repair({.free_register = true, .forced_note = 0, .forced_shift = c.shift});
    EXPECT_EQ(result.value(), c.changed) << int(c.pitch) << " " << c.shift;
    EXPECT_EQ(f.realized("s", 0).pitch, c.realized) << int(c.pitch) << " " << c.shift;
  }
}

TEST(RepairSourceBass, ComponentWithAPreservedNoteKeepsItsRegister) {
  Fixture f;
  f.sources["a"] = source_bass({bass_note(0, 960, 40, BassRole::Octave)});
  f.sources["b"] = source_bass({bass_note(960, 960, 52)});
  f.sources["b"].editable = false;
  f.perform();
  ASSERT_EQ(f.segments.size(), 1u);
  ProjectionMap projections = {{{"a", 0}, {{0, 960, 28}}}, {{"b", 0}, {{1, 960, 40}}}};
  EXPECT_EQ(f.repair({.projections = &projections, .free_register = true}).value(), false);
  EXPECT_EQ(f.realized("a", 0).pitch, 40);
  EXPECT_EQ(f.realized("b", 0).pitch, 52);
  EXPECT_EQ(f.repair({.free_register = true, .forced_note = 0, .forced_shift = -12}).value(),
            false);
}

TEST(RepairSourceBass, GatesStayWithinTheBudget) {
  // 120 BPM at 960 ticks per quarter: a budget of 61 ticks.
  struct Case {
    std::uint64_t written;
    std::uint64_t projected;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {100, 50, true}, {100, 49, false}, {960, 899, true}, {960, 898, false}, {960, 1000, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.sources["s"] = source_bass({bass_note(0, c.written, 40), bass_note(1920, 100, 45)});
    f.perform();
    // Two copies project; the shorter one decides.
    ProjectionMap projections = {{{"s", 0}, {{0, c.projected + 7, 40}, {0, c.projected, 40}}}};
    const auto result = f.repair({.projections = &projections});
    if (c.accepted) {
      EXPECT_EQ(result.value(), true) << c.projected;
      EXPECT_EQ(f.realized("s", 0).duration, c.projected);
    } else {
      ASSERT_FALSE(result.has_value()) << c.projected;
      EXPECT_EQ(result.error(), GenerationError::options(
                                    "source s note 0 would exceed its original active-clock gate "
                                    "budget"));
    }
  }
}

TEST(RepairSourceBass, OmitsOnlyWeakOrnaments) {
  const auto build = [] {
    Fixture f;
    f.sources["s"] = source_bass({bass_note(0, 480, 40),
                                  bass_note(720, 240, 42, BassRole::PassingTone),
                                  bass_note(960, 240, 43, BassRole::PassingTone),
                                  bass_note(1200, 240, 45, BassRole::Approach, true)});
    f.perform();
    return f;
  };
  Fixture weak = build();
  EXPECT_EQ(weak.repair({.omit = {{"s", 1}}}).value(), true);
  EXPECT_FALSE(weak.sources["s"].realized[1].has_value());

  const std::string attack = "canonical repair attempted to omit a required or metrical bass attack";
  Fixture accented = build();  // written accent, off the beat
  EXPECT_EQ(accented.repair({.omit = {{"s", 3}}}).error(), GenerationError::options(attack));
  Fixture on_beat = build();  // an unaccented passing tone on the beat
  EXPECT_EQ(on_beat.repair({.omit = {{"s", 2}}}).error(), GenerationError::options(attack));

  Fixture realized = build();  // the written note is weak, the realized one is required
  realized.sources["s"].realized[1]->required = true;
  EXPECT_EQ(realized.repair({.omit = {{"s", 1}}}).error(),
            GenerationError::options("canonical repair attempted to omit a required note"));
}

TEST(RepairSourceBass, OmittingAnOrnamentThatHeldTheContourHasNoRegisterAssignment) {
  // Approach 41 resolves to 42 through the omitted passing tone; without it
  // the approach would lead to 50.
  Fixture f;
  f.sources["s"] = source_bass({bass_note(0, 240, 41, BassRole::Approach),
                                bass_note(240, 240, 42, BassRole::PassingTone),
                                bass_note(480, 480, 50)});
  f.perform();
  EXPECT_EQ(f.repair({.omit = {{"s", 1}}, .free_register = true}).value(), false);
}

TEST(RepairSourceBass, AChangeIsASuccessorOnlyWhileTheContourHolds) {
  // The witness shortens the last gate; the first two notes are an octave
  // apart, which an approach can never resolve by step.
  struct Case {
    BassRole first;
    bool successor;
  };
  for (const Case c : {Case{BassRole::Approach, false}, Case{BassRole::Root, true}}) {
    Fixture f;
    f.sources["s"] = source_bass({bass_note(0, 240, 40, c.first),
                                  bass_note(240, 480, 52, BassRole::Octave),
                                  bass_note(960, 480, 45)});
    f.perform();
    const ProjectionMap projections = {{{"s", 2}, {{2, 450, 45}}}};
    EXPECT_EQ(f.repair({.projections = &projections}).value(), c.successor)
        << static_cast<int>(c.first);
    EXPECT_EQ(f.realized("s", 2).duration, 450u);
  }
}

TEST(RepairSourceBass, AForcedShiftMovesItsNoteWhetherOrNotACandidateOffersIt) {
  struct Case {
    std::int16_t shift;
    std::uint8_t pitch;
  };
  for (const Case c : {Case{-12, 31}, Case{2, 45}, Case{12, 55}}) {
    Fixture f;
    f.sources["s"] = source_bass({bass_note(0, 240, 40), bass_note(240, 240, 43),
                                  bass_note(480, 480, 45)});
    f.perform();
    RepairLayouts layouts;  // shared, as the search shares them
    // A call that builds the unforced domains first, as the search's first
    // probe does.
    ASSERT_TRUE(
        f.repair({.free_register = true, .forced_note = 1, .forced_shift = 0, .layouts = &layouts})
            .has_value());
    EXPECT_EQ(f.repair({.free_register = true, .forced_note = 1, .forced_shift = c.shift,
                        .layouts = &layouts})
                  .value(),
              true)
        << c.shift;
    EXPECT_EQ(f.realized("s", 1).pitch, c.pitch) << c.shift;
  }
}

// Runs `request` on a fresh copy of `popped`, and on `shared` (holding the
// same realization) with the shared layouts and, when given, an undo; both
// must give the same answer, refusal text and realization. Gives the fresh
// call's answer.
base::Result<bool, GenerationError> repair_as_fresh_call(const Fixture& popped, Fixture& shared,
                                                         RepairRequest request,
                                                         const std::set<CanonicalNote>& metrical,
                                                         RepairLayouts& layouts,
                                                         RepairUndo* undo = nullptr) {
  Fixture fresh = popped;
  const auto expected = fresh.repair(request);
  request.metrical = &metrical;
  request.layouts = &layouts;
  request.undo = undo;
  const auto result = shared.repair(request);
  EXPECT_EQ(result.has_value(), expected.has_value());
  if (result && expected) {
    EXPECT_EQ(*result, *expected);
  } else if (!result && !expected) {
    EXPECT_EQ(result.error(), expected.error());
  }
  EXPECT_EQ(shared.sources, fresh.sources);
  return expected;
}

// The successors of one evaluation share their register layouts and the
// evaluation's metrical set; each must still repair exactly as a call that
// builds its own.
TEST(RepairSourceBass, SharedLayoutsRepairAsAFreshCallDoes) {
  Fixture start;
  // Two sources whose keys sort the other way round from their entry.
  start.sources["b"] = source_bass({bass_note(0, 480, 40, BassRole::Octave),
                                    bass_note(720, 240, 52, BassRole::PassingTone),
                                    bass_note(960, 480, 47, BassRole::Approach),
                                    bass_note(1440, 480, 45)});
  start.sources["a"] = source_bass({bass_note(0, 480, 45), bass_note(480, 240, 43, BassRole::Approach),
                                    bass_note(720, 240, 41, BassRole::GhostNote),
                                    bass_note(960, 960, 40)});
  start.perform();
  const auto clock = planning_meter_clock(start.song).value();
  const auto metrical = metrical_note_ids(clock, start.notes).value();
  const ProjectionMap projections = {{{"a", 1}, {{1, 200, 55}}}, {{"b", 2}, {{6, 400, 35}}}};

  std::vector<RepairRequest> requests = {
      {.projections = &projections, .failure_position = 2, .free_register = true},
      {.projections = &projections, .failure_position = 6},
      {.failure_position = 2, .free_register = true, .forced_note = 1, .forced_shift = -12},
      {.failure_position = 2, .free_register = true, .forced_note = 5, .forced_shift = 12},
      // A forced shift that no candidate offers.
      {.failure_position = 2, .free_register = true, .forced_note = 1, .forced_shift = 2},
      {.failure_position = 2, .free_register = true, .forced_note = 5, .forced_shift = -24},
      {.omit = {{"a", 2}}, .failure_position = 3, .free_register = true},
      {.omit = {{"b", 1}}, .failure_position = 3, .free_register = true},
      {.omit = {{"a", 2}, {"b", 1}}, .failure_position = 3},
      {.omit = {{"a", 3}}, .failure_position = 3, .free_register = true},
      {.projections = &projections, .failure_position = 0, .free_register = true},
  };
  // The layouts belong to one evaluation: one set of sources, reset to the
  // popped state before every successor, as the search does.
  RepairLayouts layouts;
  Fixture shared = start;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    for (auto& [key, source] : shared.sources) source.realized = start.sources.at(key).realized;
    const auto expected = repair_as_fresh_call(start, shared, requests[i], metrical, layouts);
    changed += expected && *expected ? 1 : 0;
  }
  EXPECT_GT(changed, 0u);
  // One per distinct omit set; the refused omission of a structural note
  // builds none.
  EXPECT_EQ(layouts.entries.size(), 4u);
}

// Runs each request on a fresh copy of `start`, and on one shared copy with
// shared layouts and an undo that puts the popped state back between calls,
// as the search does; both must give the same answer and realization.
// Counts the kept repairs and the refused ones that changed the sources.
std::pair<std::size_t, std::size_t> judge_as_fresh_calls(const Fixture& start,
                                                         const std::vector<RepairRequest>& requests) {
  const auto clock = planning_meter_clock(start.song).value();
  const auto metrical = metrical_note_ids(clock, start.notes).value();
  RepairLayouts layouts;
  layouts.track(start.notes, start.segments);
  RepairUndo undo;
  Fixture shared = start;
  std::size_t kept = 0;
  std::size_t refused_changes = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    Fixture fresh = start;
    const auto expected = fresh.repair(requests[i]);
    RepairRequest request = requests[i];
    request.metrical = &metrical;
    request.layouts = &layouts;
    request.undo = &undo;
    const auto result = shared.repair(request);
    EXPECT_EQ(result.has_value(), expected.has_value());
    if (!result || !expected) continue;
    EXPECT_EQ(*result, *expected);
    kept += *expected ? 1 : 0;
    refused_changes += !*expected && fresh.sources != start.sources ? 1 : 0;
    EXPECT_EQ(shared.sources, fresh.sources);
    undo.restore();
    EXPECT_EQ(shared.sources, start.sources);
  }
  return {kept, refused_changes};
}

// Successors that start from a realization keeping the contour check only
// the pairs they change; they must still refuse what a fresh call refuses,
// also a pair that no changed note ends and only an omission joins.
TEST(RepairSourceBass, UndoneSuccessorsJudgeTheContourAsAFreshCallDoes) {
  Fixture start;
  start.sources["s"] = source_bass({bass_note(0, 480, 40, BassRole::PassingTone),
                                    bass_note(600, 240, 45, BassRole::GhostNote),
                                    bass_note(960, 480, 47), bass_note(1440, 480, 50),
                                    bass_note(1920, 480, 43, BassRole::Approach)});
  start.sources.at("s").realized[2]->pitch = 59;
  start.sources.at("s").realized[3]->pitch = 62;
  start.perform();
  ASSERT_TRUE(contour_preserved(start.sources, start.notes, start.segments));
  const auto [kept, refused] = judge_as_fresh_calls(
      start, {
                 {.omit = {{"s", 1}}, .failure_position = 2},
                 {.omit = {{"s", 1}}, .failure_position = 2, .free_register = true},
                 {.failure_position = 2, .free_register = true, .forced_note = 2, .forced_shift = 0},
                 {.failure_position = 2, .free_register = true, .forced_note = 0, .forced_shift = 12},
                 {.failure_position = 2, .free_register = true, .forced_note = 4, .forced_shift = 24},
                 {.failure_position = 2, .free_register = true, .forced_note = 3, .forced_shift = -12},
             });
  EXPECT_EQ(kept, 4u);
  EXPECT_EQ(refused, 0u);

  // A preserved note that sounds an octave up keeps its pitch whatever the
  // solve assigns: omitting the ghost note between it and a passing tone
  // leaps from 40 to 59 where the written line steps 40 to 47.
  Fixture joined;
  joined.sources["a"] = source_bass({bass_note(0, 480, 40, BassRole::PassingTone),
                                     bass_note(600, 240, 45, BassRole::GhostNote)});
  joined.sources["b"] =
      source_bass({bass_note(960, 480, 47)}, BassTimbreKind::Finger, /*editable=*/false);
  joined.sources.at("b").realized[0]->pitch = 59;
  joined.perform();
  ASSERT_TRUE(contour_preserved(joined.sources, joined.notes, joined.segments));
  const auto [joined_kept, joined_refused] = judge_as_fresh_calls(
      joined, {{.omit = {{"a", 1}}, .failure_position = 1, .free_register = true},
               {.failure_position = 1, .free_register = true, .forced_note = 0, .forced_shift = 12}});
  EXPECT_EQ(joined_refused, 1u);
  EXPECT_EQ(joined_kept + joined_refused, 2u);
}

// With shared layouts a call with projections takes the other components'
// domains from the plain ones; its projected component must still come
// first in the assignment order, as in a fresh call: followed first, the
// projection an octave down takes the passing tone before it down too (a
// passing tone that steps keeps within a fifth).
TEST(RepairSourceBass, SharedLayoutsAssignTheProjectedComponentFirst) {
  Fixture start;
  start.sources["s"] =
      source_bass({bass_note(0, 480, 40, BassRole::PassingTone), bass_note(480, 480, 43)});
  start.perform();
  const ProjectionMap projections = {{{"s", 1}, {{1, 480, 31}}}};
  const RepairRequest request{
      .projections = &projections, .failure_position = 1, .free_register = true};
  Fixture fresh = start;
  ASSERT_EQ(fresh.repair(request).value(), true);
  EXPECT_EQ(fresh.realized("s", 0).pitch, 28);
  EXPECT_EQ(fresh.realized("s", 1).pitch, 31);

  RepairLayouts layouts;
  layouts.track(start.notes, start.segments);
  RepairUndo undo;
  Fixture shared = start;
  // A plain call of the same generation builds the plain domains first.
  RepairRequest plain{.failure_position = 1, .free_register = true, .forced_note = 0,
                      .forced_shift = 0};
  plain.layouts = &layouts;
  plain.undo = &undo;
  ASSERT_TRUE(shared.repair(plain).has_value());
  undo.restore();
  RepairRequest with_layouts = request;
  with_layouts.layouts = &layouts;
  with_layouts.undo = &undo;
  ASSERT_EQ(shared.repair(with_layouts).value(), true);
  EXPECT_EQ(shared.sources, fresh.sources);
}

// Calls with shared layouts decide the gate checks and present shifts of
// their unprojected components once per tracking generation: each
// generation here starts from another realization, and every call of it
// must still repair, refuse and log as a fresh call does.
TEST(RepairSourceBass, PlainCallsFollowTheRealizationOfEachGeneration) {
  Fixture start;
  // The approach and the note it resolves to form one register component.
  start.sources["s"] = source_bass({bass_note(0, 480, 34),
                                    bass_note(480, 480, 37, BassRole::Approach),
                                    bass_note(960, 480, 39), bass_note(1440, 480, 41)});
  start.sources["t"] = source_bass(
      {bass_note(1920, 480, 43, BassRole::Approach), bass_note(2400, 480, 44)},
      BassTimbreKind::Finger, /*editable=*/false);
  start.perform();
  struct Generation {
    std::string name;
    std::function<void(SourceBassMap&)> realize;
  };
  const std::vector<Generation> generations = {
      {"as written", [](SourceBassMap&) {}},
      // The whole line an octave up: a call that shifts by 12 keeps it.
      {"octave up",
       [](SourceBassMap& s) {
         for (auto& note : s.at("s").realized) note->pitch += 12;
       }},
      // Back as written: a shift of 12 now moves every note.
      {"as written again", [](SourceBassMap&) {}},
      // One note below half its written gate: every call that solves is
      // refused naming it.
      {"short gate", [](SourceBassMap& s) { s.at("s").realized[2]->duration = 200; }},
      // Mended, with the approach an octave up: its component has no one
      // present shift.
      {"mixed", [](SourceBassMap& s) { s.at("s").realized[1]->pitch = 49; }},
      // A preserved note's short gate is never checked.
      {"preserved short gate", [](SourceBassMap& s) { s.at("t").realized[0]->duration = 100; }},
      // A preserved approach an octave up leaps from where it should step:
      // every call starts from a broken contour that no repair mends.
      {"preserved approach leaps", [](SourceBassMap& s) { s.at("t").realized[0]->pitch = 55; }},
  };
  const ProjectionMap mend_gate = {{{"s", 2}, {{2, 480, 39}}}};
  const ProjectionMap octave_up = {{{"s", 3}, {{3, 480, 53}}}};
  const ProjectionMap short_projection = {{{"s", 3}, {{3, 300, 41}}}};
  const std::vector<RepairRequest> requests = {
      {.failure_position = 1},
      {.failure_position = 1, .free_register = true, .forced_note = 0, .forced_shift = 12},
      {.failure_position = 1, .free_register = true, .forced_note = 2, .forced_shift = 0},
      {.failure_position = 1, .free_register = true, .forced_note = 1, .forced_shift = 12},
      {.failure_position = 1, .free_register = true, .forced_note = 3, .forced_shift = 12},
      // A projection at the present pitch that only takes a gate over:
      // the short one it replaces is never checked.
      {.projections = &mend_gate, .failure_position = 2},
      {.projections = &mend_gate, .failure_position = 2, .free_register = true},
      // A projection an octave up.
      {.projections = &octave_up, .failure_position = 3, .free_register = true},
      {.projections = &octave_up, .failure_position = 0, .free_register = true,
       .forced_note = 0, .forced_shift = 12},
      // A projected gate below the budget is refused whatever the shifts.
      {.projections = &short_projection, .failure_position = 3, .free_register = true},
  };
  const auto clock = planning_meter_clock(start.song).value();
  const auto metrical = metrical_note_ids(clock, start.notes).value();
  RepairLayouts layouts;
  RepairUndo undo;
  Fixture shared = start;
  std::size_t changed = 0;
  std::size_t refused = 0;
  for (const auto& generation : generations) {
    Fixture popped = start;
    generation.realize(popped.sources);
    // The layouts keep the slots' places: only their contents change.
    for (auto& [key, source] : shared.sources) source.realized = popped.sources.at(key).realized;
    layouts.track(shared.notes, shared.segments);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(generation.name + " " + std::to_string(i));
      const auto expected =
          repair_as_fresh_call(popped, shared, requests[i], metrical, layouts, &undo);
      changed += expected && *expected ? 1 : 0;
      if (requests[i].projections == nullptr) refused += expected ? 0 : 1;
      if (requests[i].projections == &mend_gate) {
        EXPECT_TRUE(expected.has_value());
      }
      if (requests[i].projections == &short_projection) {
        ASSERT_FALSE(expected.has_value());
        // The earlier short gate is named first.
        EXPECT_EQ(expected.error().display(),
                  fmt::format("invalid generation options: source s note {} would exceed its "
                              "original active-clock gate budget",
                              generation.name == "short gate" ? 2 : 3));
      }
      undo.restore();
      EXPECT_EQ(shared.sources, popped.sources);
    }
  }
  EXPECT_GT(changed, 4u);
  // The short gate refuses every call without projections.
  EXPECT_EQ(refused, static_cast<std::size_t>(std::ranges::count(
                         requests, nullptr, &RepairRequest::projections)));
}

}  // namespace
}  // namespace velloran::arranger
