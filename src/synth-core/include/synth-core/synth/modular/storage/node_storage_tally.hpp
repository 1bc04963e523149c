#pragma once

// The state storage each node kind adds to a program's storage demand, and
// the sizing of the voice storage's two value arrays.

#include <cstdint>
#include <span>

#include "synth-core/synth/modular/patch/node_spec.hpp"
#include "synth-core/synth/modular/storage/storage_demand.hpp"

namespace velloran::synth {

// Adds the node's state slots by kind, its count parameter and its laws.
// Node limits keep the counts small, so these are plain additions.
void tally_node_storage_demand(const NodeSpec& node, StorageDemand& demand);

struct ValueArrayRequest {
  std::uint64_t base_count = 0;
  std::span<const std::uint64_t> span_lengths;
  std::uint64_t requested_count = 0;  // g
  bool sixteen_byte = false;          // the second array's elements are 16 bytes
};

struct ValueArrayPlan {
  enum class Tag : std::uint8_t { Wide, Narrow, Nothing, Overflow };
  Tag tag = Tag::Nothing;
  std::uint64_t element_count = 0;
  std::uint64_t element_bytes = 0;  // 8 per element wide, 4 narrow
  std::uint64_t second_count = 0;   // d
  std::uint64_t second_bytes = 0;   // 16 or 8 per element
  bool second_sixteen_byte = false;
  std::uint64_t total_count = 0;
  std::uint64_t total_bytes = 0;  // total_count x 8
  friend bool operator==(const ValueArrayPlan&, const ValueArrayPlan&) = default;
};

ValueArrayPlan plan_value_arrays(const ValueArrayRequest& request, bool wide);

}  // namespace velloran::synth
