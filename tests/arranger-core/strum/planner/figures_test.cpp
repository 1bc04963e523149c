/*
 * Checks how one bar of guitar gets its strum or pick cells, from packing single table cells up to
 * the choice between authored, default and seeded figures. The context builders feed a style, a
 * playing mode and a pattern code to the planner, and whole figures are compared, so cell order
 * counts as much as content. The bar tests build their expectations from default_figure and
 * figure_cells, which earlier tests pin to literal cells; when those break, read the earlier
 * failures first. The last two tests check which strings a gesture may sound and what a change of
 * hand shape costs.
 */
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/pattern_overrides.hpp"
#include "arranger-core/strum/planner/catalog/roles/style_picking.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExpandedCell and outside the unnamed one. The int{} conversions matter because a std::uint8_t
// would print as a character. cell(6, 3, 3, "U") prints as 6:3/3U.
void PrintTo(const ExpandedCell& c, std::ostream* os) {
  *os << int{c.position} << ":" << int{c.stroke_code} << "/" << int{c.string_code}
      << (c.up_flag ? "U" : "") << (c.accent ? "A" : "") << (c.strong ? "S" : "");
}

namespace {

// Cells written as in the figure tables: position:stroke[/string] and marks.
ExpandedCell cell(std::uint8_t position, std::uint8_t stroke, std::uint8_t string = 0,
                  const char* marks = "") {
  const std::string m = marks;
  auto has = [&](char c) { return m.find(c) != std::string::npos ? std::uint8_t{1} : std::uint8_t{0}; };
  // The aggregate order differs from the parameter order: the three flags lead and position comes
  // last. All of them are small integers, so a swapped pair would still compile. cell(2, 1, 0,
  // "UAS") becomes {1, 1, 1, 1, 0, 2}.
  return {has('U'), has('A'), has('S'), stroke, string, position};
}

VoicingContext context_of(BuiltinStyle style, std::uint8_t playing_mode, std::uint64_t seed = 0) {
  VoicingContext context;
  context.style_manifest = test::builtin(style);
  context.options.playing_mode = playing_mode;
  context.options.seed = seed;
  // The pattern code is derived from the manifest, as the catalog setup does, so the two agree
  // here. The manifest must be in place before this call.
  context.pattern_code = guitar_family_of(context.style_manifest).value();
  return context;
}

// A style of its own genre, with the given pattern code.
VoicingContext other_context(std::uint8_t pattern_code, std::uint8_t playing_mode) {
  VoicingContext context;
  context.style_manifest = compatibility_style_manifests()[0];
  context.options.playing_mode = playing_mode;
  // Set by hand, independently of the manifest, so a test can pair this genre with whichever code
  // it wants to probe.
  context.pattern_code = pattern_code;
  return context;
}

// In the first word the lowest byte is the up flag, then accent, strong, and the stroke on top;
// the second word is position * 256 + string. For {6, 6}, position 6 has bit 1 set, giving up = 1,
// and string 6 turns stroke 3 into 4: 0x04000001 and 1542. Positions 0 and 8 carry accent and
// strong instead.
TEST(FigureCellCodes, PackMarksStrokeAndPlacement) {
  const std::vector<FigureCell> cells = {{0, 0}, {6, 6}, {10, 3}, {8, 5}, {3, 6}};
  const std::vector<FigureCellCode> expected = {
      {0x03010100u, 0}, {0x04000001u, 6 * 256 + 6}, {0x03000001u, 10 * 256 + 3},
      {0x03010100u, 8 * 256 + 5}, {0x04000001u, 3 * 256 + 6}};
  EXPECT_EQ(figure_cell_codes(cells), expected);
}

TEST(CatalogDraw, IsTheSplitMixOutputOfTheKeyedIndex) {
  // SplitMix64 seeded with 0 first yields 0xe220a8397b1dcdaf.
  EXPECT_EQ(catalog_uniform(0, 0), 0.0);
  // Dropping 11 bits leaves 53, exactly what a double's significand holds, and scaling by 2^-53
  // puts the draw in [0, 1), here about 0.883. The next check shows that a key equal to
  // SplitMix64's increment at index 0 lands on the same state as key 0 at index 1.
  EXPECT_EQ(catalog_uniform(0, 1), static_cast<double>(0xe220a8397b1dcdafULL >> 11) * 0x1.0p-53);
  EXPECT_EQ(catalog_uniform(0x9e3779b97f4a7c15ULL, 0), catalog_uniform(0, 1));
}

// The pattern code alone can't decide the family: Ballad and ModernPop both have code 0 but expect
// 12 and 0, and NeoSoul and Cinematic both have code 8 but expect 15 and 14. The code decides
// where the genre has no override, as the two other_context checks show.
TEST(FigureFamily, GenreOverridesThenPatternCode) {
  struct Case {
    BuiltinStyle style;
    std::uint8_t family;
  };
  const Case cases[] = {
      {BuiltinStyle::Ballad, 12},   {BuiltinStyle::GarageRock, 9}, {BuiltinStyle::BluesRock, 2},
      {BuiltinStyle::Motown, 15},   {BuiltinStyle::NeoSoul, 15},   {BuiltinStyle::Americana, 1},
      {BuiltinStyle::FolkRock, 1},  {BuiltinStyle::DrumAndBass, 8}, {BuiltinStyle::ModernPop, 0},
      {BuiltinStyle::Country, 1},   {BuiltinStyle::HardRock, 9},   {BuiltinStyle::Cinematic, 14},
      {BuiltinStyle::Bluegrass, 13}, {BuiltinStyle::World, 6},     {BuiltinStyle::Trap, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(figure_family_of(context_of(c.style, 4)), c.family)
        << builtin_style_id(c.style);
  }
  EXPECT_EQ(figure_family_of(other_context(15, 4)), 9);
  EXPECT_EQ(figure_family_of(other_context(16, 4)), 10);
}

// The arguments after the context are the table choice, 1 or 2, and whether the bar is a
// turnaround. In the strummed tables the up flag goes with stroke 1 and not with the position:
// funk's cell at 14 has stroke 2 and no up flag, though 14 has bit 1 set.
TEST(FigureCells, StrummedAndPickedTablesExpand) {
  // Family 0 (pop), strummed in even modes, picked in odd ones.
  EXPECT_EQ(figure_cells(context_of(BuiltinStyle::ModernPop, 4), 1, false),
            (StrumFigure{cell(0, 0, 0, "AS"), cell(4, 0), cell(6, 1, 0, "U"), cell(10, 1, 0, "U"),
                         cell(12, 0), cell(14, 1, 0, "U")}));
  // Position 4 is strong in a turnaround only.
  EXPECT_EQ(figure_cells(context_of(BuiltinStyle::ModernPop, 6), 1, true),
            (StrumFigure{cell(0, 0, 0, "AS"), cell(2, 1, 0, "U"), cell(4, 2, 0, "AS"),
                         cell(6, 1, 0, "U")}));
  // Picks: the up flag is bit 1 of the position, a pick on string 6 is stroke 4.
  EXPECT_EQ(figure_cells(context_of(BuiltinStyle::ModernPop, 5), 1, false),
            (StrumFigure{cell(0, 3, 0, "AS"), cell(2, 3, 2, "U"), cell(4, 3, 4), cell(6, 3, 3, "U"),
                         cell(8, 4, 6, "AS"), cell(10, 3, 3, "U"), cell(12, 3, 5),
                         cell(14, 3, 4, "U")}));
  // Families 3 and 5 mark their off-beat eighths strong.
  EXPECT_EQ(figure_cells(context_of(BuiltinStyle::Funk, 4), 2, false),
            (StrumFigure{cell(2, 1, 0, "UAS"), cell(5, 2), cell(10, 1, 0, "UAS"), cell(14, 2, 0, "AS")}));
  EXPECT_EQ(figure_cells(context_of(BuiltinStyle::World, 7), 2, true),
            (StrumFigure{cell(0, 4, 6, "AS"), cell(2, 3, 3, "U"), cell(6, 3, 5, "U")}));
}

// No mode, mode 0, an out-of-range mode such as 200 and mode 6 all leave the genre's figure as it
// is. Only the positions and marks survive in the picked modes, where each stroke becomes 3 and
// strings are dealt out in turn.
TEST(DefaultFigure, FollowsThePlayingMode) {
  const StrumFigure pop = {cell(0, 0, 0, "AS"), cell(3, 1, 0, "U"), cell(4, 0), cell(8, 0, 0, "AS"),
                           cell(10, 1, 0, "U"), cell(14, 1, 0, "U")};
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::ModernPop, kNoPlayingMode)), pop);
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::ModernPop, 0)), pop);
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::ModernPop, 200)), pop);
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::ModernPop, 6)), pop);

  // Mode 1 plays the pattern code's arpeggio (funk's code 3 takes the second).
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::Funk, 1)),
            (StrumFigure{cell(2, 3, 0, "AS"), cell(4, 3, 2), cell(6, 3, 5), cell(10, 3, 3, "AS"),
                         cell(12, 3, 4), cell(14, 3, 1)}));

  // Modes 2 and 4: folk turns its middle strum into a bass pick.
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::Folk, 2)),
            (StrumFigure{cell(0, 3, 0, "AS"), cell(4, 1, 0, "U"), cell(8, 3, 0, "AS"),
                         cell(12, 1, 0, "U"), cell(14, 3, 5)}));

  // Modes 3, 5 and 7 pick every cell on the genre's string order.
  const StrumFigure picked_pop = {cell(0, 3, 0, "AS"), cell(3, 3, 3, "U"), cell(4, 3, 2),
                                  cell(8, 3, 1, "AS"), cell(10, 3, 5, "U"), cell(14, 3, 3, "U")};
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::ModernPop, 3)), picked_pop);
  EXPECT_EQ(default_figure(context_of(BuiltinStyle::ModernPop, 7)), picked_pop);
}

