#pragma once

// The general route of a phase-mixture integration: the sample interval cut
// into 32 sub-intervals, each refined by bisection into panels until every
// panel is certified, either by the series completions (stable panels) or
// by the coarse range of the wavetable read against a capped boundary
// budget. Every step is counted and every limit explicit, so the partition
// ends with 32 results or with the first sub-interval's error. Nothing here
// allocates.

#include <array>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/completion/candidates/panel_candidates.hpp"
#include "synth-core/synth/phase_reconstruction/integration/partition_limits.hpp"
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

namespace velloran::synth {

struct MomentKernelTables;

// One entry of a phase-driven source: the bound mixture it reads and its
// harmonic components (those of the prepared mixture, one per level and
// frame; the integration checks the first).
struct PhaseMixtureSourceEntry {
  const WavetableMixturePlan* plan = nullptr;
  std::span<const HarmonicComponent> components;
  // The instrument's kernel tables; none: the integration builds its own.
  const MomentKernelTables* kernel_tables = nullptr;
};

struct PartitionInput {
  const WavetableMixturePlan* plan = nullptr;
  // Its head holds the four validated channels and the widened values.
  const PartitionContext* context = nullptr;
  PartitionLimits limits{};
  const PhaseMixtureSourceEntry* source = nullptr;
};

struct PanelStackEntry {
  double lo = 0.0;
  double hi = 1.0;
  std::uint8_t depth = 0;
};

inline constexpr std::size_t kPanelStackEntries = 53;

struct BoundaryBudget {
  std::array<double, 8> totals{};
  double limit = 0.0;            // cumulative, per moment
  double per_panel_limit = 0.0;  // per moment
  std::uint32_t admitted = 0;
  std::uint32_t capacity = 0;
};

using SubIntervalOutcome = base::Result<SubIntervalResult, PhaseMixtureIntegrationError>;
using PartitionOutcome = base::Result<PartitionResult, PhaseMixtureIntegrationError>;

PartitionOutcome integrate_mixture_partition(const PartitionInput& input, const NodeChannels5& trajectory,
                                             PhaseMixtureWork& work);
SubIntervalOutcome integrate_sub_interval(const PartitionInput& input, const NodeChannels5& trajectory,
                                          std::uint64_t n, PhaseMixtureWork& work, CompletionCache& cache);
// The budget changes only when the panel is admitted.
bool admit_boundary_panel(BoundaryBudget& budget, const MomentVector& moments);

}  // namespace velloran::synth
