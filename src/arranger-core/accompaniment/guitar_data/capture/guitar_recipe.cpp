/*
 * Chooses the guitar recipe for a catalog style, or returns an error saying why there is none. One
 * byte table, indexed by built-in style code, holds both recipe numbers and refusal codes. The
 * manifest's revision and catalog recipe are checked before the lookup, and a refusal code is then
 * turned into its text.
 */
#include "arranger-core/accompaniment/guitar_data/capture/guitar_recipe.hpp"

#include <array>

namespace velloran::arranger {
namespace {

// A recipe number, or one of the refusals below.
enum Refusal : std::uint8_t {
  // Refusals count up from 100, above the recipe numbers in the table. kElectronic must stay the
  // lowest of them, because the selection treats everything from it upwards as a refusal.
  kElectronic = 100,
  kRockMetal,
  kBebop,
  kTrap,
  kBluegrass,
  kFastLatin,
  kBeyondSlice,
};

// By built-in style code.
constexpr std::array<std::uint8_t, kBuiltinStyleCount> kRecipes = {
    0, 0, kElectronic, 0, 0,                                     // pop .. pop-ballad
    1, 1, 1, kRockMetal, kRockMetal, 1,                          // rock .. garage-rock
    kRockMetal, kRockMetal, kRockMetal, kRockMetal, kRockMetal,  // metal .. progressive-metal
    2, 1,                                                        // blues, blues-rock
    8, 3, 8,                                                     // soul, funk, motown
    4, kBebop, 4, 4, 4, 4,                                       // jazz .. latin-jazz
    8, kTrap, 8, 8, 8,                                           // boom-bap .. neo-soul
    kElectronic, kElectronic, kElectronic, kElectronic, kElectronic, kElectronic,  // house .. synthwave
    5, 5, kBluegrass, 5, 1,                                      // folk .. folk-rock
    6, 6, 7, kFastLatin, kFastLatin, 0,                          // reggae .. latin-pop
    kBeyondSlice, kBeyondSlice, 8, 8, kBeyondSlice,              // classical .. world
};

const char* refusal_text(std::uint8_t refusal) {
  switch (refusal) {
    case kElectronic:
      return "electronic-family guitar texture not yet authored; no silent generic fallback";
    case kRockMetal:
      return "fast/muted rock-metal guitar gestures are not admitted by this ordinary "
             "clean-strum slice";
    case kBebop: return "fast bebop chordal policy not yet authored";
    case kTrap: return "trap guitar pattern not yet authored";
    case kBluegrass: return "bluegrass cross-picking is not a strummed-guitar substitution";
    case kFastLatin: return "fast Latin guitar hand pattern not yet authored";
    // Serves kBeyondSlice, which has no case of its own.
    default: return "this family requires a declared guitar role/technique beyond this slice";
  }
}

}  // namespace

base::Result<std::uint8_t, GuitarError> select_catalog_guitar_recipe(const StyleManifest& manifest) {
  const std::string& id = manifest.style_id.text;
  // Revision comes first, so a manifest of another revision gets this message even if it has no
  // catalog recipe either.
  if (manifest.recipe_revision != kGuitarRecipeRevision) {
    return base::unexpected(
        GuitarError::style(id, "this planner authors captured catalog revision4 only"));
  }
  // The recipe is dereferenced below, so an empty one has to return here.
  if (!manifest.catalog_recipe.has_value()) {
    return base::unexpected(GuitarError::style(id, "no explicit catalog guitar recipe mapping"));
  }
  const auto code = static_cast<std::size_t>(*manifest.catalog_recipe);
  // A code outside the table is treated as a broken program state and panics, unlike a refused
  // style, which is an ordinary error.
  if (code >= kRecipes.size()) base::panic("built-in style code out of range");
  const std::uint8_t recipe = kRecipes[code];
  // Code 5 yields recipe 1 and is returned, while code 2 yields kElectronic, 100, and becomes an
  // error.
  if (recipe >= kElectronic) return base::unexpected(GuitarError::style(id, refusal_text(recipe)));
  return recipe;
}

}  // namespace velloran::arranger
