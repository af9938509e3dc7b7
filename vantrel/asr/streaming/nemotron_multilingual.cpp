/*
 * Loads the settings of a multilingual streaming recogniser, picks the prompt id for a language
 * code, and turns token ids into text and a detected language. Text is made in two ways: decode
 * works on a complete id list, while the transcript grows batch by batch and keeps its state
 * between calls. Both use the tokenizer's id table and its set of language tag ids, leave tags out
 * of the text and take the language from the first tag they can look up.
 */
#include "vantrel/asr/streaming/nemotron_multilingual.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/text/case_mapping.h"
#include "platform/text/character_properties.h"
#include "platform/text/utf8.h"
#include "vantrel/asr/streaming/metadata_json.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::json::Json;

constexpr const char* kFormatError = "Invalid multilingual metadata.json format";

// Pieces between the separators, empty pieces skipped and not counted, split at most once.
std::vector<std::string> splitOnce(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Stops after one stored piece, leaving later separators in the rest: "zh-hans-cn" gives "zh"
  // and "hans-cn". "-de" and "de-" both give just "de".
  for (std::size_t i = 0; i < text.size() && pieces.size() < 1; ++i) {
    if (text[i] != separator) continue;
    if (i > start) pieces.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// "de" of the tag "<de>"; a tag of another form names itself.
std::string languageOfTag(const std::string& tag) {
  if (tag.size() >= 2 && tag.front() == '<' && tag.back() == '>') return tag.substr(1, tag.size() - 2);
  return tag;
}

// Dividing the limits keeps the test itself from overflowing; the factor must be positive. For 160
// the largest accepted value is 57646075230342348.
bool fitsProduct(std::int64_t value, std::int64_t factor) {
  return value <= std::numeric_limits<std::int64_t>::max() / factor &&
         value >= std::numeric_limits<std::int64_t>::min() / factor;
}

}  // namespace

// A field that is missing or of the wrong kind falls back to a default. Loading fails when the
// file yields no JSON object or when chunk_mel_frames is too large in either direction for the
// arithmetic that uses it.
ASRResultOf<NemotronMultilingualStreamingConfig> NemotronMultilingualStreamingConfig::load(
    const std::filesystem::path& metadataPath) {
  auto document = metadata::readObject(metadataPath, kFormatError);
  if (!document) return fail(document.error());
  const Json& json = *document;
  NemotronMultilingualStreamingConfig config;
  auto number = [&](const char* key, std::int64_t fallback) { return metadata::member(json, key).value_or(fallback); };
  config.sampleRate = number("sample_rate", 16000);
  config.melFeatures = number("mel_features", 128);
  config.chunkMelFrames = number("chunk_mel_frames", 112);
  const auto chunkMs = metadata::member(json, "chunk_ms");
  const auto totalMelFrames = metadata::member(json, "total_mel_frames");
  // The derived fallbacks and the samples per chunk must be representable.
  if (!fitsProduct(config.chunkMelFrames, 160) ||
      (!totalMelFrames && config.chunkMelFrames > std::numeric_limits<std::int64_t>::max() - 9)) {
    return fail(ASRError::processingFailed("Invalid multilingual metadata.json: chunk_mel_frames " +
                                           std::to_string(config.chunkMelFrames) + " is out of range"));
  }
  // Ten milliseconds per mel frame, so 112 frames give 1120. The product fits because the larger
  // one with 160 was checked above.
  config.chunkMs = chunkMs.value_or(config.chunkMelFrames * 10);
  config.preEncodeCache = number("pre_encode_cache", 9);
  config.totalMelFrames = totalMelFrames.value_or(config.chunkMelFrames + 9);
  // Kept optional because the blank index follows it: a file with vocab_size 5000 and no blank_idx
  // gets blank 5000, one past the ids 0 to 4999.
  const auto vocabSize = metadata::member(json, "vocab_size");
  config.vocabSize = vocabSize.value_or(13087);
  config.blankIdx = number("blank_idx", vocabSize.value_or(13087));
  config.encoderDim = number("encoder_dim", 1024);
  config.decoderHidden = number("decoder_hidden", 640);
  config.decoderLayers = number("decoder_layers", 2);
  if (auto shape = metadata::members(json, "cache_channel_shape")) config.cacheChannelShape = *shape;
  if (auto shape = metadata::members(json, "cache_time_shape")) config.cacheTimeShape = *shape;
  config.numPrompts = number("num_prompts", 128);
  config.defaultPromptId = number("default_prompt_id", 101);
  if (auto found = json.find("prompt_dictionary"); found != json.end() && found->is_object()) {
    // Filled aside and moved in when each id is whole, so {"de": 3, "fr": "x"} leaves the existing
    // dictionary untouched and not half replaced.
    std::map<std::string, std::int64_t> dictionary;
    bool whole = true;
    for (const auto& [code, value] : found->items()) {
      auto id = metadata::wholeNumber(&value);
      if (!id) {
        whole = false;
        break;
      }
      dictionary.emplace(code, *id);
    }
    if (whole) config.promptDictionary = std::move(dictionary);
  }
  if (auto ids = metadata::members(json, "lang_tag_token_ids")) {
    config.langTagTokenIds = std::set<std::int64_t>(ids->begin(), ids->end());
  }
  return config;
}

// Goes from the exact code to looser forms and takes the first hit. "de_at" is tried as "de_at",
// "de-at", "de-AT" and "de", then the default id is used. An exact key therefore wins over a
// normalised one.
std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
  if (!language || language->empty()) return defaultPromptId;
  auto lookup = [&](const std::string& code) -> std::optional<std::int64_t> {
    auto found = promptDictionary.find(code);
    if (found == promptDictionary.end()) return std::nullopt;
    return found->second;
  };
  if (auto id = lookup(*language)) return *id;
  std::string dashed = *language;
  for (char& c : dashed) {
    if (c == '_') c = '-';
  }
  if (auto id = lookup(dashed)) return *id;
  using platform::text::CaseMapping;
  const auto pieces = splitOnce(dashed, '-');
  // A code without a region, such as "DE", skips this step and is looked up as "de" below.
  if (pieces.size() == 2) {
    if (auto id = lookup(CaseMapping::lowercased(pieces[0]) + "-" + CaseMapping::uppercased(pieces[1]))) return *id;
  }
  if (!pieces.empty()) {
    if (auto id = lookup(CaseMapping::lowercased(pieces[0]))) return *id;
  }
  return defaultPromptId;
}

