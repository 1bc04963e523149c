/*
 * Follows GenerationOptions from its defaults through validation and resolution to the options of
 * a sub-run. validate_generation_options returns either the first broken rule or the options as
 * resolve_generation_dynamics leaves them, and that step writes nothing unless the resolved block
 * is present. derive_generation_options starts from a parent and changes seed, intensity and fill,
 * clears the control entries and fills in missing scenes.
 */
#include "arranger-core/accompaniment/performance/option_resolution.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

// Ordered comparisons with NaN are false, so a check that merely rejects values below 0 or above 1
// would let it through. The NaN cases below guard against that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DefaultGenerationOptions, HoldTheDocumentedValuesAndValidate) {
  const GenerationOptions options = default_generation_options();
  EXPECT_EQ(options.intensity, 0.82f);
  EXPECT_EQ(options.fill_level, 0.35f);
  EXPECT_EQ(options.humanize, 0.22f);
  EXPECT_EQ(options.seed, kDefaultGenerationSeed);
  // Pins the number itself. With the check above alone, both sides would change together if the
  // constant were edited.
  EXPECT_EQ(options.seed, 0x56454C4C4F52414EULL);
  EXPECT_EQ(options.seed_offset, 0u);
  EXPECT_EQ(options.drum_touch_mode, 0);
  EXPECT_EQ(options.chord_change_accents, 0);
  EXPECT_EQ(options.keyboard_mode, kKeyboardDisabled);
  EXPECT_FALSE(options.resolved.has_value());
  EXPECT_FALSE(options.chart_meter.has_value());
  for (const auto& entry : options.control_entries) EXPECT_FALSE(entry.has_value());
  EXPECT_EQ(options.bass_embellishment, 1);
  EXPECT_EQ(options.drum_embellishment, 1);

  const auto validated = validate_generation_options(options);
  ASSERT_TRUE(validated.has_value()) << validated.error().display();
  // Validation gives back equal options because the defaults carry no resolved block to fill in.
  EXPECT_EQ(validated.value(), options);
}

using Edit = std::function<void(GenerationOptions&)>;

TEST(ValidateGenerationOptions, ReportsTheFirstFailure) {
  struct Case {
    const char* name;
    Edit edit;
    std::string text;
  };
  // The text is the rule's own message; the common prefix is added in the loop. Since each case
  // starts from default options, the edited fields are the sole cause of the failure.
  const std::vector<Case> cases = {
      {"scene code 3", [](GenerationOptions& o) { o.player_scenes[3] = 3; },
       "Unknown player scene"},
      {"locked disabled keyboard", [](GenerationOptions& o) { o.lock_keyboard = true; },
       "A disabled keyboard cannot be locked."},
      {"chart meter revision 2",
       [](GenerationOptions& o) { o.chart_meter = ChartMeterSetting{2, {}, false}; },
       "unsupported chart meter revision or scaled source interpretation"},
      {"scaled chart meter",
       [](GenerationOptions& o) { o.chart_meter = ChartMeterSetting{1, {}, true}; },
       "unsupported chart meter revision or scaled source interpretation"},
      {"slow practice revision 2",
       [](GenerationOptions& o) {
         // Both fields are needed, as the revision is checked only when slow_practice is 1.
         o.slow_practice = 1;
         o.slow_practice_revision = 2;
       },
       "unsupported slow-practice generation revision"},
      {"NaN fill level", [](GenerationOptions& o) { o.fill_level = kNaN; },
       "fill_level must be finite and in 0..=1"},
      {"negative intensity", [](GenerationOptions& o) { o.intensity = -0.01f; },
       "intensity must be finite and in 0..=1"},
      {"infinite humanize", [](GenerationOptions& o) { o.humanize = kInf; },
       "humanize must be finite and in 0..=1"},
      {"humanize above 1", [](GenerationOptions& o) { o.humanize = 1.0001f; },
       "humanize must be finite and in 0..=1"},
      {"swing below 1",
       [](GenerationOptions& o) {
         // The ratio is checked for the Swing kind, so the kind has to be set along with it.
         o.groove_kind = rhythm::GrooveFeelCode::Swing;
         o.groove_value = 0.99f;
       },
       "swing ratio must be finite and in 1..=3"},
      {"NaN swing",
       [](GenerationOptions& o) {
         o.groove_kind = rhythm::GrooveFeelCode::Swing;
         o.groove_value = kNaN;
       },
       "swing ratio must be finite and in 1..=3"},
      // Earlier checks win over later ones.
      {"scene before levels",
       [](GenerationOptions& o) {
         o.player_scenes[0] = 9;
         o.fill_level = kNaN;
       },
       "Unknown player scene"},
      {"intensity before fill level",
       [](GenerationOptions& o) {
         // fill_level is spoiled first but intensity is reported, so the order of the checks
         // decides and not the order of the edits.
         o.fill_level = kNaN;
         o.intensity = kNaN;
       },
       "intensity must be finite and in 0..=1"},
  };
  for (const auto& c : cases) {
    GenerationOptions options;
    c.edit(options);
    const auto result = validate_generation_options(options);
    // Ends the test if validation passed, since the lines below read the error.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().is<GenerationError::Options>()) << c.name;
    EXPECT_EQ(result.error().display(), "invalid generation options: " + c.text) << c.name;
  }
}

