#pragma once

// Stored values must come back exactly: two floats agree only when their
// bits do, so 0.0 and -0.0 differ and a NaN matches the same NaN.

#include <bit>
#include <cstdint>

namespace velloran::base {

constexpr bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace velloran::base

namespace velloran::base {

constexpr bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace velloran::base
