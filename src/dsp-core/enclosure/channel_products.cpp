/*
 * Multiplies channel coefficients by binomial numbers and stores each product in a cell that may
 * be filled once. The binomials come from a table built at compile time. Bad indices and second
 * fills panic.
 */
#include "dsp-core/enclosure/channel_products.hpp"

#include <fmt/format.h>

#include "base/result.hpp"

namespace velloran::dsp {
namespace {

constexpr std::array<std::array<std::uint64_t, 20>, 20> make_binomials() {
  std::array<std::array<std::uint64_t, 20>, 20> c{};
  for (std::size_t n = 0; n < 20; ++n) {
    c[n][0] = 1;
    // Pascal's rule. Row 0 skips this loop, so n - 1 does not wrap.
    for (std::size_t k = 1; k <= n; ++k) c[n][k] = c[n - 1][k - 1] + (k < n ? c[n - 1][k] : 0);
  }
  return c;
}

constexpr auto kBinomials = make_binomials();
static_assert(kBinomials[19][9] == 92378);

}  // namespace

const std::array<std::array<std::uint64_t, 20>, 20>& binomial_table() { return kBinomials; }

F64Interval scale_by_binomial(std::size_t n, std::size_t k, F64Interval value) {
  if (n >= 20 || k >= 20) base::panic(fmt::format("binomial index ({}, {}) out of range 20", n, k));
  // Table entries are small enough for a double to hold exactly, so the interval {c, c} adds no
  // rounding error.
  const double c = static_cast<double>(kBinomials[n][k]);
  return multiply_intervals_skip_zero(value, {c, c});
}

void ProductCell::fill(F64Interval v) {
  if (value_) base::panic("reentrant init: channel product cell initialised twice");
  value_ = v;
}

F64Interval init_channel_view_entry(ProductCell& cell, const ProductRequest& request) {
  if (request.n >= kChannelCoefficients) {
    base::panic(fmt::format("index out of bounds: the len is 20 but the index is {}", request.n));
  }
  // The index check above must come first, since the span or array is read here.
  const F64Interval product = scale_by_binomial(request.n, request.k, request.coefficients[request.n]);
  cell.fill(product);
  return product;
}

ProductCell& get_channel_product(std::span<ProductCell, 19> first_order, std::size_t n, std::size_t k) {
  if (k != 1) base::panic(fmt::format("channel product order {} is not the first order", k));
  // Orders 1 to 19 map to slots 0 to 18. The wrapped value for 0 fails the bounds check below.
  const std::size_t index = n - 1;  // n = 0 wraps to the largest value
  if (index >= first_order.size()) {
    base::panic(fmt::format("index out of bounds: the len is 19 but the index is {}", index));
  }
  return first_order[index];
}

}  // namespace velloran::dsp
