#pragma once

// Helpers of the cheap kernels across voices (the filter and the mixer,
// vca and output utilities): each gathers the few operands of a group of
// voices into lanes, runs every lane through the scalar step's own
// operations (its branches as bit-mask selects, so both sides are computed
// and the loop stays straight), and scatters the results back. Nothing
// mixes lanes, so every vector width gives the scalar bits.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace velloran::synth::lanes {

// Voices per lane group: a whole 512-bit register of binary32 lanes.
inline constexpr std::size_t kGroup = 16;

[[gnu::always_inline]] inline float select(bool b, float yes, float no) {
  const std::uint32_t m = b ? ~0u : 0u;
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(yes) & m) | (std::bit_cast<std::uint32_t>(no) & ~m));
}

[[gnu::always_inline]] inline double select(bool b, double yes, double no) {
  const std::uint64_t m = b ? ~std::uint64_t{0} : 0;
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(yes) & m) | (std::bit_cast<std::uint64_t>(no) & ~m));
}

// std::clamp(v, lo, hi): lo below, hi above, v otherwise (NaN stays).
template <class T>
[[gnu::always_inline]] inline T clamp(T v, T lo, T hi) {
  return select(v < lo, lo, select(hi < v, hi, v));
}

// filter::sanitize_signal: silence when not finite (|v| above the largest
// finite value or NaN), else clamped to plus or minus one million.
[[gnu::always_inline]] inline float sanitized(float v) {
  const float magnitude = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & 0x7fffffffu);
  const float limited = select(v < -1e6f, -1e6f, select(v > 1e6f, 1e6f, v));
  return select(magnitude <= std::numeric_limits<float>::max(), limited, 0.0f);
}

// The level the kernels across voices run at: the processor's, capped by a
// forced level. The processor's is read at load, so the render path takes
// no first-use guard; a forced level is an atomic read per group.
// 0 SSE2, 1 AVX, 2 AVX2, 3 AVX-512F.
std::uint8_t lane_level();

}  // namespace velloran::synth::lanes
