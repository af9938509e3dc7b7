/*
 * Opens a store once it has proved usable, and renames the files of one that is to be put aside.
 * An existing file is first probed without being changed, either as it lies on disk or on a
 * private copy, and then opened for writing. That connection creates the schema in an empty
 * database or verifies the one it finds. Moving aside is a separate path: backupMoves lists the
 * renames and performMoves carries them out.
 */
#include "platform/store/store_opener.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace platform::store {
namespace {

StoreError incompatible(const std::string& detail) {
  return {StoreError::Kind::incompatibleSchema, 0,
          "The store's schema is incompatible with the expected one: " + detail};
}

// A sound database answers with the single row "ok". Another answer, or none, is reported as
// corrupt with the first row as detail, while a step that fails outright keeps its engine error.
Result<void, StoreError> quickCheck(Database& db) {
  auto check = db.prepare("PRAGMA quick_check");
  if (!check) return fail(std::move(check).error());
  auto row = check->step();
  if (!row) return fail(std::move(row).error());
  if (!*row || check->text(0) != "ok") {
    return fail(StoreError{StoreError::Kind::corrupt, 0,
                           "The store failed its integrity check: " + (*row ? check->text(0) : std::string())});
  }
  return {};
}

Result<std::vector<std::string>, StoreError> tableNames(Database& db) {
  // The engine's own tables, such as sqlite_sequence, are left out; counted, they would make a
  // matching store look foreign.
  auto query = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!query) return fail(std::move(query).error());
  std::vector<std::string> names;
  for (;;) {
    auto row = query->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return names;
    names.push_back(query->text(0));
  }
}

Result<std::vector<std::string>, StoreError> columnNames(Database& db, const std::string& table) {
  auto query = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  if (!query) return fail(std::move(query).error());
  query->bind(1, std::string_view(table));
  std::vector<std::string> names;
  for (;;) {
    auto row = query->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return names;
    names.push_back(query->text(0));
  }
}

// Tables and version are written in one transaction. After a rollback the file is still empty with
// version 0, so the next opening can create the schema again.
Result<void, StoreError> create(Database& db, const StoreSchema& schema) {
  if (auto begun = db.begin(); !begun) return begun;
  for (const StoreTable& table : schema.tables) {
    std::string sql = "CREATE TABLE \"" + table.name + "\" (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) sql += ", ";
      // Names are quoted but declarations go in as they are, giving for example CREATE TABLE
      // "Note" ("id" TEXT NOT NULL PRIMARY KEY, "body" TEXT NOT NULL).
      sql += "\"" + table.columns[i].name + "\" " + table.columns[i].declaration;
    }
    sql += ")";
    if (auto made = db.exec(sql); !made) {
      db.rollback();
      return made;
    }
  }
  if (auto set = db.setUserVersion(schema.version); !set) {
    db.rollback();
    return set;
  }
  return db.commit();
}

// Compares the version, then the table names, then the column names of each table. Column
// declarations are not compared, so a changed type or constraint needs a new schema version to be
// noticed.
Result<void, StoreError> verify(Database& db, const StoreSchema& schema, const std::vector<std::string>& tables) {
  auto version = db.userVersion();
  if (!version) return fail(std::move(version).error());
  if (*version != schema.version) {
    return fail(incompatible("version " + std::to_string(*version) + ", expected " + std::to_string(schema.version)));
  }
  std::set<std::string> expected;
  for (const StoreTable& table : schema.tables) expected.insert(table.name);
  // Compared as sets, so the order of tables in the schema does not matter; one table too many or
  // too few fails.
  if (std::set<std::string>(tables.begin(), tables.end()) != expected) return fail(incompatible("unexpected tables"));
  for (const StoreTable& table : schema.tables) {
    auto columns = columnNames(db, table.name);
    if (!columns) return fail(std::move(columns).error());
    std::vector<std::string> wanted;
    for (const StoreColumn& column : table.columns) wanted.push_back(column.name);
    // Here order counts: the same columns declared in another sequence are refused.
    if (*columns != wanted) return fail(incompatible("columns of " + table.name));
  }
  return {};
}

// Whether the file starts as every database does; an empty file becomes a new one.
bool hasDatabaseHeader(const std::filesystem::path& path) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the engine reports what is wrong with it
  char head[16];
  ssize_t got = 0;
  while (got < 16) {
    // A read may return fewer bytes than asked for, so the rest is requested until 16 are in or
    // the file ends.
    const ssize_t n = ::read(fd, head + got, sizeof head - std::size_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  // No bytes passes, 16 bytes must match, and a file of 1 to 15 bytes is refused.
  return got == 0 || (got == 16 && std::memcmp(head, kHeader, sizeof kHeader) == 0);
}

Result<void, StoreError> check(Database& db, const StoreSchema& schema) {
  if (auto checked = quickCheck(db); !checked) return checked;
  auto tables = tableNames(db);
  if (!tables) return fail(std::move(tables).error());
  auto version = db.userVersion();
  if (!version) return fail(std::move(version).error());
  // An empty database with version 0 passes because open will create the schema in it. An empty
  // one with another version goes on to verify.
  if (tables->empty() && *version == 0) return {};
  return verify(db, schema, *tables);
}

bool hasBytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A companion that is absent or cannot be measured counts as having no bytes.
  return !error && size > 0;
}

