/*
 * Validates a groove feel before its ratio is used in arithmetic, and turns groove errors into
 * readable text.
 */
#include "rhythm-core/feel/groove_feel.hpp"

#include <cmath>

namespace velloran::rhythm {

std::string GrooveError::display() const {
  switch (kind) {
    case GrooveErrorKind::SwingRatio:
      return "swing ratio must be finite and in 1..=3";
    case GrooveErrorKind::TickResolution:
      return "tick resolution must be nonzero, represent the meter exactly, and fit mapped "
             "positions in u64";
    case GrooveErrorKind::BeatPosition:
      return "beat position must be finite";
    case GrooveErrorKind::Meter:
      return "meter must have 1..=32 units and a supported power-of-two denominator";
  }
  // Reached only by a kind that none of the cases names, so the caller still gets some text.
  return "unknown groove error";
}

std::string fmt_groove_error(const GrooveError& error) { return error.display(); }

base::Result<void, GrooveError> validate_groove_feel(GrooveFeel feel) {
  // The ratio matters to Swing alone, so other feels pass even if theirs is NaN or out of range.
  if (feel.code != GrooveFeelCode::Swing) return {};
  // Written so that NaN fails too.
  if (!(std::isfinite(feel.ratio) && feel.ratio >= kMinSwingRatio && feel.ratio <= kMaxSwingRatio)) {
    // Both limits are themselves valid ratios; anything outside them is reported, not clamped.
    return base::unexpected(GrooveError{GrooveErrorKind::SwingRatio});
  }
  return {};
}

}  // namespace velloran::rhythm
