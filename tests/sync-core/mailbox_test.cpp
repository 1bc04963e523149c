/*
 * Checks the mailbox's ownership rules: the consumer leases the newest value and hands it back,
 * while values are destroyed on the producer's side. Tracked counts destructions, so the tests can
 * tell a value that was merely returned from one that was freed. The single-threaded tests step
 * through publish, acquire, return and reclaim in a fixed order, and the last test runs the same
 * cycle across two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sync-core/channel/owned/mailbox/mailbox.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::sync {
namespace {

// Counts its own destructions, and on which thread they ran.
struct Tracked {
  explicit Tracked(int v, std::atomic<int>* freed) : value(v), freed(freed) {}
  ~Tracked() {
    freed->fetch_add(1);
    last_freed_on = std::this_thread::get_id();
  }
  int value;
  std::atomic<int>* freed;
  static inline std::thread::id last_freed_on;
};

// Zero selects the default of 8 slots, 4 is taken as it is, and 65 is cut to the cap of 64.
TEST(Mailbox, SlotCountsDefaultAndCap) {
  EXPECT_EQ(new_mailbox<int>(0)->slot_count(), 8u);
  EXPECT_EQ(new_mailbox<int>(4)->slot_count(), 4u);
  EXPECT_EQ(new_mailbox<int>(65)->slot_count(), 64u);
}

TEST(Mailbox, TheConsumerGetsTheNewestAndTheProducerDropsTheOlder) {
  std::atomic<int> freed{0};
  auto box = new_mailbox<Tracked>(4);
  box->publish(std::make_unique<Tracked>(1, &freed));
  box->publish(std::make_unique<Tracked>(2, &freed));
  // Value 1 was never leased, so publishing value 2 destroys it at once.
  EXPECT_EQ(freed.load(), 1);
  Lease<Tracked> lease = acquire_mailbox_lease(*box);
  ASSERT_FALSE(lease.empty());
  EXPECT_EQ(lease->value, 2);
  // Nothing newer: an empty lease, and the slot it tried is free again.
  EXPECT_TRUE(acquire_mailbox_lease(*box).empty());
  return_mailbox_lease(lease);
  EXPECT_TRUE(lease.empty());
  EXPECT_EQ(freed.load(), 1);  // the consumer never frees
  EXPECT_EQ(reclaim_mailbox_values(*box), 1u);
  EXPECT_EQ(freed.load(), 2);
}

// Returning a lease does not free its slot for the next acquire; only a reclaim does. With all
// four slots used up, value 4 stays published through the failed acquire, and after the reclaim it
// is leased from slot 0.
TEST(Mailbox, FourLeasesInFlightLeaveTheFifthEmptyUntilTheProducerReclaims) {
  std::atomic<int> freed{0};
  auto box = new_mailbox<Tracked>(4);
  for (int i = 0; i < 4; ++i) {
    box->publish(std::make_unique<Tracked>(i, &freed));
    Lease<Tracked> lease = box->acquire();
    ASSERT_FALSE(lease.empty());
    EXPECT_EQ(lease.slot_index(), static_cast<std::uint64_t>(i));
  }  // each lease returns its value as it goes, and its slot stays busy
  box->publish(std::make_unique<Tracked>(4, &freed));
  EXPECT_TRUE(box->acquire().empty());
  EXPECT_EQ(reclaim_mailbox_values(*box), 4u);
  Lease<Tracked> lease = box->acquire();
  ASSERT_FALSE(lease.empty());
  EXPECT_EQ(lease->value, 4);
  EXPECT_EQ(lease.slot_index(), 0u);
}

TEST(Mailbox, ADroppedConsumerClosesAndPublicationsDropTheirValue) {
  std::atomic<int> freed{0};
  auto box = new_mailbox<Tracked>(4);
  { MailboxConsumer<Tracked> consumer(box); }
  EXPECT_TRUE(box->closed());
  EXPECT_EQ(box->publish(std::make_unique<Tracked>(7, &freed)), PublishOutcome::Closed);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(Tracked::last_freed_on, std::this_thread::get_id());
}

// At the end of the scope value 1 is returned but not reclaimed and value 2 was never leased; both
// must be destroyed with the mailbox.
TEST(Mailbox, ValuesLeftInAMailboxAreFreedWithItsLastReference) {
  std::atomic<int> freed{0};
  {
    auto box = new_mailbox<Tracked>(4);
    box->publish(std::make_unique<Tracked>(1, &freed));
    { Lease<Tracked> lease = box->acquire(); }  // returned, never reclaimed
    box->publish(std::make_unique<Tracked>(2, &freed));
  }
  EXPECT_EQ(freed.load(), 2);
}

TEST(Mailbox, LeasingAndReturningAllocateNothing) {
  std::atomic<int> freed{0};
  auto box = new_mailbox<Tracked>(4);
  auto value = std::make_unique<Tracked>(1, &freed);
  box->publish(std::move(value));
  // Opened after the value is made and published, so only the lease, its move and its return are
  // measured. The inner block ends before the count is read, which brings the return into it.
  test::AllocationScope scope;
  {
    Lease<Tracked> lease = box->acquire();
    Lease<Tracked> moved = std::move(lease);
    EXPECT_FALSE(moved.empty());
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(Mailbox, EveryValueOfATwoThreadStreamIsFreedOnceOnTheProducer) {
  std::atomic<int> freed{0};
  auto box = new_mailbox<Tracked>(4);
  constexpr int kValues = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> bad_order{0};
  std::thread consumer([&] {
    MailboxConsumer<Tracked> end(box);
    // Declared after the consumer end, so it is destroyed first: the last lease goes back before
    // the mailbox closes.
    Lease<Tracked> held;
    int last = -1;
    while (!done.load(std::memory_order_acquire)) {
      Lease<Tracked> next = end.acquire();
      if (next.empty()) continue;
      // Values may be skipped when a newer one replaces them, so the order must be strictly rising
      // but need not be gapless.
      if (next->value <= last) bad_order.fetch_add(1);
      last = next->value;
      held = std::move(next);  // returns the previous one
    }
  });
  const auto producer_id = std::this_thread::get_id();
  int freed_elsewhere = 0;
  for (int i = 0; i < kValues; ++i) {
    reclaim_mailbox_values(*box);
    // A default id means that nothing has been freed yet.
    if (Tracked::last_freed_on != std::thread::id{} && Tracked::last_freed_on != producer_id) ++freed_elsewhere;
    box->publish(std::make_unique<Tracked>(i, &freed));
  }
  done.store(true, std::memory_order_release);
  consumer.join();
  EXPECT_EQ(bad_order.load(), 0);
  EXPECT_TRUE(box->closed());
  // The consumer has been joined, so no lease is out. This reclaims what it returned, and the
  // reset below destroys a value that was never leased, which together must bring the count to
  // kValues.
  reclaim_mailbox_values(*box);
  box.reset();
  EXPECT_EQ(freed.load(), kValues);
  EXPECT_EQ(freed_elsewhere, 0);
}

}  // namespace
}  // namespace velloran::sync
