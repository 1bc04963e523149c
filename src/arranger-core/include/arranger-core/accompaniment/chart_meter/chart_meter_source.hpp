#pragma once

// Catalog styles on a written chart: every written bar is cut into the
// composition measures of the chart meter policy, and the recipes are laid
// on a clock whose bars carry the recipe's running step count from measure
// to measure, so a motif keeps its phase across meter changes and an
// incomplete last bar.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/catalog_reachability/bass_admission.hpp"
#include "arranger-core/accompaniment/generate/engine/policy_parts.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

inline constexpr std::uint64_t kMaxChartWrittenBars = 4096;

struct ChartMeterSource {
  Accompaniment plan;  // validated
  std::vector<sequencer::MeterPoint> meter_points;
  std::vector<sequencer::PlaybackInstruction> playback_instructions;
  CatalogBassAdmission admitted_bass;
  std::uint32_t revision = 0;
  sequencer::BeatGrouping pulse = sequencer::BeatGrouping::EvenEighths;

  friend bool operator==(const ChartMeterSource&, const ChartMeterSource&) = default;
};

base::Result<ChartMeterSource, GenerationError> compose_chart_meter_source(
    const sequencer::Song& song, std::string_view style_id, const GenerationOptions& options,
    std::uint32_t revision, sequencer::BeatGrouping pulse, const StyleRegistry& registry);

// One chart bar per composition measure. With `double_eighths` a measure in
// eighths counts its pulse in quarter notes (the bass clock).
base::Result<CatalogClock, GenerationError> build_chart_catalog_clock(
    const sequencer::Song& song, std::uint32_t revision, sequencer::BeatGrouping pulse,
    bool double_eighths);

// Every composition measure of the chart must be a meter the style plays.
base::Result<void, GenerationError> check_chart_meter_support(const sequencer::Song& song,
                                                              const StyleManifest& manifest,
                                                              std::uint32_t revision,
                                                              sequencer::BeatGrouping pulse);

// The catalog bass on the chart's bass clock, placed, thinned to the
// player's recovery at `ceiling` and closed legato.
base::Result<std::vector<BassEvent>, GenerationError> compose_chart_catalog_bass(
    const sequencer::Song& song, const PerformanceSettings& settings,
    const GenerationOptions& options, const CatalogClock& bass_clock, float ceiling);

// True when every chord is an "N.C." label; an empty list too.
bool chart_is_all_no_chord(std::span<const sequencer::SongChord> chords);

GenerationError chart_bass_admission_error(const CatalogBassError& error, std::string_view style_id);

sequencer::Song copy_song(const sequencer::Song& song);
StyleManifest copy_style_manifest(const StyleManifest& manifest);

}  // namespace velloran::arranger
