/*
 * Exercises the threads and handovers around the audio output: a notifier that runs a callback on
 * its own thread, a closable channel, and the change and restoring of a thread's scheduling. The
 * notifier and channel tests hold one side still with promises, sleeps or a closed end, then check
 * what the other side does. The scheduling tests save a thread's identity first, since that record
 * is what a promotion works on and what a demotion restores.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "cpal-core/realtime/realtime_client.hpp"
#include "cpal-core/thread/channel.hpp"
#include "cpal-core/thread/meter_notifier.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::cpal {
namespace {

using namespace std::chrono_literals;

// The condition is tried before the clock is read, so it is tested at least once even with a limit
// of zero.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Requests made while the callback runs coalesce into one more call; none
// is lost, and calling allocates nothing.
TEST(MeterNotifier, RequestsCoalesceAndNoneIsLost) {
  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::shared_future<void> release = std::promise<void>().get_future().share();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Makes the first call alone block. The later ones must pass, and a second set_value on the same
  // promise would throw.
  std::atomic<bool> first{true};
  auto notifier = spawn_meter_notifier([&] {
    if (first.exchange(false)) {
      entered.set_value();
      open.wait();
    }
    calls.fetch_add(1);
  });
  ASSERT_TRUE(notifier.has_value()) << notifier.error();
  MeterNotifier& notify = **notifier;
  notify();
  // From here the callback is known to be running, so the thousand requests below arrive during a
  // call and not before it.
  entered.get_future().wait();
  {
    test::AllocationScope scope;
    for (int i = 0; i < 1000; ++i) notify();
    EXPECT_EQ(scope.allocations(), 0u);
  }
  gate.set_value();
  // Two calls: the one held at the gate and a single one for the thousand requests made meanwhile.
  EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));
  // Gives a surplus third call time to appear before the count is read again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 2);
  notify();
  EXPECT_TRUE(eventually([&] { return calls.load() == 3; }));
}

TEST(MeterNotifier, DroppingTheNotifierEndsTheThread) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    auto notifier = spawn_meter_notifier([alive] {});
    ASSERT_TRUE(notifier.has_value());
    // Leaves the callback's copy as the owner, so `watch` tells whether the thread still holds its
    // callback.
    alive.reset();
    EXPECT_FALSE(watch.expired());  // the thread holds the callback
  }
  // The thread ended and dropped its callback.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

// Capacity 0 means a rendezvous, where a send has no place to leave its value. `delivered` is what
// send must return.
struct ChannelCase {
  std::string name;
  std::size_t capacity;
  bool receiver_gone;
  bool delivered;
};
class ChannelSend : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelSend, ASendIntoAClosedChannelHandsNothingOver) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>(GetParam().capacity);
  auto value = std::make_shared<int>(7);
  std::weak_ptr<int> watch = value;
  if (GetParam().receiver_gone) receiver.reset();
  // The receiving side needs its own thread, since a send on capacity 0 blocks until somebody
  // takes the value.
  std::thread taker;
  if (!GetParam().receiver_gone) {
    taker = std::thread([&receiver] {
      std::optional<std::shared_ptr<int>> got;
      EXPECT_EQ(receiver.receive(got), ReceiveStatus::Received);
      EXPECT_EQ(**got, 7);
    });
  }
  EXPECT_EQ(sender.send(std::move(value)), GetParam().delivered);
  if (taker.joinable()) taker.join();
  if (GetParam().receiver_gone) {
    // The value was moved into the failed send, so expiry shows that neither the channel nor the
    // caller kept it.
    EXPECT_TRUE(watch.expired());
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelSend,
                         testing::Values(ChannelCase{"rendezvous", 0, false, true},
                                         ChannelCase{"rendezvous_closed", 0, true, false},
                                         ChannelCase{"bounded", 1, false, true},
                                         ChannelCase{"bounded_closed", 1, true, false},
                                         ChannelCase{"unbounded_closed", kUnbounded, true, false}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

// A rendezvous send waits for the taker; a receiver that leaves meanwhile
// releases it with the value dropped.
TEST(ChannelDetail, ARendezvousSendWaitsUntilTakenOrAbandoned) {
  auto [sender, receiver] = make_channel<int>(0);
  std::atomic<bool> done{false};
  // The sender is moved into the thread, which then owns that end; send returns false because the
  // receiver leaves without taking the 1.
  std::thread sending([&, sender = std::move(sender)]() mutable {
    EXPECT_FALSE(sender.send(1));
    done.store(true);
  });
  std::this_thread::sleep_for(50ms);
  // Nobody has received yet, so the send must still be blocked after 50 ms.
  EXPECT_FALSE(done.load());
  receiver.reset();
  sending.join();
  EXPECT_TRUE(done.load());
}

TEST(ChannelDetail, TheReceiverSeesTimeoutThenDisconnection) {
  auto [sender, receiver] = make_channel<int>(1);
  std::optional<int> got;
  // An open but empty channel answers Empty at once, while the timed receive waits its 20 ms and
  // answers Timeout.
  EXPECT_EQ(receiver.try_receive(got), ReceiveStatus::Empty);
  EXPECT_EQ(receiver.receive_for(got, 20ms), ReceiveStatus::Timeout);
  EXPECT_TRUE(sender.send(3));
  // The value is already queued when the sender goes. It must still be received, and disconnection
  // is reported once the queue is empty.
  sender.reset();
  EXPECT_EQ(receiver.receive(got), ReceiveStatus::Received);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(receiver.receive(got), ReceiveStatus::Disconnected);
}

TEST(RealtimeClient, TheIdentityIsTheCallingThreads) {
  auto identity = current_thread_identity();
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->process, ::getpid());
  EXPECT_EQ(identity->thread, ::gettid());
  EXPECT_TRUE(::pthread_equal(identity->handle, ::pthread_self()));
  // A second thread shares the process id but must have its own thread id; reading the ids of the
  // process alone would fail here.
  std::thread other([&] {
    auto theirs = current_thread_identity();
    ASSERT_TRUE(theirs.has_value());
    EXPECT_NE(theirs->thread, identity->thread);
    EXPECT_EQ(theirs->process, identity->process);
  });
  other.join();
}

struct PromotionCase {
  std::string name;
  std::uint32_t sample_rate;
  std::string bus;
  std::string error_start;
};
class RealtimePromotionFailures : public testing::TestWithParam<PromotionCase> {};

TEST_P(RealtimePromotionFailures, APromotionThatCannotHappenSaysWhy) {
  const PromotionCase& c = GetParam();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.bus.c_str(), 1);
  auto identity = current_thread_identity();
  ASSERT_TRUE(identity.has_value());
  // Both cases point the system bus at a path that doesn't exist, so the promotion can't reach a
  // service.
  auto promoted = promote_thread(*identity, 256, c.sample_rate);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_FALSE(promoted.has_value());
  // rfind from position 0 is a prefix test, which leaves the rest of the message open.
  EXPECT_EQ(promoted.error().rfind(c.error_start, 0), 0u) << promoted.error();
  // The thread kept its scheduling.
  int policy = -1;
  sched_param param{};
  ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
  EXPECT_EQ(policy, identity->policy);
}

// With a rate of 0 the bus is missing too, yet the rate must be the reported cause, so it has to
// be checked before the bus is tried.
INSTANTIATE_TEST_SUITE_P(
    Causes, RealtimePromotionFailures,
    testing::Values(PromotionCase{"rate_zero", 0, "unix:path=/nonexistent/bus", "the sample rate is 0"},
                    PromotionCase{"no_bus", 48000, "unix:path=/nonexistent/velloran-bus",
                                  "org.freedesktop.DBus.Error."}),
    [](const testing::TestParamInfo<PromotionCase>& info) { return info.param.name; });

// Demotion restores what the identity saved: here a nice-level policy
// change made by the test itself, which needs no privilege.
TEST(RealtimeClient, DemotionRestoresTheSavedPolicy) {
  // Runs on a thread of its own so that the changed policy can't stay behind on the thread running
  // the tests.
  std::thread worker([] {
    // Has to be taken before the policy changes, or the demotion would restore SCHED_BATCH.
    auto identity = current_thread_identity();
    ASSERT_TRUE(identity.has_value());
    ASSERT_EQ(identity->policy, SCHED_OTHER);
    // SCHED_BATCH accepts no priority but 0, which the empty initialiser gives.
    sched_param idle{};
    ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &idle), 0);
    // The promotion record is built by hand from the identity, so no realtime service is involved.
    ASSERT_TRUE(demote_thread(RealtimePromotion{*identity}).has_value());
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
  });
  worker.join();
}

}  // namespace
}  // namespace velloran::cpal