TEST(ValidateGenerationOptions, AcceptsTheEdgesOfEveryRange) {
  // Values on the very edge must pass. Negative zero compares equal to 0 and so meets the lower
  // bound, and a scene without a value is accepted beside the codes 0 to 2.
  const std::vector<std::pair<const char*, Edit>> cases = {
      {"humanize 1", [](GenerationOptions& o) { o.humanize = 1.0f; }},
      {"intensity -0", [](GenerationOptions& o) { o.intensity = -0.0f; }},
      {"fill 0", [](GenerationOptions& o) { o.fill_level = 0.0f; }},
      {"scene 2", [](GenerationOptions& o) { o.player_scenes = {0, 1, 2, std::nullopt}; }},
      {"enabled keyboard locked",
       [](GenerationOptions& o) {
         o.lock_keyboard = true;
         o.keyboard_mode = 2;
       }},
      {"chart meter revision 1",
       [](GenerationOptions& o) {
         o.chart_meter = ChartMeterSetting{1, sequencer::BeatGrouping::Triplet, false};
       }},
      {"slow practice revision 1",
       [](GenerationOptions& o) {
         o.slow_practice = 1;
         o.slow_practice_revision = 1;
       }},
      // Only mode 1 asks for slow practice; other modes carry no revision rule.
      {"slow practice mode 2", [](GenerationOptions& o) { o.slow_practice = 2; }},
      {"swing 3",
       [](GenerationOptions& o) {
         o.groove_kind = rhythm::GrooveFeelCode::Swing;
         o.groove_value = 3.0f;
       }},
      {"triplet ignores its ratio",
       [](GenerationOptions& o) {
         o.groove_kind = rhythm::GrooveFeelCode::Triplet;
         // The same NaN is refused for Swing; here it passes because the kind is looked at before
         // the ratio.
         o.groove_value = kNaN;
       }},
  };
  for (const auto& [name, edit] : cases) {
    GenerationOptions options;
    edit(options);
    const auto result = validate_generation_options(options);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().display();
  }
}

