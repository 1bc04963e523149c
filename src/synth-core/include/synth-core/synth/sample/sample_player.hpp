#pragma once

// The cursor machine of the sample player: one-shot, forward loop with an
// overlap cross-fade, or ping-pong, driven by the note gate, a trigger and
// the node's settings. Runs once per output sample without allocating.

#include <cstdint>
#include <memory>

#include "synth-core/synth/sample/prepared_sample.hpp"

namespace velloran::synth {

// A program's sample asset as nodes receive it.
struct SampleHandle {
  std::shared_ptr<const PreparedSample> sample;
  double root_frequency = 440.0;
};

enum class SampleLoopMode : std::uint8_t { OneShot = 0, Forward = 1, PingPong = 2 };

struct SamplePlayerSettings {
  float region_start = 0.0f;
  float region_end = 1.0f;
  float note_start = 0.0f;
  float overlap_ms = 0.0f;
  float overlap_curve = 1.0f;
  std::uint8_t loop_mode = 0;  // 0 one-shot, 1 forward, other ping-pong
  bool restart_on_note = true;
  bool freeze = false;
};

struct SamplePlayerState {
  std::uint64_t region_start = 0;
  std::uint64_t region_end = 0;
  double rate_ratio = 1.0;
  double cursor = 0.0;
  double loop_phase = 0.0;
  std::shared_ptr<const PreparedSample> sample;
  std::uint8_t mode = 0;
  bool started = false;
  bool finished = false;
  bool note_pending = false;
  bool gate_latch = false;
  bool trigger_latch = false;
};

struct SamplePlayerStep {
  double cursor = 0.0;
  float left = 0.0f;
  float right = 0.0f;
  bool finished = false;
};

// The engine rate is 48000 when not finite, then clamped to 8000..=1536000.
SamplePlayerState new_sample_player(std::shared_ptr<const PreparedSample> sample, float engine_rate);

SamplePlayerStep step_sample_player(SamplePlayerState& state, const SamplePlayerSettings& settings, bool gate,
                                    bool trigger, double rate, float displacement);

// Checkpoint copy; the sample is shared, not copied.
void copy_sample_player(SamplePlayerState& destination, const SamplePlayerState& source);

}  // namespace velloran::synth
