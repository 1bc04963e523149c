#pragma once

// The operations on a node's authored parameter values beyond reading and
// writing one entry: switching the whole map to the other precision,
// keeping only the partial-envelope settings, and the checked copy that
// duplicates a node's values into storage of exactly the planned size.

#include <cstddef>
#include <cstdint>

#include "synth-core/synth/modular/patch/node_spec.hpp"

namespace velloran::synth {

// What the checked copy expects of a map: its precision, entry count and
// byte size (8-byte binary32 entries, 16-byte binary64 entries).
struct ParameterLayoutPlan {
  bool binary64 = false;
  std::size_t count = 0;
  std::uint64_t bytes = 0;

  friend bool operator==(const ParameterLayoutPlan&, const ParameterLayoutPlan&) = default;
};

ParameterLayoutPlan plan_parameter_storage_layout(const ParameterValues& values);

// Rebuilds the entries in the other precision (binary32 widened exactly,
// binary64 rounded to nearest); nothing changes when the map already has it.
void set_parameter_storage_mode(ParameterValues& values, ParameterValues::Form form);

// Keeps `retrigger` and the eleven per-partial envelope families, in order.
void retain_partial_envelope_parameters(ParameterValues& values);

// A copy of exactly `plan.count` entries. A plan of the other precision stops
// the program with "authored parameter domain must match planned layout", a
// different count with "authored parameter layout must match its source".
ParameterValues check_parameter_storage_layout(const ParameterValues& values, const ParameterLayoutPlan& plan);

}  // namespace velloran::synth
