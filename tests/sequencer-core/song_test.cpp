/*
 * Pins the song model: which songs the validator accepts, which message it gives for a refused
 * one, and how default songs and chord edits turn symbols into stored fields. The validation tests
 * take a fresh valid fixture, apply one mutation and look at the result, so cases cannot affect
 * each other. Several refusals plant two faults at once, since the order of the checks decides
 * which message the user sees. The last test ties the chord kinds to the harmony library's
 * qualities in both directions.
 */
#include "sequencer-core/model/song.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "printers.hpp"

namespace velloran::sequencer {
namespace {

// Root 0 and bass 12 are stored whatever the symbol says, so "Am" and "G7" in the fixture carry
// C's root. That is accepted because validation does not compare these fields with the symbol.
// Bass 12 lies outside the pitch classes 0 to 11 and is what a chord without a slash bass carries.
SongChord chord(std::string id, std::string symbol, std::uint64_t start, std::uint64_t length,
                ChordKind kind = ChordKind::Major) {
  return SongChord{.id = std::move(id),
                   .symbol = std::move(symbol),
                   .source = "user",
                   .start_tick = start,
                   .length_ticks = length,
                   .weight = 1.0f,
                   .root = 0,
                   .bass = 12,
                   .kind = kind};
}

// The id doubles as the label, so a section made here with a non-blank id passes both blank
// checks. It is copied rather than moved because it is used twice.
SongSection section(std::string id, std::uint64_t start, std::uint64_t end) {
  return SongSection{.id = id, .label = id, .start_tick = start, .end_tick = end};
}

// A valid schema-3 song of four 4/4 bars with a 3/4 change, instructions and
// an N.C. cell.
Song fixture() {
  // Mutations below rely on these positions: one meter point, two instructions, two sections and
  // four chords of 3840 ticks each. The 3/4 change at 11520 leaves 3840 ticks to the end, one and
  // a third bars of 2880, so a valid song may end inside a bar.
  return Song{
      .schema_version = 3,
      .title = "Fixture",
      .tempo_bpm = 120.0f,
      .time_signature = {4, 4},
      .ticks_per_quarter = 960,
      .length_ticks = 15360,
      .meter_points = {MeterPoint{.groups = {}, .start_tick = 11520, .phase_ticks = 0,
                                  .meter = {3, 4}}},
      .playback_instructions = {{0, 960, 4, kPartDrums}, {960, 1920, 2, kPartComping}},
      .sections = {section("verse", 0, 7680), section("chorus", 7680, 15360)},
      .chords = {chord("chord-1", "C", 0, 3840), chord("chord-2", "Am", 3840, 3840),
                 chord("chord-3", "N.C.", 7680, 3840, ChordKind::Unknown),
                 chord("chord-4", "G7", 11520, 3840)},
  };
}

// The prefix comes from the kind of error, and the text given follows it unchanged.
TEST(SongError, Displays) {
  EXPECT_EQ(SongError::model("x").display(), "invalid song model: x");
  EXPECT_EQ(SongError::chord("y").display(), "invalid chord: y");
  EXPECT_EQ(fmt_song_error(SongError::chord("y")), "invalid chord: y");
}

TEST(ValidateTimeSignature, NumeratorFirstThenDenominator) {
  struct Case {
    std::uint8_t numerator;
    std::uint8_t denominator;
    const char* error;  // nullptr: valid
  };
  // 33/3 is wrong in both halves and reports the numerator. For the denominator, 3 is in range but
  // no power of two, while 64 is a power of two but out of range.
  const Case cases[] = {
      {1, 1, nullptr},
      {32, 32, nullptr},
      {7, 8, nullptr},
      {0, 4, "invalid song model: time-signature numerator 0 must be in 1..=32"},
      {33, 3, "invalid song model: time-signature numerator 33 must be in 1..=32"},
      {4, 3, "invalid song model: time-signature denominator 3 must be a power of two in 1..=32"},
      {4, 64, "invalid song model: time-signature denominator 64 must be a power of two in 1..=32"},
      {4, 0, "invalid song model: time-signature denominator 0 must be a power of two in 1..=32"},
  };
  for (const auto& c : cases) {
    auto result = validate_time_signature(c.numerator, c.denominator);
    if (c.error == nullptr) {
      // The casts matter for the message: a std::uint8_t streams as a character, not as a number.
      EXPECT_TRUE(result.has_value()) << int(c.numerator) << "/" << int(c.denominator);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

TEST(ValidateSong, FixtureAndBoundariesAreValid) {
  // Limits are inclusive, so both ends of the tempo and resolution ranges stand here, and the
  // values just outside them in the refusal table.
  const std::vector<std::pair<const char*, std::function<void(Song&)>>> cases{
      {"fixture", [](Song&) {}},
      {"tempo 20", [](Song& s) { s.tempo_bpm = 20.0f; }},
      {"tempo 320", [](Song& s) { s.tempo_bpm = 320.0f; }},
      {"resolution 24", [](Song& s) { s.ticks_per_quarter = 24; }},
      {"resolution 9600", [](Song& s) { s.ticks_per_quarter = 9600; }},
      {"longest song", [](Song& s) { s.length_ticks = 268435455; }},
      {"schema 3 without points or instructions",
       [](Song& s) {
         // Schema 3 permits meter points and instructions but does not demand them.
         s.meter_points.clear();
         s.playback_instructions.clear();
       }},
      {"schema 1 with a single meter",
       [](Song& s) {
         // Both lists have to go along with the version, because either of them alone makes a song
         // below schema 3 invalid.
         s.schema_version = 1;
         s.meter_points.clear();
         s.playback_instructions.clear();
       }},
      {"point at zero repeating the meter",
       [](Song& s) { s.meter_points.insert(s.meter_points.begin(), MeterPoint{.meter = {4, 4}}); }},
      {"ids differing by a trailing blank",
       [](Song& s) { s.sections.push_back(section("verse ", 0, 100)); }},
      {"chord ending at the song end", [](Song& s) { s.chords[3].length_ticks = 3840; }},
      {"unknown chord is not parsed",
       [](Song& s) { s.chords[2].symbol = "whatever this is"; }},
      {"stored chord fields are not compared with the symbol",
       [](Song& s) {
         // Root 11 and a minor ninth contradict the symbol "C", yet the song passes: the symbol
         // must parse, but its result is not held against the stored fields.
         s.chords[0].root = 11;
         s.chords[0].kind = ChordKind::Minor9;
       }},
  };
  for (const auto& [name, mutate] : cases) {
    // A new fixture for each case keeps one mutation from leaking into the next.
    Song song = fixture();
    mutate(song);
    auto result = validate_song(song);
    // googletest evaluates the streamed part only when the expectation fails, so error() is not
    // called on a result that holds a value.
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().display();
  }
}

// The cases follow the order of the checks: schema, tempo, meter, resolution, length, schema-bound
// lists, meter map, instructions, duplicate ids, sections, chords. Moving a check in the validator
// can change which message a doubly wrong song gets, and the cases with two faults catch that.
TEST(ValidateSong, RefusesEachCheckInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void(Song&)> mutate;
    const char* error;
  };
  const std::vector<Case> cases{
      {"schema 0", [](Song& s) { s.schema_version = 0; },
       "invalid song model: unsupported song schema version 0"},
      {"schema 4 before tempo",
       [&](Song& s) {
         // The tempo is wrong as well, but the schema version is judged first.
         s.schema_version = 4;
         s.tempo_bpm = nan;
       },
       "invalid song model: unsupported song schema version 4"},
      {"tempo 19.99", [](Song& s) { s.tempo_bpm = 19.99f; },
       "invalid song model: tempo 19.99 must be finite and in 20..=320 BPM"},
      {"tempo 320.01", [](Song& s) { s.tempo_bpm = 320.01f; },
       "invalid song model: tempo 320.01 must be finite and in 20..=320 BPM"},
      {"tempo NaN", [&](Song& s) { s.tempo_bpm = nan; },
       "invalid song model: tempo NaN must be finite and in 20..=320 BPM"},
      {"tempo infinity", [&](Song& s) { s.tempo_bpm = inf; },
       "invalid song model: tempo inf must be finite and in 20..=320 BPM"},
      {"tempo before meter",
       [&](Song& s) {
         // Three values are bad here: the tempo, the numerator 0 and the denominator 3. Only the
         // tempo is reported.
         s.tempo_bpm = -inf;
         s.time_signature = {0, 3};
       },
       "invalid song model: tempo -inf must be finite and in 20..=320 BPM"},
      {"numerator before denominator", [](Song& s) { s.time_signature = {33, 3}; },
       "invalid song model: time-signature numerator 33 must be in 1..=32"},
      {"denominator", [](Song& s) { s.time_signature = {4, 64}; },
       "invalid song model: time-signature denominator 64 must be a power of two in 1..=32"},
      {"resolution 23", [](Song& s) { s.ticks_per_quarter = 23; },
       "invalid song model: ticks per quarter 23 must be in 24..=9600"},
      {"resolution 9601 before length",
       [](Song& s) {
         // Both the resolution and the length are out of range, and the resolution wins.
         s.ticks_per_quarter = 9601;
         s.length_ticks = 0;
       },
       "invalid song model: ticks per quarter 9601 must be in 24..=9600"},
      {"length 0", [](Song& s) { s.length_ticks = 0; },
       "invalid song model: song length 0 ticks must be in 1..=268435455"},
      {"length 2^28", [](Song& s) { s.length_ticks = 268435456; },
       "invalid song model: song length 268435456 ticks must be in 1..=268435455"},
      {"schema 2 with a meter point",
       [](Song& s) {
         s.schema_version = 2;
         // With the instructions gone, the meter point is the sole cause of the refusal. The point
         // itself merely repeats the song's 4/4.
         s.playback_instructions.clear();
         s.meter_points = {MeterPoint{.meter = {4, 4}}};
       },
       "invalid song model: meter maps and playback instructions require song schema 3"},
      {"schema 1 with an instruction",
       [](Song& s) {
         // The counterpart of the case before: the meter points are cleared and the fixture's two
         // instructions remain as the cause.
         s.schema_version = 1;
         s.meter_points.clear();
       },
       "invalid song model: meter maps and playback instructions require song schema 3"},
      {"meter map error",
       [](Song& s) { s.meter_points[0].start_tick = 15360; },
       "invalid song model: meter point 0 must start before timeline end 15360"},
      {"inexact resolution",
       [](Song& s) {
         // An eighth note at resolution 25 lasts 25 * 4 / 8 = 12.5 ticks, which whole ticks cannot
         // express. The fixture's quarter-based meters would divide evenly, so 3/8 is needed to
         // trigger this.
         s.ticks_per_quarter = 25;
         s.time_signature = {3, 8};
         s.meter_points.clear();
       },
       "invalid song model: meter TimeSignature { numerator: 3, denominator: 8 } has fractional "
       "denominator-unit ticks at resolution 25"},
      {"tick-0 point differing from the time signature",
       [](Song& s) { s.meter_points.insert(s.meter_points.begin(), MeterPoint{.meter = {3, 4}}); },
       "invalid song model: time_signature must be the actual initial meter"},
      {"instruction overlap",
       [](Song& s) { s.playback_instructions.push_back({480, 700, 1, kPartDrums}); },
       "invalid song model: playback instructions overlap for Drums at tick 480"},
      {"instruction past the end before duplicates",
       [](Song& s) {
         // The new instruction lands at index 2 behind the fixture's two, and its end is one tick
         // past 15360. The repeated section would be an error too, but instructions are checked
         // before ids.
         s.playback_instructions.push_back({0, 15361, 1, kPartBass});
         s.sections.push_back(s.sections[0]);
       },
       "invalid song model: instruction 2 has an empty, reversed, or out-of-bounds span"},
      {"duplicate section id",
       [](Song& s) {
         // The list becomes verse, chorus, chorus, verse. The message names chorus because it is
         // the first entry to repeat an earlier one, even though verse appears first. The new
         // sections also have empty spans, and a chord is duplicated, but both of those rank
         // behind duplicate section ids.
         s.sections.push_back(section("chorus", 0, 0));
         s.sections.push_back(section("verse", 0, 0));
         s.chords.push_back(s.chords[0]);
       },
       "invalid song model: duplicate section id chorus"},
      {"duplicate chord id before section spans",
       [](Song& s) {
         // Sections[0] now ends where it starts, yet the chord is named: duplicate ids in both
         // lists are looked for before any section span.
         s.chords.push_back(s.chords[1]);
         s.sections[0].end_tick = 0;
       },
       "invalid song model: duplicate chord id chord-2"},
      {"blank section id", [](Song& s) { s.sections[1].id = " \t\u3000"; },
       "invalid song model: section IDs and labels must not be empty"},
      {"blank section label", [](Song& s) { s.sections[0].label = ""; },
       "invalid song model: section IDs and labels must not be empty"},
      {"empty section span", [](Song& s) { s.sections[0].end_tick = 0; },
       "invalid song model: section verse has an invalid tick span"},
      {"section past the end", [](Song& s) { s.sections[1].end_tick = 15361; },
       "invalid song model: section chorus has an invalid tick span"},
      {"section spans before chords",
       [](Song& s) {
         // One tick past the end in a section outranks a zero-length chord, since the sections are
         // finished before the chords begin.
         s.sections[1].end_tick = 15361;
         s.chords[0].length_ticks = 0;
       },
       "invalid song model: section chorus has an invalid tick span"},
      {"blank chord id", [](Song& s) { s.chords[1].id = "  "; },
       "invalid song model: chord    has an invalid tick span"},
      {"zero chord length", [](Song& s) { s.chords[0].length_ticks = 0; },
       "invalid song model: chord chord-1 has an invalid tick span"},
      {"chord one tick past the end", [](Song& s) { s.chords[3].length_ticks = 3841; },
       "invalid song model: chord chord-4 has an invalid tick span"},
      {"chord end saturating",
       [&](Song& s) {
         // A wrapping sum would give an end of 7, which lies within the song's 15360 ticks. The
         // saturated end stays far beyond the length, so the span is refused.
         s.chords[3].start_tick = u64max - 2;
         s.chords[3].length_ticks = 10;
       },
       "invalid song model: chord chord-4 has an invalid tick span"},
      {"unknown chord with a blank label", [](Song& s) { s.chords[2].symbol = " \n "; },
       "invalid chord: chord-3 has an empty unknown-chord label"},
      {"unparsable symbol", [](Song& s) { s.chords[1].symbol = "H7"; },
       "invalid chord: chord-2: invalid root: H7"},
      {"chords in list order",
       [](Song& s) {
         // Chord-2 has a bad symbol and chord-4 a bad span. Chord-2 is reported, so a chord's span
         // and symbol are both checked before the next chord is looked at.
         s.chords[1].symbol = "Cxyz";
         s.chords[3].length_ticks = 0;
       },
       "invalid chord: chord-2: unsupported chord quality: xyz"},
  };
  for (const auto& c : cases) {
    Song song = fixture();
    c.mutate(song);
    auto result = validate_song(song);
    // ASSERT leaves the whole test at the first song wrongly accepted, because the next line reads
    // error(), which needs a failed result.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().display(), c.error) << c.name;
  }
}

TEST(ValidateSong, LaterFirstPointDoesNotChangeTheInitialMeter) {
  Song song = fixture();
  // The time signature must match only a point at tick 0. Here the first point is at 1920, so the
  // song still opens in its own 4/4, and a point halfway through the 3840-tick bar is accepted.
  song.meter_points = {MeterPoint{.start_tick = 1920, .meter = {7, 8}}};
  EXPECT_TRUE(validate_song(song).has_value());
}

// Each symbol gets one 4/4 bar of 4 * 960 = 3840 ticks, so four of them make 15360, and one
// section spans them all. Without meter points or instructions, schema 2 is enough.
TEST(NewDefaultSong, FourChordSession) {
  auto song = new_default_song({"C", "Am", "F", "G"}, 120.0f);
  ASSERT_TRUE(song.has_value()) << song.error().display();
  const Song& s = song.value();
  EXPECT_TRUE(validate_song(s).has_value());
  EXPECT_EQ(s.title, "Four-chord session");
  EXPECT_EQ(s.schema_version, 2u);
  EXPECT_EQ(s.tempo_bpm, 120.0f);
  EXPECT_EQ(s.time_signature, (TimeSignature{4, 4}));
  EXPECT_EQ(s.ticks_per_quarter, 960);
  EXPECT_EQ(s.length_ticks, 15360u);
  EXPECT_TRUE(s.meter_points.empty());
  EXPECT_TRUE(s.playback_instructions.empty());
  EXPECT_EQ(s.sections, (std::vector<SongSection>{{"section-a", "A", 0, 15360, 1.0f, 10}}));
  // Roots count semitones above C: A is 9, F is 5 and G is 7. Ids number the chords from 1.
  const std::vector<SongChord> expected{
      {"chord-1", "C", "user", 0, 3840, 1.0f, 0, 12, ChordKind::Major},
      {"chord-2", "Am", "user", 3840, 3840, 1.0f, 9, 12, ChordKind::Minor},
      {"chord-3", "F", "user", 7680, 3840, 1.0f, 5, 12, ChordKind::Major},
      {"chord-4", "G", "user", 11520, 3840, 1.0f, 7, 12, ChordKind::Major},
  };
  EXPECT_EQ(s.chords, expected);
}

// Symbols are respelled on the way in: the flat root of "Bbm7" is stored as "A#m7". Blanks around
// a symbol do not stop it from parsing, and the bass after a slash is kept as a pitch class, 11
// for B.
TEST(NewDefaultSong, StoresCanonicalSymbols) {
  auto song = new_default_song({"Bbm7", " Dm7b5 ", "G7/B", "Ebmaj7"}, 90.5f);
  ASSERT_TRUE(song.has_value()) << song.error().display();
  const auto& chords = song.value().chords;
  EXPECT_EQ(chords[0].symbol, "A#m7");
  EXPECT_EQ(chords[0].kind, ChordKind::Minor7);
  EXPECT_EQ(chords[1].kind, ChordKind::HalfDiminished7);
  EXPECT_EQ(chords[2].symbol, "G7/B");
  EXPECT_EQ(chords[2].bass, 11);
  EXPECT_EQ(chords[2].kind, ChordKind::Dominant7);
  EXPECT_EQ(chords[3].kind, ChordKind::Major7);
  EXPECT_EQ(song.value().tempo_bpm, 90.5f);
}

TEST(NewDefaultSong, Refusals) {
  struct Case {
    std::array<std::string_view, 4> symbols;
    float tempo;
    const char* error;
  };
  // The first row has a bad tempo and a bad symbol "H", and the tempo is reported. In the last row
  // two symbols are bad and the earlier one is named; its message ends after the colon because the
  // name is empty. Unlike the validator's messages, these carry no chord id.
  const Case cases[] = {
      {{"C", "H", "F", "G"}, 320.01f,
       "invalid song model: tempo 320.01 must be finite and in 20..=320 BPM"},
      {{"C", "C", "C", "C"}, std::numeric_limits<float>::quiet_NaN(),
       "invalid song model: tempo NaN must be finite and in 20..=320 BPM"},
      {{"C", "Am", "F", "H7"}, 120.0f, "invalid chord: invalid root: H7"},
      {{"C", "", "Cxyz", "G"}, 120.0f, "invalid chord: invalid chord name: "},
  };
  for (const auto& c : cases) {
    auto song = new_default_song(c.symbols, c.tempo);
    ASSERT_FALSE(song.has_value()) << c.error;
    EXPECT_EQ(song.error().display(), c.error);
  }
}

// Despite the name, source and weight change too: "import" becomes "user" and 0.25 becomes 1.0.
// The id, start and length survive. The symbol is stored trimmed but with its flat spelling
// intact, unlike in a new default song.
TEST(SetChordSymbol, RewritesTheMusicalFieldsOnly) {
  SongChord c = chord("chord-9", "C", 480, 960);
  c.weight = 0.25f;
  c.source = "import";
  ASSERT_TRUE(set_chord_symbol(c, "  Gbm7b5/E\t").has_value());
  const SongChord expected{"chord-9", "Gbm7b5/E", "user", 480, 960, 1.0f, 6, 4,
                           ChordKind::HalfDiminished7};
  EXPECT_EQ(c, expected);

  auto failed = set_chord_symbol(c, "X9");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), SongError::chord("invalid root: X9"));
  // A symbol that fails to parse must leave the chord exactly as it was, with no field half
  // written.
  EXPECT_EQ(c, expected);
}

TEST(ChordKind, ConversionTableMatchesTheChordTones) {
  // Walks the qualities by number and checks that each maps to a kind with the same intervals and
  // back to itself. A pair swapped in one direction of the conversion fails the round trip.
  for (std::size_t i = 0; i < harmony::kChordQualityCount; ++i) {
    const auto quality = static_cast<harmony::ChordQuality>(i);
    const ChordKind kind = chord_kind_from_quality(quality);
    const auto kind_tones = chord_kind_intervals(kind);
    const auto quality_tones = harmony::chord_quality_intervals(quality);
    EXPECT_TRUE(std::ranges::equal(kind_tones, quality_tones))
        << harmony::chord_quality_name(quality);
    EXPECT_EQ(chord_quality_from_kind(kind), quality);
  }
  struct Case {
    harmony::ChordQuality quality;
    ChordKind kind;
    std::uint8_t code;
  };
  using Q = harmony::ChordQuality;
  // The numeric codes are fixed here separately, because renumbering the kinds would still pass
  // the round trip above.
  const Case cases[] = {
      {Q::Major, ChordKind::Major, 0},
      {Q::Dominant7, ChordKind::Dominant7, 9},
      {Q::HalfDiminished7, ChordKind::HalfDiminished7, 4},
      {Q::Diminished, ChordKind::Diminished, 2},
      {Q::Dominant7Sus4, ChordKind::Dominant7Sus4, 8},
      {Q::Add9, ChordKind::Add9, 13},
      {Q::Dominant13, ChordKind::Dominant13, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chord_kind_from_quality(c.quality), c.kind);
    EXPECT_EQ(static_cast<std::uint8_t>(c.kind), c.code);
  }
  EXPECT_TRUE(chord_kind_intervals(ChordKind::Unknown).empty());
  // Code 40 names no kind; the lookup must answer with an empty list, as it does for Unknown.
  EXPECT_TRUE(chord_kind_intervals(static_cast<ChordKind>(40)).empty());
  EXPECT_EQ(chord_quality_from_kind(ChordKind::Unknown), std::nullopt);
}

}  // namespace
}  // namespace velloran::sequencer
