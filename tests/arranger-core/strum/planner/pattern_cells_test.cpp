/*
 * Checks three steps that lead from a song to strum events: prepare_metric_material accepts or
 * refuses the song's meter and controls, pattern_cells picks the eighths that a bar strikes, and
 * metric_strum_events places those cells inside a span and before a preparation limit. A bar is
 * 3840 ticks and a beat 960, so straight cells fall on multiples of 480. Seeded draws choose the
 * pattern row and the turnaround, and the tests repeat the draw formulas to find a fitting seed or
 * to predict a result. The event tests each build an EventSetup and change its fields between
 * calls.
 */
#include "arranger-core/strum/planner/pattern/cells.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {

// GoogleTest finds this printer by argument-dependent lookup, so it stays outside the unnamed
// namespace below. The flags are widened to int because a stream writes a std::uint8_t as a
// character, which would make a failed comparison hard to read.
void PrintTo(const StrumEvent& e, std::ostream* os) {
  *os << "tick " << e.tick << " up " << int{e.up_flag} << " partial " << int{e.partial}
      << " accent " << int{e.accent} << " optional " << int{e.optional_flag};
}

namespace {

using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

sequencer::Song bars_song(std::size_t bars, std::vector<sequencer::MeterPoint> points = {}) {
  sequencer::Song s = test::song({chord("c1", "C", 0, kBar)}, bars * kBar);
  s.meter_points = std::move(points);
  return s;
}

TEST(MetricMaterial, AcceptsOnlyUngroupedCommonTime) {
  const sequencer::TimeSignature three_four{3, 4};
  struct Case {
    const char* name;
    sequencer::Song song;
    const char* text;  // nullptr: accepted
  };
  // Acceptance is tested on both sides of each rule. One group of four spans the whole bar and
  // passes, while 2+2 has the same sum and is refused. The 3/4 bar runs from 7680 to 10560, with
  // 4/4 before and after it, so a check of the opening meter alone would miss it. A shot is
  // refused in the comping part but passes in the bass part, and 4096 bars is the last accepted
  // length.
  const Case cases[] = {
      {"4/4", bars_song(4), nullptr},
      {"one group of four", bars_song(4, {{.groups = {4}, .start_tick = kBar, .meter = {4, 4}}}),
       nullptr},
      {"a 3/4 bar later on",
       bars_song(4, {{.start_tick = 2 * kBar, .meter = three_four},
                     {.start_tick = 2 * kBar + 3 * kBeat, .meter = {4, 4}}}),
       "guitar currently supports phase-aware 4/4; encountered 3/4"},
      {"two groups of two", bars_song(4, {{.groups = {2, 2}, .start_tick = kBar, .meter = {4, 4}}}),
       "guitar control: authored nonuniform beat grouping not yet supported"},
      {"comping shot",
       test::song({chord("c1", "C", 0, kBar)}, kBar, {comping(0, kBeat, kControlShot)}),
       "guitar control: comping Hold/Shot/SuppressAttacks need their explicit guitar gesture "
       "adapter; not discarded"},
      {"comping silence", test::song({chord("c1", "C", 0, kBar)}, kBar, {comping(0, kBeat, kControlSilence)}),
       nullptr},
      {"bass shot",
       test::song({chord("c1", "C", 0, kBar)}, kBar,
                  {{.start_tick = 0, .end_tick = kBeat, .kind = 4, .part = sequencer::kPartBass}}),
       nullptr},
      {"4096 bars", bars_song(4096), nullptr},
      {"4097 bars", bars_song(4097), "guitar bounded preparation: at most4096 physical bar fragments"},
  };
  for (const Case& c : cases) {
    auto clock = prepare_metric_material(c.song);
    if (c.text == nullptr) {
      ASSERT_TRUE(clock.has_value()) << c.name << ": " << clock.error().display();
      EXPECT_EQ(clock.value().length_ticks, c.song.length_ticks) << c.name;
    } else {
      ASSERT_FALSE(clock.has_value()) << c.name;
      EXPECT_EQ(clock.error().display(), c.text) << c.name;
    }
  }
  // The table compares only the displayed text; this also pins the error value with its two
  // numbers. It relies on the 3/4 case staying third in the table.
  auto meter = prepare_metric_material(cases[2].song);
  EXPECT_EQ(meter.error(), GuitarError::unsupported_meter(3, 4));
}

TEST(MetricMaterial, ScanBudgetCountsChordsFragmentsRestsAndInstructions) {
  // 16 x (500 chords + 500 bars) x (436 N.C. + 64) is exactly the budget.
  auto song_with = [](std::size_t no_chords) {
    std::vector<sequencer::SongChord> chords;
    for (std::size_t i = 0; i < 500; ++i) {
      // The song keeps 500 chords and 500 bars whatever no_chords is, so only the rest factor of
      // the product changes. With 436 the product is 16 x 1000 x 500 = 8,000,000, and one more
      // rest adds 16,000.
      chords.push_back(chord(fmt::format("c{}", i), i < no_chords ? "N.C." : "C", i * kBar, kBar));
    }
    return test::song(std::move(chords), 500 * kBar);
  };
  EXPECT_TRUE(prepare_metric_material(song_with(436)).has_value());
  auto over = prepare_metric_material(song_with(437));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(),
            "guitar bounded preparation: metric/control preparation scan budget");
}

