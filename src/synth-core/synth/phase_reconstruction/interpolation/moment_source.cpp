/*
 * Produces one output sample per step, together with an enclosure of it. A step appends a node to
 * a copy of the trajectory, integrates the mixture over 32 sub-intervals, then sends point values
 * and bounds side by side through a prefilter and a decimator. New state is collected in the step
 * result, while the decimator keeps its pending state in the source's workspaces. step_moment20
 * therefore only proposes, and install_moment_step makes the step current. The remaining functions
 * build, restart and copy sources.
 */
#include "synth-core/synth/phase_reconstruction/interpolation/moment_source.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth {
namespace {

using Error = PhaseReconstructionError;

Error bounds_error(PhaseBoundsFailure::Value failure, const PhaseMixtureWork& work) {
  return {Error::Bounds{PhaseBoundsFailure{std::move(failure)}, work}};
}

}  // namespace

SourceRequest initial_moment_settings() {
  SourceRequest s;
  s.limits = {3.75e-7, 0.25, 16384, 81920, 64, 32};
  // Follows the CPU the program runs on, so the same source may use different kernels on different
  // machines.
  s.packed_kernels = dsp::effective_cpu_features().avx2;
  return s;
}

// The entry holds raw pointers to objects that the smart pointers in the same struct own. They
// stay valid when the struct is moved, since the pointees do not move with it.
MomentSourceData bind_moment_data(MomentSourceTables tables, std::shared_ptr<const WavetableMixturePlan> mixture) {
  MomentSourceData d{std::move(tables), std::move(mixture), {}};
  d.entry.kernel_tables = d.tables.kernels.get();
  if (d.mixture) {
    d.entry.plan = d.mixture.get();
    const PreparedWavetableMixture* prepared = d.mixture->mixture.get();
    // Components are bound only when the first level has frames; otherwise the entry keeps its
    // default.
    if (prepared != nullptr && prepared->components && prepared->first_level_frames() > 0) {
      d.entry.components = prepared->components->components;
    }
  }
  return d;
}

PartitionOutcome integrate_moment_mixture(const SourceRequest& settings, const NodeChannels5& trajectory,
                                          const MomentSourceData& data, PhaseMixtureWork& work) {
  // Passes the single entry as a span of length one that refers to data, so data must stay alive
  // during the call.
  return integrate_checked_mixture(settings, trajectory, PhaseMixtureSource(&data.entry, 1), work);
}

std::unique_ptr<MomentPhaseSource> new_moment_phase_source(std::uint8_t kind,
                                                           std::shared_ptr<const PhaseSourceTables> tables,
                                                           MomentSourceData data, float sample_rate,
                                                           double start_phase) {
  if (!tables) base::panic("prepared source reconstruction");
  if (!data.tables.prefilter) base::panic("prepared moment prefilter");
  if (!data.tables.kernels) base::panic("compiled moment bank");
  auto s = std::make_unique<MomentPhaseSource>();
  s->kind = kind;
  // Finiteness is tested first because std::clamp lets a NaN through. An infinite rate becomes
  // 48000, while a finite 4000 is raised to 8000.
  s->sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
  s->decimator = alloc_source_workspace(std::move(tables));
  s->decimator_bounds = alloc_bounds_state();
  s->trajectory.running_phase = reduce_start_phase(start_phase);
  s->data = std::move(data);
  s->settings = initial_moment_settings();
  return s;
}

// Clears all running state but keeps the kind, sample rate, bound data and settings. The start
// phase must be set after the trajectory is reset, or the reset would erase it.
void restart_moment_phase_source(MomentPhaseSource& s, double start_phase) {
  s.trajectory = PhaseTrajectory{};
  s.trajectory.running_phase = reduce_start_phase(start_phase);
  s.decimator.workspace->clear();
  s.decimator_bounds->clear();
  s.integration = MomentIntegrationState{};
  s.work = PhaseMixtureWork{};
  s.scratch = MomentScratch{};
}

// Copies the contents of the decimator workspaces, not the pointers, so the two sources advance
// independently. Bound data is left to the callers, and both sources must be of the same kind.
void copy_moment_phase_source(MomentPhaseSource& d, const MomentPhaseSource& s) {
  if (d.kind != s.kind) base::panic("internal error: entered unreachable code: checkpoint program binds source law");
  *d.decimator.workspace = *s.decimator.workspace;
  *d.decimator_bounds = *s.decimator_bounds;
  d.trajectory = s.trajectory;
  d.sample_rate = s.sample_rate;
  d.integration = s.integration;
  d.work = s.work;
  d.scratch = s.scratch;
  d.settings = s.settings;
}

