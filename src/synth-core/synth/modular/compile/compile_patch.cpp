#include "synth-core/synth/modular/compile/compile_patch.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/saturating.hpp"
#include "synth-core/synth/modular/compile/modulation_binding.hpp"
#include "synth-core/synth/modular/compile/patch_plan.hpp"
#include "synth-core/synth/modular/compile/program_storage.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

namespace velloran::synth {
namespace {

base::Unexpected<SynthError> missing_stage(std::string_view text) {
  return base::unexpected(SynthError::invalid_patch(std::string(text)));
}

std::uint64_t oversampling_factor(RenderQuality quality) {
  switch (quality) {
    case RenderQuality::X1:
      return 1;
    case RenderQuality::X2:
      return 2;
    case RenderQuality::X4:
      return 4;
  }
  base::panic("render quality outside x1, x2, x4");
}

// The history a timing plan adds to each voice: every recorded value and
// every delayed read, as state slots.
std::uint64_t timing_storage_count(const TimingPlan& plan) {
  std::uint64_t count = plan.recorded_values;
  for (const NodeTiming& node : plan.nodes) {
    for (const PortTiming& port : node.ports) {
      for (const TimedCableTap& tap : port.taps) count = base::saturating_add(count, tap.delay != 0 ? 1 : 0);
    }
  }
  return count;
}

}  // namespace

base::Result<SharedProgram, SynthError> compile_patch(const Patch& patch, const SourcePool* pool,
                                                      const dsp::SynthesisBudgetHandle& budget) {
  if (patch.schema_version < kUpgradedPatchSchema) {
    const Patch upgraded = VL_TRY(check_legacy_patch_schema(patch));
    return compile_patch(upgraded, pool, budget);
  }
  TuningTable tuning = VL_TRY(check_patch_schema(patch));
  PatchPlan plan = VL_TRY(validate_patch_plan(patch, pool));
  NodeWiring wiring = VL_TRY(bind_modulation_and_wiring(patch, plan.nodes));
  std::optional<TimingPlan> timing;
  if (needs_source_transport(plan.nodes)) {
    timing = VL_TRY(bind_source_transport(plan.nodes, plan.signal_count, plan.output_node));
  }
  StorageDemand estimate = tally_program_storage(patch);
  if (timing) {
    std::uint64_t& slots = estimate.counter(StorageDemand::kBinary64ValueCount);
    slots = base::saturating_add(slots,
                                 base::saturating_mul(timing_storage_count(*timing), oversampling_factor(patch.quality)));
  }
  std::vector<CompiledMacro> macros = VL_TRY(bind_macros(patch.macros, plan.nodes));

  ProgramParts parts;
  parts.patch = &patch;
  parts.nodes = std::move(plan.nodes);
  parts.evaluation_order = std::move(wiring.evaluation_order);
  parts.unit_delays = std::move(wiring.unit_delays);
  parts.output_node = plan.output_node;
  parts.signal_count = plan.signal_count;
  parts.input_count = plan.input_count;
  parts.timing = std::move(timing);
  parts.macros = std::move(macros);
  parts.voice_storage_estimate = estimate;
  parts.tuning = tuning;
  ProgramLayout layout = VL_TRY(layout_compiled_nodes(std::move(parts)));

  if (!plan.assets.wavetables.empty() || !plan.assets.spectra.empty() || !plan.assets.samples.empty()) {
    return missing_stage("prepared asset storage is not supported by this compiler yet");
  }
  std::optional<dsp::Reservation> reservation;
  if (budget) {
    const dsp::StorageSize total = layout.complete_total;
    auto reserved = dsp::try_reserve_synthesis_memory(budget, total.bytes, total.allocations);
    if (!reserved) return base::unexpected(SynthError::memory(reserved.error()));
    reservation = std::move(*reserved);
  }
  return reserve_program_storage(std::move(layout), std::move(reservation));
}

}  // namespace velloran::synth
