/*
 * Renders a sine by interpolating a sliding history of control nodes at sub-sample steps and
 * decimating the result to one output value. A render call pushes one node, rebuilds phase and
 * level between two middle nodes with the kernel table, evaluates the sine, scales it by the level
 * and runs the cascade. The trajectory and the cascade workspace both carry state from call to
 * call, so they are restarted and copied together, while the tables are const and shared. The
 * float and wide entry points clamp in their own precision and then meet in the same push step.
 */
#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

double remainder_wrap(double x) {
  double r = std::fmod(x, 1.0);
  if (r < 0.0) r += 1.0;
  return r;
}

// Sums less than one cycle out of range take a cheap path, so 1.25 gives 0.25 and -0.25 gives
// 0.75. The rest, including sums already in range, go through fmod.
double advance_wrap(double sum) {
  if (sum >= 1.0 && sum < 2.0) return sum - 1.0;
  if (sum > -1.0 && sum < 0.0) return sum + 1.0;
  return remainder_wrap(sum);
}

// The finite test comes first because std::clamp would let NaN through. A finite rate is only
// clamped, so 0 becomes 8000.
float sanitized_rate(float rate) { return std::isfinite(rate) ? std::clamp(rate, 8000.0f, 1536000.0f) : 48000.0f; }

double clamp_or(double v, double lo, double hi, double fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Shared by both precisions once the frequency is clamped and widened.
double push_node(PhaseTrajectory& t, double frequency, double sample_rate, double phase_modulation, double level,
                 double auxiliary) {
  const double increment = frequency / sample_rate;
  // The node keeps the phase from before the advance, so its increment leads from this node to the
  // next. The unwrapping in fill_sub_sample_blocks relies on that pairing.
  const double phase = t.running_phase;
  t.running_phase = advance_wrap(phase + increment);
  TrajectoryNode node{clamp_or(phase_modulation, -64000000.0, 64000000.0, 0.0), clamp_or(level, 0.0, 4.0, 1.0),
                      clamp_or(auxiliary, 0.0, 1.0, 0.0), frequency, phase, increment};
  if (t.initialised) {
    std::move(t.nodes.begin() + 1, t.nodes.end(), t.nodes.begin());
    t.nodes[kTrajectoryNodes - 1] = node;
  } else {
    // The first push has no history, so it fills in a steady past with the same increment. With
    // increment 0.1 and phase 0, node 19 gets phase 0, node 18 gets 0.9 and node 17 gets 0.8.
    for (std::size_t k = 0; k < kTrajectoryNodes; ++k) {
      TrajectoryNode n = node;
      n.phase = remainder_wrap((-static_cast<double>(19 - k) * increment) + phase);
      t.nodes[k] = n;
    }
    t.initialised = true;
  }
  return increment;
}

double render_after_push(PhaseTrajectorySource& s) {
  if (!s.tables || !s.cascade) base::panic("reconstructed source without its tables");
  SubSampleBlocks blocks;
  fill_sub_sample_blocks(s.tables->kernel_weights, s.trajectory, blocks);
  Block32 sine;
  evaluate_packed_sine_block(sine, s.tables->sine.level, s.tables->sine, blocks.phases);
  for (std::size_t k = 0; k < kSubSteps; ++k) sine[k] *= blocks.levels[k];
  return run_oversampling_cascade(*s.cascade, s.tables->decimator, sine);
}

}  // namespace

double reduce_start_phase(double phase) { return std::isfinite(phase) ? remainder_wrap(phase) : 0.0; }

PhaseTrajectorySource new_fm_phase_trajectory(std::shared_ptr<const PhaseSourceTables> tables, float sample_rate,
                                              double start_phase) {
  if (!tables) base::panic("reconstructed source without its tables");
  PhaseTrajectorySource s;
  s.sample_rate = sanitized_rate(sample_rate);
  s.tables = std::move(tables);
  s.cascade = std::make_unique<DecimatorWorkspace>();
  s.trajectory.running_phase = reduce_start_phase(start_phase);
  return s;
}

void restart_phase_trajectory(PhaseTrajectorySource& s, double start_phase) {
  // The phase is set after this assignment, which would otherwise overwrite it. The tables and the
  // sample rate stay as they were.
  s.trajectory = PhaseTrajectory{};
  s.trajectory.running_phase = reduce_start_phase(start_phase);
  if (s.cascade) *s.cascade = DecimatorWorkspace{};
}

