#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/store/statement.h"
#include "platform/store/store_error.h"

struct sqlite3;

namespace platform::store {

// A SQLite database in WAL mode (so the "-wal" and "-shm" files sit beside it) with a
// 2 s busy timeout. Opening is lazy in SQLite itself; StoreOpener adds the checks that
// make an unusable file fail at opening time.
class Database {
 public:
  static Result<Database, StoreError> open(const std::filesystem::path& path);
  // A connection that never writes, so closing it leaves the "-wal" and "-shm" files alone.
  // It still maps and may rewrite "-shm" while it reads a WAL database.
  static Result<Database, StoreError> openReadOnly(const std::filesystem::path& path);
  // A connection that takes the file as it is on disk and touches no file at all: no lock,
  // no "-shm", and the "-wal" unread.
  static Result<Database, StoreError> openImmutable(const std::filesystem::path& path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  Result<void, StoreError> exec(std::string_view sql);
  Result<Statement, StoreError> prepare(std::string_view sql);

  Result<int, StoreError> userVersion();
  Result<void, StoreError> setUserVersion(int version);
  // Changes whenever another connection has committed to the file since the last call; this
  // connection's own commits leave it as it is.
  Result<std::int64_t, StoreError> dataVersion();

  // BEGIN IMMEDIATE / COMMIT / ROLLBACK.
  Result<void, StoreError> begin();
  Result<void, StoreError> commit();
  void rollback();

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };

  Database(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  static Result<Database, StoreError> openWithFlags(const std::filesystem::path& path, int flags,
                                                    const char* uri = nullptr);
  StoreError lastError() const;

  std::unique_ptr<sqlite3, Closer> db_;
  std::filesystem::path path_;
};

}  // namespace platform::store
