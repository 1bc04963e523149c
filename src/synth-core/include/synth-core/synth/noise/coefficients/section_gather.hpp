#pragma once

// Lane gathers of the vector retune kernels: one coefficient position of four
// or eight consecutive noise sections.

#include <array>
#include <cstddef>

#include "synth-core/synth/noise/coefficients/noise_section_kernels.hpp"

namespace velloran::synth {

// Position 0..2 (s0, s1, s2) of sections first..first+3; a position above 2
// or fewer than four sections left stops the program.
std::array<double, 4> gather_section_coefficients_4(const NoiseSectionShapes& table, std::size_t position,
                                                    std::size_t first);
std::array<double, 8> gather_section_coefficients_8(const NoiseSectionShapes& table, std::size_t position,
                                                    std::size_t first);

}  // namespace velloran::synth
