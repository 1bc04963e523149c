/*
 * Reads chord symbols into a root, intervals and a bass, and writes them back in one canonical
 * spelling. Two grammars share the work: the basic one maps a suffix to a ChordQuality, the
 * formula one resolves aliases and looks the suffix up in a larger table. Parsing tries the basic
 * grammar first and falls back to normalization, while normalization tries the formulas first and
 * falls back to the basic grammar. Both build their symbol with format_slash_chord, and chord
 * tones leave as pitch classes through transpose_pitch_classes. The tables are constant, so calls
 * share no changing state.
 */
#include "harmony-core/note/chord.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"

namespace velloran::harmony {
namespace {

// Interval lists are written as text so that the tables read like a chord
// book; they are parsed at compile time.
struct IntervalList {
  // Eight slots cover the longest rows, which have seven notes. Slots past size stay 0 and are not
  // notes, so readers must go by size and not by the array's length.
  std::array<std::uint8_t, 8> values{};
  std::size_t size = 0;
};

// Reads decimal numbers separated by blanks: "0 4 10" gives the values 0, 4, 10 and size 3. The
// text may hold only digits and blanks, since characters are not checked. A ninth number would
// index past the array, which stops the build because this runs at compile time.
consteval IntervalList parse_intervals(std::string_view text) {
  IntervalList list;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Trailing blanks end up here. Without the break, a value of 0 would be appended as if it were
    // another root.
    if (i == text.size()) break;
    unsigned value = 0;
    while (i < text.size() && text[i] != ' ') value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    list.values[list.size++] = static_cast<std::uint8_t>(value);
  }
  return list;
}

struct QualityRow {
  std::string_view name;
  std::string_view suffix;
  // Semitones above the root, not folded into one octave: a ninth is 14 here and becomes 2 only in
  // transpose_pitch_classes.
  IntervalList intervals;
  IntervalList voicing;  // empty: every interval
};

#define VL_QUALITY(name, suffix, intervals, voicing) \
  QualityRow { name, suffix, parse_intervals(intervals), parse_intervals(voicing) }

// Rows are indexed by the numeric value of ChordQuality, so their order must follow the enum. Too
// few rows would still compile and leave blank ones at the end. Each suffix must also be a name in
// kFormulaRows, because quality_formula searches for it there and panics if it is absent.
constexpr std::array<QualityRow, kChordQualityCount> kQualities = {
    VL_QUALITY("Major", "", "0 4 7", ""),
    VL_QUALITY("Minor", "m", "0 3 7", ""),
    VL_QUALITY("Dominant7", "7", "0 4 7 10", "0 4 10"),
    VL_QUALITY("Major7", "maj7", "0 4 7 11", "0 4 11"),
    VL_QUALITY("Minor7", "m7", "0 3 7 10", "0 3 10"),
    VL_QUALITY("MinorMajor7", "mMaj7", "0 3 7 11", "0 3 11"),
    VL_QUALITY("HalfDiminished7", "m7b5", "0 3 6 10", ""),
    VL_QUALITY("Diminished7", "dim7", "0 3 6 9", ""),
    VL_QUALITY("Diminished", "dim", "0 3 6", ""),
    VL_QUALITY("Augmented", "aug", "0 4 8", ""),
    VL_QUALITY("Sus2", "sus2", "0 2 7", ""),
    VL_QUALITY("Sus4", "sus4", "0 5 7", ""),
    VL_QUALITY("Dominant7Sus4", "7sus4", "0 5 7 10", "0 5 10"),
    VL_QUALITY("Add9", "add9", "0 4 7 14", ""),
    VL_QUALITY("Major6", "6", "0 4 7 9", ""),
    VL_QUALITY("Minor6", "m6", "0 3 7 9", ""),
    VL_QUALITY("Dominant9", "9", "0 4 7 10 14", "0 4 10 14"),
    VL_QUALITY("Major9", "maj9", "0 4 7 11 14", "0 4 11 14"),
    VL_QUALITY("Minor9", "m9", "0 3 7 10 14", "0 3 10 14"),
    VL_QUALITY("Dominant11", "11", "0 4 7 10 14 17", "0 4 10 17"),
    VL_QUALITY("Dominant13", "13", "0 4 7 10 14 17 21", "0 4 10 21"),
};
#undef VL_QUALITY

// The voicing is spelled out in each row. Unlike QualityRow, nothing here falls back to the full
// intervals, so a row without a voicing would yield no tones.
struct FormulaRow {
  std::string_view name;
  IntervalList intervals;
  IntervalList voicing;
  std::uint8_t family;
};

#define VL_FORMULA(name, intervals, voicing, family) \
  FormulaRow { name, parse_intervals(intervals), parse_intervals(voicing), family }

// Names are matched with their case and must be unique, since a lookup stops at the first hit. The
// voicing is a selection from the intervals: "13" keeps 0 4 10 21 of its seven notes and drops the
// plain fifth, while "7b5" keeps its altered fifth, 6.
constexpr FormulaRow kFormulaRows[] = {
    VL_FORMULA("", "0 4 7", "0 4 7", 0),  // 0
    VL_FORMULA("m", "0 3 7", "0 3 7", 0),  // 1
    VL_FORMULA("5", "0 7", "0 7", 0),  // 2
    VL_FORMULA("dim", "0 3 6", "0 3 6", 0),  // 3
    VL_FORMULA("aug", "0 4 8", "0 4 8", 0),  // 4
    VL_FORMULA("6", "0 4 7 9", "0 4 9", 2),  // 5
    VL_FORMULA("m6", "0 3 7 9", "0 3 9", 2),  // 6
    VL_FORMULA("6/9", "0 4 7 9 14", "0 4 9 14", 2),  // 7
    VL_FORMULA("m6/9", "0 3 7 9 14", "0 3 9 14", 2),  // 8
    VL_FORMULA("add9", "0 4 7 14", "0 4 7 14", 2),  // 9
    VL_FORMULA("madd9", "0 3 7 14", "0 3 7 14", 2),  // 10
    VL_FORMULA("add11", "0 4 7 17", "0 4 7 17", 2),  // 11
    VL_FORMULA("madd11", "0 3 7 17", "0 3 7 17", 2),  // 12
    VL_FORMULA("add#11", "0 4 7 18", "0 4 7 18", 4),  // 13
    VL_FORMULA("addb9", "0 4 7 13", "0 4 7 13", 4),  // 14
    VL_FORMULA("7", "0 4 7 10", "0 4 10", 1),  // 15
    VL_FORMULA("maj7", "0 4 7 11", "0 4 11", 1),  // 16
    VL_FORMULA("m7", "0 3 7 10", "0 3 10", 1),  // 17
    VL_FORMULA("mMaj7", "0 3 7 11", "0 3 11", 1),  // 18
    VL_FORMULA("m7b5", "0 3 6 10", "0 3 6 10", 1),  // 19
    VL_FORMULA("dim7", "0 3 6 9", "0 3 6 9", 1),  // 20
    VL_FORMULA("9", "0 4 7 10 14", "0 4 10 14", 2),  // 21
    VL_FORMULA("maj9", "0 4 7 11 14", "0 4 11 14", 2),  // 22
    VL_FORMULA("m9", "0 3 7 10 14", "0 3 10 14", 2),  // 23
    VL_FORMULA("mMaj9", "0 3 7 11 14", "0 3 11 14", 2),  // 24
    VL_FORMULA("11", "0 4 7 10 14 17", "0 4 10 17", 2),  // 25
    VL_FORMULA("m11", "0 3 7 10 14 17", "0 3 10 17", 2),  // 26
    VL_FORMULA("maj11", "0 4 7 11 14 17", "0 4 11 17", 2),  // 27
    VL_FORMULA("13", "0 4 7 10 14 17 21", "0 4 10 21", 2),  // 28
    VL_FORMULA("maj13", "0 4 7 11 14 21", "0 4 11 21", 2),  // 29
    VL_FORMULA("m13", "0 3 7 10 14 17 21", "0 3 10 21", 2),  // 30
    VL_FORMULA("mMaj13", "0 3 7 11 14 21", "0 3 11 21", 2),  // 31
    VL_FORMULA("sus2", "0 2 7", "0 2 7", 3),  // 32
    VL_FORMULA("sus4", "0 5 7", "0 5 7", 3),  // 33
    VL_FORMULA("7sus2", "0 2 7 10", "0 2 10", 3),  // 34
    VL_FORMULA("7sus4", "0 5 7 10", "0 5 10", 3),  // 35
    VL_FORMULA("9sus4", "0 5 7 10 14", "0 5 10 14", 3),  // 36
    VL_FORMULA("13sus4", "0 5 7 10 14 21", "0 5 10 21", 3),  // 37
    VL_FORMULA("sus2add6", "0 2 7 9", "0 2 7 9", 3),  // 38
    VL_FORMULA("7b5", "0 4 6 10", "0 4 6 10", 4),  // 39
    VL_FORMULA("7#5", "0 4 8 10", "0 4 8 10", 4),  // 40
    VL_FORMULA("7b9", "0 4 7 10 13", "0 4 10 13", 4),  // 41
    VL_FORMULA("7#9", "0 4 7 10 15", "0 4 10 15", 4),  // 42
    VL_FORMULA("7#11", "0 4 7 10 18", "0 4 10 18", 4),  // 43
    VL_FORMULA("7b13", "0 4 7 10 20", "0 4 10 20", 4),  // 44
    VL_FORMULA("7add11", "0 4 7 10 17", "0 4 10 17", 4),  // 45
    VL_FORMULA("7b9#11", "0 4 7 10 13 18", "0 4 10 13 18", 4),  // 46
    VL_FORMULA("7b9b13", "0 4 7 10 13 20", "0 4 10 13 20", 4),  // 47
    VL_FORMULA("7#9b13", "0 4 7 10 15 20", "0 4 10 15 20", 4),  // 48
    VL_FORMULA("7b9sus4", "0 5 7 10 13", "0 5 10 13", 3),  // 49
    VL_FORMULA("9#5", "0 4 8 10 14", "0 4 8 10 14", 4),  // 50
    VL_FORMULA("9b5", "0 4 6 10 14", "0 4 6 10 14", 4),  // 51
    VL_FORMULA("9#11", "0 4 7 10 14 18", "0 4 10 14 18", 4),  // 52
    VL_FORMULA("13b9", "0 4 7 10 13 21", "0 4 10 13 21", 4),  // 53
    VL_FORMULA("13#9", "0 4 7 10 15 21", "0 4 10 15 21", 4),  // 54
    VL_FORMULA("13#11", "0 4 7 10 14 18 21", "0 4 10 18 21", 4),  // 55
    VL_FORMULA("maj7#5", "0 4 8 11", "0 4 8 11", 4),  // 56
    VL_FORMULA("maj7b5", "0 4 6 11", "0 4 6 11", 4),  // 57
    VL_FORMULA("maj7#11", "0 4 7 11 18", "0 4 11 18", 4),  // 58
    VL_FORMULA("maj9#11", "0 4 7 11 14 18", "0 4 11 14 18", 4),  // 59
    VL_FORMULA("maj13#11", "0 4 7 11 14 18 21", "0 4 11 18 21", 4),  // 60
    VL_FORMULA("m7add11", "0 3 7 10 17", "0 3 10 17", 2),  // 61
    VL_FORMULA("m7b9", "0 3 7 10 13", "0 3 10 13", 4),  // 62
    VL_FORMULA("m9b5", "0 3 6 10 14", "0 3 6 10 14", 4),  // 63
    VL_FORMULA("m11b5", "0 3 6 10 14 17", "0 3 6 10 17", 4),  // 64
    VL_FORMULA("mb6", "0 3 7 8", "0 3 8", 4),  // 65
    VL_FORMULA("m#5", "0 3 8", "0 3 8", 4),  // 66
    VL_FORMULA("m7b6", "0 3 7 10 20", "0 3 10 20", 4),  // 67
    VL_FORMULA("m9b6", "0 3 7 10 14 20", "0 3 10 14 20", 4),  // 68
    VL_FORMULA("mMaj11", "0 3 7 11 14 17", "0 3 11 17", 2),  // 69
    VL_FORMULA("7#9#5", "0 4 8 10 15", "0 4 8 10 15", 4),  // 70
    VL_FORMULA("7#9b5", "0 4 6 10 15", "0 4 6 10 15", 4),  // 71
    VL_FORMULA("7#9#11", "0 4 7 10 15 18", "0 4 10 15 18", 4),  // 72
    VL_FORMULA("7b9b5", "0 4 6 10 13", "0 4 6 10 13", 4),  // 73
    VL_FORMULA("7b9#5", "0 4 8 10 13", "0 4 8 10 13", 4),  // 74
    VL_FORMULA("7b9#9", "0 4 7 10 13 15", "0 4 10 13 15", 4),  // 75
    VL_FORMULA("7alt", "0 4 6 8 10 13 15", "0 4 10 13 15", 4),  // 76
    VL_FORMULA("7susadd3", "0 4 5 7 10", "0 4 5 10", 3),  // 77
    VL_FORMULA("7b13sus4", "0 5 7 10 20", "0 5 10 20", 3),  // 78
    VL_FORMULA("maj7#9", "0 4 7 11 15", "0 4 11 15", 4),  // 79
    VL_FORMULA("7add13", "0 4 7 10 21", "0 4 10 21", 2),  // 80
};
#undef VL_FORMULA

// Ties the table to the row count stated in the header, so adding or removing a row stops the
// build until both are updated.
static_assert(std::size(kFormulaRows) == 81);

// The target must be a name in kFormulaRows. Aliases are resolved once, so one that points to
// another alias would end as an unsupported quality.
struct Alias {
  std::string_view suffix;
  std::string_view formula;
};

// Compared with the whole suffix, case included, after normalize_formula has removed grouping
// characters and turned flat and sharp signs into ASCII. "C-7(b5)" therefore arrives as "-7b5" and
// resolves to "m7b5", with no entry needed for the parentheses.
constexpr Alias kAliases[] = {
    {"-", "m"},
    {"min", "m"},
    {"M", ""},
    {"maj", ""},
    {"^", "maj7"},
    {"major", ""},
    {"h", "m7b5"},
    {"minor", "m"},
    {"2", "sus2"},
    {"Δ7", "maj7"},
    {"o", "dim"},
    {"△7", "maj7"},
    {"+", "aug"},
    {"-^7", "mMaj7"},
    {"M6", "6"},
    {"mmaj7", "mMaj7"},
    {"M7", "maj7"},
    {"min^7", "mMaj7"},
    {"^7", "maj7"},
    {"M13", "maj13"},
    {"-7", "m7"},
    {"^13", "maj13"},
    {"M9", "maj9"},
    {"-69", "m6/9"},
    {"^9", "maj9"},
    {"-^9", "mMaj9"},
    {"-6", "m6"},
    {"-11", "m11"},
    {"69", "6/9"},
    {"-b6", "mb6"},
    {"-9", "m9"},
    {"-#5", "m#5"},
    {"h7", "m7b5"},
    {"sus", "sus4"},
    {"h9", "m9b5"},
    {"ø7", "m7b5"},
    {"o7", "dim7"},
    {"°7", "dim7"},
    {"ø", "m7b5"},
    {"min7", "m7"},
    {"°", "dim"},
    {"^7#5", "maj7#5"},
    {"min13", "m13"},
    {"-7b5", "m7b5"},
    {"13sus", "13sus4"},
    {"7sus", "7sus4"},
    {"^7#11", "maj7#11"},
    {"9sus", "9sus4"},
    {"^9#11", "maj9#11"},
    {"min^11", "mMaj11"},
    {"majadd4", "add11"},
    {"min^13", "mMaj13"},
    {"minadd4", "madd11"},
    {"min7b6", "m7b6"},
    {"7b13sus", "7b13sus4"},
    {"min9b6", "m9b6"},
    {"7b9sus", "7b9sus4"},
};

// Two tables use this pair and differ in when they are searched. Entries compared after folding
// must themselves have their ASCII letters in lower case, or they can never match.
struct BasicSpelling {
  std::string_view spelling;
  ChordQuality quality;
};

// Accepted spellings of the basic grammar, after ASCII lower-casing.
constexpr BasicSpelling kBasicSpellings[] = {
    {"", ChordQuality::Major},
    {"maj", ChordQuality::Major},
    {"major", ChordQuality::Major},
    {"m", ChordQuality::Minor},
    {"min", ChordQuality::Minor},
    {"minor", ChordQuality::Minor},
    {"7", ChordQuality::Dominant7},
    {"dom7", ChordQuality::Dominant7},
    {"maj7", ChordQuality::Major7},
    {"ma7", ChordQuality::Major7},
    {"major7", ChordQuality::Major7},
    {"\u03947", ChordQuality::Major7},
    {"\u25b37", ChordQuality::Major7},
    {"m7", ChordQuality::Minor7},
    {"min7", ChordQuality::Minor7},
    {"minor7", ChordQuality::Minor7},
    {"mmaj7", ChordQuality::MinorMajor7},
    {"m\u03947", ChordQuality::MinorMajor7},
    {"m\u25b37", ChordQuality::MinorMajor7},
    {"minmaj7", ChordQuality::MinorMajor7},
    {"minmajor7", ChordQuality::MinorMajor7},
    {"m7b5", ChordQuality::HalfDiminished7},
    {"\u00f8", ChordQuality::HalfDiminished7},
    {"\u00f87", ChordQuality::HalfDiminished7},
    {"halfdim", ChordQuality::HalfDiminished7},
    {"half-dim", ChordQuality::HalfDiminished7},
    {"dim7", ChordQuality::Diminished7},
    {"\u00b07", ChordQuality::Diminished7},
    {"dim", ChordQuality::Diminished},
    {"\u00b0", ChordQuality::Diminished},
    {"aug", ChordQuality::Augmented},
    {"+", ChordQuality::Augmented},
    {"sus2", ChordQuality::Sus2},
    {"sus4", ChordQuality::Sus4},
    {"sus", ChordQuality::Sus4},
    {"7sus4", ChordQuality::Dominant7Sus4},
    {"7sus", ChordQuality::Dominant7Sus4},
    {"sus7", ChordQuality::Dominant7Sus4},
    {"add9", ChordQuality::Add9},
    {"6", ChordQuality::Major6},
    {"m6", ChordQuality::Minor6},
    {"min6", ChordQuality::Minor6},
    {"minor6", ChordQuality::Minor6},
    {"9", ChordQuality::Dominant9},
    {"maj9", ChordQuality::Major9},
    {"ma9", ChordQuality::Major9},
    {"major9", ChordQuality::Major9},
    {"m9", ChordQuality::Minor9},
    {"min9", ChordQuality::Minor9},
    {"minor9", ChordQuality::Minor9},
    {"11", ChordQuality::Dominant11},
    {"13", ChordQuality::Dominant13},
};

// Spellings recognised before case folding, so that M7 stays major.
constexpr BasicSpelling kExactSpellings[] = {
    {"M", ChordQuality::Major},
    {"M6", ChordQuality::Major6},
    {"M7", ChordQuality::Major7},
    {"M9", ChordQuality::Major9},
};

// Counted in bytes, as string_view sizes are; "minmajor7" has 9. A longer entry in kBasicSpellings
// needs this raised as well, because parse_basic gives up on longer suffixes before it searches.
constexpr std::size_t kLongestBasicSuffix = 9;

// Only sharps are listed, so a canonical symbol does not keep a flat as it was written: "Bb7" has
// root 10 and comes back as "A#7".
constexpr std::string_view kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};