TEST(MetricMaterial, ClockErrorsShowAsTheSongModels) {
  // The point starts at tick 19200 in a song that ends at 7680. The meter itself is 3/4, yet the
  // expected error is the song model's, so the position is judged before the unsupported meter.
  sequencer::Song s = bars_song(2, {{.start_tick = 5 * kBar, .meter = {3, 4}}});
  auto clock = prepare_metric_material(s);
  ASSERT_FALSE(clock.has_value());
  EXPECT_EQ(clock.error().display(),
            "guitar song: invalid song model: meter point 0 must start before timeline end 7680");
}

// A seed whose selector rows for bar groups 0 and 1 are the given ones.
std::uint64_t seed_with_rows(std::uint64_t first, std::uint64_t second) {
  for (std::uint64_t seed = 0;; ++seed) {
    // The draw is scaled to eight rows and cut to a whole number: 0.30 gives 2.4 and row 2, 0.95
    // gives 7.6 and row 7. The constant and the scaling must match those of the planner, or the
    // seed found here would select other rows than the tests expect.
    auto row = [&](std::uint64_t group) {
      return std::min<std::uint64_t>(
          static_cast<std::uint64_t>(catalog_uniform(seed ^ 0x242920a9a2a3aaa8ULL, group) * 8.0), 7);
    };
    if (row(0) == first && row(1) == second) return seed;
  }
}

// Builds the packed form by hand: the eighth sits in bits 24 and up, listed in bit 16, accent in
// bit 8 and partial in bit 0. An accented and listed eighth 4 is therefore 0x04010100. The
// direction is kept apart in the first member.
PatternCell cell(std::uint8_t eighth, bool up, bool partial = false, bool accent = false,
                 bool listed = false) {
  return {static_cast<std::uint8_t>(up),
          (std::uint32_t{eighth} << 24) | (partial ? 1u : 0u) | (accent ? 1u << 8 : 0u) |
              (listed ? 1u << 16 : 0u)};
}

TEST(PatternCells, TheRowIsDrawnPerFourBarsAndTheColumnIsTheBar) {
  // Bars 0 to 3 share the first drawn row and bars 4 to 7 the second. Each letter names a half-bar
  // figure of four eighths, and the second one is shifted by four: D strikes 0 1 2 3 and B strikes
  // 0 2 3, so D B becomes 0 1 2 3 4 6 7.
  const std::uint64_t seed = seed_with_rows(0, 7);
  // Row 0: bars 0 and 1 play A A, bar 3 plays D B.
  const std::vector<PatternCell> a_a = {cell(0, false, false, true, true), cell(2, false),
                                        cell(4, false, false, true, true), cell(6, false)};
  EXPECT_EQ(pattern_cells(0, seed, 0), a_a);
  EXPECT_EQ(pattern_cells(0, seed, 1), a_a);
  const std::vector<PatternCell> d_b = {cell(0, false, false, true, true), cell(1, true),
                                        cell(2, false), cell(3, true, true),
                                        cell(4, false, false, true, true), cell(6, false),
                                        cell(7, true)};
  EXPECT_EQ(pattern_cells(0, seed, 3), d_b);
  // Row 7 from bar 4: D A; bar 7 plays B B.
  const std::vector<PatternCell> d_a = {cell(0, false, false, true, true), cell(1, true),
                                        cell(2, false), cell(3, true, true),
                                        cell(4, false, false, true, true), cell(6, false)};
  EXPECT_EQ(pattern_cells(0, seed, 4), d_a);
  EXPECT_EQ(pattern_cells(0, seed, 5), d_a);
  // Code 4 lists eighth 1 with accent 0: marked, not accented, never partial.
  const std::vector<PatternCell> code4 = {cell(1, true, false, false, true),
                                          cell(5, true, false, true, true)};
  EXPECT_EQ(pattern_cells(4, seed, 0), code4);
}

TEST(PatternCells, ACatalogCodeIsNotALegacyPattern) {
  // The death assertion runs the call in a child process, so the abort it expects does not end the
  // other tests.
  EXPECT_DEATH((void)pattern_cells(9, 0, 0),
               "internal error: entered unreachable code: catalog-v2 pattern in legacy vocabulary");
}

