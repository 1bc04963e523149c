/*
 * Turns a trajectory summary into four control channels with widened radii and, separately, packs
 * the values of a step into a fixed layout. validate_phase_controls interpolates the coefficients,
 * splits them by channel, finds each degree, and evaluates the derivatives over the position range
 * to widen the radii. That evaluation also fills product cells, which are kept in the channels so
 * that later tables can be seeded from them.
 */
#include "synth-core/synth/phase_reconstruction/channels/validated_controls.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

// The coefficient groups hold the phase, trajectory channel 4, 2 and 3; the
// channels take them as phase, amplitude (2), frequency (4), position (3).
constexpr std::array<std::size_t, 4> kSlotOfChannel{0, 2, 1, 3};

}  // namespace

std::array<ControlChannel, 4> pack_control_channels(
    const std::array<ChannelCoefficients20, 4>& coefficients) {
  std::array<ControlChannel, 4> channels{};
  for (std::size_t t = 0; t < 4; ++t) {
    channels[t].coefficients = coefficients[t];
    std::uint64_t degree = 0;
    // Scans down from 19 to 1, so a channel with non-zero entries at 0, 1 and 4 gets degree 4, and
    // one with just a constant, or nothing, gets 0.
    for (std::size_t k = kChannelTerms; k-- > 1;) {
      if (!dsp::is_zero_interval(coefficients[t][k])) {
        degree = k;
        break;
      }
    }
    channels[t].degree = degree;
  }
  return channels;
}

std::optional<ValidatedControls> validate_phase_controls(const TrajectorySummary& summary) {
  const std::optional<ChannelCoefficients> groups = interpolate_channel_coefficients(summary);
  if (!groups) return std::nullopt;
  std::array<ChannelCoefficients20, 4> split{};
  for (std::size_t k = 0; k < kChannelTerms; ++k) {
    for (std::size_t t = 0; t < 4; ++t) split[t][k] = (*groups)[k][kSlotOfChannel[t]];
  }
  ValidatedControls controls;
  controls.channels = pack_control_channels(split);
  std::array<DerivativeCells, 4> cells{};
  std::array<ChannelView, 4> views;
  // The views point into controls and cells, so neither may move while the views are in use.
  for (std::size_t t = 0; t < 4; ++t) {
    views[t] = derivative_channel_view(controls.channels[t].coefficients, cells[t],
                                       controls.channels[t].degree);
  }
  // Listed as phase, 4, 2, 3 while the channels run phase, 2, 4, 3; enclose_rounded_values crosses
  // the middle two to match.
  const std::array<double, 4> radii{summary.phase_radius, summary.radius_4, summary.radius_2,
                                    summary.radius_3};
  // [-0.5, 0.5] is the range that panel_position maps panels 0 to 31 onto.
  controls.widened =
      enclose_rounded_values(radii, views[0], views[1], views[2], views[3], Enclosure{-0.5, 0.5});
  // Has to follow the evaluation above, which fills the cells. Cells left empty, such as those
  // beyond a channel's degree, are skipped.
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t k = 0; k < 19; ++k) {
      if (const auto& v = cells[t][k].get()) controls.channels[t].derivative_products[k] = *v;
    }
  }
  if (!std::all_of(controls.widened.begin(), controls.widened.end(), finite)) return std::nullopt;
  return controls;
}

// Scalars are tested before enclosures, and the error gives 0 or 1 for the group, then the index
// of its first non-finite entry.
std::variant<ValidatedStep, StepShapeError> validate_step_shape(
    const std::array<Enclosure, 42>& source, const std::array<double, 32>& scalars,
    const std::array<Enclosure, 32>& checked) {
  for (std::size_t i = 0; i < 32; ++i) {
    if (!std::isfinite(scalars[i])) return StepShapeError{0, static_cast<std::uint8_t>(i)};
  }
  for (std::size_t i = 0; i < 32; ++i) {
    if (!finite(checked[i])) return StepShapeError{1, static_cast<std::uint8_t>(i)};
  }
  ValidatedStep step;
  // head joins source 0 to 27 with checked 0 to 3. source is thus split after 28 entries and the
  // other two after 4, which leaves tails of 14, 28 and 28.
  std::copy_n(source.begin(), 28, step.head.begin());
  std::copy_n(checked.begin(), 4, step.head.begin() + 28);
  std::copy_n(source.begin() + 28, 14, step.source_tail.begin());
  std::copy_n(scalars.begin(), 4, step.scalars_head.begin());
  std::copy_n(checked.begin() + 4, 28, step.checked_tail.begin());
  std::copy_n(scalars.begin() + 4, 28, step.scalars_tail.begin());
  return step;
}

}  // namespace velloran::synth