struct NoteSpelling {
  std::string_view spelling;
  std::uint8_t pitch_class;
};

// Flats are written with a capital B because parse_note_name upper-cases its input before
// comparing. Enharmonic spellings share a number: "E#" is 5 like "F", and "CB" is 11 like "B".
// Double accidentals have no entry and are rejected.
constexpr NoteSpelling kNoteSpellings[] = {
    {"C", 0},   {"D", 2},   {"E", 4},   {"F", 5},   {"G", 7},   {"A", 9},   {"B", 11},
    {"B#", 0},  {"C#", 1},  {"DB", 1},  {"D#", 3},  {"EB", 3},  {"FB", 4},  {"E#", 5},
    {"F#", 6},  {"GB", 6},  {"G#", 8},  {"AB", 8},  {"A#", 10}, {"BB", 10}, {"CB", 11},
};

// Unicode code points for the musical flat and sharp signs. Each takes three bytes in UTF-8, so
// loops over text must step by the decoded length and not by one.
constexpr char32_t kFlatSign = 0x266D;
constexpr char32_t kSharpSign = 0x266F;

// Changes only a to z and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact. The same holds for lower_ascii with A to Z.
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The span points into the list it is given, so that list must outlive it. The tables above have
// static storage; a temporary list would leave the span dangling.
std::span<const std::uint8_t> as_span(const IntervalList& list) {
  return {list.values.data(), list.size};
}

