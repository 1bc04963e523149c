#pragma once

// The running form of an effect graph: one stereo frame at a time through
// every node in evaluation order. Frames, resets and refreshes never
// allocate or lock; every node's input and output is finite and within
// +-1,000,000.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_nodes.hpp"

namespace velloran::fx {

inline constexpr double kEffectRuntimeTempo = 120.0;

struct EffectRuntime {
  std::vector<std::size_t> order;
  std::vector<std::vector<ResolvedConnection>> inputs;
  std::size_t output = 0;
  std::vector<EffectNodeState> nodes;
  std::vector<StereoFrame> outputs;
  dsp::StorageSize storage;
  std::uint64_t sample_storage_estimate = 0;
  std::uint64_t output_latency = 0;
  // Beats per minute; nothing changes it after instantiation.
  double tempo = kEffectRuntimeTempo;
  float sample_rate = 0;
  std::uint32_t schema_version = 0;
};

// Cannot fail: compilation checked every limit. Consumes the graph.
EffectRuntime instantiate_effect_runtime(CompiledEffectGraph graph);

StereoFrame process_effect_frame(EffectRuntime& runtime, StereoFrame input);

// Parameters settle (onto their planned values when `snap`, else onto their
// targets), then every ring, filter memory and output is silenced.
void reset_effect_runtime(EffectRuntime& runtime, bool snap);

// Not finite gives 0; then held to +-1,000,000 and stored as a float.
float clamp_effect_signal(double value);

}  // namespace velloran::fx
