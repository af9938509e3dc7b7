#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/recording_meta.h"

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
  // The same test over tokens the caller folded once, with its folding of the field texts,
  // so a whole list reuses both. `title` and `counterpartyName` stand in for the fields'
  // own when given.
  using Fold = std::function<const std::string&(const std::string&)>;
  bool matchesFolded(const std::vector<std::string>& foldedTokens, const std::string* summary, const Fold& fold,
                     const std::string* title = nullptr, const std::optional<std::string>* counterpartyName = nullptr) const;

  bool operator==(const RecordingSearchFields&) const = default;
};

}  // namespace ostrel
