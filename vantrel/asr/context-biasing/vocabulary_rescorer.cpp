// The vocabulary rescorer's shared parts: configuration, text normalisation and similarity,
// the forms of a term, word timings, the adaptive bonus, the CTC comparison of one candidate
// and the application of the accepted replacements.
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/text/case_mapping.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/asr/context-biasing/context_biasing_constants.h"
#include "vantrel/asr/context-biasing/term_text.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer_internal.h"

namespace vantrel {

namespace rescorer_internal {

// Gives the fewest digits that read back as the same float, with ".0" added to whole numbers: 4
// prints as "4.0". The letters in the search spare exponents, "nan" and "inf" from the suffix.
std::string shortest(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".enai") == std::string::npos) text += ".0";
  return text;
}

// Separate from the float version because widening first would print extra digits: 0.1f would come
// out as 0.10000000149011612.
std::string shortest(double value) {
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".enai") == std::string::npos) text += ".0";
  return text;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Empty pieces still get their separator, so a caller that wants no doubled spaces filters them
// out first, as applyReplacements does.
std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// Leading, trailing and doubled spaces add nothing to the count. Other white space does not split
// words; for the forms, normalize has already turned tabs and newlines into spaces.
std::int64_t wordCount(std::string_view text) {
  std::int64_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto next = text.find(' ', at);
    const auto end = next == std::string_view::npos ? text.size() : next;
    if (end > at) ++count;
    at = end + 1;
  }
  return count;
}

// ctcTokenIds win over tokenIds whenever they are set; a set but empty list gives null and does
// not fall back to the other. The pointer leads into the term, so it must not outlive the term or
// a change to it.
const std::vector<std::int64_t>* tokensOf(const CustomVocabularyTerm& term) {
  const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
  if (!ids || ids->empty()) return nullptr;
  return &*ids;
}

std::int64_t characterCount(std::string_view text) { return term_text::characterCount(text); }

// Leading spaces are passed over. A phrase that is empty or all spaces comes back whole.
std::string firstPiece(const std::string& phrase) {
  std::size_t at = 0;
  while (at < phrase.size()) {
    const auto next = phrase.find(' ', at);
    const auto end = next == std::string::npos ? phrase.size() : next;
    if (end > at) return phrase.substr(at, end - at);
    at = end + 1;
  }
  return phrase;
}

}  // namespace rescorer_internal

using namespace rescorer_internal;

namespace {

constexpr float kVocabularyRescorerMinusInfinity = -std::numeric_limits<float>::infinity();
const std::string kWordStartMark = "\xE2\x96\x81";

bool isLowercaseCharacter(std::string_view character) {
  // Changes when upper-cased and not when lower-cased.
  const std::string text(character);
  // Digits and scripts without case fail the second test, since upper-casing leaves them as they
  // are.
  return platform::text::CaseMapping::lowercased(text) == text && platform::text::CaseMapping::uppercased(text) != text;
}

}  // namespace

// MARK: configuration

VocabularyRescorer::Config VocabularyRescorer::Config::fromEnvironment() {
  // Reads the settings afresh on each call. useAdaptiveThresholds and referenceTokenCount are not
  // set here and keep the defaults of the type.
  Config config;
  config.shortTermCbwTaperPivot = ContextBiasingConstants::cbwTaperPivot();
  config.shortTermCbwTaperExponent = ContextBiasingConstants::cbwTaperExponent();
  config.spotterRescueMinSimilarity = ContextBiasingConstants::spotterMinSimilarity();
  config.spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::spotterMinSimilarityMultiWord();
  config.spotterRescueEnabled = ContextBiasingConstants::spotterRescueEnabled();
  return config;
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
  // Filled once, on first use, and thread-safe as a function-local static; later changes to the
  // environment do not reach it.
  static const Config config = fromEnvironment();
  return config;
}

// A null tokenizer is accepted: compareCtcScores then declines every candidate.
VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config)
    : spotter(std::move(spotter)),
      vocabulary(std::move(vocabulary)),
      ctcTokenizer(std::move(ctcTokenizer)),
      config(config) {}

