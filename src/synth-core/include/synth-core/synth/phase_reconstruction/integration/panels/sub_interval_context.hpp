#pragma once

// The prepared data a panel needs before it can be completed: its
// sub-interval context (geometry and the four channels in its local
// variable) and one record per mixture component (amplitude series and the
// panel's error radii for that component).

#include <cstdint>
#include <span>
#include <variant>

#include "synth-core/synth/phase_reconstruction/integration/solve/amplitude/amplitude_factors.hpp"

namespace velloran::synth {

std::variant<SubIntervalContext, SubIntervalContextFailure> prepare_panel_context(
    const PartitionContext& partition, std::uint64_t interval_index,
    const MomentVector& radius_factors, double begin, double end);

enum class PanelComponentFailure : std::uint8_t {
  Mismatch = 1,  // the inputs do not belong together
  Numeric = 2,   // a numeric check failed
};

// phase_slice must be the context's own first 20 local-series enclosures.
std::variant<PanelComponentRecord, PanelComponentFailure> prepare_panel_component(
    const PartitionContext& partition, const SubIntervalContext& context,
    const HarmonicComponent& component, std::span<const AffineSeriesFactor> factors,
    const RemainderOptions& options, std::span<const Enclosure> phase_slice);

}  // namespace velloran::synth
