#pragma once

// Small services of the accompaniment generator that the composers and the
// band stages share.

#include <concepts>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// A part's intensity under the player's touch: a touch above 128 pushes it
// toward 1, one at or below 128 scales it down (128 leaves it alone);
// without a touch the energy mode decides (0 low, 1 as is, else high).
float scale_intensity_by_touch(std::optional<std::uint8_t> touch, std::uint8_t energy_mode,
                               float intensity);

struct NearestPitch {
  std::uint8_t distance = 0;
  std::uint8_t pitch = 0;

  friend bool operator==(const NearestPitch&, const NearestPitch&) = default;
};

// Scans the valid candidates from `start` on and keeps the one nearest to
// `reference`; only a strictly nearer one replaces the best, so ties keep
// the earlier candidate.
NearestPitch nearest_candidate_value(std::span<const std::optional<std::uint8_t>> candidates,
                                     std::size_t start, std::uint8_t reference,
                                     NearestPitch best);

// Keeps the notes still sounding when `note` starts (ending after its start),
// in their order.
template <class Note>
  requires requires(const Note& n) {
    { n.start < n.end } -> std::convertible_to<bool>;
  }
void retain_after_position(std::vector<const Note*>& sounding, const Note& note) {
  std::erase_if(sounding, [&](const Note* held) { return !(held->end > note.start); });
}

// One notice per bass source, in ascending order.
std::vector<std::string> bass_source_preservation_notices(std::set<std::string> sources);

// Adds the cost of realising `planned` as `counterpart` (none: the note is
// lost) to `total`; saturates.
std::uint64_t bass_event_change_cost(std::uint64_t total, const BassEvent& planned,
                                     const std::optional<BassEvent>& counterpart);

inline std::optional<BassEvent> clone_optional_capture(const std::optional<BassEvent>& event) {
  return event;
}

// True when the plan was made for exactly this song's clock: tempo (bit for
// bit), meter, resolution and length.
bool plan_matches_context(const sequencer::Song& song, const Accompaniment& plan);

}  // namespace velloran::arranger
