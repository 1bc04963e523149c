/*
 * Exercises the manifest validator one rule at a time, along with the error texts, locale
 * handling, group and family names and copying that go with it. Cases start from one valid
 * manifest, apply a small change and compare the resulting message, or expect success when no
 * message is given. Because a single error is reported, the cases with two faults pin the order of
 * checks: recipe, then id, tempo, then meters, swing, then groove, engine, then timbre. The
 * fixture has to stay valid, since each expected failure is attributed to the change made on top
 * of it.
 */
#include "arranger-core/style/assembly/style_manifest.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Baseline for the tables below. Its values sit inside their ranges, so a single altered field is
// enough to cause a failure, and several cases rely on its details, such as the one `zh-CN`
// localization and the unset recipes.
StyleManifest valid_manifest() {
  StyleManifest m;
  m.style_id = StyleId{"test-style"};
  // Schema 2 is required because the timbre below is not the legacy one; with schema 1 the same
  // values would be refused.
  m.schema_version = 2;
  // Revision 1 is enough while no catalog recipe is set, since the minimum of 4 applies to catalog
  // recipes.
  m.recipe_revision = 1;
  m.metadata.display_name = "Test";
  m.metadata.description = "A test style.";
  m.metadata.genre = "Rock";
  m.metadata.tags = {"one", "two"};
  m.metadata.default_locale = "en";
  LocalizedMetadata chinese;
  // A localization has to override at least one field, and this name is the one that keeps the
  // entry valid.
  chinese.display_name = "测试";
  m.metadata.localizations.emplace("zh-CN", chinese);
  m.supported_time_signatures = {{4, 4}, {3, 4}};
  m.tempo = {60.0f, 120.0f, 180.0f};
  // With no groove the ratio goes unchecked, so the cases on the separate swing amount are not
  // disturbed by it.
  m.engine.groove_feel = rhythm::GrooveFeel::none();
  m.engine.swing = 0.1f;
  m.engine.bass_intensity = 1.0f;
  m.engine.drum_intensity = 1.0f;
  m.engine.bass_octave_chance = 0.5f;
  m.engine.fill_probability = 0.5f;
  m.engine.fill_density = 0.5f;
  m.engine.humanize_scale = 1.0f;
  m.engine.bass_subdivision = 2;
  m.engine.drum_subdivision = 4;
  m.engine.bass_velocity_variation = 8;
  m.engine.drum_velocity_variation = 8;
  m.timbre.drums = {0.6f, 0.7f, 0.4f, 0.3f, 2};
  m.timbre.bass = {0.7f, 0.3f, BassTimbreKind::Pick};
  return m;
}

// Builds the smallest localization that passes the rule of overriding something, which lets a case
// fail for its key or its count and not for empty content.
LocalizedMetadata name_only(std::string name) {
  LocalizedMetadata local;
  local.display_name = std::move(name);
  return local;
}

struct Case {
  const char* what;
  // A plain function pointer, so the lambdas in the tables cannot capture anything; whatever a
  // case needs has to be built inside its body.
  void (*apply)(StyleManifest&);
  const char* display;  // nullptr: the manifest stays valid
};

// Validates each case on its own newly built manifest, so changes do not accumulate. A failed
// ASSERT returns from this helper, which skips the remaining cases of that table but lets the
// calling test continue.
void run(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    StyleManifest manifest = valid_manifest();
    cases[i].apply(manifest);
    auto result = validate_style_manifest(manifest);
    if (cases[i].display == nullptr) {
      // The message reads the error only when there is one, because the streamed text must not ask
      // a successful result for its error.
      EXPECT_TRUE(result.has_value())
          << cases[i].what << ": " << (result ? "" : result.error().display());
    } else {
      ASSERT_FALSE(result.has_value()) << cases[i].what;
      EXPECT_EQ(result.error().display(), cases[i].display) << cases[i].what;
    }
  }
}

// Run separately so that a broken fixture is reported as such, instead of surfacing as puzzling
// failures across the tables.
TEST(StyleManifestValidation, FixtureIsValid) {
  EXPECT_TRUE(validate_style_manifest(valid_manifest()).has_value());
}

