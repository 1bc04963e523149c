#pragma once

// Uniform Catmull-Rom (tension 1/2) reading of a single-precision table at a
// fractional position, the four neighbours clamped to the table's ends.

#include <span>

namespace velloran::dsp {

// 0 for an empty table or a non-finite position.
float catmull_rom_sample(std::span<const float> table, double position);

}  // namespace velloran::dsp
