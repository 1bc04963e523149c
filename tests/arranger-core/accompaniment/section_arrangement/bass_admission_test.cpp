/*
 * Exercises the repair and admission of a song's bass, from the bookkeeping of repair states up to
 * whole arrangements. A source bass is written once and played at several occurrences, so a repair
 * to one canonical note shows in every copy. The early tests check how slot choices are captured,
 * costed, stacked, compared and trimmed, then how lines are cut into pieces and how the touch
 * lengthens notes. The later ones run the common-witness search and the full admission, where a
 * reference at the maximum clock goes in beside the plans and the repaired bass comes back in the
 * plans and as a performed line. Small random arrangements are finally compared with a brute-force
 * search.
 */
#include "arranger-core/accompaniment/section_arrangement/bass_admission.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/section_arrangement/section_bass_fixtures.hpp"
#include "arranger-core/accompaniment/performance/bass_touch.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/section_arrangement/bass_repair.hpp"
#include "arranger-core/accompaniment/section_arrangement/linked_group.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using testing::bass_note;
using testing::mapped;
using testing::occurrence;
using testing::plain_song;
using testing::source_bass;

// The state is a flat vector with one choice per slot, here in the order a0, a1, b0. An omitted
// slot still takes an entry, so positions in the vector always name the same slots.
TEST(RepairState, CapturesAndRestoresEverySlot) {
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 480, 40), bass_note(480, 480, 43)});
  sources["b"] = source_bass({bass_note(0, 960, 45)});
  auto& a = sources["a"].realized;
  a[0]->pitch = 52;
  a[0]->duration = 400;
  a[0]->velocity = 12;  // not part of the state: restored from the written note
  a[1].reset();
  // The note keeps its pitch of 45 here, but an unpitched slot is captured with pitch 0. Two
  // unpitched slots that differ only in a leftover pitch are therefore one state.
  sources["b"].realized[0]->pitched = false;

  const RepairStateVector state = capture_repair_state(sources);
  EXPECT_EQ(state, (RepairStateVector{{kRepairKeptPitched, 52, 400},
                                      {kRepairOmitted, 0, 0},
                                      {kRepairKeptUnpitched, 0, 960}}));

  // The copy goes back to the written notes first, so that everything the expectations find
  // changed must have come from the state and not from the copied slots.
  SourceBassMap restored = sources;
  for (auto& [key, source] : restored) source.realized.assign(source.written.begin(), source.written.end());
  apply_repair_state(restored, state);
  BassEvent expected = sources["a"].written[0];
  expected.pitch = 52;
  expected.duration = 400;
  EXPECT_EQ(restored["a"].realized[0], expected);
  EXPECT_FALSE(restored["a"].realized[1].has_value());
  EXPECT_FALSE(restored["b"].realized[0]->pitched);
  // Capturing again has to give the same vector, otherwise a state that was applied would no
  // longer be recognised as visited.
  EXPECT_EQ(capture_repair_state(restored), state);
}

// A semitone costs 1000 and a tick of shortening costs 1, capped at 999 per note. Shortening one
// gate is thus cheaper than moving a note by one semitone, and an octave at 12000 is far cheaper
// than the omission at 109000.
TEST(RepairState, CostsOmissionsSemitonesAndShortenedGates) {
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 480, 40), bass_note(480, 480, 43)});
  sources["b"] = source_bass({bass_note(0, 2000, 45)});
  EXPECT_EQ(repair_cost(sources), 0u);
  sources["a"].realized[0]->pitch = 52;     // 12 semitones
  sources["a"].realized[0]->duration = 470;  // 10 ticks shorter
  sources["a"].realized[1].reset();          // 100000 + 100 x 90
  // The gate loses 1990 ticks, of which 999 count. The four parts add up to 122009.
  sources["b"].realized[0]->duration = 10;   // capped at 999
  EXPECT_EQ(repair_cost(sources), 12000u + 10u + 109000u + 999u);
}

// A push captures the current slots together with the number of omissions, the failure position
// and the cost. It adds nothing when the same choices are already visited or stacked.
TEST(PushRepairState, SkipsVisitedAndStackedStates) {
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 480, 40), bass_note(480, 480, 42, BassRole::PassingTone)});
  VisitedRepairStates visited;
  std::vector<RepairState> stack;
  push_repair_state(sources, 3, visited, stack);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].omitted, 0u);
  EXPECT_EQ(stack[0].failure_position, 3u);
  EXPECT_EQ(stack[0].cost, 0u);
  // Only the choices identify a state: the failure position is now 5 instead of 3, yet the push is
  // still a duplicate, and the stacked entry is the one that stays.
  push_repair_state(sources, 5, visited, stack);
  EXPECT_EQ(stack.size(), 1u);

  sources["a"].realized[1].reset();
  visited.insert(capture_repair_state(sources));
  push_repair_state(sources, 5, visited, stack);
  EXPECT_EQ(stack.size(), 1u);
  // With the visited set emptied the same push goes through, which shows that the set alone held
  // it back.
  visited.clear();
  push_repair_state(sources, 5, visited, stack);
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[1].omitted, 1u);
  EXPECT_EQ(stack[1].cost, 109000u);
}

