#include "arranger-core/accompaniment/section_arrangement/linked_group.hpp"

#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/section_arrangement/section_bass_fixtures.hpp"
#include "base/text.hpp"

namespace velloran::arranger {
namespace {

using testing::bass_note;
using testing::mapped;
using testing::occurrence;
using testing::plain_song;
using testing::source_bass;

// The performed view of some sources for one oracle call.
struct Group {
  sequencer::Song song;
  SourceBassMap sources;
  std::vector<MappedNote> notes;
  std::set<CanonicalNote> metrical;
  TechniqueSegment segment;

  Group(SourceBassMap s, const std::vector<sequencer::PerformedPart>& occurrences,
        std::uint64_t length)
      : song(plain_song(length)), sources(std::move(s)) {
    notes = map_occurrence_notes(sources, occurrences, true).value();
    metrical = metrical_note_ids(planning_meter_clock(song).value(), notes).value();
    const auto segments = technique_segments(notes, sources).segments;
    if (segments.size() != 1) base::panic("one segment");
    segment = segments[0];
  }

  GroupVerdict check(bool first_pass) const {
    return check_linked_group(song, segment, notes, sources, metrical, first_pass);
  }

  std::vector<std::uint8_t> played_pitches(const GroupVerdict& verdict) const {
    std::vector<std::uint8_t> pitches;
    for (const auto& note : verdict.witness->realization.played) pitches.push_back(note.pitch);
    return pitches;
  }
};

TEST(RealizeGroupLine, UsesTheHandOfTheTechnique) {
  const auto song = plain_song(3840);
  const auto line_of = [](std::vector<BassArticulation> articulations, std::uint64_t spacing) {
    std::vector<BassEvent> line;
    for (std::size_t i = 0; i < articulations.size(); ++i) {
      line.push_back(bass_note(i * spacing, spacing / 2, 40 + 2 * (i % 2), BassRole::Root, true));
      line.back().articulation = articulations[i];
    }
    return line;
  };
  using A = BassArticulation;
  struct Case {
    BassTimbreKind technique;
    std::vector<BassArticulation> articulations;
    std::uint64_t spacing;
    std::optional<std::size_t> failing;  // none: the line plays
  };
  const std::vector<Case> cases = {
      // 60 ticks apart: the electric hand needs 58, the acoustic one 68.
      {BassTimbreKind::Finger, {A::Finger, A::Finger, A::Finger}, 60, std::nullopt},
      {BassTimbreKind::Acoustic, {A::Finger, A::Finger, A::Finger}, 60, 1},
      // A finger source picking every note plays with alternate picking.
      {BassTimbreKind::Finger, {A::Pick, A::Pick, A::Pick}, 60, std::nullopt},
      {BassTimbreKind::Finger, {A::Finger, A::Pick, A::Finger}, 480, 1},
      {BassTimbreKind::Pick, {A::Pick, A::Pick}, 480, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = realize_group_line(song, c.technique, line_of(c.articulations, c.spacing), false);
    if (!c.failing) {
      ASSERT_TRUE(result.has_value()) << bass_timbre_kind_name(c.technique) << " " << result.error().text;
      EXPECT_EQ(result->realization.kept.size(), c.articulations.size());
      EXPECT_EQ(result->realization.positions.size(), c.articulations.size());
    } else {
      ASSERT_FALSE(result.has_value()) << bass_timbre_kind_name(c.technique);
      EXPECT_EQ(result.error().event, c.failing) << result.error().text;
    }
  }
}

TEST(RealizeGroupLine, MovesOctavesOnlyInModeOne) {
  const auto song = plain_song(3840);
  const std::vector<BassEvent> line = {bass_note(0, 480, 55, BassRole::Root, true),
                                       bass_note(960, 480, 40, BassRole::Root, true)};
  const auto exact = realize_group_line(song, BassTimbreKind::Finger, line, false);
  ASSERT_FALSE(exact.has_value());
  EXPECT_EQ(exact.error(),
            (LineFailure{1, "required bass event 1 at tick 960 has no reachable fingering under "
                            "this policy"}));
  const auto moved = realize_group_line(song, BassTimbreKind::Finger, line, true);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->line, line);
  ASSERT_EQ(moved->realization.played.size(), 2u);
  EXPECT_NE(moved->realization.played, line);
  EXPECT_EQ(moved->realization.played[0].pitch % 12, 55 % 12);
  EXPECT_EQ(moved->realization.played[1].pitch % 12, 40 % 12);
}

TEST(CheckLinkedGroup, AdmitsALineThatPlaysAsWritten) {
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 480, 40), bass_note(960, 480, 43),
                              bass_note(1920, 480, 45, BassRole::PassingTone)});
  const Group group(sources, {occurrence("v", "a", 0)}, 3840);
  for (const bool first_pass : {true, false}) {
    const auto verdict = group.check(first_pass);
    EXPECT_TRUE(verdict.admitted);
    EXPECT_FALSE(verdict.strict_failure || verdict.relaxed_failure || verdict.message);
    ASSERT_TRUE(verdict.witness.has_value());
    EXPECT_EQ(verdict.witness->realization.kept, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(verdict.witness->realization.omitted.empty());
    // The witness solved the strict line: every note required.
    for (const auto& note : verdict.witness->line) EXPECT_TRUE(note.required);
    const auto projection = project_group_witness(group.song, group.segment, *verdict.witness,
                                                  group.notes, group.sources, true);
    for (const auto& [canonical, projected] : projection.projected) {
      EXPECT_EQ(projected.gate, 480u);
    }
  }
}

