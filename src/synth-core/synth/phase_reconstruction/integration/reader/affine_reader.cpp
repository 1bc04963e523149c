/*
 * Integrates wavetable components along a phase that moves linearly through each of up to 32
 * sub-intervals. integrate_affine_reader_cells works out a start phase, an advance and an error
 * widening per sub-interval, then asks affine_mixture_cell_bounds to certify the whole run at
 * once. If that run is not certifiable, read_sub_intervals_singly reads each sub-interval through
 * read_moments, which walks the table cell by cell or in blocks from the moment tree. The same
 * PhaseMixtureWork counters are passed down through these calls, and one that cannot be raised
 * ends the run as Failed, whereas input that cannot be read yields an empty answer.
 */
#include "synth-core/synth/phase_reconstruction/integration/reader/affine_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/numeric/error_free_sum.hpp"
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_mixture_cell_bounds.hpp"
#include "synth-core/synth/phase_reconstruction/integration/reader/cell_position.hpp"
#include "synth-core/synth/phase_reconstruction/moment_trees.hpp"
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }
bool is_zero(const Enclosure& e) { return e.lo == 0.0 && e.hi == 0.0; }
Enclosure point(double x) { return {x, x}; }

// Built on first use and kept until the program ends, for callers that bring no rows of their own.
GaussRowsCell& shared_gauss_rows() {
  static GaussRowsCell cell;
  return cell;
}

AffineReadAnswer budget_failure(std::uint64_t index, const PhaseMixtureWork& work) {
  AffineReadAnswer a;
  a.kind = AffineReadKind::Failed;
  a.error = {PhaseMixtureFailure::WorkBudgetExceeded, index, 0.0, 1.0, work};
  return a;
}

// t(x) = (x - x0) / f clamped into [0, 1]; none when an end is NaN.
std::optional<Enclosure> time_of(double x, double x0, double f) {
  // With x0 zero, x already is the exact difference, so it stays a point and is not widened by a
  // subtraction.
  const Enclosure d = x0 == 0.0 ? point(x) : dsp::subtract_intervals(point(x), point(x0));
  const Enclosure t = dsp::divide_intervals(d, dsp::lift_point(f));
  // An infinite end is clamped to 0 or 1 here, while NaN passes through std::clamp unchanged, so
  // the test below catches just NaN.
  const Enclosure clamped{std::clamp(t.lo, 0.0, 1.0), std::clamp(t.hi, 0.0, 1.0)};
  if (!finite(clamped)) return std::nullopt;
  return clamped;
}

std::int64_t table_index(std::int64_t cell, std::int64_t n) {
  // The % operator keeps the sign of the dividend: for n = 8, cell -3 gives -3 and is moved up to
  // 5, while cell 11 gives 3.
  const std::int64_t r = cell % n;
  return r < 0 ? r + n : r;
}

// The moment-tree node that a block starting at cell index n_index may take,
// reading forwards or backwards, within `room` cells; none when no block of
// at least eight cells fits.
std::optional<dsp::MomentTreeNode> block_node(const dsp::MomentTree& tree, std::int64_t n_index, std::int64_t n,
                                              std::int64_t direction, std::uint64_t room) {
  if (direction > 0) {
    // Capping the length at n - n_index keeps a forward block from running over the end of the
    // table, where the index wraps to 0.
    const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(n - n_index), room);
    return dsp::locate_moment_tree_node(tree, static_cast<std::size_t>(n_index), static_cast<std::size_t>(length));
  }
  const auto top = static_cast<std::uint64_t>(n_index + 1);
  // A backward block ends just below top, and its size is the largest power of two that divides
  // top and fits in both top and room. For n_index 47 and room 20, top is 48, v is min(4, 4), and
  // the block of 16 covers indices 32 to 47. A v of 2 or less would mean fewer than eight cells.
  const auto v = std::min<std::uint64_t>(std::countr_zero(top), std::bit_width(std::min(top, room)) - 1);
  if (v <= 2) return std::nullopt;
  const std::uint64_t size = std::uint64_t{1} << v;
  return dsp::locate_moment_tree_node(tree, static_cast<std::size_t>(top - size), static_cast<std::size_t>(size));
}

enum class CellStep : std::uint8_t { Done, Declined, Failed };

