#pragma once

// The two fixed tables that turn a panel series into the panel's eight
// moments (the powers of the phase-deviation series and the projection onto
// the Bernstein basis of the panel), and the reader polynomial: the phase
// series rescaled to table samples with its amplitude product.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"

namespace velloran::synth {

using PowerIntegrals = std::array<Enclosure, 31>;

// Term k encloses the integral of W s^k over [L, U].
PowerIntegrals integral_power_terms(const Enclosure& lower, const Enclosure& upper, const Enclosure& w);
std::variant<MomentRows, PhaseMixtureFailure> build_projection_table(const SubIntervalContext& context);
std::variant<PanelPreflight, PhaseMixtureFailure> prepare_panel_preflight(
    const SubIntervalContext& context, PanelPreflightSlot& slot);
std::variant<PanelPreflight, PhaseMixtureFailure> prepare_reader_preflight(
    const SubIntervalContext& context, ReaderPreflightSlot& slot);
// n is the table length, a power of two.
std::optional<ReaderPolynomial> prepare_reader_polynomial(const SubIntervalContext& context,
                                                          std::span<const dsp::PeriodicCell> cells,
                                                          std::uint64_t n, double offset,
                                                          std::span<const AffineSeriesFactor> factors,
                                                          std::size_t factor_count);
std::optional<Enclosure> panel_phase_enclosure(const SubIntervalContext& context);

}  // namespace velloran::synth
