#pragma once

// Two optional passes over a composed bass line. The variation gives two
// sections of every three one extra syncopated chord tone per bar; the
// embellishment (the busiest setting) adds up to two pickups per bar, and a
// pickup into the next bar's root becomes a chromatic approach. Both copy a
// note of the same chord as the model and keep the line sorted and
// monophonic; neither draws at random.

#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The pitch of the class within 7 semitones of `pitch` (inside 0..=127)
// nearest to it, the lower on a tie.
std::optional<std::uint8_t> nearest_pitch_of_class(std::uint8_t pitch, std::uint8_t pitch_class);

void vary_bass_line(const sequencer::Song& song, const StyleEngineSettings& engine,
                    const GenerationOptions& options, std::vector<BassEvent>& events);

void embellish_bass_line(const sequencer::Song& song, const StyleEngineSettings& engine,
                         const GenerationOptions& options, std::vector<BassEvent>& events);

}  // namespace velloran::arranger
