/*
 * Checks the index store: its rows as shared objects, the context that holds unsaved changes, and
 * the opening that moves an unusable store aside. The tests insert, change and remove rows through
 * a container's main context and compare what the next fetch gives, before and after a save. A
 * second container on the same path plays another connection to the same file. The opening tests
 * put damaged or foreign files in place first and then look at the backups, the log and the fresh
 * store. One fixed date gives the backup names, so they can be told in advance.
 */
#include <gtest/gtest.h>


#include <ctime>
#include <fstream>

#include "library/index_store.h"
#include "library/model/recording_id.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::Date;
using testing::LibraryFolderTest;

class IndexStoreTest : public LibraryFolderTest {
 protected:
  void SetUp() override { ensureStorageDirectories(); }

  stdfs::path store() const { return appBaseDirectory() / "index.store"; }
  // A fixed moment, which stamp() formats with the function the expected backup names rely on, so
  // the tests do not depend on the machine's time zone.
  const Date now = Date::fromUnixSeconds(1748736187);
  std::string stamp() const { return formatLocalTimestamp(now); }

  // The id also serves as the folder name. createdAt is in reference seconds, and the tests care
  // about it for its order: newer rows come first.
  static std::shared_ptr<Recording> row(const std::string& id, double createdAt, RecordingStatus status = RecordingStatus::recorded) {
    return std::make_shared<Recording>(id, "title " + id, Date::fromReferenceSeconds(createdAt), 60, status, id);
  }
  // The ids of a fetch, in its order.
  static std::vector<std::string> ids(IndexModelContext& context) {
    std::vector<std::string> out;
    // The result is kept in a variable because the loop below reads out of it; a temporary could
    // be gone before the first row is read.
    const auto rows = context.fetchRecordings();
    for (const auto& r : rows.value()) out.push_back(r->id());
    return out;
  }
};

TEST_F(IndexStoreTest, UnknownStatusReadsAsFailedAndPathsFollowTheFolderName) {
  // The match is exact, so "Recorded" with a capital letter is as unknown as an empty text.
  for (const char* raw : {"", "archived", "Recorded"}) {
    Recording recording(RecordingValues{"a", "t", Date(), 1, raw, "a"});
    EXPECT_EQ(recording.status(), RecordingStatus::failed) << raw;
  }
  Recording recording(RecordingValues{"20250601-093000-K7Q2", "t", Date(), 1, "", "F"});
  // The raw status starts empty, so the first call changes it and the second does not: two calls,
  // one signal.
  int changes = 0;
  QObject::connect(&recording, &Recording::statusRawChanged, [&] { ++changes; });
  recording.setStatus(RecordingStatus::recorded);
  recording.setStatus(RecordingStatus::recorded);
  EXPECT_EQ(recording.statusRaw(), "recorded");
  EXPECT_EQ(changes, 1);
  // The id and the folder name differ here, which shows that the paths are built from the folder
  // name.
  EXPECT_EQ(recording.fileURL("meta.json"), appBaseDirectory() / "recordings" / "F" / "meta.json");
  EXPECT_EQ(recording.micAudioURL(), appBaseDirectory() / "recordings" / "F" / "mic.m4a");
  for (RecordingStatus status : {RecordingStatus::recording, RecordingStatus::needsRepair, RecordingStatus::failed}) {
    EXPECT_EQ(recordingStatusFromRaw(rawValue(status)), status);
  }
}

