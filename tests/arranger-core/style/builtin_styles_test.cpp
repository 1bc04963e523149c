/*
 * Pins the contents of two style tables, the builtin catalogue and the older compatibility set,
 * and the lookups that serve their names and texts. Two manifests are written out by hand and
 * compared whole; the remaining entries are covered by chosen rows and by rules checked over each
 * full table. The tables are linked: a builtin style takes its tempo range and timbre from the
 * compatibility entry of its legacy family, found by using the family code as an index. Table
 * order is therefore part of the contract, and reordering either table breaks these tests. Reading
 * a style back from its document name is checked last, including the exact error text.
 */
#include "arranger-core/style/assembly/builtin_styles.hpp"

#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

using rhythm::GrooveFeel;
using rhythm::GrooveFeelCode;
using sequencer::TimeSignature;

// Vector equality is sensitive to order, so the manifests must list their meters in exactly this
// sequence.
const std::vector<TimeSignature> kFamilyMeters = {{3, 4}, {4, 4}, {6, 8}, {5, 4},
                                                  {7, 8}, {9, 8}, {11, 8}};
// Begins with the seven family meters in the same order and appends seven more, which makes
// fourteen and stays within the validator's limit of sixteen meters.
const std::vector<TimeSignature> kBuiltinMeters = {{3, 4}, {4, 4},  {6, 8},  {5, 4}, {7, 8},
                                                   {9, 8}, {11, 8}, {2, 4},  {3, 8}, {7, 4},
                                                   {8, 4}, {10, 4}, {11, 4}, {12, 8}};

// Uses the enum value directly as the table index with no bounds check, so it relies on the table
// being laid out in enum order. The table-wide test below confirms that order by comparing the id
// at each position with the id of the style that has that code.
const StyleManifest& builtin(BuiltinStyle style) {
  return builtin_style_manifests()[static_cast<std::size_t>(style)];
}

// Searches by id because callers here have no code for these entries. The returned reference
// points into the table, so it stays usable only as long as the table's storage does.
const StyleManifest& compatibility(std::string_view id) {
  for (const auto& manifest : compatibility_style_manifests()) {
    if (manifest.style_id.text == id) return manifest;
  }
  ADD_FAILURE() << "no compatibility manifest " << id;
  // ADD_FAILURE records the problem without leaving the function, so a valid reference is still
  // needed. A mistyped id thus fails the test and then compares against the first entry, which can
  // add misleading follow-on failures.
  return compatibility_style_manifests()[0];
}

// Tags stay optional because an absent list and an empty one are different values: std::nullopt
// means the locale overrides no tags, while an empty vector is an override with nothing in it.
LocalizedMetadata localized(std::string name, std::string description, std::string genre,
                            std::optional<std::vector<std::string>> tags) {
  LocalizedMetadata local;
  local.display_name = std::move(name);
  local.description = std::move(description);
  local.genre = std::move(genre);
  local.tags = std::move(tags);
  return local;
}

