/*
 * Checks stroke planning from its small helpers up to whole songs: beat groups, chart pulses,
 * sixteenth offsets, role shapes and meter fragments first, then complete stroke plans. The plan
 * tests work out their expected ticks from the default figure and the meter and compare them with
 * what the planner returns, one list per sounding chord. Contexts start straight and without
 * fills, so a test switches on just the groove, fill, ALT time or clock it is about. Refusals are
 * mostly compared by their full text, which also shows which check ran first.
 */
#include "arranger-core/strum/planner/catalog/score/strokes.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {

// Googletest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of AuthoredRole and outside the unnamed one. The int conversions matter because a uint8_t would
// be streamed as a character.
void PrintTo(const AuthoredRole& r, std::ostream* os) {
  *os << r.tick << " type " << int{r.role_type} << " pos " << int{r.position} << " up "
      << int{r.up_flag} << " anchored " << int{r.anchored} << " entry " << int{r.entry} << " kind "
      << int{r.kind};
}

namespace {

using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

// A straight (ungrooved) context of a built-in style without fills.
VoicingContext context_of(BuiltinStyle style, std::uint8_t playing_mode = kNoPlayingMode,
                          std::uint8_t alt = 0) {
  VoicingContext context;
  context.style_manifest = test::builtin(style);
  context.options.playing_mode = playing_mode;
  context.options.groove_kind = 0;
  context.options.fill = 0.0f;
  // ALT time enters the context as a raw code: the tests below use 0 for as written, 1 for half
  // time and 2 for double time.
  context.pulse_code = alt;
  // Derived from the manifest assigned above, so that assignment has to come first. A style
  // without a family would make value() fail here.
  context.pattern_code = guitar_family_of(context.style_manifest).value();
  return context;
}

// One chord covers the whole song, so chord starts add just a single anchor or entry at the front.
// The length need not be a whole number of bars; several tests rely on that.
sequencer::Song one_chord_song(std::uint64_t length, sequencer::TimeSignature meter = {4, 4}) {
  sequencer::Song s = test::song({chord("c1", "C", 0, length)}, length);
  s.time_signature = meter;
  return s;
}

// Joins the lists in chord order and loses the chord boundaries. Tests that care which chord a
// stroke belongs to index the nested lists instead.
std::vector<AuthoredRole> flat(const std::vector<std::vector<AuthoredRole>>& per_chord) {
  std::vector<AuthoredRole> all;
  for (const auto& roles : per_chord) all.insert(all.end(), roles.begin(), roles.end());
  return all;
}

// The set drops order and duplicates, so tests that compare tick sets cannot notice two strokes on
// one tick. The last test in this group checks that separately.
std::set<std::uint64_t> ticks_of(const std::vector<AuthoredRole>& roles) {
  std::set<std::uint64_t> ticks;
  for (const AuthoredRole& r : roles) ticks.insert(r.tick);
  return ticks;
}

// Bar positions of the default figure on a 4/4 bar of quarter pulses.
std::vector<std::uint64_t> figure_positions(const VoicingContext& context,
                                            rhythm::GrooveFeel feel = rhythm::GrooveFeel::straight()) {
  std::vector<std::uint64_t> positions;
  for (const ExpandedCell& cell : default_figure(context)) {
    // Figure cells count sixteenths from the start of the bar: the quotient by 4 is the beat and
    // the remainder the sixteenth in it. Cell 6 is beat 1, sixteenth 2, and lands straight at 960
    // + 480 = 1440.
    const auto sixteenth = static_cast<std::uint8_t>(cell.position % 4);
    positions.push_back(cell.position / 4 * kBeat + stroke_offset(kBeat, sixteenth, false, feel).value());
  }
  return positions;
}

TEST(PlainBeatGroups, FollowTheMeter) {
  struct Case {
    std::uint8_t numerator;
    std::uint8_t denominator;
    std::vector<std::uint8_t> authored;
    std::vector<std::uint8_t> groups;
  };
  // In every row the groups add up to the numerator. Quarter and half meters get one group per
  // beat, even when groups are authored, as 5/4 with {3, 2} shows. Eighth meters split into twos
  // and threes, with an odd remainder in a closing three, and there authored groups win: 7/8
  // becomes {3, 2, 2} instead of {2, 2, 3}.
  const Case cases[] = {
      {4, 4, {}, {1, 1, 1, 1}}, {3, 4, {}, {1, 1, 1}},     {2, 2, {}, {1, 1}},
      {5, 8, {}, {2, 3}},       {6, 8, {}, {3, 3}},        {7, 8, {}, {2, 2, 3}},
      {9, 8, {}, {3, 3, 3}},    {12, 8, {}, {3, 3, 3, 3}}, {3, 8, {}, {3}},
      {1, 8, {}, {1}},          {4, 8, {}, {2, 2}},        {7, 8, {3, 2, 2}, {3, 2, 2}},
      {5, 4, {3, 2}, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_beat_groups(c.numerator, c.denominator, c.authored), c.groups)
        << int{c.numerator} << "/" << int{c.denominator};
  }
}

TEST(ChartBarPulses, SplitEveryCompositionMeasureIntoItsBeats) {
  struct Case {
    std::uint8_t numerator;
    std::uint8_t denominator;
    std::uint8_t clock_kind;
    std::vector<std::uint8_t> authored;
    std::vector<BarPulse> pulses;
  };
  // The pulses of a row tile the bar from 0 without gaps. The third number counts the beats the
  // pulse spans in its own measure: 1440 ticks are 3 eighth beats in a 3/8 measure, but 1
  // dotted-quarter beat on the triplet clock. The same 6/8 bar therefore has two pulses with clock
  // kind 1 and three with kind 0.
  const Case cases[] = {
      {4, 4, 0, {}, {{0, 960, 1}, {960, 1920, 1}, {1920, 2880, 1}, {2880, 3840, 1}}},
      // 7/8 is a 2/4 measure and a 3/8 measure: the beat is a quarter, then an eighth.
      {7, 8, 0, {}, {{0, 960, 1}, {960, 1920, 1}, {1920, 3360, 3}}},
      {7, 8, 0, {3, 4}, {{0, 1440, 3}, {1440, 2400, 1}, {2400, 3360, 1}}},
      {5, 8, 0, {2, 3}, {{0, 960, 2}, {960, 2400, 3}}},
      // Triplet 6/8 runs a 2/4 measure over the written bar: dotted-quarter beats.
      {6, 8, 1, {}, {{0, 1440, 1}, {1440, 2880, 1}}},
      {6, 8, 0, {}, {{0, 960, 1}, {960, 1920, 1}, {1920, 2880, 1}}},
      {12, 8, 1, {}, {{0, 1440, 1}, {1440, 2880, 1}, {2880, 4320, 1}, {4320, 5760, 1}}},
  };
  for (const Case& c : cases) {
    auto pulses = chart_bar_pulses(c.numerator, c.denominator, 960, c.authored, 1, c.clock_kind);
    ASSERT_TRUE(pulses.has_value()) << pulses.error().display();
    EXPECT_EQ(pulses.value(), c.pulses) << int{c.numerator} << "/" << int{c.denominator};
  }
}

TEST(ChartBarPulses, ChartMeterFailuresAreSongErrors) {
  struct Case {
    std::uint8_t numerator;
    std::uint8_t denominator;
    std::uint32_t revision;
    std::uint8_t clock_kind;
    const char* text;
  };
  // Each row spoils one input and keeps the others valid, so the message can be traced to the
  // meter, the revision or the clock kind.
  const Case cases[] = {
      {9, 8, 1, 0,
       "guitar song: the declared style pulse EvenEighths cannot play written meter "
       "TimeSignature { numerator: 9, denominator: 8 }"},
      {4, 4, 2, 0, "guitar song: unsupported published chart-meter revision 2"},
      {4, 4, 1, 3, "guitar song: unsupported chart-pulse revision or scaled chart clock"},
  };
  for (const Case& c : cases) {
    auto pulses = chart_bar_pulses(c.numerator, c.denominator, 960, {}, c.revision, c.clock_kind);
    ASSERT_FALSE(pulses.has_value());
    EXPECT_EQ(pulses.error().display(), c.text);
  }
}

TEST(StrokeOffset, PlacesSixteenthsByTripletOrGroove) {
  struct Case {
    const char* name;
    std::uint64_t pulse;
    bool triplet;
    rhythm::GrooveFeel feel;
    std::array<std::uint64_t, 4> offsets;
  };
  // Swing 2:1 splits a 960 pulse into eighths of 640 and 320 and then halves each, giving 0, 320,
  // 640 and 800. A triplet pulse ignores the swing and places sixteenth s on third 3 * s / 4
  // rounded down, so 0 and 1 share the start and the others fall at 480 and 960.
  const Case cases[] = {
      {"straight", 960, false, rhythm::GrooveFeel::straight(), {0, 240, 480, 720}},
      {"swing 2:1", 960, false, rhythm::GrooveFeel::swing(2.0f), {0, 320, 640, 800}},
      {"no feel", 960, false, rhythm::GrooveFeel::none(), {0, 240, 480, 720}},
      {"triplet", 1440, true, rhythm::GrooveFeel::swing(2.0f), {0, 0, 480, 960}},
  };
  for (const Case& c : cases) {
    for (std::uint8_t s = 0; s < 4; ++s) {
      auto offset = stroke_offset(c.pulse, s, c.triplet, c.feel);
      ASSERT_TRUE(offset.has_value()) << c.name;
      EXPECT_EQ(offset.value(), c.offsets[s]) << c.name << " sixteenth " << int{s};
    }
  }
  // Just the ratio is out of range here, below the lower limit of 1. The failure comes back as an
  // error value, not as a clamped offset.
  auto bad = stroke_offset(960, 2, false, rhythm::GrooveFeel::swing(0.5f));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "guitar song: swing ratio must be finite and in 1..=3");
}

