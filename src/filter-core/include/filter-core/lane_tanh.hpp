#pragma once

// A tanh of our own for the ladder's saturating stages: the same bits at
// every kernel level, in every lane and for any grouping of the arguments
// (plain IEEE operations in one order, no fused multiply-add), and within
// about half an ulp of the exact value, closer than the C library's tanh.

#include <cstdint>
#include <span>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::filter {

// The scalar reference that every vector kernel matches bit for bit.
double lane_tanh(double x);

// Which compiled body runs the lanes: 0 SSE2, 1 AVX2, 2 AVX-512F.
std::uint8_t lane_tanh_kernel_for(const dsp::CpuFeatures& features);

// tanh of each of `in` into `out` (the shorter length counts), eight lanes
// at a time at AVX-512F, then four, two and one, on the body of the
// effective kernel level.
void lane_tanh_values(std::span<const double> in, std::span<double> out);

}  // namespace velloran::filter
