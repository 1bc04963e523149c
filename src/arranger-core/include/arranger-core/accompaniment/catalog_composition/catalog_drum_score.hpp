#pragma once

// The drum score of a catalog style: the recipe's lanes laid bar by bar on
// a catalog clock, with ghost snares, extra hits and seeded pickups at the
// end of closing bars, then turned into drum events with lengths and
// velocities. Also the humanised timing of catalog hits on a chart clock.

#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_hit_map.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/accompaniment/performance/performance_timing.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The seeded-noise tag of a drum voice's velocity humanising; voices past
// the kit play with the kick's tag.
std::uint32_t drum_humanize_tag(std::uint8_t voice);

// True when two neighbouring cymbal steps lie at most two steps apart.
bool catalog_cymbal_lane_dense(const CatalogRecipe& recipe);

// The whole score: every bar of the clock, its pickups, then the events,
// normalised. The style must have a catalog recipe (a caller fault
// otherwise); more than 262144 hits fail as an invalid generation option.
base::Result<std::vector<DrumEvent>, GenerationError> compose_catalog_drum_score(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls,
    const CatalogClock& clock);

// The kick, snare and cymbal lanes of one bar, then its ghost snares and
// extra hits; nothing at or after the song end.
void lay_catalog_drum_bar(CatalogHitMap& hits, const CatalogRecipe& recipe, BuiltinStyle style,
                          const CatalogBar& bar, const sequencer::Song& song,
                          const GenerationOptions& controls);

// Places one pickup of `word` at `tick` of the bar. With a dense cymbal
// lane a pickup that finds its key taken moves a quarter pulse later or
// earlier, off the pulse and onto a free key, and the nearest ordinary
// off-pulse hit of its drum within a quarter pulse makes way.
void place_catalog_pickup(CatalogHitMap& hits, const CatalogBar& bar, const sequencer::Song& song,
                          std::uint64_t tick, CatalogHitWord word, bool dense_cymbals);

// One drum event per hit, in map order, grooved on the clock.
std::vector<DrumEvent> score_catalog_drum_hits(const CatalogHitMap& hits, const sequencer::Song& song,
                                               const StyleEngineSettings& engine,
                                               const CatalogClock& clock, BuiltinStyle style,
                                               const CatalogRecipe& recipe,
                                               const GenerationOptions& controls);

// The humanised start of a catalog hit: moved by its timing noise but kept
// inside its bar, chord and section; hits on the pulse or at a chord or
// section start, and hits in a window shorter than a sixteenth, stay put.
std::uint64_t catalog_humanized_onset(const CatalogClock& clock, const sequencer::Song& song,
                                      const PerformanceTouch& touch, std::uint64_t tick);

// Humanises the timing and velocity of every hit on the clock, then sorts
// the hits by start. Fill hits end by the end of their section.
void humanize_catalog_drums(const sequencer::Song& song, const StyleEngineSettings& engine,
                            const GenerationOptions& controls, std::vector<DrumEvent>& events,
                            const CatalogClock& clock);

}  // namespace velloran::arranger
