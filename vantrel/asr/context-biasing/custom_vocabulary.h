#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"
#include "vantrel/asr/context-biasing/ctc_models.h"
#include "vantrel/asr/context-biasing/ctc_tokenizer.h"

namespace vantrel {

// One word or phrase the transcript is to spell as given. `textLowercased` always follows
// `text`, and a present `minSimilarity` always lies in [0, 1] (NaN reads as 0).
struct CustomVocabularyTerm {
  std::string text;
  std::optional<float> weight;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<int64_t>> tokenIds;
  std::optional<std::vector<int64_t>> ctcTokenIds;
  std::optional<float> minSimilarity;
  std::string textLowercased;

  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<int64_t>> tokenIds = std::nullopt,
                                std::optional<std::vector<int64_t>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);

  static platform::Result<CustomVocabularyTerm, platform::json::DecodingError> fromJson(const platform::json::Json& json);
  // Absent optional fields are left out; `textLowercased` is never written.
  platform::json::OrderedJson toJson() const;
  bool operator==(const CustomVocabularyTerm&) const = default;
};

// The JSON document of a vocabulary file.
struct CustomVocabularyConfig {
  std::optional<float> alpha;
  std::vector<CustomVocabularyTerm> terms;
  std::optional<float> minCtcScore;
  std::optional<float> minSimilarity;
  std::optional<float> minCombinedConfidence;
  std::optional<int64_t> minTermLength;

  static platform::Result<CustomVocabularyConfig, platform::json::DecodingError> fromJson(const platform::json::Json& json);
  platform::json::OrderedJson toJson() const;
};

// Text that is not UTF-8.
struct TextDecodingError {
  std::filesystem::path path;
};

// What loading a vocabulary file ends with: the file system's, the text decoder's or the JSON
// decoder's error, as it came.
struct CustomVocabularyLoadError {
  std::variant<platform::fs::FsError, TextDecodingError, platform::json::DecodingError> error;
  std::string localizedDescription() const;
};

// What loading a vocabulary with its CTC token ids ends with: the models', the file's or the
// tokenizer's error, as it came.
struct CustomVocabularyCtcLoadError {
  std::variant<ASRFailure, CustomVocabularyLoadError, CtcTokenizerError> error;
  std::string localizedDescription() const;
};

struct CustomVocabularyContext;
struct CustomVocabularyWithModels;

// The vocabulary handed to the recognisers.
struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms;
  float alpha = 0.5f;
  float minCtcScore = -12.0f;
  float minSimilarity = 0.52f;
  float minCombinedConfidence = 0.54f;
  int64_t minTermLength = 3;

  using Loaded = platform::Result<CustomVocabularyContext, CustomVocabularyLoadError>;
  // JSON when the first byte other than space, tab, line feed or carriage return is "{",
  // plain text otherwise (an empty file included).
  static Loaded load(const std::filesystem::path& file);
  static Loaded loadJSON(const std::filesystem::path& file);
  // One term per line, "term: alias, alias"; "#" starts a comment line.
  static Loaded loadText(const std::filesystem::path& file);

  // Makes the CTC models present in the default folder and loads them, loads the file, and
  // gives every term the CTC tokenizer's ids of its text (word-start mark first); terms with
  // none are dropped. `hub` replaces the model hub's single load (tests).
  static platform::Result<CustomVocabularyWithModels, CustomVocabularyCtcLoadError> loadWithCtcTokens(
      const std::string& path, CtcModelVariant variant, const AsrModels::HubRequest& hub = {});

  // The cleaned text and the warnings, in rule order; only control characters change it.
  static std::pair<std::string, std::vector<std::string>> sanitize(std::string_view text);
};

struct CustomVocabularyWithModels {
  CustomVocabularyContext vocabulary;
  CtcModels models;
};

}  // namespace vantrel
