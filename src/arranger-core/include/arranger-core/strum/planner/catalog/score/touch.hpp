#pragma once

// Touch of a catalog stroke: the velocity of each struck string from the
// playing mode, the stroke's marks, the touch mode and the intensity.

#include <cstdint>

#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"

namespace velloran::arranger {

struct StruckStringTouch {
  std::uint8_t string_index = 0;
  std::uint8_t position_in_stroke = 0;  // 0 for the first struck string
  std::uint8_t pitch = 0;
  std::uint64_t onset_tick = 0;
};

// The velocity 1..=127 of one struck string of a stroke in `span` under the
// span's context.
std::uint8_t catalog_touch_velocity(const VoicingContext& context, const HarmonicSpan& span,
                                    const AuthoredRole& stroke, const StruckStringTouch& string);

}  // namespace velloran::arranger