TEST(CheckLinkedGroup, MaximumClockLetsOffBeatOrnamentsGoButTheNativeClockDoesNot) {
  // A passing tone 10 ticks after a root: no hand attacks that soon.
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(0, 5, 40), bass_note(10, 400, 42, BassRole::PassingTone),
                              bass_note(960, 480, 43)});
  const Group group(sources, {occurrence("v", "a", 0)}, 3840);

  const auto first = group.check(true);
  EXPECT_FALSE(first.admitted);
  EXPECT_EQ(first.strict_failure, 1u);
  EXPECT_FALSE(first.relaxed_failure.has_value());
  ASSERT_TRUE(first.witness.has_value());
  EXPECT_EQ(first.witness->realization.omitted, (std::vector<std::size_t>{1}));
  ASSERT_TRUE(first.message.has_value());
  EXPECT_TRUE(first.message->starts_with("Finger source a note 1 at tick 10 pitch Some(42): "))
      << *first.message;

  const auto native = group.check(false);
  EXPECT_FALSE(native.admitted);
  EXPECT_EQ(native.strict_failure, 1u);
  EXPECT_EQ(native.relaxed_failure, 1u);
  EXPECT_FALSE(native.witness.has_value());
  ASSERT_TRUE(native.message.has_value());
  EXPECT_TRUE(native.message->starts_with("Finger at mapped note 1: ")) << *native.message;
  EXPECT_TRUE(native.message->ends_with(describe_mapped_window(group.notes, group.sources, 1)))
      << *native.message;
}

TEST(CheckLinkedGroup, SharedWitnessMayMoveNotesByOctavesButNotPreservedOnes) {
  // 55 down to 40 leaps beyond the hand; an octave move fixes it.
  SourceBassMap once;
  once["a"] = source_bass({bass_note(0, 480, 55), bass_note(960, 480, 40)});
  const Group single(once, {occurrence("v", "a", 0)}, 3840);
  const auto shared = single.check(true);
  EXPECT_FALSE(shared.admitted);
  EXPECT_EQ(shared.relaxed_failure, 1u);
  ASSERT_TRUE(shared.witness.has_value());
  // The shared witness is the strict line itself, gates as written.
  EXPECT_EQ(shared.witness->line[1].duration, 480u);
  const auto pitches = single.played_pitches(shared);
  EXPECT_LE(std::abs(int{pitches[0]} - int{pitches[1]}), 12);
  EXPECT_EQ(std::abs(int{pitches[0]} - 55) + std::abs(int{pitches[1]} - 40), 12);
  EXPECT_TRUE(shared.message->starts_with("required bass event 1 at tick 960"))
      << *shared.message;

  // Between two copies of "a" sits a preserved note the realiser would move:
  // no shared witness, the relaxed line is solved with moves instead, and
  // the projection names the preserved source.
  SourceBassMap linked_sources;
  linked_sources["a"] = source_bass({bass_note(0, 480, 40), bass_note(960, 480, 43)});
  linked_sources["b"] = source_bass({bass_note(0, 480, 55)}, BassTimbreKind::Finger, false);
  const Group linked(linked_sources,
                     {occurrence("x", "a", 0), occurrence("y", "b", 1920),
                      occurrence("z", "a", 3840)},
                     7680);
  const auto moved = linked.check(true);
  ASSERT_TRUE(moved.witness.has_value());
  EXPECT_LT(moved.witness->line[3].duration, 480u);  // the relaxed line
  EXPECT_NE(linked.played_pitches(moved)[2], 55);
  const auto projection = project_group_witness(linked.song, linked.segment, *moved.witness,
                                                linked.notes, linked.sources, moved.admitted);
  EXPECT_EQ(projection.altered_preserved, (std::set<std::string>{"b"}));
}

