#pragma once

// A bounded single-producer single-consumer ring of six-byte events, wait-free
// on both sides. Each side guards itself with a busy flag, so a second caller
// racing on the same side gets nothing instead of corrupting the ring.
//
// A push stores all of its events or none; a pop takes at most the asked
// number, oldest first. The counters only grow; an event's place is the
// counter masked by capacity - 1.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velloran::sync {

// Copied as a 32-bit word followed by a 16-bit word.
struct RingEvent {
  std::array<std::uint8_t, 6> bytes{};
  friend bool operator==(const RingEvent&, const RingEvent&) = default;
};

class SpscRing {
 public:
  // capacity must be a power of two (at least 1).
  explicit SpscRing(std::uint64_t capacity);
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::uint64_t capacity() const { return capacity_; }
  // Events pushed and not yet popped, as the consumer sees them.
  std::uint64_t queued() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }
  bool empty() const { return queued() == 0; }
  std::uint64_t pushed_total() const { return write_.load(std::memory_order_acquire); }
  std::uint64_t popped_total() const { return read_.load(std::memory_order_acquire); }

 private:
  friend std::size_t push_ring_events(SpscRing& ring, std::span<const RingEvent> events);
  friend std::size_t pop_ring_events(SpscRing& ring, std::span<RingEvent> out);

  std::unique_ptr<RingEvent[]> buffer_;
  std::uint64_t capacity_;
  std::uint64_t mask_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<bool> producer_busy_{false};
  std::atomic<bool> consumer_busy_{false};
};

// Producer: pushes every event or none; returns the number pushed.
std::size_t push_ring_events(SpscRing& ring, std::span<const RingEvent> events);
// Consumer: pops at most out.size() events, oldest first; returns the count.
std::size_t pop_ring_events(SpscRing& ring, std::span<RingEvent> out);

}  // namespace velloran::sync
