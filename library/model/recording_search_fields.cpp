/*
 * Gathers the texts of a recording that a search looks at and tests query tokens against them. The
 * constructor collects them from the record; matches folds tokens and texts and leaves the
 * decision to matchesFolded, which does plain substring searches. A caller that uses matchesFolded
 * directly must therefore fold its tokens and texts in the same way.
 */
#include "library/model/recording_search_fields.h"

#include <algorithm>

#include "library/model/recording_meta.h"
#include "platform/text/search_folding.h"
#include "platform/text/whitespace.h"

namespace ostrel {

std::vector<std::string> searchTokens(std::string_view query) { return platform::text::splitAtWhitespace(query); }

bool searchFieldContains(std::string_view field, std::string_view token) {
  return platform::text::SearchFolding::contains(field, token);
}

RecordingSearchFields::RecordingSearchFields(const std::optional<RecordingMeta>& meta, std::string title)
    : title(std::move(title)) {
  // Without a record only the title is searchable.
  if (!meta) return;
  if (meta->linkedEvent) eventTitle = meta->linkedEvent->title;
  if (meta->counterparty) counterpartyName = meta->counterparty->name;
  std::vector<std::string> candidates;
  if (meta->attendeeNames) candidates = *meta->attendeeNames;
  if (meta->linkedEvent) {
    for (const LinkedEventPerson& person : meta->linkedEvent->participants.value_or(std::vector<LinkedEventPerson>{})) {
      if (person.name) candidates.push_back(*person.name);
    }
    if (meta->linkedEvent->organizer && meta->linkedEvent->organizer->name) {
      candidates.push_back(*meta->linkedEvent->organizer->name);
    }
  }
  for (const std::string& candidate : candidates) {
    std::string name = platform::text::trimWhitespace(candidate);
    // Names are compared after trimming, so " Aya " and "Aya" become one entry, while "aya" stays
    // separate because the comparison is exact. The first occurrence sets the order: attendees,
    // then participants, then the organizer.
    if (name.empty() || std::find(personNames.begin(), personNames.end(), name) != personNames.end()) continue;
    personNames.push_back(std::move(name));
  }
}

bool RecordingSearchFields::matches(const std::vector<std::string>& tokens,
                                    const std::optional<std::string>& summary) const {
  using platform::text::SearchFolding;
  std::vector<std::string> foldedTokens;
  for (const std::string& token : tokens) foldedTokens.push_back(SearchFolding::fold(token));
  std::optional<std::string> foldedCounterparty;
  if (counterpartyName) foldedCounterparty = SearchFolding::fold(*counterpartyName);
  std::optional<std::string> foldedSummary;
  if (summary) foldedSummary = SearchFolding::fold(*summary);
  // One buffer serves every call of the folding callback. The reference it returns holds only
  // until the next call, which suffices because matchesFolded finishes with each text before
  // folding another.
  std::string folded;
  return matchesFolded(foldedTokens, SearchFolding::fold(title), foldedCounterparty,
                       foldedSummary ? &*foldedSummary : nullptr, [&folded](const std::string& text) -> const std::string& {
                         folded = SearchFolding::fold(text);
                         return folded;
                       });
}

bool RecordingSearchFields::matchesFolded(const std::vector<std::string>& foldedTokens, const std::string& foldedTitle,
                                          const std::optional<std::string>& foldedCounterpartyName,
                                          const std::string* foldedSummary, const Fold& fold) const {
  // Each token may match in a different field: "aya budget" passes with "aya" among the names and
  // "budget" in the title. An empty token list passes everything.
  for (const std::string& folded : foldedTokens) {
    const auto in = [&](const std::string& foldedField) { return foldedField.find(folded) != std::string::npos; };
    const auto has = [&](const std::string& field) { return in(fold(field)); };
    // The counterparty test uses the folded argument, not the member, so a caller passing none
    // leaves that name out of the search.
    bool found = in(foldedTitle) || (eventTitle && has(*eventTitle)) ||
                 (foldedCounterpartyName && in(*foldedCounterpartyName));
    // Names are folded one at a time and only until one matches, so a hit in the title or an
    // earlier name saves the rest.
    for (std::size_t i = 0; !found && i < personNames.size(); ++i) found = has(personNames[i]);
    if (!found && foldedSummary) found = in(*foldedSummary);
    if (!found) return false;
  }
  return true;
}

}  // namespace ostrel
