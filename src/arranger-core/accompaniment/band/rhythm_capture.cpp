/*
 * Applies rhythm controls to a plan's bass and drums, and later proves that a stored capture still
 * explains the events in its plan. The plan holds the performed events while the capture holds the
 * earlier ones with the song, so verification performs the capture again and compares. Results are
 * validated before they are returned, and validation in turn calls verify_rhythm_capture on plans
 * that have a capture.
 */
#include "arranger-core/accompaniment/band/rhythm_capture.hpp"


#include <fmt/format.h>

#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/rhythm_controls/rhythm_controls.hpp"
#include "base/float_bits.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

namespace {

base::Unexpected<RhythmControlError> source_error(std::string text) {
  return base::unexpected(RhythmControlError::source(std::move(text)));
}


}  // namespace

// Each kind of error has its own overload, and std::visit will not compile if one is missing.
// Fretboard and drum kit errors supply their own text.
std::string RhythmControlError::display() const {
  struct Visitor {
    std::string operator()(const Source& e) const {
      return fmt::format("rhythm control source: {}", e.text);
    }
    std::string operator()(const Budget&) const {
      return "rhythm control exceeds its bounded event/work admission";
    }
    std::string operator()(const Control& e) const {
      return fmt::format("{} control at tick {}: {}", sequencer::instruction_part_name(e.part),
                         e.tick, e.text);
    }
    std::string operator()(const Fretboard& e) const { return e.error.display(); }
    std::string operator()(const DrumKit& e) const { return e.error.display(); }
  };
  return std::visit(Visitor{}, value);
}

std::string fmt_rhythm_control_error(const RhythmControlError& error) { return error.display(); }

GenerationError rhythm_error_to_generation(const RhythmControlError& error) {
  return song_model_error(error.display());
}

base::Result<void, RhythmControlError> verify_rhythm_capture(const RhythmCapture& capture,
                                                             const Accompaniment& plan) {
  const sequencer::Song& song = capture.song;
  const bool same_clock =
      base::same_bits(song.tempo_bpm, plan.tempo_bpm) &&
      song.time_signature == plan.time_signature &&
      song.ticks_per_quarter == plan.ticks_per_quarter && song.length_ticks == plan.length_ticks;
  if (!same_clock) return source_error("captured rhythm clock differs from its plan");

  // Rebuilds the plan as it stood before the controls, with the captured events in place of the
  // performed ones, to show that the starting point was valid by itself. Stripping removes the
  // rhythm capture, which keeps this nested validation from calling back here.
  Accompaniment ordinary = strip_captured_plan(plan);
  ordinary.bass_events = capture.bass_events;
  ordinary.drum_events = capture.drum_events;
  if (auto valid = validate_accompaniment(ordinary); !valid) {
    return source_error(fmt_generation_error(valid.error()));
  }
  const PerformedRhythm performed = VL_TRY(prepare_section_source(capture));
  if (performed.bass_events != plan.bass_events || performed.drum_events != plan.drum_events) {
    return source_error("performed rhythm events differ from captured instructions");
  }
  return {};
}

base::Result<void, RhythmControlError> check_rhythm_capture_song(const RhythmCapture& capture,
                                                                 const sequencer::Song& song) {
  sequencer::Song current = song;
  // The schema number is levelled first so that it alone cannot cause a mismatch; everything else
  // in the song must be equal.
  current.schema_version = capture.song.schema_version;
  if (current != capture.song) {
    return source_error("captured rhythm harmony/sections/controls differ from current performed song");
  }
  VL_TRY(prepare_section_source(capture));
  return {};
}

base::Result<Accompaniment, RhythmControlError> capture_rhythm_controls(
    const Accompaniment& plan, const sequencer::Song& song, const RhythmSettings& settings) {
  PerformedRhythm performed = VL_TRY(prepare_rhythm_controls(song, plan, settings));
  Accompaniment captured = clone_accompaniment(plan);
  // Without a capture there is nothing to record, so the copy goes back with its events and schema
  // unchanged.
  if (!performed.capture) return captured;
  captured.bass_events = std::move(performed.bass_events);
  captured.drum_events = std::move(performed.drum_events);
  captured.rhythm_capture = std::move(performed.capture);
  // Has to follow the capture assignment, because the number is read from the captures now
  // present. With a keyboard only its base number changes.
  set_base_schema(captured, captured_plan_schema(captured));
  if (auto valid = validate_accompaniment(captured); !valid) {
    return source_error(fmt_generation_error(valid.error()));
  }
  return captured;
}

}  // namespace velloran::arranger