TEST(StyleManifestValidation, RecipeSchemaAndId) {
  const Case cases[] = {
      {"revision 0", [](StyleManifest& m) { m.recipe_revision = 0; },
       "invalid style manifest: recipeRevision must be nonzero"},
      {"catalog at revision 3, before the id",
       [](StyleManifest& m) {
         // The id `Bad` is also invalid, yet the recipe message is expected, so the recipe rule is
         // checked before the id.
         m.recipe_revision = 3;
         m.catalog_recipe = BuiltinStyle::ClassicRock;
         m.style_id = StyleId{"Bad"};
       },
       "invalid style manifest: catalogRecipe requires recipeRevision >= 4 and cannot coexist "
       "with phraseRecipe"},
      {"catalog with phrase",
       [](StyleManifest& m) {
         // Revision 4 satisfies the first half of the rule, which leaves the coexisting phrase
         // recipe as the sole reason for the failure.
         m.recipe_revision = 4;
         m.catalog_recipe = BuiltinStyle::ClassicRock;
         m.phrase_recipe = PhraseRecipe::Rock;
       },
       "invalid style manifest: catalogRecipe requires recipeRevision >= 4 and cannot coexist "
       "with phraseRecipe"},
      {"catalog at revision 4",
       [](StyleManifest& m) {
         // With the phrase recipe unset and the revision exactly at the minimum, the catalog
         // recipe is accepted.
         m.recipe_revision = 4;
         m.catalog_recipe = BuiltinStyle::ClassicRock;
       },
       nullptr},
      {"phrase at revision 1", [](StyleManifest& m) { m.phrase_recipe = PhraseRecipe::Jazz; },
       nullptr},
      {"schema 3", [](StyleManifest& m) { m.schema_version = 3; },
       "unsupported style manifest schema version 3; maximum supported is 2"},
      {"schema 0", [](StyleManifest& m) { m.schema_version = 0; },
       "unsupported style manifest schema version 0; maximum supported is 2"},
      {"id of 64 bytes", [](StyleManifest& m) { m.style_id = StyleId{std::string(64, 'x')}; },
       nullptr},
      {"id of 65 bytes", [](StyleManifest& m) { m.style_id = StyleId{std::string(65, 'x')}; },
       "invalid style id `xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx`; use "
       "1..=64 UTF-8 bytes of lowercase ASCII letters, digits, '.', '_' or '-'"},
      {"id with a space", [](StyleManifest& m) { m.style_id = StyleId{"pop ballad"}; },
       "invalid style id `pop ballad`; use 1..=64 UTF-8 bytes of lowercase ASCII letters, digits, "
       "'.', '_' or '-'"},
  };
  run(cases, std::size(cases));
}

// The display text alone would not show whether the numbers are kept as data, so kind, found and
// supported are read directly.
TEST(StyleManifestValidation, SchemaVersionErrorCarriesItsNumbers) {
  StyleManifest manifest = valid_manifest();
  manifest.schema_version = 3;
  auto result = validate_style_manifest(manifest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StyleRegistryErrorKind::UnsupportedSchemaVersion);
  EXPECT_EQ(result.error().found, 3u);
  EXPECT_EQ(result.error().supported, 2u);
}

TEST(StyleManifestValidation, MetadataTexts) {
  // Limits are inclusive and count bytes, not characters. Blankness goes by Unicode whitespace, so
  // an ideographic space followed by a no-break space counts as blank, while length is taken
  // before trimming: one space plus 128 letters makes 129 bytes and fails. Seventeen empty tags
  // fail on their number, which shows that the count is checked before the content. A description
  // may be empty, but a name, genre or tag may not.
  const Case cases[] = {
      {"blank name", [](StyleManifest& m) { m.metadata.display_name = "   "; },
       "invalid style manifest: metadata.displayName cannot be blank"},
      {"name of Unicode blanks", [](StyleManifest& m) { m.metadata.display_name = "\u3000\u00a0"; },
       "invalid style manifest: metadata.displayName cannot be blank"},
      {"name of 128 bytes",
       [](StyleManifest& m) { m.metadata.display_name = std::string(128, 'n'); }, nullptr},
      {"name of 129 bytes",
       [](StyleManifest& m) { m.metadata.display_name = std::string(129, 'n'); },
       "invalid style manifest: metadata.displayName cannot exceed 128 UTF-8 bytes"},
      {"long name counts bytes untrimmed",
       [](StyleManifest& m) { m.metadata.display_name = " " + std::string(128, 'n'); },
       "invalid style manifest: metadata.displayName cannot exceed 128 UTF-8 bytes"},
      {"empty description", [](StyleManifest& m) { m.metadata.description.clear(); }, nullptr},
      {"description of 2048 bytes",
       [](StyleManifest& m) { m.metadata.description = std::string(2048, 'd'); }, nullptr},
      {"description of 2049 bytes",
       [](StyleManifest& m) { m.metadata.description = std::string(2049, 'd'); },
       "invalid style manifest: metadata.description cannot exceed 2048 UTF-8 bytes"},
      {"blank genre", [](StyleManifest& m) { m.metadata.genre = ""; },
       "invalid style manifest: metadata.genre cannot be blank"},
      {"genre of 97 bytes", [](StyleManifest& m) { m.metadata.genre = std::string(97, 'g'); },
       "invalid style manifest: metadata.genre cannot exceed 96 UTF-8 bytes"},
      {"16 tags", [](StyleManifest& m) { m.metadata.tags.assign(16, "t"); }, nullptr},
      {"17 tags, even blank ones", [](StyleManifest& m) { m.metadata.tags.assign(17, ""); },
       "invalid style manifest: metadata.tags cannot contain more than 16 values"},
      {"blank tag",
       [](StyleManifest& m) {
         // The first tag is fine, so the failure shows that the check goes past the first element.
         // The message names `tags[]` without an index.
         m.metadata.tags = {"ok", " "};
       },
       "invalid style manifest: metadata.tags[] cannot be blank"},
      {"tag of 65 bytes", [](StyleManifest& m) { m.metadata.tags = {std::string(65, 't')}; },
       "invalid style manifest: metadata.tags[] cannot exceed 64 UTF-8 bytes"},
  };
  run(cases, std::size(cases));
}

