#pragma once

// The one gate every plan passes: the record must be consistent in itself
// (schema against the parts present, clock, events inside the timeline and
// their sections, captured style) and its captures must still hold. The
// first inconsistency found, in a fixed order, is the error.

#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxArrangementSections = 512;
inline constexpr std::size_t kMaxOccurrenceTextChars = 256;
inline constexpr std::uint16_t kMaxOccurrenceTag = 31;

base::Result<void, GenerationError> validate_accompaniment(const Accompaniment& plan);

// The section arrangement of a plan that has one: occurrences, their
// settings and the events inside them.
base::Result<void, GenerationError> check_section_arrangement(const Accompaniment& plan);

GenerationError song_model_error(std::string text);

template <class T>
base::Result<T, GenerationError> instruction_error_to_generation(
    base::Result<T, sequencer::PlaybackInstructionError> result) {
  if (!result) return base::unexpected(song_model_error(result.error().display()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace velloran::arranger