TEST(CatalogRoleShape, FollowsPlayingModeStrokeAndString) {
  struct Case {
    BuiltinStyle style;
    std::uint8_t mode;
    std::uint8_t stroke;
    std::uint8_t string;
    CatalogRoleShape shape;
  };
  // A shape is a role type followed by a position. The position is often the string passed in, but
  // some pairs replace it: mode 1 with stroke 0 turns string 4 into 0, and mode 3 with stroke 1
  // turns string 0 into 5. For pop in mode 2 with stroke 3, the type changes from 0 to 1 between
  // strings 2 and 3. The blues row repeats pop's mode 2, stroke 3, string 0 input and gets type 3,
  // so the style counts as well.
  const Case cases[] = {
      {BuiltinStyle::ModernPop, kNoPlayingMode, 3, 4, {3, 4}},
      {BuiltinStyle::ModernPop, 1, 0, 4, {3, 0}},
      {BuiltinStyle::ModernPop, 2, 0, 4, {0, 4}},
      {BuiltinStyle::ModernPop, 3, 1, 0, {3, 5}},
      {BuiltinStyle::ModernPop, 0, 1, 2, {1, 2}},
      {BuiltinStyle::ModernPop, 5, 2, 0, {3, 2}},
      {BuiltinStyle::ModernPop, 7, 2, 0, {3, 2}},  // 7 plays as 5
      {BuiltinStyle::ModernPop, 4, 2, 1, {2, 1}},
      {BuiltinStyle::ModernPop, 1, 3, 4, {3, 4}},
      {BuiltinStyle::ModernPop, 2, 3, 3, {1, 3}},
      {BuiltinStyle::ModernPop, 2, 3, 2, {0, 2}},
      {BuiltinStyle::ModernPop, 0, 3, 0, {0, 0}},
      {BuiltinStyle::ModernPop, 3, 3, 0, {3, 0}},
      {BuiltinStyle::ModernPop, 2, 3, 0, {0, 0}},
      {BuiltinStyle::TraditionalBlues, 2, 3, 0, {3, 0}},  // pattern code 2
      {BuiltinStyle::GarageRock, 6, 3, 0, {3, 0}},
      {BuiltinStyle::HeavyMetal, 4, 3, 0, {3, 0}},  // pattern code 16
      {BuiltinStyle::ModernPop, 0, 4, 5, {4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalog_role_shape(context_of(c.style, c.mode), c.stroke, c.string), c.shape)
        << "mode " << int{c.mode} << " stroke " << int{c.stroke} << " string " << int{c.string};
  }
}

TEST(PhysicalMeterFragments, SplitAtBarsAndMeterChangesAndAreBounded) {
  sequencer::Song s = one_chord_song(2 * kBar + 3 * kBeat);
  // The meter changes exactly on a bar line: two 4/4 bars come before it and one 3/4 bar after it,
  // which makes three fragments.
  s.meter_points = {sequencer::MeterPoint{.start_tick = 2 * kBar, .meter = {3, 4}}};
  auto fragments = compose_physical_meter_fragments(s);
  ASSERT_TRUE(fragments.has_value()) << fragments.error().display();
  ASSERT_EQ(fragments->fragments.size(), 3u);
  const PhysicalMeterFragment& last = fragments->fragments.back();
  EXPECT_EQ(last.start_tick, 2 * kBar);
  EXPECT_EQ(last.end_tick, 2 * kBar + 3 * kBeat);
  EXPECT_EQ(last.bar_ticks, 3 * kBeat);
  EXPECT_EQ(last.numerator, 3);
  // Bar numbers start at 0 and run on through a meter change instead of starting again, so the
  // first 3/4 bar is number 2.
  EXPECT_EQ(last.bar, 2u);

  // Bars of one beat: 4096 fragments pass, the 4097th fails.
  for (std::uint64_t bars : {std::uint64_t{4096}, std::uint64_t{4097}}) {
    // With a 1/4 meter each beat is a bar of its own, which reaches the limit with the shortest
    // possible song in quarter beats and tests both sides of it.
    const sequencer::Song tiny = one_chord_song(bars * kBeat, {1, 4});
    auto result = compose_physical_meter_fragments(tiny);
    EXPECT_EQ(result.has_value(), bars == 4096) << bars;
    if (!result.has_value()) {
      EXPECT_EQ(result.error().display(), "guitar bounded preparation: physical meter fragments");
    }
  }
  auto invalid = compose_physical_meter_fragments(one_chord_song(kBar, {5, 3}));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().is<GuitarError::Song>());
  // Only the prefix is fixed; rfind with position 0 can match nowhere but at the start. The rest
  // of the text comes from the song model's own validation and is left open.
  EXPECT_EQ(invalid.error().display().rfind("guitar song: invalid song model: ", 0), 0u)
      << invalid.error().display();
}

