// A solve that follows on from a remembered one must give exactly what a
// fresh solve gives: the remembered steps are only replayed where the lines
// run in step.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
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

// Every note required, one every `spacing` ticks.
std::vector<BassEvent> required_line(const std::vector<std::uint8_t>& pitches,
                                     std::uint64_t spacing, std::uint64_t duration) {
  std::vector<BassEvent> line;
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    BassEvent note;
    note.start = spacing * i;
    note.duration = duration;
    note.pitch = pitches[i];
    note.required = true;
    line.push_back(note);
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
    EXPECT_EQ(followed.result.error().display(), fresh.result.error().display());
    EXPECT_EQ(followed.result.error(), fresh.result.error());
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

// Two required notes a tick apart: no hand attacks twice in one tick, so the
// line breaks at the second whatever else changes.
void crowd(std::vector<BassEvent>& line, std::size_t at) {
  BassEvent& first = line.at(at);
  first.required = true;
  first.duration = 1;
  BassEvent& second = line.at(at + 1);
  second.required = true;
  second.start = first.start + 1;
  second.duration = 1;
}

// The note after the first `count` ornaments that follow a required note
// past the line's first quarter.
std::optional<std::size_t> after_ornaments(const std::vector<BassEvent>& line, std::size_t count) {
  const auto ornament = [](const BassEvent& note) {
    return !note.required && (note.role == BassRole::PassingTone ||
                              note.role == BassRole::Approach || note.role == BassRole::GhostNote);
  };
  for (std::size_t i = line.size() / 4; i + count + 1 < line.size(); ++i) {
    if (ornament(line[i])) continue;
    if (std::all_of(line.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    line.begin() + static_cast<std::ptrdiff_t>(i + 1 + count), ornament)) {
      return i + 1 + count;
    }
  }
  return std::nullopt;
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
      {"the second note crowded onto the first", [](std::vector<BassEvent>& l) { crowd(l, 0); }},
      {"a middle note crowded onto the one before", [](std::vector<BassEvent>& l) { crowd(l, 80); }},
      {"the last note crowded onto the one before",
       [](std::vector<BassEvent>& l) { crowd(l, l.size() - 2); }},
      // The replayed stretch ends in ornaments that the changed note follows.
      {"the second of two ornaments after a required note moved",
       [](std::vector<BassEvent>& l) {
         if (const auto at = after_ornaments(l, 2)) move_pitch(l, *at - 1, 7);
       }},
      {"the note after two ornaments crowded onto them",
       [](std::vector<BassEvent>& l) {
         if (const auto at = after_ornaments(l, 2)) crowd(l, *at - 1);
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
        memo.reach_first = seed % 2 == 0;  // a first solve either way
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

// The repair search solves a line again and again, each time with a few
// notes changed from the last: each solve follows on from the one before,
// whether that one played or broke.
TEST(BassFretboardMemo, AChainOfSmallChangesFollowsEachFreshSolve) {
  std::size_t breaks = 0;   // a line that played, then one that did not
  std::size_t mends = 0;    // and back
  for (std::uint32_t seed = 21; seed <= 28; ++seed) {
    std::mt19937 random(seed);
    // Without approach notes, whose next note must lie within a tone, most
    // lines play until a change breaks them.
    std::vector<BassEvent> base = random_line(seed, 80, false);
    for (BassEvent& note : base) {
      if (note.role == BassRole::Approach) note.role = BassRole::PassingTone;
    }
    std::vector<BassEvent> line = base;
    std::optional<std::size_t> crowded;
    BassHandPolicy policy = tight_policy();
    policy.octave_substitution = seed % 4 < 2;
    BassFretboardMemo memo;
    memo.reach_first = seed % 2 == 0;
    std::optional<bool> played;
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step);
      const std::size_t changes = 1 + random() % 3;
      for (std::size_t c = 0; c < changes; ++c) {
        // The ends of the line are changed as often as the middle.
        const std::size_t pick = random() % (line.size() + 4);
        const std::size_t at = pick < 2 ? 0 : pick < 4 ? line.size() - 1 : pick - 4;
        switch (random() % 6) {
          case 0: move_pitch(line, at, random() % 2 ? 1 : -1); break;
          case 1: move_pitch(line, at, random() % 2 ? 2 : -2); break;
          case 2: line[at].duration = std::max<std::uint64_t>(1, line[at].duration / 2); break;
          case 3: line[at].required = !line[at].required; break;
          case 4: line[at].role = random() % 2 ? BassRole::GhostNote : BassRole::Root; break;
          case 5:
            if (crowded) {
              for (const std::size_t k : {*crowded, *crowded + 1}) {
                line[k].start = base[k].start;
                line[k].duration = base[k].duration;
              }
              crowded.reset();
            } else if (at + 1 < line.size()) {
              crowd(line, at);
              crowded = at;
            }
            break;
        }
      }
      const Outcome fresh = solve(policy, line, nullptr);
      expect_same(solve(policy, line, &memo), fresh);
      const bool now = fresh.result.has_value();
      if (played && *played && !now) ++breaks;
      if (played && !*played && now) ++mends;
      played = now;
    }
  }
  EXPECT_GT(breaks, 0u);
  EXPECT_GT(mends, 0u);
}

// The same run of notes is fingered where the hand arrives: after a high
// opening it stays high, after a low one it stays low. Replaying the
// remembered run after a different opening would keep the old hand.
TEST(BassFretboardMemo, AHandArrivingFromElsewhereFingersTheRunAnew) {
  const auto line_after = [](std::uint8_t opening) {
    std::vector<std::uint8_t> pitches(24, 45);
    std::fill_n(pitches.begin(), 8, opening);
    return required_line(pitches, 480, 400);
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

// Notes held until the next one leave the hand no time to shift: where the
// opening puts it decides whether the last note is reached. A remembered
// run that reaches every note says nothing about a line with another
// opening, nor does one that breaks about a line whose opening leaves the
// hand time to go anywhere.
TEST(BassFretboardMemo, AnOpeningThatLocksTheHandDecidesTheLastNote) {
  struct Opening {
    const char* name;
    std::uint8_t pitch;
    std::uint64_t start;
    std::uint64_t duration;  // the run starts at tick 1000
    std::optional<std::string> failure;
  };
  const std::vector<Opening> openings = {
      {"high, held", 51, 900, 99, std::nullopt},
      {"low, held", 38, 900, 99,
       "required bass event 8 at tick 1700 has no reachable fingering under this policy"},
      {"low, long before", 38, 0, 1, std::nullopt},
  };
  const auto line_after = [](const Opening& opening) {
    std::vector<BassEvent> line = required_line({47, 48, 47, 49, 49, 49, 50, 51}, 100, 99);
    for (BassEvent& note : line) note.start += 1000;
    BassEvent first;
    first.start = opening.start;
    first.duration = opening.duration;
    first.pitch = opening.pitch;
    first.required = true;
    line.insert(line.begin(), first);
    return line;
  };
  const BassHandPolicy policy = tight_policy();
  std::vector<Outcome> fresh;
  for (const Opening& opening : openings) {
    fresh.push_back(solve(policy, line_after(opening), nullptr));
    ASSERT_EQ(fresh.back().result.has_value(), !opening.failure) << opening.name;
    if (opening.failure) {
      EXPECT_EQ(fresh.back().result.error().display(), *opening.failure);
    }
  }

  // Every opening after every other, and back; a first solve that walks
  // the costs at once or the reach first.
  for (const bool reach_first : {false, true}) {
    for (std::size_t a = 0; a < openings.size(); ++a) {
      for (std::size_t b = 0; b < openings.size(); ++b) {
        SCOPED_TRACE(::testing::Message() << openings[a].name << ", then " << openings[b].name
                                          << (reach_first ? ", reach first" : ""));
        BassFretboardMemo memo;
        memo.reach_first = reach_first;
        for (int round = 0; round < 2; ++round) {
          expect_same(solve(policy, line_after(openings[a]), &memo), fresh[a]);
          expect_same(solve(policy, line_after(openings[b]), &memo), fresh[b]);
        }
      }
    }
  }
}

// A caller that knows which events changed since the last solve says so; a
// solve then checks and walks only there. Chains of changes, some of which
// make a line invalid (a pitch out of range, a gate into the next note, a
// slap) and then valid again, give what a fresh solve gives, and the line is
// left as it was.
TEST(BassFretboardMemo, ToldWhatChangedFollowsEachFreshSolve) {
  enum Kind { kPlays, kPitch, kTimeline, kArticulation, kUnreachable, kKinds };
  std::size_t seen[kKinds] = {};
  for (std::uint32_t seed = 31; seed <= 42; ++seed) {
    std::mt19937 random(seed);
    std::vector<BassEvent> base = random_line(seed, 120, seed % 3 == 0);
    for (BassEvent& note : base) {
      if (note.role == BassRole::Approach) note.role = BassRole::PassingTone;
    }
    std::vector<BassEvent> line = base;
    BassHandPolicy policy = tight_policy();
    policy.octave_substitution = seed % 4 < 2;
    BassFretboardMemo memo;
    memo.reach_first = seed % 2 == 0;
    std::vector<std::size_t> faults;  // notes made invalid, mended again soon
    for (int step = 0; step < 48; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step);
      std::vector<std::size_t> changed;
      if (!faults.empty() && random() % 2 == 0) {
        for (const std::size_t at : faults) {
          line[at] = base[at];
          changed.push_back(at);
        }
        faults.clear();
      }
      const std::size_t changes = random() % 3;
      for (std::size_t c = 0; c < changes; ++c) {
        const std::size_t pick = random() % (line.size() + 4);
        const std::size_t at = pick < 2 ? 0 : pick < 4 ? line.size() - 1 : pick - 4;
        if (std::ranges::find(faults, at) != faults.end()) continue;
        BassEvent& note = line[at];
        const bool fault = faults.empty() && random() % 4 == 0;
        switch (fault ? 7 + random() % 3 : random() % 7) {
          case 0: move_pitch(line, at, random() % 2 ? 1 : -1); break;
          case 1: move_pitch(line, at, random() % 2 ? 12 : -12); break;
          case 2: note.duration = std::max<std::uint64_t>(1, note.duration / 2); break;
          case 3: note.required = !note.required; break;
          case 4: note.role = random() % 2 ? BassRole::GhostNote : BassRole::Root; break;
          // Held up to the next note, the hand has no time of its own to
          // shift; let go at once, it has all of it.
          case 5:
            if (at + 1 < line.size()) note.duration = line[at + 1].start - note.start;
            break;
          case 6: note.duration = 1; break;
          case 7: note.pitch = random() % 2 ? kLowestBassPitch - 1 : kHighestBassPitch + 1; break;
          case 8:  // into the next note: the next one is the one out of order
            if (at + 1 < line.size()) note.duration = line[at + 1].start - note.start + 1;
            break;
          case 9: note.articulation = BassArticulation::Slap; break;
        }
        if (fault) faults.push_back(at);
        changed.push_back(at);
      }
      // In any order, repeats and all.
      std::ranges::shuffle(changed, random);
      if (!changed.empty()) changed.push_back(changed.front());
      const Outcome fresh = solve(policy, line, nullptr);
      if (step > 0) memo.changed = changed;
      auto followed = solve_bass_fretboard_keeping(policy, song(), line, 40, 60, true, kCeiling, &memo);
      EXPECT_FALSE(memo.changed.has_value());
      ASSERT_EQ(followed.has_value(), fresh.result.has_value());
      if (fresh.result) {
        EXPECT_EQ(*followed, *fresh.result);
        ++seen[kPlays];
      } else {
        EXPECT_EQ(followed.error().display(), fresh.result.error().display());
        EXPECT_EQ(followed.error(), fresh.result.error());
        const FretboardError& error = fresh.result.error();
        ++seen[error.is<FretboardError::UnsupportedPitch>()          ? kPitch
               : error.is<FretboardError::InvalidTimeline>()         ? kTimeline
               : error.is<FretboardError::UnsupportedArticulation>() ? kArticulation
                                                                     : kUnreachable];
      }
    }
  }
  for (const std::size_t count : seen) EXPECT_GT(count, 0u);
}

// A line that broke keeps the remembered steps after its break, also those
// of a longer line before it; the next line, told what changed, reads none
// of them beyond its own end.
TEST(BassFretboardMemo, ToldWhatChangedAfterALongerLineBroke) {
  // The first gentle line whose first half plays.
  std::vector<BassEvent> longer;
  std::vector<BassEvent> mended;
  for (std::uint32_t seed = 1; seed <= 40 && mended.empty(); ++seed) {
    longer = random_line(seed, 120, false);
    std::vector<BassEvent> half(longer.begin(), longer.begin() + 60);
    if (solve(tight_policy(), half, nullptr).result) mended = std::move(half);
  }
  ASSERT_FALSE(mended.empty());
  // Two required notes further apart than the hand leaps: the line breaks
  // at the second and every tick stays where it was.
  std::vector<BassEvent> broken = mended;
  broken[10].required = true;
  broken[11].required = true;
  broken[11].pitch = static_cast<std::uint8_t>(broken[10].pitch > 42 ? broken[10].pitch - 13
                                                                     : broken[10].pitch + 13);
  const Outcome fresh_broken = solve(tight_policy(), broken, nullptr);
  const Outcome fresh_mended = solve(tight_policy(), mended, nullptr);
  ASSERT_FALSE(fresh_broken.result.has_value());
  for (const bool reach_first : {false, true}) {
    SCOPED_TRACE(reach_first ? "reach first" : "costs first");
    BassFretboardMemo memo;
    memo.reach_first = reach_first;
    expect_same(solve(tight_policy(), longer, &memo), solve(tight_policy(), longer, nullptr));
    expect_same(solve(tight_policy(), broken, &memo), fresh_broken);
    // A solve reads a copy that holds no more than its events: the address
    // checks see a read beyond them.
    memo.changed = std::vector<std::size_t>{10, 11};
    expect_same(solve(tight_policy(), mended, &memo), fresh_mended);
  }
}

// The low G of the low string and the high G of the high one share no hand
// position: between them the hand shifts nine frets, in the time the first
// note leaves it. Held to the next onset, the first note leaves none; let go
// at once, all of it. The two lines differ in that gate alone, so whatever
// a memo remembers of one must not answer for the other.
TEST(BassFretboardMemo, TheGateBeforeAShiftDecidesIt) {
  BassHandPolicy policy = tight_policy();
  policy.max_leap = 24;
  const auto line_with_gate = [](std::uint64_t gate) {
    std::vector<BassEvent> line = required_line({31, 55, 55}, 480, 240);
    line[0].duration = gate;
    return line;
  };
  const std::vector<BassEvent> let_go = line_with_gate(1);
  const std::vector<BassEvent> held = line_with_gate(480);
  const Outcome plays = solve(policy, let_go, nullptr);
  const Outcome breaks = solve(policy, held, nullptr);
  ASSERT_TRUE(plays.result.has_value());
  ASSERT_FALSE(breaks.result.has_value());
  EXPECT_EQ(breaks.result.error().display(),
            "required bass event 1 at tick 480 has no reachable fingering under this policy");
  for (const bool told : {false, true}) {
    for (const bool reach_first : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (told ? "told what changed" : "not told")
                                        << (reach_first ? ", reach first" : ""));
      BassFretboardMemo memo;
      memo.reach_first = reach_first;
      for (int round = 0; round < 2; ++round) {
        for (const auto* line : {&let_go, &held}) {
          if (told && (round > 0 || line == &held)) memo.changed = std::vector<std::size_t>{0};
          expect_same(solve(policy, *line, &memo), line == &held ? breaks : plays);
        }
      }
    }
  }
}

TEST(BassFretboardMemo, OtherLimitsStartAfresh) {
  const std::vector<BassEvent> line = random_line(7, 120, false);
  BassFretboardMemo memo;
  solve(tight_policy(), line, &memo);
  BassHandPolicy narrower = tight_policy();
  narrower.hand_width = 3;
  expect_same(solve(narrower, line, &memo), solve(narrower, line, nullptr));
  // A picking hand attacks with other codes than a plucking one.
  const std::vector<BassEvent> simple = required_line({40, 43, 45, 43, 40}, 480, 400);
  BassHandPolicy picked = tight_policy();
  picked.technique = BassTechnique::AlternatePick;
  const Outcome fresh_picked = solve(picked, simple, nullptr);
  ASSERT_TRUE(fresh_picked.result.has_value());
  EXPECT_GE(fresh_picked.result->fingerings.front().attack, 2);
  expect_same(solve(tight_policy(), simple, &memo), solve(tight_policy(), simple, nullptr));
  expect_same(solve(picked, simple, &memo), fresh_picked);
  expect_same(solve(tight_policy(), simple, &memo), solve(tight_policy(), simple, nullptr));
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
