#pragma once

// The amplitude side of a panel's Taylor expansion: the list of up to three
// factor series, their degree-24 product, and the bound of the degree-24
// remainder of the whole expansion.

#include <optional>
#include <span>

#include "dsp-core/periodic/taylor.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"

namespace velloran::synth {

// The memo tables the direct remainder certificate may use; none is needed.
struct RemainderOptions {
  dsp::PhasePlanCache* phase_plan = nullptr;
  dsp::RatioPowerTable* powers = nullptr;
};

inline constexpr std::uint32_t kRemainderDegree = 24;

// B0..B24 as point enclosures, a NaN bound the whole line.
Series25 derivative_bound_series(const std::array<double, 25>& bounds);

std::optional<SeriesFactorSet> build_amplitude_factors(const ChannelSeries& base,
                                                       const ChannelSeries& second,
                                                       const ChannelSeries& third,
                                                       std::span<const AffineSeriesFactor> factors,
                                                       std::size_t count);
std::optional<AmplitudeSeries> multiply_amplitude_factors(const SeriesFactorSet& set);
// A finite, non-negative bound of the remainder beyond degree 23 over the
// context's local range; override_phase replaces the context's phase series.
std::optional<double> bound_taylor_remainder(const SubIntervalContext& context,
                                             const HarmonicComponent& component,
                                             const SeriesFactorSet& set,
                                             std::span<const AffineSeriesFactor> factors,
                                             std::size_t factor_count,
                                             const RemainderOptions& options,
                                             std::optional<std::span<const Enclosure>> override_phase);

struct PanelProjection {
  bool ok = false;
  MomentVector moments{};
  std::uint32_t terms = 0;
};

// The eight moments of an amplitude-weighted panel series read through a
// reader polynomial, widened by the certified remainder of the harmonic cell.
PanelProjection project_amplitude_panel(const SubIntervalContext& context,
                                        const ReaderPolynomial& reader,
                                        const PanelPreflight& preflight,
                                        const RemainderOptions& options);

}  // namespace velloran::synth
