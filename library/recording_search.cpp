/*
 * Narrows a list of rows to those matching a query, and gathers the summary texts this needs.
 * Summaries enter the cache one at a time through a refresh, or in bulk from a pool thread that
 * hands its results back to the main executor. Each change to the cache counts the generation up,
 * and the next search then drops the folded row entries built before it. Filtering loads nothing
 * itself: a row whose summary is not cached yet is compared without it, so callers start the load
 * and search again when the version signal arrives.
 */
#include "library/recording_search.h"

#include <set>
#include <utility>

#include "library/model/recording_summary.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/observable.h"
#include "platform/text/search_folding.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace {

// Counts distinct raw texts, not bytes. It is checked once as a search starts, so a single search
// may grow the map past it.
constexpr std::size_t kFoldedTextLimit = 200000;

// What the search finds of a summary: its markdown, or nothing without one.
std::string markdownOf(std::optional<RecordingSummary> summary) { return summary ? std::move(summary->markdown) : std::string(); }

}  // namespace

// This object holds the only strong reference to the flag, so the weak copies held by posted work
// expire when it is destroyed.
RecordingSearch::RecordingSearch(const RecordingIndex& index, QObject* parent)
    : QObject(parent), index_(index), alive_(std::make_shared<bool>(true)) {}

RecordingSearch::~RecordingSearch() = default;

void RecordingSearch::forget(const std::string& id) {
  // Entries are keyed by row address, so those of the removed row must not outlive it into the
  // next search.
  ++summaryGeneration_;
  summaryCache_.erase(id);
}

void RecordingSearch::refreshSummaryCache(const std::string& id) {
  ++summaryGeneration_;
  // A recording without a summary is stored as an empty string, so it counts as cached and the
  // bulk load does not read it again.
  summaryCache_[id] = markdownOf(RecordingSummary::load(id));
  ++summarySearchVersion_;
  Q_EMIT summarySearchVersionChanged();
}

void RecordingSearch::loadSummariesForSearchIfNeeded() {
  // One load at a time; rows that appear while it runs are picked up by a later call.
  if (isLoadingSummariesForSearch_) return;
  std::vector<std::string> missing;
  for (const auto& row : index_.recordings()) {
    if (summaryCache_.count(row->id()) == 0) missing.push_back(row->id());
  }
  if (missing.empty()) return;
  platform::assignIfChanged(this, isLoadingSummariesForSearch_, true,
                            &RecordingSearch::isLoadingSummariesForSearchChanged);
  std::weak_ptr<bool> alive = alive_;
  // The pool thread works on its own ids and texts and does not touch members, which belong to the
  // main thread.
  platform::ThreadPool::background().post([this, alive, ids = std::move(missing)] {
    std::map<std::string, std::string> texts;
    for (const std::string& id : ids) texts[id] = markdownOf(RecordingSummary::load(id));
    platform::MainExecutor::post([this, alive, texts = std::move(texts)] {
      if (alive.expired()) return;
      // A recording removed while the load ran is in neither set, so its text is not put back into
      // the cache.
      std::set<std::string> valid = index_.indexed();
      for (const auto& row : index_.recordings()) valid.insert(row->id());
      for (const auto& [id, text] : texts) {
        // A refresh that ran meanwhile holds the newer text.
        if (summaryCache_.count(id) != 0 || valid.count(id) == 0) continue;
        ++summaryGeneration_;
        summaryCache_[id] = text;
      }
      platform::assignIfChanged(this, isLoadingSummariesForSearch_, false,
                                &RecordingSearch::isLoadingSummariesForSearchChanged);
      // Raised even when every text was skipped, so listeners learn that the load has ended.
      ++summarySearchVersion_;
      Q_EMIT summarySearchVersionChanged();
    });
  });
}

const RecordingSearch::SearchEntry& RecordingSearch::searchEntry(const Recording& row) const {
  using platform::text::SearchFolding;
  // The sum moves when either counter does: index 4 and summaries 2 give 6, and one refresh makes
  // it 7, which clears the map. This also drops the `fields` pointers into the index before they
  // are used again. On the first call the optional is empty and differs from any number.
  if (searchEntriesGeneration_ != generation()) {
    searchEntries_.clear();
    searchEntriesGeneration_ = generation();
  }
  // A new entry has null `fields`, which marks it as not filled yet.
  SearchEntry& entry = searchEntries_[&row];
  // A row object of another recording at the same address, or a row renamed in place.
  if (entry.fields && entry.id == row.id() && entry.title == row.title()) return entry;
  static const RecordingSearchFields kNoFields;
  const auto& searchFields = index_.searchFields();
  const auto fields = searchFields.find(row.id());
  entry.fields = fields != searchFields.end() ? &fields->second : &kNoFields;
  entry.id = row.id();
  entry.title = row.title();
  entry.foldedTitle = SearchFolding::fold(entry.title);
  // The entry may have belonged to another recording, whose counterparty would otherwise stay.
  entry.foldedCounterparty.reset();
  const auto& counterparties = index_.counterparties();
  if (auto party = counterparties.find(row.id()); party != counterparties.end() && party->second.name) {
    entry.foldedCounterparty = SearchFolding::fold(*party->second.name);
  }
  entry.foldedSummary.reset();
  if (auto summary = summaryCache_.find(row.id()); summary != summaryCache_.end()) {
    entry.foldedSummary = SearchFolding::fold(summary->second);
  }
  return entry;
}

std::vector<std::shared_ptr<Recording>> RecordingSearch::filterRecordings(
    const std::vector<std::shared_ptr<Recording>>& rows, const std::string& query) const {
  const std::vector<std::string> tokens = searchTokens(query);
  if (tokens.empty()) return rows;
  // Cleared only before the rows are compared, because `fold` hands out references into this map;
  // adding texts leaves those references valid, clearing would not.
  if (foldedTexts_.size() > kFoldedTextLimit) foldedTexts_.clear();
  const RecordingSearchFields::Fold fold = [this](const std::string& text) -> const std::string& {
    auto [entry, added] = foldedTexts_.try_emplace(text);
    if (added) entry->second = platform::text::SearchFolding::fold(text);
    return entry->second;
  };
  std::vector<std::string> foldedTokens;
  foldedTokens.reserve(tokens.size());
  // Tokens bypass the map, so typed queries do not fill it.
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

}  // namespace ostrel
