#include "library/library_store.h"

#include <algorithm>
#include <cctype>

#include "library/model/counterparty_key.h"
#include "library/model/recording_summary.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/observable.h"
#include "platform/text/search_folding.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace {

constexpr std::size_t kFoldedTextLimit = 200000;

// What the search finds of a summary: its markdown, or nothing without one.
std::string markdownOf(std::optional<RecordingSummary> summary) { return summary ? std::move(summary->markdown) : std::string(); }

}  // namespace

std::optional<RecordingEventKeys> LibraryStore::eventKeysOf(const std::optional<RecordingMeta>& meta) {
  if (!meta || !meta->linkedEvent) return std::nullopt;
  RecordingEventKeys keys{meta->linkedEvent->recurringEventID, meta->linkedEvent->googleEventID};
  if (!keys.seriesID && !keys.instanceID) return std::nullopt;
  return keys;
}

LibraryStore::LibraryStore(IndexModelContext& context, platform::Clock& clock, QObject* parent)
    : QObject(parent), context_(context), clock_(clock), alive_(std::make_shared<bool>(true)) {}

LibraryStore::~LibraryStore() { endRepairWork(); }

std::vector<std::shared_ptr<Recording>> LibraryStore::fetchRecordings() {
  auto rows = context_.fetchRecordings();
  if (!rows) return {};
  return std::move(rows).value();
}

void LibraryStore::reload() {
  // Rows may come back as new objects; what a search kept of the old ones goes.
  ++searchGeneration_;
  const bool listChanged =
      platform::assignIfChanged(this, recordings_, fetchRecordings(), &LibraryStore::recordingsChanged);
  // The rows of the last refresh, which indexed every one of them; caches go only there, so
  // with no other id indexed since there is nothing to index or drop.
  if (listChanged || counterpartyIndexed_.size() != recordings_.size()) refreshIndexes();
}

void LibraryStore::indexChanged(void (LibraryStore::*signal)()) {
  if (!heldIndexSignals_) {
    (this->*signal)();
    return;
  }
  heldIndexSignals_->counterparties = heldIndexSignals_->counterparties || signal == &LibraryStore::counterpartiesChanged;
  heldIndexSignals_->eventKeys = heldIndexSignals_->eventKeys || signal == &LibraryStore::eventKeysChanged;
  heldIndexSignals_->searchFields = heldIndexSignals_->searchFields || signal == &LibraryStore::searchFieldsChanged;
}

void LibraryStore::holdIndexSignals() { heldIndexSignals_.emplace(); }

void LibraryStore::releaseIndexSignals() {
  if (!heldIndexSignals_) return;
  const HeldIndexSignals held = *heldIndexSignals_;
  heldIndexSignals_.reset();
  if (held.counterparties) Q_EMIT counterpartiesChanged();
  if (held.eventKeys) Q_EMIT eventKeysChanged();
  if (held.searchFields) Q_EMIT searchFieldsChanged();
}

void LibraryStore::indexFromMeta(const std::string& id, const std::optional<RecordingMeta>& meta) {
  const auto keys = eventKeysOf(meta);
  if (keys) {
    eventKeys_[id] = *keys;
    indexChanged(&LibraryStore::eventKeysChanged);
  } else if (eventKeys_.erase(id) != 0) {
    indexChanged(&LibraryStore::eventKeysChanged);
  }
  ++searchGeneration_;
  searchFields_[id] = RecordingSearchFields(meta, meta ? meta->title : std::string());
  indexChanged(&LibraryStore::searchFieldsChanged);
}

void LibraryStore::refreshIndexes() {
  std::vector<std::string> fresh;
  std::size_t alreadyIndexed = 0;
  for (const auto& row : recordings_) {
    if (counterpartyIndexed_.count(row->id()) != 0) {
      ++alreadyIndexed;
    } else {
      fresh.push_back(row->id());
    }
  }
  // Ids are unique, so when every indexed id is still listed nothing has to be dropped.
  if (alreadyIndexed != counterpartyIndexed_.size()) {
    std::set<std::string> current;
    for (const auto& row : recordings_) current.insert(row->id());
    std::vector<std::string> gone;
    for (const std::string& id : counterpartyIndexed_) {
      if (current.count(id) == 0) gone.push_back(id);
    }
    for (const std::string& id : gone) dropCaches(id);
  }
  for (const std::string& id : fresh) {
    if (!counterpartyIndexed_.insert(id).second) continue;
    const std::optional<RecordingMeta> meta = readRecordingMeta(id);
    if (meta && meta->counterparty) {
      platform::mutate(this, counterparties_, [&](auto& map) {
        ++searchGeneration_;
        map[id] = *meta->counterparty; },
                       &LibraryStore::counterpartiesChanged);
    }
    indexFromMeta(id, meta);
  }
}

