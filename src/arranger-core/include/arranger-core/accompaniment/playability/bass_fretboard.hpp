#pragma once

// Bass fretboard fingering: every bass part must be playable by one hand on a
// four-string bass at the fastest tempo the user may choose. The solver finds
// a string, fret, hand position, finger and plucking attack for every kept
// note, dropping optional ornaments, shifting octaves or releasing notes early
// only within the policy's limits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxFretboardEvents = 16384;
inline constexpr std::uint8_t kLowestBassPitch = 28;   // E1, the open low string
inline constexpr std::uint8_t kHighestBassPitch = 55;  // G3, fret 12 of the high string
inline constexpr std::uint8_t kBassHighestFret = 12;

enum class BassTechnique : std::uint8_t {
  Fingerstyle = 0,    // attack codes 0 and 1 (alternating fingers)
  AlternatePick = 1,  // attack codes 2 and 3 (down and up strokes)
};

// "Fingerstyle", "AlternatePick".
std::string_view bass_technique_name(BassTechnique technique);

// The hand limits of one bass player.
struct BassHandPolicy {
  std::uint16_t attack_ms = 0;  // between attacks of alternating fingers or strokes
  std::uint16_t repeat_ms = 0;  // between attacks of the same finger or stroke
  std::uint16_t crossing_ms = 0;  // extra per string crossed
  std::uint16_t shift_ms_per_fret = 0;
  std::uint8_t hand_width = 0;  // frets covered at one position
  std::uint8_t max_leap = 0;    // semitones between consecutive realised notes
  BassTechnique technique = BassTechnique::Fingerstyle;
  bool octave_substitution = false;

  friend bool operator==(const BassHandPolicy&, const BassHandPolicy&) = default;
};

// One kept note as it is played.
struct BassFingering {
  std::size_t event_index = 0;   // in the input list
  std::size_t output_index = 0;  // in the realised list
  std::uint64_t start_tick = 0;
  bool fretted = false;
  std::uint8_t finger = 0;  // 1..=hand_width when fretted
  std::uint8_t attack = 0;
  std::uint8_t pitch = 0;
  std::uint8_t string = 0;    // 1..=4, the low E string is 1
  std::uint8_t fret = 0;      // 0..=12
  std::uint8_t position = 0;  // fret under the first finger, 1..=12

  friend bool operator==(const BassFingering&, const BassFingering&) = default;
};

struct FretboardSolution {
  std::vector<BassFingering> fingerings;
  std::vector<std::size_t> dropped;    // ascending
  std::vector<std::size_t> repitched;  // realised pitch differs from the written one
  std::vector<std::pair<std::size_t, std::uint64_t>> released;  // (event, ticks shorter)
  std::size_t position_shifts = 0;

  friend bool operator==(const FretboardSolution&, const FretboardSolution&) = default;
};

struct FretboardError {
  struct InvalidOptions {
    std::string message;
    friend bool operator==(const InvalidOptions&, const InvalidOptions&) = default;
  };
  struct InvalidTimeline {
    std::string message;
    friend bool operator==(const InvalidTimeline&, const InvalidTimeline&) = default;
  };
  struct TooManyEvents {
    friend bool operator==(const TooManyEvents&, const TooManyEvents&) = default;
  };
  struct UnsupportedPitch {
    std::size_t index = 0;
    friend bool operator==(const UnsupportedPitch&, const UnsupportedPitch&) = default;
  };
  struct UnsupportedArticulation {
    std::size_t index = 0;
    BassArticulation articulation = BassArticulation::Finger;
    BassTechnique mode = BassTechnique::Fingerstyle;
    friend bool operator==(const UnsupportedArticulation&,
                           const UnsupportedArticulation&) = default;
  };
  struct RequiredNoteUnreachable {
    std::size_t index = 0;
    std::uint64_t start_tick = 0;
    friend bool operator==(const RequiredNoteUnreachable&,
                           const RequiredNoteUnreachable&) = default;
  };

  using Value = std::variant<InvalidOptions, InvalidTimeline, TooManyEvents, UnsupportedPitch,
                             UnsupportedArticulation, RequiredNoteUnreachable>;
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;
  // InvalidOptions("..."), UnsupportedPitch { index: 3 }
  std::string debug() const;

  friend bool operator==(const FretboardError&, const FretboardError&) = default;
};

std::string fmt_fretboard_error(const FretboardError& error);

base::Result<BassHandPolicy, FretboardError> validate_hand_limits(const BassHandPolicy& policy);

// The last solves of a line under one set of limits, kept so that the next
// solve of a similar line (a repair that changed a few notes) recomputes only
// the stretches where the two lines differ and replays the rest: both which
// fingerings each note can reach, which alone decides whether and where a
// line breaks, and, for a line that plays, what they cost. A solve gives the
// same result with or without it; only the work differs.
struct BassFretboardMemo {
  struct Run;

  BassFretboardMemo();
  ~BassFretboardMemo();
  BassFretboardMemo(BassFretboardMemo&&) noexcept;
  BassFretboardMemo& operator=(BassFretboardMemo&&) noexcept;

  std::unique_ptr<Run> run;  // none before the first solve
  // Where lines mostly break (a repair search), the reach is walked first
  // even before one is remembered; elsewhere a first solve walks the costs
  // at once.
  bool reach_first = false;
  // The song the last solve validated: an equal song needs no second look.
  // Memos may share one.
  std::shared_ptr<const sequencer::Song> validated_song;
  // Set by a caller that has found the song equal to `validated_song`
  // itself: the next solve does not compare them again. Each solve clears it.
  bool song_unchanged = false;
  // Set by a caller that knows it: the events at which the line differs from
  // the last one solved with this memo, which had as many events (in any
  // order, repeats allowed). Then only those events, and the stretches where
  // they change what a hand can reach, are looked at again. Unset, every
  // event is compared. Each solve clears it.
  std::optional<std::vector<std::size_t>> changed;
};

// On success `events` is replaced by the realised events; on failure it is
// left as it was. Every time limit is converted at `tempo_ceiling`, so a
// fingering that passes stays playable at any tempo up to it.
base::Result<FretboardSolution, FretboardError> solve_bass_fretboard(
    const BassHandPolicy& policy, const sequencer::Song& song, std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, bool preserve_written_motion,
    float tempo_ceiling, BassFretboardMemo* memo = nullptr);

// The same solve, with `events` left as they are.
base::Result<FretboardSolution, FretboardError> solve_bass_fretboard_keeping(
    const BassHandPolicy& policy, const sequencer::Song& song, const std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, bool preserve_written_motion,
    float tempo_ceiling, BassFretboardMemo* memo = nullptr);

// Checks the release budget (0..=1000 ms) and the retained gate (1..=100
// percent), then solves with the written motion preserved.
base::Result<FretboardSolution, FretboardError> solve_bass_fretboard_with_release(
    const BassHandPolicy& policy, const sequencer::Song& song, std::vector<BassEvent>& events,
    std::uint16_t release_ms, std::uint8_t retained_gate, float tempo_ceiling);

}  // namespace velloran::arranger
