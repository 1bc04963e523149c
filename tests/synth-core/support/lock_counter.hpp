#pragma once

// Mutex locks taken on this thread, counted through the linker's wrap of
// pthread_mutex_lock (the synth-core tests link with
// -Wl,--wrap=pthread_mutex_lock), so a test can show that an audio-thread
// call takes no lock.

#include <cstddef>

namespace velloran::synth::test {

std::size_t thread_lock_count();

class LockScope {
 public:
  LockScope() : start_(thread_lock_count()) {}
  std::size_t locks() const { return thread_lock_count() - start_; }

 private:
  std::size_t start_;
};

}  // namespace velloran::synth::test
