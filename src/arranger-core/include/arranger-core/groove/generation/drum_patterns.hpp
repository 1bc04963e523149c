#pragma once

// The per-feel hit patterns of the family-style drum groove: which drums
// play on each step of a bar, and the time-keeping cymbal of each grid pulse.

#include <cstdint>
#include <optional>
#include <vector>

namespace velloran::arranger {

// Stroke codes a pattern hit can carry.
inline constexpr std::uint8_t kGrooveArticulationPlain = 0;
inline constexpr std::uint8_t kGrooveArticulationGhost = 1;
inline constexpr std::uint8_t kGrooveArticulationAccent = 2;

// One pattern hit, before it is timed. Packs into one 64-bit value: the
// velocity's bits, then voice, lane, articulation and accent bytes.
struct DrumHitSpec {
  float velocity = 0.0f;  // fraction of full scale
  std::uint8_t voice = 0;
  std::uint8_t lane = 0;  // copied into the timed hit for the later stages
  std::uint8_t articulation = kGrooveArticulationPlain;
  std::uint8_t accent = 0;

  friend bool operator==(const DrumHitSpec&, const DrumHitSpec&) = default;
};
static_assert(sizeof(DrumHitSpec) == 8);

// Closed hi-hat, open hi-hat and ride keep time; the meter grid lays them
// itself, so it strips them from the step patterns.
bool is_timekeeping_voice(std::uint8_t voice);

// The hits of one step of a feel's bar pattern (`index` mod 16, the triplet
// feel mod 12). `count` is the step count of the progress measure, read only
// by the build feel. Unknown feel codes play the neutral pattern.
std::vector<DrumHitSpec> drum_pattern_hits(std::uint8_t feel, std::uint64_t index,
                                           std::uint64_t count, std::uint8_t energy);

// The build pattern grows with progress through its section: past 55 % the
// hi-hat opens and toms join. Energy classes 3 and 4 open the hi-hat from the
// start.
std::vector<DrumHitSpec> post_rock_build_hits(std::uint64_t step, std::uint64_t progress_numerator,
                                              std::uint64_t progress_denominator,
                                              std::uint8_t energy);

// The time-keeping cymbal of grid pulse `pulse` (step index `step`), if the
// feel keeps time there.
std::optional<DrumHitSpec> timekeeping_hit(std::uint8_t feel, std::uint64_t pulse,
                                           std::uint64_t step, std::uint64_t progress_numerator,
                                           std::uint64_t progress_denominator, std::uint8_t energy);

}  // namespace velloran::arranger
