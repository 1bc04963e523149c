/*
 * Prints a meter for messages and holds the one rule for which meters are allowed.
 */
#include "sequencer-core/model/time_signature.hpp"

#include "base/text.hpp"

namespace velloran::sequencer {

std::string TimeSignature::debug() const {
  return base::DebugStruct("TimeSignature")
      .field("numerator", numerator)
      .field("denominator", denominator)
      .finish();
}

bool time_signature_valid(TimeSignature meter) {
  if (meter.numerator < 1 || meter.numerator > 32) return false;
  // Listing the powers of two also refuses 0, which bar-length arithmetic would divide by.
  switch (meter.denominator) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
      return true;
    default:
      return false;
  }
}

}  // namespace velloran::sequencer
