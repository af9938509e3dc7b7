// The rescorer's two passes over a transcript: word-centric (each word asks which terms it
// resembles) and term-centric (each term looks for the spans that resemble it), with the
// spotter rescue of small vocabularies.
#include <algorithm>
#include <optional>

#include "vantrel/asr/context-biasing/context_biasing_constants.h"
#include "vantrel/asr/context-biasing/term_text.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer_internal.h"

namespace vantrel {

using namespace rescorer_internal;

namespace {

// Minimum spelling similarity for spans of two or more words in both passes. It only raises a
// threshold: a term that accepts 0.4 needs 0.55 here, while one that asks for 0.7 keeps 0.7.
constexpr float kMultiWordFloor = 0.55f;
// A following word that alone scores at least this much against a one-word form is not glued to
// the word before it. It is weighed at its own position, so the replacement does not swallow the
// word in front.
constexpr float kJoinedNeighbourMatch = 0.9f;

// Normalised words of the transcript and their spans, computed on first use.
class SpanTexts {
 public:
  // Work for single words and for the glued pairs and triples is done here at once. Only the
  // spaced phrases wait for first use, because the lengths needed depend on the terms.
  explicit SpanTexts(const std::vector<VocabularyRescorer::WordTiming>& words) : words_(words) {
    const auto& all = VocabularyRescorer::stopwords();
    const auto& span = VocabularyRescorer::spanStopwords();
    for (const auto& word : words) {
      norms_.push_back(VocabularyRescorer::normalize(word.word));
      characters_.emplace_back(term_text::characterCodes(norms_.back()));
      stopword_.push_back(all.count(norms_.back()) > 0);
      spanStopword_.push_back(span.count(norms_.back()) > 0);
    }
    // Glued texts have no space between the words. Positions too close to the end get an empty
    // placeholder so that index i means the same word in each vector: with three words, joined2 is
    // real at 0 and 1, joined3 only at 0.
    for (std::size_t i = 0; i < words.size(); ++i) {
      joined2_.push_back(i + 1 < words.size() ? characters_[i] + characters_[i + 1] : term_text::ProfiledText());
      joined3_.push_back(i + 2 < words.size() ? joined2_[i] + characters_[i + 2] : term_text::ProfiledText());
    }
  }
  // Normalised word i is one of the vocabulary's forms, a stop-word, a span stop-word.
  void markForms(const std::unordered_set<std::string>& all) {
    // Has to run once before inAll is asked. Until then inAll_ is empty and indexing it is out of
    // range; a second call would append marks that no index reaches.
    for (const auto& norm : norms_) inAll_.push_back(all.count(norm) > 0);
  }
  bool inAll(std::size_t i) const { return inAll_[i]; }
  bool stopword(std::size_t i) const { return stopword_[i]; }
  bool spanStopword(std::size_t i) const { return spanStopword_[i]; }
  const term_text::ProfiledText& joined2(std::size_t i) const { return joined2_[i]; }
  const term_text::ProfiledText& joined3(std::size_t i) const { return joined3_[i]; }
  std::size_t size() const { return words_.size(); }
  const std::string& norm(std::size_t i) const { return norms_[i]; }
  const term_text::ProfiledText& characters(std::size_t i) const { return characters_[i]; }
  // The span's words joined with single spaces, and normalised as one text.
  const std::string& phrase(std::size_t start, std::size_t length) { return span(start, length).phrase; }
  const std::string& phraseNorm(std::size_t start, std::size_t length) { return span(start, length).norm; }
  const term_text::ProfiledText& phraseCharacters(std::size_t start, std::size_t length) {
    return span(start, length).characters;
  }

