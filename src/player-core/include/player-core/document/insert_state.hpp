#pragma once

// The hosted plug-in of a part as stored with a performance: its JSON form
// and the checks a record read from a file must pass before the host gets
// its identity or its state streams.

#include <cstddef>
#include <string_view>

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "player-core/document/player_document.hpp"

namespace velloran::player {

// The budget a performance file grants the two state texts together.
inline constexpr std::size_t kInsertStateBase64Budget = 8388608;

void write_insert_state(const InsertState& state, base::json::JsonWriter& w);

// Form only: all six keys required, unknown keys refused.
base::Result<InsertState, base::json::JsonError> read_insert_state(base::json::JsonReader& r);

bool validate_insert_state(const InsertState& state, std::size_t base64_budget);

}  // namespace velloran::player
