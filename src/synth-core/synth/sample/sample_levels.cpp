/*
 * Plans the level lengths and memory for a sample before anything is built. The halving must match
 * build_prepared_sample, which takes its lengths from this plan.
 */
#include "synth-core/synth/sample/sample_levels.hpp"

#include "synth-core/synth/sample/prepared_sample.hpp"

namespace velloran::synth {

std::optional<SampleLevelPlan> plan_sample_levels(std::size_t frames) {
  if (frames == 0 || frames > kMaxSampleFrames) return std::nullopt;
  SampleLevelPlan plan;
  plan.source_frames = frames;
  std::uint64_t bytes = 0;
  std::size_t b = frames;
  while (b >= 2) {
    b = b / 2 + b % 2;
    plan.levels[plan.level_count++] = {b, 4 * b};
    // Two channels of 4-byte samples: 5 frames give levels of 3, 2 and 1, so 48 bytes.
    bytes += 8 * static_cast<std::uint64_t>(b);
  }
  // At most 2^21 frames, so byte counts stay far below 64 bits.
  plan.table_bytes = sizeof(PreparedLevel) * plan.level_count;
  plan.total_bytes = bytes + plan.table_bytes;
  plan.total_allocations = 2 * plan.level_count + (plan.level_count > 0 ? 1 : 0);
  return plan;
}

}  // namespace velloran::synth
