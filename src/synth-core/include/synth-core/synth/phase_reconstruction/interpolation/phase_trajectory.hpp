#pragma once

// Reconstructed phase sources: the last 20 per-sample phase states of a node,
// from which each output sample is rebuilt as 32 sub-samples between the 10th
// and 11th state (kernel-interpolated phase, phase modulation and level, a
// table sine) and decimated back to one sample. The output lags the newest
// state by about ten samples.

#include <array>
#include <memory>

#include "synth-core/synth/phase_reconstruction/interpolation/decimation_cascade.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_weights.hpp"
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"

namespace velloran::synth {

inline constexpr std::size_t kTrajectoryNodes = 20;

struct TrajectoryNode {
  double phase_modulation = 0.0;  // radians
  double level = 0.0;
  double auxiliary = 0.0;
  double frequency = 0.0;  // hertz
  double phase = 0.0;      // cycles in [0, 1) at the start of the sample
  double increment = 0.0;  // cycles per sample

  friend bool operator==(const TrajectoryNode&, const TrajectoryNode&) = default;
};

struct PhaseTrajectory {
  double running_phase = 0.0;
  // Oldest first.
  std::array<TrajectoryNode, kTrajectoryNodes> nodes{};
  bool initialised = false;
};

struct TrajectoryControls {
  double phase_modulation = 0.0;
  float frequency = 440.0f;
  float level = 1.0f;
  float auxiliary = 0.0f;
};

struct WideTrajectoryControls {
  double frequency = 440.0;
  double phase_modulation = 0.0;
  double level = 1.0;
  double auxiliary = 0.0;
};

struct PhaseTrajectorySource {
  std::shared_ptr<const PhaseSourceTables> tables;
  // Boxed: about 9 KB, built with the source and never reallocated.
  std::unique_ptr<DecimatorWorkspace> cascade;
  PhaseTrajectory trajectory;
  float sample_rate = 48000.0f;
};

// The phase reduced into [0, 1): the exact remainder by 1, plus 1 when
// negative; a non-finite phase gives 0.
double reduce_start_phase(double phase);

PhaseTrajectorySource new_fm_phase_trajectory(std::shared_ptr<const PhaseSourceTables> tables, float sample_rate,
                                              double start_phase);
// A note-start restart: new running phase, empty trajectory, silent cascade.
void restart_phase_trajectory(PhaseTrajectorySource& source, double start_phase);
// A second source in the same state with a cascade of its own (allocates).
PhaseTrajectorySource clone_phase_trajectory_source(const PhaseTrajectorySource& source);
// Copies every mutable field into a source built the same way, into its
// existing cascade (no allocation).
void copy_phase_trajectory_source(PhaseTrajectorySource& destination, const PhaseTrajectorySource& source);

// Appends one sample's state (the first push fills all 20 as if the
// frequency had always been this one); returns its increment.
double push_trajectory_node(PhaseTrajectory& trajectory, const TrajectoryControls& controls, float sample_rate);
double push_trajectory_node_wide(PhaseTrajectory& trajectory, const WideTrajectoryControls& controls,
                                 float sample_rate);

// The 32 sub-sample phases (cycles, modulation included) and levels of the
// current trajectory.
struct SubSampleBlocks {
  Block32 phases{};
  Block32 levels{};
};
void fill_sub_sample_blocks(const KernelWeightTable& kernel, const PhaseTrajectory& trajectory,
                            SubSampleBlocks& out);

// Push, rebuild the 32 sub-samples and decimate them: one output sample.
double render_reconstructed20(PhaseTrajectorySource& source, const TrajectoryControls& controls);
double render_reconstructed20_wide(PhaseTrajectorySource& source, const WideTrajectoryControls& controls);

}  // namespace velloran::synth