// "jazz-fusion" written out from the catalogue: the funk template with the
// style's own identity, texts, meters and groove.
StyleManifest expected_jazz_fusion() {
  StyleManifest m;
  m.style_id = StyleId{"jazz-fusion"};
  m.schema_version = 2;
  // A manifest with a catalog recipe needs recipe revision 4 or higher and may not carry a phrase
  // recipe as well, so phrase_recipe is left unset here.
  m.recipe_revision = 4;
  m.catalog_recipe = BuiltinStyle::JazzFusion;
  m.metadata.display_name = "Jazz Fusion";
  m.metadata.description = "Syncopated broken-chord bass with sixteenth-note ride.";
  m.metadata.genre = "Jazz";
  m.metadata.tags = {"jazz-fusion", "bass", "drums"};
  m.metadata.default_locale = "en";
  // The last argument leaves the tags unset, so this localization supplies a name, description and
  // genre but no translated tag list.
  m.metadata.localizations.emplace(
      "zh-CN", localized("融合爵士", "切分分解和弦贝斯与十六分叮叮镲。", "爵士", std::nullopt));
  m.supported_time_signatures = kBuiltinMeters;
  m.tempo = {65.0f, 104.0f, 155.0f};
  // The ratio is 2 even though the groove is Straight. Builtin manifests carry that ratio whatever
  // their groove code, and whole-manifest equality would notice a different number.
  m.engine.groove_feel = GrooveFeel{GrooveFeelCode::Straight, 2.0f};
  m.engine.swing = 0.0f;
  m.engine.bass_intensity = 1.02f;
  m.engine.drum_intensity = 0.94f;
  m.engine.bass_octave_chance = 0.24f;
  m.engine.fill_probability = 0.66f;
  m.engine.fill_density = 0.78f;
  m.engine.humanize_scale = 0.86f;
  m.engine.bass_feel = 2;
  m.engine.drum_feel = 2;
  m.engine.bass_subdivision = 4;
  m.engine.drum_subdivision = 4;
  m.engine.bass_velocity_variation = 12;
  m.engine.drum_velocity_variation = 12;
  m.timbre.schema_version = 1;
  m.timbre.drums = {0.75f, 0.67f, 0.25f, 0.48f, 2};
  m.timbre.bass = {0.76f, 0.28f, BassTimbreKind::Finger};
  // The group agrees with the catalogue text \"Jazz\" although the engine values come from the
  // funk family, since group and family are separate classifications.
  m.genre_group = StyleGroup::Jazz;
  return m;
}

// "slow-blues" written out: the blues template with its own identity and
// the recipe's drum subdivision (already 2 in the template).
StyleManifest expected_slow_blues() {
  StyleManifest m;
  m.style_id = StyleId{"slow-blues"};
  m.schema_version = 2;
  m.recipe_revision = 3;
  // Phrase recipes go with revision 3 in this table, and catalog_recipe stays unset because the
  // two kinds of recipe cannot coexist.
  m.phrase_recipe = PhraseRecipe::SlowBlues;
  m.metadata.display_name = "Slow Blues";
  m.metadata.description = "Sustained two-beat bass and spacious shuffled drum answers.";
  m.metadata.genre = "Blues";
  m.metadata.tags = {"shuffle", "walking", "swing"};
  m.metadata.default_locale = "en";
  m.metadata.localizations.emplace(
      "zh-CN", localized("慢板布鲁斯", "二拍长音贝斯，留有空间的摇摆鼓组回应。", "布鲁斯",
                         std::vector<std::string>{"摇摆", "行走贝斯", "律动"}));
  m.supported_time_signatures = kFamilyMeters;
  m.tempo = {45.0f, 96.0f, 190.0f};
  // The triplet groove has ratio 0 here, whereas builtin triplet styles have ratio 2, so the two
  // tables cannot share a groove value.
  m.engine.groove_feel = GrooveFeel{GrooveFeelCode::Triplet, 0.0f};
  // Besides the triplet groove, this entry keeps a separate swing amount of 0.12, inside the
  // permitted 0..=0.45.
  m.engine.swing = 0.12f;
  m.engine.bass_intensity = 0.86f;
  m.engine.drum_intensity = 0.8f;
  m.engine.bass_octave_chance = 0.04f;
  m.engine.fill_probability = 0.58f;
  m.engine.fill_density = 0.58f;
  m.engine.humanize_scale = 0.92f;
  m.engine.bass_feel = 3;
  m.engine.drum_feel = 1;
  m.engine.bass_subdivision = 1;
  m.engine.drum_subdivision = 2;
  m.engine.bass_velocity_variation = 9;
  m.engine.drum_velocity_variation = 8;
  m.timbre.schema_version = 1;
  m.timbre.drums = {0.35f, 0.76f, 0.66f, 0.62f, 1};
  m.timbre.bass = {0.38f, 0.66f, BassTimbreKind::Finger};
  // Compatibility entries use the narrower group Blues, while the builtin blues styles belong to
  // BluesAndSoul.
  m.genre_group = StyleGroup::Blues;
  return m;
}

