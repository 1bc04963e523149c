/*
 * Plans the ticks where drum fills end. Each section longer than one tick is walked in four-bar
 * steps from its start, a seeded draw decides which inner points get a fill, and the section's end
 * is then added. Results follow section order, and the same inputs give the same plan.
 */
#include "rhythm-core/clock/fill_schedule.hpp"

#include <algorithm>
#include <limits>

#include "rhythm-core/feel/seeded_noise.hpp"

namespace velloran::rhythm {

std::vector<FillEnd> schedule_fill_ends(const sequencer::Song& song, float fill_probability, float fill_level,
                                        std::uint64_t seed) {
  std::vector<FillEnd> ends;
  // Written so that a NaN level plans nothing either.
  if (!(fill_level > 0.0f) || song.sections.empty()) return ends;

  const sequencer::TimeSignature meter = song.time_signature;
  // A validated song never has a zero denominator; a broken one must not
  // divide by zero here.
  const std::uint64_t denominator = std::max<std::uint64_t>(meter.denominator, 1);
  // In 4/4 at 480 ticks per quarter a bar is 1920 ticks, so the step below is 7680.
  const std::uint64_t bar = std::uint64_t{meter.numerator} * song.ticks_per_quarter * 4 / denominator;
  const std::uint64_t step = std::max<std::uint64_t>(4 * bar, 1);
  const double level = fill_level;
  const double probability = fill_probability;

  for (std::size_t index = 0; index < song.sections.size(); ++index) {
    const sequencer::SongSection& section = song.sections[index];
    // The first test guards the subtraction, which would wrap for a reversed section.
    if (section.end_tick <= section.start_tick || section.end_tick - section.start_tick <= 1) continue;
    std::uint64_t m = section.start_tick;
    // Stops before m + step could wrap around and loop forever.
    while (m <= std::numeric_limits<std::uint64_t>::max() - step) {
      m += step;
      if (m >= section.end_tick) break;
      if (probability > 0.0) {
        const double u = seeded_uniform(seed, m, kTagFill);
        // A higher probability or draw lowers the level needed. With probability 0.8 and u = 0.5
        // the threshold is 0.6, so level 0.7 gets a fill and 0.5 does not.
        if (level >= 1.0 - (0.25 + 0.5 * u) * probability) ends.push_back({index, m});
      }
    }
    // Added whatever the probability is.
    ends.push_back({index, section.end_tick});
  }
  return ends;
}

}  // namespace velloran::rhythm
