/*
 * Moves events through a fixed ring, with running counters masked into slots. A push takes the
 * whole batch or nothing, a pop takes what is there, and either returns 0 when its side is already
 * in use.
 */
#include "sync-core/channel/spsc/ring/spsc_ring.hpp"

#include <algorithm>
#include <bit>

#include "base/result.hpp"

namespace velloran::sync {

SpscRing::SpscRing(std::uint64_t capacity)
    : buffer_(capacity > 0 && std::has_single_bit(capacity) ? new RingEvent[capacity] : nullptr),
      capacity_(capacity),
      mask_(capacity - 1) {
  if (buffer_ == nullptr) base::panic("ring capacity must be a power of two");
}

std::size_t push_ring_events(SpscRing& ring, std::span<const RingEvent> events) {
  if (ring.producer_busy_.exchange(true, std::memory_order_seq_cst)) return 0;
  std::uint64_t write = ring.write_.load(std::memory_order_relaxed);
  // With capacity 8, write 10 and read 5, three slots are free: a batch of 4 is refused, a batch
  // of 3 lands in slots 2, 3 and 4.
  std::uint64_t free = ring.capacity_ - (write - ring.read_.load(std::memory_order_acquire));
  std::size_t count = events.size() > free ? 0 : events.size();
  for (std::size_t i = 0; i < count; ++i) ring.buffer_[(write + i) & ring.mask_] = events[i];
  // Release after the copies, so a consumer that sees the new count also sees the events.
  ring.write_.store(write + count, std::memory_order_release);
  ring.producer_busy_.store(false, std::memory_order_release);
  return count;
}

std::size_t pop_ring_events(SpscRing& ring, std::span<RingEvent> out) {
  if (ring.consumer_busy_.exchange(true, std::memory_order_seq_cst)) return 0;
  std::uint64_t read = ring.read_.load(std::memory_order_relaxed);
  std::uint64_t queued = ring.write_.load(std::memory_order_acquire) - read;
  auto count = static_cast<std::size_t>(std::min<std::uint64_t>(queued, out.size()));
  for (std::size_t i = 0; i < count; ++i) out[i] = ring.buffer_[(read + i) & ring.mask_];
  // Stored after the copies: an earlier store would let the producer overwrite slots still being
  // read.
  ring.read_.store(read + count, std::memory_order_release);
  ring.consumer_busy_.store(false, std::memory_order_release);
  return count;
}

}  // namespace velloran::sync
