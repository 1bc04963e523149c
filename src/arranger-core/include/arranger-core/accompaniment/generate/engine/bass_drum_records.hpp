#pragma once

// The bass part and the drum part of an accompaniment: plain records in song
// ticks that every composer writes, the playability checks read and the plan
// carries to the band and the player.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harmony-core/note/chord.hpp"

namespace velloran::arranger {

// The codes are stored; keep the order.
enum class BassRole : std::uint8_t {
  Root = 0,
  Fifth = 1,
  Octave = 2,
  Third = 3,
  PassingTone = 4,
  Approach = 5,
  GhostNote = 6,
  Sustain = 7,
};

enum class BassArticulation : std::uint8_t {
  Finger = 0,
  Pick = 1,
  PalmMute = 2,
  Slap = 3,
  Pop = 4,
  Ghost = 5,
  Legato = 6,
  Sustain = 7,
};

// The variant names ("PassingTone", "PalmMute").
std::string_view bass_role_name(BassRole role);
std::string_view bass_articulation_name(BassArticulation articulation);

// "None" or "Some(Root)".
std::string debug_optional_role(std::optional<BassRole> role);

// One note of the bass part.
struct BassEvent {
  std::optional<std::string> chord;    // id of the song chord holding `start`
  std::optional<std::string> section;  // id of the song section holding `start`
  std::uint64_t start = 0;
  std::uint64_t duration = 1;
  bool pitched = true;
  std::uint8_t pitch = 0;  // 0 when not pitched
  // Structural notes are never dropped by the playability passes.
  bool required = false;
  BassRole role = BassRole::Root;
  BassArticulation articulation = BassArticulation::Finger;
  std::uint8_t energy = 10;  // the section's energy; 10 outside every section
  std::uint8_t velocity = 100;

  friend bool operator==(const BassEvent&, const BassEvent&) = default;
};

// Where a composer meant a bass note to be played.
struct BassFingeringHint {
  std::uint8_t string = 0;    // 1-based, the lowest string is 1
  std::uint8_t fret = 0;      // 0 = open
  std::uint8_t position = 0;  // fret under the first finger

  friend bool operator==(const BassFingeringHint&, const BassFingeringHint&) = default;
};

inline constexpr std::uint8_t kNoBassPitchClass = 12;

// The bass composers' intermediate note, timed in seconds on the line's
// tempo curve.
struct BassLineNote {
  std::optional<std::string> chord_symbol;
  std::optional<std::string> section_id;
  std::int16_t pitch = 0;
  std::uint8_t pitch_class = kNoBassPitchClass;  // 12: the note becomes unpitched
  float start = 0.0f;
  float end = 0.0f;
  float level = 0.0f;  // velocity level 0..=1
  bool strong = false;  // becomes both `required` and the accent
  BassRole role = BassRole::Root;
  BassArticulation articulation = BassArticulation::Finger;
  std::uint8_t energy_class = 10;
  BassFingeringHint fingering_hint;
  std::vector<std::uint8_t> motion_marks;

  friend bool operator==(const BassLineNote&, const BassLineNote&) = default;
};

// Stable sort by (start, end); times that do not compare count as equal, so
// a non-finite time never moves a note past its neighbours.
void sort_bass_line_notes(std::vector<BassLineNote>& notes);

enum class BassErrorKind : std::uint8_t {
  InvalidTiming = 0,
  InvalidRoot = 1,
  InvalidChordName = 2,
  UnsupportedChordQuality = 3,
  InvalidDegree = 4,
  NoBassPosition = 5,
  NoBassLineEvents = 6,
};

// The error of the bass composers.
struct BassError {
  BassErrorKind kind = BassErrorKind::InvalidTiming;
  std::string payload;  // the text of the four chord variants, empty otherwise

  static BassError invalid_timing() { return {BassErrorKind::InvalidTiming, {}}; }
  static BassError no_bass_position() { return {BassErrorKind::NoBassPosition, {}}; }
  static BassError no_bass_line_events() { return {BassErrorKind::NoBassLineEvents, {}}; }

  std::string display() const;

  friend bool operator==(const BassError&, const BassError&) = default;
};

std::string fmt_bass_error(const BassError& error);

// Chord errors keep their variant and payload where the bass error has one;
// any other becomes InvalidDegree with the chord error's full text.
BassError bass_error_from_harmony(const harmony::HarmonyError& error);

// Drum voice codes of `DrumEvent::voice`.
namespace drum_voice {
inline constexpr std::uint8_t kKick = 0;
inline constexpr std::uint8_t kSnare = 1;
inline constexpr std::uint8_t kClosedHiHat = 2;
inline constexpr std::uint8_t kOpenHiHat = 3;
inline constexpr std::uint8_t kHiHatPedal = 4;
inline constexpr std::uint8_t kRide = 5;
inline constexpr std::uint8_t kCrash = 6;
inline constexpr std::uint8_t kLowTom = 7;
inline constexpr std::uint8_t kMidTom = 8;
inline constexpr std::uint8_t kHighTom = 9;
}  // namespace drum_voice

// Drum stroke codes of `DrumEvent::articulation`.
namespace drum_articulation {
inline constexpr std::uint8_t kPlain = 0;
inline constexpr std::uint8_t kGhost = 1;
inline constexpr std::uint8_t kAccent = 2;
inline constexpr std::uint8_t kAlternate = 3;  // the kit decides its sound
inline constexpr std::uint8_t kSideStick = 4;
inline constexpr std::uint8_t kBell = 5;
inline constexpr std::uint8_t kChoke = 6;  // a silent stop; the only stroke of velocity 0
}  // namespace drum_articulation

// One hit of the drum part.
struct DrumEvent {
  std::optional<std::string> chord_id;  // the chord sounding at `start`
  std::string section_id;
  std::uint64_t start = 0;
  std::uint64_t duration = 1;
  bool accent = false;
  bool fill = false;  // every fill stroke
  std::uint8_t articulation = drum_articulation::kPlain;
  std::uint8_t voice = drum_voice::kKick;
  std::uint8_t energy = 10;
  std::uint8_t velocity = 100;  // 1..=127; 0 only for a choke

  friend bool operator==(const DrumEvent&, const DrumEvent&) = default;
};

}  // namespace velloran::arranger
