/*
 * Builds the Japanese notice text for a split offer and converts its trigger to and from text; an
 * unrecognised text gives nothing rather than a default.
 */
#include "library/model/split_suggestion.h"

namespace ostrel {

std::string SplitSuggestion::message() const {
  if (event) return "『" + title + "』が始まりました";
  return title + "が始まりました";
}

std::string_view rawValue(SplitSuggestion::Trigger trigger) {
  switch (trigger) {
    case SplitSuggestion::Trigger::eventStart: return "eventStart";
    case SplitSuggestion::Trigger::meetCodeSwitch: return "meetCodeSwitch";
  }
  // Reached only by a value that is none of the enumerators.
  return "eventStart";
}

std::optional<SplitSuggestion::Trigger> splitSuggestionTriggerFromRaw(std::string_view raw) {
  if (raw == "eventStart") return SplitSuggestion::Trigger::eventStart;
  if (raw == "meetCodeSwitch") return SplitSuggestion::Trigger::meetCodeSwitch;
  return std::nullopt;
}

}  // namespace ostrel