MomentSourceBox::MomentSourceBox(const MomentSourceBox& other) {
  if (!other.source_) return;
  const MomentPhaseSource& o = *other.source_;
  // The start phase 0.0 is only a filler: the copy that follows replaces the whole trajectory.
  source_ = new_moment_phase_source(o.kind, o.decimator.tables, o.data, o.sample_rate, 0.0);
  copy_moment_phase_source(*source_, o);
}

MomentSourceBox& MomentSourceBox::operator=(const MomentSourceBox& other) {
  if (this == &other) return *this;
  // With equal kinds the existing workspaces are reused. Any other pairing, including an empty box
  // on either side, goes through a fresh copy.
  if (source_ && other.source_ && source_->kind == other.source_->kind) {
    copy_moment_phase_source(*source_, *other.source_);
    source_->data = other.source_->data;
  } else {
    *this = MomentSourceBox(other);
  }
  return *this;
}

NodeChannels5 moment_trajectory_channels(const PhaseTrajectory& t) {
  const double increment = t.nodes[kTrajectoryNodes - 1].increment;
  bool constant = true;
  // Exact equality with the last node's increment is required, so even a tiny frequency change
  // clears linear_phase.
  for (const TrajectoryNode& n : t.nodes) constant = constant && n.increment == increment;
  NodeChannels5 c;
  c.linear_phase = constant ? 1u : 0u;
  c.phase_slope = increment;
  for (std::size_t k = 0; k < kTrajectoryNodes; ++k) {
    const TrajectoryNode& n = t.nodes[k];
    // Channels are interleaved five to a node: channel c of node k sits at 5 * k + c, so the
    // frequency of node 2 is at 14.
    c.values[5 * k] = n.phase;
    c.values[5 * k + 1] = n.phase_modulation;
    c.values[5 * k + 2] = n.level;
    c.values[5 * k + 3] = n.auxiliary;
    c.values[5 * k + 4] = n.frequency;
  }
  // Unwrapped around node 9 whether or not the frequency held, so the
  // integration always sees a continuous phase.
  for (std::size_t k = 9; k-- > 0;) c.values[5 * k] = c.values[5 * (k + 1)] - t.nodes[k].increment;
  for (std::size_t k = 10; k < kTrajectoryNodes; ++k) {
    c.values[5 * k] = c.values[5 * (k - 1)] + t.nodes[k - 1].increment;
  }
  return c;
}

// Runs one step's integration, prefilter and decimation. New prefilter states go to out rather
// than back to the source, so until installation the source changes only through what its
// decimator workspaces hold as pending.
base::Result<void, PhaseReconstructionError> integrate_moment_stages(MomentStageOutput& out, MomentPhaseSource& s,
                                                                     const MomentPlan& plan,
                                                                     const NodeChannels5& trajectory) {
  if (!s.data.mixture || plan.integrate == nullptr) base::panic("compiled moment bank");
  // Starting from zero makes the work attached to an error describe this step alone.
  out.work = PhaseMixtureWork{};
  auto integral = plan.integrate(s.settings, trajectory, s.data, out.work);
  if (!integral) return base::unexpected(Error{Error::Integration{integral.error()}});

  // Prefilter: the midpoints of each sub-interval's moments through the
  // point spline, the moments themselves through its interval twin.
  std::array<PointBlock, 32> rows;
  std::array<SubStepBlockRecord, 32> blocks;
  for (std::size_t k = 0; k < 32; ++k) {
    rows[k] = integral->intervals[k].midpoints;
    blocks[k].block = integral->intervals[k].moments;
  }
  const PrefilterTables& tables = *s.data.tables.prefilter;
  auto point = run_prefilter_block(rows, s.integration.prefilter, tables);
  if (!point) return base::unexpected(Error{Error::Prefilter{point.error(), out.work}});
  auto bounds = advance_prefilter_bounds(s.integration.prefilter_bounds, tables, blocks);
  if (!bounds) return base::unexpected(bounds_error(PhaseBoundsFailure::Prefilter{bounds.error()}, out.work));

  // The decimator's input, kept as the sample's scratch record.
  out.scratch.samples = point->outputs;
  out.scratch.bounds = bounds->outputs;
  // Stops bad values before they reach the decimator's history; k in the error names the offending
  // sub-interval.
  for (std::size_t k = 0; k < 32; ++k) {
    if (!std::isfinite(out.scratch.samples[k]) || !dsp::is_finite_ordered(out.scratch.bounds[k])) {
      return base::unexpected(bounds_error(PhaseBoundsFailure::Prefilter{k}, out.work));
    }
  }

  auto decimated = advance_bounded_decimator(s.decimator, *s.decimator_bounds, out.scratch.samples, out.scratch.bounds);
  if (!decimated) {
    const BoundedDecimationError& e = decimated.error();
    // A failure of the point values is reported as Return, and one of the bounds as Bounds, so the
    // caller can tell which path broke.
    if (e.kind == BoundedDecimationError::Kind::PointCascade) {
      return base::unexpected(Error{Error::Return{e.failure, out.work}});
    }
    return base::unexpected(bounds_error(PhaseBoundsFailure::Return{e.failure}, out.work));
  }
  out.integration.prefilter = point->state;
  out.integration.prefilter_bounds = bounds->state;
  out.value = decimated->sample;
  out.enclosure = decimated->enclosure;
  return {};
}