TEST(StyleManifestValidation, LocaleTags) {
  struct Tag {
    std::string tag;
    bool valid;
  };
  // The first part needs 2 to 8 letters, and later parts 1 to 8 letters or digits, joined by
  // single hyphens. The long rows test the total: 8+1+8+1+8+1+4+1+3 is 35 bytes and passes, and
  // one more digit makes 36 and fails although each part is still short enough. `x-private` fails
  // because its first part has one letter.
  const Tag tags[] = {
      {"en", true},
      {"zh-Hant-TW", true},
      {"ZH-cn", true},
      {"abcdefgh-1", true},
      {"abcdefgh-12345678-12345678-1234-123", true},  // 35 bytes
      {"e", false},
      {"en-", false},
      {"en--US", false},
      {"-en", false},
      {"123", false},
      {"en_US", false},
      {"", false},
      {"abcdefghi", false},
      {"en-123456789", false},
      {"e1", false},
      {"abcdefgh-12345678-12345678-12345-123", false},  // 36 bytes
      {"x-private", false},
  };
  for (const auto& t : tags) {
    StyleManifest manifest = valid_manifest();
    manifest.metadata.default_locale = t.tag;
    // Removes the fixture's `zh-CN` entry. Otherwise the row `ZH-cn` would clash with it, since a
    // localization may not repeat the default locale in any letter case, and a valid tag would
    // look invalid.
    manifest.metadata.localizations.clear();
    auto result = validate_style_manifest(manifest);
    EXPECT_EQ(result.has_value(), t.valid) << '"' << t.tag << '"' << " " << t.tag.size();
    // Tests both conditions so that a tag wrongly accepted is reported by the expectation above
    // and its missing error is not read.
    if (!t.valid && !result.has_value()) {
      EXPECT_EQ(result.error().display(),
                "invalid style manifest: metadata.defaultLocale must be a 2..=35-byte "
                "BCP-47-style locale tag");
    }
  }
}

