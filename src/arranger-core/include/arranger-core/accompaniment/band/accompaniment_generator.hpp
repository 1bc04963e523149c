#pragma once

// The accompaniment generator entry: one chart, its performance, a style
// and the options become one checked band plan, or one line of text for the
// user. Also the two whole-song front ends that compose the bass and drums
// of a song in one style, and the section-mode path.

#include <map>
#include <string>
#include <string_view>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// `performed_song` is `song` expanded through `performance`. `previous`,
// when given, is the plan whose locked tracks are kept; it and the songs
// are only read.
base::Result<Accompaniment, std::string> compose_accompaniment(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const sequencer::Song& performed_song, StyleManifest manifest, const GenerationOptions& options,
    const Accompaniment* previous);

// The bass and drums of the whole performed song; track locks need a
// previous plan and so are refused here.
base::Result<Accompaniment, GenerationError> generate_accompaniment_for_style(
    const sequencer::Song& performed_song, std::string_view style_id,
    const GenerationOptions& options, const StyleRegistry& registry);

// As above, keeping the previous plan's locked tracks.
base::Result<Accompaniment, GenerationError> regenerate_accompaniment_for_style(
    const sequencer::Song& performed_song, std::string_view style_id,
    const GenerationOptions& options, const Accompaniment& previous,
    const StyleRegistry& registry);

// One set of band settings (the style and the options) for every section
// the performance plays, or that the song's own order plays when the
// performance has no steps.
std::map<std::string, SectionSettings> uniform_band_settings(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const StyleManifest& manifest, const GenerationOptions& options);

// Every section in one style at its practice reference tempo. `previous`
// is already prepared for reuse.
base::Result<Accompaniment, GenerationError> compose_section_mode(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const StyleManifest& manifest, const GenerationOptions& options,
    const Accompaniment* previous);

}  // namespace velloran::arranger
