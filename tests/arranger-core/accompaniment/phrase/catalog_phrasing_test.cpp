#include "arranger-core/accompaniment/phrase/catalog_phrasing.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "bass_fixtures.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint32_t kPhra = rhythm::four_letter_tag("PHRA");

CatalogBar bar(std::uint64_t start, std::uint64_t ordinal, std::uint64_t length = 3840) {
  CatalogBar b;
  b.start = start;
  b.length = length;
  b.pulse = 960;
  b.groove_pulse = 960;
  b.ordinal = ordinal;
  return b;
}

// A seed whose phrasing draw for the bar group is `draw`.
std::uint64_t seed_for(std::size_t draw, std::uint64_t group = 0) {
  for (std::uint64_t seed = 1;; ++seed) {
    if (rhythm::seeded_index(seed, group, kPhra, 6) == draw) return seed;
  }
}

TEST(CatalogPhrasing, OnlyTheFifteenStylesArePhrased) {
  const std::set<std::string> phrased = {"jazz",           "bebop",     "cool-jazz", "latin-jazz",
                                         "modern-hip-hop", "house",     "techno",    "trance",
                                         "drum-and-bass",  "bluegrass", "reggae",    "ska",
                                         "bossa-nova",     "samba",     "salsa"};
  for (std::size_t code = 0; code < kBuiltinStyleCount; ++code) {
    const auto style = static_cast<BuiltinStyle>(code);
    EXPECT_EQ(is_phrased_catalog_style(style),
              phrased.count(std::string(builtin_style_id(style))) == 1)
        << builtin_style_id(style);
  }
}

TEST(CatalogPhrasing, DrawDecidesShiftOrRefusal) {
  struct Case {
    const char* name;
    std::size_t draw;
    std::uint64_t ordinal;
    std::uint64_t tick;
    std::optional<std::uint64_t> result;
  };
  // A step is an eighth of a 960-tick pulse (120 ticks); steps 0..15 are
  // the first half of the group of four pulses.
  const std::vector<Case> cases = {
      {"no shift", 0, 0, 600, 600},
      {"a step below 2 rises to it", 0, 0, 120, 240},
      {"step 1 moves to step 3", 3, 0, 120, 360},
      {"moving earlier stops at step 2", 2, 0, 120, 240},
      {"step 9 is refused by draw 1", 1, 0, 9 * 120, std::nullopt},
      {"step 3 is kept by draw 1", 1, 0, 360, 360},
      {"draw 4 moves early against the phrase", 4, 0, 600, 360},
      {"draw 4 moves late with it", 4, 0, 17 * 120, 19 * 120},
      {"draw 5 keeps a contrary step", 5, 0, 600, 600},
      {"draw 5 refuses an agreeing one", 5, 0, 17 * 120, std::nullopt},
      {"answer bars flip the phrase", 5, 2, 600, std::nullopt},
      {"on the pulse nothing moves", 5, 0, 1920, 1920},
  };
  for (const Case& c : cases) {
    const std::uint64_t seed = seed_for(c.draw, c.ordinal / 4);
    EXPECT_EQ(catalog_phrase_tick(BuiltinStyle::House, seed, bar(0, c.ordinal), c.tick), c.result)
        << c.name;
    // Unphrased styles play every step as written.
    EXPECT_EQ(catalog_phrase_tick(BuiltinStyle::ModernPop, seed, bar(0, c.ordinal), c.tick), c.tick)
        << c.name;
  }
}

TEST(CatalogPhrasing, MovesStayInsideTheBar) {
  const std::uint64_t seed = seed_for(3);
  // A bar cut short at 1000 ticks: step 7 would move to 1080.
  EXPECT_EQ(catalog_phrase_tick(BuiltinStyle::Salsa, seed, bar(7680, 0, 1000), 7680 + 840),
            7680u + 840u);
  EXPECT_EQ(catalog_phrase_tick(BuiltinStyle::Salsa, seed, bar(7680, 0, 1000), 7680 + 120),
            7680u + 360u);
}

TEST(CatalogPhrasing, OnsetsStayInTheirChord) {
  // Chords of half a bar: C on 0..1920, F on 1920..3840.
  sequencer::Song song = testing::make_song({"C", "F"});
  song.chords[0].length_ticks = 1920;
  song.chords[1].start_tick = 1920;
  song.chords[1].length_ticks = 1920;
  song.length_ticks = 3840;

  const std::uint64_t later = seed_for(3);
  EXPECT_EQ(catalog_phrase_onset(song, BuiltinStyle::House, later, bar(0, 0), 120), 360u);
  // Step 15 would move to step 17, into the next chord: it plays as written.
  EXPECT_EQ(catalog_phrase_onset(song, BuiltinStyle::House, later, bar(0, 0), 1800), 1800u);
  // A chord that starts off the pulse keeps its first note.
  song.chords[0].length_ticks = 2040;
  song.chords[1].start_tick = 2040;
  song.chords[1].length_ticks = 1800;
  EXPECT_EQ(catalog_phrase_onset(song, BuiltinStyle::House, later, bar(0, 0), 2040), 2040u);

  const std::uint64_t refuse = seed_for(1);
  EXPECT_EQ(catalog_phrase_onset(song, BuiltinStyle::House, refuse, bar(0, 0), 9 * 120),
            std::nullopt);
  // Outside every chord the step is accepted or refused, never moved.
  song.chords.clear();
  EXPECT_EQ(catalog_phrase_onset(song, BuiltinStyle::House, later, bar(0, 0), 120), 120u);
  EXPECT_EQ(catalog_phrase_onset(song, BuiltinStyle::House, refuse, bar(0, 0), 9 * 120),
            std::nullopt);
}

}  // namespace
}  // namespace velloran::arranger
