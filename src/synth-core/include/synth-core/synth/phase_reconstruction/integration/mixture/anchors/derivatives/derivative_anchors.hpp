#pragma once

// Derivative anchors: Taylor batches built once at a fixed phase and
// re-centred on each panel that needs them, and the completion that turns a
// batch into a component's eight moment enclosures over a panel.

#include <array>
#include <cstdint>
#include <optional>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "synth-core/synth/phase_reconstruction/periodic/taylor/batch/taylor_batch.hpp"

namespace velloran::synth {

struct DerivativeAnchor {
  const HarmonicComponent* component = nullptr;  // none: the slot is empty
  double position = 0.0;
  Series25 coefficients{};
};

struct DerivativeAnchorSlots {
  std::array<DerivativeAnchor, 4> slots{};
  std::uint8_t replacement = 0;
};

using ShiftedAnchor = Series25;

struct ComponentCompletion {
  MomentVector widened{};
  std::array<dsp::MidpointRadius, 8> measures{};
  MomentVector second{};
  std::array<dsp::MidpointRadius, 8> second_measures{};
  double remainder_bound = 0.0;
};

// b is only checked for finiteness.
bool store_derivative_anchor(DerivativeAnchorSlots& slots, const HarmonicComponent& component,
                             double a, double b, const Series25& coefficients);
std::optional<ShiftedAnchor> shift_derivative_anchor(const DerivativeAnchorSlots& slots,
                                                     const HarmonicComponent& component, double a,
                                                     double b);
std::optional<ComponentCompletion> complete_component_from_batch(const PartitionContext& partition,
                                                                 const PanelComponentRecord& record,
                                                                 const HarmonicComponent& component,
                                                                 const PanelPreflight& preflight,
                                                                 const ComponentTaylorBatch& batch);

}  // namespace velloran::synth
