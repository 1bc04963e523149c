#pragma once

// Macros: knobs that move many parameters at once. The compile stage checks
// a patch's macros and resolves each route to a compiled node position and
// a catalogue slot; at run time a parameter's effective value is its stored
// value plus macro value x depth over every route that reaches it, limited
// to the parameter's domain.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/routing.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxMacros = 8;
inline constexpr std::size_t kMaxMacroRoutes = 512;
inline constexpr std::size_t kMaxMacroNameBytes = 64;

struct CompiledMacroRoute {
  MappingValue depth;  // exactly as written
  std::uint64_t node = 0;  // position in the compiled node list
  std::uint64_t slot = 0;  // position in the node kind's catalogue list
  friend bool operator==(const CompiledMacroRoute&, const CompiledMacroRoute&) = default;
};

struct CompiledMacro {
  // Sorted by node, slot, then depth (MappingValue order).
  std::vector<CompiledMacroRoute> routes;
  MappingValue value;
  std::uint8_t position = 0;  // index in the list sorted by identity
  std::uint32_t identity = 0;
  friend bool operator==(const CompiledMacro&, const CompiledMacro&) = default;
};

// The patch's macros in document order against the compiled node list
// (sorted by identity). Refusals, tested in this order per macro: "invalid or
// duplicate macro {id}", "at most 512 macro routes in total", then per route
// "invalid macro target {key}", "macro depth must be finite, bounded and
// target a continuous parameter", "note-start phase cannot be a continuous
// macro target".
base::Result<std::vector<CompiledMacro>, SynthError> bind_macros(std::span<const MacroSpec> macros,
                                                                 std::span<const CompiledNode> nodes);

// What the effective values read of a Program.
struct MacroContext {
  std::span<const CompiledMacro> macros;
  std::span<const CompiledNode> nodes;
  bool binary64_mapping = false;
};

// The stored value with every route to (node, slot) applied, then limited to
// the slot's domain at the rate; keeps the stored value's precision.
// Binary64 mapping sums exactly (double-double), binary32 mapping adds
// binary32 products in binary64. Allocates nothing.
MappingValue apply_macro_routes(const MacroContext& context, const MappingValue& stored,
                                const MacroValueStore& values, std::size_t node, std::size_t slot,
                                float sample_rate);

// The node's stored control `slot` with its macro routes applied and limited
// to its domain.
MappingValue resolve_effective_control(const MacroContext& context, std::size_t node,
                                       const MacroValueStore& values, std::size_t slot, float sample_rate);

// The construction-time value of a control as binary32: the stored value
// clamped to its domain, then the macro routes applied.
float construction_parameter_value(const MacroContext& context, float sample_rate, const MacroValueStore& values,
                                   std::size_t node, std::size_t slot);

// The instrument's starting macro values: slot p holds the value of the macro
// at position p (binary64 slots when the mapping is binary64; a binary64
// value offered to binary32 slots is rounded).
MacroValueStore initial_macro_values(std::span<const CompiledMacro> macros, bool binary64_mapping);

// Re-stores the patch's mapping values (macro values and depths, then cable
// and modulation scales and offsets) in the target precision: widened
// exactly to binary64, rounded to binary32.
void convert_macro_values_precision(Patch& patch, bool binary64);

}  // namespace velloran::synth
