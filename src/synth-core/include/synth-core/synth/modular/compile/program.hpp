#pragma once

// The compiled form of one patch, read-only after compilation and shared by
// every voice and instrument that plays it. A node's position in `nodes` is
// its index everywhere (evaluation order, unit delays, output node).
//
// The Program owns every list it holds; the layout below measures them so
// that exactly what it holds is charged to the synthesis budget.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/macro_binding.hpp"
#include "synth-core/synth/modular/compile/prepared_sources.hpp"
#include "synth-core/synth/modular/compile/timing_binding.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/modular/storage/storage_demand.hpp"
#include "synth-core/synth/tuning/tuning_table.hpp"

namespace velloran::synth {

struct ProgramFlags {
  // The graph runs on binary64 signals (signal_precision).
  bool wide = false;
  // Exact mapping law for cables and routes (mapping_precision).
  bool precise_signal = false;
  // control_precision precise.
  bool precise_controls = false;
  // Controls held in binary64 (target_precision).
  bool binary64_controls = false;

  friend bool operator==(const ProgramFlags&, const ProgramFlags&) = default;
};

struct ProgramVoiceSettings {
  RenderQuality quality = RenderQuality::X1;
  PlayMode play_mode;
  VoiceEnvelopeLaw envelope_law = VoiceEnvelopeLaw::LegacyF32;
  // Absent for polyphonic play.
  std::optional<Glide> glide;

  friend bool operator==(const ProgramVoiceSettings&, const ProgramVoiceSettings&) = default;
};

struct Program {
  // Declared first so that they are dropped last: the lists are freed
  // before their storage returns to the budget, the arrays' share first,
  // then the record's.
  dsp::Reservation record_reservation;
  dsp::Reservation reservation;

  Patch document;
  std::vector<CompiledNode> nodes;
  // Node positions in render order; no unit_delay node.
  std::vector<std::uint32_t> evaluation_order;
  std::vector<std::uint32_t> unit_delays;
  std::uint32_t output_node = 0;
  std::uint64_t signal_count = 0;
  // The longest input list of any node: the voice's input scratch.
  std::uint64_t input_count = 0;
  // Present only when some node's output arrives late.
  std::optional<TimingPlan> timing;
  ProgramFlags flags;
  // Sorted by identity, with their routes.
  std::vector<CompiledMacro> macros;
  TuningTable tuning;
  ProgramVoiceSettings voice;
  StorageDemand voice_storage_estimate;
  // The assets the nodes read; each keeps its own reservation and returns
  // it when its last holder (this Program or a later one sharing it) goes.
  PreparedSources prepared_assets;
};

using SharedProgram = std::shared_ptr<const Program>;

// What the effective control values read of a Program.
inline MacroContext macro_context(const Program& program) {
  return {program.macros, program.nodes, program.flags.precise_signal};
}

// What the compile stages hand to the node layout. The lists are moved in.
struct ProgramParts {
  const Patch* patch = nullptr;
  std::vector<CompiledNode> nodes;
  std::vector<std::uint32_t> evaluation_order;
  std::vector<std::uint32_t> unit_delays;
  std::uint32_t output_node = 0;
  std::uint64_t signal_count = 0;
  std::uint64_t input_count = 0;
  std::optional<TimingPlan> timing;
  std::vector<CompiledMacro> macros;
  StorageDemand voice_storage_estimate;
  TuningTable tuning;
};

struct ProgramLayout {
  Program program;
  // Everything the Program owns outside its own record.
  dsp::StorageSize arrays_total;
  // The record itself: its size and one allocation.
  dsp::StorageSize record_share;
  dsp::StorageSize complete_total;
};

// Gathers the parts into the Program's lists (the document is copied whole)
// and measures them: every non-empty list at every nesting level is one
// allocation of count x element size bytes. Fails only with "synthesis
// storage exceeds an addressable allocation layout".
base::Result<ProgramLayout, SynthError> layout_compiled_nodes(ProgramParts parts);

// The sizes the layout adds up, exposed for the storage plans that must
// agree with them.
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_compiled_node(const CompiledNode& node);
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_modulation_plan(const ModulationPlan& plan);
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_document(const Patch& patch);
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_timing_plan(const TimingPlan& plan);
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_macros(std::span<const CompiledMacro> macros);
// A text's heap storage as a std::string copy holds it: none while it fits
// the string's own buffer, else its bytes and the terminator in one block.
dsp::StorageSize text_storage_size(const std::string& text);
// The Program's lists of prepared assets, one entry per bank of the patch.
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_prepared_assets(const Patch& patch);
// The Program record: one block holding the record and its shared count.
dsp::StorageSize program_record_share();
// The program's lists as they stand (without the record share).
base::Result<dsp::StorageSize, dsp::StorageLayoutError> measure_program_arrays(const Program& program);

}  // namespace velloran::synth
