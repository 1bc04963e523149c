/*
 * Tests which seeds a plan records for bass and drums, and when a lock may carry a seed over from
 * a previous plan. Fresh seeds are computed from the options; a locked track takes the previous
 * seed instead, provided the previous plan has the same source under the same clock. Capturing
 * writes the chosen seeds and schema 4 into the plan, or leaves it as it was on failure. A
 * separate check, which validation also applies, requires the recorded seeds to match the plan's
 * sections exactly.
 */
#include "arranger-core/accompaniment/band/seed_locks.hpp"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {
namespace {

using testing::kBar;

const std::string kNoPrevious =
    "locked accompaniment is incompatible: captured sampled-seed locks require a verifiable "
    "previous voice";
const std::string kSeedText =
    "invalid generation options: captured sampled seeds require schema 4, revision 1, and exactly "
    "the captured canonical sources";

TEST(ResolveSeedLock, LockedTracksKeepThePreviousSeed) {
  // Bass comes first in a pair. All four numbers differ, so a result shows where each half came
  // from: {10, 2} is the previous bass with the fresh drums.
  const SeedPair fresh{1, 2};
  const SeedPair previous{10, 20};
  struct Case {
    bool lock_bass;
    bool lock_drums;
    std::optional<SeedPair> previous;
    std::optional<SeedPair> expected;  // none: the lock cannot be honoured
  };
  // A missing previous pair does no harm while both tracks are unlocked. With a lock it is an
  // error and not a fall back to the fresh seed, which would silently change a part that was meant
  // to stay.
  const std::vector<Case> cases = {
      {false, false, std::nullopt, fresh},
      {false, false, previous, fresh},
      {true, false, previous, SeedPair{10, 2}},
      {false, true, previous, SeedPair{1, 20}},
      {true, true, previous, previous},
      {true, false, std::nullopt, std::nullopt},
      {false, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("bass {} drums {} previous {}", c.lock_bass, c.lock_drums,
                             c.previous.has_value()));
    const auto resolved = resolve_seed_lock(fresh, c.lock_bass, c.lock_drums, c.previous);
    if (c.expected) {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(*resolved, *c.expected);
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().display(), kNoPrevious);
    }
  }
}

TEST(FreshSampledSeeds, AddTheVariationsModuloTwoToThe64) {
  GenerationOptions options;
  // The largest 64-bit value, so both sums wrap: adding 1 gives 0, and adding 0xFFFFFFFF gives
  // 0xFFFFFFFE. Unsigned arithmetic makes this well defined, and the result must neither saturate
  // nor be cut to 32 bits before the addition.
  options.seed = std::numeric_limits<std::uint64_t>::max();
  options.bass_variation = 1;
  options.drum_variation = 0xFFFFFFFFu;
  EXPECT_EQ(fresh_sampled_seeds(options), (SeedPair{0, 0xFFFFFFFEu}));
}

// A previous arranged plan whose section A played with seeds (101, 102).
Accompaniment seeded_previous() {
  Accompaniment previous = testing::sectioned_plan();
  GenerationOptions& a = previous.section_settings["A"].options;
  // The variations are added to the seed: 100 + 1 for the bass and 100 + 2 for the drums.
  a.seed = 100;
  a.bass_variation = 1;
  a.drum_variation = 2;
  // Nothing is locked in this plan, so it can be captured without a previous one.
  EXPECT_TRUE(capture_sampled_seeds(previous, nullptr).has_value());
  return previous;
}

TEST(CaptureSampledSeeds, WritesFreshSeedsAndTheSeedSchema) {
  Accompaniment plan = testing::plain_plan();
  plan.options.seed = 40;
  plan.options.bass_variation = 2;
  plan.options.drum_variation = 3;
  ASSERT_TRUE(capture_sampled_seeds(plan, nullptr).has_value());
  ASSERT_TRUE(plan.sampled_seeds.has_value());
  // 40 + 2 and 40 + 3. The map of sections stays empty because the plan has none, and the last
  // value is the revision.
  EXPECT_EQ(*plan.sampled_seeds, (SampledSeeds{42, 43, {}, 1}));
  EXPECT_EQ(plan.schema_version, 4u);
  EXPECT_TRUE(validate_accompaniment(plan).has_value());

  const Accompaniment previous = seeded_previous();
  EXPECT_EQ(previous.schema_version, 4u);
  EXPECT_EQ(previous.sampled_seeds->sections.at("A"), (SeedPair{101, 102}));
  EXPECT_EQ(section_sampled_seeds(previous, "A"), (SeedPair{101, 102}));
}

