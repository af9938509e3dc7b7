#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "library/model/commit_journals.h"
#include "library/index_store.h"
#include "library/model/previous_recording_finder.h"
#include "library/model/recording_breadcrumb.h"
#include "library/recording.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_search_fields.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/completion.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"

namespace ostrel {

// The recording library as the rest of the system sees it: the index rows newest first
// and the per-recording caches built from the folders. Lives on the main thread; the only
// report of a failed operation is lastError.
class LibraryStore : public QObject {
  Q_OBJECT

 public:
  // Dates the store stamps (creation fallbacks, marks, choices) come from the clock.
  LibraryStore(IndexModelContext& context, platform::Clock& clock, QObject* parent = nullptr);
  ~LibraryStore() override;

  // Rows and caches.
  const std::vector<std::shared_ptr<Recording>>& recordings() const { return recordings_; }
  const std::map<std::string, CounterpartyMeta>& counterparties() const { return counterparties_; }
  const std::map<std::string, RecordingEventKeys>& eventKeys() const { return eventKeys_; }
  const std::map<std::string, RecordingSearchFields>& searchFields() const { return searchFields_; }
  const std::map<std::string, std::string>& summaryCache() const { return summaryCache_; }
  const std::set<std::string>& counterpartyIndexed() const { return counterpartyIndexed_; }
  long long summarySearchVersion() const { return summarySearchVersion_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  bool isLoadingSummariesForSearch() const { return isLoadingSummariesForSearch_; }
  const std::set<std::string>& mergingIDs() const { return mergingIDs_; }
  const std::set<std::string>& exportingIDs() const { return exportingIDs_; }
  const std::set<std::string>& transcodingIDs() const { return transcodingIDs_; }

  std::vector<std::shared_ptr<Recording>> fetchRecordings();
  void reload();
  void refreshIndexes();
  void reindexRecording(const std::string& id);
  void refreshSummaryCache(const std::string& id);
  void loadSummariesForSearchIfNeeded();
  std::vector<std::shared_ptr<Recording>> filterRecordings(const std::vector<std::shared_ptr<Recording>>& rows,
                                                           const std::string& query) const;
  // No name: the user decided there is no counterparty.
  bool setUserCounterparty(const std::string& id, const std::optional<std::string>& name);
  int renameCounterparties(const std::set<std::string>& matchKeys, const std::string& newName);
  void setLastError(std::optional<std::string> text);
  PreviousRecordingFinder::Found previousRecording(const std::string& id,
                                                   const PreviousRecordingFinder::Resolver& resolver) const;
  std::vector<PreviousRecordingFinder::Candidate> previousRecordingCandidates() const;

  // Status, titles and outcomes.
  std::shared_ptr<Recording> recording(const std::string& id);
  std::shared_ptr<Recording> insertRecording(const std::string& id, const std::string& title, platform::Date createdAt,
                                             double duration);
  // A recording's whole record, marked "recorded": meta.json written once, the row and the
  // indexes made from the record rather than read back. Gives the write's result: a record
  // the disk did not take leaves its row "needsRepair" and is held until the disk takes it.
  platform::Result<void, LibraryFileError> insertRecording(RecordingMeta meta);
  // Writes the held records that a full disk kept from their folders, now that writes may
  // land again (after another successful write, or when the disk guard finds room), and the
  // rows then say "recorded" as the records do. A record whose row has gone, or which the
  // folder has settled otherwise meanwhile, is let go; a failed write keeps the rest held.
  void writeHeldRecords();
  void saveIndex();
  bool renameRecording(const std::string& id, const std::string& typed);
  bool updateTitle(const std::string& id, const std::string& title, RecordingTitleSource source);
  void markTranscribed(const std::string& id, bool partial);
  void setTranscriptionOutcome(const std::string& id, const std::string& outcome);
  // No outcome clears the field.
  void setDiarizationOutcome(const std::string& id, const std::optional<std::string>& outcome);
  void markSummarizing(const std::string& id);
  void markSummarized(const std::string& id);
  void setStatus(const std::string& id, RecordingStatus status);
  void restoreStatus(const std::string& id, RecordingStatus status);
  void removeSummary(const std::string& id);
  bool beginExporting(const std::string& id);
  void endExporting(const std::string& id);
  std::optional<RecordingStatus> statusOfRecording(const std::string& id) const;
  bool beginTranscoding(const std::string& id);
  void endTranscoding(const std::string& id);
  bool beginMerging(const std::vector<std::string>& ids);
  void endMerging(const std::vector<std::string>& ids);

  // Commit journals. The journal file tells the outcome: gone means done.
  void applyTrimCommit(const std::string& id);
  void applyMergeCommit(const std::string& targetID);
  void applyTranscodeCommit(const std::string& id);
  static void applyMergeJournalToMeta(RecordingMeta& meta, const MergeJournal& journal, RecordingStatus status);

  // Deletion. A recording that any work holds is kept: the store's own exports, merges and
  // transcodes, and the recorder's work that writes into the folder, which the recorder
  // reports through this check.
  void setFolderWorkCheck(std::function<bool(const std::string&)> isWorking) { folderWork_ = std::move(isWorking); }
  void deleteRecording(const std::shared_ptr<Recording>& row);
  bool deleteRecordingFiles(const std::shared_ptr<Recording>& row);
  std::pair<int, std::vector<std::string>> deleteRecordings(const std::vector<std::string>& ids);
  std::pair<int, std::vector<std::string>> deleteAudio(const std::vector<std::string>& ids);
  bool deleteAudioFiles(const std::string& id);

  // Launch recovery; its last step is the first reload. A stop the previous run decided and
  // did not see through leaves its reason in the recording's record.
  void recoverOnLaunch(std::optional<InterruptedStop> interrupted = std::nullopt);
  // The same recovery with the folders' records read, their microphone tracks probed and
  // the repair's file work done on a worker, so that a large library does not hold up the
  // main thread; the repair's rows and caches are put in place on the main thread in one
  // step once they are in. The folders are listed on the worker too; the journals of
  // unfinished trims, merges and transcodes are committed on the main thread once the
  // listing is in, before the records are read. Until the repair has run the rows are not
  // loaded and `isRecovering` is true. The store waits for the repair's worker when it goes
  // first, which ends at once then.
  void recoverOnLaunchInBackground(std::optional<InterruptedStop> interrupted = std::nullopt);
  bool isRecovering() const { return recovering_; }
  // Complete once the recovery started in the background has ended.
  const platform::Completion& recovered() const { return recovered_; }
  // How long the recovery waits for the repair of a microphone file.
  void setRemuxTimeout(std::chrono::milliseconds timeout) { remuxTimeout_ = timeout; }
  // The re-export of such a file into `destination`; a passthrough remux unless replaced.
  using MicRemux = std::function<bool(const std::filesystem::path& source, const std::filesystem::path& destination)>;
  void setMicRemuxForTesting(MicRemux remux) { micRemux_ = std::move(remux); }

 Q_SIGNALS:
  void recordingsChanged();
  void counterpartiesChanged();
  void eventKeysChanged();
  void searchFieldsChanged();
  void summarySearchVersionChanged();
  void lastErrorChanged();
  void isLoadingSummariesForSearchChanged();
  void mergingIDsChanged();
  void exportingIDsChanged();
  void transcodingIDsChanged();

 private:
  struct PreloadGuard;

  void dropCaches(const std::string& id);
  // Tells the signal's listeners that an index changed, or, while the signals are held,
  // notes it for their release.
  void indexChanged(void (LibraryStore::*signal)());
  // The launch repair publishes its whole result at once: the index signals it causes go out
  // once each at its end, after the rows.
  void holdIndexSignals();
  void releaseIndexSignals();
  void indexFromMeta(const std::string& id, const std::optional<RecordingMeta>& meta);
  void saveOrReport();
  bool isBusy(const std::string& id) const;
  bool isHeldFromDeletion(const std::string& id) const;
  // Shared step of the status operations: row change, meta change, extra steps, save, reload.
  void changeStatus(const std::string& id, std::optional<RecordingStatus> rowStatus,
                    const std::function<void(RecordingMeta&)>& metaChange, const std::function<void()>& extra = {});
  bool applyTitle(const std::string& id, const std::string& title, RecordingTitleSource source);

  // Launch recovery works on what one listing and one read of each folder gave.
  struct FolderScan;
  struct RecoveryPass;
  // What the repair decided for the index and the caches, made with its file work where the
  // folders were read and applied on the main thread in one step.
  struct RepairPlan;
  // Commits the journals of unfinished trims, merges and transcodes the listing found, and
  // takes the index's rows.
  void commitJournals(RecoveryPass& pass);
  // Repairs the folders and decides what the index and the caches become. Touches neither,
  // so it may run off the main thread.
  static void planRepair(RecoveryPass& pass, RepairPlan& plan, bool foldersMayHaveGone);
  void applyRepair(RepairPlan& plan);
  // Ends the repair's worker and waits for the stage it runs.
  void endRepairWork();
  // What a pass takes from the store, so that its work off the main thread never reads it.
  void preparePass(RecoveryPass& pass, std::optional<InterruptedStop> interrupted);
  static bool closeOpenMuteSpansInMeta(const std::string& folder, double micDuration, RecordingMeta& meta);
  static std::optional<RecordingEventKeys> eventKeysOf(const std::optional<RecordingMeta>& meta);
  // Fills the caches a reload would read meta.json for.
  void indexDecoded(const std::string& id, const std::optional<RecordingMeta>& meta);
  static std::string fallbackTitle(const std::string& folder);
  // The one insert of a recording's record: its row and the write of its meta.json.
  std::pair<std::shared_ptr<Recording>, platform::Result<void, LibraryFileError>> insertRecord(RecordingMeta meta);
  // Writes the record to its folder; a failure is logged with the folder.
  static platform::Result<void, LibraryFileError> writeMeta(const RecordingMeta& meta);
  // Removes the recording's audio files; the text of the last failure, if any.
  static std::optional<std::string> removeAudioFiles(const std::string& id);

  IndexModelContext& context_;
  platform::Clock& clock_;
  std::vector<std::shared_ptr<Recording>> recordings_;
  std::map<std::string, CounterpartyMeta> counterparties_;
  std::map<std::string, RecordingEventKeys> eventKeys_;
  std::map<std::string, RecordingSearchFields> searchFields_;
  std::map<std::string, std::string> summaryCache_;
  long long summarySearchVersion_ = 0;
  std::set<std::string> counterpartyIndexed_;
  // The records a stop could not write, by recording, until the disk takes them.
  std::map<std::string, RecordingMeta> heldRecords_;
  std::optional<std::string> lastError_;
  bool isLoadingSummariesForSearch_ = false;
  std::set<std::string> mergingIDs_;
  std::set<std::string> exportingIDs_;
  std::set<std::string> transcodingIDs_;
  std::function<bool(const std::string&)> folderWork_;
  // Folded search texts by their raw text; folding is the costly part of a search.
  mutable std::unordered_map<std::string, std::string> foldedTexts_;
  // What a search compares of one row, folded once. The entries are dropped whenever the
  // search fields, the counterparties or the summaries change (each change counts
  // searchGeneration_ up), and an entry is made again when its row shows another
  // recording or title.
  struct SearchEntry {
    std::string id;
    std::string title;
    std::string foldedTitle;
    std::optional<std::string> foldedCounterparty;
    std::optional<std::string> foldedSummary;
    const RecordingSearchFields* fields = nullptr;
  };
  const SearchEntry& searchEntry(const Recording& row) const;
  mutable std::unordered_map<const Recording*, SearchEntry> searchEntries_;
  mutable std::uint64_t searchEntriesGeneration_ = 0;
  std::uint64_t searchGeneration_ = 0;
  std::shared_ptr<bool> alive_;
  struct HeldIndexSignals {
    bool counterparties = false;
    bool eventKeys = false;
    bool searchFields = false;
  };
  std::optional<HeldIndexSignals> heldIndexSignals_;
  bool recovering_ = false;
  platform::Completion recovered_;
  // The repair's work off the main thread: told to end, and waited for, when the store goes.
  struct RepairWorker;
  std::shared_ptr<RepairWorker> repairWorker_;
  std::chrono::milliseconds remuxTimeout_{std::chrono::seconds(120)};
  MicRemux micRemux_;
  platform::log::Logger log_{"AudioOnlyDelete"};
};

}  // namespace ostrel
