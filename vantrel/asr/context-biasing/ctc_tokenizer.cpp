/*
 * Wraps a BPE tokenizer read from a model folder and gives vocabulary terms as CTC token ids. load
 * checks for the tokenizer file, then builds the wrapper, and loadFromModelCache does the same for
 * the default 110M folder. Each failure is returned as a CtcTokenizerError, which describes itself
 * from its kind.
 */
#include "vantrel/asr/context-biasing/ctc_tokenizer.h"

#include <system_error>

#include "platform/core/standard_paths.h"

namespace vantrel {

std::string CtcTokenizerError::errorDescription() const {
  switch (kind) {
    case Case::tokenizerNotFound: return "tokenizer.json not found at " + folder.string();
    case Case::missingFile: return "Missing required file '" + fileName + "' in " + folder.string();
    case Case::initializationFailed:
      // The underlying error may be null, in which case the message ends after the colon.
      return "Failed to initialize HuggingFace tokenizer: " + (underlying ? underlying->localizedDescription() : "");
    case Case::applicationSupportNotFound: return "Application Support directory not found";
  }
  return {};
}

platform::Result<std::shared_ptr<const CtcTokenizer>, CtcTokenizerError> CtcTokenizer::load(
    const std::filesystem::path& folder) {
  std::error_code ignored;
  // A missing file gets its own error kind, apart from a file that is there but can't be loaded.
  if (!std::filesystem::exists(folder / BpeTokenizer::kFileName, ignored)) {
    return platform::fail(CtcTokenizerError{CtcTokenizerError::Case::tokenizerNotFound, folder, {}, nullptr});
  }
  auto tokenizer = BpeTokenizer::load(folder);
  if (!tokenizer) {
    return platform::fail(CtcTokenizerError{CtcTokenizerError::Case::initializationFailed, folder, {},
                                            std::make_shared<const BpeTokenizerLoadError>(std::move(tokenizer).error())});
  }
  return std::make_shared<const CtcTokenizer>(std::move(*tokenizer));
}

// Builds the path without checking that it exists; load reports a folder with no tokenizer.
platform::Result<std::filesystem::path, CtcTokenizerError> CtcTokenizer::defaultModelDirectory() {
  const auto support = platform::StandardPaths::applicationSupport();
  if (support.empty()) {
    return platform::fail(CtcTokenizerError{CtcTokenizerError::Case::applicationSupportNotFound, {}, {}, nullptr});
  }
  return support / "Vantrel" / "Models" / "parakeet-ctc-110m-coreml";
}

platform::Result<std::shared_ptr<const CtcTokenizer>, CtcTokenizerError> CtcTokenizer::loadFromModelCache() {
  auto folder = defaultModelDirectory();
  if (!folder) return platform::fail(std::move(folder).error());
  return load(*folder);
}

std::vector<std::vector<int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
  auto marked = encode(text);
  auto plain = encodeWithoutPrefix(text);
  // Equal encodings are returned once, so the result holds one or two lists, never none.
  if (marked == plain) return {std::move(marked)};
  return {std::move(marked), std::move(plain)};
}

}  // namespace vantrel