TEST(CatalogStrokes, FragmentBoundComesBeforeTheInstructionCheck) {
  // This song breaks two rules at once, with 4097 one-beat bars and a Hold that no lane consumes.
  // The error that comes back shows which check runs first; swapping the checks would change it.
  sequencer::Song s = one_chord_song(4097 * kBeat, {1, 4});
  s.playback_instructions = {comping(0, kBeat, kControlHold)};
  auto strokes = plan_catalog_strokes(s, context_of(BuiltinStyle::ModernPop));
  ASSERT_FALSE(strokes.has_value());
  EXPECT_EQ(strokes.error().display(), "guitar bounded preparation: physical meter fragments");
}

TEST(CatalogStrokes, UnconsumedGuitarControlsAreRefusedAndALaneConsumesThem) {
  constexpr const char* kUnconsumed =
      "guitar control: guitar Hold/Shot/SuppressAttacks requires an explicit performed "
      "instruction adapter";
  const VoicingContext context = context_of(BuiltinStyle::ModernPop);
  sequencer::Song held = test::song(
      {chord("c1", "C", 0, kBar), chord("f1", "F", kBar, kBar)}, 2 * kBar,
      {comping(kBeat, 2 * kBeat, kControlHold), comping(kBar + kBeat, kBar + 2 * kBeat, kControlShot)});

  // Passing the song without a lane has to fail, even though its chords and meter can be planned.
  auto refused = plan_catalog_strokes(held, context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), kUnconsumed);

  auto lane = build_guitar_control_lane(held);
  ASSERT_TRUE(lane.has_value()) << lane.error().display();
  // The projected song still needs its lane in the same call. The result has one list per
  // projected chord, and projecting can split a chord, so the count is compared with the projected
  // song and not with the original two chords.
  auto planned = plan_catalog_strokes(lane->projected_song, context, &lane.value());
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  ASSERT_EQ(planned->size(), lane->projected_song.chords.size());
  for (const AuthoredRole& role : flat(planned.value())) {
    for (const sequencer::PlaybackInstruction& control : lane->controls) {
      // Control ranges are half-open, so a stroke exactly on the end tick is allowed. Even a Shot
      // has no authored stroke here, although the score tests expect a strike at its start.
      EXPECT_FALSE(control.start_tick <= role.tick && role.tick < control.end_tick)
          << "stroke at " << role.tick << " inside a control";
    }
  }

  // A lane only consumes the controls it was built from.
  sequencer::Song other = held;
  other.playback_instructions = {comping(0, kBeat, kControlShot)};
  auto other_lane = build_guitar_control_lane(other);
  ASSERT_TRUE(other_lane.has_value());
  // The song carries the Hold and Shot of one lane while the lane passed in was built for a
  // different Shot. The planner must compare the controls and not merely check that a lane is
  // present, and it gives the same error as with no lane.
  auto mismatched = plan_catalog_strokes(lane->projected_song, context, &other_lane.value());
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().display(), kUnconsumed);

  // Silence is a rest, not a control to adapt.
  sequencer::Song silent = held;
  silent.playback_instructions = {comping(kBeat, 2 * kBeat, kControlSilence)};
  EXPECT_TRUE(plan_catalog_strokes(silent, context).has_value());
}

