#pragma once

// Candidate completions of one panel: every mixture component is expanded
// into a Taylor batch in the phase offset and completed over the panel; the
// component moments are summed and widened by the panel's error radii. The
// anchor route builds each batch once at the sample's centre and shifts it
// to every panel; the plain route builds the batches over the panel itself.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "dsp-core/periodic/taylor.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/anchors/derivatives/derivative_anchors.hpp"

namespace velloran::synth {

using PanelEnclosure = MomentVector;
using PanelRadii = std::array<double, 8>;
using MomentTolerances = std::array<double, 8>;
using TaylorBatchSet = std::array<ComponentTaylorBatch, 4>;

// One per integration, shared by its 32 sub-intervals.
struct CompletionCache {
  bool valid = false;
  Enclosure anchor_point{};
  PanelPreflightSlot preflight;
  DerivativeAnchorSlots anchors;
  dsp::TailPowerCache series_slots;
};

struct PanelCompletion {
  enum class Kind : std::uint8_t { NotCompleted, Completed, Failed };
  Kind kind = Kind::NotCompleted;
  PanelEnclosure enclosure{};
  PhaseMixtureFailure failure = PhaseMixtureFailure::WorkBudgetExceeded;
};

void new_completion_cache(const PartitionContext& partition, CompletionCache& cache);

// records[j] belongs to components[j]; 0 to 4 components.
PanelCompletion complete_panel_candidate(const PartitionContext& partition,
                                         const SubIntervalContext* context,
                                         std::span<const PanelComponentRecord> records,
                                         std::span<const HarmonicComponent* const> components,
                                         const PanelRadii& radii, const MomentTolerances& tolerances,
                                         CompletionCache& cache, PhaseMixtureWork& work);

TaylorBatchSet build_component_taylor_batches(std::span<const HarmonicComponent* const> components,
                                              std::size_t count, double lo, double hi);
PanelCompletion widen_panel_enclosure(const PanelEnclosure& enclosure, const PanelRadii& radii);

}  // namespace velloran::synth