// fast_scales set: the plain-double rule per cell (no tree blocks), slot k's
// quadrature error bounded from fast_scales[k].
AffineReadAnswer read_moments(const dsp::AffineGaussRule* gauss, const std::array<ReaderComponent, 4>& components,
                              const std::array<Enclosure, 4>* fast_scales, const ReaderGeometryRequest& geometry,
                              std::uint64_t interval_index, bool packed_kernels, PhaseMixtureWork& work,
                              bool tree_flag) {
  AffineReadAnswer answer;
  MomentVector& moments = answer.moments;
  for (std::size_t k = 0; k < components.size(); ++k) {
    const ReaderComponent& slot = components[k];
    // Slots are skipped in place rather than packed together, so k still picks the matching entry
    // of fast_scales.
    if (slot.table.empty() || is_zero(slot.weight)) continue;
    const auto n = static_cast<std::int64_t>(slot.table.size());
    const std::optional<AffineCellSpan> span =
        scale_affine_cell_bounds(geometry.start, geometry.advance, static_cast<std::uint64_t>(n));
    if (!span) return {};
    const double x0 = span->start;
    const double f = span->rate;
    const std::int64_t stride = span->direction;
    const auto m = static_cast<std::int64_t>(span->cells);
    const bool blocks = fast_scales == nullptr && tree_flag && slot.tree != nullptr;

    // t0 is the time up to which the slot has been integrated and h the number of cells done by
    // then. Both must advance together, since each piece starts where the one before it ended; a
    // gap or an overlap would make the sum wrong.
    Enclosure t0{0.0, 0.0};
    for (std::int64_t h = 0; h < m;) {
      // The cell number is left unwrapped, possibly negative or beyond n, because boundary times
      // are computed from it. Only the table lookup uses the wrapped index.
      const std::int64_t cell = span->first_cell + h * stride;
      const std::int64_t index = table_index(cell, n);

      bool single = true;
      // A block stands for whole cells, but the path may start or end inside one. So h > 0 keeps
      // the first cell out, and room leaves out the last. With m = 10 and h = 1, room is 8, the
      // smallest that qualifies.
      if (blocks && h > 0 && m - h - 1 > 7) {
        const auto room = static_cast<std::uint64_t>(m - h - 1);
        if (const auto node = block_node(*slot.tree, index, n, stride, room)) {
          const auto r = static_cast<std::int64_t>(node->span);
          if (!increment_work_counter(work.reader_cell_boundaries)) return budget_failure(interval_index, work);
          // The far edge of the block in reading direction: 16 cells from cell 10 end at 26 going
          // forwards, and from cell 47 at 32 going backwards.
          const auto t1 = time_of(static_cast<double>(stride > 0 ? cell + r : cell + 1 - r), x0, f);
          if (!t1) return {};
          if (!increment_work_counter(work.reader_moment_blocks)) return budget_failure(interval_index, work);
          const auto piece = dsp::extend_node_moments(node->moments, stride < 0, t0, *t1);
          if (piece) {
            std::uint32_t cells = 0;
            if (__builtin_add_overflow(work.reader_moment_cells, node->span, &cells)) {
              return budget_failure(interval_index, work);
            }
            work.reader_moment_cells = cells;
          }
          if (piece && accumulate_weighted_moments(moments, *piece, slot.weight)) {
            t0 = *t1;
            h += r;
            single = false;
          } else if (!increment_work_counter(work.reader_moment_fallbacks)) {
            return budget_failure(interval_index, work);
          }
        }
      }
      if (!single) continue;

      // The last piece ends at exactly 1, with no boundary to compute or count, so the pieces
      // together span the full time range.
      Enclosure t1{1.0, 1.0};
      if (h != m - 1) {
        if (!increment_work_counter(work.reader_cell_boundaries)) return budget_failure(interval_index, work);
        const auto t = time_of(static_cast<double>(stride > 0 ? cell + 1 : cell), x0, f);
        if (!t) return {};
        t1 = *t;
      }
      const auto p0 = local_cell_position(x0, f, cell, t0);
      const auto p1 = local_cell_position(x0, f, cell, t1);
      if (!p0 || !p1) return {};
      if (index >= n) return {};
      if (!increment_work_counter(work.reader_cell_pieces)) return budget_failure(interval_index, work);
      const auto& c = slot.table[static_cast<std::size_t>(index)].c;
      std::optional<dsp::AffineMoments> piece;
      if (fast_scales != nullptr) {
        piece = dsp::integrate_affine_moment_cell_fast((*fast_scales)[k], c, *p0, *p1, t0, t1);
      } else {
        // The rows are looked up at the first cell that needs them, and the pointer is then kept
        // for later cells. A read made up of fast cells does not build them.
        if (gauss == nullptr) gauss = &gauss_rows_for_view(shared_gauss_rows());
        piece = dsp::integrate_affine_moment_cell(*gauss, c, packed_kernels, *p0, *p1, t0, t1);
      }
      if (!piece || !accumulate_weighted_moments(moments, *piece, slot.weight)) return {};
      t0 = t1;
      ++h;
    }
  }
  answer.kind = AffineReadKind::Moments;
  return answer;
}

}  // namespace