// Whole-object equality means that a change to any compared field of this entry has to be mirrored
// in the hand-written copy above.
TEST(BuiltinStyleManifests, OneStyleInFull) {
  EXPECT_EQ(builtin(BuiltinStyle::JazzFusion), expected_jazz_fusion());
}

TEST(CompatibilityStyleManifests, OnePhraseRecipeManifestInFull) {
  EXPECT_EQ(compatibility("slow-blues"), expected_slow_blues());
}

TEST(BuiltinStyleTexts, ChosenEntries) {
  struct Case {
    BuiltinStyle style;
    const char* id;
    const char* document_name;
    const char* english;
    const char* chinese;
    StyleGroup group;
    LegacyStyleFamily family;
    GrooveFeelCode groove;
  };
  // The rows favour styles whose attributes do not follow from each other. Ballad has the id
  // `pop-ballad` but the document name `ballad`, Swing has the id `jazz`, and Folk Rock is grouped
  // with folk while drawing on the rock family. Motown, Ska and Drum & Bass keep their English
  // name in Chinese.
  const Case cases[] = {
      {BuiltinStyle::ModernPop, "pop", "modern_pop", "Modern Pop", "现代流行", StyleGroup::Pop,
       LegacyStyleFamily::Pop, GrooveFeelCode::Straight},
      {BuiltinStyle::Ballad, "pop-ballad", "ballad", "Ballad", "抒情流行", StyleGroup::Pop,
       LegacyStyleFamily::Pop, GrooveFeelCode::Straight},
      {BuiltinStyle::ThrashMetal, "thrash-metal", "thrash_metal", "Thrash Metal", "激流",
       StyleGroup::Metal, LegacyStyleFamily::Metal, GrooveFeelCode::Straight},
      {BuiltinStyle::TraditionalBlues, "blues", "traditional_blues", "Traditional Blues",
       "传统蓝调", StyleGroup::BluesAndSoul, LegacyStyleFamily::Blues, GrooveFeelCode::Triplet},
      {BuiltinStyle::Soul, "soul", "soul", "Soul", "灵魂", StyleGroup::BluesAndSoul,
       LegacyStyleFamily::Blues, GrooveFeelCode::Straight},
      {BuiltinStyle::Motown, "motown", "motown", "Motown", "Motown", StyleGroup::BluesAndSoul,
       LegacyStyleFamily::Blues, GrooveFeelCode::Straight},
      {BuiltinStyle::Swing, "jazz", "swing", "Swing", "摇摆", StyleGroup::Jazz,
       LegacyStyleFamily::Jazz, GrooveFeelCode::Swing},
      {BuiltinStyle::JazzFusion, "jazz-fusion", "jazz_fusion", "Jazz Fusion", "融合爵士",
       StyleGroup::Jazz, LegacyStyleFamily::Funk, GrooveFeelCode::Straight},
      {BuiltinStyle::ContemporaryRnB, "contemporary-rnb", "contemporary_rn_b", "Contemporary R&B",
       "Contemporary R&B", StyleGroup::HipHopAndRnb, LegacyStyleFamily::Pop,
       GrooveFeelCode::Straight},
      {BuiltinStyle::DrumAndBass, "drum-and-bass", "drum_and_bass", "Drum & Bass", "Drum & Bass",
       StyleGroup::Electronic, LegacyStyleFamily::Pop, GrooveFeelCode::Straight},
      {BuiltinStyle::FolkRock, "folk-rock", "folk_rock", "Folk Rock", "民谣摇滚",
       StyleGroup::FolkAndCountry, LegacyStyleFamily::Rock, GrooveFeelCode::Straight},
      {BuiltinStyle::Ska, "ska", "ska", "Ska", "Ska", StyleGroup::LatinAndReggae,
       LegacyStyleFamily::Punk, GrooveFeelCode::Straight},
      {BuiltinStyle::World, "world", "world", "World", "世界音乐",
       StyleGroup::CinematicAndTraditional, LegacyStyleFamily::Jazz, GrooveFeelCode::Straight},
  };
  for (const auto& c : cases) {
    // Adds the style id to each failure inside this iteration, since the expectations below print
    // values without saying which row they came from.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(builtin_style_id(c.style), c.id);
    EXPECT_EQ(builtin_style_document_name(c.style), c.document_name);
    EXPECT_EQ(builtin_style_display_name(c.style, "en"), c.english);
    EXPECT_EQ(builtin_style_display_name(c.style, "zh-CN"), c.chinese);
    EXPECT_EQ(style_group_of(c.style), c.group);
    EXPECT_EQ(legacy_style_family_of(c.style), c.family);

    // The free lookup functions and the manifest are checked against the same row, so the two
    // sources of a text cannot drift apart for these styles.
    const StyleManifest& manifest = builtin(c.style);
    EXPECT_EQ(manifest.style_id.text, c.id);
    EXPECT_EQ(manifest.metadata.display_name, c.english);
    EXPECT_EQ(manifest.metadata.localizations.at("zh-CN").display_name, c.chinese);
    // The manifest's genre text is the display name of its group, not of its legacy family: Ska
    // reads \"Latin & Reggae\" although its family is Punk.
    EXPECT_EQ(manifest.metadata.genre, style_group_display_name(c.group, "en"));
    EXPECT_EQ(manifest.genre_group, c.group);
    EXPECT_EQ(manifest.engine.groove_feel, (GrooveFeel{c.groove, 2.0f}));
  }
}

