/*
 * Checks how playback controls reshape a guitar song's harmony. build_guitar_control_lane takes a
 * song and returns a lane holding the comping controls, a projected song whose chords are recut at
 * those controls, and an identity map from projected chord ids back to source chords. The helper
 * pieces flattens the projection into start, length and source, so the table test can compare it
 * in one step. Refusals are matched on their error text, and the LaneRoles tests cover how strokes
 * and controls combine into the roles of one chord.
 */
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

// (projected start, length, source chord id) of every projected chord.
struct Piece {
  std::uint64_t start;
  std::uint64_t length;
  std::string source;
  friend bool operator==(const Piece&, const Piece&) = default;
};

std::vector<Piece> pieces(const GuitarControlLane& lane) {
  std::vector<Piece> out;
  for (std::size_t i = 0; i < lane.projected_song.chords.size(); ++i) {
    const sequencer::SongChord& c = lane.projected_song.chords[i];
    // Projected ids must run from 0 without gaps in chord order. A fatal ASSERT would not compile
    // here, because the function returns a value.
    EXPECT_EQ(c.id, fmt::format("guitar-control-{}", i));
    out.push_back({c.start_tick, c.length_ticks, lane_source_chord_id(lane.identity_map, c.id)});
  }
  return out;
}

// gtest finds this by argument-dependent lookup, so it has to stay in Piece's namespace for
// failures to print readable pieces.
void PrintTo(const Piece& p, std::ostream* os) {
  *os << p.start << "+" << p.length << " from " << p.source;
}

TEST(ControlLane, ControlsRecutTheHarmony) {
  struct Case {
    const char* name;
    std::vector<sequencer::PlaybackInstruction> controls;
    std::vector<Piece> expected;
  };
  // With kBeat 960 and kBar 3840, suppressing attacks over 2880 to 4800 stretches c1 to 4800 and
  // leaves c2 its last 2880 ticks. A Hold over the same range also delays c2 to 4800, but it is a
  // new attack, so c1 is cut at 2880 and a second c1 piece runs 1920 ticks. Silence ends the piece
  // and nothing fills the gap.
  const Case cases[] = {
      {"no controls: chords copied", {}, {{0, kBar, "c1"}, {kBar, kBar, "c2"}}},
      // The Shot starts a piece of its own; the rest of the chord joins it.
      {"shot splits a chord",
       {comping(2 * kBeat, 2 * kBeat + 480, kControlShot)},
       {{0, 2 * kBeat, "c1"}, {2 * kBeat, 2 * kBeat, "c1"}, {kBar, kBar, "c2"}}},
      {"silence leaves a gap",
       {comping(2 * kBeat, kBar, kControlSilence)},
       {{0, 2 * kBeat, "c1"}, {kBar, kBar, "c2"}}},
      {"suppressed attacks keep the last chord sounding into the next",
       {comping(3 * kBeat, kBar + kBeat, kControlSuppressAttacks)},
       {{0, kBar + kBeat, "c1"}, {kBar + kBeat, 3 * kBeat, "c2"}}},
      {"suppressed attacks with nothing before project nothing",
       {comping(0, kBeat, kControlSuppressAttacks)},
       {{kBeat, 3 * kBeat, "c1"}, {kBar, kBar, "c2"}}},
      {"a hold carries its chord through the next chord's start",
       {comping(3 * kBeat, kBar + kBeat, kControlHold)},
       {{0, 3 * kBeat, "c1"}, {3 * kBeat, 2 * kBeat, "c1"}, {kBar + kBeat, 3 * kBeat, "c2"}}},
      {"hold continuations extend the held chord",
       {comping(kBeat, 2 * kBeat, kControlHold),
        comping(2 * kBeat, 3 * kBeat, kControlHoldContinuation),
        comping(3 * kBeat, kBar + kBeat, kControlHoldContinuation)},
       {{0, kBeat, "c1"}, {kBeat, kBar, "c1"}, {kBar + kBeat, 3 * kBeat, "c2"}}},
      {"a strike after silence; the chord's rest joins it",
       {comping(0, kBar, kControlSilence), comping(kBar, kBar + kBeat, kControlStrike)},
       {{kBar, kBar, "c2"}}},
      {"a strike inside a silence starts only at its own tick",
       {comping(0, kBeat, kControlSilence), comping(2 * kBeat, 3 * kBeat, kControlStrike),
        comping(3 * kBeat, kBar, kControlSilence)},
       {{kBeat, kBeat, "c1"}, {2 * kBeat, kBeat, "c1"}, {kBar, kBar, "c2"}}},
  };
  for (const Case& c : cases) {
    auto lane = build_guitar_control_lane(test::song(
        {chord("c1", "C", 0, kBar), chord("c2", "G7", kBar, kBar)}, 2 * kBar, c.controls));
    ASSERT_TRUE(lane.has_value()) << c.name << ": " << lane.error().display();
    EXPECT_EQ(pieces(lane.value()), c.expected) << c.name;
    // Controls are carried over one for one, even where a hold and its continuations became a
    // single piece.
    EXPECT_EQ(lane.value().controls.size(), c.controls.size()) << c.name;
  }
}

