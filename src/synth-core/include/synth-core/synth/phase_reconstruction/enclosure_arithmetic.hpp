#pragma once

// Enclosures and fixed-length truncated power series of enclosures: the
// certified currency of phase reconstruction. Zero coefficients are skipped,
// never multiplied, so sparse series stay exact and cheap. Nothing here
// allocates or fails; non-finite inputs propagate as infinite ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::synth {

// A closed binary64 interval certain to contain the exact value.
using Enclosure = dsp::F64Interval;

inline constexpr double kUnitRoundoff = 0x1p-53;
inline constexpr double kSmallestSubnormal = 0x1p-1074;

using Series24 = std::array<Enclosure, 24>;
using Series25 = std::array<Enclosure, 25>;
using MomentRows = std::array<std::array<Enclosure, 24>, 8>;
using MomentVector = std::array<Enclosure, 8>;

// [0, 0] operands pass the other one through unchanged.
Enclosure add_enclosure(const Enclosure& a, const Enclosure& b);
// [0, 0] when either operand is [0, 0].
Enclosure multiply_enclosure(const Enclosure& a, const Enclosure& b);
// a * s ordered and widened by one ulp; [0, 0] for a zero operand.
Enclosure scale_enclosure(const Enclosure& a, double s);

Series25 multiply_series_25(std::span<const Enclosure> a, std::span<const Enclosure> b);
Series24 multiply_series_24(std::span<const Enclosure> a, std::span<const Enclosure> b);
// kernel_flag non-zero accumulates each row with the packed kernel.
Series24 multiply_series(std::uint8_t kernel_flag, std::span<const Enclosure> a,
                         std::span<const Enclosure> b);
MomentVector project_series_rows(std::uint8_t kernel_flag, const Series24& series,
                                 const MomentRows& rows);
// Plain power sum of outer[i] * inner^i, truncated to 25 coefficients.
Series25 compose_series(std::span<const Enclosure> outer, std::span<const Enclosure> inner);

// Position of [b, c] within sub-interval n of 32, centred on the sample's
// midpoint; nothing for unusable input.
std::optional<Enclosure> panel_position(std::uint64_t n, double b, double c);

struct ErrorBound {
  double bound = 0.0;
  bool ok = false;
};
ErrorBound evaluation_error_bound(const Enclosure& x, const Enclosure& y, const Enclosure& z,
                                  double g, double h, double s);

// acc[k] += w * m[k] when every end of the result is finite (true); otherwise
// acc stays as it was (false).
bool accumulate_weighted_moments(MomentVector& acc, const MomentVector& m, const Enclosure& w);

}  // namespace velloran::synth