// Copies the payload, so the error can outlive the text it was made from.
HarmonyError error(HarmonyErrorKind kind, std::string_view payload) {
  return HarmonyError{kind, std::string(payload)};
}

// With both end iterators given, std::equal compares lengths too, so 0 4 7 does not match 0 4 7
// 10. Order counts as well: the same notes listed differently are not equal.
bool same_intervals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool contains(std::span<const std::uint8_t> intervals, std::uint8_t value) {
  return std::find(intervals.begin(), intervals.end(), value) != intervals.end();
}

// The basic quality that best describes a formula's interval set.
ChordQuality classify_formula(std::span<const std::uint8_t> intervals) {
  // An exact match settles the quality, as 0 4 7 9 does for Major6. Only sets outside the basic
  // rows reach the tests below, which give an approximation.
  for (std::size_t q = 0; q < kChordQualityCount; ++q) {
    if (same_intervals(as_span(kQualities[q].intervals), intervals)) return static_cast<ChordQuality>(q);
  }
  auto has = [&](std::uint8_t v) { return contains(intervals, v); };
  // The tests run from specific to general, and their order matters. "m9b5" holds 0 3 6 10 14, so
  // it would also pass the Minor7 and Minor tests if they came first.
  if (has(3) && has(6) && has(10)) return ChordQuality::HalfDiminished7;
  if (has(3) && has(11)) return ChordQuality::MinorMajor7;
  if (has(3) && has(10)) return ChordQuality::Minor7;
  if (has(3)) return ChordQuality::Minor;
  if (has(11)) return ChordQuality::Major7;
  // A fourth alone does not make a suspended chord. "9sus4" has 5 and 10 without 4 and stops here,
  // while "7susadd3" also holds 4 and goes on to Dominant7.
  if (has(5) && has(10) && !has(4)) return ChordQuality::Dominant7Sus4;
  if (has(10)) return ChordQuality::Dominant7;
  // Major also takes sets with no third, such as "5" with 0 7. Because the answer can be this
  // loose, chord_tones_for_voicing compares intervals before it relies on the quality.
  return ChordQuality::Major;
}

