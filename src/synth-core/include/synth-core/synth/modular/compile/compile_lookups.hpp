#pragma once

// Small lookups of the patch compiler: runs of consecutive modulation slots,
// and the spectral morph node's slots laid over the additive node's.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "synth-core/synth/modular/parameter/parameter_id.hpp"

namespace velloran::synth {

struct IndexRun {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  friend bool operator==(const IndexRun&, const IndexRun&) = default;
};

// Runs of consecutive indices, in order; empty when the list is not at least
// four entries per run long (the runs would not pay for themselves).
std::vector<IndexRun> compress_index_runs(std::span<const std::uint64_t> indices);

template <class Entry, class Index>
std::vector<IndexRun> compress_index_runs(std::span<const Entry> entries, Index index_of) {
  std::vector<std::uint64_t> indices;
  indices.reserve(entries.size());
  for (const Entry& entry : entries) indices.push_back(index_of(entry));
  return compress_index_runs(indices);
}

// The seven global additive slots, the four morph slots, then every
// per-partial slot of the additive layout moved up by four. Nothing for a
// partial count outside 1..=64.
std::optional<std::size_t> spectral_morph_parameter_slot(std::uint8_t partials, std::uint8_t code,
                                                         std::uint8_t index);

}  // namespace velloran::synth