TEST(CaptureSampledSeeds, LockedDrumsKeepThePreviousDrumSeedOnly) {
  const Accompaniment previous = seeded_previous();
  Accompaniment plan = testing::sectioned_plan();
  GenerationOptions& a = plan.section_settings["A"].options;
  // Unlocked, both tracks would start from 500. The drum lock replaces only the second half of the
  // pair, which gives {500, 102}; the bass half stays at 500 as long as the fixture's bass
  // variation is 0.
  a.seed = 500;
  a.lock_drums = true;
  ASSERT_TRUE(capture_sampled_seeds(plan, &previous).has_value());
  EXPECT_EQ(plan.sampled_seeds->sections.at("A"), (SeedPair{500, 102}));
  // B has no lock, so it gets fresh seeds although a previous plan is at hand. Locks act section
  // by section.
  const SeedPair fresh_b = fresh_sampled_seeds(plan.section_settings.at("B").options);
  EXPECT_EQ(plan.sampled_seeds->sections.at("B"), fresh_b);
  EXPECT_EQ(section_sampled_seeds(plan, "B"), fresh_b);
}

TEST(CaptureSampledSeeds, RefusesLocksItCannotHonour) {
  struct Case {
    std::string name;
    bool arranged;
    // Receives both plans, because the lock is set in the new one while a mismatch can be made in
    // the previous one.
    std::function<void(Accompaniment& plan, Accompaniment& previous)> change;
    bool with_previous;
    std::string error;
  };
  const auto lock_a = [](Accompaniment& plan) {
    plan.section_settings["A"].options.lock_bass = true;
  };
  // Two scopes of comparison: a locked section has to match its own source span and clock, while a
  // locked voice in a plan without sections has to match the plan as a whole.
  const std::string geometry =
      "locked accompaniment is incompatible: locked sampled source clock/geometry changed";
  const std::string global =
      "locked accompaniment is incompatible: locked sampled voice changed its global clock/source "
      "address space";
  const std::vector<Case> cases = {
      {"locked section without a previous plan", true,
       [&](Accompaniment& p, Accompaniment&) { lock_a(p); }, false,
       "locked accompaniment is incompatible: locked sampled source has no previous capture"},
      {"locked section missing from the previous plan", true,
       [&](Accompaniment& p, Accompaniment& before) {
         lock_a(p);
         // Gives A's occurrence to B. The previous plan still has settings for A but no occurrence
         // that says where its source lies.
         before.sections[0].section_id = "B";
       },
       true,
       "locked accompaniment is incompatible: locked sampled source has no previous canonical "
       "mapping"},
      {"locked section whose source moved by a tick", true,
       [&](Accompaniment& p, Accompaniment& before) {
         lock_a(p);
         // Start and end move together, so the length stays the same and the shifted position
         // alone has to cause the refusal.
         before.sections[0].source_start += 1;
         before.sections[0].source_end += 1;
       },
       true, geometry},
      {"locked section under another tempo", true,
       [&](Accompaniment& p, Accompaniment& before) {
         lock_a(p);
         // Neighbouring floats near 120 are about 0.0000076 apart, so this literal rounds to the
         // next value above 120 and does not equal it. The tempo is compared exactly, without a
         // tolerance.
         before.tempo_bpm = 120.00001f;
       },
       true, geometry},
      {"locked section under another meter", true,
       [&](Accompaniment& p, Accompaniment& before) {
         lock_a(p);
         // A bar of 2/2 lasts as long as a bar of 4/4, so comparing lengths would not notice such
         // a change. The meter itself has to be compared.
         before.time_signature = {2, 2};
       },
       true, geometry},
      {"unlocked section whatever the previous plan", true,
       [&](Accompaniment&, Accompaniment& before) { before.tempo_bpm = 90.0f; }, true, ""},
      {"locked voice without a previous plan", false,
       [](Accompaniment& p, Accompaniment&) { p.options.lock_drums = true; }, false,
       "locked accompaniment is incompatible: locked sampled voice has no previous capture"},
      {"locked voice whose previous plan has sections", false,
       [](Accompaniment& p, Accompaniment& before) {
         p.options.lock_drums = true;
         // The previous plan keeps its seeds by section, so it has no counterpart to a voice that
         // runs through a whole plan.
         before = testing::sectioned_plan();
       },
       true, global},
      {"locked voice under another length", false,
       [](Accompaniment& p, Accompaniment& before) {
         p.options.lock_drums = true;
         before.length_ticks += 1;
       },
       true, global},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = c.arranged ? testing::sectioned_plan() : testing::plain_plan();
    Accompaniment previous = c.arranged ? testing::sectioned_plan() : testing::plain_plan();
    c.change(plan, previous);
    // Taken after the edits, so that a refused capture can be compared with exactly what it was
    // given. No seeds or raised schema may be left behind half written.
    const Accompaniment before = plan;
    const auto captured = capture_sampled_seeds(plan, c.with_previous ? &previous : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(captured.has_value()) << captured.error().display();
      // A successful capture does change the plan, so the comparison at the end of the loop
      // applies to refusals alone.
      continue;
    }
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(captured.error().display(), c.error);
    EXPECT_EQ(plan, before);
  }
}

