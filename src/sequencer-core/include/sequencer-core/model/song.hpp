#pragma once

// The song on the tick timeline: tempo, meter, resolution, length, sections,
// chords, meter points and playback instructions. Every consumer validates a
// song before it trusts it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sequencer-core/model/time_signature.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::sequencer {

inline constexpr float kMinTempoBpm = 20.0f;
inline constexpr float kMaxTempoBpm = 320.0f;
inline constexpr std::uint16_t kMinTicksPerQuarter = 24;
inline constexpr std::uint16_t kMaxTicksPerQuarter = 9600;
inline constexpr std::uint64_t kMaxSongLengthTicks = 268435455;  // 2^28 - 1
inline constexpr std::uint32_t kMaxSongSchemaVersion = 3;

// The song's own numbering of the chord qualities; Unknown is a chord held
// only as a label and never parsed.
enum class ChordKind : std::uint8_t {
  Major = 0,
  Minor = 1,
  Diminished = 2,
  Diminished7 = 3,
  HalfDiminished7 = 4,
  Augmented = 5,
  Sus2 = 6,
  Sus4 = 7,
  Dominant7Sus4 = 8,
  Dominant7 = 9,
  Major7 = 10,
  Minor7 = 11,
  MinorMajor7 = 12,
  Add9 = 13,
  Major6 = 14,
  Minor6 = 15,
  Dominant9 = 16,
  Major9 = 17,
  Minor9 = 18,
  Dominant11 = 19,
  Dominant13 = 20,
  Unknown = 21,
};

// Semitones above the root; empty for Unknown and for codes past it.
std::span<const std::uint8_t> chord_kind_intervals(ChordKind kind);

struct SongSection {
  std::string id;
  std::string label;
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  float weight = 1.0f;
  std::uint8_t energy = 10;

  friend bool operator==(const SongSection&, const SongSection&) = default;
};

struct SongChord {
  std::string id;
  std::string symbol;  // as written; for an unknown chord its label
  std::string source;  // who wrote it: "user" for every chord the system creates
  std::uint64_t start_tick = 0;
  std::uint64_t length_ticks = 0;
  float weight = 1.0f;
  std::uint8_t root = 0;   // pitch class, C = 0
  std::uint8_t bass = 12;  // slash bass pitch class, 12 for none
  ChordKind kind = ChordKind::Major;

  friend bool operator==(const SongChord&, const SongChord&) = default;
};

struct Song {
  std::uint32_t schema_version = 2;
  std::string title;
  float tempo_bpm = 120.0f;
  TimeSignature time_signature;  // the meter at tick 0
  std::uint16_t ticks_per_quarter = 960;
  std::uint64_t length_ticks = 0;
  std::vector<MeterPoint> meter_points;                    // schema 3 only
  std::vector<PlaybackInstruction> playback_instructions;  // schema 3 only
  std::vector<SongSection> sections;
  std::vector<SongChord> chords;

  friend bool operator==(const Song&, const Song&) = default;
};

enum class SongErrorKind : std::uint8_t { Model, Chord };

struct SongError {
  SongErrorKind kind = SongErrorKind::Model;
  std::string message;

  static SongError model(std::string message) { return {SongErrorKind::Model, std::move(message)}; }
  static SongError chord(std::string message) { return {SongErrorKind::Chord, std::move(message)}; }

  // "invalid song model: {}" or "invalid chord: {}".
  std::string display() const;

  friend bool operator==(const SongError&, const SongError&) = default;
};

std::string fmt_song_error(const SongError& error);

base::Result<void, SongError> validate_time_signature(std::uint8_t numerator,
                                                      std::uint8_t denominator);

base::Result<void, SongError> validate_song(const Song& song);

// The four-bar default song over the four symbols at the given tempo,
// validated.
base::Result<Song, SongError> new_default_song(const std::array<std::string_view, 4>& symbols,
                                               float tempo_bpm);

// Parses `text` and rewrites the chord's musical fields; the chord is left
// unchanged on failure.
base::Result<void, SongError> set_chord_symbol(SongChord& chord, std::string_view text);

}  // namespace velloran::sequencer
