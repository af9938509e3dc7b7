/*
 * Owns one prepared SQLite statement and finalizes it once, however often it is moved. Values are
 * bound first, then step advances row by row and the column readers look at the current row.
 * Failures of a step are turned into StoreError by the function given at construction.
 */
#include "platform/store/statement.h"

#include <sqlite3.h>

#include <utility>

namespace platform::store {

Statement::Statement(sqlite3_stmt* statement, StoreError (*errorOf)(sqlite3_stmt*))
    : statement_(statement), errorOf_(errorOf) {}

// The source is left with a null statement, which its destructor may finalize as a no-op.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), errorOf_(other.errorOf_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this == &other) return *this;
  sqlite3_finalize(statement_);
  statement_ = std::exchange(other.statement_, nullptr);
  errorOf_ = other.errorOf_;
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::string_view text) {
  // TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go away
  // before the step.
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bindNull(index);
  // The explicit view selects the text overload; a plain std::string would convert equally well to
  // either and be ambiguous.
  return bind(index, std::string_view(*text));
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

Result<bool, StoreError> Statement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(errorOf_(statement_));
}

Result<void, StoreError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    // Rows, if the statement gives some, are stepped over and dropped.
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(statement_);
  // sqlite3_reset keeps the bound values; clearing them makes each parameter NULL until it is
  // bound again.
  sqlite3_clear_bindings(statement_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
  // Fetch the text before its byte count: this call may convert the value, and the count must be
  // that of the converted text. A NULL column gives an empty string.
  const unsigned char* value = sqlite3_column_text(statement_, column);
  if (value == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(value),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::optionalText(int column) const {
  // The type is asked first because it is undefined once text has converted the value.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

}  // namespace platform::store