TEST(CaptureSampledSeeds, AnUnlockedVoiceTakesThePreviousSeedsOnlyWhenLocked) {
  Accompaniment previous = testing::plain_plan();
  previous.options.seed = 7;
  ASSERT_TRUE(capture_sampled_seeds(previous, nullptr).has_value());

  Accompaniment plan = testing::plain_plan();
  plan.options.seed = 9;
  // The case without sections: the seeds sit in bass_seed and drum_seed instead of the map. The
  // locked bass takes 7 from the previous plan and the unlocked drums take 9 from this one.
  plan.options.lock_bass = true;
  ASSERT_TRUE(capture_sampled_seeds(plan, &previous).has_value());
  EXPECT_EQ(plan.sampled_seeds->bass_seed, 7u);
  EXPECT_EQ(plan.sampled_seeds->drum_seed, 9u);
}

TEST(CheckCapturedSampledSeeds, NeedsTheSeedSchemaRevisionAndExactSources) {
  // Writes the seeds by hand and not through capturing, so that each row can break the schema, the
  // revision or the set of section ids separately.
  const auto seeded = [] {
    Accompaniment plan = testing::sectioned_plan();
    plan.schema_version = 4;
    plan.sampled_seeds = SampledSeeds{1, 2, {{"A", {3, 4}}, {"B", {5, 6}}}, 1};
    return plan;
  };
  struct Case {
    std::string name;
    std::function<void(Accompaniment&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"seeds of both sources", [](Accompaniment&) {}, true},
      {"revision 2", [](Accompaniment& p) { p.sampled_seeds->revision = 2; }, false},
      {"a source of no section", [](Accompaniment& p) { p.sampled_seeds->sections["C"] = {}; },
       false},
      {"a source missing", [](Accompaniment& p) { p.sampled_seeds->sections.erase("B"); }, false},
      {"schema 5 without a rhythm capture", [](Accompaniment& p) { p.schema_version = 5; }, false},
      {"no seeds per source without sections",
       [](Accompaniment& p) {
         // Replaces the whole plan, since the starting one has sections. With no sections, an
         // empty map is the exact match.
         p = testing::plain_plan();
         p.schema_version = 4;
         p.sampled_seeds = SampledSeeds{};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = seeded();
    c.change(plan);
    const auto checked = check_captured_sampled_seeds(plan);
    // Stops here on a mismatch, because error() in the next lines may be read only when the check
    // has failed.
    ASSERT_EQ(checked.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(checked.error().display(), kSeedText);
    }
  }
}

TEST(CheckCapturedSampledSeeds, HoldsAtMost512Sources) {
  // 512 is the last count accepted and 513 the first refused.
  for (const std::size_t count : {std::size_t{512}, std::size_t{513}}) {
    SCOPED_TRACE(count);
    Accompaniment plan = testing::sectioned_plan();
    plan.schema_version = 4;
    plan.sampled_seeds = SampledSeeds{};
    for (std::size_t i = 0; i < count; ++i) {
      // A and B keep their ids because the plan's occurrences refer to them. The others become S2,
      // S3 and so on, which gives exactly count different ids.
      const std::string id = i == 0 ? "A" : i == 1 ? "B" : fmt::format("S{}", i);
      // Settings and seeds are filled with the same ids, so the two sets agree and the number of
      // sources is the only thing left to refuse.
      plan.section_settings[id] = testing::fixture_settings();
      plan.sampled_seeds->sections[id] = {i, i};
    }
    const auto checked = check_captured_sampled_seeds(plan);
    EXPECT_EQ(checked.has_value(), count == 512);
    // Full validation has to refuse the oversized plan with the same text. At 512 the test asks
    // for nothing beyond the seed check itself.
    if (count == 513) {
      const auto validated = validate_accompaniment(plan);
      ASSERT_FALSE(validated.has_value());
      EXPECT_EQ(validated.error().display(), kSeedText);
    }
  }
}

}  // namespace
}  // namespace velloran::arranger
