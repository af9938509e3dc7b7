#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/logger.h"

namespace vantrel {

// Inverse text normalisation ("twenty one" -> "21") through a native library when one is
// linked into the process; without one every text passes through unchanged.
class TextNormalizer {
 public:
  // Finds an exported C symbol, or null.
  using SymbolLookup = std::function<void*(const char*)>;

  static constexpr std::array<std::string_view, 9> ambiguousSymbolWords = {
      "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};

  // Looks the functions up in the running process itself, once.
  static TextNormalizer& shared();
  explicit TextNormalizer(const SymbolLookup& lookup);

  bool isNativeAvailable() const { return isNativeAvailable_; }

  std::string normalize(std::string_view text) const;
  std::string normalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text, int maxSpanTokens) const;

  // A recogniser result with its text normalised as a sentence; when the text changes, the
  // copy drops its performance metrics.
  template <typename Result>
    requires requires(Result r) {
      r.text;
      r.performanceMetrics.reset();
    }
  Result normalize(const Result& result) const {
    std::string normalized = normalizeSentence(result.text);
    if (normalized == result.text) return result;
    Result copy = result;
    copy.text = std::move(normalized);
    copy.performanceMetrics.reset();
    return copy;
  }

  void addRule(std::string_view spoken, std::string_view written) const;
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  uint32_t ruleCount() const;
  std::optional<std::string> version() const;

  // Collapses runs of spaces (and drops leading and trailing ones) when the text holds one
  // of the spoken symbol words; otherwise the text is returned as it is.
  static std::string symbolWordPass(std::string_view text);

 private:
  using NormalizeFn = char* (*)(const char*);
  using NormalizeSpanFn = char* (*)(const char*, int32_t);
  using FreeFn = void (*)(char*);
  using AddRuleFn = void (*)(const char*, const char*);
  using RemoveRuleFn = int32_t (*)(const char*);
  using ClearRulesFn = void (*)();
  using RuleCountFn = uint32_t (*)();
  using VersionFn = const char* (*)();

  // Decodes and frees a native result; the fallback when it is null.
  std::string take(char* native, std::string fallback) const;

  platform::log::Logger logger_{"ITN", "Vantrel"};
  bool isNativeAvailable_ = false;
  NormalizeFn nemoNormalize_ = nullptr;
  NormalizeFn nemoNormalizeSentence_ = nullptr;
  NormalizeSpanFn nemoNormalizeSentenceMaxSpan_ = nullptr;
  FreeFn nemoFreeString_ = nullptr;
  AddRuleFn nemoAddRule_ = nullptr;
  RemoveRuleFn nemoRemoveRule_ = nullptr;
  ClearRulesFn nemoClearRules_ = nullptr;
  RuleCountFn nemoRuleCount_ = nullptr;
  VersionFn nemoVersion_ = nullptr;
};

}  // namespace vantrel