PhaseTrajectorySource clone_phase_trajectory_source(const PhaseTrajectorySource& s) {
  if (!s.tables || !s.cascade) base::panic("reconstructed source without its tables");
  PhaseTrajectorySource d;
  d.tables = s.tables;
  d.cascade = std::make_unique<DecimatorWorkspace>(*s.cascade);
  d.trajectory = s.trajectory;
  d.sample_rate = s.sample_rate;
  return d;
}

// Unlike the clone, this writes into the workspace d already owns, so d must have a cascade too.
void copy_phase_trajectory_source(PhaseTrajectorySource& d, const PhaseTrajectorySource& s) {
  if (!s.tables || !s.cascade || !d.cascade) base::panic("reconstructed source without its tables");
  d.tables = s.tables;
  *d.cascade = *s.cascade;
  d.trajectory = s.trajectory;
  d.sample_rate = s.sample_rate;
}

double push_trajectory_node(PhaseTrajectory& t, const TrajectoryControls& c, float sample_rate) {
  const float hi = 0.45f * sample_rate;
  const float lo = -0.45f * sample_rate;
  // Written as a negation so that a NaN rate panics as well, since comparisons with NaN are false.
  // A negative rate swaps the limits and fails here too.
  if (!(lo <= hi)) base::panic("trajectory frequency limits are ordered");
  // The 440 fallback is clamped because callers can pass their own rate: at 800 the upper limit is
  // 360.
  const float f = std::isfinite(c.frequency) ? std::clamp(c.frequency, lo, hi) : std::clamp(440.0f, lo, hi);
  return push_node(t, static_cast<double>(f), static_cast<double>(sample_rate), c.phase_modulation,
                   static_cast<double>(c.level), static_cast<double>(c.auxiliary));
}

double push_trajectory_node_wide(PhaseTrajectory& t, const WideTrajectoryControls& c, float sample_rate) {
  const double rate = static_cast<double>(sample_rate);
  const double hi = 0.45 * rate;
  const double lo = -0.45 * rate;
  if (!(lo <= hi)) base::panic("trajectory frequency limits are ordered");
  const double f = std::isfinite(c.frequency) ? std::clamp(c.frequency, lo, hi) : std::clamp(440.0, lo, hi);
  return push_node(t, f, rate, c.phase_modulation, c.level, c.auxiliary);
}

void fill_sub_sample_blocks(const KernelWeightTable& kernel, const PhaseTrajectory& t, SubSampleBlocks& out) {
  const double increment = t.nodes[kTrajectoryNodes - 1].increment;
  bool constant = true;
  for (const TrajectoryNode& n : t.nodes) constant = constant && n.increment == increment;
  NodeChannels3 channels;
  for (std::size_t k = 0; k < kTrajectoryNodes; ++k) {
    channels[3 * k] = t.nodes[k].phase;
    channels[3 * k + 1] = t.nodes[k].phase_modulation;
    channels[3 * k + 2] = t.nodes[k].level;
  }
  // Stored phases are wrapped, and interpolating from 0.9 to 0.1 would run the phase backwards.
  // Adding up the increments makes that step 0.9 to 1.1 instead.
  if (!constant) {
    // Unwrapped around node 9 so the kernel sees a continuous phase.
    for (std::size_t k = 9; k-- > 0;) channels[3 * k] = channels[3 * (k + 1)] - t.nodes[k].increment;
    for (std::size_t k = 10; k < kTrajectoryNodes; ++k) {
      channels[3 * k] = channels[3 * (k - 1)] + t.nodes[k - 1].increment;
    }
  }
  SubStepBlocks blocks;
  fill_kernel_weight_blocks(kernel, channels, constant ? 1u : 0u, blocks, increment);
  for (std::size_t k = 0; k < kSubSteps; ++k) {
    // The modulation is in radians, and dividing by two pi converts it to the cycles of the phase
    // block, so a modulation of pi adds half a cycle.
    out.phases[k] = blocks[32 + k] / kTwoPi + blocks[k];
    out.levels[k] = blocks[64 + k];
  }
}

double render_reconstructed20(PhaseTrajectorySource& s, const TrajectoryControls& c) {
  push_trajectory_node(s.trajectory, c, s.sample_rate);
  return render_after_push(s);
}

double render_reconstructed20_wide(PhaseTrajectorySource& s, const WideTrajectoryControls& c) {
  push_trajectory_node_wide(s.trajectory, c, s.sample_rate);
  return render_after_push(s);
}

}  // namespace velloran::synth
