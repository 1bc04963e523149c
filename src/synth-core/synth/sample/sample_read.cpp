/*
 * Reads a prepared sample at a fractional position with a sinc kernel, taking the stored level
 * that suits the playback rate and crossfading into the next coarser one when the rate falls
 * between two level ratios. The same level choice serves single reads, batches of four or eight,
 * and plans that are made once per rate. Planned reads are placed as kernel lanes in a shared set,
 * which is then evaluated in one pass and emptied of its reads. A set must be bound to its sample
 * before lanes are placed, because it remembers facts about that sample's levels.
 */
#include "synth-core/synth/sample/sample_read.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/memory/unset_array.hpp"

namespace velloran::synth {
namespace {

// Level 0 is the source itself at ratio 1, and level n is stored at levels[n - 1]. Valid levels
// therefore run from 0 to levels.size() inclusive.
double level_ratio(const PreparedSample& s, std::size_t level) {
  return level == 0 ? 1.0 : s.levels[level - 1].ratio;
}

// The finer level to read and how far to lean towards the coarser one. A weight of 0 means one
// level is enough, and rate holds the finite magnitude the choice was made from.
struct LevelChoice {
  std::size_t level = 0;
  double weight = 0.0;  // towards level + 1
  double rate = 0.0;
};

// The floor of the base-2 logarithm: a rate of 5 gives 2, and rates below 1 give 0.
std::size_t rate_octave_of(double r) {
  // Finite rates stay below 2^1024, so the exponent fits.
  return r >= 1.0 ? static_cast<std::size_t>(std::floor(std::log2(r))) : 0;
}

// Reverse playback picks its level by speed alone. NaN and infinity become 0, which leads to level
// 0 without a blend.
double level_rate(double rate) { return std::isfinite(rate) ? std::fabs(rate) : 0.0; }

// `e` is rate_octave_of(r). Inlined: a choice handed back through memory
// is reloaded in wider pieces than it was stored in, which stalls.
[[gnu::always_inline]] inline LevelChoice choose_level_at(const PreparedSample& s, double r, std::size_t e) {
  const std::size_t last = s.levels.size();
  std::size_t k = std::min(last, e);
  // The octave is a first guess, since level ratios need not be exact powers of two. With level 2
  // at ratio 3.9 and a rate of 3.95 the octave is 1, and this step moves the choice up to 2.
  if (e < last && r >= level_ratio(s, k + 1)) ++k;
  LevelChoice choice{k, 0.0, r};
  if (k < last) {
    const double lo = level_ratio(s, k);
    const double hi = level_ratio(s, k + 1);
    // With ratios 2 and 4 around a rate of 3 the weight is (3 - 2) / (4 - 2) = 0.5. Rates below 1
    // come out negative and clamp to 0. The coarsest level has no neighbour, so it skips this and
    // keeps weight 0.
    choice.weight = std::clamp((r - lo) / (hi - lo), 0.0, 1.0);
  }
  return choice;
}

LevelChoice choose_level(const PreparedSample& s, double rate) {
  const double r = level_rate(rate);
  return choose_level_at(s, r, rate_octave_of(r));
}

float blend(float near, float far, double t) {
  return static_cast<float>(static_cast<double>(far) * t + static_cast<double>(near) * (1.0 - t));
}

// Reads N positions in one kernel batch, then runs a second batch for the coarser levels if at
// least one lane has a weight. N is 8 or 4, since the other branch calls the four-lane kernel.
template <std::size_t N>
std::array<dsp::SincPair, N> read_batch(const PreparedSample& sample, const std::array<double, N>& positions,
                                        const std::array<double, N>& rates) {
  std::array<LevelChoice, N> choices;
  std::array<dsp::SincLane, N> lanes;
  bool blend_any = false;
  for (std::size_t i = 0; i < N; ++i) {
    choices[i] = choose_level(sample, rates[i]);
    const SampleLevelRead d =
        describe_prepared_sample_level(sample, choices[i].level, positions[i], choices[i].rate);
    lanes[i] = {d.left, d.right, d.position, d.bandwidth_ratio};
    blend_any = blend_any || choices[i].weight != 0.0;
  }
  const bool periodic = sample.edge == SampleEdge::Periodic;
  std::array<dsp::SincPair, N> out;
  if constexpr (N == 8) {
    out = dsp::read_sinc_batch8(*sample.kernel, lanes, periodic);
  } else {
    out = dsp::read_sinc_batch4(*sample.kernel, lanes, periodic);
  }
  // When no lane lies between two ratios, the second kernel pass is saved.
  if (!blend_any) return out;
  // Lanes without a blend read their own level again and keep the first value.
  for (std::size_t i = 0; i < N; ++i) {
    if (choices[i].weight == 0.0) continue;
    const SampleLevelRead d =
        describe_prepared_sample_level(sample, choices[i].level + 1, positions[i], choices[i].rate);
    lanes[i] = {d.left, d.right, d.position, d.bandwidth_ratio};
  }
  std::array<dsp::SincPair, N> next;
  if constexpr (N == 8) {
    next = dsp::read_sinc_batch8(*sample.kernel, lanes, periodic);
  } else {
    next = dsp::read_sinc_batch4(*sample.kernel, lanes, periodic);
  }
  for (std::size_t i = 0; i < N; ++i) {
    const double t = choices[i].weight;
    if (t == 0.0) continue;
    out[i] = {blend(out[i].left, next[i].left, t), blend(out[i].right, next[i].right, t)};
  }
  return out;
}

}  // namespace

namespace {

using detail::place_level;

// place_level at a bandwidth ratio already found.
[[gnu::always_inline]] inline void describe_level_at(const PreparedSample& sample, std::size_t level, double position,
                                                     double ratio, dsp::SincLane& d) {
  place_level(sample, level, position, d);
  d.ratio = ratio;
}

// The rate as seen from the level: a rate of 3 is 1.5 at ratio 2 and 0.75 at ratio 4. The cap
// matters past the coarsest level, where a rate of 10 at ratio 4 would be 2.5 and is held at 2.
double bandwidth_ratio(const PreparedSample& sample, std::size_t level, double rate) {
  return std::min(rate / level_ratio(sample, level), 2.0);
}

// describe_prepared_sample_level into a sinc lane.
[[gnu::always_inline]] inline void describe_level(const PreparedSample& sample, std::size_t level, double position,
                                                  double rate, dsp::SincLane& d) {
  describe_level_at(sample, level, position, bandwidth_ratio(sample, level, rate), d);
}

}  // namespace

SampleLevelRead describe_prepared_sample_level(const PreparedSample& sample, std::size_t level, double position,
                                               double rate) {
  dsp::SincLane lane;
  describe_level(sample, level, position, rate, lane);
  return {lane.left, lane.right, lane.position, lane.ratio};
}

// Takes the rate as a magnitude, as choose_level returns it; a negative rate would give a negative
// bandwidth ratio.
dsp::SincPair read_prepared_level(const PreparedSample& sample, std::size_t level, double position, double rate) {
  const SampleLevelRead d = describe_prepared_sample_level(sample, level, position, rate);
  return dsp::read_sinc_sample(*sample.kernel, d.left, d.right, sample.edge == SampleEdge::Periodic, d.position,
                               d.bandwidth_ratio);
}

dsp::SincPair read_prepared_sample(const PreparedSample& sample, double position, double rate) {
  const LevelChoice c = choose_level(sample, rate);
  const dsp::SincPair a = read_prepared_level(sample, c.level, position, c.rate);
  // Either test stops the second read. At the coarsest level it must not run, because level + 1
  // would index past the end of levels.
  if (c.level == sample.levels.size() || c.weight == 0.0) return a;
  const dsp::SincPair b = read_prepared_level(sample, c.level + 1, position, c.rate);
  return {blend(a.left, b.left, c.weight), blend(a.right, b.right, c.weight)};
}

std::array<dsp::SincPair, 8> read_grain_batch8(const PreparedSample& sample, const std::array<double, 8>& positions,
                                               const std::array<double, 8>& rates) {
  return read_batch<8>(sample, positions, rates);
}

std::array<dsp::SincPair, 4> read_grain_batch4(const PreparedSample& sample, const std::array<double, 4>& positions,
                                               const std::array<double, 4>& rates) {
  return read_batch<4>(sample, positions, rates);
}

// The octave of a finite double is at most 1023, so it fits in 16 bits.
std::uint16_t sample_rate_octave(double rate) {
  return static_cast<std::uint16_t>(rate_octave_of(level_rate(rate)));
}

// Holds what depends on the rate and not on the position, so one plan can serve several reads of
// the same sample at that rate. The coarser bandwidth is set just when the weight asks for a
// second lane.
SampleReadPlan plan_sample_read(const PreparedSample& sample, double rate) {
  const LevelChoice c = choose_level(sample, rate);
  SampleReadPlan plan;
  plan.level = static_cast<std::uint32_t>(c.level);
  plan.weight = c.weight;
  plan.bandwidth = dsp::sinc_bandwidth_of(bandwidth_ratio(sample, c.level, c.rate));
  if (c.weight != 0.0) plan.coarser_bandwidth = dsp::sinc_bandwidth_of(bandwidth_ratio(sample, c.level + 1, c.rate));
  return plan;
}

namespace detail {

void describe_grain_set_sample(const PreparedSample& sample, PlacedGrainReads& set) {
  set.sample = &sample;
  set.rows = sample.kernel->table->values().data();
  // Clearing both masks discards the level facts kept for the previous sample; a stale bit would
  // let its channel views be used for this one.
  set.described = 0;
  set.inside = 0;
}

// Places one lane and, the first time a level is met, records its channels, ratio and length in
// the set. Levels from kPlacedLevels upwards are placed too but not recorded.
void place_level_read_outside(const PreparedSample& sample, PlacedGrainReads& set, std::size_t level,
                              double position, dsp::SincBandwidth bandwidth, std::size_t lane) {
  const bool periodic = sample.edge == SampleEdge::Periodic;
  LevelPlace d;
  place_level(sample, level, position, d);
  if (level < kPlacedLevels && level <= sample.levels.size() && (set.described >> level & 1) == 0) {
    // The channels place_level took; the source's ratio is exactly 1.
    PlacedLevel& l = set.levels[level];
    l.left = d.left;
    l.right = d.right;
    l.ratio = level == 0 ? 1.0 : sample.levels[level - 1].ratio;
    l.length = static_cast<double>(l.left.size());
    l.last = l.length - 1.0;
    // A ratio of at least 1 keeps a finite position finite; the largest
    // position then found (the last frame, or the length where a wrapped
    // position rounds up to it) stays below 2^31.
    const bool inside = !l.left.empty() && l.right.size() >= l.left.size() && l.ratio >= 1.0 &&
                        (periodic ? l.length : l.last) < 2147483648.0;
    // The described bit is set even when the inside bit is not, so an unsuitable level is examined
    // once per binding rather than on each read.
    set.described |= std::uint32_t{1} << level;
    if (inside) set.inside |= std::uint32_t{1} << level;
  }
  dsp::place_sinc_read(*sample.kernel, set.lanes, lane, d.left, d.right, d.position, bandwidth, periodic);
}

}  // namespace detail

using dsp::UnsetArray;

void read_grain_set(const PreparedSample& sample, std::span<const double> positions,
                    std::span<const SampleReadPlan> plans, std::span<dsp::SincPair> out) {
  const std::size_t n = positions.size();
  if (n > kMostGrainSetReads || plans.size() != n || out.size() != n) {
    base::panic("grain set read spans agree");
  }
  PlacedGrainReads set;
  for (std::size_t i = 0; i < n; ++i) place_grain_read(sample, set, positions[i], plans[i]);
  read_placed_grain_set(sample, set, out.data());
}

void read_placed_grain_set(const PreparedSample& sample, PlacedGrainReads& set, dsp::SincPair* out) {
  // A level read depends on nothing but its own lane, so the reads' own
  // lanes and their coarser ones share the batches in any order.
  UnsetArray<dsp::SincPair, 2 * kMostGrainSetReads> values;
  // A read uses one lane, or two when it blends, so twice the read limit bounds the values. They
  // start uninitialised, and the loop below looks up just the lanes that reads placed.
  dsp::read_sinc_placed(*sample.kernel, set.lanes, set.lane_count, sample.edge == SampleEdge::Periodic,
                        values.data());
  for (std::size_t i = 0; i < set.reads; ++i) {
    const double t = set.weights[i];
    const dsp::SincPair& a = values[set.first_lanes[i]];
    if (t == 0.0) {
      out[i] = a;
      continue;
    }
    // The coarser lane sits directly after the read's own lane.
    const dsp::SincPair& b = values[set.first_lanes[i] + 1];
    out[i] = {blend(a.left, b.left, t), blend(a.right, b.right, t)};
  }
  // Empties the set for more reads of the same sample while its level records stay valid.
  set.reads = 0;
  set.lane_count = 0;
}

}  // namespace velloran::synth
