/*
 * Adds small, repeatable variations to note timing and velocity. new_humanize checks the settings
 * and works out the timing spread in ticks; the other functions scale seeded noise by it or by a
 * velocity limit. Each draw depends only on the seed, index and tag, so notes can be handled in
 * any order with the same result. An amount of 0 turns both effects off.
 */
#include "rhythm-core/feel/humanize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rhythm-core/feel/seeded_noise.hpp"

namespace velloran::rhythm {
namespace {

bool finite_in(float value, float low, float high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// Rounds half away from zero and saturates; NaN gives 0.
std::int64_t round_to_i64(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // This limit is exact as a double, while the largest 64-bit integer is not. Values at or beyond
  // it must be caught here, because converting them would be undefined.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::string HumanizeError::display() const {
  switch (kind) {
    case HumanizeErrorKind::Amount:
      return "humanize amount must be finite and in 0..=1";
    case HumanizeErrorKind::Scale:
      return "humanize scale must be finite and in 0..=2";
    case HumanizeErrorKind::Resolution:
      return "humanize tick resolution must be nonzero";
  }
  return "unknown humanize error";
}

base::Result<Humanize, HumanizeError> new_humanize(std::uint64_t seed, std::uint64_t ticks_per_quarter,
                                                   float amount, float scale) {
  if (!finite_in(amount, 0.0f, 1.0f)) return base::unexpected(HumanizeError{HumanizeErrorKind::Amount});
  if (!finite_in(scale, 0.0f, 2.0f)) return base::unexpected(HumanizeError{HumanizeErrorKind::Scale});
  if (ticks_per_quarter == 0) return base::unexpected(HumanizeError{HumanizeErrorKind::Resolution});
  // Scale 1 at 480 ticks per quarter gives a spread of 6, so with amount 1 a note moves by at most
  // 6 ticks either way.
  const double spread = static_cast<double>(scale) * static_cast<double>(ticks_per_quarter) * 0.0125;
  return Humanize{seed, static_cast<double>(amount), spread};
}

std::int64_t humanize_timing_offset(const Humanize& humanize, std::uint64_t index, bool locked) {
  if (locked || humanize.amount == 0.0) return 0;
  const double noise = seeded_noise(humanize.seed, index, kTagTime);
  return round_to_i64(noise * humanize.spread * humanize.amount);
}

std::uint8_t humanize_velocity(const Humanize& humanize, std::uint8_t velocity, std::uint8_t max_change,
                               std::uint64_t index, std::uint32_t tag, std::uint32_t shift) {
  // Zero must stay zero: the final clamp would otherwise raise it to 1 and turn a silent note into
  // a sounding one.
  if (velocity == 0) return 0;
  if (humanize.amount == 0.0) return velocity;
  // Setting this bit makes the shift at least 2, so the change is limited to a quarter of the
  // velocity or less. Shift 0 becomes 2 and shift 1 becomes 3.
  const std::uint32_t bits = shift | 2u;
  // Shifting a byte by 8 or more leaves nothing (and the language leaves wide
  // shifts undefined).
  const std::uint32_t shifted = bits >= 8 ? 0u : std::uint32_t{velocity} >> bits;
  // Velocity 100 shifted by 2 gives 25, and a max_change of 10 lowers that to 10. Velocities below
  // 4 get a limit of 0 and no change from the noise.
  const std::uint32_t limit = std::min<std::uint32_t>(shifted, max_change);
  // Mixing in the caller's tag lets different tags draw different noise for the same index.
  const double noise = seeded_noise(humanize.seed, index, tag ^ kTagVelo);
  const std::int64_t delta =
      std::clamp<std::int64_t>(round_to_i64(noise * static_cast<double>(limit) * humanize.amount), -32768, 32767);
  // The lower bound of 1 keeps a sounding note from being reduced to silence.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{velocity} + delta, 1, 127));
}

}  // namespace velloran::rhythm
