/*
 * Builds one full-chord strike at a given tick, using the fingering and context of a captured
 * span. It sets up a small working score with that single span, context and control, then sends it
 * through stroke admission, note creation and the same physical admission that whole scores
 * undergo. The captured score is only read; the caller gets the resulting gesture and its notes.
 */
#include "arranger-core/strum/planner/catalog/control_entry/strike.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/catalog/score/notes.hpp"
#include "arranger-core/strum/planner/catalog/score/strokes.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

using base::saturating_add;
using base::saturating_mul;

base::Unexpected<GuitarError> bounded(const char* text) {
  return base::unexpected(GuitarError::bounded_preparation(text));
}

// The beat at `tick`: a quarter on the plain clock, else the unit of the
// chart pulse that holds it.
base::Result<std::uint64_t, GuitarError> beat_at(const CatalogGuitarScore& captured,
                                                 const VoicingContext& context,
                                                 std::uint64_t tick) {
  auto clock = sequencer::build_meter_clock({captured.numerator, captured.denominator},
                                            captured.ticks_per_quarter, captured.song_length,
                                            captured.meter_points, 0);
  if (!clock.has_value()) return base::unexpected(GuitarError::assembly(clock.error().display()));
  // The end tick is exclusive, so a tick equal to the length is refused before the walk starts.
  if (tick >= clock->length_ticks) {
    return base::unexpected(GuitarError::assembly(
        sequencer::MeterMapError{sequencer::MeterMapError::InvalidRange{tick, tick, clock->length_ticks}}
            .display()));
  }
  sequencer::ClockWalk walk = sequencer::walk_clock(clock.value(), tick, clock->length_ticks);
  const std::optional<sequencer::ClockPiece> bar = sequencer::next_clock_segment(walk);
  if (!bar.has_value()) return bounded("captured control beat");
  // Comes after the clock checks, so an invalid clock or tick is reported for plain contexts too.
  if (context.clock_kind == kPlainMetricClock) return std::uint64_t{captured.ticks_per_quarter};

  const std::vector<BarPulse> pulses =
      VL_TRY(chart_bar_pulses(bar->meter.numerator, bar->meter.denominator,
                              captured.ticks_per_quarter, bar->groups,
                              context.chart_pulse_revision, context.clock_kind));
  for (const BarPulse& pulse : pulses) {
    // Pulses are half-open, so a tick on a boundary belongs to the later one. A pulse from 0 to
    // 720 with 3 units gives a beat of 240. The unit count test also guards the division.
    if (pulse.start_tick <= bar->offset_ticks && bar->offset_ticks < pulse.end_tick &&
        pulse.unit_count > 0) {
      return (pulse.end_tick - pulse.start_tick) / pulse.unit_count;
    }
  }
  return bounded("captured control player component");
}

}  // namespace

// Adds the minimum gate to five string crossings, as many as a sweep over six strings has. The
// sweep is converted to ticks for one string and then multiplied, so any rounding is multiplied
// too.
std::uint64_t control_entry_recovery(const VoicingContext& context, std::uint16_t ticks_per_quarter) {
  const float ceiling = catalog_tempo_ceiling(context.style_manifest, context.pulse_code);
  return saturating_add(
      guitar_ms_to_ticks(context.options.minimum_gate, ceiling, ticks_per_quarter),
      saturating_mul(5, guitar_ms_to_ticks(context.options.sweep_per_string, ceiling, ticks_per_quarter)));
}