 private:
  struct Span {
    bool ready = false;
    std::string phrase;
    std::string norm;
    term_text::ProfiledText characters;
  };
  // Cache slot for one window, filled on the first request. The caller must keep start + length
  // within the word count. References handed out stay valid while other windows are requested: a
  // row is sized once, and adding a length to an unordered_map does not move the existing rows.
  Span& span(std::size_t start, std::size_t length) {
    auto& row = spans_[length];
    if (row.empty()) row.resize(words_.size());
    Span& s = row[start];
    if (!s.ready) {
      std::vector<std::string> pieces;
      for (std::size_t i = start; i < start + length; ++i) pieces.push_back(words_[i].word);
      s.phrase = join(pieces, " ");
      // The joined phrase is normalised as a whole instead of joining norms_, so it goes through
      // the same normalisation as the text of a multi-word term.
      s.norm = VocabularyRescorer::normalize(s.phrase);
      s.characters = term_text::ProfiledText(term_text::characterCodes(s.norm));
      s.ready = true;
    }
    return s;
  }

  // Held by reference, so the vector must outlive this object and keep its words unchanged while
  // spans are still being filled.
  const std::vector<VocabularyRescorer::WordTiming>& words_;
  std::vector<std::string> norms_;
  std::vector<term_text::ProfiledText> characters_;
  std::vector<term_text::ProfiledText> joined2_;
  std::vector<term_text::ProfiledText> joined3_;
  std::vector<bool> inAll_;
  std::vector<bool> stopword_;
  std::vector<bool> spanStopword_;
  std::unordered_map<std::size_t, std::vector<Span>> spans_;
};

// The highest similarity of `text` with the chosen forms, 0 when none is higher; exact when it
// reaches `floor`.
float bestSimilarity(const term_text::ProfiledText& text, const VocabularyRescorer::Prepared::Term& term,
                     const std::vector<std::size_t>& forms, float floor) {
  float best = 0.0f;
  for (auto index : forms) best = std::max(best, term_text::similarityFrom(text, term.formCharacters[index], floor));
  return best;
}

}  // namespace

// Groups the terms by lower-cased text first, because the forms of one term also draw on the
// aliases of the others with the same text. The resulting terms vector runs parallel to
// vocabulary.terms, and the term-centric pass relies on that by using one index for both. The
// grouped pointers are needed only during construction.
VocabularyRescorer::Prepared::Prepared(const CustomVocabularyContext& vocabulary) {
  std::unordered_map<std::string, std::vector<const CustomVocabularyTerm*>> byText;
  for (const auto& term : vocabulary.terms) byText[term.textLowercased].push_back(&term);
  terms.reserve(vocabulary.terms.size());
  for (const auto& term : vocabulary.terms) {
    Term prepared;
    prepared.normalizedText = normalize(term.text);
    prepared.normalizedCharacters = term_text::characterCodes(prepared.normalizedText);
    prepared.normalizedWordCount = wordCount(prepared.normalizedText);
    prepared.characters = characterCount(term.text);
    prepared.forms = formsOf(term, byText[term.textLowercased]);
    // formCharacters[i] is the comparable text of forms[i]; the passes pick forms by word count
    // and then use the same index here. The own set answers whether a phrase is one of this term's
    // spellings.
    for (const auto& form : prepared.forms) {
      prepared.formCharacters.emplace_back(term_text::characterCodes(form.normalized));
      prepared.own.insert(form.normalized);
    }
    // Collects the texts and aliases of the whole vocabulary, which the passes use to protect
    // words that already spell some term. Empty results are left out so that a phrase that
    // normalises to nothing does not count as a term.
    if (!prepared.normalizedText.empty()) all.insert(prepared.normalizedText);
    if (term.aliases) {
      for (const auto& alias : *term.aliases) {
        if (auto text = normalize(alias); !text.empty()) all.insert(std::move(text));
      }
    }
    terms.push_back(std::move(prepared));
  }
}

RescoreOutput VocabularyRescorer::rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                          double marginSeconds, float minSimilarity) const {
  // The tokens are merged into words once and both passes work on those words. The text argument
  // is returned only when there is nothing to score; otherwise the output is built from the words.
  const auto words = buildWordTimings(tokenTimings);
  return useBKTree ? rescoreWordCentric(text, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity)
                   : rescoreTermCentric(text, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity);
}

