#include "dsp-core/enclosure/packed/symmetric_rows.hpp"

#include <fmt/format.h>

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"

namespace velloran::dsp {

void evaluate_symmetric_packed_enclosure(bool packed, std::span<const SymmetricRow> rows,
                                         std::size_t row_count, std::span<F64Interval> out,
                                         std::size_t out_count, double x_lo, double x_hi) {
  if (row_count > 20 || row_count > rows.size() || row_count > out_count || out_count > out.size()) {
    base::panic(fmt::format("packed row evaluation of {} rows into {} outputs", row_count, out_count));
  }
  const std::uint8_t level = packed && detect_enclosure_simd_level() != 0 ? 1 : 0;
  std::size_t top = 0;
  for (std::size_t r = 0; r < row_count; ++r) {
    for (std::size_t i = 20; i-- > top;) {
      if (!is_zero_interval(rows[r][i])) {
        top = i;
        break;
      }
    }
  }
  const IntervalSpan values = out.first(row_count);
  for (F64Interval& v : values) v = kZeroInterval;
  // A NaN end reads as the whole line, as in every interval operation.
  const F64Interval x{x_lo != x_lo ? -kInfinity : x_lo, x_hi != x_hi ? kInfinity : x_hi};
  std::array<F64Interval, 20> column{};
  // Leading zero coefficients leave a lane at exactly [0, 0], so rows of
  // different lengths share one Horner loop.
  for (std::size_t i = top + 1; i-- > 0;) {
    for (std::size_t r = 0; r < row_count; ++r) column[r] = rows[r][i];
    horner_step_packed(level, std::span<const F64Interval>(column).first(row_count), values, x);
  }
}

}  // namespace velloran::dsp
