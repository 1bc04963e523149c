/*
 * Pins the checks applied to style ids, float levels and timbre profiles, down to the exact
 * message a rejected value produces. Tables pair an input with its expected outcome, and the
 * timbre tables hold small functions that alter a fresh default TimbreProfile. That default
 * therefore has to pass both the validator and the legacy check, or a failing case would prove
 * nothing about its own alteration. Where one case plants two faults, the expected message fixes
 * the order in which the checks run.
 */
#include "arranger-core/strum/planner/style_checks.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StyleIdChars, AcceptsOnlyLowercaseIdsOfOneToSixtyFourBytes) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Lengths 64 and 65 sit on either side of the upper limit, and the empty string falls below the
  // lower one. Digits and punctuation are accepted after the first byte, which must be a lowercase
  // letter, so `z9` passes while `1abc` and `_x` fail.
  const Case cases[] = {
      {"a", true},           {"pop.v2_x-1", true},
      {"z9", true},          {std::string(64, 'a'), true},
      {"", false},           {std::string(65, 'a'), false},
      {"A", false},          {"rocK", false},
      {"1abc", false},       {"-x", false},
      {".x", false},         {"_x", false},
      {"pop ballad", false}, {"caf\xc3\xa9", false},  // é
      {"a/b", false},
  };
  for (const auto& c : cases) {
    auto result = validate_style_id_chars(c.id);
    EXPECT_EQ(result.has_value(), c.valid) << c.id;
    if (!c.valid) {
      // Comparing whole error objects ties the rejection to this very id, so a failure of another
      // kind would not satisfy the test.
      EXPECT_EQ(result.error(), StyleRegistryError::invalid_style_id(c.id));
    }
  }
}

TEST(StyleIdChars, RejectedIdIsShownWithTheLimit) {
  auto result = validate_style_id_chars("1abc");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "invalid style id `1abc`; use 1..=64 UTF-8 bytes of lowercase ASCII letters, digits, "
            "'.', '_' or '-'");
}

TEST(FiniteInRange, BoundsPrintInShortestForm) {
  struct Case {
    float value;
    float lower;
    float upper;
    const char* message;  // nullptr: passes
  };
  // Both bounds are inclusive, as the rows with 0, 1 and 0.45 show. An infinite bound does not
  // admit an infinite value: kInf inside 0..=kInf is still refused, because finiteness is required
  // apart from the range.
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f, nullptr},
      {1.0f, 0.0f, 1.0f, nullptr},
      {0.45f, 0.0f, 0.45f, nullptr},
      {0.46f, 0.0f, 0.45f, "x must be finite and in 0..=0.45"},
      {1.26f, 0.0f, 1.25f, "x must be finite and in 0..=1.25"},
      {-0.01f, 0.0f, 2.0f, "x must be finite and in 0..=2"},
      {kNaN, 0.0f, 1.0f, "x must be finite and in 0..=1"},
      {kInf, 0.0f, kInf, "x must be finite and in 0..=inf"},
      {-kInf, -kInf, 1.0f, "x must be finite and in -inf..=1"},
  };
  for (const auto& c : cases) {
    auto result = check_finite_in_range_f32("x", c.value, c.lower, c.upper);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.value;
    } else {
      ASSERT_FALSE(result.has_value()) << c.value;
      EXPECT_EQ(result.error(), StyleRegistryError::invalid_manifest(c.message));
    }
  }
}