struct EventSetup {
  sequencer::Song song = test::song({chord("c1", "C", 0, kBar)}, kBar);
  VoicingContext context;
  HarmonicSpan span;

  EventSetup() {
    context.style_manifest = test::builtin(BuiltinStyle::ModernPop);
    // At 200 BPM a beat lasts 300 ms, or 3.2 ticks per millisecond, which turns the 60 ms gate
    // into 192 ticks. Changing this tempo moves every preparation limit worked out in the tests
    // below.
    context.style_manifest.tempo.maximum_bpm = 200.0f;  // gate 60 ms = 192 ticks
    context.options.groove_kind = 0;
    context.options.fill = 0.0f;
    context.options.seed = seed_with_rows(0, 0);
    context.pattern_code = 0;
    span.chord_id = "c1";
    span.chord_symbol = "C";
    span.start_tick = 0;
    span.end_tick = kBar;
  }

  base::Result<std::vector<StrumEvent>, GuitarError> events(std::uint64_t preparation_start,
                                                            std::uint64_t sweep,
                                                            std::vector<OptionalOmission>& omissions) {
    return metric_strum_events(song, span, context, preparation_start, sweep, omissions);
  }
};

StrumEvent event(std::uint64_t tick, std::uint8_t up, std::uint8_t partial, std::uint8_t accent,
                 std::uint8_t optional = 0) {
  return {tick, up, partial, accent, optional};
}

TEST(MetricStrumEvents, CellsBecomeEventsUpToThePreparationLimit) {
  EventSetup setup;
  std::vector<OptionalOmission> omissions;
  // Row 0, bar 0: eighths 0, 2, 4, 6; 0 and 4 accented and listed.
  EXPECT_EQ(setup.events(kBar, 0, omissions).value(),
            (std::vector{event(0, 0, 0, 1), event(960, 0, 0, 0), event(1920, 0, 0, 1),
                         event(2880, 0, 0, 0)}));
  // Limit = 3072 - (0 + 192): 2880 is exactly at it.
  EXPECT_EQ(setup.events(3072, 0, omissions).value().size(), 4u);
  // One tick less: the unlisted eighth at 2880 no longer fits; a sweep counts too.
  EXPECT_EQ(setup.events(3071, 0, omissions).value().size(), 3u);
  // The sweep is subtracted together with the gate: 3072 - (1 + 192) = 2879, one tick short of the
  // cell at 2880.
  EXPECT_EQ(setup.events(3072, 1, omissions).value().size(), 3u);
  // A listed eighth may sound past the limit.
  EXPECT_EQ(setup.events(0, 0, omissions).value(),
            (std::vector{event(0, 0, 0, 1), event(1920, 0, 0, 1)}));
  // Plain cells that did not fit were dropped above without a record, so the list holds nothing
  // for them.
  EXPECT_TRUE(omissions.empty());
}

TEST(MetricStrumEvents, GrooveMovesTheOffbeats) {
  EventSetup setup;
  setup.context.options.seed = seed_with_rows(1, 1);  // row 1, bar 3 plays D A: eighths 0 1 2 3 4 6
  setup.song = test::song({chord("c1", "C", 3 * kBar, kBar)}, 4 * kBar);
  setup.span.start_tick = 3 * kBar;
  setup.span.end_tick = 4 * kBar;
  setup.context.options.groove_kind = kGuitarGrooveSwing;
  // A ratio of 2 splits the 960-tick beat into 640 and 320. The offbeat eighths 1 and 3 move from
  // 480 to 640 and from 1440 to 1600, while the cells on the beat stay.
  setup.context.options.swing_ratio = 2.0f;
  std::vector<OptionalOmission> omissions;
  auto swung = setup.events(4 * kBar, 0, omissions);
  ASSERT_TRUE(swung.has_value()) << swung.error().display();
  std::vector<std::uint64_t> ticks;
  for (const StrumEvent& e : swung.value()) ticks.push_back(e.tick - 3 * kBar);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{0, 640, 960, 1600, 1920, 2880}));

  // Kind 3 takes the style's feel; a style without one plays straight.
  setup.context.options.groove_kind = kGuitarGrooveFromStyle;
  // The swing ratio is still 2.0 from the first half, so the straight ticks below show that this
  // kind does not read it.
  setup.context.style_manifest.engine.groove_feel = rhythm::GrooveFeel::none();
  ticks.clear();
  auto straight = setup.events(4 * kBar, 0, omissions);
  ASSERT_TRUE(straight.has_value());
  for (const StrumEvent& e : straight.value()) ticks.push_back(e.tick - 3 * kBar);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{0, 480, 960, 1440, 1920, 2880}));
}