platform::Result<VocabularyRescorer, CtcTokenizerError> VocabularyRescorer::create(
    CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
    const std::optional<std::filesystem::path>& ctcModelFolder) {
  auto tokenizer = ctcModelFolder ? CtcTokenizer::load(*ctcModelFolder) : CtcTokenizer::loadFromModelCache();
  if (!tokenizer) return platform::fail(std::move(tokenizer).error());
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(*tokenizer), config);
}

// The line is already built when the flag is checked here, so code that assembles longer lines
// tests debugMode itself first.
void VocabularyRescorer::debug(const std::string& line) const {
  if (debugMode) logger.debug(line);
}

// MARK: text

std::string VocabularyRescorer::normalize(std::string_view text) {
  // Lower-casing comes first, so the ASCII test below need only know a to z. Other ASCII, such as
  // a full stop or a carriage return, is dropped without a space.
  const std::string lower = term_text::lowercased(text);
  std::string out;
  out.reserve(lower.size());
  bool lastWasSpace = false;
  // Writes a space only after kept text and never twice in a row. A dropped character leaves the
  // flag alone, which is why "a . b" gives a single space.
  const auto keepSeparator = [&] {
    if (!out.empty() && !lastWasSpace) {
      out += ' ';
      lastWasSpace = true;
    }
  };
  std::size_t at = 0;
  while (at < lower.size()) {
    const auto byte = static_cast<unsigned char>(lower[at]);
    if (byte < 0x80) {
      const char c = static_cast<char>(byte);
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '-') {
        out += c;
        lastWasSpace = false;
      } else if (c == ' ' || c == '\t' || c == '\n') {
        keepSeparator();
      }
      ++at;
      continue;
    }
    std::size_t length = 0;
    const char32_t scalar = platform::text::Utf8::next(lower, at, length);
    // Marks are kept along with letters so that an accent written as a separate combining scalar
    // survives. Other scalars outside ASCII, such as dashes and no-break spaces, vanish and join
    // their neighbours.
    if (platform::text::CharacterProperties::isLetterOrMark(scalar) ||
        platform::text::CharacterProperties::isNumber(scalar)) {
      out.append(lower, at, length);
      lastWasSpace = false;
    }
    at += length;
  }
  // A separator with nothing kept after it leaves one space at the end.
  return platform::text::trimWhitespace(out);
}

// Compares whole characters, not bytes. Case is ignored, but punctuation still counts as a
// difference, because normalize is not applied here.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
  return term_text::similarity(term_text::characterCodes(term_text::lowercased(a)),
                               term_text::characterCodes(term_text::lowercased(b)));
}

bool VocabularyRescorer::isWordStartToken(std::string_view token) {
  return token.starts_with(kWordStartMark) || token.starts_with(' ');
}

// Cuts the first character whatever it is, so call it only on tokens that isWordStartToken
// accepts. The cut follows the character's length, three bytes for the mark and one for a space,
// and a lone mark gives an empty string.
std::string VocabularyRescorer::stripWordStartMark(std::string_view token) {
  if (token.empty()) return {};
  const auto boundaries = platform::text::Graphemes::boundaries(token);
  return std::string(token.substr(boundaries.size() > 1 ? boundaries[1] : token.size()));
}

// Joins token pieces into words in one pass. An empty `open` means that no word is under way: a
// marked token closes the open word and starts another, a plain one extends it, or begins a word
// if none is open. After a lone mark `open` is still empty, so the word takes its start time from
// the next piece and not from the mark.
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
  std::vector<WordTiming> words;
  std::string open;
  double start = 0;
  double end = 0;
  const auto close = [&] {
    if (open.empty()) return;
    const std::string_view trimmed = platform::text::trimHorizontalWhitespace(open);
    if (!trimmed.empty()) words.push_back({std::string(trimmed), start, end});
    open.clear();
  };
  for (const auto& timing : tokenTimings) {
    const std::string& token = timing.token;
    // Skipped before the mark test, so such a token neither closes the open word nor moves its
    // end.
    if (token.empty() || token == "<blank>" || token == "<pad>") continue;
    if (isWordStartToken(token)) {
      close();
      open = stripWordStartMark(token);
      start = timing.startTime;
      end = timing.endTime;
    } else if (!open.empty()) {
      open += token;
      end = timing.endTime;
    } else {
      open = token;
      start = timing.startTime;
      end = timing.endTime;
    }
  }
  close();
  return words;
}