TEST(CatalogStrokes, AltTimeStretchesOrCompressesTheFigure) {
  struct Case {
    const char* name;
    std::uint8_t alt;
    std::uint64_t bars;
  };
  // The lengths are chosen so that the figure fits whole: half time needs two bars for one pass,
  // while double time plays two passes in one bar.
  const Case cases[] = {{"as written", 0, 2}, {"half time", 1, 2}, {"double time", 2, 1}};
  for (const Case& c : cases) {
    // A light swing puts some strokes on odd ticks, which double time rounds up.
    VoicingContext context = context_of(BuiltinStyle::ModernPop, kNoPlayingMode, c.alt);
    // Replaces the straight groove that the helper set, because a straight figure falls on even
    // ticks and would leave the rounding untested.
    context.options.groove_kind = kGuitarGrooveSwing;
    context.options.swing_ratio = 1.3f;
    const std::vector<std::uint64_t> positions =
        figure_positions(context, rhythm::GrooveFeel::swing(1.3f));
    // Guards the test itself: if no position were odd, rounding up and rounding down would agree
    // and the double-time case would prove nothing.
    ASSERT_TRUE(std::any_of(positions.begin(), positions.end(), [](std::uint64_t p) { return p % 2 == 1; }));
    std::set<std::uint64_t> expected;
    for (std::uint64_t p : positions) {
      switch (c.alt) {
        case 0:
          for (std::uint64_t b = 0; b < c.bars; ++b) expected.insert(b * kBar + p);
          break;
        case 1: expected.insert(2 * p); break;  // one figure bar over two bars
        case 2:
          // Adding 1 before halving rounds up. A stroke at 543 moves to 272, and in the second
          // pass, with kBar added first, to (543 + 3840 + 1) / 2 = 2192.
          expected.insert((p + 1) / 2);
          expected.insert((p + kBar + 1) / 2);
          break;
      }
    }
    auto strokes = plan_catalog_strokes(one_chord_song(c.bars * kBar), context);
    ASSERT_TRUE(strokes.has_value()) << c.name << ": " << strokes.error().display();
    EXPECT_EQ(ticks_of(flat(strokes.value())), expected) << c.name;
  }
}

