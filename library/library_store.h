#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/index_store.h"
#include "library/journal_commits.h"
#include "library/launch_repair.h"
#include "library/model/previous_recording_finder.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_search_fields.h"
#include "library/record_edits.h"
#include "library/recording.h"
#include "library/recording_deletion.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "library/recording_search.h"
#include "library/work_admission.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/completion.h"
#include "platform/core/date.h"

namespace ostrel {

// The recording library as the rest of the system sees it: the parts it owns (the index of
// rows and their caches, the search, the record edits, the edit journals' commits, the launch
// repair and the deletion) behind one object. Lives on the main thread; the only report of a
// failed operation is lastError.
class LibraryStore : public QObject {
  Q_OBJECT

 public:
  // Dates the store stamps (creation fallbacks, marks, choices) come from the clock. The
  // store's merges, exports and transcodes hold their recordings in `holds`, and a recording
  // any work holds is not deleted.
  LibraryStore(IndexModelContext& context, RecordingHolds& holds, platform::Clock& clock, QObject* parent = nullptr);
  ~LibraryStore() override;

  // The parts, for the callers that use one of them.
  RecordingIndex& index() { return index_; }
  const RecordingIndex& index() const { return index_; }
  RecordingSearch& search() { return search_; }
  const RecordingSearch& search() const { return search_; }
  RecordEdits& edits() { return edits_; }
  JournalCommits& journals() { return journals_; }
  LaunchRepair& repair() { return repair_; }
  RecordingDeletion& deletion() { return deletion_; }
  WorkAdmission& work() { return work_; }

  // Rows and caches.
  const std::vector<std::shared_ptr<Recording>>& recordings() const { return index_.recordings(); }
  const std::map<std::string, CounterpartyMeta>& counterparties() const { return index_.counterparties(); }
  const std::map<std::string, RecordingEventKeys>& eventKeys() const { return index_.eventKeys(); }
  const std::map<std::string, RecordingSearchFields>& searchFields() const { return index_.searchFields(); }
  const std::map<std::string, std::string>& summaryCache() const { return search_.summaryCache(); }
  const std::set<std::string>& counterpartyIndexed() const { return index_.indexed(); }
  long long summarySearchVersion() const { return search_.summarySearchVersion(); }
  const std::optional<std::string>& lastError() const { return lastError_; }
  bool isLoadingSummariesForSearch() const { return search_.isLoadingSummariesForSearch(); }

  std::vector<std::shared_ptr<Recording>> fetchRecordings() { return index_.fetchRecordings(); }
  void reload() { index_.reload(); }
  void refreshIndexes() { index_.refreshIndexes(); }
  void reindexRecording(const std::string& id) { index_.reindexRecording(id); }
  void refreshSummaryCache(const std::string& id) { search_.refreshSummaryCache(id); }
  void loadSummariesForSearchIfNeeded() { search_.loadSummariesForSearchIfNeeded(); }
  std::vector<std::shared_ptr<Recording>> filterRecordings(const std::vector<std::shared_ptr<Recording>>& rows,
                                                           const std::string& query) const {
    return search_.filterRecordings(rows, query);
  }
  // No name: the user decided there is no counterparty.
  bool setUserCounterparty(const std::string& id, const std::optional<std::string>& name) {
    return edits_.setUserCounterparty(id, name);
  }
  int renameCounterparties(const std::set<std::string>& matchKeys, const std::string& newName) {
    return edits_.renameCounterparties(matchKeys, newName);
  }
  void setLastError(std::optional<std::string> text);
  PreviousRecordingFinder::Found previousRecording(const std::string& id,
                                                   const PreviousRecordingFinder::Resolver& resolver) const {
    return index_.previousRecording(id, resolver);
  }
  std::vector<PreviousRecordingFinder::Candidate> previousRecordingCandidates() const {
    return index_.previousRecordingCandidates();
  }

