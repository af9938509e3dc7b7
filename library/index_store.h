#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/recording.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/store/database.h"
#include "platform/store/store_opener.h"

namespace ostrel {

struct SchemaVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// The one schema of index.store: Recording rows, then the glossary terms. There is no
// migration; a store of any other shape cannot be opened and is moved aside.
struct IndexStoreSchemaV1 {
  static constexpr SchemaVersion versionIdentifier{1, 0, 0};
  static platform::store::StoreSchema storeSchema();
};

// The rows of one database as objects: one object per row, inserts and deletes visible
// to later fetches before they are saved, and saving as one transaction.
class IndexModelContext {
 public:
  explicit IndexModelContext(platform::store::Database& database) : database_(database) {}

  // Newest first.
  platform::Result<std::vector<std::shared_ptr<Recording>>, platform::store::StoreError> fetchRecordings();
  platform::Result<std::shared_ptr<Recording>, platform::store::StoreError> fetchRecording(const std::string& id);
  // The ids of the rows a fetch would give, read without making their objects.
  platform::Result<std::set<std::string>, platform::store::StoreError> fetchRecordingIDs();

  // A row with the same id is replaced by this one when saved.
  void insert(std::shared_ptr<Recording> recording);
  void remove(const std::shared_ptr<Recording>& recording);

  bool hasChanges() const;
  // On failure the pending changes stay pending.
  platform::Result<void, platform::store::StoreError> save();

 private:
  std::shared_ptr<Recording> adopt(RecordingValues values);
  // A row deleted since the last save and not inserted again: its stored row no longer counts.
  bool deletedUnsaved(const std::string& id) const { return deleted_.contains(id) && !inserted_.contains(id); }

  platform::store::Database& database_;
  // The rows the last fetch gave, before sorting, and the database's data version then: a
  // fetch while nothing was inserted, removed or saved since and no other connection wrote
  // gives the same rows without reading them again.
  std::optional<std::vector<std::shared_ptr<Recording>>> listed_;
  std::int64_t listedVersion_ = 0;
  std::map<std::string, std::shared_ptr<Recording>> registered_;
  std::map<std::string, RecordingValues> saved_;
  std::set<std::string> inserted_;
  std::set<std::string> deleted_;
};

class IndexModelContainer {
 public:
  explicit IndexModelContainer(platform::store::Database database);

  IndexModelContext& mainContext() { return *context_; }
  // For the glossary store, which keeps its terms in the same file.
  platform::store::Database& database() { return database_; }

 private:
  platform::store::Database database_;
  std::unique_ptr<IndexModelContext> context_;
};

struct IndexStoreRecovery {
  std::vector<std::filesystem::path> movedFiles;
  std::string failure;
};

struct OpenedIndexStore {
  std::unique_ptr<IndexModelContainer> container;
  std::optional<IndexStoreRecovery> recovery;
};

platform::Result<std::unique_ptr<IndexModelContainer>, platform::store::StoreError> makeIndexModelContainer(
    const std::filesystem::path& storeURL);

// (source, destination) for each existing store file, named "<store>.bak-yyyyMMdd-HHmmss"
// in local time with the "-shm" and "-wal" suffixes kept last.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> indexStoreBackupMoves(
    const std::filesystem::path& storeURL, platform::Date date);

// Opens the store; one that cannot be opened is moved aside and opened once more. A
// failed move gives the first opening's error, a failed second opening its own.
platform::Result<OpenedIndexStore, platform::store::StoreError> openIndexModelContainer(
    const std::filesystem::path& storeURL, platform::Date now);

}  // namespace ostrel
