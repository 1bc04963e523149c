/*
 * Decides whether a stored insert state is acceptable, running the cheap size and character tests
 * before the full pass over the Base64 texts.
 */
#include "player-core/document/insert_state.hpp"

#include "base/text.hpp"
#include "player-core/document/base64.hpp"

namespace velloran::player {

bool validate_insert_state(const InsertState& state, std::size_t base64_budget) {
  // The uid must be 32 lowercase hex digits; uppercase is refused.
  if (state.uid.size() != 32) return false;
  for (char c : state.uid) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (state.name.size() > 256 || sound_design::has_control_character(state.name) ||
      base::trim_unicode_whitespace(state.name).empty()) {
    return false;
  }
  // Unlike the name, the vendor may be empty.
  if (state.vendor.size() > 256 || sound_design::has_control_character(state.vendor)) return false;
  // Added without overflow: each text is at most the address space.
  if (state.component_base64.size() > base64_budget ||
      state.controller_base64.size() > base64_budget - state.component_base64.size()) {
    return false;
  }
  return is_valid_base64(state.component_base64) && is_valid_base64(state.controller_base64);
}

}  // namespace velloran::player
