#pragma once

// Phrase shaping for styles that carry a phrase recipe: the bass answer
// pass (metric thinning, answering pitches, seeded motif notes, phrase
// endings and, for the jazz recipes, a walking re-voicing) and the drum
// motif pass. Every choice is a seeded draw keyed by bar or beat position.

#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// A sixteenth 0..=15 of the bar for motif slot 0 (early) or 1 (late); the
// answer flag may move it two sixteenths later.
std::uint8_t seeded_motif_step(std::uint64_t seed, std::uint64_t bar_group, std::uint8_t slot,
                               bool answer);

// Reshapes a sorted bass line in place; fails only when the walking
// re-voicing finds no line.
base::Result<void, BassError> answer_bass_phrase(const sequencer::Song& song,
                                                 const StyleEngineSettings& engine,
                                                 std::optional<PhraseRecipe> phrase_recipe,
                                                 const GenerationOptions& options,
                                                 std::vector<BassEvent>& events);

// Thins, re-voices and adds motif hits to the drum part; nothing without a
// phrase recipe.
void phrase_drum_motifs(const sequencer::Song& song, const StyleEngineSettings& engine,
                        std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                        std::vector<DrumEvent>& events);

}  // namespace velloran::arranger