// MARK: forms of the terms

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const CustomVocabularyTerm& term) const {
  // Vocabulary entries that differ only in case count as one term, so aliases listed on any of
  // them serve for all.
  std::vector<const CustomVocabularyTerm*> sameText;
  for (const auto& other : vocabulary.terms) {
    if (other.textLowercased == term.textLowercased) sameText.push_back(&other);
  }
  return formsOf(term, sameText);
}

std::vector<VocabularyRescorer::NormalizedForm> rescorer_internal::formsOf(
    const CustomVocabularyTerm& term, const std::vector<const CustomVocabularyTerm*>& sameText) {
  std::vector<VocabularyRescorer::NormalizedForm> forms;
  // Duplicates are judged after normalising, so "Postgres" and "postgres." make one form, and a
  // text of punctuation alone makes none.
  const auto add = [&](std::string_view text) {
    std::string normalized = VocabularyRescorer::normalize(text);
    if (normalized.empty()) return;
    for (const auto& form : forms) {
      if (form.normalized == normalized) return;
    }
    // Counted before the move in the next line, which can leave the string empty.
    const auto count = wordCount(normalized);
    forms.push_back({std::move(normalized), count});
  };
  // The text goes in first, so it leads the list unless it normalises to nothing. A term that is
  // itself among the same-text entries offers its aliases twice, and the duplicate check drops the
  // second round.
  add(term.text);
  for (const auto* other : sameText) {
    if (other->aliases) {
      for (const auto& alias : *other->aliases) add(alias);
    }
  }
  if (term.aliases) {
    for (const auto& alias : *term.aliases) add(alias);
  }
  return forms;
}

// The set does not tell which term a form belongs to, so a user of it who looks for other terms
// has to rule out the term's own forms separately.
std::unordered_set<std::string> VocabularyRescorer::allNormalizedForms() const {
  std::unordered_set<std::string> all;
  for (const auto& term : vocabulary.terms) {
    if (auto text = normalize(term.text); !text.empty()) all.insert(std::move(text));
    if (!term.aliases) continue;
    for (const auto& alias : *term.aliases) {
      if (auto text = normalize(alias); !text.empty()) all.insert(std::move(text));
    }
  }
  return all;
}

// MARK: words and capitalisation

std::string VocabularyRescorer::matchCapitalization(std::string_view recognized, std::string_view term) {
  if (recognized.empty() || term.empty()) return std::string(term);
  const auto recognizedBounds = platform::text::Graphemes::boundaries(recognized);
  const std::string_view firstRecognized = recognized.substr(0, recognizedBounds.size() > 1 ? recognizedBounds[1] : 0);
  const auto termBounds = platform::text::Graphemes::boundaries(term);
  const std::size_t firstTermEnd = termBounds.size() > 1 ? termBounds[1] : term.size();
  const std::string_view firstTerm = term.substr(0, firstTermEnd);
  if (platform::text::CaseMapping::isUppercase(firstRecognized) && isLowercaseCharacter(firstTerm)) {
    // Joined from two parts because the upper-case form may differ in byte length, which rules out
    // changing the letter in place.
    return platform::text::CaseMapping::uppercased(firstTerm) + std::string(term.substr(firstTermEnd));
  }
  return std::string(term);
}

