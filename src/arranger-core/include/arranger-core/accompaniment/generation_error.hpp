/*
 * Carries a failure as one value: a stage wraps its own error with a named factory, and callers up
 * the line test its kind or turn it into text. Drum failures have a small record of their own,
 * which travels whole inside the common type, as the bass and style errors do. Each kind is a
 * distinct struct even where it holds only a string, so the kind survives beside the text.
 */
#pragma once

// The one error type of every generator stage. Lower errors travel inside it
// unchanged; the generator entry turns it into a line of text for the user.

#include <cstdint>
#include <string>
#include <variant>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/style/assembly/style_registry_error.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

enum class DrumGenerationErrorKind : std::uint8_t { InvalidTiming, NoEvents, InvalidInput };

struct DrumGenerationError {
  DrumGenerationErrorKind kind = DrumGenerationErrorKind::InvalidTiming;
  // The other two factories leave this empty, and equality compares it along with the kind.
  std::string message;  // InvalidInput only

  static DrumGenerationError invalid_timing() { return {DrumGenerationErrorKind::InvalidTiming, {}}; }
  static DrumGenerationError no_events() { return {DrumGenerationErrorKind::NoEvents, {}}; }
  static DrumGenerationError invalid_input(std::string message) {
    return {DrumGenerationErrorKind::InvalidInput, std::move(message)};
  }

  std::string display() const;

  friend bool operator==(const DrumGenerationError&, const DrumGenerationError&) = default;
};

std::string fmt_drum_generation_error(const DrumGenerationError& error);

// Stays an aggregate: the factories return a braced alternative that initialises the variant
// directly, so declaring a constructor here would change how those returns resolve.
struct GenerationError {
  struct SongModel {
    std::string text;
    friend bool operator==(const SongModel&, const SongModel&) = default;
  };
  struct InvalidChord {
    std::string text;
    friend bool operator==(const InvalidChord&, const InvalidChord&) = default;
  };
  struct Options {
    std::string text;
    friend bool operator==(const Options&, const Options&) = default;
  };
  struct LockedAccompaniment {
    std::string text;
    friend bool operator==(const LockedAccompaniment&, const LockedAccompaniment&) = default;
  };
  struct Style {
    StyleRegistryError error;
    friend bool operator==(const Style&, const Style&) = default;
  };
  // Inside this struct the name hides the namespace's BassLine, the composed line of notes.
  struct BassLine {
    BassError error;
    friend bool operator==(const BassLine&, const BassLine&) = default;
  };
  struct Drum {
    DrumGenerationError error;
    friend bool operator==(const Drum&, const Drum&) = default;
  };

  using Value =
      std::variant<SongModel, InvalidChord, Options, LockedAccompaniment, Style, BassLine, Drum>;
  // Default construction picks the first alternative, a SongModel with empty text, so a default
  // value already reads as an error and the list's order matters.
  Value value;

  static GenerationError song_model(std::string text) { return {SongModel{std::move(text)}}; }
  static GenerationError invalid_chord(std::string text) { return {InvalidChord{std::move(text)}}; }
  static GenerationError options(std::string text) { return {Options{std::move(text)}}; }
  static GenerationError locked_accompaniment(std::string text) {
    return {LockedAccompaniment{std::move(text)}};
  }
  static GenerationError style(StyleRegistryError error) { return {Style{std::move(error)}}; }
  static GenerationError bass_line(BassError error) { return {BassLine{std::move(error)}}; }
  static GenerationError drum(DrumGenerationError error) { return {Drum{std::move(error)}}; }
  // The song's own error keeps its variant and its text.
  static GenerationError from_song(const sequencer::SongError& error);

  template <class V>
  bool is() const {
    // V must appear exactly once in Value or this does not compile; a new kind has to join that
    // list first.
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  // The alternative is compared before its content: invalid_chord("x") and options("x") differ
  // despite equal text.
  friend bool operator==(const GenerationError&, const GenerationError&) = default;
};

std::string fmt_generation_error(const GenerationError& error);

}  // namespace velloran::arranger