void LibraryStore::dropCaches(const std::string& id) {
  counterpartyIndexed_.erase(id);
  if (counterparties_.count(id) != 0) {
    platform::mutate(this, counterparties_, [&](auto& map) {
        ++searchGeneration_;
        map.erase(id); }, &LibraryStore::counterpartiesChanged);
  }
  if (eventKeys_.count(id) != 0) {
    platform::mutate(this, eventKeys_, [&](auto& map) { map.erase(id); }, &LibraryStore::eventKeysChanged);
  }
  if (searchFields_.count(id) != 0) {
    platform::mutate(this, searchFields_, [&](auto& map) {
        ++searchGeneration_;
        map.erase(id); }, &LibraryStore::searchFieldsChanged);
  }
  ++searchGeneration_;
  summaryCache_.erase(id);
}

void LibraryStore::reindexRecording(const std::string& id) { indexDecoded(id, readRecordingMeta(id)); }

void LibraryStore::indexDecoded(const std::string& id, const std::optional<RecordingMeta>& meta) {
  counterpartyIndexed_.insert(id);
  if (meta && meta->counterparty) {
    ++searchGeneration_;
    counterparties_[id] = *meta->counterparty;
    indexChanged(&LibraryStore::counterpartiesChanged);
  } else if (counterparties_.erase(id) != 0) {
    ++searchGeneration_;
    indexChanged(&LibraryStore::counterpartiesChanged);
  }
  indexFromMeta(id, meta);
}

void LibraryStore::refreshSummaryCache(const std::string& id) {
  ++searchGeneration_;
  summaryCache_[id] = markdownOf(readRecordingSummary(id));
  ++summarySearchVersion_;
  Q_EMIT summarySearchVersionChanged();
}

void LibraryStore::loadSummariesForSearchIfNeeded() {
  if (isLoadingSummariesForSearch_) return;
  std::vector<std::string> missing;
  for (const auto& row : recordings_) {
    if (summaryCache_.count(row->id()) == 0) missing.push_back(row->id());
  }
  if (missing.empty()) return;
  platform::assignIfChanged(this, isLoadingSummariesForSearch_, true, &LibraryStore::isLoadingSummariesForSearchChanged);
  std::weak_ptr<bool> alive = alive_;
  platform::ThreadPool::background().post([this, alive, ids = std::move(missing)] {
    std::map<std::string, std::string> texts;
    for (const std::string& id : ids) texts[id] = markdownOf(readRecordingSummary(id));
    platform::MainExecutor::post([this, alive, texts = std::move(texts)] {
      if (alive.expired()) return;
      std::set<std::string> valid = counterpartyIndexed_;
      for (const auto& row : recordings_) valid.insert(row->id());
      for (const auto& [id, text] : texts) {
        // A refresh that ran meanwhile holds the newer text.
        if (summaryCache_.count(id) != 0 || valid.count(id) == 0) continue;
        ++searchGeneration_;
        summaryCache_[id] = text;
      }
      platform::assignIfChanged(this, isLoadingSummariesForSearch_, false,
                                &LibraryStore::isLoadingSummariesForSearchChanged);
      ++summarySearchVersion_;
      Q_EMIT summarySearchVersionChanged();
    });
  });
}

const LibraryStore::SearchEntry& LibraryStore::searchEntry(const Recording& row) const {
  using platform::text::SearchFolding;
  if (searchEntriesGeneration_ != searchGeneration_) {
    searchEntries_.clear();
    searchEntriesGeneration_ = searchGeneration_;
  }
  SearchEntry& entry = searchEntries_[&row];
  // A row object of another recording at the same address, or a row renamed in place.
  if (entry.fields && entry.id == row.id() && entry.title == row.title()) return entry;
  static const RecordingSearchFields kNoFields;
  const auto fields = searchFields_.find(row.id());
  entry.fields = fields != searchFields_.end() ? &fields->second : &kNoFields;
  entry.id = row.id();
  entry.title = row.title();
  entry.foldedTitle = SearchFolding::fold(entry.title);
  entry.foldedCounterparty.reset();
  if (auto party = counterparties_.find(row.id()); party != counterparties_.end() && party->second.name) {
    entry.foldedCounterparty = SearchFolding::fold(*party->second.name);
  }
  entry.foldedSummary.reset();
  if (auto summary = summaryCache_.find(row.id()); summary != summaryCache_.end()) {
    entry.foldedSummary = SearchFolding::fold(summary->second);
  }
  return entry;
}