// The tracker pushes what push_repair_state pushes and applies what
// apply_repair_state applies, over random chains of changed slots: pitch,
// gate and pitch presence moves, omissions, a slot logged twice, a change
// put back within one call, and pops of stacked states.
TEST(RepairStateTracker, PushesAndAppliesAsTheWholeComputation) {
  SourceBassMap start;
  start["a"] = source_bass({bass_note(0, 480, 40), bass_note(480, 240, 42, BassRole::PassingTone),
                            bass_note(720, 240, 43, BassRole::Approach), bass_note(960, 960, 45)});
  // The empty source contributes no slots, so the slots of "c" must follow directly on those of
  // "a" when slots are numbered across sources.
  start["b"] = source_bass({});
  start["c"] = source_bass({bass_note(0, 960, 47), bass_note(960, 480, 35, BassRole::GhostNote),
                            bass_note(1440, 480, 38)});
  start.at("c").realized[1]->pitched = false;
  // A captured unpitched slot has pitch 0. The note is given that form from the start because the
  // sources are later compared whole, pitch included.
  start.at("c").realized[1]->pitch = 0;

  std::mt19937 random(38);
  // Needs n of at least 1, since n - 1 would wrap around for 0. The slots are never empty here,
  // and the stack is checked before it is picked from.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  SourceBassMap sources = start;
  RepairStateTracker tracker(sources);
  // These point into the realized vectors of the tracked sources, so those vectors must not be
  // resized while the loop runs. Resetting an optional keeps its slot in place.
  std::vector<std::optional<BassEvent>*> slots;
  for (auto& [key, source] : sources) {
    for (auto& slot : source.realized) slots.push_back(&slot);
  }
  VisitedRepairStates visited;
  std::vector<RepairState> stack;
  // The tracker is given the starting state before the first push, so its later pushes have a
  // known state to build on. The same state goes into the visited set, so a step that ends up
  // changing nothing is skipped.
  tracker.apply(capture_repair_state(sources));
  visited.insert(capture_repair_state(sources));
  // The control copy: it changes only through apply_repair_state, while the sources are changed by
  // hand, by the undo log and by the tracker.
  SourceBassMap whole = sources;
  std::size_t pushed = 0;
  std::size_t skipped = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    RepairUndo undo;
    // One to three changes are made, and the same slot may be picked more than once. Its log then
    // holds several old values, and the restore must end on the oldest.
    const std::size_t changes = 1 + pick(3);
    for (std::size_t k = 0; k < changes; ++k) {
      std::optional<BassEvent>& slot = *slots[pick(slots.size())];
      // Because an empty slot is passed over, an omission is the last change a slot can get within
      // one step. Its logged note may already carry earlier changes, which the entries in the
      // notes log then take back.
      if (!slot) continue;  // omissions are put back only by pops
      const int kind = static_cast<int>(pick(5));
      if (kind == 4) {
        // The note is copied into the log before the reset, as the slot has nothing left to copy
        // afterwards.
        undo.omitted.emplace_back(&slot, *slot);
        slot.reset();
        continue;
      }
      // The old pitch flag, pitch and gate are logged before any of them changes. Kind 3 relies on
      // this entry too: it logs a slot whose value stays the same.
      undo.notes.push_back({&slot, slot->pitched, slot->pitch, slot->duration});
      if (kind == 0) slot->pitch = static_cast<std::uint8_t>(28 + pick(28));
      if (kind == 1) slot->duration = 100 + pick(900);
      // The pitch is set together with the flag, so an unpitched slot holds 0 and one that turns
      // pitched again gets a playable 40.
      if (kind == 2) {
        slot->pitched = !slot->pitched;
        slot->pitch = slot->pitched ? 40 : 0;
      }
      // kind 3 logs the slot and leaves it as it was.
    }
    // The reference push works on a copy of the stack while the changes are still in the slots. It
    // has to come before the restore, after which there would be nothing new to capture.
    std::vector<RepairState> expected = stack;
    push_repair_state(sources, step, visited, expected);
    const std::size_t before = stack.size();
    tracker.push(undo, step, visited, stack);
    // The full stacks are compared, so omissions, failure position and cost must match as well as
    // the choices.
    ASSERT_EQ(stack, expected);
    ++(stack.size() > before ? pushed : skipped);
    undo.restore();
    // After the restore the sources must again equal the state applied last, which is the base for
    // the next step.
    ASSERT_EQ(sources, whole);

    if (pick(3) == 0 && !stack.empty()) {
      // The state is taken from anywhere in the stack, not just its end, so the next base may
      // differ from the present one in many slots, including omitted ones that come back.
      const std::size_t at = pick(stack.size());
      const RepairState popped = stack[at];
      stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(at));
      tracker.apply(popped.choices);
      apply_repair_state(whole, popped.choices);
      ASSERT_EQ(sources, whole);
      // A popped state has left the stack, so only the visited set can stop it from being pushed a
      // second time.
      visited.insert(popped.choices);
    }
  }
  // These bounds make sure that the 400 steps reached both outcomes often enough; a run that
  // nearly always pushed or nearly always skipped would prove little.
  EXPECT_GT(pushed, 50u);
  EXPECT_GT(skipped, 20u);
}

