#pragma once

// A wait-free hand-off of the newest value from one producer thread to one
// consumer thread, with a fixed number of lease slots.
//
// The producer publishes boxed values; a value published but never leased is
// dropped by the next publication. The consumer leases the newest value into
// a free slot and later returns it; it never allocates or frees. Returned
// values stay in their slot, which stays busy, until the producer reclaims
// them: the slot count bounds the values in flight between the threads, and
// every value is freed on the producer's side (or by whoever drops the last
// reference to a closed mailbox).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>


namespace velloran::sync {

template <typename T>
class Mailbox;

template <typename T>
std::shared_ptr<Mailbox<T>> new_mailbox(std::size_t slot_count);

template <typename T>
class Lease {
 public:
  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease(Lease&& other) noexcept { take(other); }
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      return_value();
      take(other);
    }
    return *this;
  }
  ~Lease() { return_value(); }

  bool empty() const { return value_ == nullptr; }
  T* get() const { return value_; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  std::uint64_t slot_index() const { return slot_index_; }

 private:
  friend class Mailbox<T>;
  template <typename U>
  friend void return_mailbox_lease(Lease<U>& lease);

  Lease(std::shared_ptr<Mailbox<T>> mailbox, T* value, std::uint64_t slot)
      : mailbox_(std::move(mailbox)), value_(value), slot_index_(slot), slot_mask_(std::uint64_t{1} << slot) {}
  void take(Lease& other) {
    mailbox_ = std::move(other.mailbox_);
    value_ = std::exchange(other.value_, nullptr);
    slot_index_ = other.slot_index_;
    slot_mask_ = other.slot_mask_;
  }
  void return_value();

  std::shared_ptr<Mailbox<T>> mailbox_;
  T* value_ = nullptr;
  std::uint64_t slot_index_ = 0;
  std::uint64_t slot_mask_ = 0;
};

enum class PublishOutcome : std::uint8_t { Published, Closed };

template <typename T>
class Mailbox : public std::enable_shared_from_this<Mailbox<T>> {
 public:
  static constexpr std::size_t kDefaultSlots = 8;
  static constexpr std::size_t kMaxSlots = 64;

  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  ~Mailbox() {
    delete latest_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < slot_count_; ++i) delete slots_[i].returned.load(std::memory_order_acquire);
  }

  std::size_t slot_count() const { return slot_count_; }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Set when the consumer side goes; publications then drop their value.
  void close() { closed_.store(true, std::memory_order_release); }

  // Producer. A value published before and never leased is dropped here.
  PublishOutcome publish(std::unique_ptr<T> value) {
    if (closed()) return PublishOutcome::Closed;
    delete latest_.exchange(value.release(), std::memory_order_acq_rel);
    return PublishOutcome::Published;
  }

  // Producer: frees every returned value and frees its slots; returns the
  // number of values freed.
  std::size_t reclaim() {
    std::size_t freed = 0;
    for (std::size_t i = 0; i < slot_count_; ++i) {
      T* value = slots_[i].returned.exchange(nullptr, std::memory_order_acquire);
      if (value == nullptr) continue;
      std::uint64_t mask = slots_[i].mask;
      delete value;
      ++freed;
      for (std::size_t j = 0; j < slot_count_; ++j) {
        if ((mask >> j) & 1u) slots_[j].busy.store(0, std::memory_order_release);
      }
    }
    return freed;
  }

  // Consumer: the newest value in a free slot, or an empty lease when nothing
  // new was published or no slot is free.
  Lease<T> acquire() {
    if (closed()) return {};
    for (std::size_t i = 0; i < slot_count_; ++i) {
      std::uint8_t expected = 0;
      if (!slots_[i].busy.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
        continue;
      }
      T* value = latest_.exchange(nullptr, std::memory_order_acq_rel);
      if (value != nullptr) return Lease<T>(this->shared_from_this(), value, i);
      slots_[i].busy.store(0, std::memory_order_release);
      return {};
    }
    return {};
  }

 private:
  template <typename U>
  friend std::shared_ptr<Mailbox<U>> new_mailbox(std::size_t slot_count);
  friend class Lease<T>;

  struct Slot {
    std::atomic<T*> returned{nullptr};
    // Written by the consumer before it publishes the returned value.
    std::uint64_t mask = 0;
    std::atomic<std::uint8_t> busy{0};
  };

  explicit Mailbox(std::size_t slot_count)
      : slot_count_(slot_count == 0 ? kDefaultSlots : (slot_count > kMaxSlots ? kMaxSlots : slot_count)),
        slots_(new Slot[slot_count_]) {}

  void give_back(std::uint64_t slot, std::uint64_t mask, T* value) {
    slots_[slot].mask = mask;
    slots_[slot].returned.store(value, std::memory_order_release);
  }

  std::size_t slot_count_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<T*> latest_{nullptr};
  std::atomic<bool> closed_{false};
};

template <typename T>
std::shared_ptr<Mailbox<T>> new_mailbox(std::size_t slot_count) {
  return std::shared_ptr<Mailbox<T>>(new Mailbox<T>(slot_count));
}

template <typename T>
Lease<T> acquire_mailbox_lease(Mailbox<T>& mailbox) {
  return mailbox.acquire();
}

// Hands the leased value back to its slot (also what dropping a lease does).
template <typename T>
void return_mailbox_lease(Lease<T>& lease) {
  lease.return_value();
}

template <typename T>
std::size_t reclaim_mailbox_values(Mailbox<T>& mailbox) {
  return mailbox.reclaim();
}

template <typename T>
void Lease<T>::return_value() {
  if (value_ == nullptr) return;
  mailbox_->give_back(slot_index_, slot_mask_, std::exchange(value_, nullptr));
}

// The consumer's end: dropping it closes the mailbox, so the producer learns
// that nobody will lease again.
template <typename T>
class MailboxConsumer {
 public:
  explicit MailboxConsumer(std::shared_ptr<Mailbox<T>> mailbox) : mailbox_(std::move(mailbox)) {}
  MailboxConsumer(const MailboxConsumer&) = delete;
  MailboxConsumer& operator=(const MailboxConsumer&) = delete;
  MailboxConsumer(MailboxConsumer&&) noexcept = default;
  MailboxConsumer& operator=(MailboxConsumer&& other) noexcept {
    if (this != &other) {
      if (mailbox_) mailbox_->close();
      mailbox_ = std::move(other.mailbox_);
    }
    return *this;
  }
  ~MailboxConsumer() {
    if (mailbox_) mailbox_->close();
  }

  Lease<T> acquire() { return mailbox_->acquire(); }
  Mailbox<T>& mailbox() { return *mailbox_; }

 private:
  std::shared_ptr<Mailbox<T>> mailbox_;
};

}  // namespace velloran::sync