TEST(ControlLane, ProjectedChordsCopyTheSourceAndTheSongKeepsEverythingElse) {
  sequencer::Song s = test::song({chord("c1", "Am7/G", 0, kBar)}, kBar,
                                 {comping(kBeat, 2 * kBeat, kControlShot),
                                  {.start_tick = 0, .end_tick = kBeat, .kind = 3, .part = 0}});
  auto lane = build_guitar_control_lane(s);
  ASSERT_TRUE(lane.has_value()) << lane.error().display();
  ASSERT_EQ(lane.value().projected_song.chords.size(), 2u);
  // The Shot at 960 cuts the chord into 0 to 960 and 960 to 3840, so the second piece is 2880
  // ticks long. All its other fields must equal the source chord's.
  sequencer::SongChord expected = s.chords[0];
  expected.id = "guitar-control-1";
  expected.start_tick = kBeat;
  expected.length_ticks = 3 * kBeat;
  EXPECT_EQ(lane.value().projected_song.chords[1], expected);
  // Putting the source chords back must give the original song, which shows that the projection
  // changes the chords and nothing else.
  sequencer::Song rest = lane.value().projected_song;
  rest.chords = s.chords;
  EXPECT_EQ(rest, s);
  // Only the Comping instruction is a guitar control.
  EXPECT_EQ(lane.value().controls, std::vector{comping(kBeat, 2 * kBeat, kControlShot)});
}

