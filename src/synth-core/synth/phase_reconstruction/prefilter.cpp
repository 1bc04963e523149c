/*
 * Filters blocks of 32 frames, eight values each, with weights taken from the pieces of the
 * degree-7 uniform B-spline. Exact integers over 5040 are built and checked first, then turned
 * into point weights and interval weights. One path filters plain doubles, the other enclosures;
 * both reach back seven frames, so each carries eight saved frames between blocks in a ring. On
 * non-finite data they return the index of the offending frame, and the state passed in is left as
 * it was.
 */
#include "synth-core/synth/phase_reconstruction/prefilter.hpp"

#include <cmath>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

constexpr std::int64_t kDenominator = 5040;

// Multiplies before dividing, so each division is exact: for binomial(8, 3), r runs through 6, 21
// and 56.
std::int64_t binomial(std::int64_t n, std::int64_t k) {
  std::int64_t r = 1;
  for (std::int64_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

std::int64_t power(std::int64_t base, std::int64_t exponent) {
  std::int64_t r = 1;
  for (std::int64_t i = 0; i < exponent; ++i) r *= base;
  return r;
}

bool finite_ends(const F64Interval& a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

}  // namespace

// Entry (i, j) equals the sum over l of (-1)^l * C(8, l) * x^(7 - j) * (x - 1)^j with x = i + 1 -
// l. These are the Bernstein coefficients of spline piece i, in reversed order, scaled by 7!. Row
// 0 is 1 followed by zeros, and row 1 is 120, 64, 32, 16, 8, 4, 2, 1.
PrefilterNumerators build_prefilter_numerators() {
  PrefilterNumerators m{};
  for (std::int64_t i = 0; i < 8; ++i) {
    std::array<std::int64_t, 8> a{};
    for (std::int64_t k = 0; k < 8; ++k) {
      for (std::int64_t l = 0; l <= i; ++l) {
        const std::int64_t sign = l % 2 == 0 ? 1 : -1;
        a[k] += sign * binomial(8, l) * power(i + 1 - l, 7 - k);
      }
    }
    for (std::int64_t j = 0; j < 8; ++j) {
      std::int64_t sum = 0;
      for (std::int64_t k = 0; k <= j; ++k) {
        const std::int64_t sign = k % 2 == 0 ? 1 : -1;
        // Binomial expansion of (x - 1)^j, applied to the power sums already in a.
        sum += sign * binomial(j, k) * a[k];
      }
      m[i][j] = sum;
    }
  }
  for (std::size_t j = 0; j < 8; ++j) {
    std::int64_t column = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if (m[i][j] < 0) base::panic("prefilter numerator is negative");
      if (m[i][j] != m[7 - i][7 - j]) base::panic("prefilter numerators are not centrosymmetric");
      column += m[i][j];
    }
    // The shifted spline pieces add up to one everywhere, so each column must total 7! = 5040.
    if (column != kDenominator) base::panic("prefilter numerator column does not sum to 5040");
  }
  return m;
}

PrefilterTables build_prefilter_tables() {
  const PrefilterNumerators m = build_prefilter_numerators();
  PrefilterTables t;
  for (std::size_t c = 0; c < 8; ++c) {
    for (std::size_t i = 0; i < 8; ++i) {
      const double numerator = static_cast<double>(m[c][i]);
      t.point[c][i] = numerator / 5040.0;
      // Zero stays exactly zero so the bounds step can skip it.
      t.bounds[c][i] = m[c][i] == 0 ? dsp::kZeroInterval
                                    : dsp::divide_intervals({numerator, numerator}, {5040.0, 5040.0});
    }
  }
  t.wide_interval_kernels = dsp::effective_cpu_features().avx2 ? 1 : 0;
  return t;
}

// Finds frame k as seen n steps back: negative positions come from the saved history, the rest
// from the current blocks. With slot_index 0, k = 2 and n = 5 the position is -3, read from slot
// 5.
const F64Interval& prefilter_frame_bound(std::size_t k, std::size_t n,
                                         const PrefilterBoundsState& state,
                                         std::span<const SubStepBlockRecord, 32> blocks,
                                         std::size_t c) {
  if (n > 8 || c >= 8) base::panic("prefilter frame read outside its block");
  // Adding 8 first keeps the unsigned subtraction from wrapping, given n <= 8.
  if (k < n) return state.history[(state.slot_index + 8 + k - n) % 8][c];
  if (k - n >= 32) base::panic("prefilter frame read past the current blocks");
  return blocks[k - n].block[c];
}

PrefilterBoundsOutcome advance_prefilter_bounds(const PrefilterBoundsState& state,
                                                const PrefilterTables& tables,
                                                std::span<const SubStepBlockRecord, 32> blocks) {
  if (state.slot_index >= 8) base::panic("prefilter history slot out of range");
  const std::uint8_t level = tables.wide_interval_kernels != 0 ? 1 : 0;
  PrefilterBoundsSuccess result;
  for (std::size_t age = 0; age < 8; ++age) {
    for (std::size_t i = 0; i < 8; ++i) {
      const F64Interval& k = tables.bounds[age][i];
      if (dsp::is_zero_interval(k)) continue;
      std::array<F64Interval, 32> frame;
      for (std::size_t j = 0; j < 32; ++j) frame[j] = prefilter_frame_bound(j, age, state, blocks, i);
      dsp::accumulate_scaled_packed(level, frame, result.outputs, k);
    }
  }
  for (std::size_t j = 0; j < 32; ++j) {
    bool finite = finite_ends(result.outputs[j]);
    // Inputs are tested too, since a zero weight may have skipped a non-finite entry.
    for (const F64Interval& e : blocks[j].block) finite = finite && finite_ends(e);
    if (!finite) return base::unexpected(j);
  }
  result.state = state;
  for (std::size_t m = 0; m < 8; ++m) {
    // The last eight frames become the history, oldest at slot_index. The index itself stays put
    // because 32 is a multiple of 8.
    result.state.history[(state.slot_index + m) % 8] = blocks[24 + m].block;
  }
  return result;
}

base::Result<PrefilterBlock, std::size_t> run_prefilter_block(std::span<const PointBlock, 32> rows,
                                                              const PrefilterState& state,
                                                              const PrefilterTables& tables) {
  if (state.index >= 8) base::panic("prefilter ring index out of range");
  PrefilterBlock result{state, {}};
  PrefilterState& ring = result.state;
  for (std::size_t r = 0; r < 32; ++r) {
    double y = 0.0;
    for (std::size_t j = 0; j < 8; ++j) y += tables.point[0][j] * rows[r][j];
    for (std::size_t age = 1; age < 8; ++age) {
      // The slot at index holds the oldest row, now eight steps back and no longer read; the
      // current row replaces it once this output is done.
      const PointBlock& earlier = ring.rows[(ring.index + 8 - age) % 8];
      for (std::size_t j = 0; j < 8; ++j) y += tables.point[age][j] * earlier[j];
    }
    if (!std::isfinite(y)) return base::unexpected(r);
    result.outputs[r] = y;
    ring.rows[ring.index] = rows[r];
    ring.index = (ring.index + 1) % 8;
  }
  return result;
}

}  // namespace velloran::synth