std::span<const std::uint8_t> quality_voicing_tones(ChordQuality quality) {
  const QualityRow& row = kQualities[static_cast<std::size_t>(quality)];
  // A row with no reduced voicing uses its full interval list, so Diminished7 gives 0 3 6 9 while
  // Dominant7 gives 0 4 10 without its fifth.
  return row.voicing.size ? as_span(row.voicing) : as_span(row.intervals);
}

// The basic grammar; nullopt sends the text to the formula path.
std::optional<Chord> parse_basic(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  std::uint8_t bass = kNoPitchClass;
  std::string_view chord_part = trimmed;
  // The first "/" starts the bass here, whereas normalize_formula looks at the last one. "C6/9"
  // leaves "9", which is no note name, so the result is nullopt and the formula path gets to read
  // the whole suffix.
  if (auto slash = trimmed.find('/'); slash != std::string_view::npos) {
    std::string_view after = base::trim_unicode_whitespace(trimmed.substr(slash + 1));
    if (after.empty()) return std::nullopt;
    auto parsed_bass = parse_note_name(after);
    if (!parsed_bass) return std::nullopt;
    bass = *parsed_bass;
    chord_part = base::trim_unicode_whitespace(trimmed.substr(0, slash));
  }
  auto split = split_chord_root(chord_part);
  if (!split) return std::nullopt;
  auto root = parse_note_name(split->root);
  if (!root) return std::nullopt;
  // This view refers to text owned by split, so split must stay alive for as long as suffix is
  // used.
  std::string_view suffix = base::trim_unicode_whitespace(split->rest);

  std::optional<ChordQuality> quality;
  for (const auto& exact : kExactSpellings) {
    if (suffix == exact.spelling) quality = exact.quality;
  }
  if (!quality) {
    if (suffix.size() > kLongestBasicSuffix) return std::nullopt;
    // Folding touches ASCII letters only: "MAJ7" becomes "maj7", while a triangle or delta keeps
    // its bytes and matches its own entry. The length cannot change, so the size test above holds
    // for the folded text too.
    std::string folded(suffix);
    for (char& c : folded) c = lower_ascii(c);
    for (const auto& spelling : kBasicSpellings) {
      if (folded.size() == spelling.spelling.size() && folded == spelling.spelling) {
        quality = spelling.quality;
        break;
      }
    }
  }
  if (!quality) return std::nullopt;

  Chord chord;
  // The symbol is rebuilt from the parsed parts and not copied from the input. "cmin7/eb" has root
  // 0, quality Minor7 and bass 3, and becomes "Cm7/D#".
  chord.symbol = format_slash_chord(*root, chord_quality_suffix(*quality), bass);
  auto intervals = chord_quality_intervals(*quality);
  chord.intervals.assign(intervals.begin(), intervals.end());
  chord.root = *root;
  chord.bass = bass;
  chord.quality = *quality;
  return chord;
}

}  // namespace

