#pragma once

// The consistency checks a guitar score passes before its witness is
// computed: the captured setups, the realised chord shapes, and the notes
// and gestures against their spans, strings and rests.

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

// Every voicing context valid, within its style's ceiling, and on the same
// guitar and hand as the first.
base::Result<void, GuitarError> check_captured_setups(const CatalogGuitarScore& score);

// Every span a real, fingerable voicing of its chord symbol on the captured
// neck.
base::Result<void, GuitarError> check_harmonic_spans(const CatalogGuitarScore& score);

// Notes in order and on their spans' shapes, gestures physical and complete,
// every catalog chord entered, no note sounding into a rest.
base::Result<void, GuitarError> check_notes_and_gestures(const CatalogGuitarScore& score,
                                                         const sequencer::MeterClock& clock);

}  // namespace velloran::arranger
