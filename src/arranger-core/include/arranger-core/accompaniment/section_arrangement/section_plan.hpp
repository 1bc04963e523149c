#pragma once

// The section arrangement: every distinct section of a chart composed once
// as a song of its own, laid out along the performance, its bass admitted
// across every place it is played, and the whole returned as one plan.
// Section mode composes each section at a practice reference tempo; chart
// mode composes it on the chart's written meters and captures its clock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

enum class SectionArrangementMode : std::uint8_t { Section, Chart };

// `previous` is already prepared for reuse.
base::Result<Accompaniment, GenerationError> plan_section_arrangement(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const std::map<std::string, SectionSettings>& band_settings, const Accompaniment* previous,
    SectionArrangementMode mode);

// One section at the practice reference tempo: the style's minimum for a
// slow-practice request below it, else the section's own.
base::Result<Accompaniment, GenerationError> compose_slow_practice_section(
    const sequencer::Song& section_song, const StyleManifest& style,
    const GenerationOptions& options, const std::optional<Accompaniment>& locked);

// One section on its written meters, finished with its chart clock.
base::Result<Accompaniment, GenerationError> compose_chart_section(
    const sequencer::Song& section_song, const StyleManifest& style,
    const GenerationOptions& options, const std::optional<Accompaniment>& locked);

// A plan made in slow practice keeps the drummer's recovery at the tempo it
// is played at.
base::Result<void, GenerationError> verify_slow_practice_drums(const sequencer::Song& performed,
                                                               const Accompaniment& plan);

// The clock capture of an arranged plan: the performed song's meter points
// and the clock of every section it composed.
base::Result<ChartClockCapture, GenerationError> build_meter_capture(
    const sequencer::Song& song, const sequencer::Song& performed, const Accompaniment& plan);

}  // namespace velloran::arranger
