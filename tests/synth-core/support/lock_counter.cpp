/*
 * Raises a per-thread count on each call routed to the wrapper, then returns whatever the real
 * pthread_mutex_lock gives for the mutex.
 */
#include "support/lock_counter.hpp"

#include <pthread.h>

namespace velloran::synth::test {
namespace {
thread_local std::size_t lock_count = 0;
}  // namespace

std::size_t thread_lock_count() { return lock_count; }

}  // namespace velloran::synth::test

extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  ++velloran::synth::test::lock_count;
  return __real_pthread_mutex_lock(mutex);
}
}
