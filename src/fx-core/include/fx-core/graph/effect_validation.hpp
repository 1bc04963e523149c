#pragma once

// The graph's limits and rules, checked in a fixed order (the first failure
// wins), and the evaluation order of a valid document's nodes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_graph_error.hpp"

namespace velloran::fx {

inline constexpr std::size_t kMaximumEffectNodes = 64;
inline constexpr std::size_t kMaximumEffectConnections = 256;
inline constexpr double kMaximumConnectionGain = 4.0;
inline constexpr float kMinimumEchoCapacityMs = 1.0f;
inline constexpr float kMaximumEchoCapacityMs = 5000.0f;
inline constexpr std::uint32_t kMinimumPhaserStages = 2;
inline constexpr std::uint32_t kMaximumPhaserStages = 12;

// 1, 2, 3 and 5..=18; 4 is not a schema.
bool effect_schema_supported(std::uint32_t schema_version);

struct ResolvedConnection {
  std::size_t source = 0;  // index into the document's nodes
  double gain = 0;         // finite, in -4..=4
  friend bool operator==(const ResolvedConnection&, const ResolvedConnection&) = default;
};

struct ValidatedEffectGraph {
  // Node indices (positions in `nodes`) in evaluation order: Kahn's method,
  // the smallest id first among the ready nodes.
  std::vector<std::size_t> order;
  // Per node in document order, its connections in order, duplicates kept.
  std::vector<std::vector<ResolvedConnection>> inputs;
  std::size_t output = 0;  // index of the output node
  friend bool operator==(const ValidatedEffectGraph&, const ValidatedEffectGraph&) = default;
};

// Only reads the document.
base::Result<ValidatedEffectGraph, EffectGraphError> validate_effect_document(const EffectDocument& document);

}  // namespace velloran::fx