base::Result<ControlEntryStrike, GuitarError> build_control_entry_strike(
    const CatalogGuitarScore& captured, std::size_t span_index, std::uint64_t tick) {
  // A bad index from the caller returns an error, while a span pointing at a missing context
  // breaks the score's own invariant and panics below.
  if (span_index >= captured.harmonic_spans.size()) return bounded("captured control voicing index");
  // Taken as a copy, because its context index is rewritten before it moves into the working
  // score.
  HarmonicSpan span = captured.harmonic_spans[span_index];
  if (span.voicing_context_index >= captured.voicing_contexts.size()) {
    base::panic("a harmonic span names a voicing context of its score");
  }
  const VoicingContext context = captured.voicing_contexts[span.voicing_context_index];
  if (tick < span.start_tick || tick >= span.end_tick) {
    return bounded("captured control attack outside its fingering");
  }

  const std::uint64_t beat = VL_TRY(beat_at(captured, context, tick));

  const float ceiling = catalog_tempo_ceiling(context.style_manifest, context.pulse_code);
  const std::uint16_t tpq = captured.ticks_per_quarter;
  // The strike must last at least a beat and at least the recovery time: a beat of 480 and a
  // recovery of 300 give 480.
  const std::uint64_t reach = std::max(beat, control_entry_recovery(context, tpq));
  // Tested before the addition, which would otherwise wrap past the 64-bit maximum.
  if (reach > kU64Max - tick) return bounded("captured control horizon");
  const std::uint64_t strike_end = tick + reach;

  CatalogGuitarScore working;
  // compute_strum_admission refuses a score whose admission policy differs from policy_revision,
  // so both are set to the catalog policy.
  working.admission.planning_policy = kCatalogPlanningPolicy;
  working.admission.ceiling_tempo = ceiling;
  // With no loop, the strike isn't checked against its own repeat.
  working.admission.loop_flag = 0;
  working.meter_points = captured.meter_points;
  // The instruction schema chosen below is refused without at least one control, and this one
  // covers the whole strike.
  working.controls = {sequencer::PlaybackInstruction{
      .start_tick = tick, .end_tick = strike_end, .kind = kControlShot, .part = sequencer::kPartComping}};
  working.voicing_contexts = {context};
  // The working score holds only this context, so the captured index would no longer fit.
  span.voicing_context_index = 0;
  working.harmonic_spans = {std::move(span)};
  // A strike near the end may outlast the song: in one of 7680 ticks, an attack at 7560 with a
  // reach of 480 extends the length to 8040.
  working.song_length = std::max(captured.song_length, strike_end);
  working.guitar_schema =
      context.clock_kind != kPlainMetricClock ? kGuitarSchemaChartPulse : kGuitarSchemaInstructions;
  working.policy_revision = kCatalogPlanningPolicy;
  working.song_tempo = captured.song_tempo;
  working.numerator = captured.numerator;
  working.denominator = captured.denominator;
  working.ticks_per_quarter = tpq;

  // Follows the direction of the first captured gesture in this span, and stays 0 if the span has
  // none.
  std::uint8_t up = 0;
  for (const GuitarGesture& gesture : captured.gestures) {
    if (gesture.span_index == span_index) {
      up = gesture.direction;
      break;
    }
  }
  const std::vector<std::vector<AuthoredRole>> roles = {{AuthoredRole{
      .tick = tick,
      .role_type = kRoleFullChord,
      .position = 0,
      .up_flag = up,
      .anchored = 1,
      .entry = 1,
      .kind = 0,
      .extra = 0,
  }}};
  CatalogStrokeAdmission admitted = VL_TRY(admit_catalog_strokes(working, roles));
  // Must be stored before the admission is computed, since that copies the omissions from here
  // into its result.
  working.admission.optional_omissions = std::move(admitted.omissions);

  if (beat > kU64Max - tick) return bounded("captured control pulse");
  // Notes are bounded to one beat after the attack, even when recovery makes the control itself
  // last longer.
  const std::vector<std::vector<std::uint64_t>> release_bounds = {{tick + beat}};
  VL_TRY(apply_notes_and_touch(working, admitted.strokes, &release_bounds));

  working.admission = VL_TRY(compute_strum_admission(working));
  VL_TRY(verify_strum_admission(working));

  // An empty score can pass admission, so this test has to come before back() is called.
  if (working.gestures.empty()) return base::unexpected(GuitarError::controlled_span_template());
  return ControlEntryStrike{.gesture = std::move(working.gestures.back()),
                            .notes = std::move(working.notes)};
}

}  // namespace velloran::arranger
