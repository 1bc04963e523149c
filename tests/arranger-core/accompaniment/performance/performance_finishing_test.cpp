/*
 * Checks the last pass over a finished accompaniment plan, which reshapes the bass notes by touch
 * mode and then validates the result. Each test starts from the same small plan, with one bass
 * note on a kick and one away from it, so the effect of the kick shows in the difference between
 * the two. Plans that get no touch must come back equal to the input, without validation.
 */
#include "arranger-core/accompaniment/performance/performance_finishing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accompaniment/performance/finishing_fixture.hpp"

namespace velloran::arranger {
namespace {

using testing::four_bar_song;

BassEvent note(std::uint64_t start, std::uint64_t duration) {
  BassEvent event;
  event.chord = "c0";
  event.section = "s0";
  event.start = start;
  event.duration = duration;
  event.pitch = 40;
  event.energy = 6;
  event.velocity = 100;
  return event;
}

DrumEvent kick(std::uint64_t start) {
  DrumEvent event;
  event.chord_id = "c0";
  event.section_id = "s0";
  event.start = start;
  event.voice = drum_voice::kKick;
  event.energy = 6;
  return event;
}

// A plain plan for the fixture song: a bass note on a kick and one off it.
Accompaniment plain_plan(std::uint8_t mode) {
  Accompaniment plan;
  plan.length_ticks = four_bar_song().length_ticks;
  // The mode travels inside the plan's own options, so the finishing call takes no separate
  // argument for it.
  plan.options.bass_touch_mode = mode;
  plan.bass_events = {note(0, 480), note(960, 480)};
  plan.drum_events = {kick(0)};
  return plan;
}

TEST(PerformanceFinishing, TouchesTheBassAndChecksThePlan) {
  auto finished = finish_plan_performance(four_bar_song(), plain_plan(kBassTouchAnchorLock), {});
  // The message after << is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(finished.has_value()) << finished.error().display();
  const auto& bass = finished.value().bass_events;
  ASSERT_EQ(bass.size(), 2u);
  // The note on the kick grows louder, from 100 to 111, and is marked as required.
  EXPECT_EQ(bass[0].velocity, 111);
  EXPECT_TRUE(bass[0].required);
  EXPECT_EQ(bass[1].velocity, 88);
  // The note away from the kick is cut to 60 percent, 480 * 0.6 = 288, besides being softened to
  // 88.
  EXPECT_EQ(bass[1].duration, 288u);
  EXPECT_EQ(finished.value().drum_events, plain_plan(kBassTouchAnchorLock).drum_events);
}

TEST(PerformanceFinishing, ConnectedTouchReadsTheCapturedPositions) {
  // Holds two entries, as many as the plan has bass notes.
  const CapturedBassPositions positions{{5, 7}, 30};
  auto finished =
      finish_plan_performance(four_bar_song(), plain_plan(kBassTouchConnected), positions);
  ASSERT_TRUE(finished.has_value()) << finished.error().display();
  // Longer than the written 480 ticks but still short of the next note at 960, so the two do not
  // overlap.
  EXPECT_EQ(finished.value().bass_events[0].duration, 844u);
}

TEST(PerformanceFinishing, PlansWithoutTouchComeBackUnchecked) {
  struct Case {
    std::string name;
    std::uint8_t mode;
    bool skip;
  };
  const std::vector<Case> cases = {
      {"no_touch", kBassTouchNone, false},
      {"skip_flag", kBassTouchAnchorLock, true},
  };
  for (const auto& c : cases) {
    Accompaniment plan = plain_plan(c.mode);
    plan.options.skip_touch = c.skip;
    // Serves as a probe: validation would reject this note, so a successful result proves that the
    // check was skipped.
    plan.bass_events.push_back(note(plan.length_ticks, 480));  // past the timeline
    auto finished = finish_plan_performance(four_bar_song(), plan, {});
    ASSERT_TRUE(finished.has_value()) << c.name;
    EXPECT_EQ(finished.value(), plan) << c.name;
  }
}

TEST(PerformanceFinishing, ATouchedPlanMustPassThePlanCheck) {
  Accompaniment plan = plain_plan(kBassTouchShort);
  // Starts exactly at the end of the timeline, which already counts as outside. The same note
  // passes above when no touch is applied.
  plan.bass_events.push_back(note(plan.length_ticks, 480));
  auto finished = finish_plan_performance(four_bar_song(), plan, {});
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().display(),
            "invalid song model: bass event falls outside the accompaniment timeline");
}

}  // namespace
}  // namespace velloran::arranger
