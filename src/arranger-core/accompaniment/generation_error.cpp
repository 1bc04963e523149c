/*
 * Turns generation failures into readable text. Song errors are first folded into GenerationError,
 * whose display() then visits the alternative it holds. Alternatives that carry text get a prefix
 * naming the problem, while style, bass line and drum errors supply their whole message
 * themselves.
 */
#include "arranger-core/accompaniment/generation_error.hpp"

#include <fmt/format.h>

namespace velloran::arranger {

std::string DrumGenerationError::display() const {
  switch (kind) {
    case DrumGenerationErrorKind::InvalidTiming: return "invalid drum timing";
    case DrumGenerationErrorKind::NoEvents: return "no drum events generated";
    case DrumGenerationErrorKind::InvalidInput:
      return fmt::format("invalid drum input: {}", message);
  }
  // A kind that matches no case ends up with the timing text.
  return "invalid drum timing";
}

std::string fmt_drum_generation_error(const DrumGenerationError& error) {
  return error.display();
}

GenerationError GenerationError::from_song(const sequencer::SongError& error) {
  switch (error.kind) {
    case sequencer::SongErrorKind::Model: return song_model(error.message);
    case sequencer::SongErrorKind::Chord: return invalid_chord(error.message);
  }
  // A kind that matches no case is passed on as a song model error, so its message is kept.
  return song_model(error.message);
}

std::string GenerationError::display() const {
  // std::visit needs a call operator that accepts each alternative of value, so a newly added
  // alternative without one stops the build here.
  struct Visitor {
    std::string operator()(const SongModel& e) const {
      return fmt::format("invalid song model: {}", e.text);
    }
    std::string operator()(const InvalidChord& e) const {
      return fmt::format("invalid chord: {}", e.text);
    }
    std::string operator()(const Options& e) const {
      return fmt::format("invalid generation options: {}", e.text);
    }
    std::string operator()(const LockedAccompaniment& e) const {
      return fmt::format("locked accompaniment is incompatible: {}", e.text);
    }
    std::string operator()(const Style& e) const { return e.error.display(); }
    std::string operator()(const BassLine& e) const { return e.error.display(); }
    std::string operator()(const Drum& e) const { return e.error.display(); }
  };
  return std::visit(Visitor{}, value);
}

std::string fmt_generation_error(const GenerationError& error) { return error.display(); }

}  // namespace velloran::arranger
