#pragma once

// The catalog bass admission: a bass line composed at the style's maximum
// tempo must be fingerable by the style's bass player at that tempo, and the
// same notes must still be playable at the song's own tempo. Nothing is
// admitted on faith: both tempos are solved on the fretboard, and the
// realised line must keep the written motion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/performance/bass_touch.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The hand limits of one kind of bass player.
struct BassHandLimits {
  std::uint16_t attack_ms = 0;
  std::uint16_t repeat_ms = 0;
  std::uint16_t crossing_ms = 0;
  std::uint16_t shift_ms_per_fret = 0;
  std::uint8_t hand_width = 0;
  std::uint8_t max_leap = 0;
  std::uint8_t technique = 0;  // not read: the instrument decides the technique
  std::uint8_t octave_substitution = 0;

  friend bool operator==(const BassHandLimits&, const BassHandLimits&) = default;
};

struct BassAdmissionPolicy {
  std::uint16_t release_ms = 0;  // phrase release of the relaxed retry
  BassHandLimits electric;       // finger and pick basses
  BassHandLimits acoustic;
  std::uint8_t retained_gate = 100;  // percent each note keeps in the relaxed retry

  friend bool operator==(const BassAdmissionPolicy&, const BassAdmissionPolicy&) = default;
};

// The policy every generation admits its catalog bass with.
inline constexpr BassAdmissionPolicy kCatalogBassAdmissionPolicy{
    32, {30, 60, 8, 18, 4, 12, 0, 1}, {35, 70, 10, 28, 3, 12, 0, 1}, 50};

struct CatalogBassError {
  struct MixedAttacks {
    friend bool operator==(const MixedAttacks&, const MixedAttacks&) = default;
  };
  struct ReferenceMismatch {
    std::size_t index = 0;
    friend bool operator==(const ReferenceMismatch&, const ReferenceMismatch&) = default;
  };
  struct NoteRemoved {
    friend bool operator==(const NoteRemoved&, const NoteRemoved&) = default;
  };
  struct Contour {
    std::size_t from = 0;  // written event indices
    std::size_t to = 0;
    std::string rule;
    std::uint32_t interval = 0;  // the realised interval, in semitones
    std::string retry;           // why the exact register did not serve
    friend bool operator==(const Contour&, const Contour&) = default;
  };
  struct Unreachable {
    BassTimbreKind instrument = BassTimbreKind::Finger;
    BassTechnique technique = BassTechnique::Fingerstyle;
    FretboardError error;
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
  };

  using Value = std::variant<MixedAttacks, ReferenceMismatch, NoteRemoved, Contour, Unreachable>;
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const CatalogBassError&, const CatalogBassError&) = default;
};

std::string fmt_bass_catalog_error(const CatalogBassError& error);

// The rule texts of the motion check.
inline constexpr std::string_view kApproachRule = "an approach resolving within two semitones";
inline constexpr std::string_view kPassingRule = "the bounded written passing motion";
inline constexpr std::string_view kOctaveRule = "the written octave interval";

// None for a synthesised bass, which needs no hands.
base::Result<std::optional<BassHandPolicy>, CatalogBassError> resolve_bass_hand_policy(
    BassTimbreKind instrument, std::span<const BassEvent> events,
    const BassAdmissionPolicy& policy);

struct CatalogBassAdmission {
  // False for a synthesised bass: the written line is taken as it is.
  bool physical = false;
  std::vector<BassEvent> events;  // as played at the song's tempo
  // The song-tempo fingering; its event indices are written indices.
  FretboardSolution solution;
  // Written indices of the kept events, one per played event.
  std::vector<std::size_t> kept;
  // Written indices whose played pitch differs from the written one.
  std::vector<std::size_t> repitched;
  std::optional<BassHandPolicy> policy;

  friend bool operator==(const CatalogBassAdmission&, const CatalogBassAdmission&) = default;
};

// `reference` is the same line composed at `tempo_ceiling`; it must agree
// with `written` on everything but durations.
base::Result<CatalogBassAdmission, CatalogBassError> admit_catalog_bass(
    const sequencer::Song& song, BassTimbreKind instrument, std::span<const BassEvent> written,
    std::span<const BassEvent> reference, float tempo_ceiling, const BassAdmissionPolicy& policy);

// Where the admitted line is played, for the bass touch: none for a
// synthesised bass.
std::optional<CapturedBassPositions> admitted_bass_positions(const CatalogBassAdmission& admission);

// The admission of a line that is its own reference.
base::Result<CatalogBassAdmission, CatalogBassError> realize_bass_line(
    const sequencer::Song& song, BassTimbreKind instrument, std::span<const BassEvent> events,
    const BassAdmissionPolicy& policy, float tempo_ceiling);

}  // namespace velloran::arranger
