/*
 * Checks plan_drum_kit and verify_drum_kit_plan together, on the shared fixture's song and
 * ceiling. The planner gives strokes a limb, lists the optional ones it leaves out, and returns an
 * error when the part can't be played. Plans are compared with hand-worked results, then passed to
 * the verifier, which needs the same setup, song, events and ceiling that produced them. The
 * verifier is also given damaged copies of a good plan, and a random run checks that what the
 * planner accepts the verifier accepts too. Expected errors are compared as full display text, so
 * rewording a message breaks these tests.
 */
#include "arranger-core/accompaniment/playability/drum_kit_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "accompaniment/playability/drum_kit_fixture.hpp"

namespace velloran::arranger {
namespace {

using namespace drum_fixture;
namespace voice = drum_voice;

// For parts that should be playable. A failure is recorded but doesn't stop the test: the caller
// gets an empty plan, so its later checks fail as well. The error is read only when the
// expectation fails, because gtest evaluates the streamed message only then.
DrumKitPlan plan_of(const DrummerSetup& setup, const std::vector<DrumEvent>& events) {
  auto plan = plan_drum_kit(setup, song(), events, kCeiling);
  EXPECT_TRUE(plan.has_value()) << plan.error().display();
  return plan.value_or(DrumKitPlan{});
}

// Folds both outcomes into one string, so a part that unexpectedly succeeds shows up as "ok"
// against the expected message.
std::string plan_error(const DrummerSetup& setup, const std::vector<DrumEvent>& events) {
  auto plan = plan_drum_kit(setup, song(), events, kCeiling);
  return plan ? "ok" : plan.error().display();
}

TEST(DrumKitPlan, PlacesRequiredThenFittingOptionalStrokes) {
  const DrummerSetup setup = default_drummer_setup();
  // A groove bar: kick and snare required, two ghost snares between them of
  // which one clashes with both hands.
  const std::vector<DrumEvent> events = {
      hit(voice::kSnare, 1920),        // 0: backbeat
      hit(voice::kKick, 0),            // 1
      ghost(voice::kSnare, 1880, 50),  // 2: too close to the backbeat on either hand
      hit(voice::kClosedHiHat, 1920),  // 3
      ghost(voice::kSnare, 1440, 30),  // 4: fits
  };
  const DrumKitPlan plan = plan_of(setup, events);
  // Entries read duty, event index, limb and run by start: ticks 0, 1440, 1920, 1920. Only the
  // hi-hat stroke carries a duty, reaching 40 ticks to either side of its start: 1880 to 1960
  // around 1920.
  const std::vector<LimbAssignment> expected = {
      {HiHatDuty{}, 1, 3},
      {HiHatDuty{}, 4, 0},
      {HiHatDuty{}, 0, 0},
      {HiHatDuty{HiHatDutyKind::Closed, 1880, 1920, 1960}, 3, 1},
  };
  EXPECT_EQ(plan.assignments, expected);
  EXPECT_EQ(plan.omitted, std::vector<std::size_t>{2});
  // Counts the three hit() strokes, events 0, 1 and 3. The ghost that was placed doesn't add to
  // it.
  EXPECT_EQ(plan.required_count, 3u);
  EXPECT_TRUE(plan.simplified);
  EXPECT_GT(plan.work_used, 0u);
  EXPECT_LE(plan.work_used, setup.work_budget);
  EXPECT_TRUE(verify_drum_kit_plan(setup, song(), events, plan, kCeiling).has_value());
}

TEST(DrumKitPlan, EmptyPartsAndUnplayableParts) {
  DrummerSetup fixed = default_drummer_setup();
  fixed.fixed_hi_hat = true;
  const DrumKitPlan empty = plan_of(fixed, {});
  EXPECT_EQ(empty, DrumKitPlan{});
  EXPECT_TRUE(verify_drum_kit_plan(fixed, song(), {}, empty, kCeiling).has_value());

  // Soft open hi-hats off the barline are optional; without a pedal none can
  // be played, and an empty result is not a simplification.
  EXPECT_EQ(plan_error(fixed, {ghost(voice::kOpenHiHat, 100), ghost(voice::kOpenHiHat, 500)}),
            "no playable strokes remain; an empty result is not successful simplification");
  // One playable stroke changes the outcome: the same open hi-hat that was an error on its own is
  // now just listed as omitted.
  const DrumKitPlan thinned =
      plan_of(fixed, {ghost(voice::kOpenHiHat, 100), hit(voice::kSnare, 500)});
  EXPECT_EQ(thinned.omitted, std::vector<std::size_t>{0});

  // Required strokes fail the whole part instead.
  EXPECT_EQ(plan_error(fixed, {hit(voice::kOpenHiHat, 100)}),
            "event 0 needs hi-hat hardware/state not declared by this setup");
  EXPECT_EQ(plan_error(default_drummer_setup(), {hit(voice::kKick, 0), choke(voice::kSnare, 100)}),
            "event 1 uses an unsupported physical choke gesture");
  // Three snares on one tick need three hands. All are required, so none can be dropped, and the
  // error names the first of them.
  EXPECT_EQ(plan_error(default_drummer_setup(),
                       {hit(voice::kSnare, 100), hit(voice::kSnare, 100), hit(voice::kSnare, 100)}),
            "required score has no witness under the declared kit constraints (event 0)");
}

TEST(DrumKitPlan, LouderThenEarlierThenLowerIndexWinsTheLastHand) {
  const DrummerSetup setup = default_drummer_setup();
  // Hand 0 plays the required snare at 1000; the two ghosts compete for hand 1.
  struct Case {
    const char* name;
    DrumEvent first;
    DrumEvent second;
    // Counted in the three-event part built below: 0 is the required snare, so 1 means `first`
    // lost and 2 means `second` lost.
    std::size_t omitted;  // event index
  };
  // Each row isolates one rule. In "louder first" velocity 40 at tick 1002 beats 30 at 1001, so
  // loudness outranks an earlier start. With equal velocity the stroke at 1001 wins, and with
  // equal starts too the lower index stays.
  const std::vector<Case> cases = {
      {"louder second", ghost(voice::kSnare, 1001, 30), ghost(voice::kSnare, 1002, 40), 1},
      {"louder first", ghost(voice::kSnare, 1002, 40), ghost(voice::kSnare, 1001, 30), 2},
      {"equal velocity, earlier second", ghost(voice::kSnare, 1002, 40),
       ghost(voice::kSnare, 1001, 40), 1},
      {"equal velocity and start", ghost(voice::kSnare, 1001, 40), ghost(voice::kSnare, 1001, 40),
       2},
  };
  for (const Case& c : cases) {
    const DrumKitPlan plan = plan_of(setup, {hit(voice::kSnare, 1000), c.first, c.second});
    EXPECT_EQ(plan.omitted, std::vector<std::size_t>{c.omitted}) << c.name;
    EXPECT_EQ(plan.assignments.size(), 2u) << c.name;
  }
}

TEST(DrumKitPlan, WorkBudgetBindsPlanningAndVerification) {
  DrummerSetup setup = default_drummer_setup();
  setup.work_budget = 1;
  EXPECT_EQ(plan_error(setup, {hit(voice::kSnare, 100)}),
            "drum search/verification exceeded its explicit work budget");

  // The budget is compared after every unit: the exact amount passes, one
  // less fails.
  setup.work_budget = 64'000'000;
  const std::vector<DrumEvent> events = {hit(voice::kSnare, 100), hit(voice::kKick, 100),
                                         ghost(voice::kRide, 200)};
  const DrumKitPlan plan = plan_of(setup, events);
  ASSERT_EQ(plan.assignments.size(), 3u);
  // The cost measured under a generous budget becomes the limit, so this relies on a repeated run
  // costing the same.
  setup.work_budget = plan.work_used;
  // A failed run falls back to an empty plan, which can't equal one with three assignments, so
  // this check also covers success.
  EXPECT_EQ(plan_drum_kit(setup, song(), events, kCeiling).value_or(DrumKitPlan{}), plan);
  EXPECT_TRUE(verify_drum_kit_plan(setup, song(), events, plan, kCeiling).has_value());
  setup.work_budget = plan.work_used - 1;
  EXPECT_EQ(plan_error(setup, events),
            "drum search/verification exceeded its explicit work budget");
}

TEST(VerifyDrumKitPlan, RefusesEveryKindOfFault) {
  const DrummerSetup setup = default_drummer_setup();
  const std::vector<DrumEvent> events = {
      hit(voice::kSnare, 1000),        // 0: hand 0
      hit(voice::kRide, 1000),         // 1: hand 1
      hit(voice::kSnare, 1120),        // 2: hand 0 again, 120 ticks later
      ghost(voice::kSnare, 1010, 30),  // 3: optional, no hand free
      hit(voice::kClosedHiHat, 2000),  // 4
  };
  const DrumKitPlan good = plan_of(setup, events);
  ASSERT_EQ(good.omitted, std::vector<std::size_t>{3});
  ASSERT_TRUE(verify_drum_kit_plan(setup, song(), events, good, kCeiling).has_value());

  // Assignments by start: events 0, 1, 2 and 4.
  ASSERT_EQ(good.assignments.size(), 4u);
  ASSERT_EQ(good.assignments[3].event_index, 4u);
  // Event 3 is omitted, so event 4 sits at position 3 while events 0 to 2 sit at their own index.
  // The mapping holds only until an assignment is dropped, and event 3 must not be asked for.
  auto limb_of = [](DrumKitPlan& p, std::size_t event) -> std::uint8_t& {
    return p.assignments[event == 4 ? 3 : event].limb;
  };
  auto drop = [](DrumKitPlan& p, std::size_t event) {
    std::erase_if(p.assignments, [&](const LimbAssignment& a) { return a.event_index == event; });
  };
  struct Case {
    const char* name;
    std::function<void(DrumKitPlan&)> edit;
    std::string expected;
  };
  // The rows also pin which check reports first: a played stroke that is also listed as omitted is
  // refused as a duplicate, not as a coverage fault. Several edits capture the helpers and setup
  // by reference, so those must outlive the loop below.
  const std::vector<Case> cases = {
      {"unchanged", [](DrumKitPlan&) {}, "ok"},
      // The ride moves onto the hand that plays the snare 120 ticks later.
      {"swapped conflicting limbs",
       [&](DrumKitPlan& p) { std::swap(limb_of(p, 0), limb_of(p, 1)); },
       "invalid drum witness: recovery, travel, or hi-hat conflict"},
      {"required stroke omitted",
       [&](DrumKitPlan& p) {
         // Moving event 2 between the lists keeps all five events accounted for, three played and
         // two omitted. The refusal therefore comes from the stroke being required, not from
         // coverage.
         drop(p, 2);
         p.omitted.push_back(2);
       },
       "invalid drum witness: omitted required or duplicate event"},
      {"optional stroke omitted twice", [](DrumKitPlan& p) { p.omitted.push_back(3); },
       "invalid drum witness: omitted required or duplicate event"},
      {"played stroke also omitted", [](DrumKitPlan& p) { p.omitted.push_back(0); },
       "invalid drum witness: omitted required or duplicate event"},
      {"omitted index outside", [](DrumKitPlan& p) { p.omitted.push_back(5); },
       "invalid drum witness: omitted required or duplicate event"},
      {"assignment dropped", [&](DrumKitPlan& p) { drop(p, 4); },
       "invalid drum witness: score coverage"},
      {"optional stroke neither played nor omitted", [](DrumKitPlan& p) { p.omitted.clear(); },
       "invalid drum witness: score coverage"},
      {"work over budget", [&](DrumKitPlan& p) { p.work_used = setup.work_budget + 1; },
       "invalid drum witness: score coverage"},
      {"work at budget", [&](DrumKitPlan& p) { p.work_used = setup.work_budget; }, "ok"},
      {"required count", [](DrumKitPlan& p) { p.required_count = 5; },
       "invalid drum witness: score coverage"},
      {"simplified flag", [](DrumKitPlan& p) { p.simplified = false; },
       "invalid drum witness: score coverage"},
      {"event index outside", [](DrumKitPlan& p) { p.assignments[0].event_index = 9; },
       "invalid drum witness: event index"},
      {"duplicate assignment", [](DrumKitPlan& p) { p.assignments.push_back(p.assignments[0]); },
       "invalid drum witness: duplicate, limb, or hi-hat duty"},
      {"snare on a foot", [&](DrumKitPlan& p) { limb_of(p, 0) = 3; },
       "invalid drum witness: duplicate, limb, or hi-hat duty"},
      {"hi-hat duty moved", [](DrumKitPlan& p) { p.assignments[3].duty.end += 1; },
       "invalid drum witness: duplicate, limb, or hi-hat duty"},
      {"hi-hat duty dropped", [](DrumKitPlan& p) { p.assignments[3].duty = HiHatDuty{}; },
       "invalid drum witness: duplicate, limb, or hi-hat duty"},
  };
  for (const Case& c : cases) {
    // A fresh copy per row keeps one edit from leaking into the next.
    DrumKitPlan plan = good;
    c.edit(plan);
    auto result = verify_drum_kit_plan(setup, song(), events, plan, kCeiling);
    EXPECT_EQ(result ? "ok" : result.error().display(), c.expected) << c.name;
  }

  // Setup and input faults come first, as in planning.
  DrummerSetup slow = setup;
  slow.hand_recovery_ms = 54;
  // The plan passed under the unchanged setup, so only the new recovery time can cause this
  // refusal.
  auto refused = verify_drum_kit_plan(slow, song(), events, good, kCeiling);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid drummer setup: guard, travel, gesture or work bounds");
}

TEST(VerifyDrumKitPlan, PassesEveryPlanOfRandomMixedParts) {
  // The fixed seed lets a round named in a failure be run again. Adding or removing a draw shifts
  // all later rounds.
  std::mt19937_64 rng(0xD5C0FFEEull);
  // The repeated 1 makes that voice twice as likely as any other.
  static constexpr std::uint8_t kVoices[] = {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::size_t thinned = 0;
  std::size_t planned = 0;
  for (int round = 0; round < 200; ++round) {
    DrummerSetup setup = default_drummer_setup();
    setup.double_pedal = rng() % 2 == 0;
    std::vector<DrumEvent> events;
    const std::size_t count = 2 + rng() % 14;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t v = kVoices[rng() % std::size(kVoices)];
      // Starts lie 0, 20, 40 or 60 ticks after a multiple of 120, up to 31 * 120 + 60 = 3780, so
      // up to 15 strokes often fall close together or on one tick.
      const std::uint64_t start = 120 * (rng() % 32) + (rng() % 4) * 20;
      events.push_back(rng() % 2 == 0 ? ghost(v, start, static_cast<std::uint8_t>(1 + rng() % 64))
                                      : hit(v, start, 1 + rng() % 200));
    }
    // Called directly rather than through plan_of, because an unplayable part is a valid outcome
    // here.
    auto plan = plan_drum_kit(setup, song(), events, kCeiling);
    if (!plan) {
      // Only the required strokes can make a part unplayable.
      EXPECT_TRUE(plan.error().is<DrumKitError::NoWitness>()) << plan.error().display();
      continue;
    }
    ++planned;
    thinned += plan->simplified ? 1 : 0;
    auto verified = verify_drum_kit_plan(setup, song(), events, *plan, kCeiling);
    EXPECT_TRUE(verified.has_value()) << "round " << round << ": " << verified.error().display();
  }
  // These floors keep the test from passing emptily: over half of the 200 rounds must yield a
  // plan, and more than 20 must have dropped a stroke. Changing the seed or the ranges above can
  // trip them.
  EXPECT_GT(planned, 100u);
  EXPECT_GT(thinned, 20u) << planned;
}

}  // namespace
}  // namespace velloran::arranger