TEST_F(IndexStoreTest, RowsAreOneObjectEachUpsertedAndSavedTogether) {
  {
    // This container lives in a block of its own, so its context and whatever it has not saved are
    // gone before the store is opened again below.
    auto opened = openIndexModelContainer(store(), now);
    ASSERT_TRUE(opened) << opened.error().description();
    EXPECT_FALSE(opened->recovery);
    EXPECT_TRUE(stdfs::exists(store().string() + "-wal"));
    EXPECT_TRUE(stdfs::exists(store().string() + "-shm"));
    IndexModelContext& context = opened->container->mainContext();
    context.insert(row("older", 100));
    context.insert(row("newer", 200));
    // Nothing has been saved yet: a fetch has to include pending inserts, and 200 comes before
    // 100.
    auto pending = context.fetchRecordings();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 2u);
    EXPECT_EQ((*pending)[0]->id(), "newer");
    ASSERT_TRUE(context.save());
    EXPECT_FALSE(context.hasChanges());

    auto first = context.fetchRecording("older");
    ASSERT_TRUE(first && *first);
    // Two fetches of one id give the same object, so a change made through one pointer is seen
    // through the other and marks the context as changed.
    EXPECT_EQ(first->get(), context.fetchRecording("older")->get());
    (*first)->setTitle("renamed");
    EXPECT_TRUE(context.hasChanges());
    // An insert with an id that exists replaces that row. The store ends with two rows, and
    // "newer" has the date 300 and the new status.
    context.insert(row("newer", 300, RecordingStatus::summarized));
    ASSERT_TRUE(context.save());
    // Removed but not saved on purpose: fetches in this context no longer show the row, yet the
    // file still has it.
    context.remove(*context.fetchRecording("older"));
    auto afterRemove = context.fetchRecordings();
    ASSERT_TRUE(afterRemove);
    EXPECT_EQ(afterRemove->size(), 1u);
    EXPECT_FALSE(*context.fetchRecording("older"));
  }
  auto reopened = openIndexModelContainer(store(), now);
  ASSERT_TRUE(reopened);
  auto rows = reopened->container->mainContext().fetchRecordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u) << "the unsaved delete is lost with its context";
  ASSERT_TRUE(reopened->container->mainContext().fetchRecording("older").value());
  EXPECT_EQ(reopened->container->mainContext().fetchRecording("older").value()->title(), "renamed");
  auto newer = reopened->container->mainContext().fetchRecording("newer").value();
  EXPECT_EQ(newer->status(), RecordingStatus::summarized);
  EXPECT_EQ(newer->createdAt(), Date::fromReferenceSeconds(300));
}

// A fetch gives the rows as they are now: in the order of their dates as they are, with the
// inserts and removals since the last fetch, and with what another connection saved.
TEST_F(IndexStoreTest, EachFetchSeesWhatChangedSinceTheLast) {
  auto opened = openIndexModelContainer(store(), now);
  ASSERT_TRUE(opened);
  IndexModelContext& context = opened->container->mainContext();
  context.insert(row("x", 100));
  context.insert(row("y", 200));
  ASSERT_TRUE(context.save());
  EXPECT_EQ(ids(context), (std::vector<std::string>{"y", "x"}));
  // Moves x from 100 to 300 without a save. It must pass y at 200 at once, so the order follows
  // the objects and not the saved columns.
  context.fetchRecording("x").value()->setCreatedAt(Date::fromReferenceSeconds(300));
  EXPECT_EQ(ids(context), (std::vector<std::string>{"x", "y"}));
  context.insert(row("z", 50));
  EXPECT_EQ(ids(context), (std::vector<std::string>{"x", "y", "z"}));
  context.remove(*context.fetchRecording("y"));
  EXPECT_EQ(ids(context), (std::vector<std::string>{"x", "z"}));
  ASSERT_TRUE(context.save());
  EXPECT_EQ(ids(context), (std::vector<std::string>{"x", "z"}));

  // A second container on the same file. Its commit has to show up in the first context's next
  // fetch, with w at 400 in front.
  auto other = makeIndexModelContainer(store());
  ASSERT_TRUE(other);
  (*other)->mainContext().insert(row("w", 400));
  ASSERT_TRUE((*other)->mainContext().save());
  EXPECT_EQ(ids(context), (std::vector<std::string>{"w", "x", "z"}));
}

