/*
 * Checks how select_catalog_guitar_recipe turns a style manifest into a small recipe number or a
 * GuitarError. Built-in manifests supply the inputs: one table lists styles that have a recipe,
 * another lists styles that must be refused with an exact reason. The last test edits copies of a
 * manifest to show which fields decide the outcome.
 */
#include "arranger-core/accompaniment/guitar_data/capture/guitar_recipe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

// The enum value is used directly as an index, so the manifest list must keep the order of
// BuiltinStyle. The result is a copy that a test may edit freely.
StyleManifest manifest_of(BuiltinStyle style) {
  return builtin_style_manifests()[static_cast<std::size_t>(style)];
}

TEST(CatalogGuitarRecipe, MapsEveryAuthoredFamilyToItsRecipe) {
  struct Case {
    BuiltinStyle style;
    std::uint8_t recipe;
  };
  // Several styles share a recipe, and similar names need not: BluesRock uses 1 but
  // TraditionalBlues 2, LatinPop 0 but LatinJazz 4.
  const Case cases[] = {
      {BuiltinStyle::ModernPop, 0},  {BuiltinStyle::Ballad, 0},      {BuiltinStyle::LatinPop, 0},
      {BuiltinStyle::IndiePop, 0},   {BuiltinStyle::ClassicRock, 1}, {BuiltinStyle::FolkRock, 1},
      {BuiltinStyle::BluesRock, 1},  {BuiltinStyle::TraditionalBlues, 2},
      {BuiltinStyle::Funk, 3},       {BuiltinStyle::Swing, 4},       {BuiltinStyle::LatinJazz, 4},
      {BuiltinStyle::Country, 5},    {BuiltinStyle::Americana, 5},   {BuiltinStyle::Ska, 6},
      {BuiltinStyle::BossaNova, 7},  {BuiltinStyle::Motown, 8},      {BuiltinStyle::Ambient, 8},
  };
  for (const Case& c : cases) {
    const StyleManifest manifest = manifest_of(c.style);
    const auto recipe = select_catalog_guitar_recipe(manifest);
    // ASSERT stops the test before value() is read from a failed result. The streamed error() runs
    // only on failure, when there is an error to show.
    ASSERT_TRUE(recipe.has_value()) << manifest.style_id.text << ": " << recipe.error().display();
    EXPECT_EQ(recipe.value(), c.recipe) << manifest.style_id.text;
  }
}

TEST(CatalogGuitarRecipe, RefusesEveryFamilyWithoutAnAuthoredRecipe) {
  struct Case {
    BuiltinStyle style;
    const char* text;
  };
  // The text is compared whole, style id included, so rewording a reason means updating its row.
  const Case cases[] = {
      {BuiltinStyle::SynthPop,
       "guitar style synth-pop: electronic-family guitar texture not yet authored; no silent generic "
       "fallback"},
      {BuiltinStyle::Downtempo,
       "guitar style downtempo: electronic-family guitar texture not yet authored; no silent "
       "generic fallback"},
      {BuiltinStyle::Punk,
       "guitar style punk: fast/muted rock-metal guitar gestures are not admitted by this ordinary "
       "clean-strum slice"},
      {BuiltinStyle::ProgressiveMetal,
       "guitar style progressive-metal: fast/muted rock-metal guitar gestures are not admitted by "
       "this ordinary clean-strum slice"},
      {BuiltinStyle::Bebop, "guitar style bebop: fast bebop chordal policy not yet authored"},
      {BuiltinStyle::Trap, "guitar style trap: trap guitar pattern not yet authored"},
      {BuiltinStyle::Bluegrass,
       "guitar style bluegrass: bluegrass cross-picking is not a strummed-guitar substitution"},
      {BuiltinStyle::Salsa, "guitar style salsa: fast Latin guitar hand pattern not yet authored"},
      {BuiltinStyle::World,
       "guitar style world: this family requires a declared guitar role/technique beyond this "
       "slice"},
  };
  for (const Case& c : cases) {
    const auto recipe = select_catalog_guitar_recipe(manifest_of(c.style));
    ASSERT_FALSE(recipe.has_value()) << c.text;
    EXPECT_TRUE(recipe.error().is<GuitarError::Style>());
    EXPECT_EQ(recipe.error().display(), c.text);
  }
}

TEST(CatalogGuitarRecipe, ReadsTheCatalogRecipeAndRevisionNotTheIdentity) {
  StyleManifest custom = manifest_of(BuiltinStyle::ModernPop);
  custom.style_id.text = "my-band";
  // ModernPop would give 0, so the 1 below shows that catalog_recipe decides, whatever the style
  // id says.
  custom.catalog_recipe = BuiltinStyle::ClassicRock;
  const auto rock = select_catalog_guitar_recipe(custom);
  ASSERT_TRUE(rock.has_value());
  EXPECT_EQ(rock.value(), 1);

  StyleManifest older = custom;
  // Only the revision differs from the manifest accepted above, so it alone causes the refusal.
  // The error names the custom id, not the catalog style.
  older.recipe_revision = 3;
  const auto refused = select_catalog_guitar_recipe(older);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            GuitarError::style("my-band", "this planner authors captured catalog revision4 only"));

  StyleManifest later = custom;
  // A newer revision is refused like an older one: the check is for an exact match, not a minimum.
  later.recipe_revision = 5;
  EXPECT_FALSE(select_catalog_guitar_recipe(later).has_value());

  StyleManifest none = custom;
  // Copied from custom, whose revision is accepted, so the missing mapping is what gets reported.
  // There is no default recipe to fall back on.
  none.catalog_recipe.reset();
  const auto unmapped = select_catalog_guitar_recipe(none);
  ASSERT_FALSE(unmapped.has_value());
  EXPECT_EQ(unmapped.error().display(),
            "guitar style my-band: no explicit catalog guitar recipe mapping");
}

}  // namespace
}  // namespace velloran::arranger
