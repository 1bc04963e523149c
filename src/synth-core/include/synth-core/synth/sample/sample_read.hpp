#pragma once

// Band-limited reads of a prepared sample at any rate: the level whose
// ratio does not exceed the read rate, blended towards the next coarser
// level, through the sample's windowed-sinc reader. Reads never allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp-core/sample_sinc/sinc_reader.hpp"
#include "synth-core/synth/sample/prepared_sample.hpp"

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

// out[i] is read_prepared_sample(sample, positions[i], rate) given
// plans[i] == plan_sample_read(sample, rate); every level read of the set
// (its own level and, where it blends, the next) goes through as few batch
// reads as their count allows. At most kMostGrainSetReads reads.
void read_grain_set(const PreparedSample& sample, std::span<const double> positions,
                    std::span<const SampleReadPlan> plans, std::span<dsp::SincPair> out);

}  // namespace velloran::synth
