#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/recording_meta_fwd.h"

namespace ostrel {

// The pieces of a query, split at every white-space character; case and form are kept.
std::vector<std::string> searchTokens(std::string_view query);

// True when `field` contains `token` regardless of case, diacritics and character width.
bool searchFieldContains(std::string_view field, std::string_view token);

// What the library search looks at besides the row's title and the summary text.
struct RecordingSearchFields {
  std::string title;
  std::optional<std::string> eventTitle;
  std::vector<std::string> personNames;
  std::optional<std::string> counterpartyName;

  RecordingSearchFields() = default;
  RecordingSearchFields(const std::optional<RecordingMeta>& meta, std::string title);

  // Every token must be in one of the fields or the summary.
  bool matches(const std::vector<std::string>& tokens, const std::optional<std::string>& summary) const;
  // The same test over tokens the caller folded once, with the row's title, counterparty
  // name and summary folded already (they stand in for the fields' own) and the caller's
  // folding of the other field texts, so a whole list reuses all of them.
  using Fold = std::function<const std::string&(const std::string&)>;
  bool matchesFolded(const std::vector<std::string>& foldedTokens, const std::string& foldedTitle,
                     const std::optional<std::string>& foldedCounterpartyName, const std::string* foldedSummary,
                     const Fold& fold) const;

  bool operator==(const RecordingSearchFields&) const = default;
};

}  // namespace ostrel