// A locale that does not select Chinese falls back to English, so `fr` yields the English name.
// Letter case is ignored, so `ZH` behaves like `zh`.
TEST(BuiltinStyleTexts, LocaleChoosesTheText) {
  EXPECT_EQ(builtin_style_display_name(BuiltinStyle::ThrashMetal, "zh-CN"), "激流");
  EXPECT_EQ(builtin_style_display_name(BuiltinStyle::ThrashMetal, "fr"), "Thrash Metal");
  EXPECT_EQ(builtin_style_display_name(BuiltinStyle::ThrashMetal, "ZH"), "激流");
  struct Case {
    BuiltinStyle style;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {BuiltinStyle::ModernPop, "Syncopated root bass, eighth-note hats and firm backbeats.",
       "切分根音贝斯、八分踩镲与扎实反拍。"},
      {BuiltinStyle::Swing, "Quarter-note walking bass, skip ride and pedal hat on 2 and 4.",
       "四分行进贝斯、摇摆叮叮镲与第 2、4 拍踩镲脚踏。"},
      {BuiltinStyle::Reggae, "Offbeat bass with kick and side-stick together on beat 3.",
       "弱拍贝斯，第 3 拍底鼓与边击同时落下。"},
      {BuiltinStyle::World, "3+3+2 bass groups with interlocking toms; bass/percussion only.",
       "3+3+2 贝斯分组与交错通鼓；仅贝斯与打击乐。"},
  };
  // The regional tags `en-GB` and `zh-Hans` differ from the `en` and `zh-CN` used in the
  // manifests, which shows that lookup goes by the leading language part and needs no exact locale
  // match.
  for (const auto& c : cases) {
    EXPECT_EQ(builtin_style_description(c.style, "en-GB"), c.english);
    EXPECT_EQ(builtin_style_description(c.style, "zh-Hans"), c.chinese);
    EXPECT_EQ(builtin(c.style).metadata.description, c.english);
    EXPECT_EQ(builtin(c.style).metadata.localizations.at("zh-CN").description, c.chinese);
  }
}

TEST(BuiltinStyleTexts, ChineseNamesThatStayEnglish) {
  std::set<std::size_t> same;
  for (std::size_t code = 0; code < kBuiltinStyleCount; ++code) {
    const auto style = static_cast<BuiltinStyle>(code);
    if (builtin_style_display_name(style, "zh") == builtin_style_display_name(style, "en")) {
      same.insert(code);
    }
  }
  // The expected set holds 19 codes: 20 and 41, then 27 to 37 (eleven) and 43 to 48 (six).
  // Translating one of these names, or inserting a style ahead of them in the enum, means updating
  // these numbers.
  std::set<std::size_t> expected = {20, 41};
  for (std::size_t code = 27; code <= 37; ++code) expected.insert(code);
  for (std::size_t code = 43; code <= 48; ++code) expected.insert(code);
  EXPECT_EQ(same, expected);
}

