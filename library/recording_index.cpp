/*
 * Mirrors the stored rows in a list and caches, by recording id, what their records say. reload()
 * fetches the rows and, where needed, refreshIndexes() reads the records of new ids and drops the
 * caches of ids that left; upsert() and indexDecoded() take a record the caller already has. The
 * two paths share indexFromMeta(), and indexed_ tells which ids need no reading. Between
 * holdSignals() and releaseSignals(), the changes sent through indexChanged() are gathered into
 * one signal for each cache.
 */
#include "library/recording_index.h"

#include <algorithm>
#include <utility>

#include "library/model/recording_meta.h"
#include "library/model/sidecar_reads.h"
#include "platform/qt/observable.h"

namespace ostrel {

namespace {

// A row map keeps the entries of `ids` as `repaired` has them and every other entry as it
// was; true when the map changed for one of them.
template <typename Map>
bool mergeRepaired(Map& current, Map repaired, const std::set<std::string>& ids) {
  // Any repaired entry counts as a change, even one equal to the old. The loop adds the other
  // case, an old entry of `ids` that `repaired` no longer has.
  bool changed = !repaired.empty();
  for (auto& entry : current) {
    if (ids.count(entry.first) == 0) {
      // insert leaves an existing key alone, so a repaired entry wins. With a and b now, b
      // repaired and `ids` holding b, the result is the old a and the new b.
      repaired.insert(std::move(entry));
    } else {
      changed = true;
    }
  }
  current = std::move(repaired);
  return changed;
}

}  // namespace

RecordingIndex::RecordingIndex(IndexModelContext& context, QObject* parent) : QObject(parent), context_(context) {}

std::optional<RecordingEventKeys> RecordingIndex::eventKeysOf(const std::optional<RecordingMeta>& meta) {
  if (!meta || !meta->linkedEvent) return std::nullopt;
  RecordingEventKeys keys{meta->linkedEvent->recurringEventID, meta->linkedEvent->googleEventID};
  // A linked event with neither id gives nothing to match by, so it counts as no keys.
  if (!keys.seriesID && !keys.instanceID) return std::nullopt;
  return keys;
}

std::vector<std::shared_ptr<Recording>> RecordingIndex::fetchRecordings() {
  auto rows = context_.fetchRecordings();
  // A failed fetch reads as an empty list.
  if (!rows) return {};
  return std::move(rows).value();
}

std::shared_ptr<Recording> RecordingIndex::recording(const std::string& id) {
  auto row = context_.fetchRecording(id);
  if (!row) return nullptr;
  return std::move(row).value();
}

// Looks in the list of the last reload or upsert, not in the context.
std::optional<RecordingStatus> RecordingIndex::statusOfRecording(const std::string& id) const {
  for (const auto& row : recordings_) {
    if (row->id() == id) return row->status();
  }
  return std::nullopt;
}

// insertRow and removeRow touch only the context, so their effect reaches the list here.
void RecordingIndex::reload() {
  // Rows may come back as new objects; what a search kept of the old ones goes.
  ++generation_;
  const bool listChanged =
      platform::assignIfChanged(this, recordings_, fetchRecordings(), &RecordingIndex::recordingsChanged);
  // The rows of the last refresh, which indexed every one of them; caches go only there, so
  // with no other id indexed since there is nothing to index or drop.
  if (listChanged || indexed_.size() != recordings_.size()) refreshIndexes();
}

void RecordingIndex::upsert(std::shared_ptr<Recording> row, const std::optional<RecordingMeta>& meta) {
  context_.insert(row);
  ++generation_;
  // Where the index's listing puts it: after the rows of its date or a later one.
  const auto same = std::find_if(recordings_.begin(), recordings_.end(),
                                 [&](const auto& listed) { return listed->id() == row->id(); });
  // The row already listed in its place: the list itself is as it was.
  bool listChanged = true;
  // With the same date the row keeps its position and is replaced there; with another date it is
  // taken out and placed anew.
  if (same != recordings_.end() && (*same)->createdAt() == row->createdAt()) {
    listChanged = *same != row;
    *same = row;
  } else {
    if (same != recordings_.end()) recordings_.erase(same);
    // The list runs newest first, so the first older row marks the place. Among rows of days 9, 7
    // and 5, a new row of day 7 goes just before 5.
    const auto at = std::find_if(recordings_.begin(), recordings_.end(),
                                 [&](const auto& listed) { return listed->createdAt() < row->createdAt(); });
    recordings_.insert(at, row);
  }
  const std::string id = row->id();
  if (listChanged) Q_EMIT recordingsChanged();
  indexDecoded(id, meta);
}

void RecordingIndex::indexChanged(void (RecordingIndex::*signal)()) {
  if (!heldSignals_) {
    (this->*signal)();
    return;
  }
  // The flags only gather, so a cache changed many times while held is told of once.
  heldSignals_->counterparties = heldSignals_->counterparties || signal == &RecordingIndex::counterpartiesChanged;
  heldSignals_->eventKeys = heldSignals_->eventKeys || signal == &RecordingIndex::eventKeysChanged;
  heldSignals_->searchFields = heldSignals_->searchFields || signal == &RecordingIndex::searchFieldsChanged;
}

void RecordingIndex::holdSignals() { heldSignals_.emplace(); }

void RecordingIndex::releaseSignals() {
  if (!heldSignals_) return;
  // The flags are copied and the hold ended before the first signal, so a change made by a
  // listener is told at once.
  const HeldSignals held = *heldSignals_;
  heldSignals_.reset();
  if (held.counterparties) Q_EMIT counterpartiesChanged();
  if (held.eventKeys) Q_EMIT eventKeysChanged();
  if (held.searchFields) Q_EMIT searchFieldsChanged();
}

void RecordingIndex::indexFromMeta(const std::string& id, const std::optional<RecordingMeta>& meta) {
  // Only a cache that changes is told of: a status edit indexes its record again.
  if (const auto keys = eventKeysOf(meta)) {
    const auto [entry, added] = eventKeys_.try_emplace(id, *keys);
    // try_emplace leaves an existing entry as it is, so the old value can still be compared with
    // the new one.
    if (added || entry->second != *keys) {
      entry->second = *keys;
      indexChanged(&RecordingIndex::eventKeysChanged);
    }
  } else if (eventKeys_.erase(id) != 0) {
    indexChanged(&RecordingIndex::eventKeysChanged);
  }
  // Counts up even when neither cache changes here.
  ++generation_;
  // A recording without a readable record still gets an entry, built with an empty title.
  RecordingSearchFields fields(meta, meta ? meta->title : std::string());
  const auto [entry, added] = searchFields_.try_emplace(id, fields);
  if (added || entry->second != fields) {
    entry->second = std::move(fields);
    indexChanged(&RecordingIndex::searchFieldsChanged);
  }
}

void RecordingIndex::refreshIndexes() {
  std::vector<std::string> fresh;
  std::size_t alreadyIndexed = 0;
  // Sorts the listed rows into known and new ids. With a, b and c indexed and a, b and d listed,
  // two are known against three indexed, so c has to go, and d is new.
  for (const auto& row : recordings_) {
    if (indexed_.count(row->id()) != 0) {
      ++alreadyIndexed;
    } else {
      fresh.push_back(row->id());
    }
  }
  // Ids are unique, so when every indexed id is still listed nothing has to be dropped.
  if (alreadyIndexed != indexed_.size()) {
    std::set<std::string> current;
    for (const auto& row : recordings_) current.insert(row->id());
    // The ids are copied out first because dropCaches erases from indexed_, which would upset the
    // walk over that set and leave a reference into it dangling.
    std::vector<std::string> gone;
    for (const std::string& id : indexed_) {
      if (current.count(id) == 0) gone.push_back(id);
    }
    for (const std::string& id : gone) dropCaches(id);
  }
  for (const std::string& id : fresh) {
    // An id already marked is not read again, for example when a listener to one of the signals
    // above indexed it.
    if (!indexed_.insert(id).second) continue;
    const std::optional<RecordingMeta> meta = readRecordingMeta(id);
    if (meta && meta->counterparty) {
      platform::mutate(this, counterparties_, [&](auto& map) {
        ++generation_;
        map[id] = *meta->counterparty; },
                       &RecordingIndex::counterpartiesChanged);
    }
    indexFromMeta(id, meta);
  }
}

void RecordingIndex::dropCaches(const std::string& id) {
  // With the mark gone, a row that comes back under this id has its record read again.
  indexed_.erase(id);
  if (counterparties_.count(id) != 0) {
    platform::mutate(this, counterparties_, [&](auto& map) {
        ++generation_;
        map.erase(id); }, &RecordingIndex::counterpartiesChanged);
  }
  if (eventKeys_.count(id) != 0) {
    platform::mutate(this, eventKeys_, [&](auto& map) { map.erase(id); }, &RecordingIndex::eventKeysChanged);
  }
  if (searchFields_.count(id) != 0) {
    platform::mutate(this, searchFields_, [&](auto& map) {
        ++generation_;
        map.erase(id); }, &RecordingIndex::searchFieldsChanged);
  }
  ++generation_;
  // Comes last, when the id is out of every cache and the generation has moved, so listeners find
  // nothing of it here.
  Q_EMIT forgotten(id);
}

// Reads the record from disk again, for callers that do not have it decoded.
void RecordingIndex::reindexRecording(const std::string& id) { indexDecoded(id, readRecordingMeta(id)); }

void RecordingIndex::indexDecoded(const std::string& id, const std::optional<RecordingMeta>& meta) {
  indexed_.insert(id);
  if (meta && meta->counterparty) {
    const auto [entry, added] = counterparties_.try_emplace(id, *meta->counterparty);
    if (added || entry->second != *meta->counterparty) {
      // The generation moves before the signal, so a listener that compares it sees that its
      // results are stale.
      ++generation_;
      entry->second = *meta->counterparty;
      indexChanged(&RecordingIndex::counterpartiesChanged);
    }
  } else if (counterparties_.erase(id) != 0) {
    ++generation_;
    indexChanged(&RecordingIndex::counterpartiesChanged);
  }
  indexFromMeta(id, meta);
}

void RecordingIndex::setCounterparty(const std::string& id, const CounterpartyMeta& counterparty) {
  indexed_.insert(id);
  platform::mutate(this, counterparties_, [&](auto& map) {
        ++generation_;
        map[id] = counterparty; }, &RecordingIndex::counterpartiesChanged);
}

void RecordingIndex::setCounterpartyName(const std::string& id, const std::string& name) {
  platform::mutate(this, counterparties_, [&](auto& map) {
        ++generation_;
        // An id without an entry gets a default one that carries only this name.
        map[id].name = name; }, &RecordingIndex::counterpartiesChanged);
}

void RecordingIndex::takeRepaired(Repaired repaired) {
  if (repaired.indexed.empty()) return;
  ++generation_;
  if (mergeRepaired(counterparties_, std::move(repaired.counterparties), repaired.indexed)) {
    indexChanged(&RecordingIndex::counterpartiesChanged);
  }
  if (mergeRepaired(eventKeys_, std::move(repaired.eventKeys), repaired.indexed)) {
    indexChanged(&RecordingIndex::eventKeysChanged);
  }
  // The search fields are announced whatever the merge returns, unlike the two caches above.
  mergeRepaired(searchFields_, std::move(repaired.searchFields), repaired.indexed);
  indexChanged(&RecordingIndex::searchFieldsChanged);
  // The ids are moved only now because the three merges above still read them.
  if (indexed_.empty()) {
    indexed_ = std::move(repaired.indexed);
  } else {
    indexed_.insert(repaired.indexed.begin(), repaired.indexed.end());
  }
}

std::vector<PreviousRecordingFinder::Candidate> RecordingIndex::previousRecordingCandidates() const {
  std::vector<PreviousRecordingFinder::Candidate> candidates;
  for (const auto& row : recordings_) {
    // Keys and name stay empty where the caches have none, and the candidates keep the order of
    // the rows.
    PreviousRecordingFinder::Candidate candidate{row->id(), row->createdAt(), row->status(), std::nullopt, std::nullopt};
    if (auto keys = eventKeys_.find(row->id()); keys != eventKeys_.end()) candidate.keys = keys->second;
    if (auto party = counterparties_.find(row->id()); party != counterparties_.end()) {
      candidate.counterpartyName = party->second.name;
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

PreviousRecordingFinder::Found RecordingIndex::previousRecording(
    const std::string& id, const PreviousRecordingFinder::Resolver& resolver) const {
  const auto row = std::find_if(recordings_.begin(), recordings_.end(), [&](const auto& r) { return r->id() == id; });
  // A recording that is not listed has no date to search back from, so nothing is found.
  if (row == recordings_.end()) return std::nullopt;
  PreviousRecordingFinder::Subject subject{id, std::nullopt, std::nullopt, (*row)->createdAt()};
  if (auto keys = eventKeys_.find(id); keys != eventKeys_.end()) subject.keys = keys->second;
  if (auto party = counterparties_.find(id); party != counterparties_.end()) subject.counterpartyName = party->second.name;
  return PreviousRecordingFinder::findResolvingCounterparty(previousRecordingCandidates(), subject, true, resolver);
}

}  // namespace ostrel
