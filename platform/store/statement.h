#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/store/store_error.h"

struct sqlite3_stmt;

namespace platform::store {

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bindNull(int index);

  // True while a row is available; false once the statement is done.
  Result<bool, StoreError> step();
  // Steps a statement that returns no rows to its end.
  Result<void, StoreError> run();
  void reset();

  bool isNull(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  double real(int column) const;
  std::int64_t integer(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* statement, StoreError (*errorOf)(sqlite3_stmt*));

  sqlite3_stmt* statement_ = nullptr;
  StoreError (*errorOf_)(sqlite3_stmt*) = nullptr;
};

}  // namespace platform::store