// The string order is indexed modulo its length: cells 0 to 7 use 0, 5, 3, 5, 1, 3, 4, 5, and
// cells 8 to 10 start again with 0, 5, 3.
TEST(DefaultFigure, AnOtherGenreBorrowsItsPatternCodeAndTheOrderWraps) {
  // Code 9 plays synth-pop's eleven cells over an eight-string order.
  const StrumFigure figure = default_figure(other_context(9, 5));
  const std::vector<std::uint8_t> strings = {0, 5, 3, 5, 1, 3, 4, 5, 0, 5, 3};
  ASSERT_EQ(figure.size(), strings.size());
  for (std::size_t i = 0; i < figure.size(); ++i) {
    EXPECT_EQ(figure[i].string_code, strings[i]) << i;
    EXPECT_EQ(figure[i].stroke_code, 3) << i;
  }
  EXPECT_EQ(figure[8].position, 11);
  // Modes 2 and 4 leave a genre of its own unchanged.
  EXPECT_EQ(default_figure(other_context(5, 2)), default_figure(other_context(5, 0)));
  // Folk also has code 5, yet its bass pick in mode 2 does not appear here: the borrowed figure
  // comes from the code, while that change depends on the genre.
  EXPECT_EQ(default_figure(other_context(5, 0)), default_figure(context_of(BuiltinStyle::Country, 0)));
}

