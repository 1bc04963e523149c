/*
 * Pins down how chord text becomes data: one reader turns text into a Chord with symbol, root,
 * bass, quality and intervals, and another resolves it to an entry of the formula table. Two lists
 * of suffix spellings, one per grammar, feed loops that build chord texts and read them back, and
 * a cross-check runs both lists through both readers and demands equal results. Small tables then
 * cover refusals, note names, root splitting, slash formatting and the tones used for voicing.
 * Pitch classes run from 0 for C to 11 for B, and intervals are semitones above the root.
 */
#include "harmony-core/note/chord.hpp"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velloran::harmony {
namespace {

using Intervals = std::vector<std::uint8_t>;

// One text and the chord expected from it. Intervals count from the root even under a slash bass,
// so C/E keeps {0, 4, 7} and reports its E as bass 4. They are not folded into one octave: a ninth
// is 14, not 2.
struct ParseCase {
  const char* text;
  const char* symbol;
  std::uint8_t root;
  std::uint8_t bass;
  ChordQuality quality;
  Intervals intervals;
};

// Carries no state; it exists to give TEST_P its parameter type. The instantiated cases run under
// the name Grammar/ParseChordSymbol, which keeps them apart from the plain TESTs that share the
// suite name.
class ParseChordSymbol : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseChordSymbol, GivesCanonicalChord) {
  const ParseCase& c = GetParam();
  auto chord = parse_chord_symbol(c.text);
  // Must stop the test on failure, because the lines below dereference chord. The streamed
  // operands are evaluated just when the assertion fails, so error() is not touched on a parsed
  // chord.
  ASSERT_TRUE(chord.has_value()) << c.text << ": " << chord.error().display();
  EXPECT_EQ(chord->symbol, c.symbol);
  EXPECT_EQ(chord->root, c.root);
  EXPECT_EQ(chord->bass, c.bass);
  EXPECT_EQ(chord->quality, c.quality) << chord_quality_name(chord->quality);
  EXPECT_EQ(chord->intervals, c.intervals);
}

// Short names keep each row of the table below on one line; N in the bass column means the text
// names no bass.
constexpr std::uint8_t N = kNoPitchClass;
using Q = ChordQuality;

