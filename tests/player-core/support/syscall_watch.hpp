#pragma once

// Runs a piece of work on a thread whose every system call is reported to
// a watching thread by the kernel (a seccomp filter with a user-space
// listener) and then let through, so a test can show that a real-time path
// makes no system call at all: not only no allocation or lock, but no
// futex, write, mmap or clock read either. Counting starts when the work
// arms the watch and stops when it disarms it; the filter itself and the
// thread's start and exit are not counted. A call is told apart as the
// sanitizer runtime's own by where it was made from.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velloran::player::testing {

struct SyscallWatchResult {
  bool installed = false;     // false: the kernel refused the filter (see `failure`)
  std::string failure;
  std::vector<int> syscalls;  // the numbers of the calls made while armed, in order
  // Calls made from inside a sanitizer's runtime library while armed (its
  // own checks, such as the memory probe of a first dynamic-type check);
  // they are instrumentation of the sanitised tree, not the code under test.
  std::vector<int> sanitizer_syscalls;
};

class SyscallWatch {
 public:
  // Marks the span of the work that is watched; both are plain atomic stores.
  void arm();
  void disarm();

  // Runs `work` on a new watched thread and joins it. `work` gets the watch
  // to arm and disarm.
  static SyscallWatchResult run(const std::function<void(SyscallWatch&)>& work);

  struct State;

 private:
  SyscallWatch() = default;
  State* state_ = nullptr;
};

}  // namespace velloran::player::testing
