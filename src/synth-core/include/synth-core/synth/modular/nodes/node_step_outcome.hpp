#pragma once

// What a checked node step reports: success, or the failure its source gave.
// The block loops treat a failure as a broken invariant (their graphs hold no
// checked source); the frame render returns it to the staged render.

#include <optional>

#include "synth-core/synth/modular/patch/source_preparation_error.hpp"

namespace velloran::synth {

struct NodeStepFailure {
  SourcePreparationError cause;
  friend bool operator==(const NodeStepFailure&, const NodeStepFailure&) = default;
};

// Empty on success.
using NodeStepOutcome = std::optional<NodeStepFailure>;

}  // namespace velloran::synth
