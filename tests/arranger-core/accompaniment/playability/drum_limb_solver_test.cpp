#include "arranger-core/accompaniment/playability/drum_limb_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "accompaniment/playability/drum_kit_fixture.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_plan.hpp"

namespace velloran::arranger {
namespace {

using namespace drum_fixture;
namespace voice = drum_voice;

std::vector<std::size_t> required_order(const std::vector<DrumEvent>& events) {
  std::vector<std::size_t> order(events.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return std::tuple(events[a].start, events[a].voice, a) <
           std::tuple(events[b].start, events[b].voice, b);
  });
  return order;
}

struct Solved {
  std::vector<std::uint8_t> limbs;  // in input order
  std::optional<DrumKitError> error;
};

Solved solve(const DrummerSetup& setup, const std::vector<DrumEvent>& events) {
  const std::vector<std::size_t> required = required_order(events);
  std::uint64_t work = 0;
  auto result = solve_required_drum_limbs(setup, song(), kCeiling, events, required, work);
  if (!result) return {{}, result.error()};
  Solved solved;
  solved.limbs.assign(events.size(), 0xFF);
  EXPECT_EQ(result->size(), required.size());
  for (std::size_t k = 0; k < result->size(); ++k) {
    EXPECT_EQ((*result)[k].event_index, required[k]);
    solved.limbs[required[k]] = (*result)[k].limb;
  }
  return solved;
}

TEST(RequiredDrumLimbs, SolvesOrRefusesSmallParts) {
  DrummerSetup single = default_drummer_setup();
  DrummerSetup twin = single;
  twin.double_pedal = true;
  using L = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    DrummerSetup setup;
    std::vector<DrumEvent> events;
    L limbs;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing required", single, {}, {}, ""},
      {"two snares on one tick",
       single,
       {hit(voice::kSnare, 1000), hit(voice::kSnare, 1000)},
       {0, 1},
       ""},
      // Required order is by start: event 1 comes first and keeps hand 0.
      {"second snare earlier",
       single,
       {hit(voice::kSnare, 1050), hit(voice::kSnare, 1000)},
       {1, 0},
       ""},
      {"three snares on one tick",
       single,
       {hit(voice::kSnare, 3000), hit(voice::kSnare, 1000), hit(voice::kSnare, 1000),
        hit(voice::kSnare, 1000)},
       {},
       "required score has no witness under the declared kit constraints (event 1)"},
      {"kick on the kick foot", single, {hit(voice::kKick, 1000)}, {3}, ""},
      {"kicks closer than foot recovery",
       single,
       {hit(voice::kKick, 1000), hit(voice::kKick, 1100)},
       {},
       "required score has no witness under the declared kit constraints (event 0)"},
      {"kicks on two pedals", twin, {hit(voice::kKick, 1000), hit(voice::kKick, 1100)}, {3, 2}, ""},
      // Neither kick can take the hi-hat foot while it holds the pedal.
      // On the kick foot the first kick would push the second onto the
      // hi-hat foot, which the pedal stroke needs soon after.
      {"kick yields the kick foot",
       twin,
       {hit(voice::kKick, 1000), hit(voice::kKick, 1100), hit(voice::kHiHatPedal, 1250)},
       {2, 3, 2},
       ""},
      {"hi-hat foot busy holding",
       twin,
       {hit(voice::kKick, 1000), hit(voice::kKick, 1100), hit(voice::kClosedHiHat, 1100)},
       {},
       "required score has no witness under the declared kit constraints (event 0)"},
      // At one tick the snare comes first in required order.
      {"ride and snare", single, {hit(voice::kRide, 1000), hit(voice::kSnare, 1000)}, {1, 0}, ""},
      {"three hand strokes close together",
       single,
       {hit(voice::kRide, 1000), hit(voice::kSnare, 1000), hit(voice::kRide, 1050)},
       {},
       "required score has no witness under the declared kit constraints (event 1)"},
      // The ride cannot follow the second snare in time, so it takes its
      // second hand, recovered from the first snare.
      {"ride takes its second hand",
       single,
       {hit(voice::kSnare, 1000), hit(voice::kRide, 1206), hit(voice::kSnare, 1050)},
       {0, 0, 1},
       ""},
  };
  for (const Case& c : cases) {
    const Solved got = solve(c.setup, c.events);
    if (c.error.empty()) {
      ASSERT_FALSE(got.error.has_value()) << c.name << ": " << got.error->display();
      EXPECT_EQ(got.limbs, c.limbs) << c.name;
    } else {
      ASSERT_TRUE(got.error.has_value()) << c.name;
      EXPECT_EQ(got.error->display(), c.error) << c.name;
    }
  }
}

