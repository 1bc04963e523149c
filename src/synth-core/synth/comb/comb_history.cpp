/*
 * Allocates a zero-filled comb history and copies one history into another of equal length; the
 * copy overwrites the twin's samples without resizing it and carries the write position and fill
 * count along.
 */
#include "synth-core/synth/comb/comb_history.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::synth {

CombHistory new_comb_history(std::uint64_t capacity) {
  CombHistory history;
  history.samples.assign(capacity, 0.0);
  return history;
}

void copy_comb_history(CombHistory& twin, const CombHistory& source) {
  if (twin.samples.size() != source.samples.size()) base::panic("comb history copy: length mismatch");
  std::copy(source.samples.begin(), source.samples.end(), twin.samples.begin());
  twin.write_position = source.write_position;
  twin.filled = source.filled;
}

}  // namespace velloran::synth
