/*
 * Pins the table that maps a style code to its CatalogRecipe. A few rows are compared value by
 * value, codes past the end must fall back to the pop row, and the 54 codes from 0 to 53 are run
 * through shared rules on order, range and flags. Steps count 32 to a pattern bar, so a value of
 * 32 or more belongs to the second bar; the last test fixes that split, and the two-bar test
 * relies on it.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

using Steps = std::vector<std::uint8_t>;

constexpr std::uint8_t kPop = 0;
constexpr std::uint8_t kBebop = 22;
constexpr std::uint8_t kTrap = 28;
constexpr std::uint8_t kBluegrass = 40;
constexpr std::uint8_t kSalsa = 47;
// The last code with a row of its own; 54 already falls back to pop.
constexpr std::uint8_t kWorld = 53;

// With 32 steps to the bar, the cymbal plays every fourth step, which is eighth notes in 4/4, and
// the snare steps 8 and 24 fall on beats two and four.
TEST(CatalogRecipe, PopPlaysEighthHatsBackbeatsAndSyncopatedBass) {
  const CatalogRecipe pop = catalog_recipe_for_style(kPop);
  EXPECT_EQ(pop.bass_steps, (Steps{0, 6, 12, 16, 24, 28}));
  EXPECT_EQ(pop.kick_steps, (Steps{0, 12, 16, 22}));
  EXPECT_EQ(pop.snare_steps, (Steps{8, 24}));
  EXPECT_EQ(pop.cymbal_steps, (Steps{0, 4, 8, 12, 16, 20, 24, 28}));
  EXPECT_TRUE(pop.extra_hits.empty());
  EXPECT_EQ(pop.bass_gate_percent, 80u);
  EXPECT_EQ(pop.pattern_bars, 1u);
  EXPECT_EQ(pop.cymbal_voice, 2);
  EXPECT_EQ(pop.bass_articulation, 0);
  EXPECT_EQ(pop.snare_articulation, 0);
  EXPECT_EQ(pop.bass_line_mode, 0);
  EXPECT_EQ(pop.tom_fills, 0);
  EXPECT_EQ(pop.chord_onsets, 1);
}

TEST(CatalogRecipe, ChosenStylesCarryTheirOwnRows) {
  const CatalogRecipe bebop = catalog_recipe_for_style(kBebop);
  EXPECT_EQ(bebop.pattern_bars, 2u);
  EXPECT_EQ(bebop.bass_steps, (Steps{0, 8, 16, 24, 32, 40, 48, 56, 60}));
  EXPECT_EQ(bebop.snare_steps, (Steps{20, 44}));
  // The triples read voice, step, articulation. Steps 40 and 56 are 8 and 24 of the second bar, so
  // voice 4 plays the same two places in both bars.
  EXPECT_EQ(bebop.extra_hits, (std::vector<CatalogExtraHit>{{4, 8, 0}, {4, 24, 0}, {4, 40, 0}, {4, 56, 0}}));
  EXPECT_EQ(bebop.bass_line_mode, 3);
  EXPECT_EQ(bebop.cymbal_voice, 5);

  const CatalogRecipe trap = catalog_recipe_for_style(kTrap);
  EXPECT_EQ(trap.extra_hits, (std::vector<CatalogExtraHit>{
                                 {2, 25, 0}, {2, 26, 0}, {2, 27, 0}, {2, 29, 0}, {2, 30, 0}, {2, 31, 0}}));
  EXPECT_EQ(trap.bass_gate_percent, 98u);
  EXPECT_EQ(trap.bass_articulation, 7);

  const CatalogRecipe bluegrass = catalog_recipe_for_style(kBluegrass);
  EXPECT_TRUE(bluegrass.kick_steps.empty());
  EXPECT_TRUE(bluegrass.snare_steps.empty());
  EXPECT_EQ(bluegrass.cymbal_steps, (Steps{8, 24}));
  EXPECT_EQ(bluegrass.cymbal_voice, 4);
  EXPECT_EQ(bluegrass.tom_fills, 1);

  const CatalogRecipe salsa = catalog_recipe_for_style(kSalsa);
  // The line has no note on step 0 or step 32. Steps 44 and 56 repeat 12 and 24 one bar later, so
  // both bars leave their first step empty.
  EXPECT_EQ(salsa.bass_steps, (Steps{12, 24, 44, 56}));
  EXPECT_EQ(salsa.extra_hits, (std::vector<CatalogExtraHit>{{5, 4, 5}, {5, 20, 5}, {5, 36, 5}, {5, 52, 5}}));
  EXPECT_EQ(salsa.snare_articulation, 4);
  EXPECT_EQ(salsa.bass_line_mode, 5);
  EXPECT_EQ(salsa.chord_onsets, 0);

  const CatalogRecipe world = catalog_recipe_for_style(kWorld);
  EXPECT_EQ(world.bass_steps, (Steps{0, 12, 24}));
  EXPECT_EQ(world.extra_hits.size(), 6u);
  EXPECT_EQ(world.extra_hits.back(), (CatalogExtraHit{8, 28, 0}));
  EXPECT_EQ(world.bass_gate_percent, 84u);
}

TEST(CatalogRecipe, CodesPastTheCatalogGetThePopRecipe) {
  const CatalogRecipe pop = catalog_recipe_for_style(kPop);
  // 54 is the first code past the table and 255 the largest that fits the byte, so both ends of
  // the fallback range are tried.
  for (int code : {54, 100, 255}) {
    EXPECT_EQ(catalog_recipe_for_style(static_cast<std::uint8_t>(code)), pop) << code;
  }
  // Guards the other side of the limit: if the fallback began one code early, the last style would
  // silently play pop.
  EXPECT_NE(catalog_recipe_for_style(kWorld), pop);
}

// Rules every row obeys; a slip in the table (a step in the wrong pattern
// bar, a voice code out of range, a flag set to 2) breaks one of them.
TEST(CatalogRecipe, EveryStyleRowIsWellFormed) {
  for (int code = 0; code < 54; ++code) {
    SCOPED_TRACE(code);
    const CatalogRecipe r = catalog_recipe_for_style(static_cast<std::uint8_t>(code));
    // An assert, since the step limit below is computed from this value; with another bar count
    // the range checks would mean nothing. It ends the test at the first such row.
    ASSERT_TRUE(r.pattern_bars == 1 || r.pattern_bars == 2);
    const std::uint8_t step_limit = static_cast<std::uint8_t>(32 * r.pattern_bars);
    for (const Steps* lane : {&r.bass_steps, &r.kick_steps, &r.snare_steps, &r.cymbal_steps}) {
      EXPECT_TRUE(std::is_sorted(lane->begin(), lane->end()));
      // Looking at neighbours is enough to rule out duplicates only because the lane was checked
      // to be sorted; a repeated step would be two onsets at one place.
      EXPECT_TRUE(std::adjacent_find(lane->begin(), lane->end()) == lane->end());
      for (std::uint8_t s : *lane) EXPECT_LT(s, step_limit);
    }
    // Every style has a bass line.
    EXPECT_FALSE(r.bass_steps.empty());
    for (const CatalogExtraHit& hit : r.extra_hits) {
      EXPECT_LE(hit.voice, 9);
      EXPECT_LT(hit.step, step_limit);
      EXPECT_TRUE(hit.articulation == 0 || hit.articulation == 1 || hit.articulation == 2 ||
                  hit.articulation == 5);
    }
    EXPECT_GE(r.bass_gate_percent, 46u);
    EXPECT_LE(r.bass_gate_percent, 100u);
    EXPECT_TRUE(r.cymbal_voice == 2 || r.cymbal_voice == 3 || r.cymbal_voice == 4 || r.cymbal_voice == 5);
    EXPECT_LE(r.bass_articulation, 7);
    EXPECT_TRUE(r.snare_articulation == 0 || r.snare_articulation == 4);
    EXPECT_LE(r.bass_line_mode, 5);
    EXPECT_LE(r.tom_fills, 1);
    EXPECT_LE(r.chord_onsets, 1);
    // Tom fills belong to the styles without a drum kit groove of their own:
    // bluegrass and the classical/cinematic group.
    EXPECT_EQ(r.tom_fills == 1, code == kBluegrass || code >= 49);
  }
}

TEST(CatalogRecipe, TwoBarPatternsUseBothPatternBars) {
  for (int code = 0; code < 54; ++code) {
    const CatalogRecipe r = catalog_recipe_for_style(static_cast<std::uint8_t>(code));
    if (r.pattern_bars != 2) continue;
    SCOPED_TRACE(code);
    bool second = false;
    for (std::uint8_t s : r.bass_steps) second = second || catalog_step_bar(s) == 1;
    // A two-bar row whose bass stays below step 32 would leave its whole second bar without a bass
    // note.
    EXPECT_TRUE(second);
  }
}

TEST(CatalogRecipe, StepValuesSplitIntoPositionAndPatternBar) {
  // 44 is 32 + 12, so position 12 of bar 1. 31 is the last step that still belongs to bar 0, which
  // tests the edge of the split.
  EXPECT_EQ(catalog_step_position(44), 12);
  EXPECT_EQ(catalog_step_bar(44), 1);
  EXPECT_EQ(catalog_step_position(31), 31);
  EXPECT_EQ(catalog_step_bar(31), 0);
}

}  // namespace
}  // namespace velloran::arranger
