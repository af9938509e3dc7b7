/*
 * Exercises opening, refusing and moving aside stores on real files in a temporary directory. The
 * refusal tests damage or mismatch a store, open it with the notes schema and expect a failure.
 * Several also compare the files with a snapshot taken before, because a failed opening must leave
 * them ready to be moved aside. The helpers make the schema, write and read raw bytes, and imitate
 * a crash by copying files from under an open connection.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "platform/store/store_opener.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::store {
namespace {

namespace stdfs = std::filesystem;

StoreSchema notesSchema(int version = 1) {
  return {version,
          {{"Note", {{"id", "TEXT NOT NULL PRIMARY KEY"}, {"body", "TEXT NOT NULL"}, {"at", "REAL NOT NULL"}}}}};
}

void writeBytes(const stdfs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file on
  // return.
  std::ofstream(path, std::ios::binary) << bytes;
}

class StoreTest : public ::testing::Test {
 protected:
  // Declared before the store path, whose initializer uses it.
  platform::testing::TemporaryDirectory dir;
  stdfs::path store = dir.path() / "index.store";
};

TEST_F(StoreTest, FreshStoreGetsTheSchemaWalCompanionsAndReopens) {
  {
    auto db = StoreOpener::open(store, notesSchema());
    ASSERT_TRUE(db) << db.error().description();
    ASSERT_TRUE(db->exec("INSERT INTO Note VALUES ('a', 'first', 1.5)"));
    // Checked while the connection is open, because SQLite removes both companions when the last
    // connection closes cleanly.
    EXPECT_TRUE(stdfs::exists(store.string() + "-wal"));
    EXPECT_TRUE(stdfs::exists(store.string() + "-shm"));
  }
  auto db = StoreOpener::open(store, notesSchema());
  ASSERT_TRUE(db) << db.error().description();
  auto version = db->userVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, 1);
  auto upsert = db->prepare("INSERT INTO Note VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET body = excluded.body, at = excluded.at");
  ASSERT_TRUE(upsert);
  // Key "a" already exists from the first connection, so this takes the update branch: the body
  // becomes "second", the time 2.0, and the count stays 1.
  upsert->bind(1, std::string_view("a")).bind(2, std::string_view("second")).bind(3, 2.0);
  ASSERT_TRUE(upsert->run());
  auto query = db->prepare("SELECT body, at, COUNT(*) FROM Note");
  ASSERT_TRUE(query);
  ASSERT_TRUE(*query->step());
  EXPECT_EQ(query->text(0), "second");
  EXPECT_EQ(query->real(1), 2.0);
  EXPECT_EQ(query->integer(2), 1);
}

TEST_F(StoreTest, UnusableFilesFailAtOpening) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // Each case is refused at a different check: the file header, the table names, the version, the
  // column names.
  const std::vector<Case> cases = {
      {"random bytes", [&] { writeBytes(store, std::string(4096, '\x5a') + "garbage"); }},
      {"foreign schema",
       [&] {
         // Database::open applies no schema check, so it can build a store that StoreOpener would
         // refuse.
         auto db = Database::open(store);
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->exec("CREATE TABLE Other (x INTEGER)"));
       }},
      {"other version",
       [&] {
         auto db = StoreOpener::open(store, notesSchema(2));
         ASSERT_TRUE(db);
       }},
      {"missing column",
       [&] {
         StoreSchema narrower = notesSchema();
         // Drops "at", so the file has id and body where the opening expects id, body and at.
         narrower.tables[0].columns.pop_back();
         auto db = StoreOpener::open(store, narrower);
         ASSERT_TRUE(db);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from no files at all; removing an absent one is not an error.
    for (const stdfs::path& file : storeFiles(store)) stdfs::remove(file);
    c.prepare();
    auto db = StoreOpener::open(store, notesSchema());
    EXPECT_FALSE(db) << c.name;
  }
}

TEST_F(StoreTest, AFailedOpeningLeavesTheCompanionFilesInPlace) {
  // These bytes lack the database header, so the store is refused before SQLite could touch the
  // companions.
  writeBytes(store, std::string(4096, '\x5a'));
  writeBytes(store.string() + "-shm", "shm");
  writeBytes(store.string() + "-wal", "wal");
  EXPECT_FALSE(StoreOpener::open(store, notesSchema()));
  for (const stdfs::path& file : storeFiles(store)) EXPECT_TRUE(stdfs::exists(file)) << file;
}

TEST_F(StoreTest, AFailedOpeningLeavesEveryByteOfTheStoreAndItsCompanions) {
  std::string bytes(8192, '\0');
  unsigned seed = 12345;
  // A fixed seed gives the same bytes on every run. The shift takes higher bits, since the lowest
  // bits of such a generator repeat quickly.
  for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  const std::map<stdfs::path, std::string> before = {{store, bytes},
                                                     {store.string() + "-shm", bytes.substr(0, 100)},
                                                     {store.string() + "-wal", bytes.substr(100, 100)}};
  for (const auto& [file, content] : before) writeBytes(file, content);
  EXPECT_FALSE(StoreOpener::open(store, notesSchema()));
  for (const auto& [file, content] : before) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), content) << file;
  }
}

std::string readBytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What a crash leaves of a store that `fill` wrote: the three files as they were while its
// connection was still open, "-shm" with the live index of the "-wal".
void crashedStore(const stdfs::path& store, const stdfs::path& scratch, const std::function<void(Database&)>& fill) {
  // Built in a separate folder, so that the store's own directory holds just the copied files.
  const stdfs::path live = scratch / "live.store";
  auto db = Database::open(live);
  ASSERT_TRUE(db) << db.error().description();
  fill(*db);
  const auto from = storeFiles(live), to = storeFiles(store);
  // The copy must happen while db is still open; closing it would fold the "-wal" into the store
  // and delete both companions.
  for (std::size_t i = 0; i < from.size(); ++i) stdfs::copy_file(from[i], to[i], stdfs::copy_options::overwrite_existing);
}

TEST_F(StoreTest, ACrashedStoreThatFailsItsCheckKeepsEveryByteOfItsThreeFiles) {
  platform::testing::TemporaryDirectory scratch;
  struct Case {
    const char* name;
    std::function<void(Database&)> fill;
    std::function<void()> damage;
  };
  const auto rows = [](Database& db, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      ASSERT_TRUE(db.exec("INSERT INTO Note VALUES ('" + std::to_string(i) + "', '" + std::string(200, 'x') + "', 1)"));
    }
  };
  const Case cases[] = {
      {"foreign schema",
       [](Database& db) {
         ASSERT_TRUE(db.exec("CREATE TABLE Other (x INTEGER)"));
         ASSERT_TRUE(db.exec("INSERT INTO Other VALUES (1), (2), (3)"));
       },
       [] {}},
      {"corrupt pages",
       [&](Database& db) {
         // Creates the schema through a second, short-lived connection to the same file. As db
         // stays open, closing that one is not the last close and leaves the companions in place.
         ASSERT_TRUE(StoreOpener::open(scratch.path() / "live.store", notesSchema()));
         rows(db, 0, 100);
         // Moves the 100 rows into the main file and empties the "-wal", so that intact copies of
         // their pages there cannot hide the damage. The one row added next makes the "-wal"
         // non-empty again.
         ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
         rows(db, 100, 1);
       },
       [&] {
         // Every page after the first; the few the last insert wrote stand whole in the "-wal".
         const auto size = stdfs::file_size(store);
         std::fstream file(store, std::ios::binary | std::ios::in | std::ios::out);
         // The first 4096 bytes stay intact, so the header test passes and the damage has to be
         // found by the check on the copy.
         file.seekp(4096);
         file << std::string(size - 4096, '\x5a');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const stdfs::path& file : storeFiles(scratch.path() / "live.store")) stdfs::remove(file);
    crashedStore(store, scratch.path(), c.fill);
    c.damage();
    std::map<stdfs::path, std::string> before;
    // Taken after the damage, so it holds exactly what the opening is given.
    for (const stdfs::path& file : storeFiles(store)) before[file] = readBytes(file);
    // Companions with bytes in them are what sends the probe to the copy; empty ones would lead to
    // the immutable path instead.
    ASSERT_FALSE(before[store.string() + "-shm"].empty());
    ASSERT_FALSE(before[store.string() + "-wal"].empty());
    EXPECT_FALSE(StoreOpener::open(store, notesSchema()));
    for (const auto& [file, bytes] : before) EXPECT_TRUE(readBytes(file) == bytes) << file;
    // The check folder is made beside the store, so a leftover would show up in this directory.
    for (const auto& entry : stdfs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".check-"), std::string::npos) << "the copy is removed";
    }
  }
}

TEST_F(StoreTest, BackupMovesNameExistingFilesInOrder) {
  writeBytes(store, "x");
  writeBytes(store.string() + "-wal", "w");
  auto moves = backupMoves(store, "20250601-093000");
  // There is no "-shm" here, so the list closes up and the "-wal" comes second.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].source, store);
  EXPECT_EQ(moves[0].destination, dir.path() / "index.store.bak-20250601-093000");
  EXPECT_EQ(moves[1].source, stdfs::path(store.string() + "-wal"));
  EXPECT_EQ(moves[1].destination, dir.path() / "index.store.bak-20250601-093000-wal");
  EXPECT_TRUE(backupMoves(dir.path() / "absent.store", "20250601-093000").empty());
}

TEST_F(StoreTest, MoveAsideNeverOverwritesAnEarlierBackup) {
  writeBytes(store, "new");
  writeBytes(dir.path() / "index.store.bak-20250601-093000", "old");
  // The same stamp gives the name of the earlier backup, so the rename fails and the store stays
  // where it was.
  auto moved = moveAside(store, "20250601-093000");
  EXPECT_FALSE(moved);
  EXPECT_TRUE(stdfs::exists(store));
  std::ifstream old(dir.path() / "index.store.bak-20250601-093000");
  std::string content((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(content, "old");

  // Another stamp gives a free name. With no companions present, the store itself is the one file
  // moved.
  auto second = moveAside(store, "20250601-093001");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_FALSE(stdfs::exists(store));
  EXPECT_TRUE(stdfs::exists((*second)[0]));
}

}  // namespace
}  // namespace platform::store
