/*
 * Breaks a written meter into one or two simpler measures that together fill exactly one written
 * bar. compose_chart_meter checks the revision, the meter, the tick resolution and the pulse,
 * settles the grouping of fives and sevens, and then lays the measures end to end through
 * MeasureBuilder. Every refusal comes back as a ChartMeterError.
 */
#include "sequencer-core/timing/chart_meter.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include <fmt/format.h>

namespace velloran::sequencer {
namespace {

using Error = ChartMeterError;

template <class V>
base::Unexpected<Error> fail(V variant) {
  return base::unexpected(Error{std::move(variant)});
}

// The written meters of policy revision 1.
constexpr std::array<TimeSignature, 14> kPolicyMeters{{
    {2, 2}, {2, 4}, {3, 2}, {3, 4}, {3, 8}, {4, 4}, {5, 4},
    {5, 8}, {6, 4}, {6, 8}, {7, 4}, {7, 8}, {9, 8}, {12, 8},
}};

// Even eighths play everything but 9/8. Other pulses refuse meters in eighths unless the numerator
// is 6, 9 or 12, so 7/8 needs even eighths.
bool pulse_plays(TimeSignature meter, BeatGrouping pulse) {
  if (pulse == BeatGrouping::EvenEighths) return meter != TimeSignature{9, 8};
  return meter.denominator != 8 || meter.numerator == 6 || meter.numerator == 9 ||
         meter.numerator == 12;
}

bool same_groups(std::span<const std::uint8_t> groups, std::array<std::uint8_t, 2> expected) {
  // Also compares the sizes, so a list of one or three groups never matches.
  return std::ranges::equal(groups, expected);
}

// Each measure starts where the previous one ended, so add must be called in playing order.
class MeasureBuilder {
 public:
  explicit MeasureBuilder(std::uint64_t q) : q_(q) {}

  // The length is the room taken in the written bar, while bar_ticks is the nominal bar of the
  // given meter, and they can differ. At q = 960 a 9/8 bar takes 4320 ticks but is composed as 3/4
  // with a bar of 2880.
  void add(std::uint64_t length, TimeSignature meter) {
    measures_.push_back(ChartMeterMeasure{
        .start_tick = offset_,
        .end_tick = offset_ + length,
        .bar_ticks = meter.numerator * q_ * 4 / meter.denominator,
        .meter = meter,
    });
    offset_ += length;
  }

  std::vector<ChartMeterMeasure> take() { return std::move(measures_); }

 private:
  std::uint64_t q_;
  std::uint64_t offset_ = 0;
  std::vector<ChartMeterMeasure> measures_;
};

}  // namespace

std::string ChartMeterError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using V = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<V, UnsupportedRevision>) {
          return fmt::format("unsupported published chart-meter revision {}", e.revision);
        } else if constexpr (std::is_same_v<V, OutsidePolicy>) {
          return fmt::format(
              "this written meter is outside the published fourteen-meter policy: {}",
              e.meter.debug());
        } else if constexpr (std::is_same_v<V, PulseCannotPlay>) {
          return fmt::format("the declared style pulse {} cannot play written meter {}",
                             beat_grouping_name(e.pulse), e.meter.debug());
        } else if constexpr (std::is_same_v<V, GroupingNotAllowed>) {
          return "authored grouping is not an allowed division of this written meter";
        } else if constexpr (std::is_same_v<V, InexactResolution>) {
          return "tick resolution cannot represent this written meter exactly";
        } else if constexpr (std::is_same_v<V, TickOutsideMeasure>) {
          return fmt::format("tick {} is outside the prepared composition measure of {} ticks",
                             e.tick, e.measure_ticks);
        } else if constexpr (std::is_same_v<V, TickOffGrid>) {
          return fmt::format("composition tick {} is not exact on the written tick grid", e.tick);
        } else if constexpr (std::is_same_v<V, EmptySpan>) {
          return "composition span is empty or reversed";
        } else {
          static_assert(std::is_same_v<V, CollapsedSpan>);
          return "composition span collapses on the chosen written tick grid";
        }
      },
      value);
}

std::string fmt_chart_meter_error(const ChartMeterError& error) { return error.display(); }

