/*
 * Decides what counts as a valid song and ties chord symbols to stored chord kinds. validate_song
 * checks the plain fields first, then the meter clock and playback instructions built on them,
 * then ids, sections and chords, and stops at the first problem. The functions that create or edit
 * chords run the symbol through the chord parser and take root, bass and kind from that one
 * result. A new default song passes through validate_song before it is handed out.
 */
#include "sequencer-core/model/song.hpp"

#include <cmath>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/text.hpp"

namespace velloran::sequencer {
namespace {

using harmony::ChordQuality;

// Indexed by the parser's quality index.
constexpr std::array<ChordKind, harmony::kChordQualityCount> kKindOfQuality{
    ChordKind::Major,         ChordKind::Minor,       ChordKind::Dominant7,
    ChordKind::Major7,        ChordKind::Minor7,      ChordKind::MinorMajor7,
    ChordKind::HalfDiminished7, ChordKind::Diminished7, ChordKind::Diminished,
    ChordKind::Augmented,     ChordKind::Sus2,        ChordKind::Sus4,
    ChordKind::Dominant7Sus4, ChordKind::Add9,        ChordKind::Major6,
    ChordKind::Minor6,        ChordKind::Dominant9,   ChordKind::Major9,
    ChordKind::Minor9,        ChordKind::Dominant11,  ChordKind::Dominant13,
};

// Semitones above the root. Shorter chords leave the remaining slots at zero, so count must be
// used to tell a real tone from filler. Values from 12 up lie in the next octave: 14 is the ninth.
struct KindIntervals {
  std::array<std::uint8_t, 7> tones;
  std::size_t count;
};

// Indexed by the song's code.
constexpr std::array<KindIntervals, 21> kKindIntervals{{
    {{0, 4, 7}, 3},                 // Major
    {{0, 3, 7}, 3},                 // Minor
    {{0, 3, 6}, 3},                 // Diminished
    {{0, 3, 6, 9}, 4},              // Diminished7
    {{0, 3, 6, 10}, 4},             // HalfDiminished7
    {{0, 4, 8}, 3},                 // Augmented
    {{0, 2, 7}, 3},                 // Sus2
    {{0, 5, 7}, 3},                 // Sus4
    {{0, 5, 7, 10}, 4},             // Dominant7Sus4
    {{0, 4, 7, 10}, 4},             // Dominant7
    {{0, 4, 7, 11}, 4},             // Major7
    {{0, 3, 7, 10}, 4},             // Minor7
    {{0, 3, 7, 11}, 4},             // MinorMajor7
    {{0, 4, 7, 14}, 4},             // Add9
    {{0, 4, 7, 9}, 4},              // Major6
    {{0, 3, 7, 9}, 4},              // Minor6
    {{0, 4, 7, 10, 14}, 5},         // Dominant9
    {{0, 4, 7, 11, 14}, 5},         // Major9
    {{0, 3, 7, 10, 14}, 5},         // Minor9
    {{0, 4, 7, 10, 14, 17}, 6},     // Dominant11
    {{0, 4, 7, 10, 14, 17, 21}, 7}, // Dominant13
}};

base::Unexpected<SongError> model_error(std::string message) {
  return base::unexpected(SongError::model(std::move(message)));
}

// Text made only of whitespace counts as blank too.
bool blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

// Both bounds are inclusive. NaN and infinities are refused.
bool tempo_in_range(float tempo) {
  return std::isfinite(tempo) && tempo >= kMinTempoBpm && tempo <= kMaxTempoBpm;
}

std::string tempo_message(float tempo) {
  return fmt::format("tempo {} must be finite and in {}..={} BPM", base::format_shortest(tempo),
                     base::format_shortest(kMinTempoBpm), base::format_shortest(kMaxTempoBpm));
}

// The first id that appears a second time.
template <class Items>
const std::string* first_duplicate_id(const Items& items) {
  // The set holds views into the items, and the returned pointer leads to the later of the two
  // equal ids, so it is good only while the items live.
  std::unordered_set<std::string_view> seen;
  for (const auto& item : items) {
    if (!seen.insert(item.id).second) return &item.id;
  }
  return nullptr;
}

using base::saturating_add;

}  // namespace

// The span points into a static table, so it never dangles. A code past the table gives an empty
// span, not an error.
std::span<const std::uint8_t> chord_kind_intervals(ChordKind kind) {
  const auto code = static_cast<std::size_t>(kind);
  if (code >= kKindIntervals.size()) return {};
  return {kKindIntervals[code].tones.data(), kKindIntervals[code].count};
}

ChordKind chord_kind_from_quality(ChordQuality quality) {
  const auto index = static_cast<std::size_t>(quality);
  // A quality outside the table is a programming error, not bad input, so it panics instead of
  // returning a result.
  if (index >= kKindOfQuality.size()) base::panic("chord quality index out of range");
  return kKindOfQuality[index];
}

// Searches the forward table in reverse, so the two directions cannot drift apart. The entries are
// distinct, so each quality maps to a kind and back to itself; a kind not in the table gives
// nullopt.
std::optional<ChordQuality> chord_quality_from_kind(ChordKind kind) {
  for (std::size_t i = 0; i < kKindOfQuality.size(); ++i) {
    if (kKindOfQuality[i] == kind) return static_cast<ChordQuality>(i);
  }
  return std::nullopt;
}

std::string SongError::display() const {
  switch (kind) {
    case SongErrorKind::Model:
      return "invalid song model: " + message;
    case SongErrorKind::Chord:
      return "invalid chord: " + message;
  }
  // Reached only when kind holds a value outside the two enumerators.
  return message;
}

std::string fmt_song_error(const SongError& error) { return error.display(); }

base::Result<void, SongError> validate_time_signature(std::uint8_t numerator,
                                                      std::uint8_t denominator) {
  if (numerator < 1 || numerator > 32) {
    return model_error(fmt::format("time-signature numerator {} must be in 1..=32", numerator));
  }
  // The numerator has already passed, so a failure here can only come from the denominator, which
  // is what the message names.
  if (!time_signature_valid(TimeSignature{numerator, denominator})) {
    return model_error(fmt::format(
        "time-signature denominator {} must be a power of two in 1..=32", denominator));
  }
  return {};
}

base::Result<void, SongError> validate_song(const Song& song) {
  if (song.schema_version < 1 || song.schema_version > kMaxSongSchemaVersion) {
    return model_error(fmt::format("unsupported song schema version {}", song.schema_version));
  }
  if (!tempo_in_range(song.tempo_bpm)) return model_error(tempo_message(song.tempo_bpm));
  // Comes before the clock is built, so that the clock starts from a usable meter.
  VL_TRY(validate_time_signature(song.time_signature.numerator, song.time_signature.denominator));
  if (song.ticks_per_quarter < kMinTicksPerQuarter ||
      song.ticks_per_quarter > kMaxTicksPerQuarter) {
    return model_error(
        fmt::format("ticks per quarter {} must be in 24..=9600", song.ticks_per_quarter));
  }
  if (song.length_ticks < 1 || song.length_ticks > kMaxSongLengthTicks) {
    return model_error(fmt::format("song length {} ticks must be in 1..={}", song.length_ticks,
                                   kMaxSongLengthTicks));
  }
  // Songs of schema 1 and 2 have a single meter throughout and no playback instructions.
  if (song.schema_version < 3 &&
      (!song.meter_points.empty() || !song.playback_instructions.empty())) {
    return model_error("meter maps and playback instructions require song schema 3");
  }

  auto clock = build_meter_clock(song.time_signature, song.ticks_per_quarter, song.length_ticks,
                                 song.meter_points, 0);
  if (!clock.has_value()) return model_error(clock.error().display());
  auto initial = locate_clock_position(clock.value(), 0);
  if (!initial.has_value()) return model_error(initial.error().display());
  // Meter points can make the clock start in another meter than the field says; the two must agree
  // so that readers of time_signature alone see the right opening meter.
  if (initial.value().meter != song.time_signature) {
    return model_error("time_signature must be the actual initial meter");
  }

  // Only success matters here: the normalised list is dropped and the song keeps its instructions
  // as given.
  auto instructions = validate_playback_instructions(song.playback_instructions, song.length_ticks);
  if (!instructions.has_value()) return model_error(instructions.error().display());

  if (const std::string* id = first_duplicate_id(song.sections)) {
    return model_error(fmt::format("duplicate {} id {}", "section", *id));
  }
  if (const std::string* id = first_duplicate_id(song.chords)) {
    return model_error(fmt::format("duplicate {} id {}", "chord", *id));
  }

  for (const SongSection& section : song.sections) {
    if (blank(section.id) || blank(section.label)) {
      return model_error("section IDs and labels must not be empty");
    }
    // The end is exclusive and may equal the song length. Gaps and overlaps between sections are
    // accepted.
    if (section.start_tick >= section.end_tick || section.end_tick > song.length_ticks) {
      return model_error(fmt::format("section {} has an invalid tick span", section.id));
    }
  }

  for (const SongChord& chord : song.chords) {
    // Saturating keeps a huge start from wrapping: a start at the 64-bit maximum plus length 2
    // would wrap to 1 and seem to fit.
    if (blank(chord.id) || chord.length_ticks < 1 ||
        saturating_add(chord.start_tick, chord.length_ticks) > song.length_ticks) {
      return model_error(fmt::format("chord {} has an invalid tick span", chord.id));
    }
    // An unknown chord carries a free label that the parser need not understand, so it only has to
    // be non-blank.
    if (chord.kind == ChordKind::Unknown) {
      if (blank(chord.symbol)) {
        return base::unexpected(
            SongError::chord(fmt::format("{} has an empty unknown-chord label", chord.id)));
      }
      continue;
    }
    // Tests only that the symbol parses. The stored root, bass and kind aren't compared with it,
    // so code that changes the symbol must update them together, as set_chord_symbol does.
    auto parsed = harmony::parse_chord_symbol(chord.symbol);
    if (!parsed.has_value()) {
      return base::unexpected(
          SongError::chord(fmt::format("{}: {}", chord.id, parsed.error().display())));
    }
  }
  return {};
}

base::Result<Song, SongError> new_default_song(const std::array<std::string_view, 4>& symbols,
                                               float tempo_bpm) {
  // Checked before the symbols are parsed, so a bad tempo is reported ahead of a bad chord.
  if (!tempo_in_range(tempo_bpm)) return model_error(tempo_message(tempo_bpm));
  // One 4/4 bar at 960 ticks per quarter: 4 * 960 = 3840, which makes the song 15360 ticks long.
  constexpr std::uint64_t kBar = 3840;
  Song song{
      .schema_version = 2,
      .title = "Four-chord session",
      .tempo_bpm = tempo_bpm,
      .time_signature = TimeSignature{4, 4},
      .ticks_per_quarter = 960,
      .length_ticks = 4 * kBar,
      .meter_points = {},
      .playback_instructions = {},
      .sections = {SongSection{
          .id = "section-a",
          .label = "A",
          .start_tick = 0,
          .end_tick = 4 * kBar,
          .weight = 1.0f,
          .energy = 10,
      }},
      .chords = {},
  };
  // Each chord fills one bar: the third starts at 2 * 3840 = 7680. Counting from 1 gives the ids
  // "chord-1" to "chord-4".
  for (std::size_t n = 1; n <= symbols.size(); ++n) {
    auto parsed = harmony::parse_chord_symbol(symbols[n - 1]);
    if (!parsed.has_value()) {
      return base::unexpected(SongError::chord(parsed.error().display()));
    }
    const harmony::Chord& chord = parsed.value();
    song.chords.push_back(SongChord{
        .id = fmt::format("chord-{}", n),
        .symbol = chord.symbol,
        .source = "user",
        .start_tick = (n - 1) * kBar,
        .length_ticks = kBar,
        .weight = 1.0f,
        .root = chord.root,
        .bass = chord.bass,
        .kind = chord_kind_from_quality(chord.quality),
    });
  }
  // Parses the stored symbols again, so the symbol the parser reports must itself be parseable.
  VL_TRY(validate_song(song));
  return song;
}

// The chord is changed only after the parse succeeds, so a failed edit leaves it as it was. Its id
// and ticks are never touched.
base::Result<void, SongError> set_chord_symbol(SongChord& chord, std::string_view text) {
  auto parsed = harmony::parse_chord_symbol(text);
  if (!parsed.has_value()) return base::unexpected(SongError::chord(parsed.error().display()));
  chord.root = parsed.value().root;
  chord.bass = parsed.value().bass;
  chord.kind = chord_kind_from_quality(parsed.value().quality);
  chord.weight = 1.0f;
  chord.source = "user";
  // Keeps the wording that was typed, without outer whitespace, where new_default_song stores the
  // parser's symbol.
  chord.symbol = std::string(base::trim_unicode_whitespace(text));
  return {};
}

}  // namespace velloran::sequencer
