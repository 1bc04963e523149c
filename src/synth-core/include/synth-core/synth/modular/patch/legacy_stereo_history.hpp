#pragma once

// The legacy output stage of a voice: one decimating oversampler per
// channel. While both channels' inputs have been bit for bit identical only
// the left engine runs; at the first difference its state is copied into
// the right engine and the channels run apart for good (until a reset).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/oversample/oversampler.hpp"

namespace velloran::synth {

struct LegacyStereoHistory {
  fx::Oversampler left;
  fx::Oversampler right;
  // Samples per channel per output sample: 1, 2 or 4.
  std::size_t factor = 1;
  bool linked = true;
};

// A block of up to four oversampled samples of one channel; the first
// `factor` are read.
using OversampledBlock = std::array<float, 4>;

// Quality code 0, 1 or 2 ("x1", "x2", "x4"); the two construction values go
// to both engines unchanged.
LegacyStereoHistory new_legacy_stereo_history(std::uint8_t quality_code, std::size_t fir_length,
                                              std::size_t further_value);
std::pair<float, float> process_legacy_stereo_sample(LegacyStereoHistory& history,
                                                     const OversampledBlock& left,
                                                     const OversampledBlock& right, float gain);
// One frame of each of several distinct histories, exactly as
// process_legacy_stereo_sample would give it (outputs and states), with
// the engines of all of them run side by side. No member initialisers, as
// for GraphReturnJob: each job is written whole.
struct LegacyStereoJob {
  LegacyStereoHistory* history;
  const OversampledBlock* left;
  const OversampledBlock* right;
  float gain;
};
void process_legacy_stereo_samples(std::span<const LegacyStereoJob> jobs, std::span<std::pair<float, float>> out);
// Clears both engines' histories and links the channels again.
void reset_legacy_stereo_history(LegacyStereoHistory& history);
// Copies a twin of the same layout (voice checkpoints).
void copy_legacy_stereo_history(LegacyStereoHistory& destination,
                                const LegacyStereoHistory& source);

}  // namespace velloran::synth
