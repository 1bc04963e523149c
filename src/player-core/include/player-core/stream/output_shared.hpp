#pragma once

// The few values the window, the audio thread and a plug-in's block render
// share about the output: plain atomic loads and stores, never a
// read-modify-write, so no side ever waits for another.

#include <atomic>
#include <memory>

namespace velloran::player {

struct OutputShared {
  std::atomic<float> gain_target{0.85f};  // master volume 0..=1, set by the window
  std::atomic<float> peak{0.0f};          // the meter, written after every block
  std::atomic<float> host_tempo{0.0f};    // BPM, 0 for none; only a plug-in's block render writes it
  std::atomic<bool> playing{false};       // the play flag, read once per engine block
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::shared_ptr<OutputShared> new_output_shared();

}  // namespace velloran::player