// MARK: word-centric

RescoreOutput VocabularyRescorer::rescoreWordCentric(const std::string& text, const std::vector<WordTiming>& words,
                                                     const LogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const {
  // With no words or no frames there is nothing to compare, so the text goes back as it came, with
  // no results.
  if (words.empty() || logProbs.empty()) return {text, {}, false};
  if (debugMode) {
    logger.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    logger.debug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(logProbs.size()) +
                 ", Vocab: " + std::to_string(vocabulary.terms.size()));
    logger.debug("Frame duration: " + fixed(frameDuration, 4) + "s");
    logger.debug("CBW: " + shortest(cbw) + ", Margin: " + shortest(marginSeconds) +
                 "s, MinSimilarity: " + shortest(minSimilarity));
    logger.debug(std::string("Mode: ") + (useBKTree ? "BK-tree O(W \xC3\x97 log V)" : "Linear scan O(W \xC3\x97 V)"));
  }
  // Proposals are gathered in pending first and applied together at the end. Each candidate is
  // therefore compared with the words as recognised, not with words an earlier replacement has
  // changed.
  std::vector<WordTiming> working = words;
  std::set<std::int64_t> used;
  std::vector<RescoringResult> results;
  std::vector<PendingReplacement> pending;
  const Prepared prepared(vocabulary);
  std::unordered_map<std::string, std::size_t> termIndex;  // lower-cased text -> first prepared term
  // try_emplace keeps the first entry when several terms share a lower-cased text: with duplicates
  // at 0 and 4 the text maps to 0.
  for (std::size_t i = 0; i < vocabulary.terms.size(); ++i) termIndex.try_emplace(vocabulary.terms[i].textLowercased, i);

  float floor = minSimilarity;
  // The search gets the laxest threshold in the vocabulary. With a pass value of 0.6 and terms
  // asking for 0.5 and 0.8 it is 0.5; each match is still held to its own term's threshold below.
  for (const auto& term : vocabulary.terms) floor = std::min(floor, term.minSimilarity.value_or(minSimilarity));
  std::vector<std::string> norms;
  for (const auto& word : working) norms.push_back(normalize(word.word));

  for (std::size_t j = 0; j < working.size(); ++j) {
    if (norms[j].empty()) continue;
    std::vector<std::string> following;
    // At most three following words, and none beyond the first that normalises to nothing, so the
    // context never bridges such a word. For j = 5 the indices tried are 6, 7 and 8.
    for (std::size_t k = j + 1; k < working.size() && k <= j + 3 && !norms[k].empty(); ++k) following.push_back(norms[k]);
    const auto candidates = findCandidateMatches(prepared, norms[j], following, floor, minSimilarity);
    if (candidates.empty()) continue;
    if (debugMode) {
      std::vector<std::string> listed;
      for (std::size_t c = 0; c < candidates.size() && c < 5; ++c) {
        listed.push_back(candidates[c].term.text + "(sim=" + fixed(candidates[c].similarity, 2) +
                         ", span=" + std::to_string(candidates[c].spanLength) + ")");
      }
      logger.debug("  '" + working[j].word + "' -> " + std::to_string(candidates.size()) +
                   " candidates: " + join(listed, ", "));
    }
    for (const auto& match : candidates) {
      const auto& term = match.term;
      if (characterCount(term.text) < vocabulary.minTermLength) continue;
      // Without token ids the term cannot be scored against the audio, so it is passed over
      // however well the spelling fits.
      const auto* tokens = tokensOf(term);
      if (!tokens) continue;
      const auto length = static_cast<std::size_t>(match.spanLength);
      if (j + length > working.size()) continue;
      std::vector<std::int64_t> span;
      std::vector<std::string> phraseWords;
      std::vector<std::string> spanNorms;
      for (std::size_t k = j; k < j + length; ++k) {
        span.push_back(static_cast<std::int64_t>(k));
        phraseWords.push_back(working[k].word);
        spanNorms.push_back(norms[k]);
      }
      const std::string phrase = join(phraseWords, " ");
      const std::string normalizedPhrase = join(spanNorms, " ");
      // A match carries a copy of its term, not an index, so the prepared data has to be found
      // again through the lower-cased text.
      const auto found = termIndex.find(term.textLowercased);
      const Prepared::Term* own = found == termIndex.end() ? nullptr : &prepared.terms[found->second];
      const std::string termNorm = own ? own->normalizedText : normalize(term.text);
      // The words already spell the term after normalisation, so there is nothing to replace.
      if (normalizedPhrase == termNorm) continue;
      // Words that spell another term are left alone. The exception is a spelling that also
      // belongs to this term, such as an alias, which should still be turned into the term's text.
      if (prepared.all.count(normalizedPhrase) && !(own && own->own.count(normalizedPhrase))) {
        debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
        continue;
      }
      float threshold = term.minSimilarity.value_or(minSimilarity);
      // Each step from here can only keep or raise the limit for longer spans: first the
      // multi-word floor, then the stop-word minimum if one of the words is a span stop-word. A
      // single word takes the other route, with an adjustment for short spans and outright
      // rejection if it is a stop-word.
      if (length >= 2) threshold = std::max(threshold, kMultiWordFloor);
      if (length == 1) {
        threshold = adjustThresholdForShortSpan(norms[j], term.text, match.similarity, threshold);
        if (stopwords().count(norms[j])) {
          debug("    [STOPWORD] '" + norms[j] + "' is a stopword, skipping replacement with '" + term.text + "'");
          continue;
        }
      } else if (std::any_of(spanNorms.begin(), spanNorms.end(), [](const std::string& w) { return spanStopwords().count(w) > 0; })) {
        threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanMinSimilarity);
        debug(stopwordSpanMessage(spanNorms, threshold));
      }
      if (match.similarity < threshold) continue;
      CTCMatchCandidate candidate{phrase,       term.text,          *tokens, match.similarity, match.spanLength,
                                  span,         working[j].startTime, working[j + length - 1].endTime};
      // Spelling only admits a candidate; the comparison on the audio decides. It comes last, so
      // it runs only for spans that passed the threshold.
      auto result = compareCtcScores(candidate, logProbs, frameDuration, cbw, marginSeconds);
      // Several terms, or overlapping spans, can be queued for the same words. Nothing in this
      // loop chooses between them.
      if (result.shouldReplace) pending.push_back({std::move(candidate), std::move(result), match.similarity});
    }
  }
  return applyReplacements(std::move(pending), working, used, results);
}

