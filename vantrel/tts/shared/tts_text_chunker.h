#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::TtsTextChunker {

// , . ; : ! ? … —
const std::set<std::string, std::less<>>& sentenceBreakCharacters();

// Cuts text into trimmed pieces of at most `maxLength` user-perceived characters, each
// ending after the last white space or break character of its window when there is one.
std::vector<std::string> chunk(std::string_view text, std::size_t maxLength,
                               const std::set<std::string, std::less<>>& breakCharacters);

}  // namespace vantrel::TtsTextChunker