TEST(CatalogStrokes, TripletPulsesOfCompoundBarsLandOnThirds) {
  // 6/8 on the plain clock: two pulses of three eighths.
  const VoicingContext context = context_of(BuiltinStyle::ModernPop);
  std::set<std::uint64_t> expected;
  for (const ExpandedCell& cell : default_figure(context)) {
    const std::uint64_t pulse = cell.position / 4;
    // The figure has four pulses but a 6/8 bar has just two, so the second half of the figure is
    // not played in this one-bar song.
    if (pulse >= 2) continue;
    // The inner division has to round down before it is scaled. Sixteenth 3 gives 3 * 3 / 4 = 2
    // and lands at 1440 * 2 / 3 = 960, not at 1080. Sixteenths 0 and 1 both give 0 and merge in
    // the set.
    expected.insert(pulse * 1440 + 1440 * (3 * (cell.position % 4) / 4) / 3);
  }
  auto strokes = plan_catalog_strokes(one_chord_song(2880, {6, 8}), context);
  ASSERT_TRUE(strokes.has_value()) << strokes.error().display();
  EXPECT_EQ(ticks_of(flat(strokes.value())), expected);
}

TEST(CatalogStrokes, ChartPulsesContinueTheFigureAcrossBars) {
  // 7/8 has three chart pulses: the second bar starts on figure pulse 3.
  VoicingContext context = context_of(BuiltinStyle::ModernPop);
  context.clock_kind = 0;
  context.chart_pulse_revision = 1;
  const std::vector<BarPulse> pulses = chart_bar_pulses(7, 8, 960, {}, 1, 0).value();
  std::set<std::uint64_t> expected;
  for (std::uint64_t bar = 0; bar < 2; ++bar) {
    for (std::size_t k = 0; k < pulses.size(); ++k) {
      // The figure pulse is counted across the whole song and wraps at 4. Bar 1 starts with (3 +
      // 0) % 4 = 3, and its second pulse is back at figure pulse 0.
      const std::uint64_t figure_pulse = (bar * pulses.size() + k) % 4;
      const std::uint64_t length = pulses[k].end_tick - pulses[k].start_tick;
      for (const ExpandedCell& cell : default_figure(context)) {
        if (cell.position / 4 != figure_pulse) continue;
        // A chart pulse is divided into quarters of its own length, even the 1440-tick one made of
        // three eighths, whose sixteenths fall at 0, 360, 720 and 1080. On the plain clock a pulse
        // of that length uses thirds. Multiplying before dividing keeps the values exact.
        expected.insert(bar * 3360 + pulses[k].start_tick + length * (cell.position % 4) / 4);
      }
    }
  }
  auto strokes = plan_catalog_strokes(one_chord_song(2 * 3360, {7, 8}), context);
  ASSERT_TRUE(strokes.has_value()) << strokes.error().display();
  EXPECT_EQ(ticks_of(flat(strokes.value())), expected);
}