TEST(RequiredDrumLimbs, StopsAtTheWorkBudget) {
  DrummerSetup setup = default_drummer_setup();
  setup.work_budget = 1;
  const Solved got = solve(setup, {hit(voice::kSnare, 1000)});
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->display(), "drum search/verification exceeded its explicit work budget");
  // A single-choice stroke fits in one unit for its candidate, then needs more.
  EXPECT_TRUE(
      solve(setup, {hit(voice::kKick, 1000)}).error->is<DrumKitError::WorkBudgetExceeded>());
  setup.work_budget = 64'000'000;
  EXPECT_FALSE(solve(setup, {hit(voice::kSnare, 1000)}).error.has_value());
}

TEST(RequiredDrumLimbs, RefusesARequiredListOutsideThePart) {
  const std::vector<DrumEvent> events = {hit(voice::kSnare, 0)};
  const std::vector<std::size_t> required = {0, 1};
  std::uint64_t work = 0;
  auto result =
      solve_required_drum_limbs(default_drummer_setup(), song(), kCeiling, events, required, work);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "invalid drummer setup: required stroke lies outside the drum part");
}

TEST(RequiredDrumLimbs, ReturnsDutyAndClaimErrorsOfRequiredStrokes) {
  DrummerSetup fixed = default_drummer_setup();
  fixed.fixed_hi_hat = true;
  const Solved choke_error = solve(fixed, {hit(voice::kSnare, 0), choke(voice::kSnare, 1000)});
  ASSERT_TRUE(choke_error.error.has_value());
  EXPECT_EQ(choke_error.error->display(), "event 1 uses an unsupported physical choke gesture");
  const Solved pedal_error = solve(fixed, {hit(voice::kOpenHiHat, 1000)});
  ASSERT_TRUE(pedal_error.error.has_value());
  EXPECT_EQ(pedal_error.error->display(),
            "event 0 needs hi-hat hardware/state not declared by this setup");
}

// Exhaustive reference: the first complete limb choice in the order that
// prefers each stroke's first limb, the earliest required stroke deciding
// first; nothing when none is clash-free.
std::optional<std::vector<std::uint8_t>> exhaustive_first_choice(
    const DrummerSetup& setup, const std::vector<DrumEvent>& events) {
  const std::vector<std::size_t> required = required_order(events);
  const std::size_t n = required.size();
  std::vector<std::vector<LimbCandidate>> candidates(n);
  std::vector<std::vector<DrumClaims>> claims(n);
  for (std::size_t k = 0; k < n; ++k) {
    const DrumEvent& e = events[required[k]];
    const HiHatDuty duty = hi_hat_duty(setup, song(), kCeiling, e, required[k]).value();
    const DrumLimbChoices choices = drum_limb_choices(setup, e.voice);
    for (const std::uint8_t limb : choices.view()) {
      const LimbCandidate candidate{duty, required[k], limb};
      candidates[k].push_back(candidate);
      claims[k].push_back(stroke_claims(setup, song(), kCeiling, e, candidate).value());
    }
  }
  std::vector<std::size_t> pick(n, 0);
  std::uint64_t work = 0;
  auto compatible = [&](std::size_t k1, std::size_t c1, std::size_t k2, std::size_t c2) {
    work = 0;
    return claims_compatible(setup, song(), kCeiling, claims[k1][c1], claims[k2][c2], work).value();
  };
  // Depth-first in preference order: the first leaf reached is the answer.
  std::function<bool(std::size_t)> extend = [&](std::size_t k) {
    if (k == n) return true;
    for (std::size_t c = 0; c < candidates[k].size(); ++c) {
      bool fits = true;
      for (std::size_t j = 0; j < k && fits; ++j) fits = compatible(j, pick[j], k, c);
      if (!fits) continue;
      pick[k] = c;
      if (extend(k + 1)) return true;
    }
    return false;
  };
  if (!extend(0)) return std::nullopt;
  std::vector<std::uint8_t> limbs(events.size(), 0xFF);
  for (std::size_t k = 0; k < n; ++k) limbs[required[k]] = candidates[k][pick[k]].limb;
  return limbs;
}

