/*
 * Computes the velocity of one struck string from its stroke, its place in the sweep and the
 * player options. A base level gets a small seeded variation, is reshaped by the touch mode, then
 * scaled by intensity and limited to 1-127.
 */
#include "arranger-core/strum/planner/catalog/score/touch.hpp"

#include <algorithm>
#include <cmath>

#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint64_t kTopModeTouchKey = 0x23ab1a2b000000ULL;
constexpr std::uint64_t kTouchKey = 0x23ab192b000000ULL;

// Yields 0 when the span has no pitches set.
std::uint8_t highest_pitch(const HarmonicSpan& span) {
  std::uint8_t highest = 0;
  for (const std::optional<std::uint8_t>& pitch : span.pitches) {
    if (pitch.has_value()) highest = std::max(highest, *pitch);
  }
  return highest;
}

}  // namespace

std::uint8_t catalog_touch_velocity(const VoicingContext& context, const HarmonicSpan& span,
                                    const AuthoredRole& stroke, const StruckStringTouch& string) {
  const GuitarPlannerOptions& options = context.options;
  const bool up = stroke.up_flag != 0;
  const bool anchored = stroke.anchored != 0;
  const double index = string.position_in_stroke;
  // Mixing string and onset gives the strings of one stroke different draws.
  const std::uint64_t draw_index = std::uint64_t{string.string_index} ^ string.onset_tick;

  double u = 0.0;
  if (options.playing_mode == 6 || options.playing_mode == 7) {
    // The first match wins: a stroke on the span start outranks an anchored one, and direction
    // counts only after both.
    double base = stroke.tick == span.start_tick ? 102.0 : anchored ? 91.0 : up ? 69.0 : 78.0;
    if (options.playing_mode == 7) {
      if (string.pitch > 48) {
        if (string.pitch == highest_pitch(span)) {
          base += 9.0;
        } else if (!anchored) {
          base -= 4.0;
        }
      } else {
        base -= 9.0;
      }
    } else {
      base -= up ? index * 3.0 : index * 2.2;
      if (string.pitch < 49) base -= 4.0;
    }
    const double uniform = catalog_uniform(options.seed ^ kTopModeTouchKey, draw_index);
    u = base + (uniform - 0.5) * (stroke.kind == 1 ? 8.0 : 5.0);
  } else {
    const double uniform = catalog_uniform(options.seed ^ kTouchKey, draw_index);
    // An anchored string at index 2 with a uniform value of 0.5 gives 93.
    u = (anchored ? 96.0 : 76.0) + (uniform - 0.5) * 6.0 - 1.5 * index;
  }

  switch (options.touch_mode) {
    case 1: u = u * (up ? 0.73 : 0.81) - 1.7 * index; break;
    case 2:
      if (up) {
        u *= 0.91;
      } else {
        u += (string.position_in_stroke == 0 || anchored) ? 15.0 : 7.0;
      }
      break;
    case 3: u += anchored ? 7.0 : -6.0; break;
    default: break;
  }

  // Intensity 0 still leaves 45 percent. At 0.5 the factor is 0.725, which turns 93 into 67.
  const double scale = 0.45 + 0.55 * static_cast<double>(options.intensity);
  const double velocity = std::round(u * scale);
  // The floor is 1 because a MIDI note-on with velocity 0 means note-off.
  return static_cast<std::uint8_t>(std::clamp(velocity, 1.0, 127.0));
}

}  // namespace velloran::arranger
