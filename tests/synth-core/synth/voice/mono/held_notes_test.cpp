// The monophonic held-key stack: order, pedal, capacity and selection.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/voice/mono/held_notes.hpp"

namespace velloran::synth {
namespace {

// Exercises the held-key stack through its free functions, which work on a plain MonoHeldNotes
// whose first count entries are the keys from oldest to newest press. Pushes add on top, releases
// remove a key or mark it as kept by the pedal, and selection picks one by priority. keys_of turns
// the stack into signed numbers for comparison: {62, -60} is 62 still down and 60 released but
// kept.
std::vector<int> keys_of(const MonoHeldNotes& held) {
  std::vector<int> keys;
  for (std::size_t i = 0; i < held.count; ++i) keys.push_back(held.entries[i].key * (held.entries[i].down ? 1 : -1));
  return keys;
}

TEST(MonoHeldNotes, RepressMovesTheKeyToTheTop) {
  MonoHeldNotes held;
  for (std::uint8_t k : {60, 64, 67}) ASSERT_TRUE(push_held_key(held, k, 0.0f, 0.5f));
  ASSERT_TRUE(push_held_key(held, 60, 25.0f, 0.9f));
  EXPECT_EQ(keys_of(held), (std::vector<int>{64, 67, 60}));
  EXPECT_EQ(find_held_key(held, 60)->pitch_offset, 25.0f);
  // Three keys are held, so slot 3 lies past the count. A zero there shows that the re-press left
  // no stale copy behind.
  EXPECT_EQ(held.entries[3].key, 0);
}

TEST(MonoHeldNotes, PedalKeepsReleasedKeysUntilDropped) {
  MonoHeldNotes held;
  push_held_key(held, 62, 0, 1);
  push_held_key(held, 60, 0, 1);
  // The last argument is the pedal state. With true the key stays and loses its down mark; with
  // false a pressed key leaves at once, as 62 does below.
  EXPECT_EQ(release_held_key(held, 60, true), ReleaseResult::Found);
  EXPECT_EQ(keys_of(held), (std::vector<int>{62, -60}));
  // A second release of a sustained key is found but changes nothing.
  EXPECT_EQ(release_held_key(held, 60, false), ReleaseResult::Found);
  EXPECT_EQ(keys_of(held), (std::vector<int>{62, -60}));
  EXPECT_EQ(release_held_key(held, 61, false), ReleaseResult::NotFound);
  // This removes the entry for 60, which is no longer down, and keeps 62, which is.
  drop_released_keys(held);
  EXPECT_EQ(keys_of(held), (std::vector<int>{62}));
  EXPECT_EQ(release_held_key(held, 62, false), ReleaseResult::Found);
  EXPECT_EQ(held.count, 0u);
}

// Only 128 distinct keys exist, so a full stack is made by hand.
TEST(MonoHeldNotes, APushIntoAFullStackStoresNothing) {
  MonoHeldNotes full;
  // The slots all get key 127, then slot 0 becomes key 1. That leaves one entry to press again and
  // no entry for key 5.
  for (auto& e : full.entries) e = HeldKey{127, 0, 0, true};
  full.entries[0].key = 1;
  full.count = kMonoHeldCapacity;
  EXPECT_FALSE(push_held_key(full, 5, 0, 0));
  EXPECT_EQ(full.count, kMonoHeldCapacity);
  EXPECT_EQ(find_held_key(full, 5), nullptr);
  // A re-press of a held key first makes room, so it still succeeds.
  EXPECT_TRUE(push_held_key(full, 1, 0, 0));
  // Key 1 left slot 0, the others moved down by one, and it came back in the last slot.
  EXPECT_EQ(full.entries[kMonoHeldCapacity - 1].key, 1);
}

// The name also becomes the test's suffix, so it has to be unique and made of letters, digits and
// underscores.
struct SelectCase {
  std::string name;
  NotePriority priority;
  std::vector<std::pair<int, bool>> entries;  // key, down
  int expected;                               // -1 for none
};

class SelectHeldKey : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectHeldKey, PrefersKeysStillDown) {
  MonoHeldNotes held;
  for (const auto& [key, down] : GetParam().entries) {
    // Entries are written straight into the array, so a sustained key can be placed without a
    // press and release.
    held.entries[held.count++] = HeldKey{static_cast<std::uint8_t>(key), 0, 0, down};
  }
  const auto s = select_held_key(held, GetParam().priority);
  // The key is widened to int here, so -1 cannot be mistaken for a key.
  EXPECT_EQ(s ? s->key : -1, GetParam().expected);
}

// The down mark is weighed before the priority: 50 held beats 90 sustained even under HighestKey.
// With no key down the priority applies to the sustained ones, so LowestKey picks 65 over 70.
INSTANTIATE_TEST_SUITE_P(
    Priorities, SelectHeldKey,
    ::testing::Values(SelectCase{"empty_gives_none", NotePriority::Last, {}, -1},
                      SelectCase{"last_is_newest", NotePriority::Last, {{60, true}, {64, true}, {62, true}}, 62},
                      SelectCase{"highest", NotePriority::HighestKey, {{67, true}, {60, true}}, 67},
                      SelectCase{"lowest", NotePriority::LowestKey, {{67, true}, {60, true}, {64, true}}, 60},
                      SelectCase{"down_beats_sustained_newer", NotePriority::Last, {{62, true}, {60, false}}, 62},
                      SelectCase{"down_beats_sustained_higher", NotePriority::HighestKey,
                                 {{50, true}, {90, false}}, 50},
                      SelectCase{"all_sustained_choose_among_all", NotePriority::LowestKey,
                                 {{70, false}, {65, false}}, 65}),
    [](const auto& info) { return info.param.name; });

TEST(MonoHeldNotes, CopyBeyondTheArrayStops) {
  MonoHeldNotes held;
  // The requested range does not fit the array, and the call ends the process instead of moving
  // part of it.
  EXPECT_DEATH(copy_within_held_keys(held, 100, 0, 93), "held key range");
}

}  // namespace
}  // namespace velloran::synth
