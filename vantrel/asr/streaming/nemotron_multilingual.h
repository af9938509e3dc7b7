#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/streaming/tokenizer.h"

namespace vantrel {

// Geometry and language prompts of the multilingual Nemotron streaming model, from its
// metadata.json or the defaults. Immutable once built.
struct NemotronMultilingualStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 112;
  std::int64_t chunkMs = 1120;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 121;
  std::int64_t vocabSize = 13087;
  std::int64_t blankIdx = 13087;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
  std::int64_t numPrompts = 128;
  std::int64_t defaultPromptId = 101;
  std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
  std::set<std::int64_t> langTagTokenIds;

  // A value whose derived quantities (chunk_ms, total_mel_frames, samples per chunk) would
  // overflow is refused rather than wrapped.
  static ASRResultOf<NemotronMultilingualStreamingConfig> load(const std::filesystem::path& metadataPath);

  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
  std::int64_t promptId(const std::optional<std::string>& language) const;
};

struct NemotronMultilingualDecoded {
  std::string text;
  std::optional<std::string> detectedLanguage;
  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// Decodes like Tokenizer, without the language-tag tokens; the first tag names the language.
class NemotronMultilingualTokenizer {
 public:
  static ASRResultOf<std::shared_ptr<const NemotronMultilingualTokenizer>> load(const std::filesystem::path& vocabPath,
                                                                              std::set<std::int64_t> langTagTokenIds);
  NemotronMultilingualTokenizer(std::shared_ptr<const Tokenizer> base, std::set<std::int64_t> langTagTokenIds);

  NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> token(std::int64_t id) const { return base_->token(id); }
  // The tag id whose text is exactly "<code>".
  std::optional<std::int64_t> langTagTokenId(const std::string& language) const;

  const Tokenizer& base() const { return *base_; }
  const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

 private:
  std::shared_ptr<const Tokenizer> base_;
  std::set<std::int64_t> langTagTokenIds_;
};

// A transcript decoded as its tokens arrive: each token is decoded once, and `text()` is at
// every point what `NemotronMultilingualTokenizer::decode` gives for all the tokens so far.
// White space after the last character is withheld until a later character keeps it (or the
// end trims it), and a run of spaces is cut to one across token boundaries. Token texts are
// whole characters (the vocabulary is JSON text), so no character spans two tokens. The kept
// text is reused: appending costs no allocation once it has grown.
class NemotronMultilingualTranscript {
 public:
  void append(const NemotronMultilingualTokenizer& tokenizer, std::span<const std::int64_t> ids);
  void clear();

  const std::string& text() const { return text_; }
  const std::optional<std::string>& detectedLanguage() const { return language_; }
  // Tokens appended since the last clear, language tags and ids without text included.
  std::size_t tokenCount() const { return tokens_; }

 private:
  std::string text_;
  std::string heldSpace_;
  std::optional<std::string> language_;
  std::size_t tokens_ = 0;
};

}  // namespace vantrel
