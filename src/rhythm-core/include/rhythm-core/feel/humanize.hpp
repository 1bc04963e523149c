#pragma once

// Deterministic humanisation of timing and velocity: every event gets its
// own seeded noise, so the same seed and event always move the same way.

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace velloran::rhythm {

struct Humanize {
  std::uint64_t seed = 0;
  double amount = 0.0;  // 0..=1
  double spread = 0.0;  // ticks of timing spread at full amount

  friend bool operator==(const Humanize&, const Humanize&) = default;
};

// The numbering is the order in which new_humanize checks its inputs.
enum class HumanizeErrorKind : std::uint8_t {
  Amount = 0,
  Scale = 1,
  Resolution = 2,
};

struct HumanizeError {
  HumanizeErrorKind kind = HumanizeErrorKind::Amount;

  std::string display() const;
  friend bool operator==(const HumanizeError&, const HumanizeError&) = default;
};

// amount finite in 0..=1, scale finite in 0..=2, ticks_per_quarter nonzero;
// the spread is 1/80 of a quarter note at scale 1.
base::Result<Humanize, HumanizeError> new_humanize(std::uint64_t seed, std::uint64_t ticks_per_quarter,
                                                   float amount, float scale);

// Signed tick offset for the event with this index; 0 when locked.
std::int64_t humanize_timing_offset(const Humanize& humanize, std::uint64_t index, bool locked);

// The velocity moved by at most min(velocity >> (shift | 2), max_change),
// kept in 1..=127; a velocity of 0 (no note) stays 0.
std::uint8_t humanize_velocity(const Humanize& humanize, std::uint8_t velocity, std::uint8_t max_change,
                               std::uint64_t index, std::uint32_t tag, std::uint32_t shift);

}  // namespace velloran::rhythm