TEST(CatalogStrokes, ChartPulsesNeedWholeBarsAndAPlayableMeter) {
  VoicingContext context = context_of(BuiltinStyle::ModernPop);
  context.clock_kind = 0;
  context.chart_pulse_revision = 1;

  // The change to 3/4 comes after two beats of a 4/4 bar and cuts that bar short in the middle of
  // the song, which chart pulses refuse.
  sequencer::Song partial = one_chord_song(2 * kBeat + 3 * kBeat);
  partial.meter_points = {sequencer::MeterPoint{.start_tick = 2 * kBeat, .meter = {3, 4}}};
  auto refused = plan_catalog_strokes(partial, context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "guitar song: new chart-pulse source planning needs a downbeat start and complete "
            "internal bars; captured partial occurrences must use source composition");

  // A short final bar is the end of the song, not a partial bar.
  EXPECT_TRUE(plan_catalog_strokes(one_chord_song(kBar + 2 * kBeat), context).has_value());

  // 1080 * 4 is 4320, exactly one 9/8 bar. The bar is complete, so the refusal is about the meter,
  // and its text is the one chart_bar_pulses gives directly.
  auto unplayable = plan_catalog_strokes(one_chord_song(1080 * 4, {9, 8}), context);
  ASSERT_FALSE(unplayable.has_value());
  EXPECT_EQ(unplayable.error().display(),
            "guitar song: the declared style pulse EvenEighths cannot play written meter "
            "TimeSignature { numerator: 9, denominator: 8 }");
}

TEST(CatalogStrokes, ChordStartsAreAnchoredOrGetAnEntry) {
  const VoicingContext context = context_of(BuiltinStyle::ModernPop, 1);
  const std::vector<std::uint64_t> positions = figure_positions(context);
  // A figure stroke after the first beat, and a short chord just before it.
  const std::uint64_t t = *std::find_if(positions.begin(), positions.end(),
                                        [](std::uint64_t p) { return p > kBeat; });
  const std::uint64_t start = t - 10;
  // The middle chord lasts 20 ticks from start, which puts stroke t in its centre with 10 ticks on
  // either side. The last chord takes what is left of the bar: start + 20 + (kBar - start - 20) =
  // kBar, so the three chords leave no gap.
  const auto song_with = [&](std::vector<sequencer::PlaybackInstruction> instructions) {
    return test::song({chord("c1", "C", 0, start), chord("f1", "F", start, 20),
                       chord("g1", "G", start + 20, kBar - start - 20)},
                      kBar, std::move(instructions));
  };

  auto strokes = plan_catalog_strokes(song_with({}), context);
  ASSERT_TRUE(strokes.has_value()) << strokes.error().display();
  ASSERT_EQ(strokes->size(), 3u);
  // The long first chord anchors its first stroke: mode 1 anchors a positional pick.
  const AuthoredRole& anchor = strokes->at(0).front();
  // Anchoring changes the existing stroke in place: it keeps the tick of the first figure stroke
  // and gains the anchored and entry flags, and no extra stroke is added.
  EXPECT_EQ(anchor.tick, *std::min_element(positions.begin(), positions.end()));
  EXPECT_EQ(anchor.role_type, kRolePositionalString);
  EXPECT_EQ(anchor.position, 0);
  EXPECT_EQ(anchor.up_flag, 0);
  EXPECT_EQ(anchor.anchored, 1);
  EXPECT_EQ(anchor.entry, 1);
  // The short chord ends within the window of its stroke: an entry goes in front.
  const std::vector<AuthoredRole>& short_chord = strokes->at(1);
  ASSERT_EQ(short_chord.size(), 2u);
  // Fields that are not named stay at their defaults, so this also requires position 0, no
  // upstroke and kind 0. The entry sits exactly on the chord start, ten ticks before the figure
  // stroke.
  EXPECT_EQ(short_chord[0],
            (AuthoredRole{.tick = start, .role_type = kRolePositionalString, .anchored = 1, .entry = 1}));
  EXPECT_EQ(short_chord[1].tick, t);

  // Starting inside a guitar instruction, it gets no entry and keeps its stroke as planned.
  auto silenced = plan_catalog_strokes(song_with({comping(start - 5, start + 5, kControlSilence)}),
                                       context);
  ASSERT_TRUE(silenced.has_value()) << silenced.error().display();
  ASSERT_EQ(silenced->at(1).size(), 1u);
  EXPECT_EQ(silenced->at(1)[0], short_chord[1]);

  // A chord with no stroke at all still gets its entry.
  const std::vector<std::vector<AuthoredRole>> gap =
      plan_catalog_strokes(test::song({chord("c1", "C", 0, kBar - 7), chord("f1", "F", kBar - 7, 7)}, kBar),
                           context)
          .value();
  ASSERT_EQ(gap.at(1).size(), 1u);
  EXPECT_EQ(gap[1][0].tick, kBar - 7);
  EXPECT_EQ(gap[1][0].entry, 1);
}

