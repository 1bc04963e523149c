/*
 * Sizes and builds one moment tree per frame for each reconstruction level, along with bounds on
 * the frame's span polynomials. size_moment_trees first checks the shapes and adds up bytes and
 * allocations without building anything. build_moment_trees then takes that plan, compares it with
 * the actual sources and fills the levels, so a plan fits only sources with the same frame,
 * harmonic and span counts.
 */
#include "synth-core/synth/phase_reconstruction/moment_trees.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::synth {
namespace {

// Both helpers return true on success; after a false return the output holds a wrapped value and
// must not be used.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

base::Result<MomentTreePlan, MomentTreeRefusal> size_moment_trees(std::span<const MomentTreeLevel> levels) {
  using R = MomentTreeRefusal;
  if (levels.empty()) return base::unexpected(R::Shape);
  MomentTreePlan plan;
  plan.level_count = levels.size();
  if (!mul(16, plan.level_count, plan.outer_bytes)) return base::unexpected(R::Overflow);
  plan.total = {plan.outer_bytes, 1};
  for (const MomentTreeLevel& level : levels) {
    const std::uint64_t c = level.harmonic_count;
    const std::uint64_t b = level.tree_count;
    if (b == 0) return base::unexpected(R::Shape);
    // These limits keep the unchecked products below in range: 32 * (c + 1) fits in 64 bits, and
    // 40 * b stays under 2^63.
    if (c == UINT64_MAX || c > (std::uint64_t{1} << 59) - 2 || b > 0x333333333333333) {
      return base::unexpected(R::Overflow);
    }
    const std::uint64_t t = 32 * (c + 1);
    // Allows at most 2047 harmonics and needs c + 1 to be a power of two. With c = 3 there are t =
    // 128 spans, 31 nodes and 3968 node bytes per tree.
    if (32 * c > 65504 || !std::has_single_bit(t)) return base::unexpected(R::Shape);
    MomentTreeLayout layout{b, 40 * b, c, t, t / 4 - 1, 128 * (t / 4 - 1), t};
    std::uint64_t nodes = 0;
    // Counts one allocation for the level's entries and one per tree. A single level with c = 3
    // and b = 2 totals 16 + 80 + 7936 = 8032 bytes in 4 allocations.
    if (!mul(b, layout.node_bytes, nodes) || !add(plan.total.bytes, layout.entry_bytes, plan.total.bytes) ||
        !add(plan.total.bytes, nodes, plan.total.bytes) || !add(plan.total.allocations, b + 1, plan.total.allocations)) {
      return base::unexpected(R::Overflow);
    }
    plan.layouts.push_back(layout);
  }
  return plan;
}

std::optional<dsp::MomentTree> build_moment_tree(const MomentTreeLayout& layout,
                                                 std::span<const SpanPolynomial> spans) {
  if (spans.size() != layout.span_count) return std::nullopt;
  std::optional<dsp::MomentTree> tree = dsp::build_moment_tree(spans);
  if (tree && tree->nodes.size() != layout.node_count) base::panic("moment tree node count differs from its layout");
  return tree;
}

// Takes the largest sum of |c[k]| and of k * |c[k]| over the spans, rounding upwards so that
// rounding cannot lower a bound. Coefficients 1, -2 and 0.5 give magnitude 3.5 and slope 3. No
// spans, or a non-finite coefficient, give infinite bounds.
SpanBounds bound_span_polynomials(std::span<const SpanPolynomial> spans) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (spans.empty()) return {kInf, kInf};
  SpanBounds bounds;
  for (const SpanPolynomial& span : spans) {
    double magnitude = 0.0;
    double slope = 0.0;
    for (std::size_t k = 0; k < span.c.size(); ++k) {
      const double a = std::fabs(span.c[k]);
      if (!std::isfinite(a)) return {kInf, kInf};
      if (a == 0.0) continue;
      magnitude = dsp::add_up(magnitude, a);
      if (k > 0) slope = dsp::add_up(slope, dsp::multiply_up(static_cast<double>(k), a));
    }
    bounds.magnitude = std::max(bounds.magnitude, magnitude);
    bounds.slope = std::max(bounds.slope, slope);
  }
  return bounds;
}

std::optional<MomentTreeLevels> build_moment_trees(MomentTreePlan plan,
                                                   std::span<const ReconstructionLevel> sources) {
  if (sources.size() != plan.level_count || plan.layouts.size() != plan.level_count) return std::nullopt;
  // Every level is checked before the first tree is built, so a mismatch costs no construction
  // work, and the frame indexing further down stays within the checked counts.
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const MomentTreeLayout& layout = plan.layouts[k];
    const ReconstructionLevel& source = sources[k];
    if (source.frame_count() != layout.tree_count || source.harmonic_count != layout.harmonic_count) {
      return std::nullopt;
    }
    for (const ReconstructionFrameTable& run : source.frame_tables()) {
      if (run.cell_count() != layout.spans_per_tree) return std::nullopt;
    }
  }
  MomentTreeLevels levels(sources.size());
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const MomentTreeLayout& layout = plan.layouts[k];
    dsp::ExactArray<MomentTreeEntry> entries(layout.tree_count);
    for (std::size_t f = 0; f < layout.tree_count; ++f) {
      const auto spans = sources[k].frame_tables()[f].spans();
      const SpanBounds bounds = bound_span_polynomials(spans);
      std::optional<dsp::MomentTree> tree = build_moment_tree(layout, spans);
      // One refused tree abandons the whole result, and the levels finished so far are destroyed
      // on return.
      if (!tree) return std::nullopt;
      entries[f] = {std::move(*tree), bounds.magnitude, bounds.slope};
    }
    levels[k] = std::move(entries);
  }
  return levels;
}

}  // namespace velloran::synth
