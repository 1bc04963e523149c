/*
 * Checks that composing a catalog guitar score gives the same result as calling the planner
 * directly by one of two routes: from the song itself, or over a control lane built from it. The
 * expected score uses the same style, pulse revision and beat grouping, so a wrong route or a lost
 * argument shows up as an unequal score. A last test puts a strike on a bar without harmony and
 * expects the refusal to come back as an error.
 */
#include "arranger-core/accompaniment/band/catalog_guitar_score.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "strum/planner/guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

constexpr std::uint32_t kPulseRevision = 1;
constexpr std::uint8_t kEvenEighths = static_cast<std::uint8_t>(sequencer::BeatGrouping::EvenEighths);

sequencer::Song progression(std::vector<sequencer::PlaybackInstruction> controls = {}) {
  return test::song({chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar),
                     chord("f1", "F", 2 * kBar, kBar), chord("g1", "G", 3 * kBar, kBar)},
                    4 * kBar, std::move(controls));
}

// What the planner gives for the song planned on its own, or over its lane.
base::Result<CatalogGuitarScore, GuitarError> planned(const sequencer::Song& song, bool over_lane) {
  const StyleManifest style = test::builtin(BuiltinStyle::ModernPop);
  if (!over_lane) {
    return build_catalog_guitar_score(song, style, {}, AltTimeMode::Normal, nullptr, kPulseRevision,
                                      kEvenEighths);
  }
  const GuitarControlLane lane = VL_TRY(build_guitar_control_lane(song));
  // The planner gets the lane's projected song here, not the song passed in. The lane is handed
  // over by address and has to stay alive until the call returns.
  return build_catalog_guitar_score(lane.projected_song, style, {}, AltTimeMode::Normal, &lane,
                                    kPulseRevision, kEvenEighths);
}

TEST(ComposeCatalogGuitarScore, PlansOverTheControlLaneOnlyWhenAControlAsksForAStrike) {
  struct Case {
    const char* name;
    std::vector<sequencer::PlaybackInstruction> controls;
    bool over_lane;
  };
  // A shot or a hold is what brings in the lane. Silences alone keep the plain route and leave the
  // score's own control list empty. In the last case one hold in the third bar is enough, although
  // a silence comes before it.
  const Case cases[] = {
      {"no controls", {}, false},
      {"silence only", {comping(3 * kBar, 4 * kBar, kControlSilence)}, false},
      {"a shot inside a chord", {comping(kBar / 2, kBar / 2 + kBeat, kControlShot)}, true},
      {"a hold after a silence",
       {comping(0, kBar, kControlSilence), comping(2 * kBar, 2 * kBar + kBeat, kControlHold)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sequencer::Song song = progression(c.controls);
    const auto score = compose_catalog_guitar_score(song, test::builtin(BuiltinStyle::ModernPop), {},
                                                    kPulseRevision, kEvenEighths);
    ASSERT_TRUE(score.has_value()) << score.error().display();
    EXPECT_EQ(score, planned(song, c.over_lane));
    EXPECT_EQ(score->controls.empty(), !c.over_lane);
    ASSERT_FALSE(score->voicing_contexts.empty());
    EXPECT_EQ(score->voicing_contexts.front().clock_kind, kEvenEighths);
    EXPECT_EQ(score->voicing_contexts.front().chart_pulse_revision, kPulseRevision);
    // The lane's cut chords take back the song's chord ids.
    for (const HarmonicSpan& span : score->harmonic_spans) {
      EXPECT_FALSE(span.chord_id.starts_with("guitar-control-")) << span.chord_id;
    }
  }
}

TEST(ComposeCatalogGuitarScore, ReturnsTheLanesRefusal) {
  // The shot starts at kBar, the tick where the second chord starts, and the next line turns that
  // chord into N.C., so the strike has no chord to sound.
  sequencer::Song song = progression({comping(kBar, kBar + kBeat, kControlShot)});
  song.chords[1] = chord("nc", "N.C.", kBar, kBar);
  const auto score = compose_catalog_guitar_score(song, test::builtin(BuiltinStyle::ModernPop), {},
                                                  kPulseRevision, kEvenEighths);
  ASSERT_FALSE(score.has_value());
  EXPECT_EQ(score.error().display(),
            "guitar control: a guitar strike over N.C. must be authored as Silence, not an invented "
            "chord");
}

}  // namespace
}  // namespace velloran::arranger