TEST(ControlLane, RefusedControlsAndHarmony) {
  struct Case {
    const char* name;
    std::vector<sequencer::SongChord> chords;
    std::vector<sequencer::PlaybackInstruction> controls;
    const char* text;
  };
  // The limits are exact to the tick. A second chord at 3839 overlaps one ending at 3840, and a
  // continuation at 961 no longer touches a hold ending at 960. Touching is not enough either: a
  // continuation right after a Shot is refused, since it needs a Hold before it.
  const Case cases[] = {
      {"overlapping chords",
       {chord("c1", "C", 0, kBar), chord("c2", "G", kBar - 1, kBar)},
       {},
       "guitar song: controlled guitar requires ordered, nonoverlapping authored harmony"},
      {"unordered chords",
       {chord("c1", "C", kBar, kBar), chord("c2", "G", 0, kBar)},
       {},
       "guitar song: controlled guitar requires ordered, nonoverlapping authored harmony"},
      {"strike without harmony",
       {chord("c1", "C", kBar, kBar)},
       {comping(kBeat, 2 * kBeat, kControlShot)},
       "guitar control: a guitar strike needs concrete harmony at its exact start"},
      {"strike over N.C.",
       {chord("c1", "N.C.", 0, kBar), chord("c2", "C", kBar, kBar)},
       {comping(kBeat, 2 * kBeat, kControlHold)},
       "guitar control: a guitar strike over N.C. must be authored as Silence, not an invented "
       "chord"},
      {"hold continuation after a shot",
       {chord("c1", "C", 0, 2 * kBar)},
       {comping(0, kBeat, kControlShot), comping(kBeat, 2 * kBeat, kControlHoldContinuation)},
       "guitar control: a hold continuation requires its contiguous captured guitar strike; a "
       "clipped source cannot manufacture one"},
      {"hold continuation without its hold",
       {chord("c1", "C", 0, 2 * kBar)},
       {comping(kBeat, 2 * kBeat, kControlHoldContinuation)},
       "guitar control: a hold continuation requires its contiguous captured guitar strike; a "
       "clipped source cannot manufacture one"},
      {"hold continuation after a gap",
       {chord("c1", "C", 0, 2 * kBar)},
       {comping(0, kBeat, kControlHold), comping(kBeat + 1, 2 * kBeat, kControlHoldContinuation)},
       "guitar control: a hold continuation requires its contiguous captured guitar strike; a "
       "clipped source cannot manufacture one"},
  };
  for (const Case& c : cases) {
    auto lane = build_guitar_control_lane(test::song(c.chords, 2 * kBar, c.controls));
    ASSERT_FALSE(lane.has_value()) << c.name;
    EXPECT_EQ(lane.error().display(), c.text) << c.name;
  }

  sequencer::Song invalid = test::song({chord("c1", "C", 0, kBar)}, kBar);
  // This value fails song validation, and the lane must pass the validator's own message on as a
  // song error.
  invalid.ticks_per_quarter = 7;
  auto lane = build_guitar_control_lane(invalid);
  ASSERT_FALSE(lane.has_value());
  EXPECT_EQ(lane.error(), GuitarError::song(sequencer::validate_song(invalid).error().display()));
}

TEST(ControlLane, ProjectionCapacityIs4096Chords) {
  // Chords of 240 ticks laid end to end with no controls project one for one, so the count given
  // here is also the projected count: 4096 fits and 4097 does not.
  auto chords_of = [](std::size_t count) {
    std::vector<sequencer::SongChord> chords;
    for (std::size_t i = 0; i < count; ++i) {
      chords.push_back(chord(fmt::format("c{}", i), i % 2 ? "C" : "G", i * 240, 240));
    }
    return chords;
  };
  auto at_limit = build_guitar_control_lane(test::song(chords_of(4096), 4096 * 240));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
  EXPECT_EQ(at_limit.value().projected_song.chords.size(), 4096u);

  auto over = build_guitar_control_lane(test::song(chords_of(4097), 4097 * 240));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(),
            "guitar bounded preparation: controlled harmonic projection capacity");
}

TEST(NoChord, NeedsTheTextAndTheNoChordQuality) {
  struct Case {
    const char* symbol;
    sequencer::ChordKind kind;
    bool no_chord;
  };
  // Surrounding whitespace, including Unicode spaces, and letter case are ignored, but both dots
  // are required and no space may stand between the letters. The text alone is not enough: a Major
  // chord spelled N.C. still counts as a chord.
  const Case cases[] = {
      {"N.C.", sequencer::ChordKind::Unknown, true},
      {"  n.c.\t", sequencer::ChordKind::Unknown, true},
      {"\xe2\x80\x83N.c.", sequencer::ChordKind::Unknown, true},  // em space
      {"N.C.", sequencer::ChordKind::Major, false},
      {"NC", sequencer::ChordKind::Unknown, false},
      {"N.C", sequencer::ChordKind::Unknown, false},
      {"N. C.", sequencer::ChordKind::Unknown, false},
  };
  for (const Case& c : cases) {
    sequencer::SongChord ch{.id = "x", .symbol = c.symbol, .kind = c.kind};
    EXPECT_EQ(is_no_chord(ch), c.no_chord) << c.symbol;
  }
}