// An edit equals exactly the vector it spells out, whichever slots differ.
TEST(RepairStateEqual, ComparesAnEditWithTheVectorItSpellsOut) {
  // The base holds one unpitched and one omitted slot besides the pitched ones, so the edits below
  // also turn an omission back into a note.
  const RepairStateVector base = {{kRepairKeptPitched, 40, 480},
                                  {kRepairKeptUnpitched, 0, 240},
                                  {kRepairOmitted, 0, 0},
                                  {kRepairKeptPitched, 45, 960}};
  using Changes = std::vector<std::pair<std::size_t, RepairChoice>>;
  struct Case {
    std::string name;
    Changes changes;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"first", {{0, {kRepairKeptPitched, 52, 480}}}},
      {"last", {{3, {kRepairOmitted, 0, 0}}}},
      {"middle two", {{1, {kRepairKeptPitched, 40, 240}}, {2, {kRepairKeptUnpitched, 0, 100}}}},
      {"every slot",
       {{0, {kRepairOmitted, 0, 0}}, {1, {kRepairOmitted, 0, 0}}, {2, {kRepairOmitted, 0, 0}},
        {3, {kRepairOmitted, 0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepairStateVector spelled = base;
    for (const auto& [k, choice] : c.changes) spelled[k] = choice;
    // The edit points at the base instead of copying it, so the base must outlive it. It carries
    // the hash of the spelled-out vector, because a lookup in the visited set has to land where
    // that full vector is stored.
    const RepairStateEdit edit{&base, c.changes, RepairStateHash{}(spelled)};
    EXPECT_TRUE(RepairStateEqual{}(edit, spelled));
    EXPECT_TRUE(RepairStateEqual{}(spelled, edit));
    // Any one slot otherwise, or another length, is another state.
    for (std::size_t k = 0; k < spelled.size(); ++k) {
      RepairStateVector other = spelled;
      // One tick of gate is enough to make another state. The edit keeps its old hash and changes,
      // so the comparison has to look at every slot, including those it takes from the base.
      other[k].gate += 1;
      EXPECT_FALSE(RepairStateEqual{}(edit, other)) << k;
    }
    RepairStateVector longer = spelled;
    longer.push_back({kRepairOmitted, 0, 0});
    EXPECT_FALSE(RepairStateEqual{}(edit, longer));
    EXPECT_FALSE(RepairStateEqual{}(edit, RepairStateVector(spelled.begin(), spelled.end() - 1)));
    // The set stores full vectors, yet it can be asked with an edit directly, so a candidate need
    // not be spelled out just to learn that it was visited.
    VisitedRepairStates visited = {spelled};
    EXPECT_TRUE(visited.contains(edit));
  }
}

// The stack is ordered so that the best state lies at the back, where it is popped. State 1 has
// the latest failure, 9, and costs nothing, but its one omission puts it last. Among those without
// omissions, failure 7 comes before 3, and cost 10 before 90.
TEST(TrimRepairStack, PopsFewestOmissionsThenLatestFailureThenLowestCost) {
  // Each state is told apart by its one choice's gate.
  const auto state = [](std::uint64_t id, std::uint64_t omitted, std::uint64_t failure,
                        std::uint64_t cost) {
    return RepairState{{{kRepairKeptPitched, 40, id}}, omitted, failure, cost};
  };
  std::vector<RepairState> stack = {state(1, 1, 9, 0), state(2, 0, 3, 50), state(3, 0, 7, 90),
                                    state(4, 0, 7, 10), state(5, 0, 7, 10), state(6, 0, 3, 5)};
  trim_repair_stack(stack);
  std::vector<std::uint64_t> pops;
  while (!stack.empty()) {
    pops.push_back(stack.back().choices[0].gate);
    stack.pop_back();
  }
  // Equal in every key, the later push (5) pops first.
  EXPECT_EQ(pops, (std::vector<std::uint64_t>{5, 4, 3, 6, 2, 1}));

  // The omissions run 0, 1, 2, 0, 1, 2 and so on over 40 states, with every other key equal, so
  // only the omissions and the push order decide who stays within the frontier of 32.
  std::vector<RepairState> many;
  for (std::uint64_t i = 0; i < 40; ++i) many.push_back(state(i, i % 3, 0, 0));
  trim_repair_stack(many);
  ASSERT_EQ(many.size(), kBassRepairFrontier);
  // All 14 states without omissions and all 13 with one stay, and of those
  // with two the 5 pushed last; the latest push without omissions pops
  // first, the earliest kept push with two omissions last.
  EXPECT_EQ(std::ranges::count(many, 0u, &RepairState::omitted), 14);
  EXPECT_EQ(std::ranges::count(many, 1u, &RepairState::omitted), 13);
  EXPECT_EQ(std::ranges::count(many, 2u, &RepairState::omitted), 5);
  EXPECT_EQ(many.back().choices[0].gate, 39u);
  // States with two omissions have ids 2, 5, up to 38. The last five are 26, 29, 32, 35 and 38, so
  // 26 is the earliest one kept and lies at the bottom.
  EXPECT_EQ(many.front().choices[0].gate, 26u);
}

// A piece keeps at most one preserved note at each end as the fixed neighbour of its editable
// notes. In EPPPE the middle note belongs to no piece, in EPPEPE the pair is split between two
// pieces while the single P inside the second one does not cut, and a segment without editable
// notes gives no piece.
TEST(CutAtPreservedRuns, CutsAtRunsOfTwoOrMorePreservedNotes) {
  struct Case {
    std::string pattern;  // E editable, P preserved
    std::vector<std::vector<std::size_t>> pieces;
  };
  const std::vector<Case> cases = {
      {"EPE", {{0, 1, 2}}},
      {"EPPPE", {{0, 1}, {3, 4}}},
      {"PPE", {{1, 2}}},
      {"PP", {}},
      {"EPP", {{0, 1}}},
      {"EPPEPE", {{0, 1}, {2, 3, 4, 5}}},
      {"EPPPPE", {{0, 1}, {4, 5}}},
      {"EE", {{0, 1}}},
  };
  for (const auto& c : cases) {
    SourceBassMap sources;
    sources["e"] = source_bass({bass_note(0, 10, 40)});
    // The final false makes the source preserved; both sources are otherwise the same, so only
    // this flag can cause a cut.
    sources["p"] = source_bass({bass_note(0, 10, 40)}, BassTimbreKind::Pick, false);
    std::vector<MappedNote> notes;
    TechniqueSegment segment{{}, BassTimbreKind::Pick};
    for (std::size_t i = 0; i < c.pattern.size(); ++i) {
      notes.push_back(mapped(c.pattern[i] == 'E' ? "e" : "p", 0, bass_note(i * 10, 10, 40)));
      // Segments and pieces hold indexes into the mapped notes, not the notes themselves, so the
      // expected numbers are positions in the pattern.
      segment.notes.push_back(i);
    }
    const std::vector<TechniqueSegment> segments = {segment};
    const auto pieces = cut_at_preserved_runs(segments, notes, sources);
    std::vector<std::vector<std::size_t>> got;
    for (const auto& piece : pieces) {
      EXPECT_EQ(piece.technique, BassTimbreKind::Pick);
      got.push_back(piece.notes);
    }
    EXPECT_EQ(got, c.pieces) << c.pattern;
  }
}

// Notes are paired by index, as the starts differ between the two clocks: 100 and 200 in the first
// pass, 180 and 270 in the own notes. Pitch and omission come from the first pass; start and gate
// stay those of the own note.
TEST(NativeCandidateNotes, TakesTheFirstPassPitchesOntoTheOwnNotes) {
  SourceBass first = source_bass({bass_note(0, 100, 40), bass_note(100, 100, 42, BassRole::Approach),
                                  bass_note(200, 100, 43)});
  first.realized[0]->pitch = 52;
  first.realized[0]->duration = 60;  // the maximum-clock gate is not carried over
  first.realized[1].reset();
  const std::vector<BassEvent> own = {bass_note(0, 180, 40), bass_note(180, 90, 42, BassRole::Approach),
                                      bass_note(270, 200, 43)};
  const auto realized = native_candidate_notes(own, first);
  ASSERT_EQ(realized.size(), 3u);
  BassEvent expected = own[0];
  expected.pitch = 52;
  EXPECT_EQ(realized[0], expected);
  EXPECT_FALSE(realized[1].has_value());
  EXPECT_EQ(realized[2], own[2]);
}

// Two sources, "a" played from tick 3840 and "b" from 0; the song's first
// chord ends at 4320.
struct TouchFixture {
  sequencer::Song song = plain_song(15360);
  // The keys run a, b while the song plays b before a. The place where a source is first played
  // must therefore come from the occurrences, not from the order of the map.
  SourceBassMap sources;
  std::map<std::string, Accompaniment> plans;
  std::vector<sequencer::PerformedPart> occurrences = {occurrence("x", "b", 0),
                                                       occurrence("y", "a", 3840)};

  TouchFixture() {
    song.chords = {{.id = "c1", .symbol = "C", .source = "user", .start_tick = 0, .length_ticks = 4320},
                   {.id = "c2", .symbol = "F", .source = "user", .start_tick = 4320,
                    .length_ticks = 11040}};
    // Both sources hold the same notes, so any difference in their touched gates comes from where
    // they are played or from their options.
    for (const std::string key : {"a", "b"}) {
      sources[key] = source_bass({bass_note(0, 100, 40), bass_note(960, 100, 43)});
      plans[key].options.bass_touch_mode = kBassTouchConnected;
    }
  }
};

TEST(ApplySectionTouch, TouchesNotesWhereTheirSourceIsFirstPlayed) {
  TouchFixture f;
  // With no spacing asked for, the gap of 960 ticks gives 960 x 0.97 = 931.2, hence a gate of 931.
  apply_section_touch(f.song, f.occurrences, f.plans, f.sources, {});
  // "b" at 0: the next note lies in the same chord, so the first connects
  // up to 97 % of the gap.
  EXPECT_EQ(f.sources["b"].realized[0]->duration, 931u);
  EXPECT_EQ(f.sources["b"].realized[0]->articulation, BassArticulation::Legato);
  // The touch works on the gate; the start stays relative to the source, even for "a", which is
  // played from 3840.
  EXPECT_EQ(f.sources["b"].realized[0]->start, 0u);
  // "a" at 3840: its next note at 4800 lies past the chord end 4320.
  EXPECT_EQ(f.sources["a"].realized[0]->duration, 100u);
  EXPECT_EQ(f.sources["a"].realized[1]->start, 960u);
}

TEST(ApplySectionTouch, LeavesTheHandItsSpacingAndSkipsUntouchedSections) {
  TouchFixture f;
  // The omitted slot stands in the skipped section, to show that passing over it does not bring
  // the note back.
  f.sources["a"].realized[1].reset();
  f.plans["a"].options.skip_touch = true;
  // The spacing is keyed by source and note index. It leaves 460 ticks of the gap of 960, less
  // than the 931 a connected note would otherwise get, so the smaller length wins.
  apply_section_touch(f.song, f.occurrences, f.plans, f.sources, {{{"b", 0}, 500}});
  EXPECT_EQ(f.sources["b"].realized[0]->duration, 460u);  // 960 - 500
  EXPECT_EQ(f.sources["a"].realized[0], f.sources["a"].written[0]);
  EXPECT_FALSE(f.sources["a"].realized[1].has_value());

  // Each source is kept from the touch by a different option, a locked bass for one and a touch
  // mode of none for the other, and either is enough alone.
  TouchFixture locked;
  locked.plans["b"].options.lock_bass = true;
  locked.plans["a"].options.bass_touch_mode = kBassTouchNone;
  apply_section_touch(locked.song, locked.occurrences, locked.plans, locked.sources, {});
  for (const std::string key : {"a", "b"}) {
    EXPECT_EQ(locked.sources[key].realized[0], locked.sources[key].written[0]) << key;
  }
}

// 120 BPM and 960 ticks per quarter: 1 ms is 1.92 ticks.
TEST(TouchSpacingMap, MeasuresTheHandShiftBetweenHandPositions) {
  const auto song = plain_song(38400);
  // A next note without a hand position gives the largest possible spacing, since no finite shift
  // can be measured to it.
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    BassTimbreKind technique;
    HandPositionMap positions;
    std::optional<std::uint64_t> spacing;  // none: no entry
  };
  // In each entry the first number is the hand position, the last the played fret, and the flag
  // tells whether the note is held. The shift is measured between positions, at 18 ms per fret for
  // Finger and 28 ms for Acoustic, and is 0 when the note is not held.
  const Case cases[] = {
      // Played frets 5 and 8 would need ceil(3 x 18 x 1.92) = 104.
      {"frets 5 to 8 under one position", BassTimbreKind::Finger,
       {{0, {5, 1, true, 5}}, {1, {5, 2, false, 8}}}, 0},
      {"one fret, positions 5 to 8", BassTimbreKind::Finger,
       {{0, {5, 1, true, 8}}, {1, {8, 2, false, 8}}}, 104},
      {"not held", BassTimbreKind::Finger, {{0, {5, 1, false, 5}}, {1, {8, 2, false, 8}}}, 0},
      // ceil(2 x 28 x 1.92) = 108.
      {"an acoustic hand, positions 3 to 5", BassTimbreKind::Acoustic,
       {{0, {3, 1, true, 3}}, {1, {5, 1, false, 5}}}, 108},
      {"no position for the next note", BassTimbreKind::Finger, {{0, {5, 1, true, 5}}}, kNever},
      {"a synthesised bass", BassTimbreKind::Synth,
       {{0, {5, 1, true, 5}}, {1, {8, 2, false, 8}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceBassMap sources;
    sources["a"] = source_bass({bass_note(0, 400, 40), bass_note(480, 400, 45)}, c.technique);
    const std::vector notes = {mapped("a", 0, sources["a"].written[0]),
                               mapped("a", 1, sources["a"].written[1])};
    BassSpacingMap expected;
    // Zero spacing and no entry are different results: a hand that need not move gets a 0, while
    // the synthesised bass has no hand and gets no entry at all. The second note has no successor
    // and so never appears.
    if (c.spacing) expected[{"a", 0}] = *c.spacing;
    EXPECT_EQ(touch_spacing_map(song, notes, sources, c.positions), expected);
  }
}

TEST(TouchSpacingMap, KeepsTheLargestShiftOverOccurrencesWithinOneSource) {
  const auto song = plain_song(38400);
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 400, 40), bass_note(480, 400, 45)});
  sources["b"] = source_bass({bass_note(0, 400, 40)});
  // Played a a b a: a1 -> a0 across the two copies of a is one source's
  // line; a1 -> b0 and b0 -> a0 change source and count for neither.
  std::vector<MappedNote> notes;
  // The positions below are keyed by index in this list: 0 and 1 are the first copy of "a", 2 and
  // 3 the second, 4 is "b" and 5 the last "a".
  for (const std::uint64_t start : {0, 3840}) {
    for (std::uint64_t k = 0; k < 2; ++k) {
      // The note is copied before its start is moved, so the source keeps its relative starts
      // while the mapped note lies at its place in the song.
      BassEvent note = sources["a"].written[k];
      note.start += start;
      notes.push_back(mapped("a", k, note));
    }
  }
  BassEvent b = sources["b"].written[0];
  b.start = 7680;
  notes.push_back(mapped("b", 0, b));
  BassEvent last = sources["a"].written[0];
  last.start = 11520;
  notes.push_back(mapped("a", 0, last));
  // a0 -> a1: positions 5 to 6 need ceil(18 x 1.92) = 35 in the first copy
  // and positions 1 to 5 ceil(72 x 1.92) = 139 in the second (its frets 1
  // and 8 would need 242). a1 -> a0: positions 6 to 1, ceil(90 x 1.92) = 173.
  const HandPositionMap positions = {{0, {5, 1, true, 5}}, {1, {6, 1, true, 6}},
                                     {2, {1, 1, true, 1}}, {3, {5, 2, true, 8}},
                                     {4, {1, 1, true, 1}}, {5, {5, 1, true, 5}}};
  // "b" has no entry: its only successor belongs to "a". Had that step counted, positions 1 to 5
  // would have given it 139.
  const BassSpacingMap expected = {{{"a", 0}, 139}, {{"a", 1}, 173}};
  EXPECT_EQ(touch_spacing_map(song, notes, sources, positions), expected);
}

// A section plan of a revision-4 catalog style, so its bass may be repaired.
Accompaniment catalog_plan(std::vector<BassEvent> bass) {
  Accompaniment plan;
  // Any catalog style will do, so the first is taken; front() needs the catalog to hold at least
  // one. A plan without a manifest has its bass left as written, which a later test uses.
  plan.style_manifest = builtin_style_manifests().front();
  plan.bass_events = std::move(bass);
  return plan;
}

std::vector<BassEvent> quarter_roots(const std::vector<std::uint8_t>& pitches,
                                     std::uint64_t gate = 480) {
  std::vector<BassEvent> notes;
  // Notes start 960 ticks apart, so four of them fill a section of 3840. The default gate of 480
  // leaves half of each step free, which gives the touch room to lengthen.
  for (std::size_t i = 0; i < pitches.size(); ++i) notes.push_back(bass_note(i * 960, gate, pitches[i]));
  return notes;
}

// The strict fingering of a whole performed line on the electric hand.
bool plays_exactly(const sequencer::Song& song, std::vector<BassEvent> line) {
  // The line is taken by value, so these marks do not reach the caller's notes. Together with the
  // check for dropped notes they make a fingering count only when it plays the whole line.
  for (auto& note : line) note.required = true;
  const BassHandPolicy policy{30, 60, 8, 18, 4, 12, BassTechnique::Fingerstyle, false};
  // The tempo comes from the song, so a caller tests the maximum tempo by passing a copy of the
  // song with its tempo raised.
  const auto solved = solve_bass_fretboard(policy, song, line, 0, 100, true, song.tempo_bpm);
  return solved.has_value() && solved->dropped.empty();
}

// Every performed copy of a canonical note plays one pitch.
bool one_pitch_per_canonical_note(const SourceBassMap& sources,
                                  std::span<const sequencer::PerformedPart> occurrences) {
  const auto notes = map_occurrence_notes(sources, occurrences, true).value();
  std::map<CanonicalNote, std::uint8_t> pitch;
  for (const auto& n : notes) {
    // The first copy met sets the pitch and try_emplace leaves it alone afterwards, so each later
    // copy is compared with the first.
    const auto [entry, first] = pitch.try_emplace(n.canonical(), n.note.pitch);
    if (!first && entry->second != n.note.pitch) return false;
  }
  return true;
}

SourceBassMap sources_of(const std::map<std::string, Accompaniment>& plans) {
  SourceBassMap sources;
  // Sources are rebuilt from what the plans hold now. Notes omitted by the admission are gone from
  // the plans, so the indexes here count only the notes that were kept.
  for (const auto& [key, plan] : plans) sources[key] = source_bass(plan.bass_events);
  return sources;
}

// A line that already plays is accepted as it is in either pass: no repair is noted, the sources
// stay equal, and four notes at two occurrences give eight hand positions.
TEST(SearchCommonBassWitness, AdmitsAPlayableLineAtOnce) {
  SourceBassMap sources;
  sources["a"] = source_bass(quarter_roots({40, 43, 45, 47}));
  const SourceBassMap before = sources;
  const std::vector occurrences = {occurrence("v", "a", 0, 0), occurrence("v", "a", 3840, 1)};
  for (const bool first_pass : {true, false}) {
    const auto witness = search_common_bass_witness(plain_song(7680), occurrences, false, sources,
                                                    first_pass);
    ASSERT_TRUE(witness.has_value()) << witness.error().display();
    EXPECT_TRUE(witness->notes.empty());
    EXPECT_EQ(witness->positions.size(), 8u);
    EXPECT_EQ(sources, before);
  }
}

TEST(SearchCommonBassWitness, ExhaustsAfterOneStateWhenNoRepairChangesAnything) {
  // Two roots 10 ticks apart: no hand attacks that fast and nothing may go.
  SourceBassMap sources;
  // Both notes are roots, which may not be omitted, and shortening a gate does not move the second
  // attack away from tick 10. The search is left with its starting state.
  sources["a"] = source_bass({bass_note(0, 5, 40), bass_note(10, 470, 43)});
  const auto song = plain_song(3840);
  const std::vector occurrences = {occurrence("v", "a", 0)};
  const auto result = search_common_bass_witness(song, occurrences, true, sources, false);
  ASSERT_FALSE(result.has_value());

  // The reason is the last failure of the only state.
  const auto notes = map_occurrence_notes(sources, occurrences, true).value();
  // This rebuilds the line as the search tries it last: every note required and each gate cut to
  // the shortest the budget admits. Its failure supplies the expected text, so the message is tied
  // to the fretboard's own reason and not to a copied string.
  std::vector<BassEvent> relaxed;
  for (const auto& n : notes) {
    BassEvent event = n.note;
    event.required = true;
    event.duration = shortest_admitted_gate(event.duration, bass_gate_budget(song));
    relaxed.push_back(event);
  }
  const auto failure = realize_group_line(song, BassTimbreKind::Finger, relaxed, false).error();
  ASSERT_EQ(failure.event, 1u);
  EXPECT_EQ(result.error(),
            GenerationError::locked_accompaniment(
                "source-canonical bass admission has no common witness after 1 states (limit "
                "128, frontier 32); Finger at mapped note 1: " +
                failure.text + "; " + describe_mapped_window(notes, sources, 1)));
  // The error's text is plain, and display() puts the general prefix in front of it. The first 41
  // characters reach just into the text itself.
  EXPECT_EQ(result.error().display().substr(0, 41), "locked accompaniment is incompatible: sou");
}

TEST(SearchCommonBassWitness, NamesPreservedSourcesTheFingeringWouldHaveToChange) {
  // "b" leaps 14 down into a required approach of "a", which resolves into
  // the preserved "c" and so cannot move; only the preserved notes could.
  SourceBassMap sources;
  // An octave up, 53 would ease the step from 55 but would no longer resolve by a semitone into
  // the 40 of "c". Being required, the note cannot be omitted either.
  sources["a"] = source_bass({bass_note(0, 480, 41, BassRole::Approach, true)});
  sources["b"] = source_bass({bass_note(0, 480, 55)}, BassTimbreKind::Finger, false);
  sources["c"] = source_bass({bass_note(0, 480, 40)}, BassTimbreKind::Finger, false);
  const std::vector occurrences = {occurrence("x", "b", 0, 0, 960), occurrence("y", "a", 960, 0, 960),
                                   occurrence("z", "c", 1920, 0, 960)};
  const auto result = search_common_bass_witness(plain_song(3840), occurrences, true, sources, true);
  ASSERT_FALSE(result.has_value());
  const std::string text = result.error().display();
  // The compared prefix stops at the opening of the list, so the test does not fix which preserved
  // source is named first.
  EXPECT_TRUE(text.starts_with("locked accompaniment is incompatible: source-canonical bass "
                               "admission has no common witness after 1 states (limit 128, "
                               "frontier 32); preserved/locked sources: [\""))
      << text;
  // The described window must point at note 0 of "a" at tick 960, the place where the line gets
  // stuck.
  EXPECT_NE(text.find("*a:0@960"), std::string::npos) << text;
}

// This is the same line that fails as an editable source. Preserved, it passes with no positions,
// so a witness from this search says nothing about whether preserved notes alone can be played.
TEST(SearchCommonBassWitness, WithoutEditableSourcesNothingIsChecked) {
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 5, 40), bass_note(10, 470, 43)}, BassTimbreKind::Finger,
                             false);
  const std::vector occurrences = {occurrence("v", "a", 0)};
  for (const bool first_pass : {true, false}) {
    const auto witness =
        search_common_bass_witness(plain_song(3840), occurrences, true, sources, first_pass);
    ASSERT_TRUE(witness.has_value());
    EXPECT_TRUE(witness->positions.empty());
  }
}

