#pragma once

// The last consistency check of a guitar score: its captured comping
// controls canonical and played exactly.

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// No sweep crosses a control boundary it does not start; every Hold, Shot
// and strike control has its strike on all chord strings; a held strike
// releases each string where the hold, the next chord change or the next
// note on that string ends it.
base::Result<void, GuitarError> check_guitar_controls(const CatalogGuitarScore& score);

}  // namespace velloran::arranger
