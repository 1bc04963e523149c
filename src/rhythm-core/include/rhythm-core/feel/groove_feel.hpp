#pragma once

// The groove feel: how the two halves of every beat divide. Style engine
// settings store it as a code with a swing ratio; the groove operations read
// the same record.

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace velloran::rhythm {

// Stored codes; the numbering is part of the style data.
enum class GrooveFeelCode : std::uint8_t {
  Straight = 0,  // 1:1
  Swing = 1,     // ratio : 1
  Triplet = 2,   // 2:1
  None = 3,      // the style imposes no feel; the groove operations leave positions alone
};

inline constexpr float kMinSwingRatio = 1.0f;
inline constexpr float kMaxSwingRatio = 3.0f;

struct GrooveFeel {
  GrooveFeelCode code = GrooveFeelCode::Straight;
  // How much longer the first half of a beat is than the second. Read (and
  // validated) only for Swing; other codes carry whatever the style stored.
  float ratio = 0.0f;

  static constexpr GrooveFeel straight() { return {GrooveFeelCode::Straight, 0.0f}; }
  static constexpr GrooveFeel swing(float ratio) { return {GrooveFeelCode::Swing, ratio}; }
  static constexpr GrooveFeel triplet() { return {GrooveFeelCode::Triplet, 0.0f}; }
  static constexpr GrooveFeel none() { return {GrooveFeelCode::None, 0.0f}; }

  friend bool operator==(const GrooveFeel&, const GrooveFeel&) = default;
};

// The numbering (0..=3) is what callers and messages refer to.
enum class GrooveErrorKind : std::uint8_t {
  SwingRatio = 0,
  TickResolution = 1,
  BeatPosition = 2,
  Meter = 3,
};

struct GrooveError {
  GrooveErrorKind kind = GrooveErrorKind::SwingRatio;

  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  std::string display() const;

  friend bool operator==(const GrooveError&, const GrooveError&) = default;
};

std::string fmt_groove_error(const GrooveError& error);

// A swing feel needs a finite ratio in 1..=3; every other code passes
// whatever its ratio.
base::Result<void, GrooveError> validate_groove_feel(GrooveFeel feel);

}  // namespace velloran::rhythm