// An insert, and its save, join the last listing: the next fetch places the new row, or the
// one it replaces, by its date without reading every row again. A row written on the same
// connection behind the context's back shows which fetch read the rows: only another
// connection's commit has them read again.
TEST_F(IndexStoreTest, AnInsertJoinsTheLastListingWithoutReadingEveryRowAgain) {
  auto opened = openIndexModelContainer(store(), now);
  ASSERT_TRUE(opened);
  IndexModelContext& context = opened->container->mainContext();
  context.insert(row("x", 100));
  context.insert(row("y", 200));
  ASSERT_TRUE(context.save());
  EXPECT_EQ(ids(context), (std::vector<std::string>{"y", "x"}));
  // Goes straight to the database, past the context. Its date of 150 would place it between y at
  // 200 and x at 100 if the rows were read again, so its absence below shows that they were not.
  ASSERT_TRUE(opened->container->database().exec(
      "INSERT INTO Recording (id, title, createdAt, duration, statusRaw, folderName) "
      "VALUES ('unread', 't', 150, 1, 'recorded', 'unread')"));

  context.insert(row("z", 300));
  EXPECT_EQ(ids(context), (std::vector<std::string>{"z", "y", "x"}));
  const auto replacement = row("x", 400);
  // x moves from the last place to the first, 100 becoming 400, and the listing must hold this new
  // object, not the one it replaced.
  context.insert(replacement);
  ASSERT_TRUE(context.save());
  EXPECT_EQ(ids(context), (std::vector<std::string>{"x", "z", "y"}));
  EXPECT_EQ(context.fetchRecordings().value().front(), replacement);

  auto other = makeIndexModelContainer(store());
  ASSERT_TRUE(other);
  (*other)->mainContext().insert(row("w", 50));
  ASSERT_TRUE((*other)->mainContext().save());
  // The other connection's commit has the rows read again, so "unread" at 150 appears now, between
  // y at 200 and w at 50.
  EXPECT_EQ(ids(context), (std::vector<std::string>{"x", "z", "y", "unread", "w"}));
}

// The ids alone are the rows a fetch gives at that moment, pending inserts and removals
// included.
TEST_F(IndexStoreTest, TheIdsAreThoseOfTheRowsAFetchGives) {
  auto opened = openIndexModelContainer(store(), now);
  ASSERT_TRUE(opened);
  IndexModelContext& context = opened->container->mainContext();
  for (const char* id : {"kept", "removed", "removedAndBack"}) context.insert(row(id, 100));
  ASSERT_TRUE(context.save());
  context.remove(*context.fetchRecording("removed"));
  // Removed and inserted again before a save: the later insert wins, so the id must be in both
  // results.
  context.remove(*context.fetchRecording("removedAndBack"));
  context.insert(row("removedAndBack", 150));
  context.insert(row("pending", 200));
  auto ids = context.fetchRecordingIDs();
  ASSERT_TRUE(ids);
  auto rows = context.fetchRecordings();
  ASSERT_TRUE(rows);
  std::set<std::string> fetched;
  for (const auto& r : *rows) fetched.insert(r->id());
  EXPECT_EQ(*ids, fetched);
  EXPECT_EQ(*ids, (std::set<std::string>{"kept", "pending", "removedAndBack"}));
}

TEST_F(IndexStoreTest, BackupMovesNameTheExistingFilesWithTheLocalTimestamp) {
  // Without files there is nothing to move. Files are listed as they appear on disk, so the store
  // alone gives one move and the store with its "-wal" gives two.
  EXPECT_TRUE(indexStoreBackupMoves(store(), now).empty());
  writeText(store(), "x");
  auto one = indexStoreBackupMoves(store(), now);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, store());
  EXPECT_EQ(one[0].second, appBaseDirectory() / ("index.store.bak-" + stamp()));
  writeText(store().string() + "-wal", "w");
  auto two = indexStoreBackupMoves(store(), now);
  ASSERT_EQ(two.size(), 2u);
  // The companion's suffix comes after the timestamp, so the backup of the store and that of its
  // "-wal" still belong together by name.
  EXPECT_EQ(two[1].second, appBaseDirectory() / ("index.store.bak-" + stamp() + "-wal"));
}

// Makes a readable database without the Recording table, so that opening fails on the schema and
// not on damaged bytes.
void makeForeignSchema(const stdfs::path& path) {
  auto db = platform::store::Database::open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE ZRECORDING (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT)"));
  ASSERT_TRUE(db->exec("INSERT INTO ZRECORDING VALUES (1, 'x')"));
}