AffineReadAnswer read_affine_moments(const dsp::AffineGaussRule* gauss, const std::array<ReaderComponent, 4>& components,
                                     const ReaderGeometryRequest& geometry, std::uint64_t interval_index,
                                     bool packed_kernels, PhaseMixtureWork& work, bool tree_flag) {
  return read_moments(gauss, components, nullptr, geometry, interval_index, packed_kernels, work, tree_flag);
}

AffineReadAnswer read_affine_moments_fast(const std::array<ReaderComponent, 4>& components,
                                          const std::array<Enclosure, 4>& error_scales,
                                          const ReaderGeometryRequest& geometry, std::uint64_t interval_index,
                                          PhaseMixtureWork& work) {
  // The null rule and the false kernel flag are not consulted on the fast path, which works from
  // the error scales instead.
  return read_moments(nullptr, components, &error_scales, geometry, interval_index, false, work, false);
}

namespace {

// A sub-interval's start phase (reduced into the period) and advance as
// binary64 points, and the slack in cycles within which the exact phase
// lies from the read one at every time of the sub-interval.
struct SubIntervalPhase {
  ReaderGeometryRequest request;
  double slack = 0.0;
};

// Succeeds only if start, advance and reduced phase are all exact in binary64, so that the slack
// is truly zero. For start 0.5, slope 40 and i = 3, the advance is 1.25, the phase 0.5 + 3.75 =
// 4.25, and the reduced start 0.25.
std::optional<SubIntervalPhase> exact_sub_interval_phase(const Enclosure& start, double slope, std::uint64_t i) {
  const double advance = slope * 0.03125;
  // Dividing by 32 is exact unless it underflows, which multiplying back reveals. A NaN slope
  // fails the comparison too.
  if (start.lo != start.hi || advance * 32.0 != slope) return std::nullopt;
  const auto k = static_cast<double>(i);
  const double moved = k * advance;
  // The fused operation yields the rounding error of k * advance, so anything but zero means that
  // the product was rounded.
  if (std::fma(k, advance, -moved) != 0.0) return std::nullopt;
  const dsp::DoubleSum at = dsp::two_sum(start.lo, moved);
  if (at.lo != 0.0 || !std::isfinite(at.hi)) return std::nullopt;
  const dsp::DoubleSum reduced = dsp::two_sum(at.hi, -std::floor(at.hi));
  if (reduced.lo != 0.0) return std::nullopt;
  return SubIntervalPhase{{reduced.hi, advance}, 0.0};
}

std::optional<SubIntervalPhase> sub_interval_phase(const Enclosure& start, double slope, std::uint64_t i) {
  if (auto exact = exact_sub_interval_phase(start, slope, i)) return exact;
  const Enclosure advance = slope == 0.0 ? Enclosure{0.0, 0.0} : dsp::divide_intervals(point(slope), point(32.0));
  const auto k = static_cast<double>(i);
  const Enclosure at = add_enclosure(start, multiply_enclosure(point(k), advance));
  if (!finite(at) || !finite(advance)) return std::nullopt;
  const double whole = std::floor(at.lo);
  // Both ends drop the same whole number of cycles, which keeps the enclosure in one piece; its
  // upper end may therefore lie above 1.
  const Enclosure reduced = whole == 0.0 ? at : dsp::subtract_intervals(at, point(whole));
  if (!finite(reduced)) return std::nullopt;
  const double s = std::clamp(0.5 * reduced.lo + 0.5 * reduced.hi, 0.0, 1.0);
  // Measured from s after clamping, so that the shift made by the clamp is paid for too. A reduced
  // phase of [0.98, 1.06] has midpoint 1.02, s becomes 1, and delta is about 0.06.
  const double delta = std::max(dsp::subtract_intervals(point(s), point(reduced.lo)).hi,
                                dsp::subtract_intervals(point(reduced.hi), point(s)).hi);
  const dsp::MidpointRadius rate = dsp::midpoint_radius(advance.lo, advance.hi);
  // Time within the sub-interval runs from 0 to 1, so an error in the advance shifts the phase by
  // at most its radius, which is added once.
  const double slack = dsp::add_intervals(point(delta), point(rate.radius)).hi;
  if (!std::isfinite(slack) || !(slack >= 0.0)) return std::nullopt;
  return SubIntervalPhase{{s, rate.midpoint}, slack};
}

// What reading a component at a phase off by at most `slack` cycles can
// change in each moment: |w| (2 d + M1 slack) / 8, d the distance between
// the table and its series, M1 the series' slope bound.
double phase_slack_radius(std::span<const CarrierComponent> components, double slack) {
  // An exact phase needs no detour through the series, so not even the 2 d term is charged.
  if (slack == 0.0) return 0.0;
  Enclosure total{0.0, 0.0};
  for (const CarrierComponent& c : components) {
    if (is_zero(c.gain)) continue;
    const double deviation = c.component->table_deviation;
    // The deviation counts twice, for going from the table to the series at one phase and back at
    // the other. With d = 0.001, M1 = 2, slack 0.01 and |w| = 0.5, the change is 0.022 and the
    // radius 0.022 * 0.5 / 8 = 0.001375.
    const Enclosure change = add_enclosure(dsp::add_intervals(point(deviation), point(deviation)),
                                           multiply_enclosure(dsp::lift_point(c.component->bounds[1]), point(slack)));
    const double weight = std::max(std::fabs(c.gain.lo), std::fabs(c.gain.hi));
    total = add_enclosure(total, multiply_enclosure(multiply_enclosure(change, point(weight)), {0.125, 0.125}));
  }
  return total.hi;
}

CarrierOutcome reader_failure(const PhaseMixtureIntegrationError& error) {
  CarrierOutcome outcome;
  outcome.kind = CarrierOutcomeKind::Failed;
  outcome.error = error;
  return outcome;
}

// The prepared mixture's components, which the run request names by index.
std::span<const HarmonicComponent> plan_components(const AffineCarrierContext& context) {
  if (context.plan == nullptr || !context.plan->mixture || !context.plan->mixture->components) return {};
  return context.plan->mixture->components->components;
}

// A component's index in the plan, or the plan's size when it is not one of
// its records (components are told apart by address).
std::size_t plan_item(std::span<const HarmonicComponent> plan, const HarmonicComponent* component) {
  // Built-in < on pointers into different arrays has no specified result, whereas these function
  // objects give a total order, so a component from elsewhere can be tested against the plan's
  // range.
  const std::less_equal<const HarmonicComponent*> not_after;
  const std::less<const HarmonicComponent*> before;
  if (plan.empty() || !not_after(plan.data(), component) || !before(component, plan.data() + plan.size())) {
    return plan.size();
  }
  return static_cast<std::size_t>(component - plan.data());
}

// Each sub-interval read on its own with the tree blocks, admitted with its
// radius: the route for runs the certification cannot take.
CarrierOutcome read_sub_intervals_singly(double bound, const AffineCarrierContext& context,
                                         const dsp::AffineGaussRule* gauss, const std::array<ReaderComponent, 4>& slots,
                                         const std::array<std::optional<SubIntervalPhase>, 32>& phases,
                                         const std::array<double, 32>& widenings, std::uint64_t begin,
                                         std::uint64_t end, PhaseMixtureWork& work) {
  const std::optional<Enclosure> radius = admission_radius(bound);
  if (!radius) return {};
  CarrierOutcome outcome;
  for (std::uint64_t i = begin; i < end; ++i) {
    // One sub-interval without a phase, a readable path or admission gives up the whole run: the
    // outcome is returned empty, without the intervals already admitted. Work counted up to that
    // point stays counted.
    if (!phases[i]) return {};
    const AffineReadAnswer read =
        read_affine_moments(gauss, slots, phases[i]->request, i, context.packed_kernels, work, true);
    if (read.kind == AffineReadKind::Failed) return reader_failure(read.error);
    if (read.kind == AffineReadKind::Declined) return {};
    const double widening = widenings[i];
    // The widening covers the phase error and is added on top of the common radius, rounded
    // upwards. Skipping the sum for zero keeps exact phases at the plain radius.
    const double r = widening == 0.0 ? radius->hi : dsp::add_intervals(point(radius->hi), point(widening)).hi;
    if (!std::isfinite(r)) return {};
    if (!admit_affine_sub_interval(context.limits.tolerance, read.moments, {-r, r}, outcome.result.intervals[i])) {
      return {};
    }
  }
  // Counted once for the whole run, after the last admission, so a run that is given up adds
  // nothing here.
  std::uint32_t admitted = 0;
  if (__builtin_add_overflow(work.reader_affine_admitted_intervals, end - begin, &admitted)) {
    return reader_failure({PhaseMixtureFailure::WorkBudgetExceeded, begin, 0.0, 1.0, work});
  }
  work.reader_affine_admitted_intervals = admitted;
  outcome.kind = CarrierOutcomeKind::Admitted;
  outcome.result.candidate_panels = work.candidate_panels;
  return outcome;
}

}  // namespace

