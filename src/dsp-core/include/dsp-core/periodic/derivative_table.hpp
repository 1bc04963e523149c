#pragma once

// Per-harmonic derivative scales of a waveform's Taylor series, held inside a
// memory reservation and shared read-only.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "dsp-core/periodic/harmonic.hpp"

namespace velloran::dsp {

using DerivativeEntry = std::array<F64Interval, 24>;

// Per harmonic k = 1..count: 2*pi*k enclosed, then its square over j(j+1).
std::vector<DerivativeEntry> build_taylor_derivative_table(std::size_t count, F64Interval two_pi);

struct TaylorDerivativeTable {
  std::vector<DerivativeEntry> entries;
  std::size_t count = 0;
  F64Interval two_pi{0.0, 0.0};
  Reservation reservation;
};

// The reservation must account for exactly `size` bytes (one allocation when
// size > 0); on a mismatch it is released and the result is none.
std::shared_ptr<const TaylorDerivativeTable> build_reserved_derivative_table(std::size_t count,
                                                                             std::size_t size,
                                                                             Reservation reservation);

struct TaylorHarmonicSeries {
  std::vector<HarmonicPair> coefficients;
  std::shared_ptr<const TaylorDerivativeTable> table;
  std::array<double, 25> bounds{};  // M0..M24
  F64Interval two_pi{0.0, 0.0};
  bool silent = false;
};

std::optional<TaylorHarmonicSeries> evaluate_taylor_derivatives(
    std::span<const HarmonicPair> coefficients, const std::shared_ptr<const TaylorDerivativeTable>& table,
    std::size_t expected_count);

}  // namespace velloran::dsp