TEST(SearchCommonBassWitness, ReportsTheMeterClockOfThePlanningSong) {
  SourceBassMap sources;
  sources["a"] = source_bass(quarter_roots({40}));
  auto song = plain_song(3840);
  // The planning clock refuses this meter. The search must hand that error on unchanged instead of
  // reporting a failed fingering.
  song.time_signature = {4, 3};
  const auto result =
      search_common_bass_witness(song, std::vector{occurrence("v", "a", 0)}, true, sources, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), planning_meter_clock(song).error());
}

// A reference is the same bass at the maximum clock. The note count is compared first, then the
// notes one by one, and the message gives the index of the differing note. Gates are not among the
// cases, as they may differ between the clocks.
TEST(AdmitSectionBass, ChecksTheReferencesBeforeAnySearch) {
  const auto written = quarter_roots({40, 43, 45});
  struct Case {
    std::function<void(std::vector<BassEvent>&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](auto& r) { r.push_back(r.back()); }, "source a: reference changes note count"},
      {[](auto& r) { r.pop_back(); }, "source a: reference changes note count"},
      {[](auto& r) { r[1].start += 1; }, "source a: maximum clock changes written note 1"},
      {[](auto& r) { r[2].chord = "other"; }, "source a: maximum clock changes written note 2"},
      {[](auto& r) { r[0].section.reset(); }, "source a: maximum clock changes written note 0"},
      {[](auto& r) { r[1].pitch = 41; }, "source a: maximum clock changes written note 1"},
      {[](auto& r) { r[1].pitched = false; }, "source a: maximum clock changes written note 1"},
      {[](auto& r) { r[2].required = true; }, "source a: maximum clock changes written note 2"},
      {[](auto& r) { r[2].role = BassRole::Fifth; }, "source a: maximum clock changes written note 2"},
      {[](auto& r) { r[0].articulation = BassArticulation::Pick; },
       "source a: maximum clock changes written note 0"},
      {[](auto& r) { r[1].velocity = 91; }, "source a: maximum clock changes written note 1"},
  };
  for (const auto& c : cases) {
    std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(written)}};
    std::map<std::string, std::vector<BassEvent>> references = {{"a", written}};
    // Only the reference is altered; the plan keeps the written notes, and the check after the
    // refusal confirms that a failed admission leaves them alone.
    c.change(references["a"]);
    const auto result = admit_section_bass(plain_song(3840), std::vector{occurrence("v", "a", 0)},
                                           true, plans, 200.0f, references);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), GenerationError::options(c.text));
    EXPECT_EQ(plans["a"].bass_events, written);
  }

  std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(written)}};
  const auto missing = admit_section_bass(plain_song(3840), std::vector{occurrence("v", "a", 0)},
                                          true, plans, 200.0f, {});
  EXPECT_EQ(missing.error(), GenerationError::options("missing maximum-clock source reference"));
}