TEST(StyleManifestValidation, Localizations) {
  // Keys are compared without regard to case, both against the default locale and against each
  // other, but messages quote them as written. Field messages contain the key, as in
  // `metadata.localizations.zh-CN.genre`, and apply the same limits as the base fields.
  const Case cases[] = {
      {"bad key", [](StyleManifest& m) { m.metadata.localizations.emplace("z", name_only("x")); },
       "invalid style manifest: metadata.localizations locale must be a 2..=35-byte "
       "BCP-47-style locale tag"},
      {"17 locales",
       [](StyleManifest& m) {
         // Adds the sixteen keys `xa` to `xp` to the fixture's existing `zh-CN`, which makes
         // seventeen. The keys are well formed and distinct, so the count is the only thing wrong.
         for (char c = 'a'; c < 'a' + 16; ++c) {
           m.metadata.localizations.emplace(std::string("x") + c, name_only("x"));
         }
       },
       "invalid style manifest: metadata.localizations cannot contain more than 16 locales"},
      {"key repeats the default locale in another case",
       [](StyleManifest& m) {
         m.metadata.default_locale = "zh-CN";
         // Clearing first leaves `ZH-cn` as the sole key; the old `zh-CN` entry would otherwise
         // also repeat the new default locale and could be the one named in the message.
         m.metadata.localizations.clear();
         m.metadata.localizations.emplace("ZH-cn", name_only("x"));
       },
       "invalid style manifest: metadata.localizations.ZH-cn duplicates metadata.defaultLocale; "
       "put canonical copy in the base metadata fields"},
      {"two keys differing in case: the later one fails",
       [](StyleManifest& m) { m.metadata.localizations.emplace("zh-cn", name_only("x")); },
       "invalid style manifest: metadata.localizations contains duplicate locale `zh-cn`"},
      {"nothing overridden",
       [](StyleManifest& m) { m.metadata.localizations.emplace("fr", LocalizedMetadata{}); },
       "invalid style manifest: metadata.localizations.fr must override at least one metadata "
       "field"},
      {"only empty tags overridden",
       [](StyleManifest& m) {
         LocalizedMetadata local;
         // An engaged but empty list counts as an override. It replaces the base tags with none,
         // whereas the previous case leaves each field unset and is refused.
         local.tags = std::vector<std::string>{};
         m.metadata.localizations.emplace("fr", local);
       },
       nullptr},
      {"blank local name",
       [](StyleManifest& m) { m.metadata.localizations.at("zh-CN").display_name = " "; },
       "invalid style manifest: metadata.localizations.zh-CN.displayName cannot be blank"},
      {"long local description",
       [](StyleManifest& m) {
         // Replaces the text of the existing entry through at(), so the number of locales stays
         // the same and only the length limit is exceeded.
         m.metadata.localizations.at("zh-CN").description = std::string(2049, 'd');
       },
       "invalid style manifest: metadata.localizations.zh-CN.description cannot exceed 2048 UTF-8 "
       "bytes"},
      {"long local genre",
       [](StyleManifest& m) { m.metadata.localizations.at("zh-CN").genre = std::string(97, 'g'); },
       "invalid style manifest: metadata.localizations.zh-CN.genre cannot exceed 96 UTF-8 bytes"},
      {"17 local tags",
       [](StyleManifest& m) {
         m.metadata.localizations.at("zh-CN").tags = std::vector<std::string>(17, "t");
       },
       "invalid style manifest: metadata.localizations.zh-CN.tags cannot contain more than 16 "
       "values"},
      {"blank local tag",
       [](StyleManifest& m) {
         // The list has one good tag before the empty one, so the elements must be checked beyond
         // the first.
         m.metadata.localizations.at("zh-CN").tags = std::vector<std::string>{"t", ""};
       },
       "invalid style manifest: metadata.localizations.zh-CN.tags[] cannot be blank"},
  };
  run(cases, std::size(cases));
}