TEST_F(IndexStoreTest, UnopenableStoresAreMovedAsideWithTheirCompanions) {
  struct Case {
    const char* name;
    // May hand back a connection that keeps the "-shm" and "-wal" files in place.
    std::function<std::optional<platform::store::Database>()> make;
  };
  const std::vector<Case> cases = {
      {"random bytes",
       [&]() -> std::optional<platform::store::Database> {
         // Random bytes are no database header. Pieces of them go into the companions, so that
         // there are three files to move.
         std::string bytes(8192, '\0');
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(systemRandom64());
         writeText(store(), bytes);
         writeText(store().string() + "-shm", bytes.substr(0, 100));
         writeText(store().string() + "-wal", bytes.substr(100, 100));
         return std::nullopt;
       }},
      {"foreign schema",
       [&]() -> std::optional<platform::store::Database> {
         makeForeignSchema(store());
         // A connection that has read the store holds its "-wal" and "-shm" open.
         auto keeper = platform::store::Database::open(store());
         EXPECT_TRUE(keeper);
         EXPECT_TRUE(keeper->exec("SELECT COUNT(*) FROM ZRECORDING"));
         return std::move(keeper).value();
       }},
  };
  int second = 0;
  for (const Case& c : cases) {
    // Clears what the previous case left, its backups included.
    for (const auto& entry : stdfs::directory_iterator(appBaseDirectory())) {
      if (entry.path().filename().string().starts_with("index.store")) stdfs::remove(entry.path());
    }
    // Held to the end of the turn, so a connection the case hands back stays open while the store
    // is moved aside.
    auto keeper = c.make();
    auto sink = std::make_shared<platform::log::CaptureSink>();
    platform::log::ScopedSink scoped(sink);
    // One second later for each case, which gives each its own backup name.
    const Date at = now.addingSeconds(second++);
    const std::string bak = "index.store.bak-" + formatLocalTimestamp(at);
    auto opened = openIndexModelContainer(store(), at);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().description();
    ASSERT_TRUE(opened->recovery) << c.name;
    std::vector<std::string> names;
    for (const stdfs::path& file : opened->recovery->movedFiles) names.push_back(file.filename().string());
    // The list of moved files has a fixed order: the store, then "-shm", then "-wal".
    EXPECT_EQ(names, (std::vector<std::string>{bak, bak + "-shm", bak + "-wal"})) << c.name;
    EXPECT_FALSE(opened->recovery->failure.empty());
    for (const std::string& name : names) EXPECT_TRUE(stdfs::exists(appBaseDirectory() / name)) << name;
    auto rows = opened->container->mainContext().fetchRecordings();
    ASSERT_TRUE(rows) << c.name;
    EXPECT_TRUE(rows->empty());
    auto records = sink->records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].category, "IndexStore");
    EXPECT_EQ(records[0].level, platform::log::Level::fault);
    EXPECT_EQ(records[0].message, "索引ストアを開けなかったため退避します: " + opened->recovery->failure);
  }
}

TEST_F(IndexStoreTest, AFailedMoveGivesTheFirstOpeningsError) {
  writeText(store(), std::string(4096, 'g'));
  // The error of a plain opening, kept to compare with the one that openIndexModelContainer gives.
  auto direct = makeIndexModelContainer(store());
  ASSERT_FALSE(direct);
  // Takes the name the backup would get. The move must fail rather than overwrite the earlier
  // backup, and the caller gets the reason the store could not be opened, with the store still in
  // its place.
  writeText(appBaseDirectory() / ("index.store.bak-" + stamp()), "earlier backup");
  auto opened = openIndexModelContainer(store(), now);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().description(), direct.error().description());
  EXPECT_EQ(readText(appBaseDirectory() / ("index.store.bak-" + stamp())), "earlier backup");
  EXPECT_TRUE(stdfs::exists(store()));
}

}  // namespace
}  // namespace ostrel
