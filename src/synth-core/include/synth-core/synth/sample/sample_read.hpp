#pragma once

// Band-limited reads of a prepared sample at any rate: the level whose
// ratio does not exceed the read rate, blended towards the next coarser
// level, through the sample's windowed-sinc reader. Reads never allocate.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "dsp-core/memory/unset_array.hpp"
#include "dsp-core/sample_sinc/sinc_reader.hpp"
#include "synth-core/synth/sample/prepared_sample.hpp"
#include "synth-core/synth/sample/sample_levels.hpp"

namespace velloran::synth {

// What one level read hands the sinc reader: the level's channels, the
// position at that level and the bandwidth ratio.
struct SampleLevelRead {
  std::span<const float> left;
  std::span<const float> right;
  double position = 0.0;
  double bandwidth_ratio = 1.0;
};

// Level 0 is the source; level k >= 1 is levels[k - 1].
SampleLevelRead describe_prepared_sample_level(const PreparedSample& sample, std::size_t level, double position,
                                               double rate);
dsp::SincPair read_prepared_level(const PreparedSample& sample, std::size_t level, double position, double rate);
dsp::SincPair read_prepared_sample(const PreparedSample& sample, double position, double rate);

// Lane i gives what read_prepared_sample(sample, positions[i], rates[i])
// gives, through the batch reads.
std::array<dsp::SincPair, 8> read_grain_batch8(const PreparedSample& sample, const std::array<double, 8>& positions,
                                               const std::array<double, 8>& rates);
std::array<dsp::SincPair, 4> read_grain_batch4(const PreparedSample& sample, const std::array<double, 4>& positions,
                                               const std::array<double, 4>& rates);

// The octave a read at `rate` starts its level search from:
// floor(log2 |rate|) for |rate| >= 1, else 0 (non-finite rates read as 0).
std::uint16_t sample_rate_octave(double rate);

// What read_prepared_sample finds from the rate alone: the level, the blend
// weight towards level + 1 and the sinc bandwidth of the ratio at each. A
// caller whose rates repeat keeps the plan while the rate keeps its bits
// (and the sample stays the same) and reads through read_grain_set.
struct SampleReadPlan {
  double weight = 0.0;                  // 0: `level` is read alone
  dsp::SincBandwidth bandwidth;         // at `level`
  dsp::SincBandwidth coarser_bandwidth;  // at level + 1, where weight != 0
  std::uint32_t level = 0;
};

SampleReadPlan plan_sample_read(const PreparedSample& sample, double rate);

inline constexpr std::size_t kMostGrainSetReads = 128;
static_assert(2 * kMostGrainSetReads <= dsp::kMostPlannedSincReads);

// What place_level and place_sinc_read find of one level from the level
// alone.
struct PlacedLevel {
  std::span<const float> left;
  std::span<const float> right;
  double ratio = 1.0;
  double length = 0.0;  // frames, as a double
  double last = 0.0;    // length - 1
};

// The levels a set describes: a sample's source and its levels, of which
// it has at most kMaxSampleLevels.
inline constexpr std::size_t kPlacedLevels = 32;
static_assert(kMaxSampleLevels + 1 <= kPlacedLevels);

// A grain set placed one read at a time (place_grain_read) and then read
// together (read_placed_grain_set): each read's lanes go straight into the
// sinc reader's arrays, its own level's lane first and, where it blends,
// the next level's beside it.
struct PlacedGrainReads {
  dsp::SincPlacedReads lanes;
  dsp::UnsetArray<double, kMostGrainSetReads> weights;
  dsp::UnsetArray<std::uint16_t, kMostGrainSetReads> first_lanes;
  std::size_t reads = 0;
  std::size_t lane_count = 0;
  // The levels of `sample` read so far, kept over the set's reads while it
  // reads one sample: bit k of `inside` marks level k described, and every
  // position on it a lane on the sinc reader's inline path.
  const PreparedSample* sample = nullptr;
  const float* rows = nullptr;
  std::uint32_t described = 0;
  std::uint32_t inside = 0;
  dsp::UnsetArray<PlacedLevel, kPlacedLevels> levels;
};

namespace detail {

// A level's channels and the position on them.
struct LevelPlace {
  std::span<const float> left;
  std::span<const float> right;
  double position;
};

// A finite position on a level of `length` frames (`last` = length - 1):
// wrapped onto it for a periodic sample, else clamped to its frames.
[[gnu::always_inline]] inline double position_on_level(double p, double length, double last, bool periodic) {
  if (periodic) {
    if (p < 0.0 || p >= length) {
      p = std::fmod(p, length);
      if (p < 0.0) p += length;
    }
    return p;
  }
  return std::clamp(p, 0.0, last);
}

// A level's channels and the position on them, as read_prepared_level
// places them. The source's ratio is exactly 1, so its positions need no
// division. Inlined: a lane handed back through memory is reloaded in
// wider pieces than it was stored in, which stalls.
template <class Lane>
[[gnu::always_inline]] inline void place_level(const PreparedSample& sample, std::size_t level, double position,
                                               Lane& d) {
  double p = 0.0;
  if (level == 0) {
    d.left = sample.source->left;
    d.right = sample.source->right;
    if (std::isfinite(position)) p = position;
  } else {
    const PreparedLevel& l = sample.levels[level - 1];
    d.left = l.left;
    d.right = l.right;
    if (std::isfinite(position)) p = position / l.ratio;
  }
  const double n = static_cast<double>(d.left.size());
  d.position = position_on_level(p, n, n - 1.0, sample.edge == SampleEdge::Periodic);
}

// Lane `lane` of `set` for the read at `position` on `level`, for a level
// not yet described or off the inline path: describes it first.
void place_level_read_outside(const PreparedSample& sample, PlacedGrainReads& set, std::size_t level,
                              double position, dsp::SincBandwidth bandwidth, std::size_t lane);

// place_level and place_sinc_read for a lane whose level `set` describes
// and keeps on the inline path: its channels, ratio and length come from
// the description, and the position it finds needs no range test (the
// description holds only levels whose positions all lie in [0, 2^31)).
[[gnu::always_inline]] inline void place_level_read(const PreparedSample& sample, PlacedGrainReads& set,
                                                    std::size_t level, double position,
                                                    dsp::SincBandwidth bandwidth, std::size_t lane) {
  if (level >= kPlacedLevels || (set.inside >> level & 1) == 0 || bandwidth.step > 31) [[unlikely]] {
    place_level_read_outside(sample, set, level, position, bandwidth, lane);
    return;
  }
  const PlacedLevel& l = set.levels[level];
  double p = 0.0;
  if (std::isfinite(position)) p = level == 0 ? position : position / l.ratio;
  p = position_on_level(p, l.length, l.last, sample.edge == SampleEdge::Periodic);
  dsp::place_sinc_read_inside(set.rows, set.lanes, lane, l.left, l.right, p, bandwidth);
}

// Forgets the levels of any other sample `set` described.
void describe_grain_set_sample(const PreparedSample& sample, PlacedGrainReads& set);

}  // namespace detail

// Appends the read at `position` with `plan` (as read_grain_set takes
// them) to `set`, which must hold fewer than kMostGrainSetReads. Inlined
// into the caller's loop: out of line it spilled and reloaded its lanes.
[[gnu::always_inline]] inline void place_grain_read(const PreparedSample& sample, PlacedGrainReads& set,
                                                    double position, const SampleReadPlan& plan) {
  if (set.reads >= kMostGrainSetReads) base::panic("grain set read spans agree");
  if (set.sample != &sample) [[unlikely]] detail::describe_grain_set_sample(sample, set);
  std::size_t lane = set.lane_count;
  set.weights[set.reads] = plan.weight;
  set.first_lanes[set.reads] = static_cast<std::uint16_t>(lane);
  ++set.reads;
  detail::place_level_read(sample, set, plan.level, position, plan.bandwidth, lane++);
  if (plan.weight != 0.0) {
    detail::place_level_read(sample, set, plan.level + 1, position, plan.coarser_bandwidth, lane++);
  }
  set.lane_count = lane;
}

// out[i] (out holds set.reads) is read i of the set as read_grain_set
// gives it; the set is then empty.
void read_placed_grain_set(const PreparedSample& sample, PlacedGrainReads& set, dsp::SincPair* out);

// out[i] is read_prepared_sample(sample, positions[i], rate) given
// plans[i] == plan_sample_read(sample, rate); every level read of the set
// (its own level and, where it blends, the next) goes through as few batch
// reads as their count allows. At most kMostGrainSetReads reads.
void read_grain_set(const PreparedSample& sample, std::span<const double> positions,
                    std::span<const SampleReadPlan> plans, std::span<dsp::SincPair> out);

}  // namespace velloran::synth