TEST(StyleManifestValidation, TempoAndMeters) {
  const Case cases[] = {
      {"20/20/20",
       [](StyleManifest& m) {
         // Equal values are allowed, so a style may fix one tempo. This row sits on the lower
         // limit and the next on the upper.
         m.tempo = {20.0f, 20.0f, 20.0f};
       },
       nullptr},
      {"320/320/320",
       [](StyleManifest& m) {
         m.tempo = {320.0f, 320.0f, 320.0f};
       },
       nullptr},
      {"minimum 19.99", [](StyleManifest& m) { m.tempo.minimum_bpm = 19.99f; },
       "invalid style manifest: tempo values must be finite and in 20..=320 BPM"},
      {"preferred NaN", [](StyleManifest& m) { m.tempo.preferred_bpm = kNaN; },
       "invalid style manifest: tempo values must be finite and in 20..=320 BPM"},
      {"maximum 320.01", [](StyleManifest& m) { m.tempo.maximum_bpm = 320.01f; },
       "invalid style manifest: tempo values must be finite and in 20..=320 BPM"},
      {"100/90/120",
       [](StyleManifest& m) {
         // These values are within 20..=320, so only their order is at fault: preferred lies below
         // minimum. The next case breaks the other half of the rule, with preferred above maximum.
         m.tempo = {100.0f, 90.0f, 120.0f};
       },
       "invalid style manifest: tempo must satisfy minimumBpm <= preferredBpm <= maximumBpm"},
      {"60/130/120",
       [](StyleManifest& m) {
         m.tempo = {60.0f, 130.0f, 120.0f};
       },
       "invalid style manifest: tempo must satisfy minimumBpm <= preferredBpm <= maximumBpm"},
      {"no meter", [](StyleManifest& m) { m.supported_time_signatures.clear(); },
       "invalid style manifest: supportedTimeSignatures must contain at least one meter"},
      {"16 meters",
       [](StyleManifest& m) {
         m.supported_time_signatures.clear();
         // Numerators 1 to 16 over 4 give sixteen distinct, valid meters, so nothing but the count
         // is being tested.
         for (std::uint8_t n = 1; n <= 16; ++n) m.supported_time_signatures.push_back({n, 4});
       },
       nullptr},
      {"17 meters",
       [](StyleManifest& m) {
         m.supported_time_signatures.clear();
         // A numerator of 17 is itself valid, as the permitted range ends at 32, so the failure
         // can be put down to the number of meters.
         for (std::uint8_t n = 1; n <= 17; ++n) m.supported_time_signatures.push_back({n, 4});
       },
       "invalid style manifest: supportedTimeSignatures cannot contain more than 16 meters"},
      {"4/4 twice",
       [](StyleManifest& m) {
         // The repeated meters are not next to each other, so comparing neighbours alone would
         // miss the duplicate.
         m.supported_time_signatures = {{4, 4}, {3, 4}, {4, 4}};
       },
       "invalid style manifest: supportedTimeSignatures contains a duplicate meter"},
      {"6/8 and 3/4 differ",
       [](StyleManifest& m) {
         // Both meters last three quarter notes, yet they are not duplicates: the comparison is by
         // numerator and denominator, not by duration.
         m.supported_time_signatures = {{6, 8}, {3, 4}};
       },
       nullptr},
      {"4/3",
       [](StyleManifest& m) {
         // The valid 4/4 comes first, so later entries must be inspected as well. The meter's own
         // error text is appended after the manifest message, which is why two `invalid` phrases
         // appear in one line.
         m.supported_time_signatures = {{4, 4}, {4, 3}};
       },
       "invalid style manifest: supportedTimeSignatures contains an invalid meter: invalid song "
       "model: time-signature denominator 3 must be a power of two in 1..=32"},
      {"0/4",
       [](StyleManifest& m) {
         m.supported_time_signatures = {{0, 4}};
       },
       "invalid style manifest: supportedTimeSignatures contains an invalid meter: invalid song "
       "model: time-signature numerator 0 must be in 1..=32"},
      {"tempo before meters",
       [](StyleManifest& m) {
         // Both rules are broken here, and the tempo message must win.
         m.tempo.minimum_bpm = 10.0f;
         m.supported_time_signatures.clear();
       },
       "invalid style manifest: tempo values must be finite and in 20..=320 BPM"},
  };
  run(cases, std::size(cases));
}

