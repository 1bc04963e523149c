#pragma once

// What holding a six-string voicing costs, and what changing from one to the
// next costs: a voice-leading alignment of the sounding notes plus the work
// of the fretting hand.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fret-core/octave/physical_voicing.hpp"

namespace velloran::fret {

struct CostWeights {
  // The eight transition weights, in the order of the transition terms.
  std::uint16_t movement_weight = 0;       // per semitone of paired-note motion
  std::uint16_t unmatched_weight = 0;      // per note without a partner
  std::uint16_t bass_weight = 0;           // per semitone of bass motion
  std::uint16_t top_weight = 0;            // per semitone of top-note motion
  std::uint16_t hand_shift_weight = 0;     // per fret the lowest fretted fret moves
  std::uint16_t finger_travel_weight = 0;  // per fret a held string's finger slides
  std::uint16_t finger_change_weight = 0;  // per finger lifted or placed
  std::uint16_t string_change_weight = 0;  // per string that changes
  // The weights of a voicing's own cost.
  std::uint16_t span_weight = 0;
  std::uint16_t finger_weight = 0;
  std::uint16_t barre_weight = 0;

  friend bool operator==(const CostWeights&, const CostWeights&) = default;
};

struct StringNote {
  std::uint8_t string_index = 0;
  std::uint8_t pitch = 0;  // MIDI

  friend bool operator==(const StringNote&, const StringNote&) = default;
};

struct VoicingProfile {
  std::vector<StringNote> notes;  // by pitch, equal pitches by string index
  const PhysicalVoicing* voicing = nullptr;  // the profiled voicing, which must outlive it
  bool playable = false;
  std::uint8_t fingers_used = 0;  // 0 when not playable
  bool any_fretted = false;
  std::uint8_t lowest_fret = 0;  // 0 when nothing is fretted
  std::uint8_t barre = 0;        // 0 none, 1 barre, 2 not playable
  std::uint8_t fretted_count = 0;
  std::uint8_t fret_span = 0;
  std::uint64_t own_cost = 0;

  friend bool operator==(const VoicingProfile&, const VoicingProfile&) = default;
};

VoicingProfile voicing_profile(const PhysicalVoicing& voicing, const CostWeights& weights);
// A profile refers to its voicing, so a temporary would leave it dangling.
VoicingProfile voicing_profile(const PhysicalVoicing&& voicing, const CostWeights& weights) = delete;

// Strings that sound the same pitch in the same state (and at the same fret
// when fretted) in both voicings.
using RetainedStrings = std::array<bool, kGuitarStrings>;
RetainedStrings retained_strings(const PhysicalVoicing& first, const PhysicalVoicing& second);

struct NoteAlignment {
  std::uint64_t cost = 0;
  std::uint64_t movement = 0;  // sum of |pitch difference| over paired notes
  std::uint8_t added = 0;      // notes of the second voicing without a partner
  std::uint8_t dropped = 0;    // notes of the first voicing without a partner

  friend bool operator==(const NoteAlignment&, const NoteAlignment&) = default;
};

enum class AlignmentStep : std::uint8_t { None, Pair, Drop, Add };

inline constexpr std::uint64_t kUnreachableCost = UINT64_MAX;

struct AlignmentCell {
  std::uint64_t cost = kUnreachableCost;
  std::uint64_t movement = 0;
  std::uint8_t added = 0;
  std::uint8_t dropped = 0;
  AlignmentStep step = AlignmentStep::None;

  friend bool operator==(const AlignmentCell&, const AlignmentCell&) = default;
};

// Rows are the first voicing's notes 0..rows, columns the second's.
struct AlignmentTable {
  std::array<std::array<AlignmentCell, kGuitarStrings + 1>, kGuitarStrings + 1> cells{};
  std::uint8_t rows = 0;
  std::uint8_t columns = 0;

  const AlignmentCell& final_cell() const { return cells[rows][columns]; }
  NoteAlignment alignment() const;
};

// Both lists hold at most six notes, sorted as in a profile.
AlignmentTable align_notes(std::span<const StringNote> first, std::span<const StringNote> second,
                           const RetainedStrings& retained, const CostWeights& weights);

struct TransitionFeatures {
  std::optional<std::int16_t> bass_step;   // when both voicings sound
  std::optional<std::int16_t> top_step;    // when both voicings sound
  std::optional<std::int16_t> hand_shift;  // when both voicings fret a string
  std::uint16_t finger_travel = 0;
  std::uint8_t held_fingers = 0;
  std::uint8_t released_fingers = 0;
  std::uint8_t placed_fingers = 0;
  std::uint8_t changed_strings = 0;

  friend bool operator==(const TransitionFeatures&, const TransitionFeatures&) = default;
};

TransitionFeatures transition_features(const VoicingProfile& first, const VoicingProfile& second);

// Movement, unmatched notes, bass, top note, hand shift, finger travel,
// finger changes, string changes.
using TransitionTerms = std::array<std::uint64_t, 8>;
TransitionTerms transition_terms(const NoteAlignment& alignment, const TransitionFeatures& features,
                                 const CostWeights& weights);

// The sum of the eight terms of the change from `first` to `second`.
std::uint64_t transition_cost(const VoicingProfile& first, const VoicingProfile& second,
                              const CostWeights& weights);

struct NoteMove {
  std::optional<StringNote> from;
  std::optional<StringNote> to;
  std::optional<std::int16_t> interval;  // to - from, for a paired move only

  friend bool operator==(const NoteMove&, const NoteMove&) = default;
};

struct TransitionExplanation {
  std::vector<NoteMove> moves;  // in alignment order
  std::vector<std::uint8_t> retained_strings;  // string indices
  std::vector<std::uint8_t> common_pitches;    // ascending, no repeats
  TransitionFeatures features;
  std::uint64_t movement = 0;
  std::uint8_t added = 0;
  std::uint8_t dropped = 0;
  TransitionTerms terms{};

  friend bool operator==(const TransitionExplanation&, const TransitionExplanation&) = default;
};

TransitionExplanation explain_transition(const VoicingProfile& first, const VoicingProfile& second,
                                         const CostWeights& weights);

}  // namespace velloran::fret
