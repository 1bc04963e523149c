#pragma once

// Block kernels of phase-reconstruction sources: the Lagrange mix of the
// kernel weight rows into 32 sub-step values, and 32 packed-sine phases. The
// four- and eight-lane forms do the portable form's steps lane by lane, so
// every level gives the same bits.

#include <array>
#include <span>

#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {

using Block32 = std::array<double, 32>;

// values: three interleaved components, row r of component c at c + 3 r.
void mix_kernel_weights(KernelLevel level, const KernelWeightTable& table,
                        std::span<const double, 60> values, std::size_t component, Block32& out);

const Block32& evaluate_packed_sine_block(Block32& out, KernelLevel level,
                                          const SineCubicTable& table,
                                          std::span<const double, 32> phases);

}  // namespace velloran::synth