// Letter case matters in part: CM7 is a major seventh and Cm7 a minor seventh, yet CMIN7 is minor
// as well, and CB reads as C flat. A slash need not start a bass: C6/9 has none, while C6/9/E has
// bass 4. Quality is coarser than the intervals, so both are checked: Bb7(b9) is Dominant7, and
// just its interval 13 shows the flat ninth. Bbm7/Ab shows the sharp spelling on both sides,
// giving A#m7/G# with root 10 and bass 8.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseChordSymbol,
    ::testing::Values(
        // Roots and accidentals, always printed with sharps.
        ParseCase{"Db", "C#", 1, N, Q::Major, {0, 4, 7}},
        ParseCase{"C#", "C#", 1, N, Q::Major, {0, 4, 7}},
        ParseCase{"c#", "C#", 1, N, Q::Major, {0, 4, 7}},
        ParseCase{"C\u266F", "C#", 1, N, Q::Major, {0, 4, 7}},
        ParseCase{"D\u266D", "C#", 1, N, Q::Major, {0, 4, 7}},
        ParseCase{"Cb", "B", 11, N, Q::Major, {0, 4, 7}},
        ParseCase{"CB", "B", 11, N, Q::Major, {0, 4, 7}},
        ParseCase{"E#", "F", 5, N, Q::Major, {0, 4, 7}},
        ParseCase{"  Am  ", "Am", 9, N, Q::Minor, {0, 3, 7}},
        // Basic suffix spellings.
        ParseCase{"Cm7", "Cm7", 0, N, Q::Minor7, {0, 3, 7, 10}},
        ParseCase{"CMIN7", "Cm7", 0, N, Q::Minor7, {0, 3, 7, 10}},
        ParseCase{"Cmin7", "Cm7", 0, N, Q::Minor7, {0, 3, 7, 10}},
        ParseCase{"C-7", "Cm7", 0, N, Q::Minor7, {0, 3, 7, 10}},
        ParseCase{"CM7", "Cmaj7", 0, N, Q::Major7, {0, 4, 7, 11}},
        ParseCase{"CMaj7", "Cmaj7", 0, N, Q::Major7, {0, 4, 7, 11}},
        ParseCase{"C\u03947", "Cmaj7", 0, N, Q::Major7, {0, 4, 7, 11}},
        ParseCase{"CM", "C", 0, N, Q::Major, {0, 4, 7}},
        ParseCase{"CM6", "C6", 0, N, Q::Major6, {0, 4, 7, 9}},
        ParseCase{"CM9", "Cmaj9", 0, N, Q::Major9, {0, 4, 7, 11, 14}},
        ParseCase{"Cminmajor7", "CmMaj7", 0, N, Q::MinorMajor7, {0, 3, 7, 11}},
        ParseCase{"C\u00f8", "Cm7b5", 0, N, Q::HalfDiminished7, {0, 3, 6, 10}},
        ParseCase{"Chalf-dim", "Cm7b5", 0, N, Q::HalfDiminished7, {0, 3, 6, 10}},
        ParseCase{"C\u00b07", "Cdim7", 0, N, Q::Diminished7, {0, 3, 6, 9}},
        ParseCase{"C+", "Caug", 0, N, Q::Augmented, {0, 4, 8}},
        ParseCase{"Gsus", "Gsus4", 7, N, Q::Sus4, {0, 5, 7}},
        ParseCase{"Gsus7", "G7sus4", 7, N, Q::Dominant7Sus4, {0, 5, 7, 10}},
        ParseCase{"C13", "C13", 0, N, Q::Dominant13, {0, 4, 7, 10, 14, 17, 21}},
        ParseCase{"F#m7b5", "F#m7b5", 6, N, Q::HalfDiminished7, {0, 3, 6, 10}},
        // Slash chords.
        ParseCase{"C/E", "C/E", 0, 4, Q::Major, {0, 4, 7}},
        ParseCase{"D/F#", "D/F#", 2, 6, Q::Major, {0, 4, 7}},
        ParseCase{"Bbm7/Ab", "A#m7/G#", 10, 8, Q::Minor7, {0, 3, 7, 10}},
        ParseCase{"C6/9", "C6/9", 0, N, Q::Major, {0, 4, 7, 9, 14}},
        ParseCase{"C6/9/E", "C6/9/E", 0, 4, Q::Major, {0, 4, 7, 9, 14}},
        // Formula path and its quality classification.
        ParseCase{"Bb7(b9)", "A#7b9", 10, N, Q::Dominant7, {0, 4, 7, 10, 13}},
        ParseCase{"C maj7", "Cmaj7", 0, N, Q::Major7, {0, 4, 7, 11}},
        ParseCase{"Cmaj(add4)", "Cadd11", 0, N, Q::Major, {0, 4, 7, 17}},
        ParseCase{"Cm13", "Cm13", 0, N, Q::Minor7, {0, 3, 7, 10, 14, 17, 21}},
        ParseCase{"Cmaj13", "Cmaj13", 0, N, Q::Major7, {0, 4, 7, 11, 14, 21}},
        ParseCase{"C5", "C5", 0, N, Q::Major, {0, 7}},
        ParseCase{"Csus2add6", "Csus2add6", 0, N, Q::Major, {0, 2, 7, 9}},
        ParseCase{"C7susadd3", "C7susadd3", 0, N, Q::Dominant7, {0, 4, 5, 7, 10}},
        ParseCase{"C9sus4", "C9sus4", 0, N, Q::Dominant7Sus4, {0, 5, 7, 10, 14}},
        ParseCase{"Cm9b5", "Cm9b5", 0, N, Q::HalfDiminished7, {0, 3, 6, 10, 14}},
        ParseCase{"Cmaj7#5", "Cmaj7#5", 0, N, Q::Major7, {0, 4, 8, 11}},
        ParseCase{"C-^9", "CmMaj9", 0, N, Q::MinorMajor7, {0, 3, 7, 11, 14}},
        ParseCase{"C^7#11", "Cmaj7#11", 0, N, Q::Major7, {0, 4, 7, 11, 18}},
        ParseCase{"Eb7\u266F9", "D#7#9", 3, N, Q::Dominant7, {0, 4, 7, 10, 15}},
        ParseCase{"Co7", "Cdim7", 0, N, Q::Diminished7, {0, 3, 6, 9}}));

struct BasicSpelling {
  const char* suffix;
  ChordQuality quality;
};

