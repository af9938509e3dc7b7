#include "library/library_store.h"

#include "platform/qt/observable.h"

namespace ostrel {

LibraryStore::LibraryStore(IndexModelContext& context, platform::Clock& clock, QObject* parent)
    : QObject(parent),
      index_(context),
      search_(index_),
      edits_(index_, search_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      journals_(index_, search_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      repair_(index_, journals_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      deletion_(
          index_, edits_, clock,
          [this](const std::string& id) { return isBusy(id) || (folderWork_ && folderWork_(id)); },
          [this](std::optional<std::string> text) { setLastError(std::move(text)); }) {
  connect(&index_, &RecordingIndex::recordingsChanged, this, &LibraryStore::recordingsChanged);
  connect(&index_, &RecordingIndex::counterpartiesChanged, this, &LibraryStore::counterpartiesChanged);
  connect(&index_, &RecordingIndex::eventKeysChanged, this, &LibraryStore::eventKeysChanged);
  connect(&index_, &RecordingIndex::searchFieldsChanged, this, &LibraryStore::searchFieldsChanged);
  connect(&index_, &RecordingIndex::forgotten, &search_, &RecordingSearch::forget);
  connect(&search_, &RecordingSearch::summarySearchVersionChanged, this, &LibraryStore::summarySearchVersionChanged);
  connect(&search_, &RecordingSearch::isLoadingSummariesForSearchChanged, this,
          &LibraryStore::isLoadingSummariesForSearchChanged);
}

LibraryStore::~LibraryStore() = default;

void LibraryStore::setLastError(std::optional<std::string> text) {
  platform::assignIfChanged(this, lastError_, std::move(text), &LibraryStore::lastErrorChanged);
}

bool LibraryStore::isBusy(const std::string& id) const {
  return exportingIDs_.count(id) != 0 || mergingIDs_.count(id) != 0 || transcodingIDs_.count(id) != 0;
}

bool LibraryStore::beginExporting(const std::string& id) {
  if (!recording(id) || isBusy(id)) return false;
  if (auto meta = readRecordingMeta(id); meta && meta->isAudioDeleted()) return false;
  const auto status = statusOfRecording(id);
  if (!status || *status == RecordingStatus::recording || *status == RecordingStatus::finalizing ||
      *status == RecordingStatus::needsRepair) {
    return false;
  }
  platform::mutate(this, exportingIDs_, [&](auto& ids) { ids.insert(id); }, &LibraryStore::exportingIDsChanged);
  return true;
}

void LibraryStore::endExporting(const std::string& id) {
  platform::mutate(this, exportingIDs_, [&](auto& ids) { ids.erase(id); }, &LibraryStore::exportingIDsChanged);
}

bool LibraryStore::beginTranscoding(const std::string& id) {
  if (!recording(id) || isBusy(id)) return false;
  const auto status = statusOfRecording(id);
  if (!status || (*status != RecordingStatus::recorded && *status != RecordingStatus::transcribed &&
                  *status != RecordingStatus::summarized)) {
    return false;
  }
  platform::mutate(this, transcodingIDs_, [&](auto& ids) { ids.insert(id); }, &LibraryStore::transcodingIDsChanged);
  return true;
}

void LibraryStore::endTranscoding(const std::string& id) {
  platform::mutate(this, transcodingIDs_, [&](auto& ids) { ids.erase(id); }, &LibraryStore::transcodingIDsChanged);
}

bool LibraryStore::beginMerging(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (isBusy(id)) return false;
  }
  platform::mutate(this, mergingIDs_, [&](auto& set) { set.insert(ids.begin(), ids.end()); },
                   &LibraryStore::mergingIDsChanged);
  return true;
}

void LibraryStore::endMerging(const std::vector<std::string>& ids) {
  platform::mutate(this, mergingIDs_, [&](auto& set) {
    for (const std::string& id : ids) set.erase(id);
  }, &LibraryStore::mergingIDsChanged);
}

}  // namespace ostrel