TEST(ResolveGenerationDynamics, FillsAPresentBlockOnly) {
  GenerationOptions options;
  options.groove_kind = rhythm::GrooveFeelCode::Swing;
  options.groove_value = 1.5f;
  // The largest 64-bit value plus an offset of 2 wraps around to 1, which is well defined for
  // unsigned numbers.
  options.seed = std::numeric_limits<std::uint64_t>::max();
  options.seed_offset = 2;
  options.intensity = 0.5f;
  options.energy_mode = 0;
  options.fill_level = 0.25f;

  // Absent: the options come back unchanged.
  EXPECT_EQ(resolve_generation_dynamics(options), options);

  // An empty block is enough: its presence is what asks for resolution, and its fields are then
  // overwritten.
  options.resolved = ResolvedDynamics{};
  const GenerationOptions resolved = resolve_generation_dynamics(options);
  ASSERT_TRUE(resolved.resolved.has_value());
  EXPECT_EQ(resolved.resolved->resolved_kind, rhythm::GrooveFeelCode::Swing);
  EXPECT_EQ(resolved.resolved->resolved_value, 1.5f);
  EXPECT_EQ(resolved.resolved->resolved_seed, 1u);  // wraps
  EXPECT_EQ(resolved.resolved->resolved_intensity, 0.5f * 0.58f);  // low energy, no touch
  EXPECT_EQ(resolved.resolved->resolved_fill, 0.25f);
  // The inputs themselves stay as they were.
  GenerationOptions expected = options;
  // Copies the one field that may differ and compares the rest, so a write to an input field would
  // show up.
  expected.resolved = resolved.resolved;
  EXPECT_EQ(resolved, expected);

  // A touch of 128 leaves intensity at 0.5, where energy mode 0 by itself gave 0.29. The explicit
  // fill is a byte on a scale of 255, so 51 / 255 = 0.2 replaces the fill level of 0.25.
  options.touch = 128;
  options.explicit_fill = 51;
  const GenerationOptions touched = resolve_generation_dynamics(options);
  EXPECT_EQ(touched.resolved->resolved_intensity, 0.5f);  // a neutral touch wins over the mode
  EXPECT_EQ(touched.resolved->resolved_fill, 0.2f);

  // Validation returns the resolved options.
  const auto validated = validate_generation_options(options);
  ASSERT_TRUE(validated.has_value());
  EXPECT_EQ(validated.value(), touched);
}

TEST(DeriveGenerationOptions, ShapesOneSubRun) {
  GenerationOptions parent;
  parent.intensity = 0.5f;
  parent.fill_level = 0.4f;
  // Mixes set and missing scenes, and the control entries below are given values, so that filling
  // in and clearing can both be seen in the result.
  parent.player_scenes = {std::nullopt, 2, std::nullopt, 1};
  parent.control_entries[0] = 7;
  parent.control_entries[19] = 1;
  parent.lock_bass = true;

  const GenerationOptions derived = derive_generation_options(parent, 5, 2, {});
  EXPECT_EQ(derived.seed, kDefaultGenerationSeed + 5);
  // Energy mode 2 raises 0.5 by 0.5 * 0.58 = 0.29 to 0.79, while mode 0 would scale it down to
  // 0.29.
  EXPECT_EQ(derived.intensity, 0.5f + 0.5f * 0.58f);
  EXPECT_EQ(derived.fill_level, 0.4f);
  for (const auto& entry : derived.control_entries) EXPECT_FALSE(entry.has_value());
  // Missing scenes become 0, and those the parent set, 2 and 1, stay in their places.
  EXPECT_EQ(derived.player_scenes,
            (std::array<std::optional<std::uint8_t>, 4>{0, 2, 0, 1}));
  EXPECT_TRUE(derived.lock_bass);
  // The sub-run's 5 is added to the seed itself, so the parent's seed_offset passes through
  // unchanged.
  EXPECT_EQ(derived.seed_offset, parent.seed_offset);

  const GenerationOptions touched = derive_generation_options(parent, 0, 0, {0, 255});
  // The lowest touch still leaves 0.5 * 0.14 = 0.07 rather than silence, and it takes the place of
  // the 0.58 of energy mode 0. A fill byte of 255 is the full 1.0 and overrides the parent's 0.4.
  EXPECT_EQ(touched.intensity, 0.5f * 0.14f);
  EXPECT_EQ(touched.fill_level, 1.0f);
}

}  // namespace
}  // namespace velloran::arranger
