#pragma once

// The amplitude window of a grain and the per-cloud memo that gives every
// distinct window an identity, so that repeated windows become table
// lookups instead of a division and a transcendental call per sample.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth {

enum class GrainWindowKind : std::uint8_t { Hann = 0, Triangle = 1, Gaussian = 2, Tukey = 3 };

struct GrainWindowSpec {
  std::uint64_t length = 2;  // samples, at least 2
  double width = 0.5;        // Gaussian width / Tukey taper
  double skew = 0.5;         // peak position
  double gaussian_floor = 0.1353352832366127;  // exp(-0.5 / width^2)
  float width_f32 = 0.5f;
  float skew_f32 = 0.5f;
  std::uint8_t kind = 0;
};

// A window's length, width, skew and kind from the sanitised binary32 controls.
GrainWindowSpec make_grain_window_spec(std::uint64_t length, float width, float skew, std::uint8_t kind);

// Sample i of the window; the first and the last sample are 0.
double grain_window_value(const GrainWindowSpec& spec, std::uint64_t i);

// A window table shared by the voices of an instrument: the description of
// the window it was filled for and its values. The table may be shorter
// than the window (the instrument's window budget ran out); samples past it
// are computed.
struct PreparedGrainWindow {
  GrainWindowSpec spec;
  std::vector<double> table;
  // The share of the instrument's reservation that pays for the table.
  std::shared_ptr<const void> backing;
};

// How a cloud holds its prepared window: shared by plain reference, owned
// through its reservation, or none (the cloud then memoises).
enum class PreparedWindowSelector : std::uint8_t { Shared = 0, Owned = 1, None = 2 };

// A node's prepared window as the instrument's resources hold it.
struct GrainWindowSlot {
  PreparedWindowSelector form = PreparedWindowSelector::None;
  std::shared_ptr<const PreparedGrainWindow> window;
};

struct GrainWindowEntry {
  std::uint64_t length = 0;
  std::uint32_t width_bits = 0;
  std::uint32_t skew_bits = 0;
  std::uint8_t kind = 0;
  std::uint32_t id = 0;  // 0 = empty
};

struct GrainWindowValue {
  std::uint64_t key = 0;
  double value = 0.0;
};

struct GrainWindowMemoLayout {
  std::size_t entry_count = 0;
  std::size_t value_count = 0;
  std::uint64_t mask = 0;
};

struct GrainWindowMemo {
  PreparedWindowSelector selector = PreparedWindowSelector::None;
  std::shared_ptr<const PreparedGrainWindow> prepared;
  std::vector<GrainWindowEntry> entries;
  std::vector<GrainWindowValue> values;
  std::uint64_t mask = 0;
  std::size_t ring_position = 0;
  std::uint32_t next_id = 1;  // 0: no more ids
};

struct GrainWindowClaim {
  GrainWindowSpec spec;
  std::uint32_t id = 0;  // 0 = not memoised
  bool masked = false;
  bool prepared = false;
};

// Allocates the ring and the value table; never on the audio thread.
GrainWindowMemo new_grain_window_memo(const GrainWindowMemoLayout& layout, PreparedWindowSelector selector,
                                      std::shared_ptr<const PreparedGrainWindow> prepared);

// Checkpoint copy between twins of one layout; the prepared window stays.
void copy_grain_window_memo(GrainWindowMemo& destination, const GrainWindowMemo& source);

// `spacing` is the expected number of samples between grain births.
GrainWindowClaim claim_grain_window(GrainWindowMemo& memo, const GrainWindowSpec& spec, std::uint64_t length,
                                    double spacing);

// Sample i of a claimed window through the caches: the prepared table for a
// prepared claim, the value memo when `memoise` and the claim has an id,
// else the law. Every path gives grain_window_value's result.
double grain_window_sample(GrainWindowMemo& memo, const GrainWindowClaim& claim, std::uint64_t i, bool memoise);

// grain_window_sample split where the caches end: `value` is its result
// when `deferred` is false. Deferred is a Hann sample (kind 0) that no
// cache holds or keeps; its result is grain_window_value(claim.spec, i),
// hann_window_of(grain_window_position(claim.spec, i) * pi), which the
// caller may evaluate as it sees fit (the caches stay as
// grain_window_sample leaves them).
struct GrainWindowLookup {
  double value = 0.0;
  bool deferred = false;
};
inline GrainWindowLookup look_up_grain_window(GrainWindowMemo& memo, const GrainWindowClaim& claim,
                                              std::uint64_t i, bool memoise);

