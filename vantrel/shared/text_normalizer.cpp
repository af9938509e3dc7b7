/*
 * Binds a set of C functions by name when constructed and forwards text to them, copying each
 * returned string before giving it back to the library. The required functions are bound together
 * or not at all, while each optional one may be missing and has its own fallback. Sentence calls
 * first go through the symbol-word pass, then the most specific function bound. The methods are
 * const and change no member, but rules added through them are handed to the library, not kept
 * here.
 */
#include "vantrel/shared/text_normalizer.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace vantrel {
namespace {

template <typename Fn>
Fn symbol(const TextNormalizer::SymbolLookup& lookup, const char* name) {
  return reinterpret_cast<Fn>(lookup(name));
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
  // Allocated once and never deleted, so code running during process exit can still use it.
  static TextNormalizer* normalizer = new TextNormalizer([](const char* name) -> void* {
    // The process's own handle: stays open for the life of the process.
    static void* self = dlopen(nullptr, RTLD_NOW);
    return self != nullptr ? dlsym(self, name) : nullptr;
  });
  return *normalizer;
}

TextNormalizer::TextNormalizer(const SymbolLookup& lookup) {
  auto normalize = symbol<NormalizeFn>(lookup, "nemo_normalize");
  auto freeString = symbol<FreeFn>(lookup, "nemo_free_string");
  auto version = symbol<VersionFn>(lookup, "nemo_version");
  // Tested before any member is set: with one of the three missing, every pointer stays null, so
  // the rule calls do nothing too.
  if (normalize == nullptr || freeString == nullptr || version == nullptr) return;
  nemoNormalize_ = normalize;
  nemoFreeString_ = freeString;
  nemoVersion_ = version;
  nemoNormalizeSentence_ = symbol<NormalizeFn>(lookup, "nemo_normalize_sentence");
  nemoNormalizeSentenceMaxSpan_ = symbol<NormalizeSpanFn>(lookup, "nemo_normalize_sentence_with_max_span");
  nemoAddRule_ = symbol<AddRuleFn>(lookup, "nemo_add_rule");
  nemoRemoveRule_ = symbol<RemoveRuleFn>(lookup, "nemo_remove_rule");
  nemoClearRules_ = symbol<ClearRulesFn>(lookup, "nemo_clear_rules");
  nemoRuleCount_ = symbol<RuleCountFn>(lookup, "nemo_rule_count");
  isNativeAvailable_ = true;
}

std::string TextNormalizer::take(char* native, std::string fallback) const {
  if (native == nullptr) return fallback;
  std::string out(native);
  // Only after the copy above, since the text is unreadable once freed.
  nemoFreeString_(native);
  return out;
}

std::string TextNormalizer::normalize(std::string_view text) const {
  std::string input(text);
  if (!isNativeAvailable_ || nemoNormalize_ == nullptr || nemoFreeString_ == nullptr) return input;
  return take(nemoNormalize_(input.c_str()), input);
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
  if (!isNativeAvailable_) return std::string(text);
  std::string passed = symbolWordPass(text);
  // Without the sentence function the whole text goes through the plain one, already collapsed.
  if (nemoNormalizeSentence_ == nullptr) return normalize(passed);
  return take(nemoNormalizeSentence_(passed.c_str()), passed);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, int maxSpanTokens) const {
  if (!isNativeAvailable_) return std::string(text);
  // The span limit is dropped here. The raw text is passed on because the other overload runs the
  // symbol-word pass itself.
  if (nemoNormalizeSentenceMaxSpan_ == nullptr) return normalizeSentence(text);
  std::string passed = symbolWordPass(text);
  return take(nemoNormalizeSentenceMaxSpan_(passed.c_str(), maxSpanTokens), passed);
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  if (nemoAddRule_ == nullptr) return;
  // A view need not end in a null byte, so each is copied; the temporaries live until the call
  // returns.
  nemoAddRule_(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
  if (nemoRemoveRule_ == nullptr) return false;
  return nemoRemoveRule_(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const {
  if (nemoClearRules_ != nullptr) nemoClearRules_();
}

uint32_t TextNormalizer::ruleCount() const { return nemoRuleCount_ != nullptr ? nemoRuleCount_() : 0; }

std::optional<std::string> TextNormalizer::version() const {
  if (!isNativeAvailable_ || nemoVersion_ == nullptr) return std::nullopt;
  const char* text = nemoVersion_();
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::string TextNormalizer::symbolWordPass(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Only the space character splits, so a tab or newline stays inside its piece. Empty pieces are
  // skipped: " two  dot five " gives "two", "dot", "five" and is rejoined as "two dot five".
  while (start <= text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    if (space > start) pieces.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  bool hasSymbolWord = std::any_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
    std::string lower = asciiLower(piece);
    // The whole piece has to match, ignoring ASCII case: "Dot" counts, "dot," does not.
    return std::find(ambiguousSymbolWords.begin(), ambiguousSymbolWords.end(), lower) != ambiguousSymbolWords.end();
  });
  if (!hasSymbolWord) return std::string(text);
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(pieces[i]);
  }
  return joined;
}

}  // namespace vantrel
