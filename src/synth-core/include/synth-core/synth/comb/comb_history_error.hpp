#pragma once

// Refusal of a comb resonator's delay history that cannot be sized.

#include <cstdint>
#include <string_view>

namespace velloran::synth {

enum class CombHistoryError : std::uint8_t {
  RateOutOfRange,     // rate not finite or outside 8000..=1536000 Hz
  MinimumOutOfRange,  // minimum frequency outside 20..=1000 Hz
  CapacityOverflow,   // ceil(rate / minimum) + 4 samples, or its bytes, overflow
};

constexpr std::string_view display(CombHistoryError error) {
  switch (error) {
    case CombHistoryError::RateOutOfRange: return "comb sample rate must be finite and in 8000..=1536000 Hz";
    case CombHistoryError::MinimumOutOfRange: return "comb construction minimum must be in 20..=1000 Hz";
    case CombHistoryError::CapacityOverflow: return "comb history capacity or byte count exceeds addressable memory";
  }
  return {};
}

}  // namespace velloran::synth
