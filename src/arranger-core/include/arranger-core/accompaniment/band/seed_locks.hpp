#pragma once

// The seeds of the sampled bass and drum voices: fresh ones come from the
// options; a locked track keeps the seed its previous plan played with, as
// long as the clock and the source it was made for are unchanged.

#include <cstdint>
#include <optional>
#include <string_view>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxSeededSections = 512;

// seed + bass_variation and seed + drum_variation, wrapping.
SeedPair fresh_sampled_seeds(const GenerationOptions& options);

// A locked track takes the previous seed, which must then be given.
base::Result<SeedPair, GenerationError> resolve_seed_lock(SeedPair fresh, bool lock_bass,
                                                          bool lock_drums,
                                                          std::optional<SeedPair> previous);

// Writes the plan's seeds and its schema; on failure the plan is unchanged.
base::Result<void, GenerationError> capture_sampled_seeds(Accompaniment& plan,
                                                          const Accompaniment* previous);

// The seeds the player uses for one section.
SeedPair section_sampled_seeds(const Accompaniment& plan, std::string_view section);

base::Result<void, GenerationError> check_captured_sampled_seeds(const Accompaniment& plan);

}  // namespace velloran::arranger
