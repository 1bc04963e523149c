/*
 * Moves times between straight and swung feel by stretching the first half of each unit and
 * squeezing the second, while unit boundaries stay put. Ticks are mapped with exact integer ratios
 * and then rounded; positions use doubles and can also be mapped back. The public mappings
 * validate the feel before using its ratio, and those that take a meter return compound meters
 * unchanged. Both paths must describe the same split, so a change to first_half_units needs a
 * matching one in groove_first_half_share.
 */
#include "rhythm-core/feel/groove.hpp"

#include <cmath>
#include <limits>

namespace velloran::rhythm {
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kStraightHalf = 1'000'000;

base::Unexpected<GrooveError> fail(GrooveErrorKind kind) { return base::unexpected(GrooveError{kind}); }

// The first half of a beat against a second half of 1 000 000, so that the
// tick mapping is an exact ratio. The ratio is validated before this runs.
std::uint64_t first_half_units(GrooveFeel feel) {
  switch (feel.code) {
    case GrooveFeelCode::Swing:
      // A ratio of 1.5 gives 1500000 units; digits beyond the sixth decimal are rounded away.
      return static_cast<std::uint64_t>(std::round(static_cast<double>(feel.ratio) * 1'000'000.0));
    case GrooveFeelCode::Triplet:
      return 2'000'000;
    case GrooveFeelCode::Straight:
    case GrooveFeelCode::None:
      break;
  }
  return kStraightHalf;
}

base::Result<void, GrooveError> check_meter(sequencer::TimeSignature meter) {
  if (!sequencer::time_signature_valid(meter)) return fail(GrooveErrorKind::Meter);
  return {};
}

base::Result<void, GrooveError> check_position(double position) {
  if (!std::isfinite(position)) return fail(GrooveErrorKind::BeatPosition);
  return {};
}

double swing_fraction(double share, double f) {
  return f <= 0.5 ? 2.0 * f * share : share + (f - 0.5) * 2.0 * (1.0 - share);
}

// The inverse of swing_fraction: with share 2/3, 5/6 goes back to 0.75. The share must lie
// strictly between 0 and 1, or one of the divisions is by zero.
double unswing_fraction(double share, double f) {
  return f <= share ? f / (2.0 * share) : 0.5 + (f - share) / (2.0 * (1.0 - share));
}

}  // namespace

bool is_compound_meter(sequencer::TimeSignature meter) {
  // Accepts 6/8, 9/8 and 12/8, and also 3/8, but not 3/4, whose denominator is too small.
  return meter.denominator >= 8 && meter.numerator >= 3 && meter.numerator % 3 == 0;
}

double groove_first_half_share(GrooveFeel feel) {
  switch (feel.code) {
    case GrooveFeelCode::Swing: {
      const double r = feel.ratio;
      // Ratio 1 gives 0.5, which is straight, and ratio 2 gives 2/3, the same as Triplet.
      return r / (1.0 + r);
    }
    case GrooveFeelCode::Triplet:
      return 2.0 / 3.0;
    case GrooveFeelCode::Straight:
    case GrooveFeelCode::None:
      break;
  }
  return 0.5;
}

base::Result<std::uint64_t, GrooveError> groove_offset_at(GrooveFeel feel, std::uint64_t tick,
                                                          std::uint64_t unit_ticks) {
  VL_TRY(validate_groove_feel(feel));
  if (unit_ticks == 0) return fail(GrooveErrorKind::TickResolution);
  const std::uint64_t o = tick % unit_ticks;
  const u128 h = first_half_units(feel);
  const u128 d = h + kStraightHalf;
  const u128 u = unit_ticks;
  // Doubling the offset lets it be compared with the middle of an odd unit without a fraction. The
  // products can exceed 64 bits, hence the wide type.
  const u128 twice_o = u128{o} * 2;
  // Triplet feel with a unit of 480: offset 240 gives 480 * 2000000 / 3000000 = 320, and offset
  // 360 gives 400.
  const u128 numerator = twice_o <= u ? twice_o * h : (twice_o - u) * kStraightHalf + u * h;
  // numerator / d rounded half up, exactly.
  u128 offset = (2 * numerator + d) / (2 * d);
  // Rounding can reach the next unit: at ratio 3 and unit 480, offset 479 maps to 479.5 and rounds
  // to 480. The cap keeps it at 479.
  if (offset > u - 1) offset = u - 1;
  const std::uint64_t unit_start = tick - o;
  const auto offset64 = static_cast<std::uint64_t>(offset);
  // Saturates at the largest tick instead of wrapping to a small one.
  if (offset64 > kU64Max - unit_start) return kU64Max;
  return unit_start + offset64;
}