TEST(BuiltinStyleManifests, FamilyValuesCarryOver) {
  // Soul follows the blues template everywhere but the groove.
  const StyleManifest& soul = builtin(BuiltinStyle::Soul);
  const StyleManifest& blues_template = compatibility("blues");
  EXPECT_EQ(soul.engine.groove_feel, (GrooveFeel{GrooveFeelCode::Straight, 2.0f}));
  EXPECT_EQ(blues_template.engine.groove_feel.code, GrooveFeelCode::Triplet);
  EXPECT_EQ(builtin(BuiltinStyle::TraditionalBlues).engine.groove_feel.code,
            GrooveFeelCode::Triplet);
  EXPECT_EQ(soul.tempo, blues_template.tempo);
  EXPECT_EQ(soul.timbre, blues_template.timbre);
  // Works on a copy so the two intended differences can be levelled. Once groove and swing are
  // overwritten with the blues values, equality proves that the remaining engine settings are
  // inherited unchanged.
  StyleEngineSettings soul_engine = soul.engine;
  soul_engine.groove_feel = blues_template.engine.groove_feel;
  soul_engine.swing = blues_template.engine.swing;
  EXPECT_EQ(soul_engine, blues_template.engine);
  EXPECT_EQ(blues_template.engine.swing, 0.12f);
  // The template's 0.12 swing is dropped, not inherited, because builtin styles keep swing at 0
  // and express their feel through the groove code.
  EXPECT_EQ(soul.engine.swing, 0.0f);
}

TEST(BuiltinStyleManifests, TableWideRules) {
  const auto manifests = builtin_style_manifests();
  // Asserted before the loop because the count is the basis for treating each index as a
  // BuiltinStyle value.
  ASSERT_EQ(manifests.size(), kBuiltinStyleCount);
  std::set<std::string> ids;
  std::set<std::string_view> document_names;
  for (std::size_t code = 0; code < manifests.size(); ++code) {
    const auto style = static_cast<BuiltinStyle>(code);
    const StyleManifest& m = manifests[code];
    SCOPED_TRACE(m.style_id.text);
    // insert reports false in `second` when the value was already present, so this line both
    // collects the id and rejects a duplicate.
    EXPECT_TRUE(ids.insert(m.style_id.text).second);
    EXPECT_TRUE(document_names.insert(builtin_style_document_name(style)).second);
    EXPECT_TRUE(validate_style_manifest(m).has_value());
    EXPECT_EQ(m.style_id.text, builtin_style_id(style));
    EXPECT_EQ(m.catalog_recipe, style);
    EXPECT_EQ(m.phrase_recipe, std::nullopt);
    EXPECT_EQ(m.recipe_revision, 4u);
    EXPECT_EQ(m.schema_version, 2u);
    EXPECT_EQ(m.supported_time_signatures, kBuiltinMeters);
    EXPECT_EQ(m.metadata.tags, (std::vector<std::string>{m.style_id.text, "bass", "drums"}));
    EXPECT_EQ(m.metadata.localizations.size(), 1u);
    const LocalizedMetadata& zh = m.metadata.localizations.at("zh-CN");
    EXPECT_EQ(zh.tags, std::nullopt);
    EXPECT_EQ(zh.genre, std::string(style_group_display_name(style_group_of(style), "zh-CN")));
    EXPECT_EQ(m.engine.swing, 0.0f);
    EXPECT_EQ(m.engine.groove_feel.ratio, 2.0f);
    // Each builtin style must state a groove; None is reserved here for entries of the
    // compatibility table such as metal.
    EXPECT_NE(m.engine.groove_feel.code, GrooveFeelCode::None);
    // The tempo range and timbre are those of the style's family.
    const auto family = legacy_style_family_of(style);
    // The family's enum value doubles as an index into the compatibility table, whose first ten
    // entries are the family templates. The id comparison that follows catches a shift in that
    // order before the tempo and timbre comparisons could mislead.
    const StyleManifest& family_template =
        compatibility_style_manifests()[static_cast<std::size_t>(family)];
    EXPECT_EQ(family_template.style_id.text, legacy_style_family_word(family));
    EXPECT_EQ(m.tempo, family_template.tempo);
    EXPECT_EQ(m.timbre, family_template.timbre);
    // Leaves out narrower groups such as Blues, Country and OtherStyles, so a builtin style given
    // one of those fails even though the enum allows it.
    const std::set<StyleGroup> catalogue_groups = {
        StyleGroup::Rock,           StyleGroup::Pop,
        StyleGroup::Jazz,           StyleGroup::Metal,
        StyleGroup::BluesAndSoul,   StyleGroup::HipHopAndRnb,
        StyleGroup::Electronic,     StyleGroup::FolkAndCountry,
        StyleGroup::LatinAndReggae, StyleGroup::CinematicAndTraditional};
    EXPECT_TRUE(catalogue_groups.contains(style_group_of(style)));
  }
}

