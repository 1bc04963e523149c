#pragma once

// One compiled node of a Program: what a voice needs to build and render
// it. Read-only after compilation and shared by every voice.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/nodes/modulation/dense_targets.hpp"
#include "synth-core/synth/modular/nodes/stored_values.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

struct CableBinding {
  MappingValue scale = MappingValue::binary32(1.0f);
  MappingValue offset = MappingValue::binary32(0.0f);
  // Index into the voice's signal array.
  std::uint64_t source = 0;

  friend bool operator==(const CableBinding&, const CableBinding&) = default;
};

struct InputPort {
  std::vector<CableBinding> cables;
  // 0 none, 1 voice pitch, 2 gate, 3 constant 1.0, 4 the earlier port at
  // `fallback_index`.
  std::uint8_t fallback_kind = 0;
  std::uint8_t fallback_index = 0;

  friend bool operator==(const InputPort&, const InputPort&) = default;
};

struct ModulationTerm {
  MappingValue scale = MappingValue::binary32(1.0f);
  MappingValue offset = MappingValue::binary32(0.0f);
  std::uint64_t source = 0;

  friend bool operator==(const ModulationTerm&, const ModulationTerm&) = default;
};

// One term, or a sum of terms (possibly none).
using ModulationExpression = std::variant<ModulationTerm, std::vector<ModulationTerm>>;

struct ScatteredTarget {
  std::uint64_t parameter = 0;
  std::uint64_t expression = 0;

  friend bool operator==(const ScatteredTarget&, const ScatteredTarget&) = default;
};

// Either scattered targets or dense runs, never both.
struct ModulationPlan {
  std::vector<ScatteredTarget> scattered;
  std::vector<DenseTargetRun> runs;
  std::vector<ModulationExpression> expressions;
  bool exact_mapping = false;

  friend bool operator==(const ModulationPlan&, const ModulationPlan&) = default;
};

// The per-kind settings a node's step kind is derived from.
struct NodeLaws {
  // 0 legacy, 1 accurate phase, 2 binary64 tuning, 3 binary64 precision.
  std::uint8_t oscillator_law = 0;
  bool accurate_lfo = false;
  bool accurate_envelope = false;
  bool binary64_filter = false;
  bool binary64_fm = false;
  bool binary64_function = false;
  bool wide_value = false;
  std::uint32_t asset_index = 0;

  friend bool operator==(const NodeLaws&, const NodeLaws&) = default;
};

struct CompiledNode {
  std::uint32_t identity = 0;
  NodeKind kind;
  StoredValueList controls;
  NodeLaws laws;
  std::vector<InputPort> ports;
  std::uint64_t output_base = 0;
  std::uint64_t output_count = 0;
  ModulationPlan modulation;
  // 0 legacy_point, 1 reconstructed20, 2 moment20.
  std::uint8_t phase_source_law = 0;
  bool cubic_source_filter = false;
  bool clock_input_wired = false;
  bool auxiliary_clock_output = false;
  // The node's stochastic_identity when it has one, else its identity.
  std::uint32_t seed_identity = 0;
  // Whether `laws.asset_index` names a bank (sample, spectral, wavetable nodes).
  bool has_asset = false;

  friend bool operator==(const CompiledNode&, const CompiledNode&) = default;
};

}  // namespace velloran::synth