// A random source played twice, a preserved note between the copies so
// that some notes cannot move. Each note is held for all of its gap but the
// `let_go`-th part of it.
struct TwoCopies {
  std::vector<BassEvent> written;
  SourceBassMap sources;
  std::vector<sequencer::PerformedPart> occurrences;
  std::uint64_t length = 0;  // of one copy
};

TwoCopies two_copies(std::mt19937& random, std::size_t count, std::span<const std::uint64_t> gaps,
                     std::uint64_t let_go) {
  constexpr BassRole kRoles[] = {BassRole::Root, BassRole::Fifth, BassRole::PassingTone,
                                 BassRole::GhostNote};
  TwoCopies copies;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t gap = gaps[random() % gaps.size()];
    copies.written.push_back(bass_note(at, gap - gap / let_go,
                                       static_cast<std::uint8_t>(36 + random() % 12),
                                       kRoles[random() % std::size(kRoles)], random() % 4 == 0));
    at += gap;
  }
  copies.length = at + 480;
  copies.sources["a"] = source_bass(copies.written);
  copies.sources["b"] = source_bass({bass_note(0, 240, 43)}, BassTimbreKind::Finger, false);
  copies.occurrences = {occurrence("x", "a", 0, 0, copies.length),
                        occurrence("y", "b", copies.length, 0, 480),
                        occurrence("z", "a", copies.length + 480, 1, copies.length)};
  return copies;
}

// The repair search checks a group again and again, each time with a few
// source notes changed: a check that follows on from the last one gives what
// a fresh check gives, verdict, witness and message alike.
TEST(CheckLinkedGroup, FollowingOnFromTheLastCheckGivesAFreshVerdict) {
  // Now and then a gap too short for the hand to attack again.
  constexpr std::uint64_t kGaps[] = {30, 240, 480, 480, 960, 960, 960, 960};
  std::size_t admitted = 0;
  std::size_t refused = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    TwoCopies copies = two_copies(random, 24, kGaps, 4);
    const std::vector<BassEvent>& written = copies.written;
    SourceBassMap& sources = copies.sources;
    const std::vector<sequencer::PerformedPart>& occurrences = copies.occurrences;
    const std::uint64_t length = copies.length;
    GroupMemo memos[2];
    for (int step = 0; step < 16; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step);
      // The first and last written notes change as often as the rest.
      for (std::size_t change = 0; change < 1 + random() % 2; ++change) {
        const std::size_t pick = random() % (written.size() + 4);
        const std::size_t i = pick < 2 ? 0 : pick < 4 ? written.size() - 1 : pick - 4;
        auto& slot = sources["a"].realized[i];
        switch (random() % 4) {
          case 0: slot.reset(); break;
          case 1: slot = written[i]; break;
          case 2:
            if (slot) slot->pitch = static_cast<std::uint8_t>(slot->pitch >= 44 ? slot->pitch - 12 : slot->pitch + 12);
            break;
          case 3:
            if (slot) slot->duration = std::max<std::uint64_t>(1, slot->duration / 2);
            break;
        }
      }
      const Group group(sources, occurrences, 2 * length + 480);
      for (const bool first_pass : {true, false}) {
        const GroupVerdict fresh = group.check(first_pass);
        const GroupVerdict followed =
            check_linked_group(group.song, group.segment, group.notes, group.sources,
                               group.metrical, first_pass, &memos[first_pass ? 1 : 0]);
        EXPECT_EQ(followed, fresh) << fresh.message.value_or("admitted");
        fresh.admitted ? ++admitted : ++refused;
      }
    }
  }
  EXPECT_GT(admitted, 0u);
  EXPECT_GT(refused, 0u);
}

