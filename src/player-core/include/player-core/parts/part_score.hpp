#pragma once

// The score operations of the session worker: the part's score from a
// composed plan (with the plan's per-region shaping), the user's shaping
// (balance and ring) on a finished score, the splice of a new take into one
// beat region, and whether a new take differs from the old one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::player {

// The velocity offset and length floor of one note of a part.
void shape_note(ScoreNote& note, std::uint8_t kind, std::uint16_t ticks_per_quarter, double balance, double ring);

base::Result<PreparedScore, std::string> build_part_score(const sequencer::Performance* performance,
                                                         const arranger::Accompaniment& plan,
                                                         std::uint8_t kind, bool strict);

base::Result<PreparedScore, std::string> apply_shaping(const PreparedScore& score, float balance, float ring);

base::Result<PreparedScore, std::string> splice_region_take(const PreparedScore& current, std::uint16_t first,
                                                           std::uint16_t end, const PreparedScore& take);

bool take_region_differs(const PreparedScore& old_score, const PreparedScore& new_score,
                         std::optional<std::pair<std::uint16_t, std::uint16_t>> beats);

}  // namespace velloran::player