// The touch sets the articulation per clock (a connected Finger note turns
// Legato at one tempo and not at the other); only its pick attack and the
// Part's fields are the written note, so these references are admitted.
TEST(AdmitSectionBass, TheReferenceMayDifferInWhatTheTouchSets) {
  const auto written = quarter_roots({40, 43, 45});
  const std::vector<std::function<void(std::vector<BassEvent>&)>> changes = {
      [](auto& r) { r[0].articulation = BassArticulation::Legato; },
      [](auto& r) { r[1].articulation = BassArticulation::PalmMute; },
      [](auto& r) { r[2].articulation = BassArticulation::Sustain; },
      [](auto& r) { r[0].energy = 3; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(written)}};
    std::map<std::string, std::vector<BassEvent>> references = {{"a", written}};
    // Each case changes one field of one note, so a refusal would point at exactly one field being
    // compared too strictly.
    changes[i](references["a"]);
    const auto result = admit_section_bass(plain_song(3840), std::vector{occurrence("v", "a", 0)},
                                           true, plans, 200.0f, references);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // The reference only takes part in the check: its articulation or energy must not leak into
    // the plan.
    EXPECT_EQ(plans["a"].bass_events, written);
  }
}

TEST(AdmitSectionBass, PlayableSourcesPassUnchangedAndGatesMayDifferInTheReference) {
  const auto written = quarter_roots({40, 43, 45, 47});
  std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(written)},
                                                {"b", catalog_plan(quarter_roots({45, 43}))}};
  // The gates of "a" are 300 at the maximum clock and 480 in the plan. The performed line must
  // carry the plan's 480.
  std::map<std::string, std::vector<BassEvent>> references = {
      {"a", quarter_roots({40, 43, 45, 47}, 300)}, {"b", quarter_roots({45, 43})}};
  const std::vector occurrences = {occurrence("x", "a", 0), occurrence("y", "b", 3840)};
  const auto admission =
      admit_section_bass(plain_song(7680), occurrences, false, plans, 240.0f, references);
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  EXPECT_TRUE(admission->notes.empty());
  EXPECT_EQ(plans["a"].bass_events, written);
  // Four notes of "a" come first, then two of "b", so index 4 is the first note of "b", moved to
  // 3840 and with its section named after the occurrence "y".
  ASSERT_EQ(admission->performed.size(), 6u);
  EXPECT_EQ(admission->performed[4].start, 3840u);
  EXPECT_EQ(admission->performed[4].section, "performance-section:y:1");
  EXPECT_EQ(admission->performed[0].duration, 480u);
}