std::string HarmonyError::display() const {
  switch (kind) {
    case HarmonyErrorKind::InvalidRoot: return "invalid root: " + payload;
    case HarmonyErrorKind::InvalidChordName: return "invalid chord name: " + payload;
    case HarmonyErrorKind::UnsupportedChordQuality: return "unsupported chord quality: " + payload;
    case HarmonyErrorKind::InvalidDegree: return "invalid degree: " + payload;
    case HarmonyErrorKind::InvalidScale: return "invalid scale: " + payload;
    case HarmonyErrorKind::InvalidPitch: return "invalid pitch: " + payload;
    case HarmonyErrorKind::InvalidMelodyTargets: return "invalid melody targets: " + payload;
  }
  // Each enumerator returns above, so only a kind outside the enum gets here. A new kind needs its
  // own case.
  base::panic("unknown harmony error kind");
}

// The modulo also accepts 12 and above, so kNoPitchClass would come out as "C". Callers must test
// for a missing bass first, as format_slash_chord does.
std::string_view note_name(std::uint8_t pitch_class) { return kNoteNames[pitch_class % 12]; }

// The quality is used as an index without a range check, so a value cast from a stored number must
// be below kChordQualityCount. The span refers to constant data and stays valid for the whole run.
// The two lookups that follow index the same way.
std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality) {
  return as_span(kQualities[static_cast<std::size_t>(quality)].intervals);
}