// The skewed position along the window of sample i, 0 < i < n - 1: the
// laws take their value at it.
inline double grain_window_position(const GrainWindowSpec& spec, std::uint64_t i) {
  const double d = static_cast<double>(i) / static_cast<double>(spec.length - 1);
  const double skew = spec.skew;
  return skew >= d ? (d * 0.5) / skew : ((d - skew) * 0.5) / (1.0 - skew) + 0.5;
}

// sin(x) within kNearHannSineError of it relative for 0 <= x <= pi (as a
// double), else NaN: a short polynomial for sums that only need to come
// near today's value (see finish_grain_reads).
inline constexpr double kNearHannSineError = 0x1p-46;
inline double near_hann_sine(double x);

// The Hann law from its sine's argument: sin(x)^2.
inline double hann_window_of(double argument) {
  const double s = std::sin(argument);
  return s * s;
}

inline double near_hann_sine(double x) {
  // sin(x) = sin(y) with y = x or y = pi - x in [0, pi/2]. pi - x is
  // kPi - x (exact for x >= kPi / 2, Sterbenz) plus the rounded tail
  // pi - kPi: y carries a relative error of at most 2^-52, which moves the
  // sine by at most 2^-52 relative (|y cot y| <= 1).
  // The Taylor polynomial through y^19 leaves y^21 / 21! <= 2.6e-16 at
  // y = pi/2, relative to sin(y) >= 2y/pi at most 2^-51.8. Its evaluation
  // (u = y^2, nine Horner steps, one product, one sum: 21 roundings, the
  // coefficients rounded once more) errs by at most gamma_22 times the sum
  // of the terms' magnitudes, sinh(y) <= 2.31 sin(y) on [0, pi/2]:
  // 22 * 2^-53 * 2.31 < 2^-47.3. In all less than 2^-47 < 2^-46.
  constexpr double kPi = 3.141592653589793;
  if (!(x >= 0.0 && x <= kPi)) return std::numeric_limits<double>::quiet_NaN();
  constexpr double kPiTail = 1.2246467991473532e-16;
  const double y = x > 0.5 * kPi ? (kPi - x) + kPiTail : x;
  const double u = y * y;
  double q = -0x1.2f49b46814157p-57;
  q = q * u + 0x1.952c77030ad4ap-49;
  q = q * u + -0x1.ae7f3e733b81fp-41;
  q = q * u + 0x1.6124613a86d09p-33;
  q = q * u + -0x1.ae64567f544e4p-26;
  q = q * u + 0x1.71de3a556c734p-19;
  q = q * u + -0x1.a01a01a01a01ap-13;
  q = q * u + 0x1.1111111111111p-7;
  q = q * u + -0x1.5555555555555p-3;
  return y + (y * u) * q;
}

// Hann samples that no cache keeps, many at once: for k < count, the
// sample indices[k] (as a double) of a window whose spans[k] is its length
// - 1 (as a double) and whose skew is skews[k] gets arguments[k] =
// grain_window_position(...) * pi and squares[k] = near_hann_sine of it
// squared, the bits of the scalar forms. Lanes of two (SSE2) or four (AVX)
// samples: the two divisions of a position and the sine's twenty
// operations are the same in every lane.
using NearHannLanes = void (*)(const double* indices, const double* spans, const double* skews, std::size_t count,
                               double* arguments, double* squares);
NearHannLanes select_near_hann_lanes(const dsp::CpuFeatures& features);

inline GrainWindowLookup look_up_grain_window(GrainWindowMemo& memo, const GrainWindowClaim& claim,
                                              std::uint64_t i, bool memoise) {
  // The paths of grain_window_sample; where it would compute a Hann sample
  // without keeping it, the argument is handed out instead.
  const std::uint64_t n = claim.spec.length;
  if (i == 0 || i + 1 >= n) return {};
  const bool hann = claim.spec.kind == 0;
  if (claim.prepared && memo.prepared != nullptr) {
    const std::vector<double>& table = memo.prepared->table;
    if (i < table.size()) return {table[i], false};
  } else if (memoise && claim.id != 0 && i <= 0xffffffffu) {
    const bool kept = claim.masked ? static_cast<std::size_t>(i & memo.mask) < memo.values.size()
                                   : i < memo.values.size();
    if (kept) return {grain_window_sample(memo, claim, i, memoise), false};
  }
  if (!hann) return {grain_window_value(claim.spec, i), false};
  return {0.0, true};
}

}  // namespace velloran::synth
