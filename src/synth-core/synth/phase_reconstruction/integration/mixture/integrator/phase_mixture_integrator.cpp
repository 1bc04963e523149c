/*
 * Entry point for integrating a phase mixture along a trajectory. It summarises and validates the
 * trajectory, then offers the integral to the affine carrier method, and only when that does not
 * apply hands it to the adaptive partition. The first source entry and its first component are the
 * ones used. Unusable trajectories and bounds come back as an InvalidTrajectory error, while
 * missing inputs are programming errors and panic. One set of work counters runs through both
 * methods, so the partition starts from what the carrier has spent.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"

#include <algorithm>
#include <cmath>

#include "synth-core/synth/phase_reconstruction/integration/affine/affine_carrier.hpp"
#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"

namespace velloran::synth {
namespace {

// Reports zeroed counters, which is accurate because these exits come before the integration
// starts.
PartitionOutcome invalid_trajectory() {
  return base::unexpected(whole_interval_error(PhaseMixtureFailure::InvalidTrajectory, PhaseMixtureWork{}));
}

// The bounds serve as remainder sizes, so a negative or non-finite one would void the enclosures
// built on them.
bool usable_bounds(const HarmonicComponent& component) {
  return std::all_of(component.bounds.begin(), component.bounds.end(),
                     [](double b) { return std::isfinite(b) && b >= 0.0; });
}

}  // namespace

// Assembles the context and input of the partition from local objects. The context, product tables
// and optional kernel tables are reached by address during the integration, so they must stay in
// this frame until it returns.
PartitionOutcome run_mixture_partition(const ValidatedControls& controls,
                                       const std::array<std::optional<Enclosure>, 20>& known,
                                       const HarmonicComponent&, bool packed_kernels,
                                       const MixturePartitionInputs& inputs) {
  if (inputs.entry == nullptr || inputs.work == nullptr || inputs.trajectory == nullptr ||
      inputs.entry->plan == nullptr) {
    base::panic("mixture partition without its source entry, counters or trajectory");
  }
  std::array<ChannelProductTable, 4> tables{};
  // Puts the already known values into the tables before the views are made over them.
  seed_channel_products(tables, controls.channels, known);
  PartitionContext context;
  for (std::size_t t = 0; t < 4; ++t) {
    context.head.channels[t] = full_channel_view(controls.channels[t].coefficients, tables[t],
                                                 controls.channels[t].degree);
  }
  context.head.widened = controls.widened;
  // Without the instrument's tables the call builds its own, on first use.
  std::optional<MomentKernelTables> own;
  const MomentKernelTables* kernels = inputs.entry->kernel_tables;
  // The optional is declared outside the branch so that tables built here last as long as the
  // pointers into them.
  if (kernels == nullptr) kernels = &own.emplace();
  context.shared_table = &kernels->projection;
  context.gauss_rows = &kernels->gauss_rows;
  context.packed_kernels = packed_kernels;
  context.plan = inputs.entry->plan;

  PartitionInput input;
  input.plan = inputs.entry->plan;
  input.context = &context;
  input.limits = inputs.limits;
  input.source = inputs.entry;
  return integrate_mixture_partition(input, *inputs.trajectory, *inputs.work);
}

// An empty answer means the controls or bounds are unusable, which the caller turns into its
// trajectory error. A failure inside either integration method is returned as an outcome instead.
std::optional<PartitionOutcome> drive_phase_mixture_integration(const TrajectorySummary& summary,
                                                                const HarmonicComponent& component,
                                                                const PhaseMixtureCall& call) {
  if (call.request == nullptr || call.trajectory == nullptr || call.work == nullptr || call.source.empty()) {
    base::panic("phase-mixture driver without its request, trajectory, counters or source");
  }
  const std::optional<ValidatedControls> controls = validate_phase_controls(summary);
  if (!controls || !usable_bounds(component)) return std::nullopt;
  const PhaseMixtureSourceEntry& entry = call.source.front();
  if (entry.plan == nullptr) base::panic("phase-mixture source without its mixture plan");
  const SourceRequest& request = *call.request;

  ChannelProductTable amplitude_table{};
  AffineCarrierContext carrier;
  carrier.plan = entry.plan;
  carrier.controls = &*controls;
  // The carrier method gets one channel, index 1, with a product table of its own; the partition
  // later builds tables for all four.
  carrier.channel = full_channel_view(controls->channels[1].coefficients, amplitude_table, controls->channels[1].degree);
  carrier.limits = request.limits;
  carrier.packed_kernels = request.packed_kernels;
  if (entry.kernel_tables != nullptr) carrier.gauss_rows = &entry.kernel_tables->gauss_rows;
  // The carrier is offered the full range from 0 to 32, the same 32 sub-intervals the partition
  // walks.
  CarrierOutcome affine = integrate_affine_carrier(carrier, *call.trajectory, 0, 32, *call.work);
  // A failed carrier ends the call. Only NotApplicable goes on to the partition, so a spent budget
  // is not retried by the costlier method.
  switch (affine.kind) {
    case CarrierOutcomeKind::Admitted:
      return PartitionOutcome(std::move(affine.result));
    case CarrierOutcomeKind::Failed:
      return PartitionOutcome(base::unexpected(affine.error));
    case CarrierOutcomeKind::NotApplicable:
      break;
  }
  MixturePartitionInputs inputs;
  inputs.entry = &entry;
  inputs.work = call.work;
  inputs.trajectory = call.trajectory;
  inputs.limits = request.limits;
  // The validation keeps no order-0 values of its own: every cell is
  // computed on first use.
  return run_mixture_partition(*controls, {}, component, request.packed_kernels, inputs);
}

PartitionOutcome integrate_phase_mixture(const SourceRequest& request, const NodeChannels5& trajectory,
                                         PhaseMixtureSource source, PhaseMixtureWork& work) {
  // Cleared before the first exit, so the caller never sees counts from an earlier call.
  work = PhaseMixtureWork{};
  const std::optional<TrajectorySummary> summary = summarize_phase_trajectory(trajectory);
  // Tested before the source, so a bad trajectory gives an error even when the source is empty.
  if (!summary) return invalid_trajectory();
  if (source.empty() || source.front().components.empty()) {
    base::panic("phase-mixture source without a component");
  }
  const HarmonicComponent& component = source.front().components.front();
  PhaseMixtureCall call{source, &component, &request, &trajectory, &work};
  std::optional<PartitionOutcome> outcome = drive_phase_mixture_integration(*summary, component, call);
  if (!outcome) return invalid_trajectory();
  return std::move(*outcome);
}

}  // namespace velloran::synth
