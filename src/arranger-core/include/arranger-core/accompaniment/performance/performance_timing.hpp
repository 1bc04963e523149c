#pragma once

// Humanised timing of a finished part: each event start moves by its seeded
// timing noise, but never out of the chord and section that hold it, and a
// section's first off-beat event stays put.

#include <cstdint>

#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "rhythm-core/feel/humanize.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

struct PerformanceTouch {
  rhythm::Humanize humanize;

  friend bool operator==(const PerformanceTouch&, const PerformanceTouch&) = default;
};

// The options' seed and humanize amount on the style's humanize scale (none
// when the options turn humanising off). Validated options and styles always
// build one; anything else is a broken invariant.
PerformanceTouch build_performance_touch(const sequencer::Song& song,
                                         const StyleEngineSettings& engine,
                                         const GenerationOptions& options);

// The humanised start of an event at `tick`.
std::uint64_t performance_timing_map(const sequencer::Song& song, const PerformanceTouch& touch,
                                     std::uint64_t tick);

}  // namespace velloran::arranger