  // Status, titles and outcomes.
  std::shared_ptr<Recording> recording(const std::string& id) { return index_.recording(id); }
  std::shared_ptr<Recording> insertRecording(const std::string& id, const std::string& title, platform::Date createdAt,
                                             double duration) {
    return edits_.insertRecording(id, title, createdAt, duration);
  }
  // A recording's whole record, marked "recorded": meta.json written once, the row and the
  // indexes made from the record rather than read back. Gives the write's result: a record
  // the disk did not take leaves its row "needsRepair" and is held until the disk takes it.
  platform::Result<void, LibraryFileError> insertRecording(RecordingMeta meta) {
    return edits_.insertRecording(std::move(meta));
  }
  // Writes the held records that a full disk kept from their folders, now that writes may
  // land again (after another successful write, or when the disk guard finds room).
  void writeHeldRecords() { edits_.writeHeldRecords(); }
  void saveIndex() { edits_.saveIndex(); }
  bool renameRecording(const std::string& id, const std::string& typed) { return edits_.renameRecording(id, typed); }
  bool updateTitle(const std::string& id, const std::string& title, RecordingTitleSource source) {
    return edits_.updateTitle(id, title, source);
  }
  void markTranscribed(const std::string& id, bool partial) { edits_.markTranscribed(id, partial); }
  void setTranscriptionOutcome(const std::string& id, const std::string& outcome) {
    edits_.setTranscriptionOutcome(id, outcome);
  }
  // No outcome clears the field.
  void setDiarizationOutcome(const std::string& id, const std::optional<std::string>& outcome) {
    edits_.setDiarizationOutcome(id, outcome);
  }
  void markSummarizing(const std::string& id) { edits_.markSummarizing(id); }
  void markSummarized(const std::string& id) { edits_.markSummarized(id); }
  void setStatus(const std::string& id, RecordingStatus status) { edits_.setStatus(id, status); }
  void restoreStatus(const std::string& id, RecordingStatus status) { edits_.restoreStatus(id, status); }
  void removeSummary(const std::string& id) { edits_.removeSummary(id); }
  bool beginExporting(const std::string& id) { return work_.beginExporting(id); }
  void endExporting(const std::string& id) { work_.endExporting(id); }
  std::optional<RecordingStatus> statusOfRecording(const std::string& id) const {
    return index_.statusOfRecording(id);
  }
  bool isBusy(const std::string& id) const { return work_.isBusy(id); }
  bool beginTranscoding(const std::string& id) { return work_.beginTranscoding(id); }
  void endTranscoding(const std::string& id) { work_.endTranscoding(id); }
  bool beginMerging(const std::vector<std::string>& ids) { return work_.beginMerging(ids); }
  void endMerging(const std::vector<std::string>& ids) { work_.endMerging(ids); }

  // Commit journals. The journal file tells the outcome: gone means done.
  void applyTrimCommit(const std::string& id) { journals_.applyTrimCommit(id); }
  void applyMergeCommit(const std::string& targetID) { journals_.applyMergeCommit(targetID); }
  void applyTranscodeCommit(const std::string& id) { journals_.applyTranscodeCommit(id); }

  // Deletion. A recording that any work holds is kept.
  void deleteRecording(const std::shared_ptr<Recording>& row) { deletion_.deleteRecording(row); }
  bool deleteRecordingFiles(const std::shared_ptr<Recording>& row) { return deletion_.deleteRecordingFiles(row); }
  std::pair<int, std::vector<std::string>> deleteRecordings(const std::vector<std::string>& ids) {
    return deletion_.deleteRecordings(ids);
  }
  std::pair<int, std::vector<std::string>> deleteAudio(const std::vector<std::string>& ids) {
    return deletion_.deleteAudio(ids);
  }
  bool deleteAudioFiles(const std::string& id) { return deletion_.deleteAudioFiles(id); }

  // Launch recovery; its last step is the first reload.
  void recoverOnLaunch(std::optional<InterruptedStop> interrupted = std::nullopt) {
    repair_.recoverOnLaunch(std::move(interrupted));
  }
  void recoverOnLaunchInBackground(std::optional<InterruptedStop> interrupted = std::nullopt) {
    repair_.recoverOnLaunchInBackground(std::move(interrupted));
  }
  bool isRecovering() const { return repair_.isRecovering(); }
  // Complete once the recovery started in the background has ended.
  const platform::Completion& recovered() const { return repair_.recovered(); }
  // How long the recovery waits for the repair of a microphone file.
  void setRemuxTimeout(std::chrono::milliseconds timeout) { repair_.setRemuxTimeout(timeout); }
  using MicRemux = LaunchRepair::MicRemux;
  void setMicRemuxForTesting(MicRemux remux) { repair_.setMicRemuxForTesting(std::move(remux)); }

 Q_SIGNALS:
  void recordingsChanged();
  void counterpartiesChanged();
  void eventKeysChanged();
  void searchFieldsChanged();
  void summarySearchVersionChanged();
  void lastErrorChanged();
  void isLoadingSummariesForSearchChanged();

 private:
  RecordingHolds& holds_;
  std::optional<std::string> lastError_;
  RecordingIndex index_;
  RecordingSearch search_;
  RecordEdits edits_;
  JournalCommits journals_;
  LaunchRepair repair_;
  RecordingDeletion deletion_;
  WorkAdmission work_;
};

}  // namespace ostrel
