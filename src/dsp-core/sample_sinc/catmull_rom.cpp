/*
 * Reads a table at a fractional position with a four-point cubic, repeating the end samples
 * outside the table. An empty table or a non-finite position gives 0.
 */
#include "dsp-core/sample_sinc/catmull_rom.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace velloran::dsp {
namespace {

std::int64_t saturating_index(double floored) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Casting a double outside the int64 range is undefined, and 2^63 itself is already outside.
  if (floored >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (floored < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(floored);
}

std::int64_t saturating_offset(std::int64_t i, std::int64_t offset) {
  std::int64_t out;
  if (__builtin_add_overflow(i, offset, &out)) {
    return offset > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

float catmull_rom_sample(std::span<const float> table, double position) {
  if (table.empty() || !std::isfinite(position)) return 0.0f;
  const double floored = std::floor(position);
  const std::int64_t i = saturating_index(floored);
  const auto last = static_cast<std::int64_t>(table.size() - 1);
  auto at = [&](std::int64_t offset) {
    // Saturating before clamping keeps huge positions on the correct end. Position 0.5 reads
    // indices 0, 0, 1, 2.
    std::int64_t index = saturating_offset(i, offset);
    if (index < 0) index = 0;
    if (index > last) index = last;
    return table[static_cast<std::size_t>(index)];
  };
  const float p0 = at(-1);
  const float p1 = at(0);
  const float p2 = at(1);
  const float p3 = at(2);
  const auto t = static_cast<float>(position - floored);
  const float a3 = (p1 * 1.5f + (-0.5f) * p0) - 1.5f * p2 + 0.5f * p3;
  const float a2 = 2.0f * p2 + ((-2.5f) * p1 + p0) - 0.5f * p3;
  const float a1 = 0.5f * p2 + (-0.5f) * p0;
  // Horner form: t = 0 gives p1 exactly, and t approaching 1 tends to p2, so neighbouring segments
  // join.
  return ((a3 * t + a2) * t + a1) * t + p1;
}

}  // namespace velloran::dsp