TEST(StyleManifestValidation, EngineSettings) {
  // A shared message covers both subdivisions, and another covers both velocity variations, while
  // the float settings are named one by one. Limits are inclusive, but they differ: intensities
  // reach 1.25, humanizeScale 2, swing 0.45 and the chances 1.
  const Case cases[] = {
      {"bass subdivision 0", [](StyleManifest& m) { m.engine.bass_subdivision = 0; },
       "invalid style manifest: engine subdivisions must be in 1..=8"},
      {"drum subdivision 9", [](StyleManifest& m) { m.engine.drum_subdivision = 9; },
       "invalid style manifest: engine subdivisions must be in 1..=8"},
      {"subdivisions 1 and 8",
       [](StyleManifest& m) {
         m.engine.bass_subdivision = 1;
         m.engine.drum_subdivision = 8;
       },
       nullptr},
      {"swing 0.45", [](StyleManifest& m) { m.engine.swing = 0.45f; }, nullptr},
      {"swing 0.46", [](StyleManifest& m) { m.engine.swing = 0.46f; },
       "invalid style manifest: engine.swing must be finite and in 0..=0.45"},
      {"triplet with ratio 0",
       [](StyleManifest& m) {
         // A ratio of 0 lies outside 1..=3 but is accepted, because the ratio is examined for the
         // swing groove and not for a triplet one. The compatibility blues styles depend on this.
         m.engine.groove_feel = {rhythm::GrooveFeelCode::Triplet, 0.0f};
       },
       nullptr},
      {"none with NaN ratio",
       [](StyleManifest& m) {
         // Even NaN passes as the ratio when the groove is None, so code that uses the ratio has
         // to look at the groove code first.
         m.engine.groove_feel = {rhythm::GrooveFeelCode::None, kNaN};
       },
       nullptr},
      {"swing ratio 3",
       [](StyleManifest& m) { m.engine.groove_feel = rhythm::GrooveFeel::swing(3.0f); }, nullptr},
      {"swing ratio 0.5",
       [](StyleManifest& m) { m.engine.groove_feel = rhythm::GrooveFeel::swing(0.5f); },
       "invalid style manifest: engine.grooveFeel: swing ratio must be finite and in 1..=3"},
      {"swing before groove",
       [](StyleManifest& m) {
         // The swing amount and the groove ratio are both out of range; the amount is reported, so
         // it is checked first.
         m.engine.swing = 1.0f;
         m.engine.groove_feel = rhythm::GrooveFeel::swing(0.5f);
       },
       "invalid style manifest: engine.swing must be finite and in 0..=0.45"},
      {"bass intensity 1.25", [](StyleManifest& m) { m.engine.bass_intensity = 1.25f; }, nullptr},
      {"bass intensity 1.3", [](StyleManifest& m) { m.engine.bass_intensity = 1.3f; },
       "invalid style manifest: engine.bassIntensity must be finite and in 0..=1.25"},
      {"drum intensity NaN", [](StyleManifest& m) { m.engine.drum_intensity = kNaN; },
       "invalid style manifest: engine.drumIntensity must be finite and in 0..=1.25"},
      {"octave chance", [](StyleManifest& m) { m.engine.bass_octave_chance = 1.5f; },
       "invalid style manifest: engine.bassOctaveChance must be finite and in 0..=1"},
      {"fill probability", [](StyleManifest& m) { m.engine.fill_probability = -0.1f; },
       "invalid style manifest: engine.fillProbability must be finite and in 0..=1"},
      {"fill density", [](StyleManifest& m) { m.engine.fill_density = 1.1f; },
       "invalid style manifest: engine.fillDensity must be finite and in 0..=1"},
      {"humanize 2", [](StyleManifest& m) { m.engine.humanize_scale = 2.0f; }, nullptr},
      {"humanize 2.1", [](StyleManifest& m) { m.engine.humanize_scale = 2.1f; },
       "invalid style manifest: engine.humanizeScale must be finite and in 0..=2"},
      {"velocity variation 64",
       [](StyleManifest& m) {
         // Both variations are set to the limit together, since one check covers the pair.
         m.engine.bass_velocity_variation = 64;
         m.engine.drum_velocity_variation = 64;
       },
       nullptr},
      {"velocity variation 65", [](StyleManifest& m) { m.engine.drum_velocity_variation = 65; },
       "invalid style manifest: engine velocity variation must be in 0..=64"},
  };
  run(cases, std::size(cases));
}

TEST(StyleManifestValidation, Timbre) {
  const Case cases[] = {
      {"schema 1 with the legacy profile",
       [](StyleManifest& m) {
         m.schema_version = 1;
         // Schema 1 accepts nothing but the legacy profile, so the fixture's own timbre has to be
         // replaced by the default one first.
         m.timbre = TimbreProfile{};
       },
       nullptr},
      {"schema 1 with a pick bass",
       [](StyleManifest& m) {
         m.schema_version = 1;
         m.timbre = TimbreProfile{};
         // Starting again from the legacy profile makes this single field the difference that
         // triggers the rejection. Pick is a perfectly valid kind under schema 2, which the
         // fixture itself uses.
         m.timbre.bass.kind = BassTimbreKind::Pick;
       },
       "invalid style manifest: schema-v1 manifests cannot define a non-legacy timbre profile"},
      {"schema 1 with kit 1",
       [](StyleManifest& m) {
         m.schema_version = 1;
         m.timbre = TimbreProfile{};
         m.timbre.drums.kit = 1;
       },
       "invalid style manifest: schema-v1 manifests cannot define a non-legacy timbre profile"},
      {"schema 1 with timbre schema 2",
       [](StyleManifest& m) {
         m.schema_version = 1;
         m.timbre = TimbreProfile{};
         // Under schema 1 this gives the legacy message, while the next case makes the same change
         // under schema 2 and gets the unsupported timbre schema error. The legacy comparison
         // therefore comes before the timbre's own validation.
         m.timbre.schema_version = 2;
       },
       "invalid style manifest: schema-v1 manifests cannot define a non-legacy timbre profile"},
      {"schema 2 with timbre schema 2", [](StyleManifest& m) { m.timbre.schema_version = 2; },
       "unsupported style timbre schema version 2; maximum supported is 1"},
      {"schema 2 with a bad level", [](StyleManifest& m) { m.timbre.drums.decay = 1.5f; },
       "invalid style manifest: timbre.drums.decay must be finite and in 0..=1"},
      {"engine before timbre",
       [](StyleManifest& m) {
         m.timbre.schema_version = 2;
         // The timbre schema is wrong too, but the engine message is expected, so the engine
         // settings are checked before the timbre.
         m.engine.drum_velocity_variation = 99;
       },
       "invalid style manifest: engine velocity variation must be in 0..=64"},
  };
  run(cases, std::size(cases));
}

