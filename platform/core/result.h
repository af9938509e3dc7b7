/*
 * Holds the outcome of an operation that can fail, so that callers test it before reading either
 * side. A function returns a plain value for success or fail(...) for failure, and both convert
 * implicitly to Result. Accessors assert that the side being read is the one present.
 */
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// Wraps an error value so that Result<T, E> can be built from it unambiguously.
template <typename E>
struct Unexpected {
  E error;
};

// Passing an lvalue deduces E as a reference; decay_t strips it, so the wrapper owns its error.
template <typename E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// The outcome of a fallible operation: a value or an error, never both.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  // Building by index rather than by type keeps this valid when T and E are the same.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename G>
  Result(Unexpected<G> error) : state_(std::in_place_index<1>, E(std::move(error.error))) {}

  bool hasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { assert(hasValue()); return std::get<0>(state_); }
  const T& value() const& { assert(hasValue()); return std::get<0>(state_); }
  T&& value() && { assert(hasValue()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!hasValue()); return std::get<1>(state_); }
  const E& error() const& { assert(!hasValue()); return std::get<1>(state_); }
  E&& error() && { assert(!hasValue()); return std::get<1>(std::move(state_)); }

  // Copies the held value. The fallback is converted only on failure, though the caller has
  // evaluated its argument either way.
  template <typename U>
  T valueOr(U&& fallback) const& {
    return hasValue() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// A variant cannot hold void, so a flag marks failure here. error_ exists on success too, which
// requires E to be default constructible.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename G>
  Result(Unexpected<G> error) : error_(E(std::move(error.error))), failed_(true) {}

  bool hasValue() const { return !failed_; }
  explicit operator bool() const { return hasValue(); }
  void value() const { assert(hasValue()); }

  E& error() & { assert(failed_); return error_; }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace platform
