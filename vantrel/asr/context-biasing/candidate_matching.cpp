// The word-centric pass's candidate search: which terms a word resembles on its own, glued to
// the next words, or as a phrase with them, by a scan of the vocabulary or through the BK-tree.
#include <algorithm>
#include <cmath>

#include "vantrel/asr/context-biasing/term_text.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer_internal.h"

namespace vantrel {

using namespace rescorer_internal;

namespace {

// Square root of the shorter length over the longer, so the order of the arguments does not matter
// and equal lengths cost nothing. Lengths 4 and 9 give about 0.67; two empty texts give 1 instead
// of a division by zero.
float lengthPenalty(std::size_t compound, std::size_t term) {
  const auto shorter = static_cast<float>(std::min(compound, term));
  const auto longer = static_cast<float>(std::max(compound, term));
  return longer == 0.0f ? 1.0f : std::sqrt(shorter / longer);
}

}  // namespace

// Builds a Prepared from the vocabulary on every call; the other overload lets a caller reuse one
// for many words.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateMatches(
    const std::string& word, const std::vector<std::string>& following, std::optional<float> lowestThreshold,
    float minSimilarity) const {
  const Prepared prepared(vocabulary);
  return findCandidateMatches(prepared, word, following, lowestThreshold, minSimilarity);
}

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateMatches(
    const Prepared& prepared, const std::string& word, const std::vector<std::string>& following,
    std::optional<float> lowestThreshold, float minSimilarity) const {
  std::vector<CandidateMatch> out;
  if (word.empty()) return out;
  // At most three following words count: up to two are glued on, up to three join a phrase, so a
  // span covers four words at most.
  const std::size_t given = std::min<std::size_t>(following.size(), 3);
  const std::string empty;
  const std::string& p = given >= 1 ? following[0] : empty;
  const std::string& q = given >= 2 ? following[1] : empty;
  const auto thresholdOf = [&](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
  const auto phraseOf = [&](std::size_t count) {
    std::string phrase = word;
    for (std::size_t i = 0; i < count; ++i) phrase += " " + following[i];
    return phrase;
  };
  const auto codes = [](const std::string& text) { return term_text::characterCodes(term_text::lowercased(text)); };
  const std::u32string w = codes(word);

  if (!useBKTree || !bkTree) {
    // An empty compound marks one that cannot be formed, because a following word is absent or
    // empty; the checks in the loop rely on that.
    const std::u32string wp = given >= 1 && !p.empty() ? w + codes(p) : std::u32string();
    const std::u32string wpq = given >= 2 && !p.empty() && !q.empty() ? wp + codes(q) : std::u32string();
    std::vector<std::u32string> phrases;
    for (std::size_t i = 1; i <= given; ++i) phrases.push_back(codes(phraseOf(i)));
    // The two lists are read at the same index, so prepared must come from this vocabulary with
    // its terms in the same order.
    for (std::size_t k = 0; k < vocabulary.terms.size(); ++k) {
      const auto& term = vocabulary.terms[k];
      const auto& info = prepared.terms[k];
      if (info.normalizedText.empty()) continue;
      const float threshold = thresholdOf(term);
      const auto& t = info.normalizedCharacters;
      const auto accept = [&](float score, std::int64_t span) {
        if (score >= threshold) out.push_back({term, score, span});
      };
      // One-word terms are compared with the word and its glued compounds, other terms only with
      // the spaced phrases. The span counts the words used: phrases[0] holds the word and one
      // follower, so it is recorded as 2.
      if (info.normalizedWordCount == 1) {
        accept(term_text::similarityFrom(w, t, threshold), 1);
        if (!wp.empty()) {
          accept(term_text::similarityFrom(wp, t, threshold) * lengthPenalty(wp.size(), t.size()), 2);
        }
        // Three words glued into fewer than 6 characters are not tried, here or in the tree
        // branch.
        if (!wpq.empty() && wpq.size() >= 6) {
          accept(term_text::similarityFrom(wpq, t, threshold) * lengthPenalty(wpq.size(), t.size()), 3);
        }
      } else {
        for (std::size_t i = 1; i <= given; ++i) {
          accept(term_text::similarityFrom(phrases[i - 1], t, threshold), static_cast<std::int64_t>(i + 1));
        }
      }
    }
  } else {
    const std::int64_t cap = bkTreeMaxDistance;
    // Thresholds outside [0, 1] are held to it, so that radii stay within the text's length.
    const float lowest = std::min(minSimilarity, lowestThreshold.value_or(minSimilarity));
    const double v = std::clamp(1.0 - static_cast<double>(lowest), 0.0, 1.0);
    // Turns the tolerated dissimilarity into whole edits, rounded down and capped: a lowest
    // threshold of 0.75 and 10 characters give 2.5, hence 2, or 1 under a limit of 1.
    const auto radius = [&](std::size_t length, std::int64_t limit) {
      return std::min<std::int64_t>(limit, static_cast<std::int64_t>(v * static_cast<double>(length)));
    };
    // The radius is sized for the lowest threshold, so it only narrows the field: each hit is
    // scored again and held to its own term's threshold.
    const auto query = [&](const std::string& text, std::int64_t maxDistance, std::int64_t span, bool penalised) {
      const std::u32string characters = term_text::characterCodes(term_text::lowercased(text));
      for (const auto& result : bkTree->search(text, maxDistance)) {
        const std::u32string target = term_text::characterCodes(result.normalizedText);
        float score = term_text::similarity(characters, target);
        if (penalised) score *= lengthPenalty(characters.size(), target.size());
        if (score >= thresholdOf(result.term)) out.push_back({result.term, score, span});
      }
    };
    // Lengths below 3 count as 3, or short words would get no edits: at a threshold of 0.6, length
    // 2 allows 0 edits and length 3 allows 1.
    query(word, radius(std::max<std::size_t>(w.size(), 3), cap), 1, false);
    if (given >= 1) {
      if (!p.empty()) {
        const std::string wp = word + p;
        query(wp, radius(std::max<std::size_t>(term_text::characterCodes(wp).size(), 3), cap), 2, true);
      }
      if (given >= 2 && !p.empty() && !q.empty()) {
        const std::string wpq = word + p + q;
        const auto length = term_text::characterCodes(wpq).size();
        if (length >= 6) query(wpq, radius(length, cap), 3, true);
      }
      // Phrases may use one edit more than the cap for single words and compounds. Hits are not
      // filtered by word count here, so a one-word term can also match a phrase.
      for (std::size_t i = 2; i <= given + 1; ++i) {
        const std::string phrase = phraseOf(i - 1);
        query(phrase, radius(std::max<std::size_t>(term_text::characterCodes(phrase).size(), 3), cap + 1),
              static_cast<std::int64_t>(i), false);
      }
    }
  }
  // A term may appear more than once with different spans. The best similarity comes first, a tie
  // goes to the longer span, and what is still equal keeps the order in which it was found.
  std::stable_sort(out.begin(), out.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.spanLength > b.spanLength;
  });
  return out;
}

}  // namespace vantrel
