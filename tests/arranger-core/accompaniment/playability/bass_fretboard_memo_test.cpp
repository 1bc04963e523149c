// A solve that follows on from a remembered one must give exactly what a
// fresh solve gives: the remembered steps are only replayed where the lines
// run in step.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint64_t kLength = 960 * 4 * 200;

sequencer::Song song() {
  sequencer::Song song;
  song.tempo_bpm = 120.0f;
  song.length_ticks = kLength;
  return song;
}

// Tight enough that ornaments are dropped, ornaments since a structural note
// are given up, and some lines do not play at all.
BassHandPolicy tight_policy() {
  BassHandPolicy policy;
  policy.attack_ms = 30;
  policy.repeat_ms = 50;
  policy.crossing_ms = 10;
  policy.shift_ms_per_fret = 12;
  policy.hand_width = 4;
  policy.max_leap = 12;
  return policy;
}

constexpr float kCeiling = 160.0f;

// A gentle line crowds only its ornaments; a harsh one may crowd any note.
std::vector<BassEvent> random_line(std::uint32_t seed, std::size_t count, bool harsh) {
  std::mt19937 random(seed);
  constexpr std::uint64_t kGaps[] = {90, 120, 240, 240, 480, 480, 960};
  constexpr BassRole kRoles[] = {BassRole::Root,        BassRole::Fifth,    BassRole::Octave,
                                 BassRole::PassingTone, BassRole::Approach, BassRole::GhostNote};
  std::vector<BassEvent> line;
  std::uint64_t at = 0;
  int pitch = 40;
  for (std::size_t i = 0; i < count; ++i) {
    BassEvent note;
    note.start = at;
    pitch = std::clamp(pitch + static_cast<int>(random() % 15) - 7, 28, 55);
    note.pitch = static_cast<std::uint8_t>(pitch);
    note.role = kRoles[random() % std::size(kRoles)];
    note.required = random() % 3 == 0;
    if (i > 0 && !harsh && note.required && line.back().start + 240 > at) {
      at = line.back().start + 240;
      note.start = at;
      line.back().duration = std::min<std::uint64_t>(line.back().duration, 200);
    }
    const std::uint64_t gap = kGaps[random() % std::size(kGaps)];
    note.duration = gap - random() % (gap / 2);
    line.push_back(note);
    at += gap;
  }
  return line;
}

struct Outcome {
  base::Result<FretboardSolution, FretboardError> result;
  std::vector<BassEvent> events;
};

Outcome solve(const BassHandPolicy& policy, std::vector<BassEvent> events,
              BassFretboardMemo* memo) {
  auto result = solve_bass_fretboard(policy, song(), events, 40, 60, true, kCeiling, memo);
  return {std::move(result), std::move(events)};
}

void expect_same(const Outcome& followed, const Outcome& fresh) {
  ASSERT_EQ(followed.result.has_value(), fresh.result.has_value());
  if (fresh.result) {
    EXPECT_EQ(*followed.result, *fresh.result);
  } else {
    EXPECT_EQ(followed.result.error(), fresh.result.error()) << fresh.result.error().display();
  }
  EXPECT_EQ(followed.events, fresh.events);
}

using Edit = std::function<void(std::vector<BassEvent>&)>;

struct EditCase {
  const char* name;
  Edit edit;
};

void move_pitch(std::vector<BassEvent>& line, std::size_t at, int by) {
  BassEvent& note = line.at(at);
  note.pitch = static_cast<std::uint8_t>(std::clamp(int(note.pitch) + by, 28, 55));
}

const std::vector<EditCase>& edit_cases() {
  static const std::vector<EditCase> cases = {
      {"unchanged", [](std::vector<BassEvent>&) {}},
      {"first note an octave up", [](std::vector<BassEvent>& l) { move_pitch(l, 0, 12); }},
      {"a middle note an octave down", [](std::vector<BassEvent>& l) { move_pitch(l, 60, -12); }},
      {"the last note a tone up", [](std::vector<BassEvent>& l) { move_pitch(l, l.size() - 1, 2); }},
      {"every fortieth note moved, as linked copies are",
       [](std::vector<BassEvent>& l) {
         for (std::size_t i = 3; i < l.size(); i += 40) move_pitch(l, i, 12);
       }},
      {"a gate shortened", [](std::vector<BassEvent>& l) { l.at(30).duration /= 2; }},
      {"an ornament made required",
       [](std::vector<BassEvent>& l) {
         for (auto& note : l) {
           if (!note.required) {
             note.required = true;
             break;
           }
         }
       }},
      {"notes omitted", [](std::vector<BassEvent>& l) { l.erase(l.begin() + 10, l.begin() + 13); }},
      {"a note added between two",
       [](std::vector<BassEvent>& l) {
         BassEvent extra = l.at(20);
         extra.start = l.at(20).start + 1;
         extra.duration = 1;
         l.at(20).duration = 1;
         l.insert(l.begin() + 21, extra);
       }},
      {"every note required", [](std::vector<BassEvent>& l) {
         for (auto& note : l) note.required = true;
       }},
      {"the second half only", [](std::vector<BassEvent>& l) { l.erase(l.begin(), l.begin() + l.size() / 2); }},
      {"a role changed", [](std::vector<BassEvent>& l) { l.at(5).role = BassRole::Approach; }},
      // The hand arrives at the unchanged half from elsewhere on the neck.
      {"the first half an octave up",
       [](std::vector<BassEvent>& l) {
         for (std::size_t i = 0; i < l.size() / 2; ++i) move_pitch(l, i, 12);
       }},
      {"the first half a fourth down",
       [](std::vector<BassEvent>& l) {
         for (std::size_t i = 0; i < l.size() / 2; ++i) move_pitch(l, i, -5);
       }},
      {"every other note of the first half a tone up",
       [](std::vector<BassEvent>& l) {
         for (std::size_t i = 0; i < l.size() / 2; i += 2) move_pitch(l, i, 2);
       }},
  };
  return cases;
}

