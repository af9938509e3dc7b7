/*
 * Cuts input text into chunks that aim to stay within a token limit, readies each chunk for the
 * model, and builds the small arrays and embeddings generation starts from. chunkText drives the
 * splitting: whole text first, then sentences, then clauses, then words, going a level deeper only
 * where a piece is still too long, and finally merging neighbours that fit together. Each piece
 * carries an isMidSentence flag, which prepareChunkText uses to decide whether to capitalise and
 * punctuate. Text is walked by grapheme, while sizes are measured by running the tokenizer on the
 * exact candidate string.
 */
#include "vantrel/tts/pockettts/pocket_tts_text_chunking.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text/case_mapping.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "platform/text/regex.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"

namespace vantrel::PocketTtsSynthesizer {
namespace {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::text::CharacterProperties;

// Logs under the same name as the synthesizer, so messages from both sources appear together.
const AppLogger& pocketTtsTextChunkingLog() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

// The search resumes behind the inserted text, so a replacement is never scanned again. `from`
// must not be empty: an empty pattern matches everywhere and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Judges a grapheme by its first code point; an empty view counts as no space.
bool isHorizontalSpace(std::string_view character) {
  if (character.empty()) return false;
  std::size_t length = 0;
  return CharacterProperties::isHorizontalWhitespace(platform::text::Utf8::next(character, 0, length));
}

// Spaces and tabs (no line breaks) off both ends.
std::string trimSpaces(std::string_view text) {
  // The pieces are views into `text`, which the pointer arithmetic below depends on: subtracting
  // text.data() turns them back into byte offsets. For " ab " that gives begin 1 and end 3.
  auto characters = platform::text::Graphemes::split(text);
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && isHorizontalSpace(characters[first])) ++first;
  while (last > first && isHorizontalSpace(characters[last - 1])) --last;
  // Empty or all-space input stops here; otherwise characters[first] would be read past the end.
  if (first == last) return {};
  const auto begin = static_cast<std::size_t>(characters[first].data() - text.data());
  const auto end = static_cast<std::size_t>(characters[last - 1].data() + characters[last - 1].size() - text.data());
  return std::string(text.substr(begin, end - begin));
}

// Splits at the plain space character alone, so tabs and line breaks stay inside words. Runs of
// spaces, and spaces at either end, yield no empty words: " a  b " gives "a" and "b".
std::vector<std::string> splitOnSpaces(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto space = text.find(' ', start);
    const auto end = space == std::string_view::npos ? text.size() : space;
    if (end > start) words.emplace_back(text.substr(start, end - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

// Joins the half-open range [from, to) with single spaces; `to` is clamped to the number of words,
// so the default means up to the end.
std::string joinWords(const std::vector<std::string>& words, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string text;
  to = std::min(to, words.size());
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// Tokenizes the whole string on each call. Counts of separate parts cannot simply be added up, as
// a tokenizer may merge text differently once it is joined, so callers test the joined candidate.
bool fits(std::string_view text, const SentencePieceTokenizer& tokenizer, std::int64_t limit) {
  return static_cast<std::int64_t>(tokenCount(text, tokenizer)) <= limit;
}

bool isSentenceEnder(std::string_view character) { return character == "." || character == "!" || character == "?"; }

// Decides whether the period at `index` closes a sentence. `sentence` is the text since the last
// break and already includes that period, which is removed to get at the word before it. "Dr." is
// held back as an abbreviation and "J." as a single capital letter.
bool endsSentenceAtPeriod(const std::string& sentence, const std::vector<std::string_view>& characters,
                          std::size_t index, PocketTtsLanguage language) {
  auto trimmed = trimSpaces(sentence);
  if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  const auto words = splitOnSpaces(trimmed);
  const std::string lastWord = words.empty() ? std::string() : words.back();
  const auto& abbreviations =
      language == PocketTtsLanguage::french24L ? frenchAbbreviations() : englishAbbreviations();
  if (abbreviations.count(platform::text::CaseMapping::lowercased(lastWord)) != 0) return false;
  if (platform::text::Graphemes::count(lastWord) == 1 && platform::text::CaseMapping::isUppercase(lastWord)) {
    return false;
  }
  // A digit right after the period means a number such as 3.5, so the text goes on.
  if (index + 1 < characters.size() && CharacterProperties::isNumber(characters[index + 1])) return false;
  return true;
}

}  // namespace

// Entries are lower case and without the final period, because endsSentenceAtPeriod lowercases the
// word and strips the period before looking it up. An entry in any other form would never match.
const std::set<std::string, std::less<>>& englishAbbreviations() {
  static const std::set<std::string, std::less<>> words{
      "dr",  "mr",   "mrs",  "ms",  "prof", "sr",  "jr",  "st",   "vs",  "etc", "inc", "ltd",
      "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
      "cpl", "pvt",  "capt", "lt",  "col",  "maj", "cmdr", "adm", "rev", "sen", "rep"};
  return words;
}

// Used for french24L alone; every other language falls back to the English list.
const std::set<std::string, std::less<>>& frenchAbbreviations() {
  static const std::set<std::string, std::less<>> words{
      "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs",  "pr",  "prs", "me",
      "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit",  "ndlr", "nb", "p",
      "pp",  "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",   "nos"};
  return words;
}

// Maps typographic quotes to ASCII so one spelling reaches the tokenizer. It compares whole UTF-8
// sequences, which cannot match inside another character. Running it twice changes nothing
// further, which matters because both chunkText and prepareChunkText call it.
std::string normalizeChunkText(std::string_view input, PocketTtsLanguage language) {
  std::string text(input);
  replaceAll(text, "\xE2\x80\x98", "'");   // U+2018
  replaceAll(text, "\xE2\x80\x99", "'");   // U+2019
  replaceAll(text, "\xE2\x80\x9C", "\"");  // U+201C
  replaceAll(text, "\xE2\x80\x9D", "\"");  // U+201D
  if (language == PocketTtsLanguage::french24L) {
    replaceAll(text, "\xC2\xAB", "\"");      // U+00AB
    replaceAll(text, "\xC2\xBB", "\"");      // U+00BB
    // No-break spaces become plain ones, since splitOnSpaces would otherwise see the words on both
    // sides as one.
    replaceAll(text, "\xC2\xA0", " ");       // U+00A0
    replaceAll(text, "\xE2\x80\xAF", " ");   // U+202F
  }
  return text;
}

std::vector<int> tokenIds(std::string_view text, const SentencePieceTokenizer& tokenizer) {
  // The tokenizer itself leads with the word marker and marks every space.
  if (text.empty()) return {};
  return tokenizer.encode(text);
}

std::size_t tokenCount(std::string_view text, const SentencePieceTokenizer& tokenizer) {
  return tokenIds(text, tokenizer).size();
}

// Each ender stays with the sentence it closes. "Dr. Lee paid 3.50. Why?" gives "Dr. Lee paid
// 3.50." and "Why?": the first period follows an abbreviation, the second stands before a digit.
// Line breaks do not end a sentence.
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
  const auto characters = platform::text::Graphemes::split(text);
  std::vector<std::string> sentences;
  std::string current;
  auto close = [&] {
    auto trimmed = trimSpaces(current);
    if (!trimmed.empty()) sentences.push_back(std::move(trimmed));
    current.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto character = characters[i];
    current.append(character);
    if (!isSentenceEnder(character)) continue;
    if (character == "." && !endsSentenceAtPeriod(current, characters, i, language)) continue;
    close();
  }
  // Keeps trailing text that has no ender; if nothing is left, the lambda adds nothing.
  close();
  return sentences;
}

std::vector<std::string> splitClauses(std::string_view sentence) {
  const auto characters = platform::text::Graphemes::split(sentence);
  std::vector<std::string> clauses;
  std::string current;
  auto close = [&] {
    auto trimmed = trimSpaces(current);
    if (!trimmed.empty()) clauses.push_back(std::move(trimmed));
    current.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto character = characters[i];
    current.append(character);
    if (character == ";" || character == ":") {
      close();
    } else if (character == ",") {
      // A comma between two digits belongs to the number: "1,000, maybe" splits into "1,000," and
      // "maybe".
      const bool insideNumber = i > 0 && i + 1 < characters.size() && CharacterProperties::isNumber(characters[i - 1]) &&
                                CharacterProperties::isNumber(characters[i + 1]);
      if (!insideNumber) close();
    }
  }
  close();
  return clauses;
}

// Fills pieces greedily, word by word. The limit is a target, not a guarantee: a word that is too
// long by itself is kept whole, and so is a clause of one word.
std::vector<std::string> packWords(std::string_view clause, const SentencePieceTokenizer& tokenizer,
                                   std::int64_t maxTokensPerChunk) {
  const auto words = splitOnSpaces(clause);
  if (words.size() < 2) return {std::string(clause)};
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> current;
  for (const auto& word : words) {
    auto candidate = current;
    candidate.push_back(word);
    // The check for an empty `current` lets an oversized word start a piece instead of pushing an
    // empty one.
    if (!fits(joinWords(candidate), tokenizer, maxTokensPerChunk) && !current.empty()) {
      pieces.push_back(std::move(current));
      current = {word};
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  // A lone trailing word takes the previous piece's last word along, so no piece is one word.
  if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() >= 2) {
    // For example, the pieces [a b c] and [d] become [a b] and [c d].
    auto& previous = pieces[pieces.size() - 2];
    pieces.back().insert(pieces.back().begin(), previous.back());
    previous.pop_back();
  }
  std::vector<std::string> texts;
  for (const auto& piece : pieces) texts.push_back(joinWords(piece));
  return texts;
}

// Packs whole clauses while they fit and drops to packWords only for a clause that is too long by
// itself. The result is never empty.
std::vector<std::string> splitLongSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                           std::int64_t maxTokensPerChunk) {
  std::vector<std::string> pieces;
  std::string current;
  for (const auto& clause : splitClauses(sentence)) {
    const std::string candidate = current.empty() ? clause : current + " " + clause;
    if (fits(candidate, tokenizer, maxTokensPerChunk)) {
      current = candidate;
      continue;
    }
    // Flushed before the new clause is handled, so the pieces keep the order of the text.
    if (!current.empty()) pieces.push_back(current);
    if (!fits(clause, tokenizer, maxTokensPerChunk)) {
      for (auto& piece : packWords(clause, tokenizer, maxTokensPerChunk)) pieces.push_back(std::move(piece));
      // Without this, text already pushed above would be added a second time.
      current.clear();
    } else {
      current = clause;
    }
  }
  if (!current.empty()) pieces.push_back(current);
  if (pieces.empty()) pieces.emplace_back(sentence);
  return pieces;
}

// Returns at least one chunk, so callers need not handle an empty list: text that fits, including
// empty text under a limit of zero or more, comes back as a single chunk.
std::vector<TextChunk> chunkText(std::string_view input, const SentencePieceTokenizer& tokenizer,
                                 std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
  const auto text = normalizeChunkText(platform::text::trimWhitespace(input), language);
  if (fits(text, tokenizer, maxTokensPerChunk)) return {{text, false}};
  std::vector<TextChunk> pieces;
  for (const auto& sentence : splitSentences(text, language)) {
    if (fits(sentence, tokenizer, maxTokensPerChunk)) {
      pieces.push_back({sentence, false});
      continue;
    }
    // The first piece of a divided sentence is flagged false because it begins the sentence; the
    // later ones are flagged true.
    bool first = true;
    for (auto& piece : splitLongSentence(sentence, tokenizer, maxTokensPerChunk)) {
      pieces.push_back({std::move(piece), !first});
      first = false;
    }
  }
  if (pieces.empty()) return {{text, false}};
  std::vector<TextChunk> chunks;
  TextChunk current = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto joined = current.text + " " + pieces[i].text;
    // One flag governs the whole chunk in prepareChunkText, so only pieces with equal flags may
    // merge. If sentence A is followed by B split into B1, B2 and B3, A can join B1 and B2 can
    // join B3, but B1 and B2 stay apart.
    if (pieces[i].isMidSentence == current.isMidSentence && fits(joined, tokenizer, maxTokensPerChunk)) {
      current.text = joined;
    } else {
      chunks.push_back(std::move(current));
      current = pieces[i];
    }
  }
  chunks.push_back(std::move(current));
  return chunks;
}

// Returns the text to speak and the number of frames to run after the end of speech. Mid-sentence
// text only has its quotes and whitespace normalised; other text is also shaped into a sentence,
// so "hello," becomes "Hello.".
std::pair<std::string, std::int64_t> prepareChunkText(std::string_view input, bool isMidSentence,
                                                      PocketTtsLanguage language) {
  auto text = normalizeChunkText(platform::text::trimWhitespace(input), language);
  static const auto whitespaceRun = platform::text::Regex::compile("\\s+");
  std::string collapsed;
  std::size_t at = 0;
  // Copies the stretch before each whitespace run and puts one space in its place; the append
  // after the loop adds what follows the last run.
  for (const auto& match : whitespaceRun->matches(text)) {
    collapsed.append(text, at, match.whole().begin - at);
    collapsed += ' ';
    at = match.whole().end;
  }
  collapsed.append(text, at, std::string::npos);
  text = std::move(collapsed);
  if (!isMidSentence) {
    while (!text.empty() && (text.back() == ',' || text.back() == ';' || text.back() == ':')) text.pop_back();
    text = trimSpaces(text);
    const auto characters = platform::text::Graphemes::split(text);
    if (!characters.empty() && CharacterProperties::isLetter(characters.front())) {
      // The rest is cut at the old letter's byte length, since its upper-case form may have
      // another. `characters` points into the old text and must not be used after this assignment,
      // which is why the next check splits again.
      text = platform::text::CaseMapping::uppercased(characters.front()) + text.substr(characters.front().size());
    }
    if (!text.empty() && !isSentenceEnder(platform::text::Graphemes::split(text).back())) text += '.';
  }
  const auto words = splitOnSpaces(text);
  // Short texts get leading spaces and their own tail length. The padding does not affect
  // frameBudget, whose word count ignores extra spaces.
  if (!isMidSentence && static_cast<std::int64_t>(words.size()) < PocketTtsConstants::shortTextWordLimit) {
    return {std::string(static_cast<std::size_t>(PocketTtsConstants::shortTextPadding), ' ') + text,
            PocketTtsConstants::shortTextFramesAfterEos};
  }
  return {text, PocketTtsConstants::framesAfterEos};
}

// The fraction is cut off: 5 words give 7 * 12.5 = 87.5, hence 87 frames. Empty text still gets
// 25.
std::int64_t frameBudget(std::string_view chunkText) {
  const auto words = static_cast<double>(splitOnSpaces(chunkText).size());
  return static_cast<std::int64_t>((words + 2.0) * 12.5);
}

// `table` is one flat array, row after row, with embeddingDim floats per row. The output has
// exactly one vector per id, in order, because a bad id is clamped and not skipped: with 100 rows,
// 120 reads row 99 and -3 reads row 0.
std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const std::vector<float>& table) {
  constexpr std::int64_t width = PocketTtsConstants::embeddingDim;
  const auto rows = static_cast<std::int64_t>(table.size()) / width;
  std::vector<std::vector<float>> embedded;
  embedded.reserve(ids.size());
  for (int id : ids) {
    std::int64_t row = id;
    if (row < 0 || row >= rows) {
      pocketTtsTextChunkingLog().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
      // The inner max keeps the upper bound at 0 for an empty table; std::clamp is undefined when
      // the upper bound lies below the lower one.
      row = std::clamp<std::int64_t>(row, 0, std::max<std::int64_t>(rows - 1, 0));
    }
    if (rows == 0) {
      embedded.emplace_back(width, 0.0f);
      continue;
    }
    const auto* start = table.data() + row * width;
    embedded.emplace_back(start, start + width);
  }
  return embedded;
}

namespace {

// Writes latentDim floats through the raw pointer, so the shape must hold that many elements, and
// `values`, if given, must point to at least as many. A null `values` fills the array with NaN.
PocketTtsResult<platform::ml::MLMultiArrayPtr> latentArray(std::vector<std::int64_t> shape, const float* values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  if (!array) return fail(PocketTtsFailure(array.error()));
  auto* data = static_cast<float*>((*array)->dataPointer());
  for (std::int64_t i = 0; i < PocketTtsConstants::latentDim; ++i) {
    data[i] = values ? values[i] : std::numeric_limits<float>::quiet_NaN();
  }
  return std::move(array).value();
}

}  // namespace

// The length check guards the raw read in latentArray. Extra floats beyond latentDim are accepted
// and ignored.
PocketTtsResult<platform::ml::MLMultiArrayPtr> makeBosSequence(const std::vector<float>& bosEmbedding) {
  if (static_cast<std::int64_t>(bosEmbedding.size()) < PocketTtsConstants::latentDim) {
    return fail(processingFailed("bos_emb has " + std::to_string(bosEmbedding.size()) + " floats, expected 32"));
  }
  return latentArray({1, 1, PocketTtsConstants::latentDim}, bosEmbedding.data());
}

PocketTtsResult<platform::ml::MLMultiArrayPtr> makeNaNSequence() {
  return latentArray({1, 1, PocketTtsConstants::latentDim}, nullptr);
}

// Same values and check as makeBosSequence but with a single dimension; this is the form the
// synthesizer stores in generators and sessions.
PocketTtsResult<platform::ml::MLMultiArrayPtr> makeBosEmbArray(const std::vector<float>& bosEmbedding) {
  if (static_cast<std::int64_t>(bosEmbedding.size()) < PocketTtsConstants::latentDim) {
    return fail(processingFailed("bos_emb has " + std::to_string(bosEmbedding.size()) + " floats, expected 32"));
  }
  return latentArray({PocketTtsConstants::latentDim}, bosEmbedding.data());
}

}  // namespace vantrel::PocketTtsSynthesizer
