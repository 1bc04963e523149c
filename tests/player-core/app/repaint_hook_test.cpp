/*
 * Covers a hook that holds a replaceable callback and calls it on notification, from one thread,
 * from two at once, and when the callback throws. One further test checks that an error keeps its
 * code and message separate.
 */
#include "player-core/app/repaint_hook.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "player-core/app/coded_error.hpp"

namespace velloran::player {
namespace {

TEST(RepaintHook, NotifyingWithoutACallbackDoesNothing) {
  const RepaintHook hook = new_repaint_hook();
  notify_repaint(hook);
  notify_repaint(nullptr);
  int calls = 0;
  install_repaint_callback(hook, [&] { ++calls; });
  notify_repaint(hook);
  install_repaint_callback(hook, [&] { calls += 10; });
  notify_repaint(hook);
  // The second callback replaces the first: 1 from the first notification plus 10 from the next.
  EXPECT_EQ(calls, 11);
}

// Each callback waits until both threads are inside it: only a shared lock
// lets them meet there.
TEST(RepaintHook, TwoThreadsNotifyingAtOnceBothReachTheCallback) {
  const RepaintHook hook = new_repaint_hook();
  std::mutex mutex;
  std::condition_variable both;
  int inside = 0;
  install_repaint_callback(hook, [&] {
    std::unique_lock lock(mutex);
    ++inside;
    both.notify_all();
    // Waiting releases the mutex so the other thread can enter. The count never goes down, so both
    // threads see 2. Under an exclusive hook lock this would hang, not fail.
    both.wait(lock, [&] { return inside >= 2; });
  });
  std::thread a([&] { notify_repaint(hook); });
  std::thread b([&] { notify_repaint(hook); });
  a.join();
  b.join();
  EXPECT_EQ(inside, 2);
}

TEST(RepaintHook, ACallbackThatFailsPoisonsTheHook) {
  const RepaintHook hook = new_repaint_hook();
  int calls = 0;
  install_repaint_callback(hook, [&] {
    ++calls;
    throw std::runtime_error("window gone");
  });
  // The exception must not leave this call. Afterwards neither the old callback nor a newly
  // installed one runs, so the count stays 1.
  notify_repaint(hook);
  EXPECT_TRUE(hook->poisoned());
  notify_repaint(hook);
  install_repaint_callback(hook, [&] { calls += 10; });
  notify_repaint(hook);
  EXPECT_EQ(calls, 1);
}

TEST(CodedError, KeepsTheCodeApartFromTheMessage) {
  const CodedError error = new_coded_error("worker_start", "Resource temporarily unavailable");
  EXPECT_EQ(error.code, "worker_start");
  EXPECT_EQ(error.message, "Resource temporarily unavailable");
}

}  // namespace
}  // namespace velloran::player