// The draw is keyed by bar / 4, so x = floor(u * 3), in 0..2, holds for four bars, and bar parity
// then shifts the choice. With x = 2, even bars take c = 2, table 2, and odd bars wrap to c = 0,
// the default figure. Turnarounds have no default choice, so remainders 0 and 1 both give table 1:
// the same odd bar has t = 3 and uses table 1.
TEST(BarFigure, FourBarsShareOneDrawAndParityMovesTheChoice) {
  for (std::uint64_t seed : {0ull, 1ull, 0xdeadbeefull, 0x56454C4C4F52414Eull}) {
    const VoicingContext context = context_of(BuiltinStyle::ClassicRock, 4, seed);
    for (std::uint64_t group : {0ull, 4ull, 40ull}) {
      const double u = catalog_uniform(seed ^ 0x23ab19a8000000ULL, group / 4);
      const auto x = static_cast<std::uint64_t>(u * 3.0);
      for (std::uint64_t bar = group; bar < group + 4; ++bar) {
        const std::uint64_t c = (bar % 2 + x) % 3;
        const StrumFigure expected =
            c == 0 ? default_figure(context) : figure_cells(context, static_cast<std::uint8_t>(c), false);
        EXPECT_EQ(draw_bar_figure(context, bar), expected) << seed << " bar " << bar;
        const std::uint64_t t = bar % 2 + x;
        EXPECT_EQ(draw_turnaround_figure(context, bar), figure_cells(context, t % 3 <= 1 ? 1 : 2, true))
            << seed << " bar " << bar;
      }
    }
  }
}

