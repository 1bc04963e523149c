#pragma once

// Played bass and drum controls: the ordinary parts become the captured
// source, the performed parts replace the plan's events, and the plan
// records how to perform them again. Every later check performs the capture
// again and must get the plan's events exactly.

#include <cstdint>
#include <string>
#include <variant>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

struct RhythmControlError {
  struct Source {
    std::string text;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Budget {
    friend bool operator==(const Budget&, const Budget&) = default;
  };
  struct Control {
    std::uint8_t part = 0;  // playback instruction part
    std::uint64_t tick = 0;
    std::string text;
    friend bool operator==(const Control&, const Control&) = default;
  };
  struct Fretboard {
    FretboardError error;
    friend bool operator==(const Fretboard&, const Fretboard&) = default;
  };
  struct DrumKit {
    DrumKitError error;
    friend bool operator==(const DrumKit&, const DrumKit&) = default;
  };

  using Value = std::variant<Source, Budget, Control, Fretboard, DrumKit>;
  Value value;

  static RhythmControlError source(std::string text) { return {Source{std::move(text)}}; }
  static RhythmControlError control(std::uint8_t part, std::uint64_t tick, std::string text) {
    return {Control{part, tick, std::move(text)}};
  }
  static RhythmControlError fretboard(FretboardError error) { return {Fretboard{std::move(error)}}; }
  static RhythmControlError drum_kit(DrumKitError error) { return {DrumKit{std::move(error)}}; }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const RhythmControlError&, const RhythmControlError&) = default;
};

std::string fmt_rhythm_control_error(const RhythmControlError& error);

// A rhythm failure as the validator reports it: a song-model error.
GenerationError rhythm_error_to_generation(const RhythmControlError& error);

// Performs the played bass and drum controls of `song` on the plan's parts.
// A plan the song has no such controls for comes back unchanged; otherwise
// the performed parts replace its events and it carries the capture.
base::Result<Accompaniment, RhythmControlError> capture_rhythm_controls(
    const Accompaniment& plan, const sequencer::Song& song, const RhythmSettings& settings);

// Checks the capture against the plan it belongs to and performs it again.
base::Result<void, RhythmControlError> verify_rhythm_capture(const RhythmCapture& capture,
                                                             const Accompaniment& plan);

// Checks the capture against the current performed song (its schema version
// aside) and performs it again.
base::Result<void, RhythmControlError> check_rhythm_capture_song(const RhythmCapture& capture,
                                                                 const sequencer::Song& song);

}  // namespace velloran::arranger