TEST(AdmitSectionBass, RepairedBassHasOneFingeringCommonToEveryLinkedCopy) {
  // "b" ends on 55; the second copy of "a" starts 15 semitones lower, beyond
  // the hand's leap. "b" belongs to no catalog style and stays as written.
  const auto a = quarter_roots({40, 45, 47, 48});
  const auto b = quarter_roots({55, 53, 52, 55});
  std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(a)}, {"b", catalog_plan(b)}};
  // Without a catalog style "b" may not be repaired, which leaves "a" as the only place where the
  // leap can be removed.
  plans["b"].style_manifest.reset();
  const std::map<std::string, std::vector<BassEvent>> references = {{"a", a}, {"b", b}};
  const std::vector occurrences = {occurrence("a1", "a", 0), occurrence("b", "b", 3840),
                                   occurrence("a2", "a", 7680)};
  const auto song = plain_song(11520);
  {
    // First shows that the written line really cannot be played, otherwise the admission below
    // could succeed without repairing anything.
    const auto unrepaired = sources_of(plans);
    const auto notes = map_occurrence_notes(unrepaired, occurrences, true).value();
    std::vector<BassEvent> line;
    for (const auto& n : notes) line.push_back(n.note);
    ASSERT_FALSE(plays_exactly(song, line));
  }

  const auto admission = admit_section_bass(song, occurrences, false, plans, 240.0f, references);
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  EXPECT_EQ(plans["b"].bass_events, b);
  ASSERT_EQ(plans["a"].bass_events.size(), 4u);
  // Raising the first note from 40 to 52 turns the drop of 15 semitones from 55 into one of 3. The
  // first copy gets the same 52, although nothing comes before it there, because both copies share
  // the note.
  EXPECT_EQ(plans["a"].bass_events[0].pitch, 52);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(plans["a"].bass_events[i], a[i]);

  const auto repaired = sources_of(plans);
  EXPECT_TRUE(one_pitch_per_canonical_note(repaired, occurrences));
  EXPECT_TRUE(plays_exactly(song, admission->performed));
  // The admission was asked for up to 240 BPM, so one performed line must play at the song's own
  // tempo and at that maximum.
  auto fastest = song;
  fastest.tempo_bpm = 240.0f;
  EXPECT_TRUE(plays_exactly(fastest, admission->performed));
}

