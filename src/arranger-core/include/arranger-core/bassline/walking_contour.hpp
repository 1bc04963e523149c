#pragma once

// The walking contour: an exact shortest-path re-voicing of a bass line
// inside a register, each note limited to its allowed pitch classes, with
// bounded leaps and approach notes that resolve by a step.

#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxWalkingContourNotes = 65536;
inline constexpr std::uint16_t kAllPitchClasses = 0x0FFF;

// Bit c of a mask allows pitch class c.
constexpr std::uint16_t pitch_class_mask(std::uint8_t pitch_class) {
  return static_cast<std::uint16_t>(1u << (pitch_class % 12));
}

// `approach[j]` marks note j as an approach into note j + 1: it may take any
// class and must move on by one or two semitones. Any malformed input, and
// a line that cannot be voiced, is NoBassPosition.
base::Result<std::vector<std::uint8_t>, BassError> walking_contour(
    std::span<const std::uint8_t> written, std::span<const std::uint16_t> allowed,
    const std::vector<bool>& approach, std::uint8_t low, std::uint8_t high);

}  // namespace velloran::arranger
