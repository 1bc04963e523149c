#pragma once

// Errors are values: every fallible operation returns a Result. The type
// mirrors std::expected (not available in this standard library), so the
// spelling can move over unchanged once it is.

#include <cassert>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velloran::base {

// Stops the program on a broken internal invariant. Ordinary input never
// reaches it; the message names the invariant.
[[noreturn]] void panic(std::string_view message) noexcept;

template <class E>
class Unexpected {
 public:
  // Moved once, straight into place: an extra move through a by-value
  // parameter makes GCC -O3 report error variants as maybe uninitialised.
  explicit constexpr Unexpected(const E& error) : error_(error) {}
  explicit constexpr Unexpected(E&& error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  constexpr Result()
    requires std::is_default_constructible_v<T>
      : storage_(std::in_place_index<0>) {}
  constexpr Result(const T& value) : storage_(std::in_place_index<0>, value) {}
  constexpr Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  constexpr Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& e) : storage_(std::in_place_index<1>, e.error()) {}
  template <class G>
    requires std::is_constructible_v<E, G &&>
  constexpr Result(Unexpected<G>&& e)
      : storage_(std::in_place_index<1>, std::move(e).error()) {}

  constexpr bool has_value() const noexcept { return storage_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & {
    check_value();
    return *std::get_if<0>(&storage_);
  }
  constexpr const T& value() const& {
    check_value();
    return *std::get_if<0>(&storage_);
  }
  constexpr T&& value() && {
    check_value();
    return std::move(*std::get_if<0>(&storage_));
  }
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  constexpr E& error() & {
    check_error();
    return *std::get_if<1>(&storage_);
  }
  constexpr const E& error() const& {
    check_error();
    return *std::get_if<1>(&storage_);
  }
  constexpr E&& error() && {
    check_error();
    return std::move(*std::get_if<1>(&storage_));
  }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // The value, or a stop with the given invariant message.
  constexpr T& expect(std::string_view message) & {
    if (!has_value()) panic(message);
    return *std::get_if<0>(&storage_);
  }
  constexpr T&& expect(std::string_view message) && {
    if (!has_value()) panic(message);
    return std::move(*std::get_if<0>(&storage_));
  }

  friend constexpr bool operator==(const Result& a, const Result& b) {
    return a.storage_ == b.storage_;
  }

 private:
  constexpr void check_value() const {
    if (!has_value()) panic("Result::value() called on an error");
  }
  constexpr void check_error() const {
    if (has_value()) panic("Result::error() called on a value");
  }

  std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Result() = default;
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& e) : error_(e.error()) {}
  template <class G>
    requires std::is_constructible_v<E, G &&>
  constexpr Result(Unexpected<G>&& e) : error_(std::move(e).error()) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (!has_value()) panic("Result::value() called on an error");
  }
  constexpr void expect(std::string_view message) const {
    if (!has_value()) panic(message);
  }

  constexpr E& error() & {
    check_error();
    return *error_;
  }
  constexpr const E& error() const& {
    check_error();
    return *error_;
  }
  constexpr E&& error() && {
    check_error();
    return std::move(*error_);
  }

  friend constexpr bool operator==(const Result& a, const Result& b) {
    return a.error_ == b.error_;
  }

 private:
  constexpr void check_error() const {
    if (has_value()) panic("Result::error() called on a value");
  }

  std::optional<E> error_;
};

}  // namespace velloran::base

// Propagation helpers (GNU statement expressions, as GCC and Clang provide).
// VL_TRY(expr) yields the value of a successful Result or returns its error
// from the enclosing function; the error converts to the caller's error type.
#define VL_TRY(...)                                                          \
  ({                                                                         \
    auto vl_try_result_ = (__VA_ARGS__);                                     \
    if (!vl_try_result_.has_value())                                         \
      return ::velloran::base::unexpected(std::move(vl_try_result_).error()); \
    std::move(vl_try_result_).value();                                       \
  })

// Like VL_TRY, but maps the error through `map` (a callable) first.
#define VL_TRY_MAP(map, ...)                                                         \
  ({                                                                                 \
    auto vl_try_result_ = (__VA_ARGS__);                                             \
    if (!vl_try_result_.has_value())                                                 \
      return ::velloran::base::unexpected((map)(std::move(vl_try_result_).error())); \
    std::move(vl_try_result_).value();                                               \
  })
