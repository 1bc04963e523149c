/*
 * Feeds chart text and a tempo to parse_chart_grid and checks the resulting chords, their place in
 * ticks and the song's length, or the exact refusal text. Most inputs are rows of one table that
 * share a single test body, which takes the refusal branch when a row lists no chords. Two
 * separate tests cover symbols whose error text is not fixed here. A bar is 3840 ticks throughout.
 */
#include "player-core/chart/chart_grid.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::player {
namespace {

struct ChordAt {
  std::string id;
  std::string symbol;
  std::uint64_t start;
  std::uint64_t length;
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct GridCase {
  const char* name;
  std::string text;
  std::uint16_t bpm;
  std::vector<ChordAt> chords;  // empty: `error` is expected
  std::string error;
};

// Puts bar lines only between bars: 3 gives "C | C | C", and 0 gives an empty text.
std::string repeat_bars(std::size_t bars) {
  std::string text;
  for (std::size_t i = 0; i < bars; ++i) text += i == 0 ? "C" : " | C";
  return text;
}

class ChartGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(ChartGrid, BuildsTheSongOrRefusesWithItsText) {
  const GridCase& c = GetParam();
  const auto song = parse_chart_grid(c.text, c.bpm);
  if (c.chords.empty()) {
    ASSERT_FALSE(song.has_value());
    EXPECT_EQ(song.error(), c.error);
    // A refused chart has no song, so the checks below must not be reached.
    return;
  }
  ASSERT_TRUE(song.has_value()) << song.error();
  EXPECT_EQ(song->title, "Accompaniment");
  EXPECT_EQ(song->tempo_bpm, static_cast<float>(c.bpm));
  // Must stop the test on a mismatch, since the loop indexes both lists by the same count.
  ASSERT_EQ(song->chords.size(), c.chords.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < c.chords.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(song->chords[i].id, c.chords[i].id);
    EXPECT_EQ(song->chords[i].symbol, c.chords[i].symbol);
    EXPECT_EQ(song->chords[i].start_tick, c.chords[i].start);
    EXPECT_EQ(song->chords[i].length_ticks, c.chords[i].length);
    total += c.chords[i].length;
  }
  // The song and its only section must both span the sum of the chord lengths, so neither may end
  // before or after the last chord.
  EXPECT_EQ(song->length_ticks, total);
  ASSERT_EQ(song->sections.size(), 1u);
  EXPECT_EQ(song->sections[0].end_tick - song->sections[0].start_tick, total);
}

// Counterpart of repeat_bars: chord i starts at i * 3840, so 32 bars end at tick 122880.
std::vector<ChordAt> whole_bars(std::size_t count) {
  std::vector<ChordAt> chords;
  for (std::size_t i = 0; i < count; ++i) chords.push_back({"chord-" + std::to_string(i + 1), "C", i * 3840, 3840});
  return chords;
}

// Without any bar line each word fills a bar, so "C F G" is three bars; with bar lines the words
// share one, and "|C F G|" splits into 1920, 960 and 960. Limits are tried from both sides where
// it matters: 32 and 33 bars, 39 and 40 BPM, 220 and 221 BPM. The 2049 spaces get the length text,
// not the one for a blank chart, so size is checked before content.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartGrid,
    ::testing::Values(
        GridCase{"DefaultChart", "Cmaj7 | Am7 | Dm7 G7 | Cmaj7", 82,
                 {{"chord-1", "Cmaj7", 0, 3840},
                  {"chord-2", "Am7", 3840, 3840},
                  {"chord-3", "Dm7", 7680, 1920},
                  {"chord-4", "G7", 9600, 1920},
                  {"chord-5", "Cmaj7", 11520, 3840}},
                 ""},
        GridCase{"WordsWithoutBarLines",
                 "C F G C",
                 100,
                 {{"chord-1", "C", 0, 3840}, {"chord-2", "F", 3840, 3840}, {"chord-3", "G", 7680, 3840},
                  {"chord-4", "C", 11520, 3840}},
                 ""},
        GridCase{"OuterBarLinesDropped", "| C | G |", 100, {{"chord-1", "C", 0, 3840}, {"chord-2", "G", 3840, 3840}}, ""},
        GridCase{"ThreeChordBar", "C F G", 100, {{"chord-1", "C", 0, 3840}, {"chord-2", "F", 3840, 3840}, {"chord-3", "G", 7680, 3840}}, ""},
        GridCase{"ThreeChordsInOneBar", "|C F G|", 100,
                 {{"chord-1", "C", 0, 1920}, {"chord-2", "F", 1920, 960}, {"chord-3", "G", 2880, 960}}, ""},
        GridCase{"UnicodeSpacesSeparate", "C\u3000G\u00A0| F", 120,
                 {{"chord-1", "C", 0, 1920}, {"chord-2", "G", 1920, 1920}, {"chord-3", "F", 3840, 3840}}, ""},
        GridCase{"ThirtyTwoBars", repeat_bars(32), 120, whole_bars(32), ""},
        GridCase{"SlowestAndFastest40", "C", 40, {{"chord-1", "C", 0, 3840}}, ""},
        GridCase{"Fastest220", "C", 220, {{"chord-1", "C", 0, 3840}}, ""},
        GridCase{"EmptyBarBetweenTwo", "C || G", 100, {}, "Enter one to four chords per bar"},
        GridCase{"OnlyABarLine", "|", 100, {}, "Enter one to four chords per bar"},
        GridCase{"FiveInOneBar", "| C D E F G |", 100, {}, "Enter one to four chords per bar"},
        GridCase{"ThirtyThreeBars", repeat_bars(33), 100, {}, "Too many measures"},
        GridCase{"OnlyWhiteSpace", " \t\n ", 100, {}, "Enter a chord progression"},
        GridCase{"Bpm39", "C", 39, {}, "Outside the supported tempo or chart length"},
        GridCase{"Bpm221", "C", 221, {}, "Outside the supported tempo or chart length"},
        GridCase{"TextOver2048Bytes", std::string(2049, ' ') , 100, {}, "Outside the supported tempo or chart length"},
        GridCase{"SymbolOf49Bytes", std::string("C").append(48, '7'), 100, {}, "Chord symbol is too long"}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

TEST(ChartGridChords, AnUnparsableSymbolCarriesTheChordParsersText) {
  const auto song = parse_chart_grid("C | Hmaj", 100);
  ASSERT_FALSE(song.has_value());
  // Finding the prefix at position 0 means the text starts with it. The next check wants something
  // after it, without fixing the chord parser's wording.
  EXPECT_EQ(song.error().rfind("invalid chord: ", 0), 0u) << song.error();
  EXPECT_GT(song.error().size(), std::string("invalid chord: ").size());
}

TEST(ChartGridChords, A48ByteSymbolIsMeasuredNotRefused) {
  // The 47 spaces after the C are separators and do not count towards the symbol.
  const auto song = parse_chart_grid(std::string("C").append(47, ' ').append("|G"), 100);
  ASSERT_TRUE(song.has_value()) << song.error();
  const auto long_symbol = parse_chart_grid(std::string(48, 'C'), 100);
  ASSERT_FALSE(long_symbol.has_value());
  // Forty-eight bytes without a space are still within the limit, as 49 is the first length
  // refused for size. This symbol must therefore fail for another reason.
  EXPECT_NE(long_symbol.error(), "Chord symbol is too long");
}

}  // namespace
}  // namespace velloran::player
