#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/store/database.h"

namespace platform::store {

struct StoreColumn {
  std::string name;
  std::string declaration;  // type and constraints, as in CREATE TABLE
};

struct StoreTable {
  std::string name;
  std::vector<StoreColumn> columns;
};

// The one schema a store file must have; its version is kept in PRAGMA user_version.
struct StoreSchema {
  int version = 1;
  std::vector<StoreTable> tables;
};

// Opens a store and proves it usable: the file must be a sound database, and either
// empty (the schema is then created) or exactly of the expected schema and version.
// There is no migration: anything else fails, so the caller can move the files aside.
class StoreOpener {
 public:
  static Result<Database, StoreError> open(const std::filesystem::path& path, const StoreSchema& schema);
};

// The store file and its "-shm" and "-wal" companions, in that order.
std::vector<std::filesystem::path> storeFiles(const std::filesystem::path& store);

struct StoreMove {
  std::filesystem::path source;
  std::filesystem::path destination;
};

// The moves that put the existing store files aside as "<name>.bak-<stamp>[-shm|-wal]";
// files that do not exist give no move.
std::vector<StoreMove> backupMoves(const std::filesystem::path& store, std::string_view stamp);

// Performs moves in order and stops at the first failure; a destination that exists
// already is a failure, never overwritten. Files moved before a failure stay moved.
Result<std::vector<std::filesystem::path>, fs::FsError> performMoves(const std::vector<StoreMove>& moves);

inline Result<std::vector<std::filesystem::path>, fs::FsError> moveAside(const std::filesystem::path& store,
                                                                         std::string_view stamp) {
  return performMoves(backupMoves(store, stamp));
}

}  // namespace platform::store
