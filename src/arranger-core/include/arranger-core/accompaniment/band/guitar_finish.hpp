#pragma once

// The band's guitar finish: the performed guitar part composed from the
// captured canonical sources, the plan's schema and settings snapshots
// written, the guitar capture stored, the sampled-seed locks applied and the
// whole plan validated.

#include <map>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/band/guitar_capture_record.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger {

// `performed` and the two maps are those the capture worked on
// (`capture_band_guitar`); `plan` already holds the other parts. The
// keyboard part is taken out again for the keyboard stage that follows.
base::Result<Accompaniment, std::string> finish_band_guitar(
    const sequencer::Performance& performed, const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section, bool controls_present,
    const CapturedGuitarSources& captured, const CanonicalGuitarSources& canonical,
    const Accompaniment* previous, Accompaniment plan);

}  // namespace velloran::arranger