std::string_view chord_quality_suffix(ChordQuality quality) {
  return kQualities[static_cast<std::size_t>(quality)].suffix;
}

std::string_view chord_quality_name(ChordQuality quality) {
  return kQualities[static_cast<std::size_t>(quality)].name;
}

std::span<const ChordFormula> chord_formula_table() {
  // Built on the first call, and only once even if several threads arrive together. The array
  // never moves or changes afterwards, so pointers to its entries, such as
  // NormalizedChord::formula, stay valid for callers.
  static const std::array<ChordFormula, std::size(kFormulaRows)> table = [] {
    std::array<ChordFormula, std::size(kFormulaRows)> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      // This must be a reference. The spans made below point at the lists inside the row, and a
      // local copy would be gone once the loop body ends.
      const FormulaRow& row = kFormulaRows[i];
      t[i] = ChordFormula{row.name, as_span(row.intervals), as_span(row.voicing), row.family};
    }
    return t;
  }();
  return table;
}

// Rewrites the text into the form used by kNoteSpellings and then needs a match of the whole
// string: a lower-case "e" with a flat sign becomes "EB" and gives 3, while "C7" fails. Errors
// carry the text as passed in, before trimming.
base::Result<std::uint8_t, HarmonyError> parse_note_name(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) return base::unexpected(error(HarmonyErrorKind::InvalidRoot, text));
  std::string rewritten;
  std::size_t i = 0;
  // Keeps a leading flat sign from being rewritten to "B", which would turn the sign alone into
  // the note B. Left as it is, it matches no spelling and is rejected.
  bool first = true;
  while (i < trimmed.size()) {
    base::Utf8Char c = base::decode_utf8(trimmed, i);
    if (c.length == 1) {
      rewritten.push_back(upper_ascii(trimmed[i]));
    } else if (!first && c.code_point == kFlatSign) {
      rewritten.push_back('B');
    } else if (!first && c.code_point == kSharpSign) {
      rewritten.push_back('#');
    } else {
      // Other characters are kept, not dropped, so that they make the comparison fail. Skipping
      // them would accept a note with stray symbols in it.
      rewritten.append(trimmed.substr(i, c.length));
    }
    first = false;
    i += c.length;
  }
  for (const auto& spelling : kNoteSpellings) {
    if (rewritten == spelling.spelling) return spelling.pitch_class;
  }
  return base::unexpected(error(HarmonyErrorKind::InvalidRoot, text));
}