TEST(BassFretboardMemo, FollowingOnGivesWhatAFreshSolveGives) {
  std::size_t dropped = 0;
  std::size_t failed = 0;
  std::size_t solved = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::vector<BassEvent> base = random_line(seed, 160, seed > 8);
    for (const bool octaves : {false, true}) {
      BassHandPolicy policy = tight_policy();
      policy.octave_substitution = octaves;
      for (const EditCase& c : edit_cases()) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", octaves " << octaves << ": " << c.name);
        BassFretboardMemo memo;
        const Outcome primed = solve(policy, base, &memo);
        expect_same(primed, solve(policy, base, nullptr));
        std::vector<BassEvent> edited = base;
        c.edit(edited);
        const Outcome fresh = solve(policy, edited, nullptr);
        expect_same(solve(policy, edited, &memo), fresh);
        // And back again, from the edited run.
        expect_same(solve(policy, base, &memo), primed);
        if (fresh.result) {
          ++solved;
          if (!fresh.result->dropped.empty()) ++dropped;
        } else {
          ++failed;
        }
      }
    }
  }
  // The table reaches every way a solve can go.
  EXPECT_GT(solved, 0u);
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(failed, 0u);
}

// The same run of notes is fingered where the hand arrives: after a high
// opening it stays high, after a low one it stays low. Replaying the
// remembered run after a different opening would keep the old hand.
TEST(BassFretboardMemo, AHandArrivingFromElsewhereFingersTheRunAnew) {
  const auto line_after = [](std::uint8_t opening) {
    std::vector<BassEvent> line;
    for (std::size_t i = 0; i < 24; ++i) {
      BassEvent note;
      note.start = 480 * i;
      note.duration = 400;
      note.pitch = i < 8 ? opening : 45;
      note.required = true;
      line.push_back(note);
    }
    return line;
  };
  const BassHandPolicy policy = tight_policy();
  const Outcome high = solve(policy, line_after(53), nullptr);
  const Outcome low = solve(policy, line_after(36), nullptr);
  ASSERT_TRUE(high.result.has_value());
  ASSERT_TRUE(low.result.has_value());
  ASSERT_NE(high.result->fingerings.back().position, low.result->fingerings.back().position);

  BassFretboardMemo memo;
  expect_same(solve(policy, line_after(53), &memo), high);
  expect_same(solve(policy, line_after(36), &memo), low);
  expect_same(solve(policy, line_after(53), &memo), high);
}

TEST(BassFretboardMemo, OtherLimitsStartAfresh) {
  const std::vector<BassEvent> line = random_line(7, 120, false);
  BassFretboardMemo memo;
  solve(tight_policy(), line, &memo);
  BassHandPolicy wider = tight_policy();
  wider.hand_width = 3;
  expect_same(solve(wider, line, &memo), solve(wider, line, nullptr));
  std::vector<BassEvent> events = line;
  BassFretboardMemo other;
  solve(tight_policy(), line, &other);
  auto slower = solve_bass_fretboard(tight_policy(), song(), events, 40, 60, true, 150.0f, &other);
  std::vector<BassEvent> fresh_events = line;
  auto fresh = solve_bass_fretboard(tight_policy(), song(), fresh_events, 40, 60, true, 150.0f);
  ASSERT_EQ(slower.has_value(), fresh.has_value());
  if (fresh) {
    EXPECT_EQ(*slower, *fresh);
  } else {
    EXPECT_EQ(slower.error(), fresh.error());
  }
  EXPECT_EQ(events, fresh_events);
}

// The memo spares a second validation of an equal song only: a song that
// changed since is looked at again, and a broken one is refused as a fresh
// solve refuses it.
TEST(BassFretboardMemo, ValidatesEveryOtherSong) {
  const std::vector<BassEvent> line = random_line(11, 40, false);
  BassFretboardMemo memo;
  const Outcome first = solve(tight_policy(), line, &memo);
  sequencer::Song broken = song();
  broken.sections.push_back({"s", "S", 900, 100, 1.0f, 5});  // ends before it starts
  ASSERT_FALSE(sequencer::validate_song(broken).has_value());
  for (BassFretboardMemo* used : {&memo, static_cast<BassFretboardMemo*>(nullptr)}) {
    std::vector<BassEvent> events = line;
    const auto refused = solve_bass_fretboard(tight_policy(), broken, events, 40, 60, true, kCeiling, used);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<FretboardError::InvalidTimeline>()) << refused.error().display();
    EXPECT_EQ(events, line);
  }
  expect_same(solve(tight_policy(), line, &memo), first);
}

}  // namespace
}  // namespace velloran::arranger
