#include "library/model/recording_search_fields.h"

#include <algorithm>

#include "platform/text/search_folding.h"
#include "platform/text/whitespace.h"

namespace ostrel {

std::vector<std::string> searchTokens(std::string_view query) { return platform::text::splitAtWhitespace(query); }

bool searchFieldContains(std::string_view field, std::string_view token) {
  return platform::text::SearchFolding::contains(field, token);
}

RecordingSearchFields::RecordingSearchFields(const std::optional<RecordingMeta>& meta, std::string title)
    : title(std::move(title)) {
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
    if (name.empty() || std::find(personNames.begin(), personNames.end(), name) != personNames.end()) continue;
    personNames.push_back(std::move(name));
  }
}

bool RecordingSearchFields::matches(const std::vector<std::string>& tokens,
                                    const std::optional<std::string>& summary) const {
  std::vector<std::string> foldedTokens;
  for (const std::string& token : tokens) foldedTokens.push_back(platform::text::SearchFolding::fold(token));
  std::string folded;
  return matchesFolded(foldedTokens, summary ? &*summary : nullptr,
                       [&folded](const std::string& text) -> const std::string& {
                         folded = platform::text::SearchFolding::fold(text);
                         return folded;
                       });
}

bool RecordingSearchFields::matchesFolded(const std::vector<std::string>& foldedTokens, const std::string* summary,
                                          const Fold& fold, const std::string* titleText,
                                          const std::optional<std::string>* counterpartyText) const {
  const std::string& rowTitle = titleText ? *titleText : title;
  const std::optional<std::string>& counterparty = counterpartyText ? *counterpartyText : counterpartyName;
  for (const std::string& folded : foldedTokens) {
    const auto has = [&](const std::string& field) { return fold(field).find(folded) != std::string::npos; };
    bool found = has(rowTitle) || (eventTitle && has(*eventTitle)) || (counterparty && has(*counterparty));
    for (std::size_t i = 0; !found && i < personNames.size(); ++i) found = has(personNames[i]);
    if (!found && summary) found = has(*summary);
    if (!found) return false;
  }
  return true;
}

}  // namespace ostrel