// Takes one letter A to G in either case and at most one accidental, and returns the rest
// unchecked. "Bbm7" splits into "Bb" and "m7". The parts keep their written case, since
// parse_note_name does the folding and the suffix may depend on it.
base::Result<ChordRootSplit, HarmonyError> split_chord_root(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) return base::unexpected(error(HarmonyErrorKind::InvalidChordName, text));
  char letter = upper_ascii(trimmed[0]);
  if (letter < 'A' || letter > 'G') {
    return base::unexpected(error(HarmonyErrorKind::InvalidRoot, trimmed));
  }
  std::size_t root_length = 1;
  if (trimmed.size() > 1) {
    base::Utf8Char second = base::decode_utf8(trimmed, 1);
    // A capital B also counts as a flat, so "EB7" splits into "EB" and "7". An accidental right
    // after the letter goes to the root and is not part of the suffix.
    if (second.code_point == '#' || second.code_point == 'b' || second.code_point == 'B' ||
        second.code_point == kFlatSign || second.code_point == kSharpSign) {
      // Root length is in bytes: a letter with a flat sign takes 1 + 3 = 4, and adding just 1
      // would cut the sign apart.
      root_length += second.length;
    }
  }
  return ChordRootSplit{std::string(trimmed.substr(0, root_length)),
                        std::string(trimmed.substr(root_length))};
}

namespace {

// The formula grammar: a root, a formula name or one of its aliases, and an
// optional "/" bass.
base::Result<NormalizedChord, HarmonyError> normalize_formula(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_whitespace(text);
  // Cleaning comes before the split, so the root, suffix and bass are all compared in one form.
  // "C7(♭9, ♯11)" becomes "C7b9#11", whose suffix is a formula name.
  std::string cleaned;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    base::Utf8Char c = base::decode_utf8(trimmed, i);
    if (c.code_point == kFlatSign) {
      cleaned.push_back('b');
    } else if (c.code_point == kSharpSign) {
      cleaned.push_back('#');
    } else if (c.code_point == '(' || c.code_point == ')' || c.code_point == ',' || c.code_point == ' ') {
      // Parentheses, commas and blanks only group the written alterations.
    } else {
      cleaned.append(trimmed.substr(i, c.length));
    }
    i += c.length;
  }

  ChordRootSplit split = VL_TRY(split_chord_root(cleaned));
  std::uint8_t root = VL_TRY(parse_note_name(split.root));

  // The last "/" decides: C6/9 is a six-nine chord, C6/9/E a slash chord.
  std::uint8_t bass = kNoPitchClass;
  std::string_view suffix = split.rest;
  if (auto slash = suffix.rfind('/'); slash != std::string_view::npos) {
    // The suffix is cut only when a note follows the slash. For "C7/X" it stays "7/X", matches no
    // formula and is reported as an unsupported quality, so a bad bass is not silently dropped.
    if (auto parsed = parse_note_name(suffix.substr(slash + 1))) {
      bass = *parsed;
      suffix = suffix.substr(0, slash);
    }
  }