TEST(BuiltinStyleManifests, BuiltOnce) {
  // Equal data pointers show that repeated calls hand out the same storage. The helpers above
  // depend on this kind of lasting storage when they return references into it.
  EXPECT_EQ(builtin_style_manifests().data(), builtin_style_manifests().data());
  EXPECT_EQ(compatibility_style_manifests().data(), compatibility_style_manifests().data());
}

TEST(CompatibilityStyleManifests, TableWideRules) {
  const auto manifests = compatibility_style_manifests();
  ASSERT_EQ(manifests.size(), kCompatibilityStyleCount);
  // The ten family templates come first, in the order that family codes index, and the seven
  // variants follow. A new variant belongs after them, because inserting one among the first ten
  // would shift the family lookup.
  const char* const order[] = {
      "rock",      "pop",        "blues",       "metal",         "indie",      "funk",
      "punk",      "country",    "alternative", "jazz",          "britpop",    "pop-ballad",
      "disco-pop", "slow-blues", "blues-rock",  "jazz-two-feel", "jazz-ballad"};
  std::set<PhraseRecipe> recipes;
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const StyleManifest& m = manifests[i];
    SCOPED_TRACE(m.style_id.text);
    EXPECT_EQ(m.style_id.text, order[i]);
    EXPECT_TRUE(validate_style_manifest(m).has_value());
    EXPECT_EQ(m.recipe_revision, 3u);
    EXPECT_EQ(m.catalog_recipe, std::nullopt);
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(m.phrase_recipe.has_value());
    EXPECT_TRUE(recipes.insert(*m.phrase_recipe).second);
    EXPECT_EQ(m.supported_time_signatures, kFamilyMeters);
    EXPECT_EQ(m.metadata.default_locale, "en");
    EXPECT_EQ(m.metadata.localizations.size(), 1u);
    // Unlike the builtin entries, these localizations carry translated tags of their own.
    EXPECT_TRUE(m.metadata.localizations.at("zh-CN").tags.has_value());
    EXPECT_LE(m.tempo.minimum_bpm, m.tempo.preferred_bpm);
    EXPECT_LE(m.tempo.preferred_bpm, m.tempo.maximum_bpm);
  }
  // Seventeen distinct recipes for seventeen entries: no two manifests share a phrase recipe, and
  // the number must grow along with the table.
  EXPECT_EQ(recipes.size(), 17u);
}

