#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace platform::testing {

// QCoro::waitFor for results that have no default value (Result<T, E> and the like).
template <typename T>
T awaitTask(QCoro::Task<T> task) {
  std::optional<T> out;
  QCoro::waitFor([&]() -> QCoro::Task<void> {
    auto pending = std::move(task);
    out.emplace(co_await pending);
  }());
  return std::move(*out);
}

inline void awaitTask(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

}  // namespace platform::testing
