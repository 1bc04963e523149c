#pragma once

// A tick moved by the style's groove feel on the song's meter.

#include <cstdint>

#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Unchanged when the style imposes no groove feel (code None) or the
// mapping has no value for this song (a bad ratio, resolution or meter).
std::uint64_t groove_tick(const sequencer::Song& song, const StyleEngineSettings& engine, std::uint64_t tick);

}  // namespace velloran::arranger