TEST(StyleRegistryErrorText, DisplayAndDebugForms) {
  struct Case {
    StyleRegistryError error;
    const char* display;
    const char* debug;
  };
  // The display form is a sentence for readers, while the debug form shows the kind with its
  // contents. Ids held as a StyleId print with an extra wrapper, as in
  // `DuplicateStyleId(StyleId(\"rock\"))`, but InvalidStyleId holds plain text and prints without
  // it.
  const Case cases[] = {
      {StyleRegistryError::invalid_style_id("A"),
       "invalid style id `A`; use 1..=64 UTF-8 bytes of lowercase ASCII letters, digits, '.', '_' "
       "or '-'",
       "InvalidStyleId(\"A\")"},
      {StyleRegistryError::unsupported_schema_version(3, 2),
       "unsupported style manifest schema version 3; maximum supported is 2",
       "UnsupportedSchemaVersion { found: 3, supported: 2 }"},
      {StyleRegistryError::unsupported_timbre_schema_version(2, 1),
       "unsupported style timbre schema version 2; maximum supported is 1",
       "UnsupportedTimbreSchemaVersion { found: 2, supported: 1 }"},
      {StyleRegistryError::invalid_manifest("x"), "invalid style manifest: x",
       "InvalidManifest(\"x\")"},
      {StyleRegistryError::duplicate_style_id(StyleId{"rock"}),
       "style id `rock` is already registered", "DuplicateStyleId(StyleId(\"rock\"))"},
      {StyleRegistryError::unknown_style_id(StyleId{"nope"}), "unknown style id `nope`",
       "UnknownStyleId(StyleId(\"nope\"))"},
      {StyleRegistryError::invalid_json("eof"), "style manifest JSON is invalid: eof",
       "InvalidJson(\"eof\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // The free formatting function and the member must give the same text, so a change to either
    // wording has to reach both.
    EXPECT_EQ(fmt_style_registry_error(c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(StyleTexts, LocaleSelectsChineseOnlyForAZhFirstPart) {
  struct Case {
    const char* locale;
    bool chinese;
  };
  // The part before the first hyphen decides, and it must equal `zh` apart from letter case. `zho`
  // fails because a shared prefix is not enough, and `en-zh` and `-zh` fail because `zh` is not
  // the first part.
  const Case cases[] = {
      {"zh", true},  {"zh-CN", true},  {"ZH-tw", true}, {"Zh-Hant-TW", true},
      {"en", false}, {"zho", false},   {"", false},     {"z", false},
      {"fr", false}, {"en-zh", false}, {"-zh", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locale_selects_chinese(c.locale), c.chinese) << c.locale;
    // Repeats the decision through a public lookup, using a group whose two names differ; a group
    // with identical names could not reveal a wrong choice.
    EXPECT_EQ(style_group_display_name(StyleGroup::BluesAndSoul, c.locale),
              c.chinese ? "蓝调/灵魂" : "Blues & Soul")
        << c.locale;
  }
}

TEST(StyleTexts, GroupNames) {
  struct Case {
    StyleGroup group;
    const char* english;
    const char* chinese;
  };
  // HipHopAndRnb has the same text in both languages, so equal results for it are intended and do
  // not signal a missing lookup. Country and OtherStyles have names here although the builtin
  // catalogue does not use those groups.
  const Case cases[] = {
      {StyleGroup::Rock, "Rock", "摇滚"},
      {StyleGroup::Country, "Country", "乡村"},
      {StyleGroup::HipHopAndRnb, "Hip-Hop & R&B", "Hip-Hop & R&B"},
      {StyleGroup::LatinAndReggae, "Latin & Reggae", "拉丁/加勒比"},
      {StyleGroup::CinematicAndTraditional, "Cinematic & Traditional", "影视/传统"},
      {StyleGroup::OtherStyles, "Other styles", "其他风格"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style_group_display_name(c.group, "en-US"), c.english);
    EXPECT_EQ(style_group_display_name(c.group, "zh-CN"), c.chinese);
  }
  EXPECT_EQ(bass_timbre_kind_name(BassTimbreKind::Acoustic), "Acoustic");
  EXPECT_EQ(bass_timbre_kind_name(BassTimbreKind::Synth), "Synth");
}

TEST(LegacyFamilies, WordsMatchExactly) {
  struct Case {
    const char* text;
    LegacyStyleFamily family;
  };
  // Matching takes no account of near misses: a capital letter or a trailing space gives NoFamily.
  // `pop-ballad` starts with a family word but is a variant, so it gives NoFamily as well.
  const Case cases[] = {
      {"rock", LegacyStyleFamily::Rock},
      {"pop", LegacyStyleFamily::Pop},
      {"alternative", LegacyStyleFamily::Alternative},
      {"jazz", LegacyStyleFamily::Jazz},
      {"country", LegacyStyleFamily::Country},
      {"Rock", LegacyStyleFamily::NoFamily},
      {"rock ", LegacyStyleFamily::NoFamily},
      {"", LegacyStyleFamily::NoFamily},
      {"pop-ballad", LegacyStyleFamily::NoFamily},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_style_family_from_str(c.text), c.family) << c.text;
  EXPECT_EQ(legacy_style_family_word(LegacyStyleFamily::Punk), "punk");
  // NoFamily maps to an empty word, and the empty word maps back to NoFamily in the table above,
  // so the pair is consistent in both directions.
  EXPECT_EQ(legacy_style_family_word(LegacyStyleFamily::NoFamily), "");
}

TEST(StyleFeelFamily, GroupsFoldAndFamilyIdsFillTheGap) {
  struct Case {
    std::optional<StyleGroup> group;
    const char* id;
    StyleGroup feel;
  };
  // An explicit group takes precedence: Rock with the id `jazz` stays Rock. Narrow groups fold
  // into wider ones, so Blues and Funk become BluesAndSoul and Country becomes FolkAndCountry.
  // Without a group the id is matched as a family word, with indie, punk and alternative all
  // counted as Rock. `jazz-ballad` is not a family word, so it ends as OtherStyles instead of
  // Jazz.
  const Case cases[] = {
      {StyleGroup::Blues, "x", StyleGroup::BluesAndSoul},
      {StyleGroup::Funk, "x", StyleGroup::BluesAndSoul},
      {StyleGroup::Country, "x", StyleGroup::FolkAndCountry},
      {StyleGroup::Electronic, "rock", StyleGroup::Electronic},
      {StyleGroup::Rock, "jazz", StyleGroup::Rock},
      {std::nullopt, "rock", StyleGroup::Rock},
      {std::nullopt, "pop", StyleGroup::Pop},
      {std::nullopt, "blues", StyleGroup::BluesAndSoul},
      {std::nullopt, "metal", StyleGroup::Metal},
      {std::nullopt, "indie", StyleGroup::Rock},
      {std::nullopt, "funk", StyleGroup::BluesAndSoul},
      {std::nullopt, "punk", StyleGroup::Rock},
      {std::nullopt, "country", StyleGroup::FolkAndCountry},
      {std::nullopt, "alternative", StyleGroup::Rock},
      {std::nullopt, "jazz", StyleGroup::Jazz},
      {std::nullopt, "jazz-ballad", StyleGroup::OtherStyles},
  };
  for (const auto& c : cases) {
    // Only the group and id vary between rows; the manifest's genre text stays \"Rock\"
    // throughout, so the results show that this text does not decide the family.
    StyleManifest manifest = valid_manifest();
    manifest.genre_group = c.group;
    manifest.style_id = StyleId{c.id};
    EXPECT_EQ(style_feel_family(manifest), c.feel) << c.id;
  }
}

TEST(StyleManifestCopy, CloneIsIndependent) {
  StyleManifest original = valid_manifest();
  StyleManifest copy = clone_style_manifest(original);
  EXPECT_EQ(copy, original);
  // Changes nested data, a map entry and a vector, because shared storage would show up there. The
  // original must keep its old name and its two tags.
  copy.metadata.localizations.at("zh-CN").display_name = "改";
  copy.metadata.tags.push_back("three");
  EXPECT_EQ(original.metadata.localizations.at("zh-CN").display_name, "测试");
  EXPECT_EQ(original.metadata.tags.size(), 2u);
}

}  // namespace
}  // namespace velloran::arranger
