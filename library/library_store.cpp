#include "library/library_store.h"

#include "platform/qt/observable.h"

namespace ostrel {

LibraryStore::LibraryStore(IndexModelContext& context, RecordingHolds& holds, platform::Clock& clock, QObject* parent)
    : QObject(parent),
      holds_(holds),
      index_(context),
      search_(index_),
      edits_(index_, search_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      journals_(index_, search_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      repair_(index_, journals_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      deletion_(
          index_, edits_, clock,
          [this](const std::string& id) { return holds_.holds(id); },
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
  return holds_.holds(id, {HoldKind::exporting, HoldKind::merging, HoldKind::transcoding});
}

bool LibraryStore::beginExporting(const std::string& id) {
  if (!recording(id) || isBusy(id)) return false;
  if (auto meta = readRecordingMeta(id); meta && meta->isAudioDeleted()) return false;
  const auto status = statusOfRecording(id);
  if (!status || *status == RecordingStatus::recording || *status == RecordingStatus::finalizing ||
      *status == RecordingStatus::needsRepair) {
    return false;
  }
  holds_.edit(HoldKind::exporting, [&](auto& ids) { ids.insert(id); });
  return true;
}

void LibraryStore::endExporting(const std::string& id) {
  holds_.edit(HoldKind::exporting, [&](auto& ids) { ids.erase(id); });
}

bool LibraryStore::beginTranscoding(const std::string& id) {
  if (!recording(id) || isBusy(id)) return false;
  const auto status = statusOfRecording(id);
  if (!status || (*status != RecordingStatus::recorded && *status != RecordingStatus::transcribed &&
                  *status != RecordingStatus::summarized)) {
    return false;
  }
  holds_.edit(HoldKind::transcoding, [&](auto& ids) { ids.insert(id); });
  return true;
}

void LibraryStore::endTranscoding(const std::string& id) {
  holds_.edit(HoldKind::transcoding, [&](auto& ids) { ids.erase(id); });
}

bool LibraryStore::beginMerging(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (isBusy(id)) return false;
  }
  holds_.edit(HoldKind::merging, [&](auto& set) { set.insert(ids.begin(), ids.end()); });
  return true;
}

void LibraryStore::endMerging(const std::vector<std::string>& ids) {
  holds_.edit(HoldKind::merging, [&](auto& set) {
    for (const std::string& id : ids) set.erase(id);
  });
}

}  // namespace ostrel