ReaderComponent reader_component(const HarmonicComponent& component, const Enclosure& weight) {
  // The tree pointer leads into the component, which must outlive the slot. Without a tree it is
  // null, and read_moments then goes cell by cell.
  return {component.cells, component.moment_tree ? &component.moment_tree->tree : nullptr, weight};
}

CarrierOutcome integrate_affine_reader_cells(double bound, const AffineCarrierContext& context,
                                             const AffineCarrierData& carrier,
                                             std::span<const CarrierComponent> components, std::uint64_t begin,
                                             std::uint64_t end, PhaseMixtureWork& work) {
  if (components.size() > 4) base::panic("affine reader with more than four components");
  // The per-interval arrays below hold 32 entries, so a larger end is cut off; an empty range
  // returns an empty outcome.
  end = std::min<std::uint64_t>(end, 32);
  if (begin >= end) return {};
  const std::span<const HarmonicComponent> plan = plan_components(context);
  std::array<ReaderComponent, 4> slots{};
  std::array<AffineMixtureComponent, 4> request{};
  std::size_t requested = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const CarrierComponent& c = components[i];
    if (is_zero(c.gain)) continue;
    // A component made without its table cannot be read cell by cell.
    if (c.component->cells.empty()) return {};
    // slots keeps the caller's positions, with gaps for zero gains, while request is packed and
    // its first `requested` entries are passed on.
    slots[i] = reader_component(*c.component, c.gain);
    // The gain is the whole weight, so the span value and the second factor
    // are 1 (the two products only round it outward).
    request[requested++] = {plan_item(plan, c.component), c.gain, {1.0, 1.0}};
  }

  // One trajectory cell per sub-interval. The phase slack's widening w rides
  // in the cell value as 8 w, so the cell's half-width (8 w + B) / 8 is the
  // radius the sub-interval is admitted with.
  std::array<std::optional<SubIntervalPhase>, 32> phases{};
  std::array<double, 32> widenings{};
  std::array<AffineSpanCell, 32> cells{};
  for (std::uint64_t i = begin; i < end; ++i) {
    phases[i] = sub_interval_phase(carrier.start_phase, carrier.phase_slope, i);
    // The cell then keeps its default value, without the true flag set below, and the single-read
    // route stops when it reaches this index.
    if (!phases[i]) continue;
    widenings[i] = phase_slack_radius(components, phases[i]->slack);
    // Multiplying by 8 is exact barring overflow. With w = 0.001 and B = 0.004, the half-width is
    // (0.008 + 0.004) / 8 = 0.0015, which is w + B / 8.
    cells[i] = {phases[i]->request, 8.0 * widenings[i], true};
  }

  // A context without rows leaves this null, and the single-read route then falls back on the
  // shared ones.
  const dsp::AffineGaussRule* gauss = context.gauss_rows ? &gauss_rows_for_view(*context.gauss_rows) : nullptr;
  const AffineMixturePlanView view{plan, gauss, context.packed_kernels};
  const AffineMixtureSpan span{{1.0, 1.0}, cells};
  const AffineCellBoundsResult run =
      affine_mixture_cell_bounds(view, span, std::span<const AffineMixtureComponent>(request.data(), requested),
                                 begin, end, dsp::lift_point(bound), context.limits.tolerance, work);
  if (run.kind == AffineCellBoundsKind::Failed) return reader_failure(run.error);
  // Only this result leads to the slower route. It gets the widenings separately, as it works from
  // the phases and not from the trajectory cells.
  if (run.kind == AffineCellBoundsKind::NotCertifiable) {
    return read_sub_intervals_singly(bound, context, gauss, slots, phases, widenings, begin, end, work);
  }
  CarrierOutcome outcome;
  // The run's cells are counted from begin, the outcome's intervals from 0: with begin = 4,
  // run.cells[0] goes to intervals[4].
  for (std::uint64_t i = begin; i < end; ++i) store_certified_sub_interval(run.cells[i - begin], outcome.result.intervals[i]);
  outcome.kind = CarrierOutcomeKind::Admitted;
  outcome.result.candidate_panels = work.candidate_panels;
  return outcome;
}

}  // namespace velloran::synth