TEST(StyleTimbre, LevelsAreCheckedInOrderAndTheFirstFailureWins) {
  struct Mutation {
    void (*apply)(TimbreProfile&);
    const char* message;  // nullptr: passes
  };
  const Mutation cases[] = {
      {[](TimbreProfile& t) { t.bass.brightness = 0.0f; }, nullptr},
      {[](TimbreProfile& t) { t.drums.noise = 1.0f; }, nullptr},
      {[](TimbreProfile& t) {
         // Kind and kit are not levels, so moving them off their defaults leaves the profile valid
         // here, although the legacy check below is sensitive to both.
         t.bass.kind = BassTimbreKind::Acoustic;
         t.drums.kit = 5;
       },
       nullptr},
      {[](TimbreProfile& t) { t.bass.brightness = kNaN; },
       "invalid style manifest: timbre.bass.brightness must be finite and in 0..=1"},
      {[](TimbreProfile& t) { t.bass.sustain = kInf; },
       "invalid style manifest: timbre.bass.sustain must be finite and in 0..=1"},
      {[](TimbreProfile& t) { t.drums.brightness = -kInf; },
       "invalid style manifest: timbre.drums.brightness must be finite and in 0..=1"},
      {[](TimbreProfile& t) { t.drums.body = 1.0001f; },
       "invalid style manifest: timbre.drums.body must be finite and in 0..=1"},
      {[](TimbreProfile& t) { t.drums.decay = -0.5f; },
       "invalid style manifest: timbre.drums.decay must be finite and in 0..=1"},
      {[](TimbreProfile& t) { t.drums.noise = 2.0f; },
       "invalid style manifest: timbre.drums.noise must be finite and in 0..=1"},
      // Bass levels come before drum levels.
      {[](TimbreProfile& t) {
         t.drums.brightness = 2.0f;
         t.bass.sustain = 2.0f;
       },
       "invalid style manifest: timbre.bass.sustain must be finite and in 0..=1"},
      // The schema comes first.
      {[](TimbreProfile& t) {
         t.schema_version = 2;
         t.bass.brightness = kNaN;
       },
       "unsupported style timbre schema version 2; maximum supported is 1"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A new profile for each case keeps one alteration from leaking into the next.
    TimbreProfile timbre;
    cases[i].apply(timbre);
    auto result = validate_style_timbre(timbre);
    if (cases[i].message == nullptr) {
      EXPECT_TRUE(result.has_value()) << i;
    } else {
      ASSERT_FALSE(result.has_value()) << i;
      EXPECT_EQ(result.error().display(), cases[i].message) << i;
    }
  }
}

TEST(StyleTimbre, SchemaMismatchCarriesFoundAndSupported) {
  TimbreProfile timbre;
  // Version 0 is refused just like version 2, so an upper bound alone would not satisfy these
  // tests, even though the display text speaks of a maximum.
  timbre.schema_version = 0;
  auto result = validate_style_timbre(timbre);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StyleRegistryError::unsupported_timbre_schema_version(0, 1));
}

TEST(LegacyTimbre, EveryFieldMustHoldItsLegacyValue) {
  EXPECT_TRUE(is_legacy_timbre_profile(TimbreProfile{}));
  struct Mutation {
    void (*apply)(TimbreProfile&);
    const char* what;
  };
  // Each row moves a single field. NaN compares unequal to any number, so the NaN rows count as
  // non-legacy, and 0.51 and 0.49 show that near misses are not rounded to the legacy level.
  const Mutation cases[] = {
      {[](TimbreProfile& t) { t.schema_version = 2; }, "schema"},
      {[](TimbreProfile& t) { t.drums.brightness = 0.51f; }, "drums brightness"},
      {[](TimbreProfile& t) { t.drums.body = 0.0f; }, "drums body"},
      {[](TimbreProfile& t) { t.drums.decay = 1.0f; }, "drums decay"},
      {[](TimbreProfile& t) { t.drums.noise = kNaN; }, "drums noise NaN"},
      {[](TimbreProfile& t) { t.drums.kit = 1; }, "kit"},
      {[](TimbreProfile& t) { t.bass.brightness = kNaN; }, "bass brightness NaN"},
      {[](TimbreProfile& t) { t.bass.sustain = 0.49f; }, "bass sustain"},
      {[](TimbreProfile& t) { t.bass.kind = BassTimbreKind::Pick; }, "bass code 2"},
  };
  for (const auto& c : cases) {
    TimbreProfile timbre;
    c.apply(timbre);
    EXPECT_FALSE(is_legacy_timbre_profile(timbre)) << c.what;
  }
}

}  // namespace
}  // namespace velloran::arranger