base::Result<ChartMeter, ChartMeterError> compose_chart_meter(
    std::uint8_t numerator, std::uint8_t denominator, std::uint16_t ticks_per_quarter,
    std::span<const std::uint8_t> groups, std::uint32_t revision, BeatGrouping pulse) {
  if (revision != kChartMeterRevision) return fail(Error::UnsupportedRevision{revision});
  const TimeSignature meter{numerator, denominator};
  if (std::ranges::find(kPolicyMeters, meter) == kPolicyMeters.end()) {
    return fail(Error::OutsidePolicy{meter});
  }
  const std::uint64_t q = ticks_per_quarter;
  // The policy check above has ruled out a zero denominator. For eighths, q = 25 gives 100, which
  // 8 doesn't divide, while q = 26 gives exactly 13 ticks per eighth.
  if (q == 0 || (q * 4) % denominator != 0) return fail(Error::InexactResolution{});
  const std::uint64_t u = q * 4 / denominator;
  if (!pulse_plays(meter, pulse)) return fail(Error::PulseCannotPlay{meter, pulse});

  std::vector<std::uint8_t> chosen;
  // Only fives and sevens can be grouped: 3+2 or 4+3 by default, or the same pair reversed. Other
  // meters accept no groups, even ones that add up.
  if (numerator == 5 || numerator == 7) {
    const std::array<std::uint8_t, 2> fallback =
        numerator == 5 ? std::array<std::uint8_t, 2>{3, 2} : std::array<std::uint8_t, 2>{4, 3};
    const std::array<std::uint8_t, 2> other{fallback[1], fallback[0]};
    if (groups.empty()) {
      chosen.assign(fallback.begin(), fallback.end());
    } else if (same_groups(groups, fallback) || same_groups(groups, other)) {
      chosen.assign(groups.begin(), groups.end());
    } else {
      return fail(Error::GroupingNotAllowed{});
    }
  } else if (!groups.empty()) {
    return fail(Error::GroupingNotAllowed{});
  }

  const bool triplet = pulse == BeatGrouping::Triplet;
  MeasureBuilder measures(q);
  // Denominators stay below 100, so the key is unique: 12/8 becomes 1208.
  switch (numerator * 100 + denominator) {
    case 202:  // 2/2
    case 404:  // 4/4
      measures.add(4 * q, {4, 4});
      break;
    case 204:  // 2/4
      measures.add(2 * q, {2, 4});
      break;
    case 302:  // 3/2
    case 604:  // 6/4
      // 3/2 and 6/4 both last six quarters, hence two 3/4 measures.
      measures.add(3 * q, {3, 4});
      measures.add(3 * q, {3, 4});
      break;
    case 304:  // 3/4
      measures.add(3 * q, {3, 4});
      break;
    case 308:  // 3/8
      measures.add(3 * u, {3, 8});
      break;
    case 504:  // 5/4
    case 704:  // 7/4
      // 5/4 grouped 3+2 at q = 960 gives 3/4 at 0..2880 and 2/4 at 2880..4800.
      for (std::uint8_t g : chosen) measures.add(g * q, {g, 4});
      break;
    case 508:  // 5/8
      // Stays one measure; the chosen groups are only passed on in the result.
      measures.add(5 * u, {5, 8});
      break;
    case 608:  // 6/8
      // Both forms fill three quarters. Under triplets each beat of the 2/4 spans three written
      // eighths.
      measures.add(3 * q, triplet ? TimeSignature{2, 4} : TimeSignature{3, 4});
      break;
    case 708:  // 7/8
      for (std::uint8_t g : chosen) {
        // Four eighths last as long as 2/4. With 4+3 at q = 960 the measures are 0..1920 and
        // 1920..3360.
        if (g == 4) {
          measures.add(4 * u, {2, 4});
        } else {
          measures.add(3 * u, {3, 8});
        }
      }
      break;
    case 908:  // 9/8
      // Even eighths were refused earlier, so each of the three beats here spans three eighths.
      measures.add(9 * u, {3, 4});
      break;
    case 1208:  // 12/8
      if (triplet) {
        measures.add(12 * u, {4, 4});
      } else {
        measures.add(3 * q, {3, 4});
        measures.add(3 * q, {3, 4});
      }
      break;
    default:
      // Reached only if a meter joins kPolicyMeters without a case here, so the two must change
      // together.
      base::panic("every policy meter has its composition measures");
  }

  // measure_ticks equals the summed lengths of the measures, and a new case must keep it so.
  return ChartMeter{
      .groups = std::move(chosen),
      .measures = measures.take(),
      .revision = kChartMeterRevision,
      .pulse = pulse,
      .measure_ticks = numerator * u,
      .meter = meter,
  };
}

}  // namespace velloran::sequencer
