#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/index_store.h"
#include "library/model/counterparty_meta.h"
#include "library/model/previous_recording_finder.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_search_fields.h"
#include "library/recording.h"

namespace ostrel {

// The library's rows newest first, and what each recording's record gives the screens and the
// search without reading it again: its counterparty, its event keys and its search fields.
// Lives on the main thread.
class RecordingIndex : public QObject {
  Q_OBJECT

 public:
  explicit RecordingIndex(IndexModelContext& context, QObject* parent = nullptr);

  const std::vector<std::shared_ptr<Recording>>& recordings() const { return recordings_; }
  const std::map<std::string, CounterpartyMeta>& counterparties() const { return counterparties_; }
  const std::map<std::string, RecordingEventKeys>& eventKeys() const { return eventKeys_; }
  const std::map<std::string, RecordingSearchFields>& searchFields() const { return searchFields_; }
  // The recordings whose record the caches hold.
  const std::set<std::string>& indexed() const { return indexed_; }
  // Counts up with every change of the rows or the caches, so that what a search keeps of
  // them knows when it is stale.
  std::uint64_t generation() const { return generation_; }

  std::vector<std::shared_ptr<Recording>> fetchRecordings();
  std::shared_ptr<Recording> recording(const std::string& id);
  // The ids of the rows a fetch would give, read without making their objects.
  platform::Result<std::set<std::string>, platform::store::StoreError> fetchRecordingIDs() {
    return context_.fetchRecordingIDs();
  }
  std::optional<RecordingStatus> statusOfRecording(const std::string& id) const;
  platform::Result<void, platform::store::StoreError> save() { return context_.save(); }

  // The rows as the index holds them now; the records of rows not indexed yet are read.
  void reload();
  void refreshIndexes();
  void reindexRecording(const std::string& id);
  // Fills the caches a reload would read meta.json for.
  void indexDecoded(const std::string& id, const std::optional<RecordingMeta>& meta);
  // The row of a recording whose record is `meta` (none when it is not on disk), in place of
  // one with its id, and its caches from that record: the other rows are not read again. The
  // row listed already in its place leaves the list, and a cache the record leaves as it was,
  // untold.
  void upsert(std::shared_ptr<Recording> row, const std::optional<RecordingMeta>& meta);
  // A row the next reload takes, and one it leaves out.
  void insertRow(std::shared_ptr<Recording> row) { context_.insert(std::move(row)); }
  void removeRow(const std::shared_ptr<Recording>& row) { context_.remove(row); }

  // The counterparty the record now holds, written by the caller.
  void setCounterparty(const std::string& id, const CounterpartyMeta& counterparty);
  void setCounterpartyName(const std::string& id, const std::string& name);

  // The caches of the launch repair's recordings in place of what they held of them, their
  // signals going out with the next release.
  struct Repaired {
    std::set<std::string> indexed;
    std::map<std::string, CounterpartyMeta> counterparties;
    std::map<std::string, RecordingEventKeys> eventKeys;
    std::map<std::string, RecordingSearchFields> searchFields;
  };
  void takeRepaired(Repaired repaired);
  // The launch repair publishes its whole result at once: the index signals it causes go out
  // once each at its end, after the rows.
  void holdSignals();
  void releaseSignals();

  PreviousRecordingFinder::Found previousRecording(const std::string& id,
                                                   const PreviousRecordingFinder::Resolver& resolver) const;
  std::vector<PreviousRecordingFinder::Candidate> previousRecordingCandidates() const;

  static std::optional<RecordingEventKeys> eventKeysOf(const std::optional<RecordingMeta>& meta);

 Q_SIGNALS:
  void recordingsChanged();
  void counterpartiesChanged();
  void eventKeysChanged();
  void searchFieldsChanged();
  // A recording's row went: what is kept of it elsewhere goes too.
  void forgotten(const std::string& id);

 private:
  void dropCaches(const std::string& id);
  void indexFromMeta(const std::string& id, const std::optional<RecordingMeta>& meta);
  // Tells the signal's listeners that an index changed, or, while the signals are held,
  // notes it for their release.
  void indexChanged(void (RecordingIndex::*signal)());

  IndexModelContext& context_;
  std::vector<std::shared_ptr<Recording>> recordings_;
  std::map<std::string, CounterpartyMeta> counterparties_;
  std::map<std::string, RecordingEventKeys> eventKeys_;
  std::map<std::string, RecordingSearchFields> searchFields_;
  std::set<std::string> indexed_;
  std::uint64_t generation_ = 0;
  struct HeldSignals {
    bool counterparties = false;
    bool eventKeys = false;
    bool searchFields = false;
  };
  std::optional<HeldSignals> heldSignals_;
};

}  // namespace ostrel
