/*
 * Checks the event ring: a push is all or nothing, a pop takes what is there up to the size of the
 * output, and order survives wrapping and a second thread. Events are generated from a running
 * number, so the tests can recompute the event expected at each position instead of storing what
 * was sent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "sync-core/channel/spsc/ring/spsc_ring.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::sync {
namespace {

// Puts n in the first four bytes, lowest byte first, and two multiples of it, cut to a byte, in
// the next two. For n = 300 the bytes are 44, 1, 0, 0, 52 and 60.
RingEvent event_of(std::uint32_t n) {
  RingEvent e;
  for (int i = 0; i < 4; ++i) e.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  e.bytes[4] = static_cast<std::uint8_t>(n * 7);
  e.bytes[5] = static_cast<std::uint8_t>(n * 13);
  return e;
}

std::vector<RingEvent> events_from(std::uint32_t first, std::size_t count) {
  std::vector<RingEvent> events;
  for (std::size_t i = 0; i < count; ++i) events.push_back(event_of(first + static_cast<std::uint32_t>(i)));
  return events;
}

TEST(SpscRing, APushTakesAllOfItsEventsOrNone) {
  SpscRing ring(32);
  EXPECT_EQ(push_ring_events(ring, events_from(0, 33)), 0u);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(push_ring_events(ring, events_from(0, 32)), 32u);

  std::vector<RingEvent> out(10);
  EXPECT_EQ(pop_ring_events(ring, out), 10u);
  EXPECT_EQ(out[0], event_of(0));
  EXPECT_EQ(out[9], event_of(9));
  // 22 events are still queued, so 11 more would make 33 and are refused whole, while 10 fill the
  // ring exactly.
  EXPECT_EQ(push_ring_events(ring, events_from(32, 11)), 0u);
  EXPECT_EQ(push_ring_events(ring, events_from(32, 10)), 10u);
  EXPECT_EQ(ring.queued(), 32u);
}

TEST(SpscRing, PopsAtMostTheAskedNumberOldestFirstAcrossTheWrap) {
  SpscRing ring(32);
  std::uint32_t next_in = 0;
  std::uint32_t next_out = 0;
  // Forty rounds move the counters far past the capacity, so places wrap.
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(push_ring_events(ring, events_from(next_in, 20)), 20u);
    next_in += 20;
    std::vector<RingEvent> out(16);
    ASSERT_EQ(pop_ring_events(ring, out), 16u);
    for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(out[i], event_of(next_out++)) << round;
    // The output still has room for 16, but only 4 of the round's 20 events are left, so each
    // round ends with an empty ring.
    ASSERT_EQ(pop_ring_events(ring, out), 4u);
    for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(out[i], event_of(next_out++)) << round;
  }
  EXPECT_EQ(ring.pushed_total(), 800u);
  EXPECT_EQ(ring.popped_total(), 800u);
  std::vector<RingEvent> out(4);
  EXPECT_EQ(pop_ring_events(ring, out), 0u);
}

TEST(SpscRing, PushAndPopAllocateNothing) {
  SpscRing ring(32);
  auto in = events_from(0, 8);
  std::vector<RingEvent> out(8);
  // The input and output vectors are built before the scope opens, so their storage is not
  // counted.
  test::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(push_ring_events(ring, in), 8u);
    ASSERT_EQ(pop_ring_events(ring, out), 8u);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(SpscRing, ATwoThreadStreamArrivesWholeAndInOrder) {
  SpscRing ring(32);
  constexpr std::uint32_t kEvents = 200000;
  std::thread producer([&] {
    std::uint32_t next = 0;
    while (next < kEvents) {
      // Batches vary from 1 to 5 events, cut at the end of the stream: at 199999 the formula gives
      // 5, but only 1 is left.
      std::size_t n = std::min<std::uint32_t>(1 + next % 5, kEvents - next);
      auto batch = events_from(next, n);
      // A refused push leaves next unchanged, so the same batch is built and tried again.
      if (push_ring_events(ring, batch) == n) next += static_cast<std::uint32_t>(n);
    }
  });
  std::uint32_t expected = 0;
  std::vector<RingEvent> out(7);
  bool in_order = true;
  while (expected < kEvents) {
    std::size_t n = pop_ring_events(ring, out);
    for (std::size_t i = 0; i < n; ++i) in_order = in_order && out[i] == event_of(expected++);
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace velloran::sync
