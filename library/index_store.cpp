/*
 * Keeps the rows of the recordings database as shared objects and writes their changes back in one
 * transaction. A fetch makes an object for a row once and hands the same one out again, while
 * saved_ remembers the values the database is known to hold. Edits are found by comparing objects
 * with saved_; inserts and removals wait in inserted_ and deleted_ until save() commits. The rest
 * opens the database file and, if that fails, moves it aside and tries once more.
 */
#include "library/index_store.h"

#include <algorithm>

#include "library/model/recording_id.h"
#include "platform/log/logger.h"

namespace ostrel {

using platform::store::Database;
using platform::store::StoreError;

// The store gets only the major number as its version. A Recording column added here must also go
// into the SELECT lists and the upsert below, which name the columns and read or bind them by
// position.
platform::store::StoreSchema IndexStoreSchemaV1::storeSchema() {
  return {versionIdentifier.major,
          {{"Recording",
            {{"id", "TEXT NOT NULL PRIMARY KEY"},
             {"title", "TEXT NOT NULL"},
             {"createdAt", "REAL NOT NULL"},
             {"duration", "REAL NOT NULL"},
             {"statusRaw", "TEXT NOT NULL"},
             {"folderName", "TEXT NOT NULL"}}},
           {"GlossaryTerm",
            {{"id", "TEXT NOT NULL PRIMARY KEY"},
             {"term", "TEXT NOT NULL"},
             {"note", "TEXT"},
             {"createdAt", "REAL NOT NULL"}}}}};
}

// An id already registered wins over the values just read, so unsaved edits in its object survive
// a fetch. For a new id the values go into saved_ as well, which makes a freshly read row count as
// unchanged.
std::shared_ptr<Recording> IndexModelContext::adopt(RecordingValues values) {
  auto known = registered_.find(values.id);
  if (known != registered_.end()) return known->second;
  std::string id = values.id;
  saved_[id] = values;
  auto recording = std::make_shared<Recording>(std::move(values));
  registered_[id] = recording;
  return recording;
}

platform::Result<std::vector<std::shared_ptr<Recording>>, StoreError> IndexModelContext::fetchRecordings() {
  // Taken before the rows are read: a write by another connection in between leaves listedVersion_
  // behind, so the next fetch sees a different version and reads again.
  auto version = database_.dataVersion();
  if (!version) return platform::fail(std::move(version).error());
  std::vector<std::shared_ptr<Recording>> rows;
  if (listed_ && listedVersion_ == *version) {
    rows = *listed_;
  } else {
    auto query = database_.prepare("SELECT id, title, createdAt, duration, statusRaw, folderName FROM Recording");
    if (!query) return platform::fail(std::move(query).error());
    std::set<std::string> seen;
    for (;;) {
      auto row = query->step();
      if (!row) return platform::fail(std::move(row).error());
      if (!*row) break;
      std::string id = query->text(0);
      if (deletedUnsaved(id)) continue;
      if (!inserted_.empty()) seen.insert(id);
      // A row already handed out is that same object; its columns are not read again.
      if (const auto known = registered_.find(id); known != registered_.end()) {
        rows.push_back(known->second);
        continue;
      }
      RecordingValues values{std::move(id), query->text(1), platform::Date::fromReferenceSeconds(query->real(2)),
                             query->real(3), query->text(4), query->text(5)};
      rows.push_back(adopt(std::move(values)));
    }
    // Rows not yet stored are added from memory. An inserted id that replaces a stored row already
    // gave its new object in the loop above, and adding it again would list it twice.
    for (const std::string& id : inserted_) {
      if (!seen.contains(id)) rows.push_back(registered_.at(id));
    }
    listed_ = rows;
    listedVersion_ = *version;
  }
  // A row's date may have changed since: the order is taken each time.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a->createdAt() > b->createdAt(); });
  return rows;
}

platform::Result<std::set<std::string>, StoreError> IndexModelContext::fetchRecordingIDs() {
  auto query = database_.prepare("SELECT id FROM Recording");
  if (!query) return platform::fail(std::move(query).error());
  std::set<std::string> ids;
  for (;;) {
    auto row = query->step();
    if (!row) return platform::fail(std::move(row).error());
    if (!*row) break;
    std::string id = query->text(0);
    if (deletedUnsaved(id)) continue;
    ids.insert(std::move(id));
  }
  ids.insert(inserted_.begin(), inserted_.end());
  return ids;
}

platform::Result<std::shared_ptr<Recording>, StoreError> IndexModelContext::fetchRecording(const std::string& id) {
  // An id removed and then inserted again is in both sets, so inserted_ has to be asked first; the
  // other order would report the new row as missing. A row that does not exist is a successful
  // result holding a null pointer, distinct from a store error.
  if (inserted_.contains(id)) return registered_.at(id);
  if (deleted_.contains(id)) return std::shared_ptr<Recording>();
  auto query =
      database_.prepare("SELECT id, title, createdAt, duration, statusRaw, folderName FROM Recording WHERE id = ?1 LIMIT 1");
  if (!query) return platform::fail(std::move(query).error());
  query->bind(1, std::string_view(id));
  auto row = query->step();
  if (!row) return platform::fail(std::move(row).error());
  if (!*row) return std::shared_ptr<Recording>();
  return adopt({query->text(0), query->text(1), platform::Date::fromReferenceSeconds(query->real(2)), query->real(3),
                query->text(4), query->text(5)});
}

void IndexModelContext::insert(std::shared_ptr<Recording> recording) {
  const std::string id = recording->id();
  // A row handed out already is saved with whatever changed in it.
  if (const auto known = registered_.find(id); known != registered_.end() && known->second == recording) return;
  // The last listing takes the row in place of one with its id, so that the next fetch need
  // not read every row again for one that came in.
  if (listed_) {
    auto same = std::find_if(listed_->begin(), listed_->end(), [&](const auto& row) { return row->id() == id; });
    if (same != listed_->end()) {
      *same = recording;
    } else {
      listed_->push_back(recording);
    }
  }
  // The object formerly under this id is no longer tracked, so later edits to it are not saved.
  // The mark in inserted_ makes save() write the new one even if its values equal saved_.
  registered_[id] = std::move(recording);
  inserted_.insert(id);
}

// Works by object, not by id: a recording that insert() has replaced, or that was never
// registered, is ignored, so an old pointer cannot delete the row that took its place.
void IndexModelContext::remove(const std::shared_ptr<Recording>& recording) {
  const std::string id = recording->id();
  auto known = registered_.find(id);
  if (known == registered_.end() || known->second != recording) return;
  listed_.reset();
  registered_.erase(known);
  inserted_.erase(id);
  deleted_.insert(id);
}

// Registered objects are compared with their last saved values, so an edit needs no call to the
// context. A duration changed from 1800 to 60 counts as a change, and setting it back to 1800
// before a save makes it none again.
bool IndexModelContext::hasChanges() const {
  if (!inserted_.empty() || !deleted_.empty()) return true;
  return std::any_of(registered_.begin(), registered_.end(), [&](const auto& entry) {
    auto saved = saved_.find(entry.first);
    return saved == saved_.end() || saved->second != entry.second->values();
  });
}

platform::Result<void, StoreError> IndexModelContext::save() {
  if (!hasChanges()) return {};
  // Our own commit leaves the data version as it is and the listing holds the rows it writes.
  if (auto begun = database_.begin(); !begun) return begun;
  // The pending sets and saved_ stay untouched until the commit has succeeded, so after a rollback
  // the next save tries the same changes again.
  auto rollback = [&](StoreError error) -> platform::Result<void, StoreError> {
    database_.rollback();
    return platform::fail(std::move(error));
  };
  auto remove = database_.prepare("DELETE FROM Recording WHERE id = ?1");
  if (!remove) return rollback(std::move(remove).error());
  for (const std::string& id : deleted_) {
    // An id that was inserted again keeps its stored row here and is overwritten by the upsert
    // below.
    if (!deletedUnsaved(id)) continue;
    remove->reset();
    remove->bind(1, std::string_view(id));
    if (auto done = remove->run(); !done) return rollback(std::move(done).error());
  }
  auto upsert = database_.prepare(
      "INSERT INTO Recording (id, title, createdAt, duration, statusRaw, folderName) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, createdAt = excluded.createdAt, "
      "duration = excluded.duration, statusRaw = excluded.statusRaw, folderName = excluded.folderName");
  if (!upsert) return rollback(std::move(upsert).error());
  for (const auto& [id, recording] : registered_) {
    auto saved = saved_.find(id);
    if (!inserted_.contains(id) && saved != saved_.end() && saved->second == recording->values()) continue;
    const RecordingValues& v = recording->values();
    upsert->reset();
    upsert->bind(1, std::string_view(v.id))
        .bind(2, std::string_view(v.title))
        .bind(3, v.createdAt.referenceSeconds())
        .bind(4, v.duration)
        .bind(5, std::string_view(v.statusRaw))
        .bind(6, std::string_view(v.folderName));
    if (auto done = upsert->run(); !done) return rollback(std::move(done).error());
  }
  if (auto committed = database_.commit(); !committed) return rollback(std::move(committed).error());
  // Erasing comes before copying: an id deleted and inserted again must end with an entry in
  // saved_, or hasChanges() would stay true after this save.
  for (const std::string& id : deleted_) saved_.erase(id);
  for (const auto& [id, recording] : registered_) saved_[id] = recording->values();
  inserted_.clear();
  deleted_.clear();
  return {};
}

// The context refers to the member database_, not to the parameter, so database_ has to be
// initialized first and the container must stay at one address while the context is in use.
IndexModelContainer::IndexModelContainer(Database database)
    : database_(std::move(database)), context_(std::make_unique<IndexModelContext>(database_)) {}

platform::Result<std::unique_ptr<IndexModelContainer>, StoreError> makeIndexModelContainer(
    const std::filesystem::path& storeURL) {
  auto database = platform::store::StoreOpener::open(storeURL, IndexStoreSchemaV1::storeSchema());
  if (!database) return platform::fail(std::move(database).error());
  return std::make_unique<IndexModelContainer>(std::move(database).value());
}

std::vector<std::pair<std::filesystem::path, std::filesystem::path>> indexStoreBackupMoves(
    const std::filesystem::path& storeURL, platform::Date date) {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
  for (const auto& move : platform::store::backupMoves(storeURL, formatLocalTimestamp(date))) {
    pairs.emplace_back(move.source, move.destination);
  }
  return pairs;
}

platform::Result<OpenedIndexStore, StoreError> openIndexModelContainer(const std::filesystem::path& storeURL,
                                                                        platform::Date now) {
  auto first = makeIndexModelContainer(storeURL);
  if (first) return OpenedIndexStore{std::move(first).value(), std::nullopt};
  // Both forms are kept: the error is returned if the move fails, and its text goes into the
  // recovery record if the second opening works.
  StoreError firstError = std::move(first).error();
  const std::string failure = firstError.description();
  platform::log::Logger("IndexStore").fault("索引ストアを開けなかったため退避します: " + failure);

  std::vector<platform::store::StoreMove> moves;
  for (auto& [source, destination] : indexStoreBackupMoves(storeURL, now)) moves.push_back({source, destination});
  auto moved = platform::store::performMoves(moves);
  if (!moved) return platform::fail(std::move(firstError));

  auto second = makeIndexModelContainer(storeURL);
  if (!second) return platform::fail(std::move(second).error());
  return OpenedIndexStore{std::move(second).value(), IndexStoreRecovery{std::move(moved).value(), failure}};
}

}  // namespace ostrel
