#pragma once

// Where drum fills end: every four bars inside each section, kept by a
// seeded draw against the fill level and the style's fill probability, and
// always at the section's end. The drum composer plans one fill per end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sequencer-core/model/song.hpp"

namespace velloran::rhythm {

struct FillEnd {
  std::size_t section = 0;    // index into the song's sections
  std::uint64_t end_tick = 0;  // the fill ends just before this tick

  friend bool operator==(const FillEnd&, const FillEnd&) = default;
};

// Section by section in list order, ticks ascending within a section.
// `fill_probability` is the style's engine.fillProbability; `fill_level` and
// `seed` come from the generation options.
std::vector<FillEnd> schedule_fill_ends(const sequencer::Song& song, float fill_probability, float fill_level,
                                        std::uint64_t seed);

}  // namespace velloran::rhythm
