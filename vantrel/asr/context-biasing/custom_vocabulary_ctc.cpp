/*
 * Builds a vocabulary whose terms carry CTC token ids and pairs it with the models loaded for the
 * same variant. The stages run in a fixed order: model download, model load, vocabulary file,
 * tokenizer. The first one to fail ends the run with its own error wrapped unchanged, so no
 * partial vocabulary is returned.
 */
#include <utility>

#include "vantrel/asr/context-biasing/custom_vocabulary.h"

namespace vantrel {

std::string CustomVocabularyCtcLoadError::localizedDescription() const {
  struct Describe {
    std::string operator()(const ASRFailure& e) const { return e.localizedDescription(); }
    std::string operator()(const CustomVocabularyLoadError& e) const { return e.localizedDescription(); }
    std::string operator()(const CtcTokenizerError& e) const { return e.errorDescription(); }
  };
  return std::visit(Describe{}, error);
}

platform::Result<CustomVocabularyWithModels, CustomVocabularyCtcLoadError> CustomVocabularyContext::loadWithCtcTokens(
    const std::string& path, CtcModelVariant variant, const AsrModels::HubRequest& hub) {
  using platform::fail;
  auto folder = CtcModels::download(std::nullopt, variant, false, hub);
  if (!folder) return fail(CustomVocabularyCtcLoadError{std::move(folder).error()});
  auto models = CtcModels::load(*folder, variant, hub);
  if (!models) return fail(CustomVocabularyCtcLoadError{std::move(models).error()});
  auto loaded = load(path);
  if (!loaded) return fail(CustomVocabularyCtcLoadError{std::move(loaded).error()});
  // The download above was given no folder, so the tokenizer is looked up in the default one of
  // the same variant.
  auto tokenizerFolder = CtcModels::defaultCacheDirectory(variant);
  if (!tokenizerFolder) return fail(CustomVocabularyCtcLoadError{std::move(tokenizerFolder).error()});
  auto tokenizer = CtcTokenizer::load(*tokenizerFolder);
  if (!tokenizer) return fail(CustomVocabularyCtcLoadError{std::move(tokenizer).error()});

  CustomVocabularyContext vocabulary = std::move(*loaded);
  std::vector<CustomVocabularyTerm> kept;
  kept.reserve(vocabulary.terms.size());
  for (auto& term : vocabulary.terms) {
    auto ids = (*tokenizer)->encode(term.text);
    if (ids.empty()) continue;
    // Building the term anew lets the constructor derive `textLowercased`. Token ids read from the
    // file are discarded: `tokenIds` is left empty and the fresh ids become `ctcTokenIds`.
    kept.emplace_back(std::move(term.text), term.weight, std::move(term.aliases), std::nullopt, std::move(ids),
                      term.minSimilarity);
  }
  // Only the term list is replaced, so the file's alpha and thresholds carry over.
  vocabulary.terms = std::move(kept);
  return CustomVocabularyWithModels{std::move(vocabulary), std::move(*models)};
}

}  // namespace vantrel