TEST(CompatibilityStyleManifests, FamilyTemplates) {
  const StyleManifest& jazz = compatibility("jazz");
  EXPECT_EQ(jazz.metadata.display_name, "Jazz");
  EXPECT_EQ(jazz.metadata.genre, "Jazz");
  EXPECT_EQ(jazz.metadata.tags, (std::vector<std::string>{"walking", "swing", "acoustic", "ride"}));
  EXPECT_EQ(jazz.metadata.localizations.at("zh-CN"),
            localized("爵士", "连贯的原声行进贝斯、摇摆叮叮镲与疏落军鼓应答。", "爵士",
                      std::vector<std::string>{"行进贝斯", "摇摆", "原声", "叮叮镲"}));
  // Swing is the groove whose ratio the validator examines, so 2 has to lie in 1..=3. The engine's
  // separate swing amount is a different setting.
  EXPECT_EQ(jazz.engine.groove_feel, GrooveFeel::swing(2.0f));
  EXPECT_EQ(jazz.tempo, (StyleTempo{45.0f, 132.0f, 280.0f}));
  EXPECT_EQ(jazz.timbre.bass.kind, BassTimbreKind::Acoustic);
  EXPECT_EQ(jazz.timbre.drums.kit, 5);
  EXPECT_EQ(jazz.phrase_recipe, PhraseRecipe::Jazz);
  EXPECT_EQ(jazz.genre_group, StyleGroup::Jazz);

  const StyleManifest& metal = compatibility("metal");
  EXPECT_EQ(metal.tempo, (StyleTempo{75.0f, 150.0f, 260.0f}));
  // Metal states no groove at all, while country below explicitly states a straight one. The two
  // values are distinct and are not interchangeable in a comparison.
  EXPECT_EQ(metal.engine.groove_feel, GrooveFeel::none());
  EXPECT_EQ(metal.engine.bass_intensity, 1.08f);
  EXPECT_EQ(metal.engine.humanize_scale, 0.3f);
  EXPECT_EQ(metal.engine.bass_feel, 4);
  EXPECT_EQ(metal.engine.drum_feel, 4);
  EXPECT_EQ(metal.timbre.drums, (DrumTimbre{0.56f, 0.95f, 0.5f, 0.4f, 3}));
  EXPECT_EQ(metal.timbre.bass, (BassTimbre{0.88f, 0.28f, BassTimbreKind::Pick}));
  EXPECT_EQ(metal.metadata.description, "Dense low-register bass and double-kick momentum.");

  const StyleManifest& country = compatibility("country");
  EXPECT_EQ(country.engine.groove_feel, GrooveFeel::straight());
  EXPECT_EQ(country.engine.bass_feel, 6);
  EXPECT_EQ(country.engine.drum_feel, 8);
  EXPECT_EQ(country.genre_group, StyleGroup::Country);
  EXPECT_EQ(country.phrase_recipe, PhraseRecipe::Country);
  EXPECT_EQ(country.metadata.localizations.at("zh-CN").description,
            "二拍根音五度贝斯，八分军鼓火车节奏与反拍重音。");
}