TEST(BarFigure, AuthoredPatternsComeFirstInTheTopModes) {
  const VoicingContext rock = context_of(BuiltinStyle::ClassicRock, 6);
  const StrumFigure c = {cell(0, 0, 0, "AS"), cell(4, 0, 0, "AS"), cell(6, 2), cell(8, 0, 0, "AS"),
                         cell(14, 0)};
  const StrumFigure d = {cell(0, 0, 0, "AS"), cell(4, 0, 0, "AS"), cell(7, 1, 0, "U"),
                         cell(8, 0, 0, "AS"), cell(12, 2)};
  // Six bars show the patterns alternating by parity alone, with no four-bar grouping: an authored
  // pattern bypasses the seeded draw.
  for (std::uint64_t bar = 0; bar < 6; ++bar) {
    EXPECT_EQ(draw_bar_figure(rock, bar), bar % 2 == 0 ? c : d) << bar;
  }
  // Folk in mode 7 has no override: the seeded choice of its picked tables.
  const VoicingContext folk = context_of(BuiltinStyle::Folk, 7, 9);
  // Same style and seed in another odd mode. Both modes read the picked tables, so without an
  // override the two must agree in every bar.
  const VoicingContext folk5 = context_of(BuiltinStyle::Folk, 5, 9);
  for (std::uint64_t bar = 0; bar < 8; ++bar) {
    EXPECT_FALSE(authored_pattern_override(folk, bar).has_value());
    EXPECT_EQ(draw_bar_figure(folk, bar), draw_bar_figure(folk5, bar)) << bar;
  }
}

// Three outcomes have to be told apart: an authored pattern, the default figure returned as an
// override, and no value, which leaves the bar to the seeded draw. Returning the default is
// therefore not the same as returning nothing. Salsa gives the default on even bars and an
// authored pattern on odd ones.
TEST(PatternOverride, ByModeGenreAndBarParity) {
  const StrumFigure a = {cell(0, 0, 0, "AS"), cell(3, 1, 0, "U"), cell(6, 2, 0, "AS"),
                         cell(10, 1, 0, "U"), cell(12, 0, 0, "AS")};
  const StrumFigure j = {cell(2, 1, 0, "UAS"), cell(6, 2, 0, "AS"), cell(10, 1, 0, "UAS"),
                         cell(14, 2, 0, "AS")};
  const StrumFigure l = {cell(2, 2, 0, "AS"), cell(4, 1, 0, "U"), cell(8, 2, 0, "AS"),
                         cell(10, 1, 0, "U"), cell(14, 2, 0, "AS")};
  struct Case {
    VoicingContext context;
    std::optional<StrumFigure> even;
    std::optional<StrumFigure> odd;
  };
  const VoicingContext salsa = context_of(BuiltinStyle::Salsa, 6);
  const VoicingContext world = context_of(BuiltinStyle::World, 6);
  const VoicingContext pop7 = context_of(BuiltinStyle::ModernPop, 7);
  const Case cases[] = {
      {context_of(BuiltinStyle::ModernPop, 6), a, std::nullopt},
      {context_of(BuiltinStyle::Reggae, 6), j, j},
      {salsa, default_figure(salsa), l},
      {world, default_figure(world), std::nullopt},
      {other_context(0, 6), std::nullopt, std::nullopt},
      {pop7, default_figure(pop7), std::nullopt},
      {context_of(BuiltinStyle::Ambient, 7), std::nullopt, std::nullopt},
      {other_context(0, 7), std::nullopt, std::nullopt},
      {context_of(BuiltinStyle::Reggae, 5), std::nullopt, std::nullopt},
      {context_of(BuiltinStyle::Reggae, kNoPlayingMode), std::nullopt, std::nullopt},
  };
  // Bars 10 and 11 stand for the two parities.
  for (const Case& c : cases) {
    const std::string name = c.context.style_manifest.style_id.text + " mode " +
                             std::to_string(c.context.options.playing_mode);
    EXPECT_EQ(authored_pattern_override(c.context, 10), c.even) << name;
    EXPECT_EQ(authored_pattern_override(c.context, 11), c.odd) << name;
  }
}

