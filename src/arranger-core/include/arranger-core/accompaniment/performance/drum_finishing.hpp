#pragma once

// The last passes over a composed drum part: the style's fill voicing, and
// the normalisation that settles hi-hat conflicts, orders the hits and
// keeps what one drummer can play at one tick.

#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Moves the fill strokes of built-in style `style_code` onto its fill
// voices (toms, or the hi-hat pedal for bluegrass) or its side-stick, then
// normalises the part.
void voice_style_fills(std::uint8_t style_code, std::vector<DrumEvent>& events);

// Drops a closed hi-hat that an open one at the same tick covers, sorts the
// hits (time, then timekeeping after the hits that shape the groove), and
// keeps per tick one hit per voice and at most two hand hits. Kick and
// hi-hat pedal never count as hands.
void normalise_drum_events(std::vector<DrumEvent>& events);

// The drums of a catalog style: its recipe laid on the song's plain catalog
// clock. A clock the song cannot have is returned as its error.
base::Result<std::vector<DrumEvent>, GenerationError> compose_catalog_drums(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls);

}  // namespace velloran::arranger
