/*
 * Computes tanh over arrays of doubles with the shared lane body, giving the same bits at each
 * instruction level. The cell table is laid out twice at compile time, as packed cells and as
 * aligned rows, for the body's different readers. Each call picks a level from the processor's
 * features, then sweeps the input in shrinking groups.
 */
#include "filter-core/lane_tanh.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "lane_tanh_kernel.hpp"

namespace velloran::filter {
namespace lanes {

const TanhCell kTanhCells[kTanhCellCount + 1] = {
#include "lane_tanh_table.inc"
    {0.0, 0.0, 0.0},
};

namespace {

// The same cells as a constexpr array, because tanh_rows() runs at compile time and cannot read
// the merely const kTanhCells.
constexpr TanhCell kCellValues[kTanhCellCount] = {
#include "lane_tanh_table.inc"
};

constexpr TanhRows tanh_rows() {
  TanhRows table{};
  table.rows[0] = {0.0, 0.0, 1.0, 0.0};
  for (int i = 0; i < kTanhCellCount; ++i) {
    const TanhCell& cell = kCellValues[i];
    // Cell i goes to row i + 1, as tanh_rows_base() expects: an argument of 2^-8 gets byte offset
    // 32, row 1.
    table.rows[i + 1] = {cell.tanh_hi, cell.tanh_lo, cell.sech_squared, 0.0};
  }
  return table;
}

}  // namespace

constinit const TanhRows kTanhRows = tanh_rows();

}  // namespace lanes

namespace {

// Eight lanes at a time where `Cells8` is given, then four, two and one:
// the wide bodies read their cells as the ladder's solve does, so that this
// sweep covers its readers too.
template <class Cells8, class Cells4>
[[gnu::always_inline]] inline void tanh_values(const double* in, double* out, std::size_t n) {
  std::size_t i = 0;
  if constexpr (!std::is_void_v<Cells8>) {
    for (; i + 8 <= n; i += 8) {
      const lanes::D8 r = lanes::lane_tanh_body<lanes::D8, Cells8>(lanes::load_lanes<lanes::D8>(in + i));
      __builtin_memcpy(out + i, &r, sizeof r);
    }
  }
  // With 15 values, the groups are 8, 4, 2, 1 with Cells8, and 4, 4, 4, 2, 1 without.
  for (; i + 4 <= n; i += 4) {
    lanes::D4 v;
    for (int l = 0; l < 4; ++l) v[l] = in[i + l];
    const lanes::D4 r = lanes::lane_tanh_body<lanes::D4, Cells4>(v);
    for (int l = 0; l < 4; ++l) out[i + l] = r[l];
  }
  // At most three values remain, so one pair and one single finish the sweep.
  if (i + 2 <= n) {
    const lanes::D2 v = {in[i], in[i + 1]};
    const lanes::D2 r = lanes::lane_tanh_body(v);
    out[i] = r[0];
    out[i + 1] = r[1];
    i += 2;
  }
  if (i < n) out[i] = lanes::lane_tanh_body(in[i]);
}

void tanh_values_sse2(const double* in, double* out, std::size_t n) {
  tanh_values<void, lanes::LaneCells>(in, out, n);
}
[[gnu::target("avx2"), gnu::flatten]] void tanh_values_avx2(const double* in, double* out, std::size_t n) {
  tanh_values<void, lanes::RowCells256>(in, out, n);
}
[[gnu::target("avx512f"), gnu::flatten]] void tanh_values_avx512(const double* in, double* out, std::size_t n) {
  tanh_values<lanes::RowCells512, lanes::RowCells256>(in, out, n);
}

}  // namespace

double lane_tanh(double x) { return lanes::lane_tanh_body(x); }

std::uint8_t lane_tanh_kernel_for(const dsp::CpuFeatures& features) {
  if (features.avx512f) return 2;
  return features.avx2 ? 1 : 0;
}

void lane_tanh_values(std::span<const double> in, std::span<double> out) {
  // The shorter span sets the count; outputs past it stay untouched.
  const std::size_t n = std::min(in.size(), out.size());
  switch (lane_tanh_kernel_for(dsp::effective_cpu_features())) {
    case 2:
      tanh_values_avx512(in.data(), out.data(), n);
      break;
    case 1:
      tanh_values_avx2(in.data(), out.data(), n);
      break;
    default:
      tanh_values_sse2(in.data(), out.data(), n);
      break;
  }
}

}  // namespace velloran::filter