TEST(CatalogStrokes, NoChordHasNoStrokeList) {
  const std::vector<std::vector<AuthoredRole>> strokes =
      plan_catalog_strokes(test::song({chord("c1", "C", 0, kBar), chord("n", "N.C.", kBar, kBar),
                                       chord("g1", "G", 2 * kBar, kBar)},
                                      3 * kBar),
                           context_of(BuiltinStyle::ModernPop))
          .value();
  // The list index counts sounding chords and not entries of the song: strokes[1] belongs to the
  // G, which is the third chord in the song. Indexing by song position would read past the end.
  ASSERT_EQ(strokes.size(), 2u);
  for (const AuthoredRole& r : strokes[0]) EXPECT_LT(r.tick, kBar);
  for (const AuthoredRole& r : strokes[1]) EXPECT_GE(r.tick, 2 * kBar);
  EXPECT_EQ(strokes[1].front().tick, 2 * kBar);
}

TEST(CatalogStrokes, FillsCloseEveryFourthBar) {
  // 3/4 bars: seven eighths of a bar (2520) is off the sixteenth grid, so the
  // closing stroke cannot coincide with a figure stroke.
  constexpr std::uint64_t kThreeFour = 3 * kBeat;
  // 2880 * 7 / 8 = 2520, which is 10.5 sixteenths of 240 ticks and so falls halfway between two
  // grid points.
  constexpr std::uint64_t kClose = kThreeFour * 7 / 8;
  struct Case {
    std::uint8_t mode;
    std::uint8_t role_type;
  };
  for (const Case c : {Case{0, kRoleUpperStrings}, Case{1, kRolePositionalString},
                       Case{kNoPlayingMode, kRoleUpperStrings}}) {
    VoicingContext context = context_of(BuiltinStyle::ModernPop, c.mode);
    context.options.fill = 1.0f;
    const std::vector<AuthoredRole> strokes =
        flat(plan_catalog_strokes(one_chord_song(4 * kThreeFour, {3, 4}), context).value());
    std::vector<AuthoredRole> closing;
    for (const AuthoredRole& r : strokes) {
      // Looks at this position in all four bars, so a count of one together with the tick 3 * 2880
      // + 2520 = 11160 shows that the first three bars have no closing stroke.
      if (r.tick % kThreeFour == kClose) closing.push_back(r);
    }
    ASSERT_EQ(closing.size(), 1u) << "mode " << int{c.mode};
    // Unnamed fields have to be at their defaults, so the closing stroke is neither anchored nor
    // an entry. Only the role type depends on the mode; position 5, upstroke and kind 1 are common
    // to the three cases.
    EXPECT_EQ(closing[0], (AuthoredRole{.tick = 3 * kThreeFour + kClose,
                                        .role_type = c.role_type,
                                        .position = 5,
                                        .up_flag = 1,
                                        .kind = 1}))
        << "mode " << int{c.mode};

    // The same context without fill must lose the closing stroke, which ties it to the fill
    // setting and not to the figure.
    context.options.fill = 0.0f;
    for (const AuthoredRole& r :
         flat(plan_catalog_strokes(one_chord_song(4 * kThreeFour, {3, 4}), context).value())) {
      EXPECT_NE(r.tick % kThreeFour, kClose);
    }
  }
}

