/*
 * Checks how an earlier plan is cut back to its bass and drums before it is used again. The cases
 * build a small plan, add guitar, keyboard or capture state to it, run one of the three functions
 * under test, and check that the events or the unrelated options survive while the schema number
 * is worked out from what is left. In these cases a chart clock capture gives 6, otherwise seeds
 * or slow practice give 4, otherwise sections give 2 and a plan without them gives 1.
 */
#include "arranger-core/accompaniment/band/plan_copy.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "comp/keys/keyed_plan_fixture.hpp"

namespace velloran::arranger {
namespace {

using testing::kBar;

// Options carrying everything the bass and drum stages must not see.
void request_guitar_and_keyboard(GenerationOptions& options) {
  options.guitar = GuitarConfiguration{};
  options.lock_guitar = true;
  options.keyboard_mode = 1;
  options.lock_keyboard = true;
  options.keyboard_touch = 200;
  options.keyboard_fill = 10;
  // Both slots are filled, so clearing just one of them would fail the comparison with an empty
  // array later.
  options.keyboard_overrides = {std::uint8_t{1}, std::uint8_t{2}};
  options.keyboard_override_flag = true;
  options.keyboard_variation = 9;
  options.keyboard_dynamics = 2;
  options.articulation = 2;
  // Despite its name this one is expected to survive, as are the articulation above and the bass
  // lock, seed, bass variation and time feel below.
  options.keyboard_pattern = 3;
  options.lock_bass = true;
  options.seed = 77;
  options.bass_variation = 5;
  options.alt_time = AltTimeMode::HalfTime;
}

// The counterpart of request_guitar_and_keyboard: a field set there should be checked here, either
// as cleared or as kept.
void expect_bass_and_drum_options(const GenerationOptions& options) {
  EXPECT_FALSE(has_guitar_settings(options));
  EXPECT_FALSE(options.lock_guitar);
  EXPECT_EQ(options.keyboard_mode, kKeyboardDisabled);
  EXPECT_FALSE(options.lock_keyboard);
  EXPECT_FALSE(options.keyboard_touch.has_value());
  EXPECT_FALSE(options.keyboard_fill.has_value());
  EXPECT_EQ(options.keyboard_overrides, (std::array<std::optional<std::uint8_t>, 2>{}));
  EXPECT_FALSE(options.keyboard_override_flag);
  EXPECT_EQ(options.keyboard_variation, 0u);
  EXPECT_EQ(options.keyboard_dynamics, kNormalDynamics);
  // What the keyboard does not own stays.
  EXPECT_EQ(options.articulation, 2);
  EXPECT_EQ(options.keyboard_pattern, 3);
  EXPECT_TRUE(options.lock_bass);
  EXPECT_EQ(options.seed, 77u);
  EXPECT_EQ(options.bass_variation, 5u);
  EXPECT_EQ(options.alt_time, AltTimeMode::HalfTime);
}

TEST(PreparePreviousPlan, WorksOutTheSchemaAgain) {
  struct Case {
    std::string name;
    bool arranged;
    std::function<void(Accompaniment&)> change;
    std::uint32_t schema;
  };
  const std::vector<Case> cases = {
      {"guitar schema without sections", false, [](Accompaniment& p) { p.schema_version = 3; }, 1},
      {"guitar schema with sections", true, [](Accompaniment& p) { p.schema_version = 3; }, 2},
      {"plain schema 1 stays", false, [](Accompaniment&) {}, 1},
      {"arranged schema 2 stays", true, [](Accompaniment&) {}, 2},
      {"seeds", true,
       [](Accompaniment& p) {
         // The plan claims 3, and the seeds must lift it to 4; without them the same arranged plan
         // comes out as 2.
         p.schema_version = 3;
         p.sampled_seeds = SampledSeeds{};
       },
       4},
      {"slow practice in one section", true,
       [](Accompaniment& p) {
         p.schema_version = 3;
         // Only B asks for slow practice and the plan's own options do not, so the section
         // settings have to be searched too.
         p.section_settings["B"].options.slow_practice = 1;
       },
       4},
      {"chart clock capture", true,
       [](Accompaniment& p) {
         p.schema_version = 3;
         // Seeds alone would give 4. Setting them next to the chart clock shows that the clock's 6
         // wins.
         p.sampled_seeds = SampledSeeds{};
         p.meter_capture = ChartClockCapture{};
       },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = c.arranged ? testing::sectioned_plan() : testing::plain_plan();
    c.change(plan);
    const auto prepared = prepare_previous_plan(plan);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    EXPECT_EQ(prepared->schema_version, c.schema);
    // The events are reused as they are.
    EXPECT_EQ(prepared->bass_events, plan.bass_events);
    // The comparison is with the plan after the change was applied, so only what the preparation
    // itself does can show up.
    EXPECT_EQ(prepared->drum_events, plan.drum_events);
  }
}

TEST(PreparePreviousPlan, StripsGuitarAndKeyboardFromEveryOptions) {
  const Accompaniment original = [] {
    Accompaniment plan = testing::sectioned_plan();
    request_guitar_and_keyboard(plan.options);
    // The plan's options and A's are kept separately, and each must be stripped; a pass over the
    // plan's options alone would leave A's guitar in place.
    request_guitar_and_keyboard(plan.section_settings["A"].options);
    return plan;
  }();
  const auto prepared = prepare_previous_plan(original);
  ASSERT_TRUE(prepared.has_value());
  expect_bass_and_drum_options(prepared->options);
  expect_bass_and_drum_options(prepared->section_settings.at("A").options);
  // The caller's plan is untouched.
  EXPECT_TRUE(has_guitar_settings(original.options));
  // The function works on a copy, so the input must still carry the keyboard it came with.
  EXPECT_EQ(original.section_settings.at("A").options.keyboard_mode, 1);
}

TEST(PreparePreviousPlan, DropsTheKeyboardPartAndGivesBackItsSchema) {
  const Accompaniment keyed = keys_test::keyed_plan();
  ASSERT_EQ(keyed.schema_version, 7u);
  // While the keyboard part is present the plan says 7, and the schema it had before is kept
  // inside the part. That 2 is what dropping the part must give back.
  ASSERT_EQ(keyed.keyboard->base_schema, 2u);

  Accompaniment reset = keyed;
  // This one changes the plan in place, hence the copy, while prepare_previous_plan below takes
  // the keyed plan as it is and returns a new one.
  reset_plan_performance_state(reset);
  EXPECT_FALSE(reset.keyboard.has_value());
  EXPECT_EQ(reset.schema_version, 2u);
  EXPECT_EQ(reset.section_settings.at("A").options.keyboard_mode, kKeyboardDisabled);
  EXPECT_TRUE(validate_accompaniment(reset).has_value());

  const auto prepared = prepare_previous_plan(keyed);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_FALSE(prepared->keyboard.has_value());
  EXPECT_EQ(prepared->schema_version, 2u);
  EXPECT_EQ(prepared->options.keyboard_mode, kKeyboardDisabled);
  EXPECT_TRUE(validate_accompaniment(*prepared).has_value());

  // The schema the keyboard kept is worked out again like any other.
  Accompaniment seeded = keyed;
  // Simply putting the kept number back would give 3. The plan has sections but no seeds, slow
  // practice or chart clock, so the answer must be 2.
  seeded.keyboard->base_schema = 3;
  const auto again = prepare_previous_plan(seeded);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->schema_version, 2u);
}

TEST(StripCapturedPlan, DropsTheCapturesAndWorksOutTheSchemaAgain) {
  struct Case {
    std::string name;
    bool arranged;
    std::function<void(Accompaniment&)> change;
    std::uint32_t schema;
  };
  const std::vector<Case> cases = {
      {"rhythm capture without sections", false, [](Accompaniment&) {}, 1},
      {"rhythm capture with sections", true, [](Accompaniment&) {}, 2},
      {"seeds", false, [](Accompaniment& p) { p.sampled_seeds = SampledSeeds{}; }, 4},
      {"slow practice", false, [](Accompaniment& p) { p.options.slow_practice = 1; }, 4},
      {"chart clock capture", true, [](Accompaniment& p) { p.meter_capture = ChartClockCapture{}; },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = c.arranged ? testing::sectioned_plan() : testing::plain_plan();
    // Each case starts from 5 with a rhythm capture, and 5 is never the expected result, so a
    // schema left alone fails every row.
    plan.schema_version = 5;
    plan.rhythm_capture = RhythmCapture{};
    plan.options.guitar = GuitarConfiguration{};
    plan.options.lock_guitar = true;
    c.change(plan);
    const Accompaniment stripped = strip_captured_plan(plan);
    EXPECT_FALSE(stripped.rhythm_capture.has_value());
    EXPECT_EQ(stripped.schema_version, c.schema);
    EXPECT_FALSE(has_guitar_settings(stripped.options));
    // The lock has to go with the guitar settings; it is a separate field, so clearing the
    // configuration does not clear it.
    EXPECT_FALSE(stripped.options.lock_guitar);
  }
}

}  // namespace
}  // namespace velloran::arranger