std::vector<std::int64_t> VocabularyRescorer::wordIndicesInTimeRange(const std::vector<WordTiming>& words, double start,
                                                                     double end) {
  // The negated comparison turns away empty, reversed and NaN ranges alike.
  if (words.empty() || !(start < end)) return {};
  std::vector<std::int64_t> collected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Both edge tests are strict, so a word that only touches the range counts: 1.0 to 1.5 takes
    // both [0, 1] and [1, 2].
    if (words[i].endTime < start) continue;
    // Relies on words sorted by start time; a word further on that began earlier would be missed.
    if (words[i].startTime > end) break;
    collected.push_back(static_cast<std::int64_t>(i));
  }
  if (!collected.empty()) {
    // Keeps only the first run of neighbouring indices. A gap arises when a word between two
    // collected ones ends before the range starts.
    std::size_t run = 1;
    while (run < collected.size() && collected[run] == collected[run - 1] + 1) ++run;
    collected.resize(run);
    return collected;
  }
  // The range fell into a pause, so the nearest word stands in. Given words and a proper range,
  // the result therefore holds at least one index.
  const double middle = (start + end) / 2;
  std::size_t nearest = 0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double distance = std::abs((words[i].startTime + words[i].endTime) / 2 - middle);
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  }
  return {static_cast<std::int64_t>(nearest)};
}

std::vector<std::string> VocabularyRescorer::wordsAtIndices(const std::vector<std::int64_t>& indices,
                                                            const std::vector<WordTiming>& words) {
  std::vector<std::string> out;
  for (auto index : indices) {
    // Indices outside the list are skipped, so the result can be shorter than the request and its
    // positions need not match.
    if (index >= 0 && index < static_cast<std::int64_t>(words.size())) out.push_back(words[static_cast<std::size_t>(index)].word);
  }
  return out;
}

// MARK: thresholds and bonus

float VocabularyRescorer::adaptiveCbw(std::int64_t tokenCount, float baseCbw) const {
  if (!config.useAdaptiveThresholds) return baseCbw;
  const std::int64_t pivot = config.shortTermCbwTaperPivot;
  // Tested before the growth below, so a pivot above the reference also shrinks the bonus of terms
  // that would otherwise gain. A pivot below 2 switches the taper off. With pivot 4 and exponent
  // 2, one token gets (1/4)^2 = 1/16 of the base, and zero tokens count as one.
  if (pivot >= 2 && tokenCount < pivot) {
    const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(pivot);
    return baseCbw * std::pow(ratio, config.shortTermCbwTaperExponent);
  }
  // Each doubling past the reference adds 0.3 of the base: with reference 3 and base 4.5, 6 tokens
  // give 5.85 and 24 give 8.55.
  if (tokenCount > config.referenceTokenCount) {
    const float ratio = static_cast<float>(tokenCount) / static_cast<float>(config.referenceTokenCount);
    return baseCbw * (1.0f + 0.3f * std::log2(ratio));
  }
  return baseCbw;
}

// Returns the floor that the caller must apply; the similarity only decides whether to log. A span
// counts as short when it is both a small share of the term and few characters in all: "kub" has
// 3/8 = 0.375 of the length of "kuberctl". The floor can rise but never drop.
float VocabularyRescorer::adjustThresholdForShortSpan(std::string_view spanText, std::string_view termText,
                                                      float similarity, float threshold) const {
  const auto spanLength = characterCount(spanText);
  const double ratio = static_cast<double>(spanLength) / static_cast<double>(characterCount(termText));
  // An empty term makes the ratio infinite or NaN, and the negated test then returns the threshold
  // unchanged.
  if (!(ratio < ContextBiasingConstants::shortSpanLengthRatio) || spanLength > ContextBiasingConstants::shortSpanMaxLength) {
    return threshold;
  }
  const float raised = std::max(threshold, ContextBiasingConstants::shortSpanMinSimilarity);
  // Logged only when the similarity had met the lower threshold, the case in which the raise can
  // change the outcome.
  if (debugMode && similarity >= threshold) {
    logger.debug("    [LENGTH] '" + std::string(spanText) + "' too short (ratio=" + fixed(ratio, 2) +
                 "), raising threshold to " + fixed(raised, 2));
  }
  return raised;
}

std::string VocabularyRescorer::stopwordSpanMessage(const std::vector<std::string>& spanWords, float threshold) {
  return "    [STOPWORD] span '" + join(spanWords, " ") + "' contains stopword, raising threshold to " +
         fixed(threshold, 2);
}

// MARK: CTC comparison

