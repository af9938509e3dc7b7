/*
 * Opens SQLite connections in three ways and wraps the engine's result codes as StoreError values.
 * The public open functions pass their flags to openWithFlags, which gives the handle its owner
 * before looking at the result. SQL then runs through exec or through a prepared Statement, which
 * gets statementError so that a failed step can be reported from its own connection.
 */
#include "platform/store/database.h"

#include <sqlite3.h>

namespace platform::store {
namespace {

// With no handle to ask, the text comes from the result code alone. Otherwise the connection's
// latest error is read, so call this before using the connection again.
StoreError errorOf(sqlite3* db, int fallbackCode) {
  if (db == nullptr) return {StoreError::Kind::engine, fallbackCode, sqlite3_errstr(fallbackCode)};
  return {StoreError::Kind::engine, sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

StoreError statementError(sqlite3_stmt* statement) {
  return errorOf(sqlite3_db_handle(statement), SQLITE_ERROR);
}

}  // namespace

// With close_v2 a statement may outlive its Database: the connection is really freed when its last
// statement is finalized.
void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database::~Database() = default;

Result<Database, StoreError> Database::openWithFlags(const std::filesystem::path& path, int flags, const char* uri) {
  sqlite3* raw = nullptr;
  // NOMUTEX means that two threads must not use one connection at the same time.
  int rc = sqlite3_open_v2(uri ? uri : path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands out a handle even when opening fails. Owning it here closes it on the
  // error return too.
  Database db(raw, path);
  if (rc != SQLITE_OK) return fail(errorOf(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 2000);
  return db;
}

Result<Database, StoreError> Database::openReadOnly(const std::filesystem::path& path) {
  return openWithFlags(path, SQLITE_OPEN_READONLY);
}

Result<Database, StoreError> Database::openImmutable(const std::filesystem::path& path) {
  // A URI file name: the characters that start a query or fragment or escape are escaped.
  std::string uri = "file:";
  for (const char c : path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      static const char* hex = "0123456789ABCDEF";
      uri += '%';
      // High then low half of the byte as hex digits: "a?b" becomes "file:a%3Fb?immutable=1".
      uri += hex[static_cast<unsigned char>(c) >> 4];
      uri += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  return openWithFlags(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, uri.c_str());
}

Result<Database, StoreError> Database::open(const std::filesystem::path& path) {
  auto opened = openWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return opened;
  Database db = std::move(opened).value();
  auto wal = db.prepare("PRAGMA journal_mode=WAL");
  if (!wal) return fail(std::move(wal).error());
  auto stepped = wal->step();
  if (!stepped) return fail(std::move(stepped).error());
  if (*stepped && wal->text(0) != "wal") {
    return fail(StoreError{StoreError::Kind::engine, SQLITE_ERROR, "cannot switch to WAL mode"});
  }
  return db;
}

StoreError Database::lastError() const { return errorOf(db_.get(), SQLITE_ERROR); }

Result<void, StoreError> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(lastError());
  return {};
}

Result<Statement, StoreError> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(lastError());
  }
  return Statement(statement, &statementError);
}

Result<int, StoreError> Database::userVersion() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement) return fail(std::move(statement).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  return *row ? static_cast<int>(statement->integer(0)) : 0;
}

Result<std::int64_t, StoreError> Database::dataVersion() {
  auto statement = prepare("PRAGMA data_version");
  if (!statement) return fail(std::move(statement).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  return *row ? statement->integer(0) : 0;
}

Result<void, StoreError> Database::setUserVersion(int version) {
  return exec("PRAGMA user_version = " + std::to_string(version));
}

// IMMEDIATE takes the write lock now, so a competing writer is met here, after the busy timeout,
// and not halfway through the transaction.
Result<void, StoreError> Database::begin() { return exec("BEGIN IMMEDIATE"); }
Result<void, StoreError> Database::commit() { return exec("COMMIT"); }
void Database::rollback() { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace platform::store