// Checks a copy of the store and its companions in a private folder beside it, which any
// connection may then write to as it likes.
Result<void, StoreError> checkCopy(const std::filesystem::path& path, const StoreSchema& schema) {
  // For "index.store" this gives ".index.store.check-XXXXXX"; mkdtemp replaces the X's in this
  // very string, so it must be writable.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".check-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(StoreError{StoreError::Kind::engine, 14, "cannot make a folder to check the store in: " +
                                                             std::string(std::strerror(errno))});
  }
  const std::filesystem::path folder(pattern);
  // Copies keep the store's file name plus suffix, since SQLite finds the "-wal" by the name of
  // the main file.
  const std::filesystem::path copy = folder / path.filename();
  Result<void, StoreError> outcome;
  std::error_code error;
  const auto sources = storeFiles(path), copies = storeFiles(copy);
  for (std::size_t i = 0; i < sources.size() && !error; ++i) {
    // An absent companion is skipped, and the first error ends the loop and is reported below.
    if (std::filesystem::exists(sources[i], error)) std::filesystem::copy_file(sources[i], copies[i], error);
  }
  if (error) {
    outcome = fail(StoreError{StoreError::Kind::engine, 14, "cannot copy the store to check it: " + error.message()});
  } else if (auto db = Database::openReadOnly(copy); !db) {
    outcome = fail(std::move(db).error());
  } else {
    outcome = check(*db, schema);
  }
  // The connection's scope ended with the if chain, so it is closed before its folder goes. A
  // failure to remove the folder does not change the outcome.
  std::filesystem::remove_all(folder, error);
  return outcome;
}

// Checks an existing file without changing a byte of it or of its companions, which belong
// to the move-aside when the check fails: a read-write connection that fails deletes the
// "-wal" and "-shm" on close, and even a read-only one rewrites "-shm". A store closed
// cleanly has neither, and is read as it lies on disk; one left by a crash is checked on a
// copy. A file that is no database is refused before the engine sees it.
Result<void, StoreError> probe(const std::filesystem::path& path, const StoreSchema& schema) {
  if (!hasDatabaseHeader(path)) return fail(StoreError{StoreError::Kind::engine, 26, "file is not a database"});
  const auto files = storeFiles(path);
  // Indexes 1 and 2 are "-shm" and "-wal", so this relies on the order storeFiles returns.
  if (hasBytes(files[1]) || hasBytes(files[2])) return checkCopy(path, schema);
  auto db = Database::openImmutable(path);
  if (!db) return fail(std::move(db).error());
  return check(*db, schema);
}

}  // namespace

Result<Database, StoreError> StoreOpener::open(const std::filesystem::path& path, const StoreSchema& schema) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    if (auto probed = probe(path, schema); !probed) return fail(std::move(probed).error());
  }
  // Must come after the probe, since this connection may write to the file. It also creates the
  // file if there was none.
  auto db = Database::open(path);
  if (!db) return db;
  // Read again on this connection: a new file was not probed, and the choice between creating and
  // verifying is made here.
  auto tables = tableNames(*db);
  if (!tables) return fail(std::move(tables).error());
  auto version = db->userVersion();
  if (!version) return fail(std::move(version).error());
  if (tables->empty() && *version == 0) {
    if (auto made = create(*db, schema); !made) return fail(std::move(made).error());
    return db;
  }
  if (auto verified = verify(*db, schema, *tables); !verified) return fail(std::move(verified).error());
  return db;
}

std::vector<std::filesystem::path> storeFiles(const std::filesystem::path& store) {
  return {store, std::filesystem::path(store.string() + "-shm"), std::filesystem::path(store.string() + "-wal")};
}

std::vector<StoreMove> backupMoves(const std::filesystem::path& store, std::string_view stamp) {
  static constexpr const char* kSuffixes[] = {"", "-shm", "-wal"};
  std::vector<StoreMove> moves;
  const std::filesystem::path folder = store.parent_path();
  const std::string name = store.filename().string();
  for (const char* suffix : kSuffixes) {
    std::filesystem::path source(store.string() + suffix);
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as a file
    // to move.
    if (!std::filesystem::exists(std::filesystem::symlink_status(source, error))) continue;
    // The suffix stays last, as in "index.store.bak-20250601-093000-wal", so SQLite would still
    // match the backup with its companions.
    moves.push_back({source, folder / (name + ".bak-" + std::string(stamp) + suffix)});
  }
  return moves;
}

Result<std::vector<std::filesystem::path>, fs::FsError> performMoves(const std::vector<StoreMove>& moves) {
  std::vector<std::filesystem::path> moved;
  for (const StoreMove& move : moves) {
    // NOREPLACE makes the test for an existing destination and the rename one atomic step, which a
    // separate exists check could not.
    if (::renameat2(AT_FDCWD, move.source.c_str(), AT_FDCWD, move.destination.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(fs::FsError::fromErrno(errno, "cannot move to " + move.destination.string(), move.source.string()));
    }
    moved.push_back(move.destination);
  }
  return moved;
}

}  // namespace platform::store
