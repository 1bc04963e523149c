/*
 * Creates a default-constructed shared state, owned jointly through the returned pointer.
 */
#include "player-core/stream/output_shared.hpp"

namespace velloran::player {

std::shared_ptr<OutputShared> new_output_shared() { return std::make_shared<OutputShared>(); }

}  // namespace velloran::player