// MARK: term-centric

RescoreOutput VocabularyRescorer::rescoreTermCentric(const std::string& text, const std::vector<WordTiming>& words,
                                                     const LogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const {
  if (words.empty() || logProbs.empty()) return {text, {}, false};
  if (debugMode) {
    logger.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    logger.debug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(logProbs.size()));
    logger.debug("Frame duration: " + fixed(frameDuration, 4) + "s");
    logger.debug("CBW: " + shortest(cbw) + ", Margin: " + shortest(marginSeconds) +
                 "s, MinSimilarity: " + shortest(minSimilarity));
  }
  std::vector<WordTiming> working = words;
  std::set<std::int64_t> used;
  std::vector<RescoringResult> results;
  std::vector<PendingReplacement> pending;
  const Prepared prepared(vocabulary);
  // Refers to working, which must stay unchanged while the loops below use spans. It is handed
  // over for rewriting only after the last span has been read.
  SpanTexts spans(working);
  spans.markForms(prepared.all);
  const std::size_t wordTotal = working.size();
  // Outside debug mode a similarity below the threshold is only known to be below it: no
  // decision and no log line depends on its exact value then.
  const auto cutoff = [&](float floor) { return debugMode ? -1.0f : floor; };

  for (std::size_t k = 0; k < vocabulary.terms.size(); ++k) {
    const auto& term = vocabulary.terms[k];
    const auto& info = prepared.terms[k];
    if (info.characters < vocabulary.minTermLength) {
      debug("  Skipping '" + term.text + "': too short (" + std::to_string(info.characters) + " < " +
            std::to_string(vocabulary.minTermLength) + " chars)");
      continue;
    }
    const float base = term.minSimilarity.value_or(minSimilarity);
    const auto* tokens = tokensOf(term);
    if (!tokens || info.forms.empty()) continue;
    const std::string& termNorm = info.normalizedText;
    // Forms are split by word count because they are compared differently: multi-word forms
    // against spaced phrases, one-word forms against single words and words run together. A form
    // with no words lands in neither list.
    std::vector<std::size_t> multiForms;
    std::vector<std::size_t> oneForms;
    for (std::size_t f = 0; f < info.forms.size(); ++f) {
      if (info.forms[f].wordCount >= 2) multiForms.push_back(f);
      if (info.forms[f].wordCount == 1) oneForms.push_back(f);
    }
    // Shared last step for both kinds of span. The caller has already checked the spelling and
    // must keep start + length within the word count, since the end time is read from the last
    // word.
    const auto propose = [&](std::string phrase, float similarity, std::size_t start, std::size_t length) {
      std::vector<std::int64_t> span;
      for (std::size_t i = start; i < start + length; ++i) span.push_back(static_cast<std::int64_t>(i));
      CTCMatchCandidate candidate{std::move(phrase), term.text, *tokens, similarity, static_cast<std::int64_t>(length),
                                  std::move(span), working[start].startTime, working[start + length - 1].endTime};
      auto result = compareCtcScores(candidate, logProbs, frameDuration, cbw, marginSeconds);
      if (result.shouldReplace) pending.push_back({std::move(candidate), std::move(result), similarity});
    };

    // Phrases for the multi-word forms.
    if (!multiForms.empty()) {
      std::int64_t fewest = info.forms[multiForms.front()].wordCount;
      std::int64_t most = fewest;
      for (auto f : multiForms) {
        fewest = std::min(fewest, info.forms[f].wordCount);
        most = std::max(most, info.forms[f].wordCount);
      }
      // Windows run from the shortest multi-word form to one word more than the longest, capped at
      // four; the extra word leaves room for a form whose word was recognised as two. Forms of 2
      // and 3 words give lengths 2 to 4. If the shortest has 5 words, lower is 5 and upper 4, so
      // no window is tried.
      const std::int64_t lower = std::max<std::int64_t>(2, fewest);
      const std::int64_t upper = std::min<std::int64_t>(most + 1, 4);
      const float threshold = std::max(base, kMultiWordFloor);
      for (std::int64_t l = lower; l <= upper && l <= static_cast<std::int64_t>(wordTotal); ++l) {
        const auto length = static_cast<std::size_t>(l);
        for (std::size_t s = 0; s + length <= wordTotal; ++s) {
          const std::string& norm = spans.phraseNorm(s, length);
          if (norm.empty() || norm == termNorm) continue;
          // Same protection as for single words: a phrase that spells a different term is kept,
          // while one of this term's own aliases goes on to be compared.
          if (prepared.all.count(norm) && !info.own.count(norm)) {
            debug("  [MULTI] Skipping '" + term.text + "': phrase '" + spans.phrase(s, length) +
                  "' matches another vocab term");
            continue;
          }
          const float similarity = bestSimilarity(spans.phraseCharacters(s, length), info, multiForms, cutoff(threshold));
          if (similarity < threshold) continue;
          propose(spans.phrase(s, length), similarity, s, length);
        }
      }
    }

    // Single words, and up to three words run together.
    if (oneForms.empty()) continue;
    // The cached scores are compared with two limits, the term's base and the neighbour limit, so
    // they have to be exact from the lower one upwards. A base of 0.6 gives 0.6, a base of 0.95
    // gives 0.9.
    const float neighbourFloor = cutoff(std::min(base, kJoinedNeighbourMatch));
    // Scores per word for this term only. A word may be asked for at its own position and as the
    // neighbour of up to two earlier ones, but is compared once.
    std::vector<std::optional<float>> alone(wordTotal);
    const auto aloneSimilarity = [&](std::size_t i) {
      if (!alone[i]) alone[i] = bestSimilarity(spans.characters(i), info, oneForms, neighbourFloor);
      return *alone[i];
    };
    for (std::size_t l = 0; l < wordTotal; ++l) {
      const std::string& norm = spans.norm(l);
      if (norm.empty() || norm == termNorm) continue;
      if (spans.inAll(l) && !info.own.count(norm)) {
        debug("  Skipping '" + term.text + "': word '" + working[l].word + "' matches another vocab term");
        continue;
      }
      float best = aloneSimilarity(l);
      std::size_t n = 1;
      const bool hasNext1 = l + 1 < wordTotal && !spans.norm(l + 1).empty();
      // Depends on hasNext1, so three words are glued only when the middle one has text as well.
      const bool hasNext2 = hasNext1 && l + 2 < wordTotal && !spans.norm(l + 2).empty();
      // Gluing two words needs a term of at least four characters and a next word that is not
      // already a close match by itself.
      if (hasNext1 && info.characters >= 4 && !(aloneSimilarity(l + 1) >= kJoinedNeighbourMatch)) {
        const auto& joined = spans.joined2(l);
        for (auto f : oneForms) {
          const float s = term_text::similarityFrom(joined, info.formCharacters[f], cutoff(base));
          // Strictly greater, so a tie keeps the shorter span: 0.8 alone and 0.8 glued leaves n at
          // 1.
          if (s > best) {
            best = s;
            n = 2;
          }
        }
      }
      // Three words need a term of at least eight characters and two weak neighbours. They must
      // beat the better of the one-word and two-word scores.
      if (hasNext2 && info.characters >= 8 && !(aloneSimilarity(l + 1) >= kJoinedNeighbourMatch) &&
          !(aloneSimilarity(l + 2) >= kJoinedNeighbourMatch)) {
        const auto& joined = spans.joined3(l);
        for (auto f : oneForms) {
          const float s = term_text::similarityFrom(joined, info.formCharacters[f], cutoff(base));
          if (s > best) {
            best = s;
            n = 3;
          }
        }
      }
      // Every threshold below is at least the base one; outside debug mode nothing else follows.
      if (!debugMode && best < base) continue;
      // Only the winning length is tested. With a base of 0.5, a word at 0.51 and a glued pair at
      // 0.53, n is 2 and the limit 0.55, so this position proposes nothing.
      float threshold = base;
      if (n >= 2) {
        threshold = std::max(threshold, kMultiWordFloor);
        std::vector<std::string> spanNorms;
        bool stop = false;
        for (std::size_t i = l; i < l + n; ++i) {
          spanNorms.push_back(spans.norm(i));
          stop = stop || spans.spanStopword(i);
        }
        if (stop) {
          threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanMinSimilarity);
          debug(stopwordSpanMessage(spanNorms, threshold));
        }
      } else {
        threshold = adjustThresholdForShortSpan(norm, term.text, best, threshold);
        if (spans.stopword(l)) {
          debug("    [STOPWORD] '" + norm + "' is a stopword, skipping replacement with '" + term.text + "'");
          continue;
        }
      }
      if (best < threshold) continue;
      // The comparison used glued, normalised text, but the proposal carries the words as they
      // were written, with spaces between them.
      propose(n == 1 ? working[l].word : spans.phrase(l, n), best, l, n);
    }
  }

  // Runs only for vocabularies up to the size limit. Its finds join the same pending list, so they
  // are applied together with those of the spelling search.
  if (config.spotterRescueEnabled &&
      static_cast<std::int64_t>(vocabulary.terms.size()) <= ContextBiasingConstants::smallVocabularyLimit) {
    spotterRescue(working, logProbs, prepared.all, pending, frameDuration, cbw, marginSeconds);
  }
  return applyReplacements(std::move(pending), working, used, results);
}

