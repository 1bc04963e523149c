#pragma once

// Fills a node's inputs for one sample: per port the sum over its cables of
// scale x source + offset (zero when not finite, else clamped to +/-1e6), or
// the port's fallback when it has no cable. Cables arrive in compiled order
// so the sums are reproducible.

#include <span>

#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

inline constexpr std::uint8_t kFallbackZero = 0;
inline constexpr std::uint8_t kFallbackPitch = 1;
inline constexpr std::uint8_t kFallbackGate = 2;
inline constexpr std::uint8_t kFallbackOne = 3;
inline constexpr std::uint8_t kFallbackEarlierPort = 4;

// Writes inputs[i] for every port i; `inputs` holds at least one value per
// port.
void gather_node_inputs(std::span<const InputPort> ports, std::span<const float> signals,
                        const VoicePerformanceContext& context, std::span<float> inputs);

// The binary64 form with scale and offset rounded to binary32 (the plain
// law). The precise law sums in double-double.
void read_wide_inputs_plain(std::span<const InputPort> ports, std::span<const double> signals,
                            const WideVoicePerformanceContext& context, std::span<double> inputs);

}  // namespace velloran::synth
