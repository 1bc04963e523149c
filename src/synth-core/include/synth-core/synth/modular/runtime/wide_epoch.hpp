#pragma once

// One sample of a voice on binary64 signals: performance signals and pitch,
// unit delays published, every node gathered, refreshed and run, the unit
// delays captured, then history and transport advanced. A node that fails
// ends the epoch at once: nothing later runs, so history position and
// transport stay where they were.

#include <cstdint>
#include <optional>

#include "synth-core/synth/modular/runtime/modular_voice.hpp"

namespace velloran::synth {

struct WideNodeFailure {
  // The failing node's document identity.
  std::uint32_t node = 0;
  NodeStepFailure failure;
  friend bool operator==(const WideNodeFailure&, const WideNodeFailure&) = default;
};

struct WideEpochResult {
  float left = 0.0f;
  float right = 0.0f;
  std::optional<WideNodeFailure> failure;
};

// With `route` the nodes run through its renderers and narrowed nodes'
// failures come back (the frame render); without it they run inline (the
// block loops). The timed form runs when the carrier has a history. The
// route's renderers add the checked sources' counters to `work`.
WideEpochResult render_wide_epoch(ModularVoice& voice, const CheckedNodeRoute* route = nullptr,
                                  RenderWork* work = nullptr);
WideEpochResult render_wide_epoch_timed(ModularVoice& voice, const CheckedNodeRoute* route = nullptr,
                                        RenderWork* work = nullptr);

}  // namespace velloran::synth