// MARK: spotter rescue

void VocabularyRescorer::spotterRescue(const std::vector<WordTiming>& words, const LogProbs& logProbs,
                                       const std::unordered_set<std::string>& allForms,
                                       std::vector<PendingReplacement>& pending, double frameDuration, float cbw,
                                       double marginSeconds) const {
  auto detections = spotter.spotKeywordsInLogProbs(logProbs, frameDuration, vocabulary, -10.0f).detections;
  if (detections.empty()) return;
  // Best score first, so that when detections of one term cover the same words the strongest is
  // the one kept. The stable sort leaves equal scores in the spotter's order.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  std::unordered_set<std::string> seen;
  for (const auto& detection : detections) {
    const auto& term = detection.term;
    if (characterCount(term.text) < vocabulary.minTermLength) continue;
    const auto span = wordIndicesInTimeRange(words, detection.startTime, detection.endTime);
    // A detection is usable only if it covers one to four recognised words.
    if (span.empty() || span.size() > 4) continue;
    const std::string key =
        term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
    // The key is the term, the first word and the number of words, for example "term:4:2". It is
    // recorded before the checks below, so a detection they reject also blocks its weaker repeats.
    if (!seen.insert(key).second) continue;
    const std::string spanText = join(wordsAtIndices(span, words), " ");
    const std::string norm = normalize(spanText);
    // Stricter than the two passes: words that spell any vocabulary form are skipped, even if the
    // form is an alias of this very term.
    if (allForms.count(norm) || norm == normalize(term.text)) continue;
    const auto* tokens = tokensOf(term);
    if (!tokens) continue;
    std::vector<std::string> spanNorms;
    for (auto index : span) spanNorms.push_back(normalize(words[static_cast<std::size_t>(index)].word));
    const auto isStopword = [](const std::string& w) { return stopwords().count(w) > 0; };
    // A longer span is dropped only when all of its words are stop-words; one other word is enough
    // to keep it.
    if (spanNorms.size() == 1 ? isStopword(spanNorms.front()) : std::all_of(spanNorms.begin(), spanNorms.end(), isStopword)) {
      continue;
    }
    float similarity = 0.0f;
    for (const auto& form : normalizedForms(term)) similarity = std::max(similarity, stringSimilarity(norm, form.normalized));
    float floor = span.size() == 1 ? config.spotterRescueMinSimilarity : config.spotterRescueMultiWordMinSimilarity;
    // The pass-wide minimum similarity plays no part here. With the built-in limits of 0 and no
    // minimum on the term, spelling rejects nothing and the audio comparison decides; a term that
    // asks for 0.6 still gets 0.6.
    floor = std::max(floor, term.minSimilarity.value_or(0.0f));
    if (similarity < floor) {
      debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + spanText + "': similarity " +
            fixed(similarity, 2) + " < floor " + fixed(floor, 2) + " (span=" + std::to_string(span.size()) + ")");
      continue;
    }
    const auto first = static_cast<std::size_t>(span.front());
    const auto last = static_cast<std::size_t>(span.back());
    // The times come from the first and last covered words, not from the detection, so the scores
    // are compared over the words that would be replaced.
    CTCMatchCandidate candidate{spanText, term.text, *tokens, similarity, static_cast<std::int64_t>(span.size()),
                                span,     words[first].startTime, words[last].endTime};
    auto result = compareCtcScores(candidate, logProbs, frameDuration, cbw, marginSeconds);
    if (!result.shouldReplace) continue;
    debug("  [SPOTTER-RESCUE] '" + spanText + "' \xE2\x86\x92 '" + term.text + "' spotter=" + fixed(detection.score, 2) +
          ", sim=" + fixed(similarity, 2));
    pending.push_back({std::move(candidate), std::move(result), similarity});
  }
}

}  // namespace vantrel
