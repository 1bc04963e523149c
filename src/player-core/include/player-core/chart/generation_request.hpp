#pragma once

// One generation for the player: the composition key's style, chart and
// controls become the accompaniment generator's request, and the band plan
// comes back with its song, its performance and the chart's own tempo.

#include <optional>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::player {

struct ComposedTake {
  arranger::Accompaniment plan;
  sequencer::Song song;
  sequencer::Performance performance;
  float chart_tempo = 0.0f;  // before a style's tempo range lowered it
};

// None when the scene is past 2.
std::optional<std::string> style_id_of(const ChartPreset& preset, const Settings& settings);

base::Result<arranger::GenerationOptions, std::string> build_generation_options(
    const ChartPreset& preset, const Settings& key, const arranger::StyleManifest& manifest);

base::Result<ComposedTake, std::string> request_accompaniment(const ChartPreset& preset, const Settings& key);

}  // namespace velloran::player