TEST(ControlLane, CompingControlsKeepTheirOrder) {
  const std::vector<sequencer::PlaybackInstruction> all = {
      comping(0, 10, 4), {.start_tick = 5, .end_tick = 9, .kind = 1, .part = 1},
      comping(20, 30, 3), {.start_tick = 40, .end_tick = 50, .kind = 1, .part = 0}};
  // The instructions with part 1 and part 0 drop out, and the rest keep their input order.
  EXPECT_EQ(comping_controls(all), (std::vector{comping(0, 10, 4), comping(20, 30, 3)}));
}

// Sets position and up_flag to nonzero values, so a stroke kept by mistake cannot pass for a
// full-chord entry, which leaves both unset.
AuthoredRole role(std::uint64_t tick, std::uint8_t type, std::uint8_t entry = 0) {
  return AuthoredRole{.tick = tick, .role_type = type, .position = 2, .up_flag = 1, .entry = entry};
}

TEST(LaneRoles, ControlsReplaceStrokesWithFullChordEntries) {
  const sequencer::SongChord c = chord("c1", "C", kBar, kBar);
  const AuthoredRole entry{.tick = kBar + kBeat, .role_type = kRoleFullChord, .anchored = 1, .entry = 1};
  // The chord covers 3840 to 7680. The Shot over 4800 to 5280 takes out the strokes at 4800 and
  // 5040 and puts one entry at 4800. The one-tick suppression removes the stroke at 5760. The
  // Strike at 6820 comes after the stroke at 6720, which stays, and the Hold at 7680 is on the
  // chord's end, which is already outside it.
  const std::vector<AuthoredRole> strokes = {role(kBar, 1, 1), role(kBar + kBeat, 3),
                                             role(kBar + kBeat + 240, 3), role(kBar + 2 * kBeat, 1),
                                             role(kBar + 3 * kBeat, 4)};
  const std::vector<sequencer::PlaybackInstruction> controls = {
      comping(kBar + kBeat, kBar + kBeat + 480, kControlShot),  // replaces two strokes
      comping(kBar + 2 * kBeat, kBar + 2 * kBeat + 1, kControlSuppressAttacks),
      comping(kBar + 3 * kBeat + 100, kBar + 3 * kBeat + 200, kControlStrike),  // no entry
      comping(2 * kBar, 2 * kBar + 10, kControlHold),  // starts past the chord
  };
  const std::vector<AuthoredRole> expected = {role(kBar, 1, 1), entry, role(kBar + 3 * kBeat, 4)};
  EXPECT_EQ(lane_roles_of_chord(c, strokes, controls), expected);
}

TEST(LaneRoles, AnEntryWinsItsTickAndOneStrokeRemainsPerTick) {
  const sequencer::SongChord c = chord("c1", "C", 0, kBar);
  // At tick 100 the role marked as an entry wins although it is listed second. At tick 200 neither
  // is an entry, and the type 3 stroke listed first remains.
  const std::vector<AuthoredRole> strokes = {role(100, 3), role(100, 1, 1), role(200, 3),
                                             role(200, 4)};
  EXPECT_EQ(lane_roles_of_chord(c, strokes, {}),
            (std::vector{role(100, 1, 1), role(200, 3)}));
}

TEST(LaneRoles, AMissingProjectedIdStops) {
  const std::map<std::string, std::string> map = {{"guitar-control-0", "c1"}};
  EXPECT_EQ(lane_source_chord_id(map, "guitar-control-0"), "c1");
  // An unknown id ends the process instead of returning an error, so gtest runs the call in a
  // child process and matches the message it prints.
  EXPECT_DEATH((void)lane_source_chord_id(map, "guitar-control-1"), "no entry found for key");
}

}  // namespace
}  // namespace velloran::arranger
