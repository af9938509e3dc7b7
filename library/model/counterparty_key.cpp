/*
 * Builds a matching key by joining the pieces between white space without a separator, then
 * folding the result.
 */
#include "library/model/counterparty_key.h"

#include "platform/text/search_folding.h"
#include "platform/text/whitespace.h"

namespace ostrel {

std::string counterpartyMatchKey(std::string_view name) {
  std::string key;
  for (const std::string& piece : platform::text::splitAtWhitespace(name)) key += piece;
  return platform::text::SearchFolding::foldCaseAndWidth(key);
}

}  // namespace ostrel
