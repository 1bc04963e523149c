/*
 * Precomputes per-harmonic angular frequencies and uses them to bound the scaled derivatives of a
 * harmonic series. The builder makes an immutable shared table, provided the memory reservation
 * handed in matches the declared size. The evaluator then takes coefficient pairs with that table
 * and sums, harmonic by harmonic, a bound for orders 0 to 24. The resulting series keeps shared
 * ownership of the table, so the table outlives the builder's caller if needed.
 */
#include "dsp-core/periodic/derivative_table.hpp"

#include <cmath>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/memory/shared_record.hpp"

namespace velloran::dsp {
namespace {

F64Interval point(double x) { return {x, x}; }

}  // namespace

std::vector<DerivativeEntry> build_taylor_derivative_table(std::size_t count, F64Interval two_pi) {
  std::vector<DerivativeEntry> entries;
  entries.reserve(count);
  for (std::size_t k = 1; k <= count; ++k) {
    const double kd = static_cast<double>(k);
    DerivativeEntry entry;
    // Harmonic k sits at index k - 1, and its slot 0 encloses 2 pi k. The product is rounded
    // outward by hand, one step at each end.
    entry[0] = {next_down(two_pi.lo * kd), next_up(two_pi.hi * kd)};
    const F64Interval square = multiply_intervals(entry[0], entry[0]);
    for (std::size_t j = 1; j <= 23; ++j) {
      // Slot j holds the squared frequency over j(j + 1), the step between Taylor terms two orders
      // apart.
      const double divisor = static_cast<double>(j * (j + 1));
      entry[j] = divide_intervals(square, point(divisor));
    }
    entries.push_back(entry);
  }
  return entries;
}

std::shared_ptr<const TaylorDerivativeTable> build_reserved_derivative_table(std::size_t count,
                                                                             std::size_t size,
                                                                             Reservation reservation) {
  // A reservation without a budget is accepted as it is. One with a budget must cover exactly size
  // bytes in one allocation, or in none when size is zero.
  const bool matches = reservation.budget() == nullptr ||
                       (reservation.bytes() == size && reservation.allocations() == (size != 0 ? 1u : 0u));
  if (!matches) {
    drop_reservation(std::move(reservation));
    return nullptr;
  }
  auto table = make_shared_record<TaylorDerivativeTable>();
  table->two_pi = two_pi_enclosure();
  table->entries = build_taylor_derivative_table(count, table->two_pi);
  table->entries.shrink_to_fit();
  table->count = count;
  // The table takes over the reservation, so the booked memory stays accounted for as long as the
  // table lives.
  table->reservation = std::move(reservation);
  return table;
}

std::optional<TaylorHarmonicSeries> evaluate_taylor_derivatives(
    std::span<const HarmonicPair> coefficients, const std::shared_ptr<const TaylorDerivativeTable>& table,
    std::size_t expected_count) {
  const std::size_t count = coefficients.size();
  // The table may hold more harmonics than are asked for, but not fewer.
  if (count == 0 || table == nullptr || table->entries.size() < count || count != expected_count) {
    return std::nullopt;
  }
  for (const HarmonicPair& p : coefficients) {
    if (!std::isfinite(p.a) || !std::isfinite(p.b)) return std::nullopt;
  }
  std::array<F64Interval, 25> acc{};
  bool silent = true;
  for (std::size_t i = 0; i < count; ++i) {
    const HarmonicPair& p = coefficients[i];
    if (p.a == 0.0 && p.b == 0.0) continue;
    silent = false;
    const F64Interval omega = table->entries[i][0];
    // A pair contributes at most 2(|a| + |b|) at any phase, which is the order 0 bound.
    F64Interval term = multiply_intervals({2.0, 2.0}, add_intervals(point(std::fabs(p.a)), point(std::fabs(p.b))));
    acc[0] = add_intervals_skip_zero(acc[0], term);
    for (std::size_t v = 1; v <= 24; ++v) {
      // Dividing by v at each step builds omega^v / v! without forming a large power or factorial.
      // After v = 2 the term is 2(|a| + |b|) omega^2 / 2.
      term = multiply_intervals(term, divide_intervals(omega, point(static_cast<double>(v))));
      acc[v] = add_intervals_skip_zero(acc[v], term);
    }
  }
  TaylorHarmonicSeries series;
  for (std::size_t v = 0; v < 25; ++v) {
    // The upper end alone matters, since it is used as a bound on magnitude.
    series.bounds[v] = acc[v].hi;
    if (!std::isfinite(series.bounds[v]) || series.bounds[v] < 0.0) return std::nullopt;
  }
  series.coefficients.assign(coefficients.begin(), coefficients.end());
  series.table = table;
  series.two_pi = table->two_pi;
  // Stays true if each pair is zero, in which case the bounds are zero too.
  series.silent = silent;
  return series;
}

}  // namespace velloran::dsp
