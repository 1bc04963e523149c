#include <gtest/gtest.h>

#include <vector>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/planning/shared_material.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

// Am for `length` ticks, then C to the end of the bar, each anchored at its
// start. The lighter mode's strict voicing at 24 shapes only keeps chords of
// four strings or more, whose sweep and gate do not fit a short Am.
sequencer::Song am_then_c(std::uint64_t length) {
  return test::song(
      {test::chord("a", "Am", 0, length), test::chord("b", "C", length, test::kBar - length)},
      test::kBar);
}

GuitarPlannerOptions lighter_hand() {
  GuitarPlannerOptions options;
  options.minimum_sounding_strings = 2;
  options.touch_mode = 1;
  options.playing_mode = 0;
  return options;
}

TEST(CatalogGuitarMaterial, WidensToSixtyFourShapesWhenNoRouteFitsTheHand) {
  const sequencer::Song song = am_then_c(400);
  const std::vector<std::uint64_t> anchors = {0, 400};
  const GuitarPlannerOptions options = lighter_hand();
  const auto narrow = search_shared_guitar_material(song, options, 24, anchors, 320.0f);
  ASSERT_FALSE(narrow.has_value());
  ASSERT_TRUE(narrow.error().is<GuitarError::PhysicalWitness>());

  const auto material = search_guitar_material(song, options, anchors, 320.0f);
  ASSERT_TRUE(material.has_value()) << material.error().display();
  EXPECT_EQ(material.value(), search_shared_guitar_material(song, options, 64, anchors, 320.0f).value());
  EXPECT_EQ(material->front().candidate_count, 64u);
}

TEST(CatalogGuitarMaterial, ReturnsEveryOtherOutcomeOfTheFirstSearch) {
  const GuitarPlannerOptions options = lighter_hand();
  const sequencer::Song roomy = am_then_c(test::kBar / 2);
  const std::vector<std::uint64_t> roomy_anchors = {0, test::kBar / 2};
  const auto fits = search_guitar_material(roomy, options, roomy_anchors, 320.0f);
  ASSERT_TRUE(fits.has_value()) << fits.error().display();
  EXPECT_EQ(fits.value(), search_shared_guitar_material(roomy, options, 24, roomy_anchors, 320.0f).value());

  const std::vector<std::uint64_t> one_anchor = {0};
  const auto mismatch = search_guitar_material(roomy, options, one_anchor, 320.0f);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().display(),
            "guitar performance: catalog anchor count differs from concrete harmonic spans");

  // Too short even for the widest search: its refusal is what comes back.
  const sequencer::Song crowded = am_then_c(300);
  const auto none = search_guitar_material(crowded, options, std::vector<std::uint64_t>{0, 300}, 320.0f);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(),
            "guitar physical witness at tick 0: no complete shared candidate route fits minimum gates "
            "and real chord-change preparation at the captured ceiling");
}

}  // namespace
}  // namespace velloran::arranger