TEST(CatalogStrokes, ModeTwoFillsTurnWeakCellsOfTheLastPulsesIntoUpstrokes) {
  VoicingContext context = context_of(BuiltinStyle::ModernPop, 2);
  context.options.fill = 1.0f;
  const std::vector<AuthoredRole> strokes =
      flat(plan_catalog_strokes(one_chord_song(4 * kBar), context).value());
  bool some_fill = false;
  for (const AuthoredRole& r : strokes) {
    // The last two beats of the fourth bar, from 3 * 3840 + 1920 = 13440. Everything earlier must
    // keep kind 0, including the same beats of the first three bars.
    const bool fill_pulses = r.tick >= 3 * kBar + 2 * kBeat;
    const bool expect_fill = fill_pulses && r.entry == 0;
    EXPECT_EQ(r.kind, expect_fill ? 1 : 0) << r.tick;
    if (expect_fill) {
      EXPECT_EQ(r.role_type, kRoleUpperStrings) << r.tick;
      some_fill = true;
    }
  }
  // If the figure had no strokes in those two beats, the loop would pass without having seen a
  // fill; this rules that out.
  EXPECT_TRUE(some_fill);
}

TEST(CatalogStrokes, StrongModesPlayTurnaroundPulsesAtTheSongEnd) {
  // Two bars: the second ends the song, so its last two pulses are the
  // turnaround; under double time only the second walk of the bar is.
  struct Case {
    const char* name;
    std::uint8_t alt;
    std::uint64_t length;
    std::uint64_t fill_from;
    std::uint64_t plain_before;
  };
  // As written, the last two pulses start at 3840 + 1920 = 5760. In double time a pulse lasts 480
  // ticks, so the last two of the second pass take up one beat, from 3840 - 960 = 2880.
  const Case cases[] = {
      {"as written", 0, 2 * kBar, kBar + 2 * kBeat, kBar + 2 * kBeat},
      {"double time", 2, kBar, kBar - kBeat, kBar - kBeat},
  };
  for (const Case& c : cases) {
    VoicingContext context = context_of(BuiltinStyle::ModernPop, 4, c.alt);
    context.options.fill = 1.0f;
    const std::vector<AuthoredRole> strokes =
        flat(plan_catalog_strokes(one_chord_song(c.length), context).value());
    bool turnaround = false;
    for (const AuthoredRole& r : strokes) {
      if (r.tick < c.plain_before) {
        EXPECT_EQ(r.kind, 0) << c.name << " " << r.tick;
      }
      // Every stroke from here to the end must be a fill, not just one of them. The flag then
      // makes sure that there was at least one stroke to check.
      if (r.tick >= c.fill_from) {
        EXPECT_EQ(r.kind, 1) << c.name << " " << r.tick;
        turnaround = true;
      }
    }
    EXPECT_TRUE(turnaround) << c.name;
  }
}

TEST(CatalogStrokes, OneStrokePerTickSortedWithinEachChord) {
  VoicingContext context = context_of(BuiltinStyle::Funk, 4);
  // A partial fill, a swing and two long chords together give figure strokes, fills and entries
  // several chances to meet on one tick.
  context.options.fill = 0.7f;
  context.options.seed = 0x5eed;
  context.options.groove_kind = 1;
  context.options.swing_ratio = 1.6f;
  const auto strokes =
      plan_catalog_strokes(test::song({chord("c1", "C", 0, 3 * kBar), chord("f1", "F", 3 * kBar, 5 * kBar)},
                                      8 * kBar),
                           context)
          .value();
  ASSERT_EQ(strokes.size(), 2u);
  for (const auto& roles : strokes) {
    ASSERT_FALSE(roles.empty());
    EXPECT_EQ(roles.front().entry, 1);
    // The strict comparison covers two rules at once: ticks rise within a chord, and two strokes
    // never share a tick. Nothing is compared across the chord boundary.
    for (std::size_t k = 1; k < roles.size(); ++k) EXPECT_LT(roles[k - 1].tick, roles[k].tick);
  }
}

}  // namespace
}  // namespace velloran::arranger