// The pointer refers into the error itself and is valid only as long as that error lives. Null
// means that the error holds none of the four kinds.
const PhaseMixtureWork* reconstruction_error_work(const PhaseReconstructionError& error) {
  using E = PhaseReconstructionError;
  if (const auto* e = std::get_if<E::Integration>(&error.value)) return &e->error.work;
  if (const auto* e = std::get_if<E::Prefilter>(&error.value)) return &e->work;
  if (const auto* e = std::get_if<E::Return>(&error.value)) return &e->work;
  if (const auto* e = std::get_if<E::Bounds>(&error.value)) return &e->work;
  return nullptr;
}

// Largest distance from v to either end of [lo, hi]. For v = 1 and [0.75, 1.5] the difference is
// [-0.5, 0.25], giving 0.5; for v = 2 and [0.5, 1] it is [1, 1.5], giving 1.5.
double moment_error_radius(double v, double lo, double hi) {
  // An exact point gives exactly zero, without any widening from the interval subtraction.
  if (v == lo && v == hi) return 0.0;
  const dsp::F64Interval d = dsp::subtract_intervals({v, v}, {lo, hi});
  if (d.lo >= 0.0) return d.hi;
  if (d.hi <= 0.0) return -d.lo;
  return std::max(d.hi, -d.lo);
}

void step_moment20(MomentStepResult& result, MomentPhaseSource& s, const TrajectoryControls& controls,
                   const MomentPlan& plan) {
  result.ok = false;
  MomentStepSuccess& r = result.success;
  // Works on a copy, so a failed step leaves the source's trajectory where it was.
  r.trajectory = s.trajectory;
  push_trajectory_node(r.trajectory, controls, s.sample_rate);
  const NodeChannels5 channels = moment_trajectory_channels(r.trajectory);
  if (auto staged = integrate_moment_stages(r.stages, s, plan, channels); !staged) {
    result.error = staged.error();
    return;
  }
  const double v = r.stages.value;
  const double lo = r.stages.enclosure.lo;
  const double hi = r.stages.enclosure.hi;
  // By now the decimators hold this step's pending state, so both workspaces must drop it along
  // with the rejected output.
  const auto fail_output = [&] {
    s.decimator.workspace->discard();
    s.decimator_bounds->discard();
    result.error = bounds_error(PhaseBoundsFailure::Output{}, r.stages.work);
  };
  if (!std::isfinite(v) || !std::isfinite(lo) || !std::isfinite(hi)) return fail_output();
  const double radius = moment_error_radius(v, lo, hi);
  if (!std::isfinite(radius)) return fail_output();
  r.value = v;
  r.lo = lo;
  r.hi = hi;
  // Stretched to contain the sample even when it falls outside [lo, hi]; lo and hi themselves are
  // kept unstretched.
  r.enclosure = {std::min(v, lo), std::max(v, hi)};
  r.radius = radius;
  result.ok = true;
}

// Makes the latest step on this source permanent. The result carries the trajectory, prefilter
// state, scratch and work, but the pending decimator state lives in the source, so a result from
// another source or an earlier step would not match it.
void install_moment_step(MomentPhaseSource& s, const MomentStepResult& result) {
  if (!result.ok) base::panic("a failed moment step was installed");
  s.trajectory = result.success.trajectory;
  s.integration = result.success.stages.integration;
  s.scratch = result.success.stages.scratch;
  s.work = result.success.stages.work;
  install_bounded_decimation(s.decimator, *s.decimator_bounds);
}

}  // namespace velloran::synth
