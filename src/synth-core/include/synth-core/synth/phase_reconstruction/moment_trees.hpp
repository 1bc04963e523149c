#pragma once

// The moment trees of a prepared wavetable mixture: one tree per frame and
// mip level over the level's span table, sized as part of the mixture's work
// plan and built from the reconstruction storage. The tree itself is the
// periodic moment tree of dsp-core: leaves over eight spans, heap order.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "dsp-core/periodic/moment_tree.hpp"
#include "synth-core/synth/wavetable/reconstruction/reconstruction_storage.hpp"

namespace velloran::synth {

struct MomentTreeLevel {
  std::uint64_t harmonic_count = 0;  // c
  std::uint64_t tree_count = 0;      // the level's frame count
};

struct MomentTreeLayout {
  std::uint64_t tree_count = 0;
  std::uint64_t entry_bytes = 0;  // 40 per tree
  std::uint64_t harmonic_count = 0;
  std::uint64_t spans_per_tree = 0;  // T = 32 (c + 1)
  std::uint64_t node_count = 0;      // T / 4 - 1
  std::uint64_t node_bytes = 0;      // 128 per node
  std::uint64_t span_count = 0;      // T
  friend bool operator==(const MomentTreeLayout&, const MomentTreeLayout&) = default;
};

struct MomentTreePlan {
  std::vector<MomentTreeLayout> layouts;
  std::uint64_t level_count = 0;
  std::uint64_t outer_bytes = 0;  // 16 per level
  dsp::StorageSize total;
};

// Refusal reasons: 0 shape (no levels, no frames, a span count that is not a
// power of two up to 65536), 1 arithmetic overflow.
enum class MomentTreeRefusal : std::uint8_t { Shape = 0, Overflow = 1 };

base::Result<MomentTreePlan, MomentTreeRefusal> size_moment_trees(std::span<const MomentTreeLevel> levels);

// None unless the run holds exactly the layout's span count and every span
// and join stays finite.
std::optional<dsp::MomentTree> build_moment_tree(const MomentTreeLayout& layout,
                                                 std::span<const SpanPolynomial> spans);

struct SpanBounds {
  double magnitude = 0.0;  // the largest sum |c_k| over the spans
  double slope = 0.0;      // the largest sum k |c_k|
};

// Both rounded upward; (+inf, +inf) for an empty run or a non-finite
// coefficient.
SpanBounds bound_span_polynomials(std::span<const SpanPolynomial> spans);

// 40 bytes, as the plan counts them.
struct MomentTreeEntry {
  dsp::MomentTree tree;
  double magnitude_bound = 0.0;
  double slope_bound = 0.0;
};
static_assert(sizeof(MomentTreeEntry) == 40);

// Per level (16 bytes each) the entries of its frames.
using MomentTreeLevels = dsp::ExactArray<dsp::ExactArray<MomentTreeEntry>>;

// One tree per frame of every level; none when the sources do not match the
// plan or any tree fails.
std::optional<MomentTreeLevels> build_moment_trees(MomentTreePlan plan,
                                                   std::span<const ReconstructionLevel> sources);

}  // namespace velloran::synth
