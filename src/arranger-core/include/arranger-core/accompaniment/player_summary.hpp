#pragma once

// What the player reads of a plan beyond its parts: the plan's regions with
// the per-part shaping bytes they carry, the seed span of a section, and
// the keys part converted into plain player events.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// A part's shaping as a region stores it: each value a byte (/255) that
// counts only with its flag set.
struct RegionPartShaping {
  bool balance_set = false;
  std::uint8_t balance = 0;
  bool ring_set = false;
  std::uint8_t ring = 0;

  friend bool operator==(const RegionPartShaping&, const RegionPartShaping&) = default;
};

// Indexed by the player's instrument kind: keys 0, bass 1, drums 2, guitar 3.
inline constexpr std::size_t kPlayerPartKinds = 4;

struct AccompanimentRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string section_id;  // empty: the region belongs to no section
  std::array<RegionPartShaping, kPlayerPartKinds> shaping{};
  // Whether a choke stroke stops the ringing cymbals of its piece.
  bool chokes = true;

  friend bool operator==(const AccompanimentRegion&, const AccompanimentRegion&) = default;
};

// The performed section occurrences in play order; a plan without a section
// arrangement is one region over its whole length. The generator sets no
// per-part shaping yet, so every flag is clear.
std::vector<AccompanimentRegion> accompaniment_regions(const Accompaniment& plan);

// The seeds of the plan's sampled bass and drum voices for the whole song.
SeedPair accompaniment_take_seeds(const Accompaniment& plan);

// A section's own sampled seeds, else the whole song's.
SeedPair section_span_of(const Accompaniment& plan, std::string_view section_id);

struct PlayerKeyNote {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t hand = kRightHand;  // 0 left, 1 right
  friend bool operator==(const PlayerKeyNote&, const PlayerKeyNote&) = default;
};

struct PlayerPedalSpan {
  std::uint64_t down = 0;
  std::uint64_t up = 0;
  friend bool operator==(const PlayerPedalSpan&, const PlayerPedalSpan&) = default;
};

struct PlayerKeysSummary {
  std::vector<PlayerKeyNote> notes;
  std::vector<PlayerPedalSpan> pedal;
  std::vector<std::uint64_t> stops;  // ticks where every key falls silent
  friend bool operator==(const PlayerKeysSummary&, const PlayerKeysSummary&) = default;
};

// The performed keys part as player events: its notes, its pedal spans and
// a stop at the start of every rest or silence.
base::Result<PlayerKeysSummary, GenerationError> fmt_accompaniment_summary(const KeyboardCapture& keys);

}  // namespace velloran::arranger