// Between states that keep every note's presence the repair search tells
// the check which performed notes changed pitch or gate; the check then
// rewrites only those in its lines. Chains of such changes give what a fresh
// check gives, also where a halved gate or an octave out of range decides.
TEST(CheckLinkedGroup, ToldWhichNotesChangedGivesAFreshVerdict) {
  constexpr std::uint64_t kGaps[] = {120, 240, 480, 480, 960, 960};
  std::size_t admitted = 0;
  std::size_t refused = 0;
  std::size_t relaxed_plays = 0;  // refused strictly, the relaxed line plays
  for (std::uint32_t seed = 11; seed <= 16; ++seed) {
    std::mt19937 random(seed);
    const TwoCopies copies = two_copies(random, 32, kGaps, 8);
    const std::vector<BassEvent>& written = copies.written;
    const std::vector<sequencer::PerformedPart>& occurrences = copies.occurrences;
    const std::uint64_t length = copies.length;
    // One group throughout: the check keeps pointers to its sources.
    Group group(copies.sources, occurrences, 2 * length + 480);
    GroupMemo memos[2];
    const std::size_t none = written.size();
    std::size_t fault = none;  // a note out of range, mended at the next step
    for (int step = 0; step < 32; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step);
      auto& realized = group.sources["a"].realized;
      if (fault != none) {
        realized[fault] = written[fault];
        fault = none;
      }
      for (std::size_t change = 0; change < 1 + random() % 3; ++change) {
        const std::size_t pick = random() % (written.size() + 4);
        const std::size_t i = pick < 2 ? 0 : pick < 4 ? written.size() - 1 : pick - 4;
        BassEvent& slot = *realized[i];
        switch (random() % 5) {
          case 0:
          case 1: {
            const bool up = slot.pitch + 12 <= kHighestBassPitch &&
                            (slot.pitch < kLowestBassPitch + 12 || random() % 2 == 0);
            slot.pitch = static_cast<std::uint8_t>(up ? slot.pitch + 12 : slot.pitch - 12);
            break;
          }
          case 2: slot.duration = std::max<std::uint64_t>(1, slot.duration / 2); break;
          case 3: slot = written[i]; break;
          case 4:
            if (fault == none && random() % 2 == 0) {
              slot.pitch = kHighestBassPitch + 1;
              fault = i;
            }
            break;
        }
      }
      const std::vector<MappedNote> before = group.notes;
      group.notes = map_occurrence_notes(group.sources, occurrences, true).value();
      ASSERT_EQ(group.notes.size(), before.size());
      std::vector<std::size_t> changed;
      for (std::size_t n = 0; n < before.size(); ++n) {
        if (!(group.notes[n] == before[n])) changed.push_back(n);
      }
      for (const bool first_pass : {true, false}) {
        const GroupVerdict fresh = group.check(first_pass);
        const GroupVerdict followed =
            check_linked_group(group.song, group.segment, group.notes, group.sources,
                               group.metrical, first_pass, &memos[first_pass ? 1 : 0],
                               step == 0 ? nullptr : &changed);
        EXPECT_EQ(followed, fresh) << fresh.message.value_or("admitted");
        fresh.admitted ? ++admitted : ++refused;
        if (!fresh.admitted && !fresh.relaxed_failure) ++relaxed_plays;
      }
    }
  }
  EXPECT_GT(admitted, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(relaxed_plays, 0u);
}

// A check compares its song once for all of its solves and hands the copy
// one solve validated to the others: a song that changed since, here one
// that does not validate, is looked at again.
TEST(CheckLinkedGroup, ASongThatChangedIsValidatedAgain) {
  std::mt19937 random(3);
  constexpr std::uint64_t kGaps[] = {240, 480, 960};
  const TwoCopies copies = two_copies(random, 12, kGaps, 8);
  const Group group(copies.sources, copies.occurrences, 2 * copies.length + 480);
  sequencer::Song broken = group.song;
  broken.sections.push_back({"s", "S", 900, 100, 1.0f, 5});  // ends before it starts
  ASSERT_FALSE(sequencer::validate_song(broken).has_value());
  for (const bool first_pass : {true, false}) {
    GroupMemo memo;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << "first pass " << first_pass << ", round " << round);
      const sequencer::Song& song = round % 2 == 0 ? group.song : broken;
      const GroupVerdict fresh = check_linked_group(song, group.segment, group.notes,
                                                    group.sources, group.metrical, first_pass);
      EXPECT_EQ(fresh.admitted, round % 2 == 0);
      EXPECT_EQ(check_linked_group(song, group.segment, group.notes, group.sources,
                                   group.metrical, first_pass, &memo),
                fresh);
    }
  }
}

