#pragma once

#include <cstdint>
#include <string>

namespace velloran::sequencer {

// A written meter. 6/8 and 3/4 are different meters: both numbers count.
struct TimeSignature {
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;

  // "TimeSignature { numerator: 7, denominator: 3 }", as error texts show it.
  std::string debug() const;

  friend bool operator==(const TimeSignature&, const TimeSignature&) = default;
};

// Numerator 1..=32 and a power-of-two denominator 1..=32.
bool time_signature_valid(TimeSignature meter);

}  // namespace velloran::sequencer
