/*
 * Checks how a song is cut into pattern bars and how step patterns, swing and section loudness are
 * placed on them. Songs from song_of go through build_catalog_clock, whose result has no stored
 * bars, so catalog_bar and catalog_bar_at work each bar out from the grid. Chart clocks are filled
 * by hand through chart_bar, and the same two lookups then read the stored bars. The bars feed the
 * step, half-bar and groove functions, where regular bars count from their ordinal or tick and
 * chart bars from their phase.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"

#include <cstdint>
#include <ostream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"

namespace velloran::arranger {

// These two printers sit outside the unnamed namespace on purpose. GoogleTest finds PrintTo by
// argument-dependent lookup, which searches the namespace of the type and does not follow the
// implicit using-directive of an unnamed namespace, so inside it they would be passed over and
// failures would lose their readable text.
inline void PrintTo(const CatalogStepTick& s, std::ostream* os) {
  *os << fmt::format("tick {} step {}", s.tick, s.position);
}
inline void PrintTo(const GenerationError& e, std::ostream* os) { *os << e.display(); }

namespace {

using sequencer::Song;
using sequencer::TimeSignature;

// Sets just the meter, resolution and length and adds no chords or sections, so a clock built from
// it is a plain grid.
Song song_of(TimeSignature meter, std::uint64_t length, std::uint16_t ticks_per_quarter = 960) {
  Song song;
  song.time_signature = meter;
  song.ticks_per_quarter = ticks_per_quarter;
  song.length_ticks = length;
  return song;
}

// All lengths are in ticks at 960 per quarter. In 6/8 an eighth is 480, so a bar is 6 * 480 = 2880
// and the pulse is three eighths, 1440.
struct GridCase {
  TimeSignature meter;
  std::uint64_t length;
  std::uint64_t bar_length;
  std::uint64_t pulse;
  std::uint64_t bar_count;

  friend void PrintTo(const GridCase& c, std::ostream* os) {
    *os << fmt::format("{}/{} over {} ticks", c.meter.numerator, c.meter.denominator, c.length);
  }
};

class CatalogClockGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(CatalogClockGrid, DividesThePlainSongIntoPatternBars) {
  const GridCase& c = GetParam();
  const auto clock = build_catalog_clock(song_of(c.meter, c.length));
  // ASSERT leaves the test here on an error, because the lines below dereference the clock.
  ASSERT_TRUE(clock.has_value()) << clock.error().display();
  EXPECT_TRUE(clock->bars.empty());
  EXPECT_EQ(clock->bar_length, c.bar_length);
  EXPECT_EQ(clock->pulse, c.pulse);
  EXPECT_EQ(clock->bar_count, c.bar_count);
}

// The bar count rounds up. Three bars of 2/4 are 5760 ticks, which is one and a half pattern bars
// of 3840 and so gives 2. 7/8 is not treated as compound: its pulse is the plain eighth of 480,
// seven to the bar.
INSTANTIATE_TEST_SUITE_P(
    Meters, CatalogClockGrid,
    ::testing::Values(GridCase{{4, 4}, 15360, 3840, 960, 4},
                      // A started bar counts as a whole one.
                      GridCase{{4, 4}, 15361, 3840, 960, 5},
                      // Compound meters pulse in dotted quarters.
                      GridCase{{6, 8}, 4 * 2880, 2880, 1440, 4}, GridCase{{12, 8}, 5760, 5760, 1440, 1},
                      GridCase{{3, 4}, 4 * 2880, 2880, 960, 4}, GridCase{{7, 8}, 2 * 3360, 3360, 480, 2},
                      // The short meters join written bars: two of 2/4, four of 3/8.
                      GridCase{{2, 4}, 4 * 1920, 3840, 960, 2}, GridCase{{3, 8}, 8 * 1440, 5760, 1440, 2},
                      GridCase{{2, 4}, 3 * 1920, 3840, 960, 2}));

// The limit is inclusive: 4096 bars of 4/4 pass, and a single tick more starts bar 4097 and is
// refused. In the 2/4 case 4097 written bars would make only 2049 pattern bars, so a check on the
// joined bars would let it through.
TEST(CatalogClock, CountsWrittenBarsAgainstTheLimit) {
  EXPECT_TRUE(build_catalog_clock(song_of({4, 4}, 4096 * 3840)).has_value());
  const auto too_long = build_catalog_clock(song_of({4, 4}, 4096 * 3840 + 1));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), GenerationError::options("catalog composition supports at most 4096 bars"));
  EXPECT_EQ(too_long.error().display(),
            "invalid generation options: catalog composition supports at most 4096 bars");
  // The limit counts written bars, not the fewer pattern bars of 2/4.
  EXPECT_FALSE(build_catalog_clock(song_of({2, 4}, 4097 * 1920)).has_value());
}

// Ordinals count from 0, so bar 2 starts at 2 * 3840 = 7680. Bars are half-open: tick 7679 still
// belongs to bar 1 and 7680 opens bar 2. Of the four bars only ordinal 3 is checked as last, while
// closing is already true on bar 2.
TEST(CatalogClock, GridBarsCarryStartOrdinalAndLastFlag) {
  const CatalogClock clock = build_catalog_clock(song_of({4, 4}, 15360)).value();
  const CatalogBar third = catalog_bar(clock, 2);
  EXPECT_EQ(third.kind, CatalogBarKind::Regular);
  EXPECT_EQ(third.start, 7680u);
  EXPECT_EQ(third.length, 3840u);
  EXPECT_EQ(third.pulse, 960u);
  EXPECT_EQ(third.groove_pulse, 960u);
  EXPECT_EQ(third.ordinal, 2u);
  EXPECT_FALSE(third.last);
  EXPECT_TRUE(third.closing);
  EXPECT_TRUE(catalog_bar(clock, 3).last);
  EXPECT_EQ(catalog_bar_at(clock, 7679), catalog_bar(clock, 1));
  EXPECT_EQ(catalog_bar_at(clock, 7680), third);
  EXPECT_EQ(catalog_bar_at(clock, 15359), catalog_bar(clock, 3));
}

// Builds a chart bar whose groove pulse equals its pulse; a test that needs them to differ
// overwrites groove_pulse afterwards. Designated initializers must follow the member order of
// CatalogBar.
CatalogBar chart_bar(std::uint64_t start, std::uint64_t length, std::uint64_t pulse, std::uint64_t phase,
                     std::uint64_t ordinal) {
  return CatalogBar{.kind = CatalogBarKind::Chart,
                    .phase = phase,
                    .start = start,
                    .length = length,
                    .pulse = pulse,
                    .ordinal = ordinal,
                    .groove_pulse = pulse,
                    .last = false,
                    .closing = true};
}

TEST(CatalogClock, ExplicitBarsAreFoundByTheirStart) {
  CatalogClock clock;
  // The bars join without gaps (0 + 2880, then 2880 + 1920), and each phase adds the steps already
  // played at eight to the pulse: three pulses give 24, two more give 40. A tick beyond the end
  // falls to the final bar.
  clock.bars = {chart_bar(0, 2880, 960, 0, 0), chart_bar(2880, 1920, 960, 24, 1),
                chart_bar(4800, 1440, 480, 40, 2)};
  EXPECT_EQ(catalog_bar_at(clock, 0), clock.bars[0]);
  EXPECT_EQ(catalog_bar_at(clock, 2879), clock.bars[0]);
  EXPECT_EQ(catalog_bar_at(clock, 2880), clock.bars[1]);
  EXPECT_EQ(catalog_bar_at(clock, 4799), clock.bars[1]);
  EXPECT_EQ(catalog_bar_at(clock, 4800), clock.bars[2]);
  EXPECT_EQ(catalog_bar_at(clock, 999999), clock.bars[2]);
  EXPECT_EQ(catalog_bar(clock, 1), clock.bars[1]);
}

// Spaces the positions one step apart, an eighth of a pulse. Multiplying before dividing keeps
// rounding from adding up when the pulse is not a multiple of 8.
std::vector<CatalogStepTick> expected_ticks(std::uint64_t start, std::uint64_t pulse,
                                            const std::vector<std::uint8_t>& positions) {
  std::vector<CatalogStepTick> out;
  for (std::uint64_t i = 0; i < positions.size(); ++i) {
    out.push_back({start + i * pulse / 8, positions[i]});
  }
  return out;
}

// A step is 960 / 8 = 120 ticks, so kick step 22 lands 22 * 120 = 2640 ticks into the bar.
TEST(CatalogStepTicks, RegularBarPlaysTheRecipeOnItsPulses) {
  const CatalogClock clock = build_catalog_clock(song_of({4, 4}, 15360)).value();
  const CatalogRecipe pop = catalog_recipe_for_style(0);
  const std::vector<CatalogStepTick> expected{
      {3840, 0}, {3840 + 1440, 12}, {3840 + 1920, 16}, {3840 + 2640, 22}};
  EXPECT_EQ(catalog_step_ticks(catalog_bar(clock, 1), pop.pattern_bars, pop.kick_steps), expected);
}

// A pattern bar has 32 steps, four pulses of eight. Three pulses reach only steps 0 to 23, so 24
// and 28 drop out. Five pulses make 40 steps, so step 0 sounds again at step 32, tick 32 * 120 =
// 3840 after the bar start, and step 8 would fall on the bar's end.
TEST(CatalogStepTicks, BarLengthCutsOrRepeatsTheGroupOfFourPulses) {
  const std::vector<std::uint8_t> steps{0, 8, 16, 24, 28};
  // 3/4: the fourth pulse is cut.
  const CatalogBar waltz{.start = 0, .length = 2880, .pulse = 960};
  EXPECT_EQ(catalog_step_ticks(waltz, 1, steps),
            (std::vector<CatalogStepTick>{{0, 0}, {960, 8}, {1920, 16}}));
  // 5/4: the group once, then its first pulse again at pulse 5.
  const CatalogBar five{.start = 4800, .length = 4800, .pulse = 960};
  EXPECT_EQ(catalog_step_ticks(five, 1, steps),
            (std::vector<CatalogStepTick>{
                {4800, 0}, {5760, 8}, {6720, 16}, {7680, 24}, {8160, 28}, {4800 + 3840, 0}}));
}

// The ordinal alone picks the half of the pattern, even for the first and odd for the second; the
// start only shifts the ticks. That is why the last check can set ordinal 2 and leave the start as
// it was.
TEST(CatalogStepTicks, TwoBarPatternAlternatesByOrdinal) {
  const CatalogRecipe bebop = catalog_recipe_for_style(22);
  CatalogBar bar{.start = 0, .length = 3840, .pulse = 960, .ordinal = 0};
  EXPECT_EQ(catalog_step_ticks(bar, bebop.pattern_bars, bebop.snare_steps),
            (std::vector<CatalogStepTick>{{2400, 20}}));
  bar.start = 3840;
  bar.ordinal = 1;
  // Step value 44 is position 12 of the second pattern bar.
  EXPECT_EQ(catalog_step_ticks(bar, bebop.pattern_bars, bebop.snare_steps),
            (std::vector<CatalogStepTick>{{3840 + 1440, 12}}));
  bar.ordinal = 2;
  EXPECT_EQ(catalog_step_ticks(bar, bebop.pattern_bars, bebop.snare_steps).front().position, 20);
}

TEST(CatalogStepTicks, ChartBarContinuesThePatternFromItsPhase) {
  std::vector<std::uint8_t> every_step;
  for (std::uint8_t s = 0; s < 32; ++s) every_step.push_back(s);
  // Two pulses from phase 20: steps 20..=35 of the cycle, that is 20..=31
  // and then 0..=3 of the next repetition.
  const CatalogBar bar = chart_bar(10000, 1920, 960, 20, 7);
  std::vector<std::uint8_t> positions;
  for (std::uint8_t s = 20; s < 32; ++s) positions.push_back(s);
  for (std::uint8_t s = 0; s < 4; ++s) positions.push_back(s);
  EXPECT_EQ(catalog_step_ticks(bar, 1, every_step), expected_ticks(10000, 960, positions));

  // A two-bar cycle of 64 steps: phase 60 reaches into the second cycle.
  const CatalogRecipe bebop = catalog_recipe_for_style(22);
  // Position is the step within its own pattern bar, so cycle step 60 reports 60 - 32 = 28. The
  // wrap comes at step 64, four steps in, which puts position 0 at 4 * 120 = 480.
  const CatalogBar late = chart_bar(0, 3840, 960, 60, 3);
  // Bass steps 60 (then wrap) 0, 8, 16, 24 of the next cycle up to step 92.
  EXPECT_EQ(catalog_step_ticks(late, bebop.pattern_bars, bebop.bass_steps),
            (std::vector<CatalogStepTick>{{0, 28}, {480, 0}, {1440, 8}, {2400, 16}, {3360, 24}}));
}

TEST(CatalogStepTicks, NothingForAnEmptyLane) {
  const CatalogBar bar{.start = 0, .length = 3840, .pulse = 960};
  EXPECT_TRUE(catalog_step_ticks(bar, 1, {}).empty());
}

// A regular bar counts from 0 whatever its ordinal. A chart bar adds its phase and is not wrapped
// at the pattern bar: 20 + 1440 / 120 = 32.
TEST(CatalogStepIndex, CountsStepsFromThePhaseOfChartBars) {
  const CatalogBar regular{.start = 3840, .length = 3840, .pulse = 960, .ordinal = 1};
  EXPECT_EQ(catalog_step_index(regular, 3840), 0u);
  EXPECT_EQ(catalog_step_index(regular, 3840 + 1440), 12u);
  const CatalogBar chart = chart_bar(3840, 1920, 960, 20, 1);
  EXPECT_EQ(catalog_step_index(chart, 3840), 20u);
  EXPECT_EQ(catalog_step_index(chart, 3840 + 1440), 32u);
}

// In a chart bar a half-bar pulse falls where the step count is a multiple of 16, so with phase 8
// the pulse at the bar's own start is not one. Regular bars go by the tick: 5760 is pulse 6 and
// counts, 4800 is pulse 5 and does not.
TEST(IsHalfBarPulse, FollowsTheStepCountOrTheAbsolutePulse) {
  const CatalogBar chart = chart_bar(1000, 2880, 960, 8, 0);
  // Phase 8: steps 16 and 32 fall one and three pulses in.
  EXPECT_FALSE(is_half_bar_pulse(chart, 1000));
  EXPECT_TRUE(is_half_bar_pulse(chart, 1960));
  EXPECT_FALSE(is_half_bar_pulse(chart, 2920));
  EXPECT_TRUE(is_half_bar_pulse(chart, 3880));
  const CatalogBar regular{.start = 3840, .length = 3840, .pulse = 960, .ordinal = 1};
  EXPECT_TRUE(is_half_bar_pulse(regular, 3840 + 1920));
  EXPECT_FALSE(is_half_bar_pulse(regular, 3840 + 960));
  const CatalogBar pulseless{};
  EXPECT_TRUE(is_half_bar_pulse(pulseless, 0));
  EXPECT_FALSE(is_half_bar_pulse(pulseless, 480));
}

StyleEngineSettings engine_with(rhythm::GrooveFeel feel) {
  StyleEngineSettings engine;
  engine.groove_feel = feel;
  return engine;
}

// The off-beat eighth at 480 moves to two thirds of the pulse for a triplet feel, 640, and to
// three quarters for a 3:1 swing, 720.
TEST(CatalogGrooveTick, RegularBarsSwingOnTheSongMeter) {
  const Song song = song_of({4, 4}, 15360);
  const CatalogClock clock = build_catalog_clock(song).value();
  EXPECT_EQ(catalog_groove_tick(clock, song, engine_with(rhythm::GrooveFeel::triplet()), 3840 + 480),
            3840u + 640);
  EXPECT_EQ(catalog_groove_tick(clock, song, engine_with(rhythm::GrooveFeel::swing(3.0f)), 480), 720u);
  EXPECT_EQ(catalog_groove_tick(clock, song, engine_with(rhythm::GrooveFeel::none()), 480), 480u);
  // A ratio the groove refuses leaves the tick alone.
  EXPECT_EQ(catalog_groove_tick(clock, song, engine_with(rhythm::GrooveFeel::swing(0.5f)), 480), 480u);
  // Compound meters are never swung.
  const Song compound = song_of({6, 8}, 4 * 2880);
  EXPECT_EQ(catalog_groove_tick(build_catalog_clock(compound).value(), compound,
                                engine_with(rhythm::GrooveFeel::triplet()), 240),
            240u);
}

// Swing is measured from the bar start in groove pulses of 500. Tick 250 is the middle of the
// first one and moves to 500 * 2 / 3 = 333, rounded down. Measured against the pulse of 1000 it
// would be a quarter point, not an off-beat.
TEST(CatalogGrooveTick, ChartBarsSwingOnTheirGroovePulseFromTheirStart) {
  const Song song = song_of({4, 4}, 15360);
  CatalogClock clock;
  // A bar starting off the song's beat grid, whose pulse was doubled.
  CatalogBar bar = chart_bar(1000, 1500, 1000, 0, 0);
  bar.groove_pulse = 500;
  clock.bars = {bar};
  const auto triplet = engine_with(rhythm::GrooveFeel::triplet());
  EXPECT_EQ(catalog_groove_tick(clock, song, triplet, 1000 + 250), 1000u + 333);
  EXPECT_EQ(catalog_groove_tick(clock, song, triplet, 1000 + 750), 1000u + 833);
  EXPECT_EQ(catalog_groove_tick(clock, song, engine_with(rhythm::GrooveFeel::none()), 1250), 1250u);
  EXPECT_EQ(catalog_groove_tick(clock, song, engine_with(rhythm::GrooveFeel::swing(9.0f)), 1250), 1250u);
}

struct VelocityCase {
  std::uint8_t velocity;
  std::uint8_t energy;
  std::uint8_t expected;

  friend void PrintTo(const VelocityCase& c, std::ostream* os) {
    *os << fmt::format("velocity {} energy {}", c.velocity, c.energy);
  }
};

class SectionVelocityScale : public ::testing::TestWithParam<VelocityCase> {};

// The factor comes from the section's energy: 0.78 for energy 0, 1.16 for 5 and 0.74 for 9. The
// result is kept within 1 to 127, so 120 * 1.16 = 139.2 becomes 127 and a hit never drops to
// velocity 0.
TEST_P(SectionVelocityScale, ScalesRoundsAndClamps) {
  const VelocityCase& c = GetParam();
  EXPECT_EQ(scale_velocity_for_section(c.velocity, c.energy), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Energies, SectionVelocityScale,
                         ::testing::Values(VelocityCase{100, 0, 78}, VelocityCase{100, 5, 116},
                                           VelocityCase{100, 9, 74}, VelocityCase{100, 10, 100},
                                           VelocityCase{90, 4, 99},
                                           // 0.74 and 0.76 of 1 round up to 1; 0 is lifted to 1.
                                           VelocityCase{1, 9, 1}, VelocityCase{0, 10, 1},
                                           VelocityCase{120, 5, 127},
                                           // Energies past the table scale like a full section.
                                           VelocityCase{100, 11, 100}, VelocityCase{100, 255, 100}));

}  // namespace
}  // namespace velloran::arranger