VocabularyRescorer::CTCMatchResult VocabularyRescorer::compareCtcScores(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  // Truncated: 0.5 s at 0.04 s a frame gives 12 frames, not 12.5.
  const auto marginFrames = static_cast<std::int64_t>(marginSeconds / frameDuration);
  // Held at 0 but not at the frame count, so a span past the audio keeps a start beyond the end, a
  // window in which the term cannot score.
  const std::int64_t start =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(candidate.spanStartTime / frameDuration) - marginFrames);
  const std::int64_t end =
      std::min<std::int64_t>(frames, static_cast<std::int64_t>(candidate.spanEndTime / frameDuration) + marginFrames);
  // One window serves all the sequences, which is what makes their scores comparable.
  const auto score = [&](const std::vector<std::int64_t>& tokens) {
    return spotter.scoreTokenSequence(logProbs, tokens, start, end);
  };

  float vocabScore = score(candidate.vocabTokens);
  if (!ctcTokenizer) {
    debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.vocabTerm + "'");
    // Minus infinity stands for a score that was not computed, so read shouldReplace and do not
    // compare the scores. The term's score carries no bonus here, unlike in the full result.
    return {false, kVocabularyRescorerMinusInfinity, vocabScore, candidate.vocabTerm, "No tokenizer available"};
  }
  // The bonus depends on the number of ids in the encoding that scored best, so length and score
  // have to change together.
  std::size_t winningLength = candidate.vocabTokens.size();
  bool boundaryWon = true;
  // The second encoding lets the term match where the frames show no word start. Identical ids are
  // not scored twice, and on a tie the candidate's own tokens stay.
  const auto alternative = ctcTokenizer->encodeWithoutPrefix(candidate.vocabTerm);
  if (!alternative.empty() && alternative != candidate.vocabTokens) {
    const float alternativeScore = score(alternative);
    if (alternativeScore > vocabScore) {
      vocabScore = alternativeScore;
      winningLength = alternative.size();
      boundaryWon = false;
    }
  }
  const auto original = ctcTokenizer->encode(candidate.originalPhrase);
  if (original.empty()) {
    debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
    return {false, kVocabularyRescorerMinusInfinity, vocabScore, candidate.vocabTerm, "Empty tokens for original phrase"};
  }
  const float originalScore = score(original);
  // With the letter tokenizer of the tests, "kubernetes" has 11 marked ids, which raises a base of
  // 4.5 to about 7.03 at a reference of 3.
  const float bonus = adaptiveCbw(static_cast<std::int64_t>(winningLength), cbw);
  const float boosted = vocabScore + bonus;
  // Strict, so equal scores keep the words, and a term at minus infinity cannot win, since nothing
  // lies below it.
  const bool shouldReplace = originalScore < boosted;

  if (debugMode) {
    const bool multi = candidate.spanLength >= 2;
    logger.debug("  " + std::string(multi ? "[MULTI] " : "") + "'" + candidate.originalPhrase + "' vs '" +
                 candidate.vocabTerm + "' (sim=" + fixed(candidate.similarity, 2) +
                 ", span=" + std::to_string(candidate.spanLength) + ")");
    logger.debug("    TDT span: [" + fixed(candidate.spanStartTime, 2) + "-" + fixed(candidate.spanEndTime, 2) + "s]");
    logger.debug("    CTC('" + candidate.originalPhrase + "'): " + fixed(originalScore, 2));
    const std::string bonusText =
        config.useAdaptiveThresholds
            ? "adaptive=" + fixed(bonus, 2) + " (base=" + shortest(cbw) + ", tokens=" + std::to_string(winningLength) + ")"
            : fixed(cbw, 2);
    logger.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundaryWon ? "boundary" : "no-boundary") +
                 "]): " + fixed(vocabScore, 2) + " + cbw=" + bonusText + " = " + fixed(boosted, 2));
    logger.debug(shouldReplace ? "    -> REPLACE (vocab > original)" : "    -> KEEP (vocab <= original)");
  }

  // The replacement takes the case of the span's first word.
  const std::string firstWord = firstPiece(candidate.originalPhrase);
  // The text is phrased as a win whatever the outcome, so shouldReplace and not the reason tells
  // whether the term won. Both the text and the result carry the term's score with its bonus.
  std::string reason = std::string(candidate.spanLength >= 2 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" +
                       candidate.vocabTerm + "'=" + fixed(boosted, 2) + " > '" + candidate.originalPhrase +
                       "'=" + fixed(originalScore, 2);
  return {shouldReplace, originalScore, boosted, matchCapitalization(firstWord, candidate.vocabTerm), std::move(reason)};
}