base::Result<std::uint64_t, GrooveError> apply_groove_to_tick(GrooveFeel feel, std::uint64_t tick,
                                                              std::uint64_t ticks_per_quarter,
                                                              sequencer::TimeSignature meter) {
  VL_TRY(validate_groove_feel(feel));
  VL_TRY(check_meter(meter));
  // The upper bound makes the multiplication by four below fit in 64 bits.
  if (ticks_per_quarter == 0 || ticks_per_quarter > kU64Max / 4) return fail(GrooveErrorKind::TickResolution);
  const std::uint64_t quarter_times_four = ticks_per_quarter * 4;
  // A unit must be a whole number of ticks. At 480 per quarter an eighth is 1920 / 8 = 240, but at
  // 1 per quarter it would be half a tick and is refused, even in a compound meter.
  if (quarter_times_four % meter.denominator != 0) return fail(GrooveErrorKind::TickResolution);
  const std::uint64_t unit = quarter_times_four / meter.denominator;
  if (is_compound_meter(meter)) return tick;
  const std::uint64_t m = tick % unit;
  // Only the remainder within the unit is passed, so the result is itself an offset and cannot hit
  // the saturation there. Overflow is caught below as an error instead.
  const std::uint64_t offset = VL_TRY(groove_offset_at(feel, m, unit));
  const std::uint64_t unit_start = tick - m;
  if (offset > kU64Max - unit_start) return fail(GrooveErrorKind::TickResolution);
  return unit_start + offset;
}

base::Result<double, GrooveError> swing_position(GrooveFeel feel, double beats) {
  VL_TRY(validate_groove_feel(feel));
  VL_TRY(check_position(beats));
  // Rounding down, not toward zero, keeps the fraction in range for negative positions: -0.25
  // becomes -1 plus 0.75.
  const double c = std::floor(beats);
  return c + swing_fraction(groove_first_half_share(feel), beats - c);
}

base::Result<double, GrooveError> unswing_position(GrooveFeel feel, double beats) {
  VL_TRY(validate_groove_feel(feel));
  VL_TRY(check_position(beats));
  const double c = std::floor(beats);
  return c + unswing_fraction(groove_first_half_share(feel), beats - c);
}

base::Result<double, GrooveError> swing_tick_position(GrooveFeel feel, sequencer::TimeSignature meter,
                                                      SwingDirection direction, double quarters) {
  VL_TRY(validate_groove_feel(feel));
  VL_TRY(check_meter(meter));
  VL_TRY(check_position(quarters));
  if (is_compound_meter(meter)) return quarters;
  const double bar = static_cast<double>(meter.numerator) * 4.0 / static_cast<double>(meter.denominator);
  const double unit = 4.0 / static_cast<double>(meter.denominator);
  // Swing is applied to units counted from the bar's start. In 4/4 with triplet feel, 5.5 quarters
  // lies 1.5 units into the bar at 4, which maps to 1.667 and returns 5.667.
  const double bar_start = std::floor(quarters / bar) * bar;
  const double t = (quarters - bar_start) / unit;
  const double mapped = VL_TRY(direction == SwingDirection::ToSwung ? swing_position(feel, t)
                                                                    : unswing_position(feel, t));
  return bar_start + unit * mapped;
}

}  // namespace velloran::rhythm