TEST(DescribeMappedNote, WritesWrittenAndPerformedForms) {
  SourceBassMap sources;
  sources["verse"] = source_bass({bass_note(0, 480, 40), bass_note(480, 480, 40, BassRole::PassingTone)});
  auto performed = bass_note(8160, 240, 52, BassRole::PassingTone);
  EXPECT_EQ(describe_mapped_note(mapped("verse", 1, performed), sources, true),
            "*verse:1@8160 Some(40)->Some(52)/gate240(480)/PassingTone/accentfalse");
  sources["verse"].written[0].pitched = false;
  sources["verse"].written[0].required = true;
  performed.pitched = false;
  EXPECT_EQ(describe_mapped_note(mapped("verse", 0, performed), sources, false),
            "verse:0@8160 None->None/gate240(480)/Root/accenttrue");
}

TEST(DescribeMappedWindow, ShowsElevenNotesFromFiveBeforeTheFailure) {
  SourceBassMap sources;
  std::vector<BassEvent> written;
  std::vector<MappedNote> notes;
  for (std::uint64_t i = 0; i < 30; ++i) {
    written.push_back(bass_note(i * 100, 100, 40));
    notes.push_back(mapped("s", i, written.back()));
  }
  sources["s"] = source_bass(written);
  struct Case {
    std::size_t failing;
    std::size_t count;  // performed notes in the list
    std::size_t first;
    std::size_t last;
  };
  const std::vector<Case> cases = {{2, 30, 0, 10}, {20, 30, 15, 25}, {28, 30, 23, 29}, {1, 3, 0, 2}};
  for (const auto& c : cases) {
    const std::span<const MappedNote> shown(notes.data(), c.count);
    const std::string text = describe_mapped_window(shown, sources, c.failing);
    std::vector<std::string> expected;
    for (std::size_t i = c.first; i <= c.last; ++i) {
      expected.push_back(fmt::format("{}s:{}@{} Some(40)->Some(40)/gate100(100)/Root/accentfalse",
                                     i == c.failing ? "*" : "", i, i * 100));
    }
    EXPECT_EQ(text, base::join(expected, "; ")) << c.failing;
  }
}

// A four-note Finger segment of sources "e" (editable) and "p" (preserved).
struct ProjectionFixture {
  sequencer::Song song = plain_song(38400);
  SourceBassMap sources;
  std::vector<MappedNote> notes;
  TechniqueSegment segment{{0, 1, 2, 3}, BassTimbreKind::Finger};

  ProjectionFixture() {
    sources["e"] = source_bass({bass_note(0, 900, 40), bass_note(960, 900, 43)});
    sources["p"] = source_bass({bass_note(1920, 900, 45), bass_note(2880, 900, 47)}, BassTimbreKind::Finger,
                               false);
    notes = {mapped("e", 0, sources["e"].written[0]), mapped("e", 1, sources["e"].written[1]),
             mapped("p", 0, sources["p"].written[0]), mapped("p", 1, sources["p"].written[1])};
    // The performed copies run shorter than written.
    for (auto& n : notes) n.note.duration = 800;
  }

  GroupWitness witness(const std::vector<std::size_t>& kept,
                       const std::vector<BassHandPosition>& positions,
                       const std::vector<std::uint8_t>& pitches) {
    GroupWitness w;
    for (const auto& n : notes) w.line.push_back(n.note);
    w.realization.kept = kept;
    w.realization.positions = positions;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      BassEvent played = w.line[kept[k]];
      played.pitch = pitches[k];
      w.realization.played.push_back(played);
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (std::ranges::find(kept, i) == kept.end()) w.realization.omitted.push_back(i);
    }
    return w;
  }
};

TEST(ProjectGroupWitness, AdmittedWitnessKeepsEveryPerformedGate) {
  ProjectionFixture f;
  const std::vector<BassHandPosition> positions = {
      {0, 1, true, 5}, {0, 1, true, 8}, {0, 2, true, 5}, {0, 2, false, 7}};
  const auto projection = project_group_witness(
      f.song, f.segment, f.witness({0, 1, 2, 3}, positions, {40, 43, 45, 47}), f.notes, f.sources,
      true);
  ASSERT_EQ(projection.projected.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(projection.projected[k].second, (ProjectedNote{k, 800, f.notes[k].note.pitch}));
    EXPECT_EQ(projection.positions.at(k), positions[k]);
  }
  EXPECT_EQ(projection.projected[2].first, (CanonicalNote{"p", 0}));
  // Preserved notes kept their performed gate and pitch.
  EXPECT_TRUE(projection.altered_preserved.empty());
  EXPECT_TRUE(projection.omitted_editable.empty());
}

