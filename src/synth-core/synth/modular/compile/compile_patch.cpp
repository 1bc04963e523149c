#include "synth-core/synth/modular/compile/compile_patch.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "synth-core/synth/modular/compile/macro_binding.hpp"
#include "synth-core/synth/modular/compile/modulation_binding.hpp"
#include "synth-core/synth/modular/compile/program_storage.hpp"
#include "synth-core/synth/modular/compile/timing_binding.hpp"
#include "synth-core/synth/modular/compile/patch_plan.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

namespace velloran::synth {
namespace {

base::Unexpected<SynthError> missing_stage(std::string_view text) {
  return base::unexpected(SynthError::invalid_patch(std::string(text)));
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
  std::optional<TimingPlan> timing = VL_TRY(bind_source_transport(plan.nodes, plan.signal_count, plan.output_node));
  const StorageDemand estimate = tally_program_storage(patch);
  std::vector<CompiledMacro> macros = VL_TRY(bind_macros(patch.macros, plan.nodes));

  ProgramParts parts;
  parts.patch = &patch;
  parts.nodes = std::move(plan.nodes);
  parts.evaluation_order = std::move(wiring.evaluation_order);
  parts.unit_delays = std::move(wiring.unit_delays);
  parts.output_node = plan.output_node;
  parts.signal_count = plan.signal_count;
  parts.input_count = plan.input_count;
  parts.macros = std::move(macros);
  parts.timing = std::move(timing);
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
