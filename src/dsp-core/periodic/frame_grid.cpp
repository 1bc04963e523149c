/*
 * Applies the harmonic certificate and the range enclosures to one frame picked from a grid,
 * panicking on an index beyond the grid.
 */
#include "base/result.hpp"
#include "dsp-core/periodic/enclosure.hpp"
#include "dsp-core/periodic/entry.hpp"
#include "dsp-core/periodic/harmonic.hpp"

namespace velloran::dsp {
namespace {

const Frame& frame_at(FrameGrid grid, std::size_t index) {
  if (index >= grid.size()) base::panic("frame grid index out of range");
  return grid[index];
}

}  // namespace

std::optional<HarmonicCertificate> certify_frame_grid_entry(FrameGrid grid, std::size_t index,
                                                            std::size_t count) {
  return certify_harmonic_table(frame_at(grid, index), count);
}

F64Interval query_frame_grid_bound(FrameGrid grid, std::size_t index, double lo, double hi,
                                   F64Interval fallback) {
  const std::optional<F64Interval> range = enclose_phase_range(frame_at(grid, index), lo, hi);
  // The fallback is returned when the phase interval gets no enclosure, for example when it spans
  // more than four cells within one period.
  return range ? *range : fallback;
}

F64Interval read_frame_grid_entry(FrameGrid grid, std::size_t index) {
  return enclose_frame_range(frame_at(grid, index));
}

}  // namespace velloran::dsp
