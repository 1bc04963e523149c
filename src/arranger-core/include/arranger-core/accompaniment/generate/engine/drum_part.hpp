#pragma once

// The drum part of a song: a catalog style lays its recipe on the catalog
// clock; every other style clocks its drum feel's groove over the chart's
// chords. Both then get their section fills, humanised timing and velocity;
// a catalog style also its fill voicing and the drummer's admission.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/groove/generation/drum_groove.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The groove of a drum feel on its own: its tempo, pattern and swing on a
// 4/4 grid, a full kit, and the entry crash except for the jazz combo. A
// code outside the feel table takes the neutral feel's values.
DrumGrooveProfile describe_drum_feel_groove(std::uint8_t feel);

// The feel's groove fitted to the song and the style: the song's tempo and
// meter (a denominator that is no power of two up to 32 reads as 4), the
// grid from the style's drum subdivision and the drum mode, the style's
// swing and groove, and the feel's level and ghost weight scaled by the
// style's drum intensity and the drum mode.
DrumGrooveProfile prepare_drum_groove_profile(const sequencer::Song& song,
                                              const StyleEngineSettings& engine,
                                              const GenerationOptions& controls);

// The measure plan in the form the groove clock walks: every section with
// its chords timed in seconds, then the chords of no section.
struct CollectedMeasurePlan {
  std::vector<TimedChordSection> sections;
  std::vector<TimedChord> unsectioned;

  friend bool operator==(const CollectedMeasurePlan&, const CollectedMeasurePlan&) = default;
};

// Every chord index must lie inside the chord list.
CollectedMeasurePlan collect_measure_plan(const sequencer::Song& song,
                                          std::span<const std::size_t> chord_spans);

// The items of a span source, in order.
template <std::ranges::input_range Source>
auto collect_spans(Source&& source) {
  std::vector<std::ranges::range_value_t<Source>> spans;
  if constexpr (std::ranges::sized_range<Source>) spans.reserve(std::ranges::size(source));
  std::ranges::copy(source, std::back_inserter(spans));
  return spans;
}

// The whole drum part, sorted by start. `chord_spans` are the chords the
// groove plays over (a catalog recipe plays regardless of harmony); the
// planning tempo is the ceiling a catalog style's drummer is admitted at.
// Groove, catalog score and admission failures are returned as they are.
base::Result<std::vector<DrumEvent>, GenerationError> compose_drum_part(
    const sequencer::Song& song, std::span<const std::size_t> chord_spans,
    const StyleEngineSettings& engine, std::optional<BuiltinStyle> catalog_recipe,
    std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& controls, float planning_tempo);

}  // namespace velloran::arranger
