#pragma once

// The band's entry into the catalog guitar planner for a source played on
// the chart's pulse: a source with played Comping controls (other than
// silence) is planned over its control lane, any other source on its own.

#include <cstdint>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The chart pulse revision and clock kind go to the planner unchanged.
base::Result<CatalogGuitarScore, GuitarError> compose_catalog_guitar_score(
    const sequencer::Song& song, const StyleManifest& style, const GuitarPlannerOptions& options,
    std::uint32_t chart_pulse_revision, std::uint8_t clock_kind);

}  // namespace velloran::arranger