enum class Mix { WholeKit, Hands, Feet };

// Whole kits, crowded hand passages, or feet and hi-hats, where the pedal's
// single choice breaks the symmetry of the two feet so that tentative choices
// get taken back.
std::vector<DrumEvent> random_part(std::mt19937_64& rng, bool fixed_hi_hat, Mix mix) {
  static constexpr std::uint8_t kVoices[] = {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  static constexpr std::uint8_t kHandVoices[] = {1, 5, 6, 7, 8, 9};
  static constexpr std::uint8_t kFootVoices[] = {0, 0, 0, 4, 4, 2, 3};
  const std::size_t count = mix == Mix::WholeKit ? 1 + rng() % 7 : 4 + rng() % 8;
  // Room per stroke between 10 and 400 ticks: crowded enough to clash often,
  // loose enough that large parts still fit.
  const std::uint64_t spread = count * (10 + rng() % 390);
  std::vector<DrumEvent> events;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t v = mix == Mix::Hands  ? kHandVoices[rng() % std::size(kHandVoices)]
                     : mix == Mix::Feet ? kFootVoices[rng() % std::size(kFootVoices)]
                                        : kVoices[rng() % std::size(kVoices)];
    if (fixed_hi_hat && (v == voice::kOpenHiHat || v == voice::kHiHatPedal))
      v = voice::kClosedHiHat;
    // Starts on a coarse grid so that equal ticks are common.
    const std::uint64_t start = 1000 + (rng() % spread) / 10 * 10;
    const std::uint64_t duration = 1 + rng() % 150;
    if ((v == voice::kRide || v == voice::kCrash) && rng() % 3 == 0) {
      events.push_back(choke(v, start, duration));
    } else {
      events.push_back(hit(v, start, duration));
    }
  }
  return events;
}

TEST(RequiredDrumLimbs, AgreesWithExhaustiveSearchAndEveryWitnessVerifies) {
  std::mt19937_64 rng(0x5EED1234ABCDull);
  std::size_t solvable = 0;
  std::size_t unsolvable = 0;
  for (int round = 0; round < 1500; ++round) {
    const Mix mix = static_cast<Mix>(round % 3);
    DrummerSetup setup = default_drummer_setup();
    setup.work_budget = 64'000'000;
    setup.double_pedal = mix == Mix::Feet || rng() % 2 == 0;
    setup.fixed_hi_hat = rng() % 4 == 0;
    const std::vector<DrumEvent> events = random_part(rng, setup.fixed_hi_hat, mix);

    const auto expected = exhaustive_first_choice(setup, events);
    const Solved got = solve(setup, events);
    if (!expected) {
      ++unsolvable;
      ASSERT_TRUE(got.error.has_value()) << "round " << round;
      ASSERT_TRUE(got.error->is<DrumKitError::NoWitness>())
          << "round " << round << ": " << got.error->display();
      continue;
    }
    ++solvable;
    ASSERT_FALSE(got.error.has_value()) << "round " << round << ": " << got.error->display();
    ASSERT_EQ(got.limbs, *expected) << "round " << round;

    // Every stroke is required, so the plan is the witness itself.
    auto plan = plan_drum_kit(setup, song(), events, kCeiling);
    ASSERT_TRUE(plan.has_value()) << "round " << round << ": " << plan.error().display();
    for (const LimbAssignment& a : plan->assignments) EXPECT_EQ(a.limb, got.limbs[a.event_index]);
    auto verified = verify_drum_kit_plan(setup, song(), events, *plan, kCeiling);
    EXPECT_TRUE(verified.has_value()) << "round " << round << ": " << verified.error().display();
  }
  // The generator must exercise both answers for the comparison to mean anything.
  EXPECT_GT(solvable, 100u);
  EXPECT_GT(unsolvable, 100u);
}

}  // namespace
}  // namespace velloran::arranger
