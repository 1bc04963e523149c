#pragma once

// The entry of a phase-mixture integration: certified moments of a
// wavetable mixture read along one output sample's phase trajectory, for
// each of the 32 sub-intervals of the sample. The driver validates the
// controls, tries the affine carrier over the whole sample and otherwise
// runs the panel partition. Everything lives for one call (the kernel
// tables too, unless the source entry brings an instrument's); nothing
// allocates.

#include <array>
#include <optional>
#include <span>

#include "synth-core/synth/phase_reconstruction/channels/validated_controls.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/partition/mixture_partition.hpp"
#include "synth-core/synth/phase_reconstruction/trajectory_summary.hpp"

namespace velloran::synth {

struct SourceRequest {
  PartitionLimits limits{};
  // Selects the packed vector enclosure kernels.
  bool packed_kernels = false;
};

using PhaseMixtureSource = std::span<const PhaseMixtureSourceEntry>;

// What the driver works on besides the summary and the component.
struct PhaseMixtureCall {
  PhaseMixtureSource source;
  const HarmonicComponent* component = nullptr;
  const SourceRequest* request = nullptr;
  const NodeChannels5* trajectory = nullptr;
  PhaseMixtureWork* work = nullptr;
};

// Resets work, then integrates with the first component of the source's
// first entry. Unusable trajectories, controls or component bounds give
// InvalidTrajectory for the whole sample with zero counters.
PartitionOutcome integrate_phase_mixture(const SourceRequest& request, const NodeChannels5& trajectory,
                                         PhaseMixtureSource source, PhaseMixtureWork& work);

// None: the controls or the component's 25 bounds are unusable.
std::optional<PartitionOutcome> drive_phase_mixture_integration(const TrajectorySummary& summary,
                                                                const HarmonicComponent& component,
                                                                const PhaseMixtureCall& call);

// The partition's inputs that the driver hands on unchanged.
struct MixturePartitionInputs {
  const PhaseMixtureSourceEntry* entry = nullptr;
  PhaseMixtureWork* work = nullptr;
  const NodeChannels5* trajectory = nullptr;
  PartitionLimits limits{};
};

// known[a]: the order-0 value of channel 1 at cell a, when the validation
// produced it.
PartitionOutcome run_mixture_partition(const ValidatedControls& controls,
                                       const std::array<std::optional<Enclosure>, 20>& known,
                                       const HarmonicComponent& component, bool packed_kernels,
                                       const MixturePartitionInputs& inputs);

}  // namespace velloran::synth
