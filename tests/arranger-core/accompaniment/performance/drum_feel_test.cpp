/*
 * Checks the lookup from a one-byte feel code to its record and to the two fill tables. For a code
 * outside the table find_drum_feel gives an empty optional, while drum_feel_record turns the same
 * miss into a record of neutral numbers, so a caller can either notice the bad code or play on.
 */
#include "arranger-core/accompaniment/performance/drum_feel.hpp"

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

TEST(DrumFeel, RecordsCarryTheirIdentityAndNumbers) {
  const DrumFeelRecord funk = drum_feel_record(2);
  EXPECT_EQ(funk.feel, DrumFeel::FunkGhostPocket);
  EXPECT_EQ(funk.id, "funk_ghost_pocket");
  EXPECT_EQ(funk.display_name, "Funk Ghost Pocket");
  EXPECT_EQ(funk.default_tempo, 104.0f);
  EXPECT_EQ(funk.pattern_value, 96u);
  EXPECT_EQ(funk.velocity_scale, 0.88f);
  EXPECT_EQ(funk.swing_amount, 0.06f);
  EXPECT_EQ(funk.weight, 0.38f);
  EXPECT_EQ(funk.grid_value, 4);

  const DrumFeelRecord pop = drum_feel_record(5);
  EXPECT_EQ(pop.id, "pop_four_on_floor");
  EXPECT_EQ(pop.display_name, "Pop Four-on-the-Floor");

  const DrumFeelRecord combo = drum_feel_record(9);
  EXPECT_EQ(combo.feel, DrumFeel::JazzSwing);
  EXPECT_EQ(combo.id, "jazz_swing");
  EXPECT_EQ(combo.display_name, "Jazz Swing Combo");
  EXPECT_EQ(combo.weight, 0.46f);
}

TEST(DrumFeel, EveryCodeOfTheTableFindsItsOwnRecord) {
  // Codes must run without a gap from 0 to kDrumFeelCount - 1, and the feel stored in a record
  // must equal the code that finds it, so a record in the wrong place fails here.
  for (std::uint8_t code = 0; code < kDrumFeelCount; ++code) {
    const auto record = find_drum_feel(code);
    // Stops the test on a miss, because the next checks dereference the optional.
    ASSERT_TRUE(record.has_value()) << int{code};
    EXPECT_EQ(static_cast<std::uint8_t>(record->feel), code);
    // Only the neutral feel has no tempo of its own.
    EXPECT_EQ(record->default_tempo.has_value(), code != 0) << int{code};
  }
}

TEST(DrumFeel, UnknownCodesReadAsTheNeutralDefaults) {
  for (int code : {10, 200, 255}) {
    const auto raw = static_cast<std::uint8_t>(code);
    EXPECT_FALSE(find_drum_feel(raw).has_value());
    const DrumFeelRecord record = drum_feel_record(raw);
    EXPECT_FALSE(record.default_tempo.has_value());
    EXPECT_EQ(record.pattern_value, 32u);
    EXPECT_EQ(record.velocity_scale, 0.76f);
    EXPECT_EQ(record.swing_amount, 0.0f);
    EXPECT_EQ(record.weight, 0.0f);
    EXPECT_EQ(record.grid_value, 1);
  }
}

TEST(DrumFeel, FillTablesFallBackToTheDefaultColumn) {
  EXPECT_EQ(fill_shortening(3), 0.10f);
  EXPECT_EQ(fill_shortening(7), 0.18f);
  EXPECT_EQ(fill_accent_spread(2), 0.32f);
  EXPECT_EQ(fill_accent_spread(5), 0.18f);
  // Code 0 is a known feel, yet it gets the same 0.16 and 0.20 as the unknown codes 10 and 255.
  for (int code : {0, 10, 255}) {
    EXPECT_EQ(fill_shortening(static_cast<std::uint8_t>(code)), 0.16f);
    EXPECT_EQ(fill_accent_spread(static_cast<std::uint8_t>(code)), 0.20f);
  }
}

}  // namespace
}  // namespace velloran::arranger
