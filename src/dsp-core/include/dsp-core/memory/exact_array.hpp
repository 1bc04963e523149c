#pragma once

// An owned array that occupies exactly one allocation of size() * sizeof(T)
// bytes (none when empty): no capacity slack and no array-new cookie, so the
// storage that a synthesis plan counts is the storage that is allocated.

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace velloran::dsp {

template <class T>
class ExactArray {
 public:
  ExactArray() = default;
  // n value-initialised elements.
  explicit ExactArray(std::size_t n) : size_(n) {
    if (n == 0) return;
    std::allocator<T> allocator;
    data_ = allocator.allocate(n);
    std::size_t built = 0;
    try {
      for (; built < n; ++built) std::construct_at(data_ + built);
    } catch (...) {
      std::destroy_n(data_, built);
      allocator.deallocate(data_, n);
      throw;
    }
  }
  ExactArray(ExactArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ExactArray& operator=(ExactArray&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ExactArray(const ExactArray&) = delete;
  ExactArray& operator=(const ExactArray&) = delete;
  ~ExactArray() { reset(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

 private:
  void reset() {
    if (data_ == nullptr) return;
    std::destroy_n(data_, size_);
    std::allocator<T>().deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

static_assert(sizeof(ExactArray<double>) == 16);

}  // namespace velloran::dsp
