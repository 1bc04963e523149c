#pragma once

// Before a plan's captured guitar is trusted again, its performed part is
// composed once more from the captured canonical sources and must come out
// the same in every field.

#include "arranger-core/accompaniment/band/guitar_capture_record.hpp"
#include "arranger-core/accompaniment/band/guitar_capture_validation.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Header, meter points, controls (span and kind), contexts, notes,
// gestures, spans, rests and admission; tempos compare as numbers, so a
// NaN tempo never equals.
bool captured_compositions_equal(const CatalogGuitarScore& rebuilt,
                                 const CatalogGuitarScore& stored);

// `song` is the performed song the capture's composition lies on.
base::Result<void, GuitarCaptureError> verify_captured_guitar_performance(
    const GuitarCapture& capture, const sequencer::Song& song);

}  // namespace velloran::arranger
