#pragma once

// The delay memory of a comb resonator: a ring of binary64 samples whose
// capacity is fixed when the node's state is built.

#include <cstdint>
#include <vector>

namespace velloran::synth {

struct CombHistory {
  std::vector<double> samples;  // the ring, zero-filled at construction
  std::uint64_t write_position = 0;
  std::uint64_t filled = 0;  // samples written since the last clear
  friend bool operator==(const CombHistory&, const CombHistory&) = default;
};

// One allocation of `capacity` zeros.
CombHistory new_comb_history(std::uint64_t capacity);

// A bulk copy into a twin of the same capacity; another capacity stops the
// program (a twin is always built from the same layout). Never allocates.
void copy_comb_history(CombHistory& twin, const CombHistory& source);

}  // namespace velloran::synth
