#pragma once

// Binomial products P(n, k) = C(n, k) c_n of a control channel's coefficients,
// the coefficients of its normalised derivatives, cached in one-time cells.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dsp-core/enclosure/interval_groups.hpp"

namespace velloran::dsp {

inline constexpr std::size_t kChannelCoefficients = 20;

// C(n, k) for n, k in 0..19, zero where k > n.
const std::array<std::array<std::uint64_t, 20>, 20>& binomial_table();
// [a, b] times the point C(n, k) (exact in binary64).
F64Interval scale_by_binomial(std::size_t n, std::size_t k, F64Interval value);

// Filled at most once; single-thread.
class ProductCell {
 public:
  bool filled() const { return value_.has_value(); }
  const std::optional<F64Interval>& get() const { return value_; }
  void fill(F64Interval v);

 private:
  std::optional<F64Interval> value_;
};

struct ProductRequest {
  std::span<const F64Interval, kChannelCoefficients> coefficients;
  std::size_t n = 0;
  std::size_t k = 0;
};

F64Interval init_channel_view_entry(ProductCell& cell, const ProductRequest& request);
// The cell of P(n, 1) in the 19-cell first-order table.
ProductCell& get_channel_product(std::span<ProductCell, 19> first_order, std::size_t n, std::size_t k);

}  // namespace velloran::dsp
