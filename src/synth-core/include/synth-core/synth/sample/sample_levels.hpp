#pragma once

// The layout of a sample's half-rate levels, computed before a budgeted
// build: each level has ceil(n/2) frames of the previous one, down to one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velloran::synth {

inline constexpr std::size_t kMaxSampleFrames = 2097152;
inline constexpr std::size_t kMaxSampleLevels = 21;

struct SampleLevelShape {
  std::size_t frames = 0;
  std::size_t bytes_per_channel = 0;
  friend bool operator==(const SampleLevelShape&, const SampleLevelShape&) = default;
};

struct SampleLevelPlan {
  std::size_t source_frames = 0;
  std::size_t level_count = 0;
  std::array<SampleLevelShape, kMaxSampleLevels> levels{};
  std::size_t table_bytes = 0;  // 40 per level
  std::uint64_t total_bytes = 0;
  std::uint64_t total_allocations = 0;
};

// None for 0 frames or more than 2097152.
std::optional<SampleLevelPlan> plan_sample_levels(std::size_t frames);

}  // namespace velloran::synth