HarmonicSpan span_of(std::array<int, 6> frets, std::array<int, 6> pitches) {
  HarmonicSpan span;
  for (std::size_t s = 0; s < 6; ++s) {
    // A negative fret means a muted string; its pitch keeps the default value and the -1 in the
    // pitch table is never converted. Index 0 is the lowest-pitched string in the shapes below.
    if (frets[s] < 0) {
      span.frets[s] = fret::StringState::muted();
    } else {
      span.frets[s] = frets[s] == 0 ? fret::StringState::open()
                                    : fret::StringState::fretted(static_cast<std::uint8_t>(frets[s]));
      span.pitches[s] = static_cast<std::uint8_t>(pitches[s]);
    }
  }
  return span;
}

// Even modes measure contiguity along the gesture, not by string number: {1, 3, 4} passes inside
// {0, 1, 3, 4} because string 2 isn't part of the gesture, while {1, 3} fails inside the full
// sweep. A single string needs a family with bass picks, and must either open the gesture or hold
// the bass role. For E major that role is string 1, since 47 is 40 + 7.
TEST(FigureAdmitsStrings, MembershipByModeAndFamily) {
  // E major: E2 B2 E3 G#3 B3 E4. The bass role picks the fifth B2 on string 1.
  const HarmonicSpan e = span_of({0, 2, 2, 1, 0, 0}, {40, 47, 52, 56, 59, 64});
  const VoicingContext rock4 = context_of(BuiltinStyle::GarageRock, 4);  // family 9
  const VoicingContext pop4 = context_of(BuiltinStyle::ModernPop, 4);    // family 0
  const VoicingContext pop5 = context_of(BuiltinStyle::ModernPop, 5);
  const std::vector<std::uint8_t> down = {0, 1, 2, 3, 4, 5};
  const std::vector<std::uint8_t> up = {5, 4, 3, 2, 1, 0};
  struct Case {
    const char* name;
    const VoicingContext* context;
    std::vector<std::uint8_t> gesture;
    std::vector<std::uint8_t> expected;
    bool admitted;
  };
  const VoicingContext pop2 = context_of(BuiltinStyle::ModernPop, 2);
  const Case cases[] = {
      {"not a strong mode", &pop2, down, {0}, false},
      {"nothing expected", &rock4, down, {}, false},
      {"odd mode: one string", &pop5, {3}, {3}, true},
      {"odd mode: two strings", &pop5, down, {3, 4}, false},
      {"odd mode: missing string", &pop5, {2}, {3}, false},
      {"even mode: contiguous run", &pop4, down, {2, 3, 4}, true},
      {"even mode: run out of order", &pop4, up, {2, 3, 4}, false},
      {"even mode: run with a gap", &pop4, {0, 1, 3, 4}, {1, 3, 4}, true},
      {"even mode: broken run", &pop4, down, {1, 3}, false},
      {"single string in a family without bass picks", &pop4, down, {0}, false},
      {"single first string", &rock4, {2, 3, 4}, {2}, true},
      {"single bass-role string", &rock4, down, {1}, true},
      {"single other string", &rock4, down, {2}, false},
      {"lowest string when the bass role picks another", &rock4, {2, 1, 0}, {0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(figure_admits_strings(*c.context, e, c.gesture, c.expected), c.admitted) << c.name;
  }
  // Without an octave or fifth above it, the bass role is the lowest string.
  const HarmonicSpan sparse = span_of({-1, 3, 2, 0, 1, 0}, {-1, 48, 52, 55, 60, 64});  // C: C3 E3 G3 C4 E4
  EXPECT_TRUE(figure_admits_strings(rock4, sparse, std::vector<std::uint8_t>{3, 2, 1}, std::vector<std::uint8_t>{3}));
  // String 3 doesn't open this gesture, so it passes on the bass role alone: its 55 is a fifth
  // above the lowest 48.
  EXPECT_TRUE(figure_admits_strings(rock4, sparse, std::vector<std::uint8_t>{5, 4, 3, 2, 1}, std::vector<std::uint8_t>{3}));
  // Only 48 and 52 sound, neither a fifth nor an octave apart, so the role falls back to string 1,
  // which comes last in the gesture.
  const HarmonicSpan no_fifth = span_of({-1, 3, 2, -1, -1, -1}, {-1, 48, 52, -1, -1, -1});
  EXPECT_TRUE(figure_admits_strings(rock4, no_fifth, std::vector<std::uint8_t>{2, 1}, std::vector<std::uint8_t>{1}));
}

// The cost holds the total, the shift in frets and the finger changes. A string that gains or
// loses a finger counts 1, and one that moves to another fret counts 2. The barre F thus has 2 + 3
// = 5 changes and costs 8 * 5 + 10 = 50. The base is charged only if something changes, and coming
// from an all-open shape adds no shift.
TEST(HandPreparationCost, CountsShiftFingerChangesAndBase) {
  GuitarPlannerOptions options;
  options.hand_shift_per_fret = 20;
  options.finger_change = 8;
  options.base_preparation = 10;
  auto states = [](std::array<int, 6> frets) {
    fret::StringStates s;
    for (std::size_t i = 0; i < 6; ++i) {
      s[i] = frets[i] < 0    ? fret::StringState::muted()
             : frets[i] == 0 ? fret::StringState::open()
                             : fret::StringState::fretted(static_cast<std::uint8_t>(frets[i]));
    }
    return s;
  };
  struct Case {
    const char* name;
    std::array<int, 6> from;
    std::array<int, 6> to;
    HandPreparationCost cost;
  };
  const Case cases[] = {
      {"same shape", {-1, 3, 2, 0, 1, 0}, {-1, 3, 2, 0, 1, 0}, {0, 0, 0}},
      {"open and muted strings may change freely", {-1, 3, 2, 0, 1, 0}, {0, 3, 2, -1, 1, -1}, {0, 0, 0}},
      // C to Am: the index stays on fret 1; two fingers move.
      {"C to Am", {-1, 3, 2, 0, 1, 0}, {-1, 0, 2, 2, 1, 0}, {20 * 0 + 8 * 2 + 10, 0, 2}},
      // C to a barre F: one string changes fret, three gain a finger.
      {"C to F", {-1, 3, 2, 0, 1, 0}, {1, 3, 3, 2, 1, 1}, {20 * 0 + 8 * 5 + 10, 0, 5}},
      {"shift by three frets", {-1, 3, 5, 5, 4, 3}, {-1, 6, 8, 8, 7, 6}, {20 * 3 + 8 * 10 + 10, 3, 10}},
      {"from an open shape", {0, 0, 0, 0, 0, 0}, {-1, 3, 2, 0, 1, 0}, {8 * 3 + 10, 0, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hand_preparation_cost(options, states(c.from), states(c.to)), c.cost) << c.name;
  }
}

}  // namespace
}  // namespace velloran::arranger
