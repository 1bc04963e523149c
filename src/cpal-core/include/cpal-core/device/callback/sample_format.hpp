/*
 * Maps each sample format to its size, name and numeric conversion. SampleConversion is
 * specialised by the stored C++ type and supplies the silence value and a convert function.
 * Callers pass samples through sanitise_sample first, since the integer conversions rely on finite
 * input within [-1, 1]. Unsigned forms are the signed result shifted up by half the range.
 */
#pragma once

// The device's sample formats and the conversion of a sanitised sample
// x in [-1, 1] into each. Products are computed in binary32 and truncated
// toward zero; the 32- and 64-bit integer forms saturate at the type's
// maximum above the largest binary32 below 2^31 (2^63).

#include <cmath>
#include <cstdint>
#include <limits>

namespace velloran::cpal {

// The numeric values index the table in sample_format_name, so a new format needs changes there,
// in kSampleFormatCount and in the switches over this enum.
enum class SampleFormat : std::uint8_t { I8 = 0, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
inline constexpr int kSampleFormatCount = 10;

std::size_t sample_bytes(SampleFormat format);
const char* sample_format_name(SampleFormat format);

namespace detail {
// An input of 1.0 gives 2^31, one past the maximum, and casting that would be undefined, hence the
// test before the cast. 0.5 gives 1073741824.
inline std::int32_t to_i32(float x) {
  float p = x * 2147483648.0f;
  if (p > 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(p);  // p >= -2^31, exact for x >= -1
}
inline std::int64_t to_i64(float x) {
  float p = x * 9223372036854775808.0f;
  if (p > 9223371487098961920.0f) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(p);
}
// Keeps the product inside the target's range before the cast; 1.0 * 128 = 128 becomes 127 for 8
// bits.
inline float clamp_product(float p, float lo, float hi) { return p < lo ? lo : (p > hi ? hi : p); }
}  // namespace detail

template <typename T>
struct SampleConversion;

template <>
struct SampleConversion<std::int8_t> {
  static constexpr std::int8_t silence = 0;
  static std::int8_t convert(float x) { return static_cast<std::int8_t>(detail::clamp_product(x * 128.0f, -128.0f, 127.0f)); }
};
template <>
struct SampleConversion<std::int16_t> {
  static constexpr std::int16_t silence = 0;
  static std::int16_t convert(float x) {
    return static_cast<std::int16_t>(detail::clamp_product(x * 32768.0f, -32768.0f, 32767.0f));
  }
};
template <>
struct SampleConversion<std::int32_t> {
  static constexpr std::int32_t silence = 0;
  static std::int32_t convert(float x) { return detail::to_i32(x); }
};
template <>
struct SampleConversion<std::int64_t> {
  static constexpr std::int64_t silence = 0;
  static std::int64_t convert(float x) { return detail::to_i64(x); }
};
template <>
struct SampleConversion<std::uint8_t> {
  static constexpr std::uint8_t silence = 128;
  static std::uint8_t convert(float x) {
    // Truncation happens before the offset, so it is toward the midpoint: -0.3 gives -38.4, then
    // -38, then 90. The ends map to 0 and 255.
    return static_cast<std::uint8_t>(static_cast<int>(detail::clamp_product(x * 128.0f, -128.0f, 127.0f)) + 128);
  }
};
template <>
struct SampleConversion<std::uint16_t> {
  static constexpr std::uint16_t silence = 32768;
  static std::uint16_t convert(float x) {
    return static_cast<std::uint16_t>(static_cast<int>(detail::clamp_product(x * 32768.0f, -32768.0f, 32767.0f)) +
                                      32768);
  }
};
template <>
struct SampleConversion<std::uint32_t> {
  static constexpr std::uint32_t silence = 2147483648u;
  // The sum wraps modulo 2^32 by design of unsigned arithmetic: -1.0 becomes 2^31 + 2^31 = 0, and
  // 1.0 becomes 4294967295.
  static std::uint32_t convert(float x) { return static_cast<std::uint32_t>(detail::to_i32(x)) + 2147483648u; }
};
template <>
struct SampleConversion<std::uint64_t> {
  static constexpr std::uint64_t silence = 9223372036854775808ull;
  static std::uint64_t convert(float x) {
    return static_cast<std::uint64_t>(detail::to_i64(x)) + 9223372036854775808ull;
  }
};
template <>
struct SampleConversion<float> {
  static constexpr float silence = 0.0f;
  static float convert(float x) { return x; }
};
template <>
struct SampleConversion<double> {
  static constexpr double silence = 0.0;
  static double convert(float x) { return static_cast<double>(x); }
};

// Non-finite becomes 0, then the value is clamped to [-1, 1].
inline float sanitise_sample(float x) {
  // Tested first because NaN fails both comparisons below and would pass through the clamp;
  // infinities also become 0 and not full scale.
  if (!std::isfinite(x)) return 0.0f;
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

}  // namespace velloran::cpal