TEST(CompatibilityStyleManifests, RecipeAdjustments) {
  struct Case {
    const char* id;
    std::uint8_t drum_subdivision;
    GrooveFeel groove;
    float swing;
  };
  // Covers the seven variants that follow the family templates. Slow blues and blues rock share
  // the triplet groove but differ in swing, 0.12 against 0, and the two jazz variants differ only
  // in drum subdivision among the columns listed here.
  const Case cases[] = {
      {"britpop", 2, GrooveFeel{GrooveFeelCode::Straight, 0.0f}, 0.0f},
      {"pop-ballad", 2, GrooveFeel{GrooveFeelCode::Straight, 0.0f}, 0.0f},
      {"disco-pop", 4, GrooveFeel{GrooveFeelCode::Straight, 0.0f}, 0.0f},
      {"slow-blues", 2, GrooveFeel{GrooveFeelCode::Triplet, 0.0f}, 0.12f},
      {"blues-rock", 4, GrooveFeel{GrooveFeelCode::Triplet, 0.0f}, 0.0f},
      {"jazz-two-feel", 2, GrooveFeel::swing(2.0f), 0.0f},
      {"jazz-ballad", 1, GrooveFeel::swing(2.0f), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const StyleManifest& m = compatibility(c.id);
    EXPECT_EQ(m.engine.drum_subdivision, c.drum_subdivision);
    EXPECT_EQ(m.engine.groove_feel, c.groove);
    EXPECT_EQ(m.engine.swing, c.swing);
  }
  // Blues rock plays the rock template with the blues timbre.
  const StyleManifest& blues_rock = compatibility("blues-rock");
  // The entry mixes two parents: timbre and group come from blues, tempo and English tags from
  // rock. Editing the tempo of the rock template therefore changes blues rock too.
  EXPECT_EQ(blues_rock.timbre, compatibility("blues").timbre);
  EXPECT_EQ(blues_rock.tempo, compatibility("rock").tempo);
  EXPECT_EQ(blues_rock.genre_group, StyleGroup::Blues);
  EXPECT_EQ(blues_rock.metadata.tags, compatibility("rock").metadata.tags);
  EXPECT_EQ(blues_rock.metadata.localizations.at("zh-CN").display_name, "布鲁斯摇滚");

  const StyleManifest& britpop = compatibility("britpop");
  EXPECT_EQ(britpop.metadata.display_name, "Britpop");
  EXPECT_EQ(britpop.metadata.genre, "Rock");
  EXPECT_EQ(britpop.metadata.localizations.at("zh-CN"),
            localized("英伦摇滚", "四分贝斯推进，镲片在回应乐句转向叮叮镲。", "摇滚",
                      std::vector<std::string>{"推进", "反拍", "吉他"}));
}

TEST(DeserializeBuiltinStyle, DocumentNamesRoundTrip) {
  auto ballad = deserialize_builtin_style("ballad");
  ASSERT_TRUE(ballad.has_value());
  EXPECT_EQ(ballad.value(), BuiltinStyle::Ballad);
  // Fixes the numeric code as well as the name. Ballad is the fifth name in the expected error
  // list below, which agrees with a zero-based code of 4.
  EXPECT_EQ(static_cast<int>(ballad.value()), 4);
  // Runs through all codes so that a document name added to the writer but not to the reader, or
  // mapped to another style, is caught.
  for (std::size_t code = 0; code < kBuiltinStyleCount; ++code) {
    const auto style = static_cast<BuiltinStyle>(code);
    auto read = deserialize_builtin_style(builtin_style_document_name(style));
    ASSERT_TRUE(read.has_value()) << code;
    EXPECT_EQ(read.value(), style);
  }
}

TEST(DeserializeBuiltinStyle, UnknownNamesListEveryDocumentName) {
  // The names are spelled out by hand instead of being built from the lookup function, so a
  // renamed or reordered entry shows up as a changed message.
  const std::string names =
      "one of `modern_pop`, `pop_rock`, `synth_pop`, `indie_pop`, `ballad`, `classic_rock`, "
      "`alternative`, `indie_rock`, `hard_rock`, `punk`, `garage_rock`, `heavy_metal`, "
      "`thrash_metal`, `groove_metal`, `alternative_metal`, `progressive_metal`, "
      "`traditional_blues`, `blues_rock`, `soul`, `funk`, `motown`, `swing`, `bebop`, "
      "`cool_jazz`, `jazz_fusion`, `smooth_jazz`, `latin_jazz`, `boom_bap`, `trap`, "
      "`modern_hip_hop`, `contemporary_rn_b`, `neo_soul`, `house`, `techno`, `trance`, "
      "`drum_and_bass`, `downtempo`, `synthwave`, `folk`, `country`, `bluegrass`, `americana`, "
      "`folk_rock`, `reggae`, `ska`, `bossa_nova`, `samba`, `salsa`, `latin_pop`, `classical`, "
      "`orchestral`, `cinematic`, `ambient`, `world`";
  // Matching is exact: a capital letter, a trailing space or the empty string is refused.
  // `pop-ballad` is the style id of Ballad, not its document name, so it is refused too.
  for (const char* name : {"x", "Ballad", "pop-ballad", "ballad ", ""}) {
    auto read = deserialize_builtin_style(name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().display(),
              std::string("unknown variant `") + name + "`, expected " + names);
  }
}

}  // namespace
}  // namespace velloran::arranger
