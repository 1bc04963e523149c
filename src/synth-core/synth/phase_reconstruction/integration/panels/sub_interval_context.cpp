/*
 * Builds the series data and error bounds for one panel of a sub-interval, in two steps.
 * prepare_panel_context checks the panel's ends and expands the partition's channels around its
 * midpoint; prepare_panel_component then turns that context and one harmonic component into an
 * amplitude series with remainder radii. Unusable input comes back as a failure value, while
 * misuse of a slot panics. The component step needs a context made from the same partition, and
 * its record points back to that context.
 */
#include "synth-core/synth/phase_reconstruction/integration/panels/sub_interval_context.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_vectors.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

bool same_channels(const PartitionContext& partition, const SubIntervalContext& context) {
  // A partition that holds no channels has nothing to compare, so it matches whichever context it
  // is given.
  if (!partition.holds_channels) return true;
  for (std::size_t t = 0; t < 4; ++t) {
    const ChannelView& a = partition.head.channels[t];
    const ChannelView& b = context.head.channels[t];
    if (a.coefficients != b.coefficients || a.table != b.table || a.derivatives != b.derivatives) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::variant<SubIntervalContext, SubIntervalContextFailure> prepare_panel_context(
    const PartitionContext& partition, std::uint64_t interval_index,
    const MomentVector& radius_factors, double begin, double end) {
  if (interval_index > 31) return SubIntervalContextFailure::IntervalIndex;
  if (!std::isfinite(begin) || !std::isfinite(end) || !(0.0 <= begin) || !(begin < end) ||
      !(end <= 1.0)) {
    return SubIntervalContextFailure::PanelEnds;
  }
  const double half_width = (end - begin) * 0.5;
  const double midpoint = 0.5 * end + 0.5 * begin;
  // Halving the smallest subnormal width rounds to zero, so begin < end alone does not ensure a
  // positive divisor for the local ends below.
  if (!std::isfinite(half_width) || !(half_width > 0.0) || !(begin <= midpoint) || !(midpoint <= end)) {
    return SubIntervalContextFailure::Geometry;
  }
  const std::optional<LocalSeriesSet> local =
      local_channel_series(partition.head.channels, interval_index, partition.packed_kernels,
                           midpoint, midpoint, half_width);
  if (!local) return SubIntervalContextFailure::LocalSeries;
  const Enclosure m{midpoint, midpoint};
  const Enclosure h{half_width, half_width};
  // Maps the ends to local coordinates: for 0.25 and 0.75 the midpoint is 0.5, the half-width
  // 0.25, and the results enclose -1 and 1. Intervals carry the rounding of these steps along.
  const Enclosure local_begin = dsp::divide_intervals(dsp::subtract_intervals({begin, begin}, m), h);
  const Enclosure local_end = dsp::divide_intervals(dsp::subtract_intervals({end, end}, m), h);
  if (!finite(local_begin) || !finite(local_end)) return SubIntervalContextFailure::Geometry;
  SubIntervalContext context;
  context.head = partition.head;
  context.shared_table = partition.shared_table;
  context.interval_index = interval_index;
  context.begin = begin;
  context.end = end;
  context.midpoint = midpoint;
  context.half_width = half_width;
  context.local_series = *local;
  context.local_begin = local_begin;
  context.local_end = local_end;
  context.radius_factors = radius_factors;
  context.packed_kernels = partition.packed_kernels;
  return context;
}

std::variant<PanelComponentRecord, PanelComponentFailure> prepare_panel_component(
    const PartitionContext& partition, const SubIntervalContext& context,
    const HarmonicComponent& component, std::span<const AffineSeriesFactor> factors,
    const RemainderOptions& options, std::span<const Enclosure> phase_slice) {
  if (!same_channels(partition, context) || context.shared_table != partition.shared_table ||
      factors.size() > 2) {
    return PanelComponentFailure::Mismatch;
  }
  for (const AffineSeriesFactor& f : factors) {
    if (!finite(f.scale) || !finite(f.offset)) return PanelComponentFailure::Numeric;
  }
  const std::optional<SeriesFactorSet> set =
      build_amplitude_factors(context.local_series[1], context.local_series[3],
                              context.local_series[2], factors, factors.size());
  if (!set) return PanelComponentFailure::Numeric;
  const std::optional<AmplitudeSeries> amplitude = multiply_amplitude_factors(*set);
  if (!amplitude) return PanelComponentFailure::Numeric;
  for (double b : component.bounds) {
    if (!std::isfinite(b) || b < 0.0) return PanelComponentFailure::Numeric;
  }
  // The remainder bound has to see this context's own phase series, so the slice is matched by
  // address and an equal copy is refused.
  if (phase_slice.data() != context.local_series[0].data() || phase_slice.size() != 20) {
    return PanelComponentFailure::Mismatch;
  }
  const std::optional<double> bound =
      bound_taylor_remainder(context, component, *set, factors, factors.size(), options, phase_slice);
  if (!bound) return PanelComponentFailure::Numeric;
  PanelComponentRecord record;
  // The record keeps addresses, so the context and the component must outlive it and must not
  // move.
  record.context = &context;
  record.component = &component;
  record.amplitude_series = *amplitude;
  record.radii = upper_products_of(context.radius_factors, *bound);
  // A finite bound can still overflow once multiplied by the radius factors, hence a check on the
  // products too.
  for (double r : record.radii) {
    if (!std::isfinite(r) || r < 0.0) return PanelComponentFailure::Numeric;
  }
  record.remainder_bound = *bound;
  return record;
}

const std::variant<SubIntervalContext, SubIntervalContextFailure>& init_sub_interval_context(
    SubIntervalContextSlot& slot, const SubIntervalRequest& request) {
  if (slot.value) base::panic("reentrant init");
  if (request.partition == nullptr) base::panic("sub-interval context without its partition");
  // A failure fills the slot as well, so a second call panics either way. The returned reference
  // points into the slot.
  slot.value = prepare_panel_context(*request.partition, request.interval_index,
                                     request.radius_factors, request.begin, request.end);
  return *slot.value;
}

const dsp::AffineGaussRule& gauss_rows_for_view(const GaussRowsCell& cell) {
  // Concurrent first callers wait for one build; if it throws, the next call tries again. The rule
  // lives in the cell, so the reference lasts no longer than the cell.
  std::call_once(cell.once, [&] { cell.rule = dsp::build_affine_gauss_rows(); });
  return *cell.rule;
}

}  // namespace velloran::synth
