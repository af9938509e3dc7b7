#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/recording.h"
#include "library/recording_index.h"

namespace ostrel {

// The library's search: the rows whose title, counterparty, record fields or summary hold
// every token of a query, compared folded. Keeps the summaries' texts and the folded texts of
// the rows it compared. Lives on the main thread.
class RecordingSearch : public QObject {
  Q_OBJECT

 public:
  explicit RecordingSearch(const RecordingIndex& index, QObject* parent = nullptr);
  ~RecordingSearch() override;

  const std::map<std::string, std::string>& summaryCache() const { return summaryCache_; }
  long long summarySearchVersion() const { return summarySearchVersion_; }
  bool isLoadingSummariesForSearch() const { return isLoadingSummariesForSearch_; }

  void refreshSummaryCache(const std::string& id);
  // Reads the summaries of the rows the cache lacks off the main thread.
  void loadSummariesForSearchIfNeeded();
  // The recording's row went.
  void forget(const std::string& id);
  std::vector<std::shared_ptr<Recording>> filterRecordings(const std::vector<std::shared_ptr<Recording>>& rows,
                                                           const std::string& query) const;

 Q_SIGNALS:
  void summarySearchVersionChanged();
  void isLoadingSummariesForSearchChanged();

 private:
  // What a search compares of one row, folded once. The entries are dropped whenever the
  // index or the summaries change (each change counts a generation up), and an entry is made
  // again when its row shows another recording or title.
  struct SearchEntry {
    std::string id;
    std::string title;
    std::string foldedTitle;
    std::optional<std::string> foldedCounterparty;
    std::optional<std::string> foldedSummary;
    const RecordingSearchFields* fields = nullptr;
  };
  const SearchEntry& searchEntry(const Recording& row) const;
  std::uint64_t generation() const { return index_.generation() + summaryGeneration_; }

  const RecordingIndex& index_;
  std::map<std::string, std::string> summaryCache_;
  long long summarySearchVersion_ = 0;
  bool isLoadingSummariesForSearch_ = false;
  std::uint64_t summaryGeneration_ = 0;
  // Folded search texts by their raw text; folding is the costly part of a search.
  mutable std::unordered_map<std::string, std::string> foldedTexts_;
  mutable std::unordered_map<const Recording*, SearchEntry> searchEntries_;
  mutable std::optional<std::uint64_t> searchEntriesGeneration_;
  std::shared_ptr<bool> alive_;
};

}  // namespace ostrel