  // Without an alias, the suffix itself is tried as a formula name. No case folding happens on
  // this path, so "Maj7" finds nothing here and is left to the basic grammar.
  std::string_view name = suffix;
  for (const auto& alias : kAliases) {
    if (alias.suffix == suffix) {
      name = alias.formula;
      break;
    }
  }
  for (const ChordFormula& formula : chord_formula_table()) {
    if (formula.name == name) {
      // The symbol uses the formula's own name, so "C-7" becomes "Cm7" and aliases of a chord
      // share one spelling. The pointer refers to the static table and outlives this call.
      return NormalizedChord{format_slash_chord(root, formula.name, bass), &formula, root, bass};
    }
  }
  return base::unexpected(error(HarmonyErrorKind::UnsupportedChordQuality, suffix));
}

// Joins the two tables by text: the canonical suffix of a quality is looked up as a formula name.
// The panic guards the tables' agreement, not user input, which has already been reduced to a
// known quality by then.
const ChordFormula& quality_formula(ChordQuality quality) {
  const std::string_view suffix = chord_quality_suffix(quality);
  for (const ChordFormula& formula : chord_formula_table()) {
    if (formula.name == suffix) return formula;
  }
  base::panic("every basic quality has a chord formula");
}

}  // namespace

// A chord the song reads means one chord everywhere: spellings that only the
// basic grammar knows ("Bbdom7", "CMaj7", "Chalfdim") resolve to the formula
// of the quality it reads.
base::Result<NormalizedChord, HarmonyError> normalize_chord_symbol(std::string_view text) {
  auto formula = normalize_formula(text);
  if (formula) return formula;
  // For "Bbdom7" the formula table has no "dom7", but the basic grammar reads Dominant7. The
  // result is the symbol "A#7" with the formula named "7".
  if (auto basic = parse_basic(text)) {
    return NormalizedChord{std::move(basic->symbol), &quality_formula(basic->quality), basic->root,
                           basic->bass};
  }
  // When both grammars fail, the formula error is the one returned, because parse_basic answers
  // with a bare nullopt and gives no reason.
  return formula;
}

base::Result<Chord, HarmonyError> parse_chord_symbol(std::string_view text) {
  if (auto basic = parse_basic(text)) return std::move(*basic);
  NormalizedChord normalized = VL_TRY(normalize_chord_symbol(text));
  Chord chord;
  chord.symbol = std::move(normalized.symbol);
  chord.intervals.assign(normalized.formula->intervals.begin(), normalized.formula->intervals.end());
  chord.root = normalized.root;
  chord.bass = normalized.bass;
  // The quality may be coarser than the chord, while the intervals stay exact. "C7b9" keeps 0 4 7
  // 10 13 but is classed as Dominant7, so code that needs the added notes must read the intervals.
  chord.quality = classify_formula(normalized.formula->intervals);
  return chord;
}

// Keeps the order of the intervals and drops later repeats, as 14 would be after 2. Root 7 with 0
// 4 7 10 gives 7, 11, 2, 5. The sum is formed as an int, so it cannot wrap at 255 before the
// modulo.
std::vector<std::uint8_t> transpose_pitch_classes(std::uint8_t root,
                                                  std::span<const std::uint8_t> intervals) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t interval : intervals) {
    auto pc = static_cast<std::uint8_t>((root + interval) % 12);
    if (std::find(out.begin(), out.end(), pc) == out.end()) out.push_back(pc);
  }
  return out;
}

// The slash bass is not added: "C/F#" gives 0, 4, 7. Callers that need it must read chord.bass.
std::vector<std::uint8_t> chord_pitch_classes(const Chord& chord) {
  return transpose_pitch_classes(chord.root, chord.intervals);
}

std::vector<std::uint8_t> chord_tones_for_voicing(const Chord& chord) {
  std::span<const std::uint8_t> tones = quality_voicing_tones(chord.quality);
  // Differing intervals mean that the quality is only an approximation, so the formula is
  // recovered from the symbol. "C13b9" is classed as Dominant7, whose voicing is 0 4 10; its
  // formula gives 0 4 10 13 21, hence pitch classes 0, 4, 10, 1, 9. If the symbol cannot be read,
  // the quality's tones remain, so symbol and intervals must be changed together.
  if (!same_intervals(chord.intervals, chord_quality_intervals(chord.quality))) {
    if (auto normalized = normalize_chord_symbol(chord.symbol)) tones = normalized->formula->voicing_intervals;
  }
  return transpose_pitch_classes(chord.root, tones);
}

// Joins the parts with no separator but the slash: root 0, "m7" and bass 7 give "Cm7/G". The name
// is not checked, so callers pass a canonical suffix or formula name.
std::string format_slash_chord(std::uint8_t root, std::string_view name, std::uint8_t bass) {
  std::string out(note_name(root));
  out.append(name);
  if (bass != kNoPitchClass) {
    out.push_back('/');
    out.append(note_name(bass));
  }
  return out;
}

}  // namespace velloran::harmony