std::vector<std::shared_ptr<Recording>> LibraryStore::filterRecordings(
    const std::vector<std::shared_ptr<Recording>>& rows, const std::string& query) const {
  const std::vector<std::string> tokens = searchTokens(query);
  if (tokens.empty()) return rows;
  if (foldedTexts_.size() > kFoldedTextLimit) foldedTexts_.clear();
  const RecordingSearchFields::Fold fold = [this](const std::string& text) -> const std::string& {
    auto [entry, added] = foldedTexts_.try_emplace(text);
    if (added) entry->second = platform::text::SearchFolding::fold(text);
    return entry->second;
  };
  std::vector<std::string> foldedTokens;
  foldedTokens.reserve(tokens.size());
  for (const std::string& token : tokens) foldedTokens.push_back(platform::text::SearchFolding::fold(token));
  std::vector<std::shared_ptr<Recording>> found;
  for (const auto& row : rows) {
    const SearchEntry& entry = searchEntry(*row);
    const std::string* summary = entry.foldedSummary ? &*entry.foldedSummary : nullptr;
    if (entry.fields->matchesFolded(foldedTokens, entry.foldedTitle, entry.foldedCounterparty, summary, fold)) {
      found.push_back(row);
    }
  }
  return found;
}

bool LibraryStore::setUserCounterparty(const std::string& id, const std::optional<std::string>& name) {
  const CounterpartyMeta chosen{name, "user", std::nullopt, clock_.date()};
  if (!updateRecordingMetaKeepingModificationDate(id, [&](RecordingMeta& meta) { meta.counterparty = chosen; })) {
    return false;
  }
  counterpartyIndexed_.insert(id);
  platform::mutate(this, counterparties_, [&](auto& map) {
        ++searchGeneration_;
        map[id] = chosen; }, &LibraryStore::counterpartiesChanged);
  return true;
}

int LibraryStore::renameCounterparties(const std::set<std::string>& matchKeys, const std::string& newName) {
  int renamed = 0;
  const std::map<std::string, CounterpartyMeta> entries = counterparties_;
  for (const auto& [id, counterparty] : entries) {
    if (!counterparty.name) continue;
    if (matchKeys.count(counterpartyMatchKey(*counterparty.name)) == 0 || *counterparty.name == newName) continue;
    // A record that cannot be rewritten keeps its old name everywhere and is not counted.
    if (!setCounterpartyNameInMeta(id, newName)) {
      log_.error("cannot rename the counterparty in meta.json of " + id);
      continue;
    }
    platform::mutate(this, counterparties_, [&](auto& map) {
        ++searchGeneration_;
        map[id].name = newName; },
                     &LibraryStore::counterpartiesChanged);
    ++renamed;
  }
  return renamed;
}

std::vector<PreviousRecordingFinder::Candidate> LibraryStore::previousRecordingCandidates() const {
  std::vector<PreviousRecordingFinder::Candidate> candidates;
  for (const auto& row : recordings_) {
    PreviousRecordingFinder::Candidate candidate{row->id(), row->createdAt(), row->status(), std::nullopt, std::nullopt};
    if (auto keys = eventKeys_.find(row->id()); keys != eventKeys_.end()) candidate.keys = keys->second;
    if (auto party = counterparties_.find(row->id()); party != counterparties_.end()) {
      candidate.counterpartyName = party->second.name;
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

PreviousRecordingFinder::Found LibraryStore::previousRecording(const std::string& id,
                                                               const PreviousRecordingFinder::Resolver& resolver) const {
  const auto row = std::find_if(recordings_.begin(), recordings_.end(), [&](const auto& r) { return r->id() == id; });
  if (row == recordings_.end()) return std::nullopt;
  PreviousRecordingFinder::Subject subject{id, std::nullopt, std::nullopt, (*row)->createdAt()};
  if (auto keys = eventKeys_.find(id); keys != eventKeys_.end()) subject.keys = keys->second;
  if (auto party = counterparties_.find(id); party != counterparties_.end()) subject.counterpartyName = party->second.name;
  return PreviousRecordingFinder::findResolvingCounterparty(previousRecordingCandidates(), subject, true, resolver);
}

void LibraryStore::setLastError(std::optional<std::string> text) {
  platform::assignIfChanged(this, lastError_, std::move(text), &LibraryStore::lastErrorChanged);
}

}  // namespace ostrel
