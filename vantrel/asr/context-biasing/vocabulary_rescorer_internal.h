#pragma once

// What the rescorer's passes share inside the component: the per-call view of the vocabulary
// and small text helpers.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantrel/asr/context-biasing/term_text.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

namespace vantrel {

namespace rescorer_internal {

std::string shortest(float value);
std::string shortest(double value);
std::string fixed(double value, int decimals);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);
// Non-empty pieces between spaces.
std::int64_t wordCount(std::string_view text);
// The term's CTC ids, else its plain ids; none when neither is there or the list is empty.
const std::vector<std::int64_t>* tokensOf(const CustomVocabularyTerm& term);
std::int64_t characterCount(std::string_view text);
// The term's text, the aliases of every term with the same lower-cased text, its own aliases.
std::vector<VocabularyRescorer::NormalizedForm> formsOf(const CustomVocabularyTerm& term,
                                                       const std::vector<const CustomVocabularyTerm*>& sameText);

}  // namespace rescorer_internal

// Everything a pass derives from the vocabulary, once per call.
struct VocabularyRescorer::Prepared {
  struct Term {
    std::string normalizedText;
    std::u32string normalizedCharacters;
    std::int64_t normalizedWordCount = 0;
    std::int64_t characters = 0;  // of the term's text as written
    std::vector<NormalizedForm> forms;
    std::vector<term_text::ProfiledText> formCharacters;
    std::unordered_set<std::string> own;
  };
  std::vector<Term> terms;
  std::unordered_set<std::string> all;

  explicit Prepared(const CustomVocabularyContext& vocabulary);
};

}  // namespace vantrel
