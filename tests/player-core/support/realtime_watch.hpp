#pragma once

// Everything a real-time path must not do, counted on the thread that runs
// it: operator new, the C allocator, mutex locks and system calls.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/syscall_watch.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/native_call_counter.hpp"

namespace velloran::player::testing {

struct RealTimeCounts {
  bool watched = false;  // the system-call watch was installed
  std::string failure;
  std::size_t news = 0;
  std::size_t native_allocations = 0;
  std::size_t locks = 0;
  std::vector<int> syscalls;  // the code under test's
  std::size_t sanitizer_syscalls = 0;  // the sanitizer runtime's own checks
};

// `prepare` runs first on the same thread, unwatched (building, warming
// up); `work` runs watched.
inline RealTimeCounts count_realtime(const std::function<void()>& prepare, const std::function<void()>& work) {
  RealTimeCounts counts;
  const SyscallWatchResult watch = SyscallWatch::run([&](SyscallWatch& w) {
    if (prepare) prepare();
    const test::AllocationScope news;
    const test::NativeCallScope native;
    w.arm();
    work();
    w.disarm();
    counts.news = news.allocations();
    counts.native_allocations = native.allocations();
    counts.locks = native.locks();
  });
  counts.watched = watch.installed;
  counts.failure = watch.failure;
  counts.syscalls = watch.syscalls;
  counts.sanitizer_syscalls = watch.sanitizer_syscalls.size();
  return counts;
}

}  // namespace velloran::player::testing
