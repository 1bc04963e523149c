/*
 * Tests the pass that adds extra kicks or snares to a finished drum part. The feel, the distance
 * of the seed from the default and the embellishment level choose which offsets are filled in each
 * bar; the bar's own hits then set the velocity and can block a spot. added_hits runs the pass and
 * returns only what was appended, and every_bar builds the matching expectation. The last tests
 * cover the limits set by chords, bars and the end of the song.
 */
#include "arranger-core/accompaniment/performance/drum_embellishment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "accompaniment/performance/finishing_fixture.hpp"
#include "arranger-core/accompaniment/performance/drum_feel.hpp"

namespace velloran::arranger {
namespace {

using testing::four_bar_song;
using testing::song_chord;

DrumEvent hit(std::uint64_t start, std::uint8_t voice, std::uint8_t velocity,
              std::uint8_t articulation = drum_articulation::kPlain) {
  DrumEvent event;
  event.chord_id = "c";
  event.section_id = "s0";
  event.start = start;
  event.voice = voice;
  event.velocity = velocity;
  event.articulation = articulation;
  return event;
}

// Every bar: a kick (100) on one, a snare (90) on two and a loud ghost snare.
std::vector<DrumEvent> groove(std::uint64_t bars = 4, std::uint64_t bar = 3840) {
  // The ghost snare is louder than the plain hits on purpose: it shows whether a ghost is read as
  // the reference velocity.
  std::vector<DrumEvent> events;
  for (std::uint64_t i = 0; i < bars; ++i) {
    events.push_back(hit(i * bar, drum_voice::kKick, 100));
    events.push_back(hit(i * bar + 960, drum_voice::kSnare, 90));
    events.push_back(hit(i * bar + 2000, drum_voice::kSnare, 110, drum_articulation::kGhost));
  }
  return events;
}

GenerationOptions options_with(std::uint64_t seed_step, std::uint8_t embellishment) {
  GenerationOptions options;
  // Unsigned addition wraps, so a step of ~0 gives the seed just below the default.
  options.seed = kDefaultGenerationSeed + seed_step;
  options.drum_embellishment = embellishment;
  return options;
}

StyleEngineSettings engine_with(DrumFeel feel,
                                rhythm::GrooveFeel groove = rhythm::GrooveFeel::none()) {
  StyleEngineSettings engine;
  engine.drum_feel = static_cast<std::uint8_t>(feel);
  engine.groove_feel = groove;
  return engine;
}

// (start, voice, velocity, duration) of every appended hit.
using Added = std::tuple<std::uint64_t, int, int, std::uint64_t>;

std::vector<Added> added_hits(const sequencer::Song& song, const StyleEngineSettings& engine,
                              const GenerationOptions& options, std::vector<DrumEvent> events) {
  // Relies on the pass appending behind the existing events without reordering them; a sort inside
  // it would make this index meaningless. The result therefore stands in the order of adding, not
  // by time.
  const std::size_t before = events.size();
  embellish_drum_bars(song, engine, options, events);
  std::vector<Added> out;
  for (std::size_t i = before; i < events.size(); ++i) {
    const DrumEvent& e = events[i];
    EXPECT_FALSE(e.accent);
    EXPECT_FALSE(e.fill);
    EXPECT_EQ(e.articulation, drum_articulation::kPlain);
    EXPECT_EQ(e.section_id, "s0");
    EXPECT_EQ(e.energy, 6);
    out.emplace_back(e.start, e.voice, e.velocity, e.duration);
  }
  return out;
}

// Offsets are listed in the order in which the pass adds them within a bar, which is why the
// country case has 1200 after 3600.
std::vector<Added> every_bar(std::vector<std::pair<std::uint64_t, int>> offsets,
                             std::vector<int> bars = {0, 1, 2, 3}) {
  std::vector<Added> out;
  for (int bar : bars) {
    // An added hit gets 62 % of its reference, rounded: 100 gives 62, and 110 gives 68.2 and so
    // 68.
    for (const auto& [offset, voice] : offsets) {
      // A kick reads the kick (100), a snare the loud ghost snare (110).
      out.emplace_back(bar * 3840 + offset, voice, voice == 0 ? 62 : 68, 120);
    }
  }
  return out;
}

TEST(DrumEmbellishment, ChoosesHitsByFeelSeedAndEmbellishment) {
  struct Case {
    std::string name;
    DrumFeel feel;
    std::uint64_t seed_step;
    std::uint8_t embellishment;
    std::vector<Added> expected;
  };
  // The seed distance modulo three picks the variant: 0 plain, 1 the first, 2 the second, so step
  // 4 acts like step 1. ~0 is 2^64 - 1, a multiple of three, and plays plain; one less leaves 2
  // and picks the second. Country at level 2 has its pickups whatever the seed. Jazz at level 0
  // still plays, but only in every other bar: even bars for the first variant, odd bars for the
  // second.
  const std::vector<Case> cases = {
      {"default_seed_plays_plain", DrumFeel::RockBackbeat, 0, 1, {}},
      {"rock_first_variant", DrumFeel::RockBackbeat, 1, 1, every_bar({{1200, 0}})},
      {"rock_second_variant", DrumFeel::RockBackbeat, 2, 1, every_bar({{2640, 0}})},
      {"neutral_kicks_too", DrumFeel::Neutral, 4, 1, every_bar({{1200, 0}})},
      {"funk_second_variant", DrumFeel::FunkGhostPocket, 2, 1, every_bar({{3120, 1}})},
      {"funk_first_variant", DrumFeel::FunkGhostPocket, 1, 1, every_bar({{1200, 1}})},
      {"embellishment_off", DrumFeel::RockBackbeat, 1, 0, {}},
      {"country_pickups_on_default_seed", DrumFeel::CountryTrain, 0, 2,
       every_bar({{1680, 1}, {3600, 1}})},
      {"country_pickups_and_offbeat", DrumFeel::CountryTrain, 1, 2,
       every_bar({{1680, 1}, {3600, 1}, {1200, 1}})},
      {"country_plain_embellishment", DrumFeel::CountryTrain, 2, 1, every_bar({{2640, 1}})},
      {"jazz_default_seed", DrumFeel::JazzSwing, 0, 2, {}},
      {"jazz_every_bar", DrumFeel::JazzSwing, 1, 1, every_bar({{1200, 1}})},
      {"jazz_off_first_variant_even_bars", DrumFeel::JazzSwing, 1, 0,
       every_bar({{1200, 1}}, {0, 2})},
      {"jazz_off_second_variant_odd_bars", DrumFeel::JazzSwing, 2, 0,
       every_bar({{2640, 1}}, {1, 3})},
      // The seed distance wraps: one below the default is a multiple of three.
      {"seed_below_default_wraps", DrumFeel::RockBackbeat, ~std::uint64_t{0}, 1, {}},
      {"two_below_default_wraps", DrumFeel::RockBackbeat, ~std::uint64_t{0} - 1, 1,
       every_bar({{2640, 0}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(added_hits(four_bar_song(), engine_with(c.feel),
                         options_with(c.seed_step, c.embellishment), groove()),
              c.expected)
        << c.name;
  }
}

TEST(DrumEmbellishment, GrooveFeelMovesTheHit) {
  // A triplet feel moves the eighth after beat two to the last triplet.
  const auto added = added_hits(four_bar_song(),
                                engine_with(DrumFeel::RockBackbeat, rhythm::GrooveFeel::triplet()),
                                options_with(1, 1), groove(1));
  // Stops the test before added[0] is read from an empty list.
  ASSERT_FALSE(added.empty());
  // A straight feel puts this hit at 1200, a quarter of the way through the beat that starts at
  // 960. Here it lands at 960 + 320, a third of the way.
  EXPECT_EQ(std::get<0>(added[0]), 1280u);
}

TEST(DrumEmbellishment, KeepsClearOfHitsOfTheSameDrum) {
  struct Case {
    std::string name;
    DrumEvent existing;
    bool added;
  };
  // The spot is 1200, and a hit of the same drum blocks it up to 60 ticks away on either side:
  // 1140 and 1260 block, 1261 does not. Another drum does not block, even on the same tick.
  const std::vector<Case> cases = {
      {"kick_a_sixty_fourth_later", hit(1260, drum_voice::kKick, 100), false},
      {"kick_a_sixty_fourth_earlier", hit(1140, drum_voice::kKick, 100), false},
      {"kick_further", hit(1261, drum_voice::kKick, 100), true},
      {"snare_on_the_spot", hit(1200, drum_voice::kSnare, 100), true},
  };
  for (const auto& c : cases) {
    const auto added = added_hits(four_bar_song(), engine_with(DrumFeel::RockBackbeat),
                                  options_with(1, 1), {c.existing});
    // Only bar one holds the existing hit, so the later bars are still filled. A blocked bar one
    // shows as a first added hit that starts after 1200, not as an empty list.
    const bool bar_one = !added.empty() && std::get<0>(added[0]) == 1200;
    EXPECT_EQ(bar_one, c.added) << c.name;
  }
}

TEST(DrumEmbellishment, ReferenceVelocityFallsBackToTheBar) {
  struct Case {
    std::string name;
    std::vector<DrumEvent> bar;
    int velocity;
  };
  // The added hit is a kick, so a kick in the bar is the reference even beside a louder snare: 62
  // % of 80 is 49.6, rounded to 50. Without a kick, the loudest plain hit counts: 90 gives 56.
  // With neither, the hit is still added, at velocity 1.
  const std::vector<Case> cases = {
      {"same_drum", {hit(0, drum_voice::kKick, 80), hit(960, drum_voice::kSnare, 127)}, 50},
      {"loudest_plain_hit",
       {hit(960, drum_voice::kSnare, 90), hit(1500, drum_voice::kClosedHiHat, 40)},
       56},
      {"ghosts_do_not_count", {hit(960, drum_voice::kSnare, 120, drum_articulation::kGhost)}, 1},
      {"empty_bar", {}, 1},
      {"next_bar_does_not_count", {hit(3840, drum_voice::kKick, 120)}, 1},
  };
  for (const auto& c : cases) {
    const auto added =
        added_hits(four_bar_song(), engine_with(DrumFeel::RockBackbeat), options_with(1, 1), c.bar);
    ASSERT_FALSE(added.empty()) << c.name;
    EXPECT_EQ(std::get<0>(added[0]), 1200u) << c.name;
    EXPECT_EQ(std::get<2>(added[0]), c.velocity) << c.name;
  }
}

TEST(DrumEmbellishment, StaysInsideChordsSectionsAndBars) {
  // Chords cover only the first bar and a half; the second half-bar chord ends
  // 50 ticks after the hit.
  auto song = four_bar_song();
  song.chords = {song_chord("a", 0, 3840), song_chord("b", 3840, 1250)};
  const auto added =
      added_hits(song, engine_with(DrumFeel::RockBackbeat), options_with(1, 1), groove());
  // The second chord ends at 3840 + 1250 = 5090, so the hit at 5040 is cut from 120 to 50 ticks.
  // Bars three and four have no chord and get nothing.
  EXPECT_EQ(added, (std::vector<Added>{{1200, 0, 62, 120}, {5040, 0, 62, 50}}));

  // In 3/4 the second pickup falls past the bar.
  const auto waltz = four_bar_song({3, 4});
  // The offsets do not scale with the meter: 1680 fits in a bar of 2880 ticks, 3600 does not and
  // is dropped rather than moved into the next bar.
  const auto pickups =
      added_hits(waltz, engine_with(DrumFeel::CountryTrain), options_with(0, 2), groove(4, 2880));
  EXPECT_EQ(pickups,
            (std::vector<Added>{
                {1680, 1, 68, 120}, {4560, 1, 68, 120}, {7440, 1, 68, 120}, {10320, 1, 68, 120}}));

  // A song that ends inside its last bar drops hits past its end.
  auto cut = four_bar_song();
  cut.length_ticks = 3840 * 3 + 1000;
  // The last chord and section are shortened along with the song, so that neither reaches past its
  // new end.
  cut.chords.back().length_ticks = 1000;
  cut.sections.back().end_tick = cut.length_ticks;
  const auto trimmed =
      added_hits(cut, engine_with(DrumFeel::RockBackbeat), options_with(1, 1), groove());
  // The song now ends at 12520, before the last bar's hit at 11520 + 1200 = 12720, which leaves
  // the hits of the first three bars.
  EXPECT_EQ(trimmed.size(), 3u);
}

}  // namespace
}  // namespace velloran::arranger