TEST(AdmitSectionBass, ListsTheFirstSixteenOmittedOrnaments) {
  // Twenty roots, each followed 10 ticks later by a passing tone no hand can
  // attack that soon.
  std::vector<BassEvent> written;
  // Roots take the even indexes and passing tones the odd ones, 1 to 39. All 20 passing tones go,
  // but the message stops at the sixteenth, index 31, while its count still says 20.
  for (std::uint64_t i = 0; i < 20; ++i) {
    written.push_back(bass_note(i * 960, 5, 40));
    written.push_back(bass_note(i * 960 + 10, 100, 42, BassRole::PassingTone));
  }
  std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(written)}};
  const auto admission = admit_section_bass(plain_song(19200), std::vector{occurrence("v", "a", 0)},
                                            true, plans, 240.0f, {{"a", written}});
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  EXPECT_EQ(admission->notes,
            (std::vector<std::string>{
                "Bass source a: omitted 20 weak source ornaments (first indices [1, 3, 5, 7, 9, "
                "11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31]) for a common linked-copy fingering; "
                "required arrivals remain present."}));
  ASSERT_EQ(plans["a"].bass_events.size(), 20u);
  for (const auto& note : plans["a"].bass_events) EXPECT_EQ(note.role, BassRole::Root);
  ASSERT_EQ(admission->performed.size(), 20u);
  // The remaining roots keep their starts; the space left by the omitted notes is not closed up.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(admission->performed[i].start, i * 960);
}

TEST(AdmitSectionBass, AppliesTheSectionTouchAfterBothPasses) {
  const auto written = quarter_roots({40, 43, 45, 47});
  std::map<std::string, Accompaniment> plans = {{"a", catalog_plan(written)}};
  plans["a"].options.bass_touch_mode = kBassTouchConnected;
  // The second copy starts exactly where the first one ends, yet the touch is written into the
  // shared source, so it must suit both copies.
  const std::vector occurrences = {occurrence("v", "a", 0, 0), occurrence("v", "a", 3840, 1)};
  const auto admission =
      admit_section_bass(plain_song(7680), occurrences, false, plans, 240.0f, {{"a", written}});
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  const auto& touched = plans["a"].bass_events;
  ASSERT_EQ(touched.size(), 4u);
  // A connected note grows past its written gate of 480 but stays short of the next attack 960
  // ticks later.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GT(touched[i].duration, 480u) << i;
    EXPECT_LT(touched[i].duration, 960u) << i;
    EXPECT_EQ(touched[i].velocity, 83) << i;
  }
  EXPECT_EQ(touched[3], written[3]);  // the last note has nothing to connect to
  // The performed line is checked against the plans with index i % 4, so both copies must carry
  // the touched gate and not the written one.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(admission->performed[i].duration, touched[i % 4].duration) << i;
  }
}

