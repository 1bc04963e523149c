#pragma once

// The checks of a plan's guitar capture, which is data and never trusted
// because it was once produced: the capture by itself, the silent chart
// compositions against their canonical rests, the capture against its plan,
// and one guitar configuration.

#include <optional>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/band/guitar_capture_record.hpp"
#include "arranger-core/accompaniment/band/guitar_configuration.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/strum/planner/admission/strum_admission.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// The one failure of a capture check: its message, shown as it stands.
struct GuitarCaptureError {
  std::string text;

  const std::string& display() const { return text; }

  friend bool operator==(const GuitarCaptureError&, const GuitarCaptureError&) = default;
};

// The tempo a guitar source played at `played_tempo` is planned and
// admitted at when that is faster: the style's floor under slow practice
// below the style's range. None where it is planned at the tempo it plays.
std::optional<float> guitar_practice_planning_tempo(const GenerationOptions& options,
                                                    const StyleManifest& style, float played_tempo);

// The revision and its revision-1 field values, then the planner options.
base::Result<GuitarConfiguration, GuitarCaptureError> validate_guitar_configuration(
    const GuitarConfiguration& configuration);

base::Result<void, GuitarCaptureError> check_guitar_capture(const GuitarCapture& capture);

// A silent composition must be exactly the rests its sources' segments cut
// out of them (disabled sources giving their own kind of range).
base::Result<void, GuitarCaptureError> check_canonical_rest_mapping(const GuitarCapture& capture);

// The capture, then its clock, revision, membership and setup against the
// plan that holds it.
base::Result<void, GuitarCaptureError> check_guitar_capture_against_plan(
    const GuitarCapture& capture, const Accompaniment& plan);

// The capture's sources in key order.
inline const CapturedGuitarSources& list_guitar_sources(const GuitarCapture& capture) {
  return capture.sources;
}

// A copy that shares nothing with the original.
CatalogGuitarScore clone_catalog_guitar_score(const CatalogGuitarScore& score);

// Counts, loop flag, policy, ceiling tempo (as numbers: a NaN never
// equals), pick slack, hand preparations and omissions.
bool strum_admissions_equal(const StrumAdmission& a, const StrumAdmission& b);

// True when some voicing context of the composition or of a source score
// is on a chart pulse clock.
bool guitar_capture_has_pulse_context(const GuitarCapture& capture);

}  // namespace velloran::arranger
