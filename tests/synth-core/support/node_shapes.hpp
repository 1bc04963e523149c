#pragma once

// Node shapes for table tests over the catalogue, the ports and validation.

#include <cstdint>
#include <vector>

#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::test {

// The largest valid count of a counted kind; 0 for the kinds without a count.
std::uint8_t largest_count(synth::NodeKindCode code);

// A counted kind with the given count and fixed other fields.
synth::NodeKind counted_shape(synth::NodeKindCode code, std::uint8_t count);

// Every shape the system accepts: each kind with zero fields, each mode that
// changes a port or parameter list, and every valid count of the counted kinds.
std::vector<synth::NodeKind> every_valid_shape();

}  // namespace velloran::test