// Whenever no choice of octave shifts and weak-ornament omissions plays every
// linked copy at the maximum tempo, the admission fails; whenever it
// succeeds, its bass plays exactly, one pitch per canonical note.
TEST(AdmitSectionBass, AgreesWithExhaustiveSearchOnSmallArrangements) {
  std::mt19937 random(11);
  // Root is listed twice, so a third of the draws are roots. Passing tones and approaches give the
  // search something it may omit.
  const std::vector<BassRole> roles = {BassRole::Root, BassRole::Root, BassRole::Fifth,
                                       BassRole::PassingTone, BassRole::Approach, BassRole::Octave};
  const float maximum_tempo = 240.0f;
  int admitted = 0;
  int refused = 0;
  for (int round = 0; round < 40; ++round) {
    std::map<std::string, std::vector<BassEvent>> written;
    for (const std::string key : {"a", "b"}) {
      const std::size_t count = 2 + random() % 2;
      for (std::size_t i = 0; i < count; ++i) {
        // Starts within a source are at least 360 ticks apart and gates at most 239, so notes
        // never overlap. The latest possible end, 1080 + 239 = 1319, stays within the 1920 ticks
        // of an occurrence.
        const std::uint64_t start = i * 480 + (random() % 2) * 120;
        written[key].push_back(bass_note(start, 100 + random() % 140,
                                         static_cast<std::uint8_t>(28 + random() % 28),
                                         roles[random() % roles.size()], random() % 4 == 0));
      }
    }
    std::vector<sequencer::PerformedPart> occurrences;
    for (std::uint64_t k = 0; k < 3; ++k) {
      // One source may be drawn for all three occurrences. The other then has no performed copy
      // but still stays in the plans.
      const std::string key = random() % 2 == 0 ? "a" : "b";
      occurrences.push_back(occurrence(fmt::format("s{}", k), key, k * 1920, 0, 1920));
    }
    const auto song = plain_song(5760);
    auto fastest = song;
    fastest.tempo_bpm = maximum_tempo;

    // Exhaustive: every shift in range and every weak-ornament omission, at
    // the shortest gate the budget admits.
    SourceBassMap candidate;
    for (const auto& [key, notes] : written) candidate[key] = source_bass(notes);
    const auto clock = planning_meter_clock(fastest).value();
    // The metrical notes are found while the candidate still holds every written note, before the
    // search starts to move or empty its slots.
    const auto metrical = metrical_note_ids(
        clock, map_occurrence_notes(candidate, occurrences, true).value()).value();
    std::vector<CanonicalNote> canonical;
    for (const auto& [key, notes] : written) {
      for (std::size_t i = 0; i < notes.size(); ++i) canonical.push_back({key, i});
    }
    // The budget is taken at the maximum tempo, the same tempo at which the exhaustive line is
    // later tried.
    const std::uint64_t budget = bass_gate_budget(fastest);
    bool exists = false;
    // Tries each canonical note in turn, changing the shared candidate in place, and stops as soon
    // as one complete choice plays. All copies read the same slot, so a choice applies to every
    // occurrence at once.
    const std::function<void(std::size_t)> search = [&](std::size_t c) {
      if (exists) return;
      if (c == canonical.size()) {
        const auto notes = map_occurrence_notes(candidate, occurrences, true).value();
        const auto segments = technique_segments(notes, candidate).segments;
        // The contour must survive as well. Such a choice is turned down before the costlier
        // fingering is tried.
        if (!contour_preserved(candidate, notes, segments)) return;
        std::vector<BassEvent> line;
        for (const auto& n : notes) line.push_back(n.note);
        exists = plays_exactly(fastest, line);
        return;
      }
      const BassEvent& note = written[canonical[c].source][canonical[c].index];
      auto& slot = candidate[canonical[c].source].realized[canonical[c].index];
      // The range 28 to 55 spans 27 semitones, so no shift beyond two octaves could stay inside
      // it. A written 40 gives 40, 28 and 52, while 16 and 64 are passed over.
      for (const int shift : {0, -12, 12, -24, 24}) {
        const int pitch = note.pitch + shift;
        if (pitch < 28 || pitch > 55) continue;
        // Each try starts again from the written note, so shifts do not add up and an earlier try
        // leaves nothing behind.
        slot = note;
        slot->pitch = static_cast<std::uint8_t>(pitch);
        slot->duration = shortest_admitted_gate(note.duration, budget);
        search(c + 1);
      }
      if (is_weak_ornament(candidate, metrical, canonical[c])) {
        slot.reset();
        search(c + 1);
      }
      // Puts the written note back before returning, so that the next choice for an earlier note
      // does not meet a slot left shifted or empty.
      slot = note;
    };
    search(0);

    std::map<std::string, Accompaniment> plans;
    for (const auto& [key, notes] : written) plans[key] = catalog_plan(notes);
    // The written notes serve as their own references, so the reference check passes and the
    // result depends on the search alone.
    const auto admission =
        admit_section_bass(song, occurrences, true, plans, maximum_tempo, written);
    // A refusal is only counted, not compared with the exhaustive result: the admission tries a
    // limited number of states and may give up where a playable line exists.
    if (!admission) {
      ++refused;
      continue;
    }
    ++admitted;
    // The firm direction: an admitted bass is itself one choice of shifts and omissions, so the
    // exhaustive search must have found one as well.
    EXPECT_TRUE(exists) << "round " << round << ": admitted where nothing plays";
    const auto result = sources_of(plans);
    EXPECT_TRUE(one_pitch_per_canonical_note(result, occurrences)) << "round " << round;
    EXPECT_TRUE(plays_exactly(song, admission->performed)) << "round " << round;
    for (const auto& [key, plan] : plans) {
      // Whatever went was a weak ornament.
      for (const auto& note : written[key]) {
        // A start identifies a note within its source, since starts are distinct and a repair
        // changes pitch, gate or presence but not the start.
        const bool kept = std::ranges::any_of(
            plan.bass_events, [&](const BassEvent& e) { return e.start == note.start; });
        if (!kept) {
          EXPECT_FALSE(note.required) << "round " << round;
          EXPECT_TRUE(note.role == BassRole::PassingTone || note.role == BassRole::Approach ||
                      note.role == BassRole::GhostNote)
              << "round " << round;
        }
      }
    }
  }
  // Both counts must be above zero, otherwise the rounds would have tested only one of the two
  // outcomes.
  EXPECT_GT(admitted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace velloran::arranger
