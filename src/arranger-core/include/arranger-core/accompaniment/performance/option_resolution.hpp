#pragma once

// Default generation options, their resolution into the dynamics one run
// uses, the options of a sub-run, and their validation.

#include <cstdint>
#include <optional>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// A touch that shapes one sub-run: its touch value and an explicit fill byte.
struct TouchInput {
  std::optional<std::uint8_t> touch;
  std::optional<std::uint8_t> fill;  // fill level as a byte, /255

  friend bool operator==(const TouchInput&, const TouchInput&) = default;
};

GenerationOptions default_generation_options();

// Fills the resolved block when it is present; an absent block stays absent
// and nothing else changes.
GenerationOptions resolve_generation_dynamics(const GenerationOptions& options);

// The options of one sub-run: seed moved by `seed_offset`, intensity and
// fill shaped by the given touch, control entries cleared and every player
// scene marked present.
GenerationOptions derive_generation_options(const GenerationOptions& options,
                                            std::uint32_t seed_offset,
                                            std::uint8_t energy_mode, TouchInput touch);

// The first failure as an options error; on success the resolved options.
base::Result<GenerationOptions, GenerationError> validate_generation_options(
    const GenerationOptions& options);

}  // namespace velloran::arranger