TEST(ProjectGroupWitness, HeldPositionsLeaveTheHandItsShiftTime) {
  ProjectionFixture f;
  // Held at fret 5, the next kept note at fret 8: 3 frets of 18 ms at 120 BPM
  // and 960 ticks per quarter need ceil(103.68) = 104 ticks; the written gate
  // 900 leaves 60 free before 960, so the gate loses 44.
  const std::vector<BassHandPosition> positions = {
      {5, 1, true, 5}, {8, 1, false, 8}, {7, 2, true, 7}, {7, 2, false, 7}};
  const auto projection = project_group_witness(
      f.song, f.segment, f.witness({0, 1, 2, 3}, positions, {40, 43, 45, 47}), f.notes, f.sources,
      false);
  EXPECT_EQ(projection.projected[0].second.gate, 856u);
  EXPECT_EQ(projection.projected[1].second.gate, 900u);  // not held: the written gate
  EXPECT_EQ(projection.projected[2].second.gate, 900u);  // held on the same fret
  // The preserved notes' projected gates differ from their performed 800.
  EXPECT_EQ(projection.altered_preserved, (std::set<std::string>{"p"}));

  // Acoustic hands shift 28 ms per fret: ceil(3 x 28 x 1.92) = 162 ticks.
  f.segment.technique = BassTimbreKind::Acoustic;
  const auto acoustic = project_group_witness(
      f.song, f.segment, f.witness({0, 1, 2, 3}, positions, {40, 43, 45, 47}), f.notes, f.sources,
      false);
  EXPECT_EQ(acoustic.projected[0].second.gate, 900u - (162u - 60u));
}

TEST(ProjectGroupWitness, MeasuresTheShiftBetweenHandPositionsNotFrets) {
  ProjectionFixture f;
  // Each case: the held note's hand position and fret, the next note's.
  // Only a move of the hand costs time; frets under one position and an
  // open string after a fretted note do not.
  struct Case {
    const char* name;
    BassHandPosition held;
    BassHandPosition next;
    std::uint64_t gate;
  };
  const Case cases[] = {
      {"frets 5 to 8 under one position", {5, 1, true, 5}, {5, 2, false, 8}, 900},
      {"fret 10 to an open string", {9, 1, true, 10}, {9, 2, false, 0}, 900},
      {"position 5 to 8", {5, 1, true, 5}, {8, 1, false, 8}, 856},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BassHandPosition> positions = {c.held, c.next, {7, 2, false, 7},
                                                     {7, 2, false, 7}};
    const auto projection = project_group_witness(
        f.song, f.segment, f.witness({0, 1, 2, 3}, positions, {40, 43, 45, 47}), f.notes,
        f.sources, false);
    EXPECT_EQ(projection.projected[0].second.gate, c.gate);
  }
}

TEST(ProjectGroupWitness, SortsOmissionsAndMovedPreservedNotes) {
  ProjectionFixture f;
  const std::vector<BassHandPosition> positions = {{0, 1, false, 5}, {0, 2, false, 5}};
  // Notes 1 (editable) and 3 (preserved) are omitted; the preserved note 2
  // is played an octave up.
  auto projection = project_group_witness(f.song, f.segment,
                                          f.witness({0, 2}, positions, {52, 33}), f.notes,
                                          f.sources, true);
  EXPECT_EQ(projection.omitted_editable, (std::vector<CanonicalNote>{{"e", 1}}));
  EXPECT_EQ(projection.altered_preserved, (std::set<std::string>{"p"}));
  EXPECT_EQ(projection.projected[0].second, (ProjectedNote{0, 800, 52}));
  EXPECT_EQ(projection.projected[1].second, (ProjectedNote{2, 800, 33}));

  // Only the editable note omitted, everything else as performed.
  projection = project_group_witness(
      f.song, f.segment,
      f.witness({0, 2, 3}, {{0, 1, false, 5}, {0, 2, false, 7}, {0, 2, false, 9}}, {40, 45, 47}),
      f.notes, f.sources, true);
  EXPECT_TRUE(projection.altered_preserved.empty());
  EXPECT_EQ(projection.omitted_editable, (std::vector<CanonicalNote>{{"e", 1}}));
}

}  // namespace
}  // namespace velloran::arranger
