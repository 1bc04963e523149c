#pragma once

// The order of sorted MappingValues: every Binary32 before every Binary64,
// then the IEEE 754 total order within one precision (-NaN < -inf < ... <
// -0 < +0 < ... < +inf < +NaN), so that sorted lists and the floating-point
// sums over them are reproducible.

#include <bit>
#include <compare>
#include <cstdint>

#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

// A signed key whose integer order is the total order of the value.
constexpr std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline std::strong_ordering compare_mapping_values(const MappingValue& a, const MappingValue& b) {
  if (auto c = a.value.index() <=> b.value.index(); c != 0) return c;
  if (a.is_binary64()) return total_order_key(std::get<1>(a.value)) <=> total_order_key(std::get<1>(b.value));
  return total_order_key(std::get<0>(a.value)) <=> total_order_key(std::get<0>(b.value));
}

}  // namespace velloran::synth
