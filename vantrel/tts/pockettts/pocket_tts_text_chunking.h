#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "vantrel/tts/frontend/sentencepiece/sentence_piece_tokenizer.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_language.h"

namespace vantrel::PocketTtsSynthesizer {

// One generation pass of a text: whole sentences, or a piece of a sentence that had to be
// cut (isMidSentence for the second piece on).
struct TextChunk {
  std::string text;
  bool isMidSentence = false;
  bool operator==(const TextChunk&) const = default;
};

// Lower-case words whose following period ends no sentence.
const std::set<std::string, std::less<>>& englishAbbreviations();
const std::set<std::string, std::less<>>& frenchAbbreviations();

// Curly quotes to straight ones; for French also guillemets and no-break spaces.
std::string normalizeChunkText(std::string_view text, PocketTtsLanguage language);
// The ids of "▁" + the text with every space as "▁"; none for an empty text.
std::vector<int> tokenIds(std::string_view text, const SentencePieceTokenizer& tokenizer);
std::size_t tokenCount(std::string_view text, const SentencePieceTokenizer& tokenizer);

std::vector<TextChunk> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                 std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitLongSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                           std::int64_t maxTokensPerChunk);
std::vector<std::string> splitClauses(std::string_view sentence);
std::vector<std::string> packWords(std::string_view clause, const SentencePieceTokenizer& tokenizer,
                                   std::int64_t maxTokensPerChunk);

// The text the model reads and the frames kept after end of speech (3 for a short chunk).
std::pair<std::string, std::int64_t> prepareChunkText(std::string_view text, bool isMidSentence,
                                                      PocketTtsLanguage language);
// (words + 2) x 12.5 frames at most.
std::int64_t frameBudget(std::string_view chunkText);
// One 1024-value row per id; ids outside the table are clamped with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const std::vector<float>& table);

PocketTtsResult<platform::ml::MLMultiArrayPtr> makeBosSequence(const std::vector<float>& bosEmbedding);
PocketTtsResult<platform::ml::MLMultiArrayPtr> makeNaNSequence();
PocketTtsResult<platform::ml::MLMultiArrayPtr> makeBosEmbArray(const std::vector<float>& bosEmbedding);

}  // namespace vantrel::PocketTtsSynthesizer
