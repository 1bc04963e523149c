#pragma once

// The order in which compiled cable, route and macro lists sort mapping
// values, so that their floating-point sums are reproducible: every
// Binary32 before every Binary64, then the IEEE total order of the value
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).

#include <bit>
#include <compare>
#include <cstdint>

#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

constexpr std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

constexpr std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ INT32_MAX : bits;
}

inline std::strong_ordering compare_mapping_values(const MappingValue& a, const MappingValue& b) {
  if (a.is_binary64() != b.is_binary64()) return a.is_binary64() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (a.is_binary64()) return total_order_key(std::get<1>(a.value)) <=> total_order_key(std::get<1>(b.value));
  return total_order_key(std::get<0>(a.value)) <=> total_order_key(std::get<0>(b.value));
}

// Finite and of magnitude at most 1,000,000, tested in the value's own
// precision.
bool is_bounded_mapping(const MappingValue& value);

}  // namespace velloran::synth