// Every spelling of the basic grammar, as accepted after ASCII lower-casing.
const BasicSpelling kBasicSpellings[] = {
    {"", Q::Major},
    {"maj", Q::Major},
    {"major", Q::Major},
    {"m", Q::Minor},
    {"min", Q::Minor},
    {"minor", Q::Minor},
    {"7", Q::Dominant7},
    {"dom7", Q::Dominant7},
    {"maj7", Q::Major7},
    {"ma7", Q::Major7},
    {"major7", Q::Major7},
    {"\u03947", Q::Major7},
    {"\u25b37", Q::Major7},
    {"m7", Q::Minor7},
    {"min7", Q::Minor7},
    {"minor7", Q::Minor7},
    {"mmaj7", Q::MinorMajor7},
    {"m\u03947", Q::MinorMajor7},
    {"m\u25b37", Q::MinorMajor7},
    {"minmaj7", Q::MinorMajor7},
    {"minmajor7", Q::MinorMajor7},
    {"m7b5", Q::HalfDiminished7},
    {"\u00f8", Q::HalfDiminished7},
    {"\u00f87", Q::HalfDiminished7},
    {"halfdim", Q::HalfDiminished7},
    {"half-dim", Q::HalfDiminished7},
    {"dim7", Q::Diminished7},
    {"\u00b07", Q::Diminished7},
    {"dim", Q::Diminished},
    {"\u00b0", Q::Diminished},
    {"aug", Q::Augmented},
    {"+", Q::Augmented},
    {"sus2", Q::Sus2},
    {"sus4", Q::Sus4},
    {"sus", Q::Sus4},
    {"7sus4", Q::Dominant7Sus4},
    {"7sus", Q::Dominant7Sus4},
    {"sus7", Q::Dominant7Sus4},
    {"add9", Q::Add9},
    {"6", Q::Major6},
    {"m6", Q::Minor6},
    {"min6", Q::Minor6},
    {"minor6", Q::Minor6},
    {"9", Q::Dominant9},
    {"maj9", Q::Major9},
    {"ma9", Q::Major9},
    {"major9", Q::Major9},
    {"m9", Q::Minor9},
    {"min9", Q::Minor9},
    {"minor9", Q::Minor9},
    {"11", Q::Dominant11},
    {"13", Q::Dominant13},
};

// Upper-cased, these four are the exact major spellings instead.
const std::set<std::string> kExactSpellings = {"M", "M6", "M7", "M9"};

