#pragma once

// The moment-law phase source of wavetable nodes: the same 20-node phase
// trajectory as the reconstructed FM source, handed each sample to the
// certified moment integration (mixture integration over 32 sub-intervals,
// spline prefilter, decimator input, bounded 32-to-1 decimation). A step
// works on copies and staged buffers; the source moves on only when the
// caller installs a successful step, so a failed sample leaves it as it was.

#include <array>
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/source_preparation_error.hpp"
#include "synth-core/synth/phase_reconstruction/bounded_decimation.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"
#include "synth-core/synth/phase_reconstruction/integration/partition_limits.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"
#include "synth-core/synth/phase_reconstruction/moment_source_tables.hpp"
#include "synth-core/synth/phase_reconstruction/prefilter.hpp"
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"

namespace velloran::synth {

// Tolerance 3.75e-7, boundary fraction 0.25, 16384 candidate panels, a
// component budget of 81920, 64 boundary panels, depth 32; packed kernels
// when the effective processor features have AVX2.
SourceRequest initial_moment_settings();

// The shared read-only data of the moment law: the instrument's prefilter
// and kernel tables, and the node's bound wavetable mixture with the
// integration's view of both.
struct MomentSourceData {
  MomentSourceTables tables;
  std::shared_ptr<const WavetableMixturePlan> mixture;
  // The mixture's components, level after level; empty when the mixture has
  // none (the source then has no usable binding).
  PhaseMixtureSourceEntry entry;
};

// The data of a bound mixture (or none): its entry points into the plan,
// the components its prepared mixture holds and the kernel tables.
MomentSourceData bind_moment_data(MomentSourceTables tables, std::shared_ptr<const WavetableMixturePlan> mixture);

// The integration state a step advances: the point prefilter and its
// interval twin.
struct MomentIntegrationState {
  PrefilterState prefilter;
  PrefilterBoundsState prefilter_bounds;
};

// The decimator's input of the last sample: 32 prefiltered sub-step values
// and their enclosures.
struct MomentScratch {
  std::array<double, 32> samples{};
  std::array<dsp::F64Interval, 32> bounds{};
};

struct MomentPhaseSource {
  // 0: the tables came from their own shared handle; 1: through the
  // instrument's shared backing.
  std::uint8_t kind = 0;
  DecimatorHandle decimator;
  std::unique_ptr<DecimatorBounds> decimator_bounds;
  PhaseTrajectory trajectory;
  float sample_rate = 48000.0f;
  MomentSourceData data;
  MomentIntegrationState integration;
  PhaseMixtureWork work;
  MomentScratch scratch;
  SourceRequest settings;
};

// Builds the source with a zeroed history; allocates (the two staged
// decimator states). The reconstruction tables, the prefilter and the
// kernel tables must be present.
std::unique_ptr<MomentPhaseSource> new_moment_phase_source(std::uint8_t kind,
                                                           std::shared_ptr<const PhaseSourceTables> tables,
                                                           MomentSourceData data, float sample_rate,
                                                           double start_phase);
// A note-start restart: new running phase, every history and work area zero.
void restart_moment_phase_source(MomentPhaseSource& source, double start_phase);
// Checkpoint copy between twins: every mutable field, no allocation.
void copy_moment_phase_source(MomentPhaseSource& destination, const MomentPhaseSource& source);

// A source held in its own allocation that copies deeply: a copy into a
// held source reuses its allocation, a new copy allocates its own.
class MomentSourceBox {
 public:
  MomentSourceBox() = default;
  explicit MomentSourceBox(std::unique_ptr<MomentPhaseSource> source) : source_(std::move(source)) {}
  MomentSourceBox(const MomentSourceBox& other);
  MomentSourceBox& operator=(const MomentSourceBox& other);
  MomentSourceBox(MomentSourceBox&&) noexcept = default;
  MomentSourceBox& operator=(MomentSourceBox&&) noexcept = default;
  ~MomentSourceBox() = default;

  explicit operator bool() const { return source_ != nullptr; }
  MomentPhaseSource& operator*() { return *source_; }
  const MomentPhaseSource& operator*() const { return *source_; }
  MomentPhaseSource* operator->() { return source_.get(); }
  const MomentPhaseSource* operator->() const { return source_.get(); }

 private:
  std::unique_ptr<MomentPhaseSource> source_;
};

// The mixture integration over one sample: the 32 sub-interval results of
// the trajectory, or its failure. Counters are reset by the integration.
using MixtureIntegrator = PartitionOutcome (*)(const SourceRequest& settings, const NodeChannels5& trajectory,
                                               const MomentSourceData& data, PhaseMixtureWork& work);

// The checked integration of the source's mixture entry.
PartitionOutcome integrate_moment_mixture(const SourceRequest& settings, const NodeChannels5& trajectory,
                                          const MomentSourceData& data, PhaseMixtureWork& work);

struct MomentPlan {
  MixtureIntegrator integrate = &integrate_moment_mixture;
};

// The trajectory as the integration reads it: channel 0 the phase unwrapped
// around node 9, 1 the phase modulation (radians), 2 the level, 3 the frame
// position, 4 the frequency (Hz); linear with the newest increment when all
// 20 increments equal it.
NodeChannels5 moment_trajectory_channels(const PhaseTrajectory& trajectory);

struct MomentStageOutput {
  MomentIntegrationState integration;
  MomentScratch scratch;
  PhaseMixtureWork work;
  double value = 0.0;
  dsp::F64Interval enclosure;
};

// The four stages on copies of the source's integration state; the
// decimator's step is left staged in the source. `out` is meaningful only
// on success; a failure carries the counters reached.
base::Result<void, PhaseReconstructionError> integrate_moment_stages(MomentStageOutput& out, MomentPhaseSource& source,
                                                                     const MomentPlan& plan,
                                                                     const NodeChannels5& trajectory);

struct MomentStepSuccess {
  double value = 0.0;
  double lo = 0.0;
  double hi = 0.0;
  // [min(value, lo), max(value, hi)].
  dsp::F64Interval enclosure;
  double radius = 0.0;
  PhaseTrajectory trajectory;
  MomentStageOutput stages;
};

struct MomentStepResult {
  bool ok = false;
  PhaseReconstructionError error;
  MomentStepSuccess success;
};

// One output sample. Nothing of the source's state changes; on success the
// caller installs the result with install_moment_step.
void step_moment20(MomentStepResult& result, MomentPhaseSource& source, const TrajectoryControls& controls,
                   const MomentPlan& plan);
void install_moment_step(MomentPhaseSource& source, const MomentStepResult& result);

// The counters a failure carries, when it has them.
const PhaseMixtureWork* reconstruction_error_work(const PhaseReconstructionError& error);

// The distance of v from [lo, hi] in outward rounding: 0 when v equals both
// ends, else the larger of the two ends of [v, v] - [lo, hi] away from 0.
double moment_error_radius(double v, double lo, double hi);

}  // namespace velloran::synth