ASRResultOf<std::shared_ptr<const NemotronMultilingualTokenizer>> NemotronMultilingualTokenizer::load(
    const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds) {
  auto base = Tokenizer::load(vocabPath);
  if (!base) return fail(ASRFailure(base.error()));
  return std::make_shared<const NemotronMultilingualTokenizer>(*base, std::move(langTagTokenIds));
}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(std::shared_ptr<const Tokenizer> base,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

// The set is walked in ascending order, so the lowest id wins if two tokens share the text. The
// comparison is case-sensitive: "de" matches "<de>" but not "<DE>".
std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
  const std::string tag = "<" + language + ">";
  for (auto id : langTagTokenIds_) {
    if (auto text = base_->token(id); text && *text == tag) return id;
  }
  return std::nullopt;
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
  NemotronMultilingualDecoded decoded;
  const auto& tokens = base_->idToToken();
  // Sized first, as the base tokenizer does: a whole transcript is decoded at a stream's end.
  std::size_t length = 0;
  for (auto id : ids) {
    if (langTagTokenIds_.count(id)) continue;
    if (auto found = tokens.find(id); found != tokens.end()) length += found->second.size();
  }
  std::string text;
  text.reserve(length);
  for (auto id : ids) {
    const auto found = tokens.find(id);
    // Tested before the tag check, so a tag id without a table entry sets no language and a later
    // tag still can.
    if (found == tokens.end()) continue;
    if (!langTagTokenIds_.count(id)) {
      text += found->second;
    } else if (!decoded.detectedLanguage) {
      decoded.detectedLanguage = languageOfTag(found->second);
    }
  }
  std::string trimmed = Tokenizer::finishText(std::move(text));
  decoded.text.reserve(trimmed.size());
  for (char c : trimmed) {
    // Reduces a run of spaces to one, as may arise where a tag was dropped between two spaces.
    if (c == ' ' && !decoded.text.empty() && decoded.text.back() == ' ') continue;
    decoded.text += c;
  }
  return decoded;
}

// Whitespace waits in heldSpace_ until a visible character arrives, also across calls, so the text
// does not depend on how the ids are split into batches and has no trailing space. After "a", two
// word marks and "b" give "a b".
void NemotronMultilingualTranscript::append(const NemotronMultilingualTokenizer& tokenizer,
                                            std::span<const std::int64_t> ids) {
  using platform::text::CharacterProperties;
  using platform::text::Utf8;
  const auto& tokens = tokenizer.base().idToToken();
  for (auto id : ids) {
    // Counts each id received, including tags and ids without a token.
    ++tokens_;
    const auto found = tokens.find(id);
    if (found == tokens.end()) continue;
    if (tokenizer.langTagTokenIds().count(id)) {
      if (!language_) language_ = languageOfTag(found->second);
      continue;
    }
    const std::string& token = found->second;
    std::size_t length = 0;
    for (std::size_t i = 0; i < token.size(); i += length) {
      char32_t scalar = Utf8::next(token, i, length);
      if (scalar == U'\u2581') scalar = U' ';  // a word mark
      if (CharacterProperties::isHorizontalWhitespace(scalar)) {
        // None before the first character; after the last only once a character follows.
        if (!text_.empty()) Utf8::append(heldSpace_, scalar);
        continue;
      }
      // Held space exists only once text_ has a character, so back() has one to read. Spaces are
      // reduced to one here, while other whitespace, such as a tab, is copied as it is.
      for (char c : heldSpace_) {
        if (c != ' ' || text_.back() != ' ') text_ += c;
      }
      heldSpace_.clear();
      Utf8::append(text_, scalar);
    }
  }
}

// The held space must go together with the text: left behind, it would make the next append call
// back() on an empty string. Resetting the language lets the next stream's first tag set it.
void NemotronMultilingualTranscript::clear() {
  text_.clear();
  heldSpace_.clear();
  language_.reset();
  tokens_ = 0;
}

}  // namespace vantrel
