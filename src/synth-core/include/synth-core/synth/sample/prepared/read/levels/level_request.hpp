#pragma once

// Per-lane accessors of the batched prepared-sample readers: which level a
// lane reads, where, and how far it blends toward the next coarser level.
// They stand inside the per-sample vector loops: constant time, no
// allocation.

#include <array>
#include <cstddef>
#include <span>

#include "synth-core/synth/sample/prepared_sample.hpp"

namespace velloran::synth {

// One level read as the windowed-sinc reader takes it; position and step in
// frames of that level.
struct LevelRequest {
  std::span<const float> samples;
  std::size_t frames = 0;
  std::span<const float> second;  // the other channel, its length its own
  double position = 0.0;
  double step = 0.0;
};

struct LevelRequestLane {
  double blend_weight = 0.0;  // toward level + 1
  LevelRequest current;
  std::size_t level = 0;
  double step = 0.0;      // frames of level 0
  double position = 0.0;  // frames of level 0
};

template <std::size_t Lanes>
struct LevelRequestBatch {
  std::array<LevelRequestLane, Lanes> lanes{};
  const PreparedSample* levels = nullptr;
};
using LevelRequestBatch4 = LevelRequestBatch<4>;
using LevelRequestBatch8 = LevelRequestBatch<8>;

// Level 0 is the source (factor 1), level k >= 1 the k-th decimated copy. A
// position that is not finite reads frame 0; a periodic sample wraps, any
// other clamps to its last frame. The step is at most 2 (a NaN step reads
// as 2). A level beyond the copies stops the program.
LevelRequest select_prepared_sample_level(const PreparedSample& levels, std::size_t level, double position,
                                          double step);

// The next coarser level's request when the lane's weight is not exactly 0
// (NaN counts as not 0), else a copy of its current request.
LevelRequest next_level_request(const LevelRequestBatch8& batch, std::size_t lane);
LevelRequest next_level_request(const LevelRequestBatch4& batch, std::size_t lane);

// (step - lower) / (upper - lower) in [0, 1], lower the lane level's factor
// (1 for level 0), upper the next level's; 0 on the coarsest level and for a
// step that is NaN.
double level_blend_weight(const LevelRequestBatch8& batch, std::size_t lane);
double level_blend_weight(const LevelRequestBatch4& batch, std::size_t lane);

}  // namespace velloran::synth
