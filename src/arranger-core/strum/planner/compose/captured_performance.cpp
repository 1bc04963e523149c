/*
 * Checks that a captured guitar performance can be reproduced from the sources stored with it. The
 * capture is validated, its sources are gathered by id, the composition is built again for the
 * given song, and the result is compared with the stored one. Any failure along the way comes back
 * as a capture error.
 */
#include "arranger-core/strum/planner/compose/captured_performance.hpp"

#include <algorithm>
#include <utility>

#include "arranger-core/strum/planner/compose/controlled_segments.hpp"
#include "arranger-core/strum/planner/compose/source_composition.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

namespace {

bool same_control_spans(const std::vector<sequencer::PlaybackInstruction>& a,
                        const std::vector<sequencer::PlaybackInstruction>& b) {
  // Lengths must match too, and order counts: the same spans in another order are unequal. The
  // part is not compared.
  return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
    return x.start_tick == y.start_tick && x.end_tick == y.end_tick && x.kind == y.kind;
  });
}

base::Result<CatalogGuitarScore, GuitarError> rebuild_composition(
    const GuitarCapture& capture, const CanonicalGuitarSources& sources,
    const sequencer::Song& song) {
  const CatalogGuitarScore& stored = capture.composition;
  const bool loop = stored.admission.loop_flag != 0;
  // The control policy decides first, whatever the revision. Without it, catalog captures and
  // chart-pulse captures with stored controls use the controlled path with its last argument off,
  // and the rest are assembled directly. The choice has to match how the capture was composed, or
  // the comparison fails.
  if (capture.control_policy) {
    return compose_controlled_guitar_segments(song, sources, capture.segments, loop, true);
  }
  if (capture.revision == kCatalogGuitarCapture ||
      (capture.revision == kChartPulseGuitarCapture && !stored.controls.empty())) {
    return compose_controlled_guitar_segments(song, sources, capture.segments, loop, false);
  }
  return assemble_guitar_source_composition(song, sources, capture.segments, true);
}

}  // namespace

bool captured_compositions_equal(const CatalogGuitarScore& rebuilt,
                                 const CatalogGuitarScore& stored) {
  // Equality is exact, with no tolerance, so a change in the planner's output makes older captures
  // fail. Meter points, controls and admission go through their own comparisons.
  return rebuilt.guitar_schema == stored.guitar_schema &&
         rebuilt.policy_revision == stored.policy_revision &&
         rebuilt.song_tempo == stored.song_tempo &&
         rebuilt.ticks_per_quarter == stored.ticks_per_quarter &&
         rebuilt.song_length == stored.song_length && rebuilt.numerator == stored.numerator &&
         rebuilt.denominator == stored.denominator &&
         sequencer::meter_points_equal(rebuilt.meter_points, stored.meter_points) &&
         same_control_spans(rebuilt.controls, stored.controls) &&
         rebuilt.voicing_contexts == stored.voicing_contexts && rebuilt.notes == stored.notes &&
         rebuilt.gestures == stored.gestures && rebuilt.harmonic_spans == stored.harmonic_spans &&
         rebuilt.rest_control_ranges == stored.rest_control_ranges &&
         strum_admissions_equal(rebuilt.admission, stored.admission);
}

base::Result<void, GuitarCaptureError> verify_captured_guitar_performance(
    const GuitarCapture& capture, const sequencer::Song& song) {
  // Runs first, so the sources are read only from a capture that passed its checks.
  VL_TRY(check_guitar_capture(capture));
  CanonicalGuitarSources sources;
  for (const auto& [id, source] : list_guitar_sources(capture)) {
    sources.emplace(id, CanonicalGuitarSource{source.score, source.start, source.end});
  }
  auto rebuilt = rebuild_composition(capture, sources, song);
  // A composition that cannot be rebuilt is reported with the planner's own message, apart from
  // one that rebuilds but differs.
  if (!rebuilt) return base::unexpected(GuitarCaptureError{rebuilt.error().display()});
  if (!captured_compositions_equal(*rebuilt, capture.composition)) {
    return base::unexpected(
        GuitarCaptureError{"captured guitar performance differs from its canonical sources"});
  }
  return {};
}

}  // namespace velloran::arranger