std::string upper_ascii(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// Reads each suffix after the root D, as listed and in upper case, and expects the canonical
// suffix and intervals of its quality. Many spellings thus share one symbol: Dma7 and Dmajor7 both
// come back as Dmaj7.
TEST(ParseChordSymbol, EveryBasicSpelling) {
  for (const BasicSpelling& s : kBasicSpellings) {
    const std::string upper = upper_ascii(s.suffix);
    std::vector<std::string> texts = {std::string("D") + s.suffix};
    // Upper-casing m7 gives M7, which means a major seventh, so that text would contradict the
    // row's quality and is left out. min7 has no such clash, and DMIN7 is tried too. For a suffix
    // without letters, such as 6, the same text is just read twice.
    if (!kExactSpellings.contains(upper)) texts.push_back("D" + upper);
    for (const std::string& text : texts) {
      auto chord = parse_chord_symbol(text);
      ASSERT_TRUE(chord.has_value()) << text << ": " << chord.error().display();
      EXPECT_EQ(chord->quality, s.quality) << text;
      EXPECT_EQ(chord->symbol, fmt::format("D{}", chord_quality_suffix(s.quality))) << text;
      auto intervals = chord_quality_intervals(s.quality);
      EXPECT_EQ(chord->intervals, Intervals(intervals.begin(), intervals.end())) << text;
    }
  }
}

// Pairs a typed suffix with the name of the formula it must resolve to. An empty formula name
// stands for the plain major triad, so both M and maj map to "".
struct FormulaAlias {
  const char* suffix;
  const char* formula;
};

// The aliases of the formula path.
const FormulaAlias kFormulaAliases[] = {
    {"-", "m"},           {"min", "m"},          {"M", ""},           {"maj", ""},
    {"^", "maj7"},        {"major", ""},         {"h", "m7b5"},       {"minor", "m"},
    {"2", "sus2"},        {"\u03947", "maj7"},   {"o", "dim"},        {"\u25b37", "maj7"},
    {"+", "aug"},         {"-^7", "mMaj7"},      {"M6", "6"},         {"mmaj7", "mMaj7"},
    {"M7", "maj7"},       {"min^7", "mMaj7"},    {"^7", "maj7"},      {"M13", "maj13"},
    {"-7", "m7"},         {"^13", "maj13"},      {"M9", "maj9"},      {"-69", "m6/9"},
    {"^9", "maj9"},       {"-^9", "mMaj9"},      {"-6", "m6"},        {"-11", "m11"},
    {"69", "6/9"},        {"-b6", "mb6"},        {"-9", "m9"},        {"-#5", "m#5"},
    {"h7", "m7b5"},       {"sus", "sus4"},       {"h9", "m9b5"},      {"\u00f87", "m7b5"},
    {"o7", "dim7"},       {"\u00b07", "dim7"},   {"\u00f8", "m7b5"},  {"min7", "m7"},
    {"\u00b0", "dim"},    {"^7#5", "maj7#5"},    {"min13", "m13"},    {"-7b5", "m7b5"},
    {"13sus", "13sus4"},  {"7sus", "7sus4"},     {"^7#11", "maj7#11"}, {"9sus", "9sus4"},
    {"^9#11", "maj9#11"}, {"min^11", "mMaj11"},  {"majadd4", "add11"}, {"min^13", "mMaj13"},
    {"minadd4", "madd11"}, {"min7b6", "m7b6"},   {"7b13sus", "7b13sus4"}, {"min9b6", "m9b6"},
    {"7b9sus", "7b9sus4"},
};

// Every alias of the formula path, and every formula name under its own name.
TEST(NormalizeChordSymbol, EveryAliasAndFormulaName) {
  // D is printed as it is typed, so the expected symbol is simply D followed by the formula name:
  // D-7b5 must become Dm7b5.
  for (const FormulaAlias& a : kFormulaAliases) {
    const std::string text = std::string("D") + a.suffix;
    auto normalized = normalize_chord_symbol(text);
    ASSERT_TRUE(normalized.has_value()) << text << ": " << normalized.error().display();
    EXPECT_EQ(normalized->formula->name, a.formula) << text;
    EXPECT_EQ(normalized->symbol, std::string("D") + a.formula) << text;
    EXPECT_EQ(normalized->bass, kNoPitchClass) << text;
  }
  for (const ChordFormula& formula : chord_formula_table()) {
    // Adding a bass to each name also tests names that hold a slash themselves: with 6/9 the text
    // is D6/9/F#, where the last slash starts the bass and the first belongs to the name.
    auto normalized = normalize_chord_symbol(fmt::format("D{}/F#", formula.name));
    ASSERT_TRUE(normalized.has_value()) << formula.name;
    // Compares addresses, not contents. The result must point at the table's own entry, which
    // requires chord_formula_table() to hand out the same storage on each call.
    EXPECT_EQ(normalized->formula, &formula) << formula.name;
    EXPECT_EQ(normalized->bass, 6) << formula.name;
  }
  // Aliases match whole suffixes; a suffix that neither grammar reads is
  // refused with the formula path's text.
  EXPECT_EQ(normalize_chord_symbol("Dh7b9").error().display(), "unsupported chord quality: h7b9");
  // The refusal shows the suffix in the case it was typed. Nor does a known beginning help: dom7
  // is a basic spelling, but dom9 on the next line is in neither list and is refused.
  EXPECT_EQ(normalize_chord_symbol("DMIN7b9").error().display(), "unsupported chord quality: MIN7b9");
  EXPECT_EQ(normalize_chord_symbol("Ddom9").error().display(), "unsupported chord quality: dom9");
}

// A chord the song reads is one chord for every part: whatever grammar reads
// a spelling, the normalised chord is the parsed one.
TEST(NormalizeChordSymbol, EverySpellingTheSongReadsIsTheParsedChord) {
  // Gathers the suffixes of both grammars in one list. Some occur more than once, which costs a
  // repeated check and changes no result.
  std::vector<std::string> suffixes;
  for (const BasicSpelling& s : kBasicSpellings) {
    suffixes.push_back(s.suffix);
    if (!kExactSpellings.contains(upper_ascii(s.suffix))) suffixes.push_back(upper_ascii(s.suffix));
  }
  // The upper-case forms skipped just above are added here under their own meaning. The comparison
  // below needs no expected quality, so M7 can stand beside m7.
  for (const std::string& exact : kExactSpellings) suffixes.push_back(exact);
  for (const FormulaAlias& a : kFormulaAliases) suffixes.push_back(a.suffix);
  for (const ChordFormula& formula : chord_formula_table()) suffixes.emplace_back(formula.name);
  // Mixed case is produced neither by the lists nor by upper-casing, so two such spellings are
  // added by hand.
  suffixes.push_back("Maj7");
  suffixes.push_back("minMaj7");

  // The three roots cover a plain letter, a flat that must be printed as a sharp (Bb becomes A#),
  // and a lower-case letter with an accidental.
  for (const char* root : {"D", "Bb", "f#"}) {
    for (const char* bass : {"", "/F#"}) {
      for (const std::string& suffix : suffixes) {
        const std::string text = root + suffix + bass;
        auto parsed = parse_chord_symbol(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().display();
        auto normalized = normalize_chord_symbol(text);
        ASSERT_TRUE(normalized.has_value()) << text << ": " << normalized.error().display();
        EXPECT_EQ(normalized->symbol, parsed->symbol) << text;
        EXPECT_EQ(normalized->root, parsed->root) << text;
        EXPECT_EQ(normalized->bass, parsed->bass) << text;
        // The two results hold their intervals in different places, one through the formula and
        // one in the chord itself. Copying the formula's into a vector lets them be compared as
        // equal types.
        EXPECT_EQ(Intervals(normalized->formula->intervals.begin(), normalized->formula->intervals.end()),
                  parsed->intervals)
            << text;
      }
    }
  }
}

// The spellings that reach the guitar from a typed chart.
TEST(NormalizeChordSymbol, BasicSpellingsTakeTheirQualitysFormula) {
  // The symbol includes root and bass, while formula is just the table name: Gsus7/B has the
  // symbol G7sus4/B and the formula 7sus4.
  struct Case {
    const char* text;
    const char* symbol;
    const char* formula;
  };
  // The last row puts a no-break space, U+00A0, between root and suffix; it must vanish just as
  // the plain space does in "C maj7".
  const Case cases[] = {
      {"Bbdom7", "A#7", "7"},         {"Cma7", "Cmaj7", "maj7"},    {"CMaj7", "Cmaj7", "maj7"},
      {"Cmajor7", "Cmaj7", "maj7"},   {"Cmin6", "Cm6", "m6"},       {"Cminmaj7", "CmMaj7", "mMaj7"},
      {"Chalfdim", "Cm7b5", "m7b5"},  {"DMIN7", "Dm7", "m7"},       {"Gsus7/B", "G7sus4/B", "7sus4"},
      {"C\u00a0maj9", "Cmaj9", "maj9"},
  };
  for (const Case& c : cases) {
    auto normalized = normalize_chord_symbol(c.text);
    ASSERT_TRUE(normalized.has_value()) << c.text << ": " << normalized.error().display();
    EXPECT_EQ(normalized->symbol, c.symbol) << c.text;
    EXPECT_EQ(normalized->formula->name, c.formula) << c.text;
  }
}

// Used in two ways: the parse test reads text as input, while the display test puts it straight
// into a HarmonyError.
struct ErrorCase {
  const char* text;
  HarmonyErrorKind kind;
  const char* display;
};

TEST(ParseChordSymbol, ErrorsComeFromTheFormulaPath) {
  // A blank input is reported with an empty name, and the ideographic space U+3000 counts as
  // blank. In C/E/G the last slash takes G as the bass, which leaves /E as a suffix that nothing
  // reads. When what follows the slash is no note, as in Cmaj7/X or C/, the slash stays in the
  // reported suffix. Parentheses are gone from the message for (H7).
  const ErrorCase cases[] = {
      {"H7", HarmonyErrorKind::InvalidRoot, "invalid root: H7"},
      {"", HarmonyErrorKind::InvalidChordName, "invalid chord name: "},
      {" \t\u3000", HarmonyErrorKind::InvalidChordName, "invalid chord name: "},
      {"C/E/G", HarmonyErrorKind::UnsupportedChordQuality, "unsupported chord quality: /E"},
      {"Cmaj7b9", HarmonyErrorKind::UnsupportedChordQuality, "unsupported chord quality: maj7b9"},
      {"Cmaj7/X", HarmonyErrorKind::UnsupportedChordQuality, "unsupported chord quality: maj7/X"},
      {"(H7)", HarmonyErrorKind::InvalidRoot, "invalid root: H7"},
      {"C/", HarmonyErrorKind::UnsupportedChordQuality, "unsupported chord quality: /"},
  };
  for (const auto& c : cases) {
    auto chord = parse_chord_symbol(c.text);
    ASSERT_FALSE(chord.has_value()) << c.text;
    EXPECT_EQ(chord.error().kind, c.kind) << c.text;
    EXPECT_EQ(chord.error().display(), c.display) << c.text;
  }
}

// Covers four error kinds that the parsing cases above do not produce, by building the error
// directly. The display is the kind's wording followed by the text.
TEST(HarmonyError, DisplayTexts) {
  const ErrorCase cases[] = {
      {"x", HarmonyErrorKind::InvalidDegree, "invalid degree: x"},
      {"x", HarmonyErrorKind::InvalidScale, "invalid scale: x"},
      {"x", HarmonyErrorKind::InvalidPitch, "invalid pitch: x"},
      {"x", HarmonyErrorKind::InvalidMelodyTargets, "invalid melody targets: x"},
  };
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  for (const auto& c : cases) EXPECT_EQ((HarmonyError{c.kind, c.text}.display()), c.display);
}

TEST(ParseNoteName, SpellingsAndRefusals) {
  struct Case {
    const char* text;
    int pitch_class;  // -1: refused
  };
  // One accidental moves the letter by a semitone and the result wraps within 0 to 11: B# is 11 +
  // 1 = 12, hence 0, and Fb is 5 - 1 = 4. In bB the first letter is the note and the second the
  // flat, giving 10. A second accidental, a leading accidental and empty text are refused.
  const Case cases[] = {{"c", 0},  {" Bb ", 10}, {"bB", 10}, {"A\u266D", 8}, {"G\u266F", 8},
                        {"Fb", 4}, {"B#", 0},    {"Cbb", -1}, {"H", -1},     {"\u266DB", -1},
                        {"C##", -1}, {"", -1}};
  for (const auto& c : cases) {
    auto pc = parse_note_name(c.text);
    if (c.pitch_class < 0) {
      ASSERT_FALSE(pc.has_value()) << c.text;
      EXPECT_EQ(pc.error(), (HarmonyError{HarmonyErrorKind::InvalidRoot, c.text}));
    } else {
      ASSERT_TRUE(pc.has_value()) << c.text;
      EXPECT_EQ(*pc, c.pitch_class) << c.text;
    }
  }
}

// The root keeps its typed spelling here, Eb and not D#. Blanks are cut at the outer ends but kept
// inside, so the rest is "m7 /G" and still holds the bass.
TEST(SplitChordRoot, RootAndUntrimmedRest) {
  auto split = split_chord_root(" Ebm7 /G ");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->root, "Eb");
  EXPECT_EQ(split->rest, "m7 /G");
  EXPECT_EQ(split_chord_root("xm").error().display(), "invalid root: xm");
  // The error carries the blanks as given, unlike the parser above, whose message for blank input
  // ends after the colon.
  EXPECT_EQ(split_chord_root("  ").error(), (HarmonyError{HarmonyErrorKind::InvalidChordName, "  "}));
}

TEST(NormalizeChordSymbol, ResolvesAgainstTheFormulaTable) {
  auto normalized = normalize_chord_symbol("Bbm7/Ab");
  ASSERT_TRUE(normalized.has_value());
  EXPECT_EQ(normalized->symbol, "A#m7/G#");
  EXPECT_EQ(normalized->formula->name, "m7");
  EXPECT_EQ(normalized->root, 10);
  EXPECT_EQ(normalized->bass, 8);
  auto major = normalize_chord_symbol("CM");
  ASSERT_TRUE(major.has_value());
  // The plain major formula has to be entry 0 of the table; the position is checked as well as the
  // meaning.
  EXPECT_EQ(major->formula, &chord_formula_table()[0]);
}

// Guards rules that hold across the table, then pins a few entries by index, so inserting or
// moving a formula shows up here even when its content is right.
TEST(ChordFormulaTable, EntriesAndOrder) {
  auto table = chord_formula_table();
  ASSERT_EQ(table.size(), 81u);
  std::set<std::string_view> names;
  for (const auto& f : table) {
    // insert() reports false in second for a name already present, so a duplicate fails. Names
    // must be unique for a lookup by name to have one answer.
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    EXPECT_EQ(f.intervals.front(), 0) << f.name;
    // A voicing may leave out tones of its chord but must not add one that the intervals lack.
    for (auto v : f.voicing_intervals) EXPECT_NE(std::find(f.intervals.begin(), f.intervals.end(), v), f.intervals.end()) << f.name;
    EXPECT_LE(f.family, 4) << f.name;
  }
  EXPECT_EQ(table[29].name, "maj13");
  // maj13 has no 17, the eleventh, whereas Cm13 in the parse table keeps it.
  EXPECT_EQ(Intervals(table[29].intervals.begin(), table[29].intervals.end()), (Intervals{0, 4, 7, 11, 14, 21}));
  EXPECT_EQ(table[69].name, "mMaj11");
  EXPECT_EQ(table[69].family, 2);
  EXPECT_EQ(table[76].name, "7alt");
  // The altered voicing holds both the flat ninth, 12 + 1 = 13, and the sharp ninth, 12 + 3 = 15.
  EXPECT_EQ(Intervals(table[76].voicing_intervals.begin(), table[76].voicing_intervals.end()),
            (Intervals{0, 4, 10, 13, 15}));
  EXPECT_EQ(table[80].name, "7add13");
}

// A pitch class is (root + interval) mod 12, in interval order. For G7 that is 7, 11, 14 - 12 = 2
// and 17 - 12 = 5. The voicing drops the fifth, 2, and leaves {7, 11, 5}. Am and Cadd9 keep their
// fifth, and C13 gives up its fifth, ninth and eleventh.
TEST(ChordTones, PitchClassesAndVoicingTones) {
  struct Case {
    const char* symbol;
    Intervals pitch_classes;
    Intervals voicing;
  };
  const Case cases[] = {
      {"G7", {7, 11, 2, 5}, {7, 11, 5}},
      {"C13", {0, 4, 7, 10, 2, 5, 9}, {0, 4, 10, 9}},
      {"C5", {0, 7}, {0, 7}},
      {"Am", {9, 0, 4}, {9, 0, 4}},
      {"C7b9", {0, 4, 7, 10, 1}, {0, 4, 10, 1}},
      {"Cadd9", {0, 4, 7, 2}, {0, 4, 7, 2}},
  };
  for (const auto& c : cases) {
    auto chord = parse_chord_symbol(c.symbol);
    ASSERT_TRUE(chord.has_value()) << c.symbol;
    EXPECT_EQ(chord_pitch_classes(*chord), c.pitch_classes) << c.symbol;
    EXPECT_EQ(chord_tones_for_voicing(*chord), c.voicing) << c.symbol;
  }
}

// The symbol cannot be resolved, so the tones come from the quality. Dominant7 on root 2 gives 2,
// 6, 9 and 0, and without the fifth, 9, that is {2, 6, 0}. Interval 13 would add 3; its absence
// shows that the chord's own intervals are not used.
TEST(ChordTones, FormulaChordWhoseSymbolNoLongerNormalisesUsesItsQuality) {
  Chord chord{"not a chord", {0, 4, 7, 10, 13}, 2, kNoPitchClass, ChordQuality::Dominant7};
  EXPECT_EQ(chord_tones_for_voicing(chord), (Intervals{2, 6, 0}));
}

// Casts each number below kChordQualityCount to a quality, which relies on the enumerators running
// from 0 without gaps. A suffix must read back as the quality that printed it, or a stored symbol
// would change meaning when parsed again.
TEST(QualityTable, SuffixesRoundTrip) {
  for (std::size_t q = 0; q < kChordQualityCount; ++q) {
    auto quality = static_cast<ChordQuality>(q);
    std::string symbol = fmt::format("D{}", chord_quality_suffix(quality));
    auto chord = parse_chord_symbol(symbol);
    ASSERT_TRUE(chord.has_value()) << symbol;
    EXPECT_EQ(chord->quality, quality) << symbol;
    EXPECT_EQ(chord->symbol, symbol);
    auto intervals = chord_quality_intervals(quality);
    EXPECT_EQ(chord->intervals, Intervals(intervals.begin(), intervals.end()));
  }
}

// Both numbers are printed with sharps, 10 as A# and 8 as G#. With kNoPitchClass as bass, the
// slash is left out too.
TEST(FormatSlashChord, SharpsAndBass) {
  EXPECT_EQ(format_slash_chord(10, "m7", 8), "A#m7/G#");
  EXPECT_EQ(format_slash_chord(1, "", kNoPitchClass), "C#");
}

}  // namespace
}  // namespace velloran::harmony
