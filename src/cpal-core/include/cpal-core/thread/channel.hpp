#pragma once

// A channel between threads with a fixed capacity (0: every send waits until
// the receiver takes the value), or without a bound. The channel is closed
// for the receiver once every sender is gone, and for senders once the
// receiver is gone; a send into a closed channel hands nothing over.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velloran::cpal {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class ReceiveStatus : std::uint8_t { Received, Empty, Timeout, Disconnected };

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t capacity = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::uint64_t sent = 0;   // values ever queued
  std::uint64_t taken = 0;  // values ever taken by the receiver
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  // True once the value was queued (capacity > 0) or taken (capacity 0);
  // false when the receiver is gone, the value then being dropped.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    ChannelState<T>& s = *state_;
    std::size_t room = s.capacity == 0 ? 1 : s.capacity;
    s.changed.wait(lock, [&] { return !s.receiver_alive || s.queue.size() < room; });
    if (!s.receiver_alive) return false;
    s.queue.push_back(std::move(value));
    std::uint64_t mine = ++s.sent;
    s.changed.notify_all();
    if (s.capacity != 0) return true;
    s.changed.wait(lock, [&] { return !s.receiver_alive || s.taken >= mine; });
    if (s.taken >= mine) return true;
    // The receiver left before taking it: the value goes with the channel.
    s.queue.clear();
    return false;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { reset(); }

  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_->changed.notify_all();
    state_.reset();
    // Values left in the queue are dropped here, outside the lock.
  }

  // Waits for a value or for the last sender to go.
  ReceiveStatus receive(std::optional<T>& out) { return wait_for(out, std::nullopt); }
  ReceiveStatus try_receive(std::optional<T>& out) { return wait_for(out, std::chrono::nanoseconds(0)); }
  ReceiveStatus receive_for(std::optional<T>& out, std::chrono::nanoseconds budget) { return wait_for(out, budget); }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  ReceiveStatus wait_for(std::optional<T>& out, std::optional<std::chrono::nanoseconds> budget) {
    std::unique_lock lock(state_->mutex);
    ChannelState<T>& s = *state_;
    auto ready = [&] { return !s.queue.empty() || s.senders == 0; };
    if (!budget) {
      s.changed.wait(lock, ready);
    } else if (!s.changed.wait_for(lock, *budget, ready)) {
      return budget->count() == 0 ? ReceiveStatus::Empty : ReceiveStatus::Timeout;
    }
    if (s.queue.empty()) return ReceiveStatus::Disconnected;
    out.emplace(std::move(s.queue.front()));
    s.queue.pop_front();
    ++s.taken;
    s.changed.notify_all();
    return ReceiveStatus::Received;
  }

  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velloran::cpal
