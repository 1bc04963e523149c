#pragma once

// The band's guitar capture: one catalog guitar score per canonical source
// section, planned once however often the section is performed, or kept
// from the previous plan while its lock still holds. The finish cuts the
// performed part out of these sources.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/band/guitar_capture_record.hpp"
#include "arranger-core/accompaniment/band/guitar_configuration.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The guitar a source actually plays: the configured one with the options'
// groove, seed (plus the guitar variation, wrapping), touch-scaled intensity
// and fill. None when the options ask for no guitar.
std::optional<GuitarConfiguration> resolve_guitar_configuration(const GenerationOptions& options);

// Both maps of the capture: the captured sources with their configurations,
// and the canonical sources the composition reads.
struct BandGuitarSources {
  CapturedGuitarSources captured{};
  CanonicalGuitarSources canonical{};

  friend bool operator==(const BandGuitarSources&, const BandGuitarSources&) = default;
};

// `song` is the chart song, `performed` its performance (the performed song
// and its occurrences). `controls_present` is set when the performed song
// has a Comping instruction. Every failure is the one text the user reads.
base::Result<BandGuitarSources, std::string> capture_band_guitar(
    const sequencer::Song& song, const sequencer::Performance& performed,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section, bool controls_present,
    const Accompaniment* previous);

}  // namespace velloran::arranger
