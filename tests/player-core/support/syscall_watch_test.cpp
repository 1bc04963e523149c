/*
 * Runs short bodies under a system call watch and checks which call numbers were recorded between
 * arm and disarm: first an exact list that leaves out the calls on either side, then an empty list
 * for arithmetic and an atomic store.
 */
#include "support/syscall_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace velloran::player::testing {
namespace {

// The watch must really see system calls, or a clean real-time result
// would prove nothing.
TEST(SyscallWatch, SeesTheCallsMadeWhileArmedAndOnlyThose) {
  const SyscallWatchResult result = SyscallWatch::run([](SyscallWatch& watch) {
    syscall(SYS_getppid);  // before arming: not counted
    watch.arm();
    syscall(SYS_getpid);
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    watch.disarm();
    syscall(SYS_gettid);
  });
  ASSERT_TRUE(result.installed) << result.failure;
  // Stops the test on a wrong count, since the indexing below needs two entries.
  ASSERT_EQ(result.syscalls.size(), 2u);
  EXPECT_EQ(result.syscalls[0], SYS_getpid);
  EXPECT_EQ(result.syscalls[1], SYS_clock_nanosleep);
}

TEST(SyscallWatch, PlainComputationAndAtomicsMakeNone) {
  std::atomic<std::uint64_t> sink{0};
  const SyscallWatchResult result = SyscallWatch::run([&](SyscallWatch& watch) {
    watch.arm();
    std::uint64_t x = 1;
    for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Gives the loop's result a use, so the loop is not dead code.
    sink.store(x);
    watch.disarm();
  });
  ASSERT_TRUE(result.installed) << result.failure;
  EXPECT_TRUE(result.syscalls.empty());
  EXPECT_NE(sink.load(), 0u);
}

}  // namespace
}  // namespace velloran::player::testing