// MARK: applying

RescoreOutput VocabularyRescorer::applyReplacements(std::vector<PendingReplacement> pending,
                                                    std::vector<WordTiming>& words, std::set<std::int64_t>& used,
                                                    std::vector<RescoringResult>& results) const {
  // Steps of 0.05 make near-equal similarities equal: 0.86 and 0.84 both round to bucket 17, so
  // the shorter span goes first. Whole numbers also keep the order transitive, which the sort
  // requires and a tolerance on the difference would not give.
  const auto bucket = [](float similarity) { return static_cast<std::int64_t>(std::round(similarity / 0.05f)); };
  // The order settles who gets disputed words, since the loop below takes candidates greedily.
  // Stability keeps full ties in the order in which they were added.
  std::stable_sort(pending.begin(), pending.end(), [&](const PendingReplacement& a, const PendingReplacement& b) {
    const auto bucketA = bucket(a.similarity);
    const auto bucketB = bucket(b.similarity);
    if (bucketA != bucketB) return bucketA > bucketB;
    if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
    return a.similarity > b.similarity;
  });
  for (const auto& replacement : pending) {
    const auto& span = replacement.candidate.spanIndices;
    if (span.empty()) continue;
    // One taken word rejects the whole span, so a replacement is never applied in part. The set
    // may already hold words when the call begins.
    if (std::any_of(span.begin(), span.end(), [&](std::int64_t index) { return used.count(index) > 0; })) continue;
    // The whole replacement goes into the first word and the others are emptied, not erased, so
    // the indices held by later candidates still point at the same words.
    for (std::size_t i = 0; i < span.size(); ++i) {
      const auto index = static_cast<std::size_t>(span[i]);
      if (index < words.size()) words[index].word = i == 0 ? replacement.result.replacement : std::string();
      used.insert(span[i]);
    }
    results.push_back({replacement.candidate.originalPhrase, replacement.result.originalScore,
                       replacement.result.replacement, replacement.result.boostedVocabScore, true,
                       replacement.result.reason});
  }
  std::vector<std::string> kept;
  // Words emptied above are left out; joining them would give doubled spaces.
  for (const auto& word : words) {
    if (!word.word.empty()) kept.push_back(word.word);
  }
  std::string text = join(kept, " ");
  if (debugMode) {
    logger.debug("Final: " + text);
    logger.debug("Replacements: " + std::to_string(results.size()));
    logger.debug(std::string(43, '='));
  }
  // The results are copied because the caller keeps its own list. Entries it held before the call
  // are returned too and also set the modified flag.
  return {std::move(text), results, !results.empty()};
}

// MARK: stop-words

const std::unordered_set<std::string>& VocabularyRescorer::spanStopwords() {
  // Entries are in lower case, so look up normalised words. A word added here also enters
  // stopwords(), which starts from this set.
  static const std::unordered_set<std::string> words = {
      "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
      "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
      "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
      "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she", "it", "we", "they", "me",
      "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this", "that", "these", "those", "who",
      "what", "which", "where", "when", "how", "why"};
  return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
  // Filled once by a lambda called on the spot. "new" is in this larger set only, so "new york"
  // holds a stop-word by this set and none by the smaller one.
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> all = spanStopwords();
    for (const char* word : {"go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made",
                             "say", "said", "see", "saw", "know", "knew", "think", "thought", "just", "also", "only",
                             "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
                             "old", "good", "great", "first", "last"}) {
      all.insert(word);
    }
    return all;
  }();
  return words;
}

}  // namespace vantrel
