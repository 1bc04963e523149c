/*
 * Builds the table of effective control values, one row per node, and changes single values in
 * that table or in a running voice. Both builders describe their rows and then share
 * effective_matrix, which computes each entry from the macro values. For a running voice,
 * set_voice_control_base has to respect smoothing and any modulation applied at that moment.
 */
#include "synth-core/synth/modular/runtime/instrument_values.hpp"

#include <array>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

// The macro store must have the precision the program was mapped with, because the filler reads
// its values through the program's macro context.
NodeValueMatrix effective_matrix(const VoiceProgram& program, std::span<const NodeValueRow> rows,
                                 const MacroValueStore& values, float node_rate) {
  if (values.binary64 != program.binary64_mapping) base::panic("macro slots take the program's mapping precision");
  const MacroContext context = voice_macro_context(program);
  return build_value_matrix(program.nodes.size(), rows, [&](std::size_t r, std::size_t i) {
    return effective_value_filler(context, r, i, values, node_rate);
  });
}

// The smoother form of a node's smoother storage.
SmootherForm form_of(const ControlStorage& storage) {
  switch (storage.smoothers.index()) {
    case 0:
      return SmootherForm::LegacyBinary32;
    case 1:
      return SmootherForm::Precise;
    default:
      return SmootherForm::Binary64;
  }
}

// The overlay's base snapshot slot of a modulated control, if it is one:
// scattered targets first, then the runs, in their order.
std::optional<std::size_t> overlay_target(const ModulationPlan& plan, std::size_t slot) {
  // j counts snapshot slots across both lists, so the walk must follow the snapshot's own order.
  // With 2 scattered targets and a first run of 3 starting at slot 5, slot 6 gives 2 + (6 - 5) =
  // 3.
  std::size_t j = 0;
  for (const ScatteredTarget& t : plan.scattered) {
    if (t.parameter == slot) return j;
    ++j;
  }
  for (const DenseTargetRun& run : plan.runs) {
    const std::size_t n = run.expression_indices.size();
    if (slot >= run.first && slot < run.first + n) return j + (slot - run.first);
    j += n;
  }
  return std::nullopt;
}

}  // namespace

// Takes row precision and length from the storage plan's control records. The fixed array avoids
// an allocation but limits the row count.
NodeValueMatrix build_instrument_value_matrix(const VoiceProgram& program, std::span<const NodeControlRecord> rows,
                                              const MacroValueStore& values, float node_rate) {
  if (rows.size() != program.nodes.size() || rows.size() > kMaxNodeStorageRows) {
    base::panic("assertion failed: the storage plan holds one control record per compiled node");
  }
  std::array<NodeValueRow, kMaxNodeStorageRows> planned{};
  for (std::size_t r = 0; r < rows.size(); ++r) planned[r] = {true, rows[r].binary64, rows[r].count};
  return effective_matrix(program, planned, values, node_rate);
}

// Does the same without a storage plan, reading each row's shape from the program's own stored
// control lists.
NodeValueMatrix build_program_value_matrix(const VoiceProgram& program, const MacroValueStore& values,
                                           float node_rate) {
  if (program.nodes.size() > kMaxNodeStorageRows) base::panic("compiled matrix row index lies below 128");
  std::array<NodeValueRow, kMaxNodeStorageRows> rows{};
  for (std::size_t r = 0; r < program.nodes.size(); ++r) {
    const StoredValueList& stored = program.nodes[r].controls;
    rows[r] = {true, stored.binary64(), stored.size()};
  }
  return effective_matrix(program, rows, values, node_rate);
}

void write_matrix_value(NodeValueMatrix& matrix, std::size_t r, std::size_t i, const MappingValue& value) {
  if (r >= matrix.size()) base::panic("compiled matrix row");
  std::visit(
      [&](auto& list) {
        if (i >= list.size()) base::panic("compiled matrix value lies inside its row");
        using T = typename std::decay_t<decltype(list)>::value_type;
        // The row's own type decides the conversion: a double row accepts a value of either
        // precision, a float row goes through require_binary32_value.
        if constexpr (std::is_same_v<T, double>) {
          list[i] = value.widened();
        } else {
          list[i] = require_binary32_value(value);
        }
      },
      matrix[r].values);
}

void set_voice_control_base(ModularVoice& voice, std::size_t node, std::size_t slot, const MappingValue& value) {
  if (node >= voice.node_runtimes.size() || node >= voice.program.nodes.size()) {
    base::panic("macro route node lies inside the voice");
  }
  NodeRuntime& runtime = voice.node_runtimes[node];
  ControlStorage& storage = runtime.controls;
  const auto descriptors = list_node_parameters(voice.program.nodes[node].kind);
  if (slot >= descriptors.size() || slot >= storage.controls.size()) base::panic("macro route slot lies inside the node");
  const double base = value.widened();
  // Set for smoothed and direct controls alike, so it has to come before the early return below.
  storage.rewritten = true;
  // The first smoother_count slots are smoothed. They get a new target and glide there at the
  // voice's node rate, so neither the control nor the overlay snapshot is written here.
  if (slot < storage.smoother_count()) {
    set_smoother_target(storage, slot, base,
                        smoother_coefficient(form_of(storage), descriptors[slot].smoothing_ms, voice.node_rate));
    return;
  }
  storage.controls[slot] = static_cast<float>(base);
  // Where a double copy of the controls exists it must change together with the float one, or the
  // two would disagree.
  if (storage.wide_controls && slot < storage.wide_controls->size()) (*storage.wide_controls)[slot] = base;
  // While the overlay is applied the control holds base + modulation; the
  // next restore puts the snapshot back, so the new base goes there too.
  if (!runtime.modulation || !runtime.modulation->applied) return;
  const auto j = overlay_target(voice.program.nodes[node].modulation, slot);
  // A control that the overlay does not modulate has no snapshot entry, so the write above is
  // enough.
  if (!j) return;
  ControlOverlay& overlay = *runtime.modulation;
  if (*j < overlay.snapshot.size()) overlay.snapshot[*j] = static_cast<float>(base);
  if (overlay.wide_snapshot && *j < overlay.wide_snapshot->size()) (*overlay.wide_snapshot)[*j] = base;
}

}  // namespace velloran::synth