TEST(MetricStrumEvents, ControlsSilenceAndEmptySpans) {
  EventSetup setup;
  std::vector<OptionalOmission> omissions;
  // The silence covers the cells at 960 and 1920. The one at 1920 goes although it is accented and
  // listed, so being listed carries a cell past the preparation limit but not through a silence.
  setup.song.playback_instructions = {comping(900, 2000, kControlSilence)};
  EXPECT_EQ(setup.events(kBar, 0, omissions).value(),
            (std::vector{event(0, 0, 0, 1), event(2880, 0, 0, 0)}));

  // A span under one silence has nothing to play, and that is no error.
  setup.song.playback_instructions = {comping(0, kBar, kControlSilence)};
  auto silent = setup.events(kBar, 0, omissions);
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(silent.value().empty());

  // A short span between the cells is refused.
  setup.song.playback_instructions.clear();
  // The nearest cells are at 0 and 960, so this span holds none. No silence explains the lack
  // here, which is why it is an error and the silent span above is not.
  setup.span.start_tick = 100;
  setup.span.end_tick = 900;
  auto empty = setup.events(kBar, 0, omissions);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(),
            "guitar chord c1 (C): harmonic span contains no admitted metric guitar attack; "
            "unsupported short/phase placement");

  setup.span.start_tick = 0;
  setup.span.end_tick = 2 * kBar;
  auto outside = setup.events(kBar, 0, omissions);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().display(), "guitar song: range 0..7680 is outside timeline 0..3840");
}

TEST(MetricStrumEvents, TurnaroundAtTheSongEndOrOmitted) {
  EventSetup setup;
  setup.context.options.fill = 1.0f;  // always above the draw's 0.25..0.9
  std::vector<OptionalOmission> omissions;
  // The song is one bar long, so bar 0 is its last bar and gets a turnaround on eighth 7, at 3360.
  // The limit is 3840 - 192 = 3648, which leaves room for it.
  auto filled = setup.events(kBar, 0, omissions);
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled.value().back(), event(3360, 1, 1, 0, 1));
  EXPECT_TRUE(omissions.empty());

  // Past the limit the turnaround is recorded as omitted.
  auto limited = setup.events(3000, 0, omissions);
  // The limit is now 3000 - 192 = 2808. Both the plain cell at 2880 and the turnaround at 3360
  // fall past it, but only the turnaround leaves an omission.
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited.value().back().tick, 1920u);
  EXPECT_EQ(omissions, (std::vector{OptionalOmission{
                           "c1", "optional turnaround does not fit the authored preparation/control rest",
                           3360}}));

  // Without fill, nothing is drawn.
  omissions.clear();
  setup.context.options.fill = 0.0f;
  EXPECT_EQ(setup.events(3000, 0, omissions).value().back().tick, 1920u);
  EXPECT_TRUE(omissions.empty());
}

TEST(MetricStrumEvents, TurnaroundDrawOnTheFourthBar) {
  // Bar 3 of a longer song, drawn with the bar as index.
  EventSetup setup;
  setup.song = test::song({chord("c1", "C", 3 * kBar, kBar)}, 8 * kBar);
  setup.span.start_tick = 3 * kBar;
  setup.span.end_tick = 4 * kBar;
  int drawn_cases = 0;
  int plain_cases = 0;
  for (float fill : {0.3f, 0.6f, 0.9f}) {
    for (std::uint64_t seed : {1ull, 2ull, 3ull, 4ull, 5ull}) {
      setup.context.options.fill = fill;
      setup.context.options.seed = seed;
      std::vector<OptionalOmission> omissions;
      auto events = setup.events(4 * kBar, 0, omissions);
      ASSERT_TRUE(events.has_value());
      // Recomputes the planner's own draw, so the constant and the index 3 must stay equal to what
      // it uses. The threshold is 0.25 + 0.65u; a fill of 0.6 reaches it while u is at most about
      // 0.538.
      const double u = catalog_uniform(seed ^ 0x23aaa324800000ULL, 3);
      // A cell already on the last eighth keeps its place.
      const std::vector<PatternCell> cells = pattern_cells(0, seed, 3);
      const bool occupied = std::any_of(cells.begin(), cells.end(),
                                        [](const PatternCell& c) { return c.eighth() == 7; });
      const bool drawn = static_cast<double>(fill) >= u * 0.65 + 0.25 && !occupied;
      const bool has = std::any_of(events.value().begin(), events.value().end(),
                                   [](const StrumEvent& e) { return e.optional_flag == 1; });
      EXPECT_EQ(has, drawn) << fill << " seed " << seed;
      ++(drawn ? drawn_cases : plain_cases);
    }
  }
  // Both outcomes have to occur among the fifteen runs, or the comparison above could pass without
  // having tested one of them.
  EXPECT_GT(drawn_cases, 0);
  EXPECT_GT(plain_cases, 0);
}

}  // namespace
}  // namespace velloran::arranger
