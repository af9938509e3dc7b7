/*
 * Exercises the text normalizer against a fake native library handed in through a symbol lookup,
 * so no real library has to be loaded. The normalizer resolves functions by name, treats some as
 * required and falls back when optional ones are missing: from span to sentence to plain. Before a
 * native sentence call it tidies the spacing of texts that contain a symbol word such as "period"
 * or "dot". The fake tags its answers with a prefix, which shows the function that was reached.
 */
#include "vantrel/shared/text_normalizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace vantrel {
namespace {

// A stand-in native library: upper-cases, or answers null for "null".
struct FakeNative {
  // These statics outlive a test, so a test that counts frees or rules resets them first.
  static inline int frees = 0;
  static inline std::string lastSentence;
  static inline int lastSpan = 0;
  static inline std::map<std::string, std::string> rules;

  // strdup allocates with malloc, which is why release below pairs it with free.
  static char* copy(const std::string& text) { return strdup(text.c_str()); }
  static char* normalize(const char* text) {
    if (std::strcmp(text, "null") == 0) return nullptr;
    return copy("plain:" + std::string(text));
  }
  static char* sentence(const char* text) {
    lastSentence = text;
    if (std::strcmp(text, "null") == 0) return nullptr;
    return copy("sentence:" + std::string(text));
  }
  static char* span(const char* text, int32_t maxSpan) {
    lastSpan = maxSpan;
    return copy("span:" + std::string(text));
  }
  static void release(char* text) {
    ++frees;
    std::free(text);
  }
  static void addRule(const char* a, const char* b) { rules[a] = b; }
  // erase returns 0 or 1, which the normalizer reports as false or true.
  static int32_t removeRule(const char* a) { return static_cast<int32_t>(rules.erase(a)); }
  static void clearRules() { rules.clear(); }
  static uint32_t ruleCount() { return static_cast<uint32_t>(rules.size()); }
  // A literal, not a heap copy, so it must not go through release.
  static const char* version() { return "9.1"; }
};

TextNormalizer::SymbolLookup lookupOf(std::map<std::string, void*> symbols) {
  // The map is captured by value, so the lookup stays valid after the argument is gone. An unknown
  // name yields null, as dlsym does.
  return [symbols](const char* name) -> void* {
    auto found = symbols.find(name);
    return found == symbols.end() ? nullptr : found->second;
  };
}

std::map<std::string, void*> requiredSymbols() {
  return {{"nemo_normalize", reinterpret_cast<void*>(&FakeNative::normalize)},
          {"nemo_free_string", reinterpret_cast<void*>(&FakeNative::release)},
          {"nemo_version", reinterpret_cast<void*>(&FakeNative::version)}};
}

// A local result type: normalize accepts it although the normalizer's header can't know it.
struct Recognised {
  std::string text;
  float confidence = 0;
  std::optional<int> performanceMetrics;
};

TEST(TextNormalizer, WithoutNativeFunctionsEverythingPassesThrough) {
  const TextNormalizer& normalizer = TextNormalizer::shared();
  EXPECT_FALSE(normalizer.isNativeAvailable());
  // Even the spacing stays as it was: the symbol word pass is skipped when there is no native
  // library.
  EXPECT_EQ(normalizer.normalizeSentence("one  period   two "), "one  period   two ");
  EXPECT_EQ(normalizer.normalize("twenty one"), "twenty one");
  EXPECT_EQ(normalizer.normalizeSentence("a  b", 3), "a  b");
  EXPECT_EQ(normalizer.version(), std::nullopt);
  EXPECT_FALSE(normalizer.removeRule("x"));
  EXPECT_EQ(normalizer.ruleCount(), 0u);
  // Rule calls without a library are harmless no-ops.
  normalizer.addRule("a", "b");
  normalizer.clearRules();
  Recognised result{"twenty one", 0.9f, 7};
  auto same = normalizer.normalize(result);
  // The text didn't change, so the metrics survive.
  EXPECT_EQ(same.performanceMetrics, 7);

  auto partial = requiredSymbols();
  // One required function missing is enough to make the whole library unavailable.
  partial.erase("nemo_version");
  EXPECT_FALSE(TextNormalizer(lookupOf(partial)).isNativeAvailable());
}

TEST(TextNormalizer, SentenceFallsBackToThePlainFunction) {
  TextNormalizer normalizer(lookupOf(requiredSymbols()));
  ASSERT_TRUE(normalizer.isNativeAvailable());
  // "Period" matches regardless of case, so the double space collapses before the native call; the
  // next text has no symbol word and keeps its own.
  EXPECT_EQ(normalizer.normalizeSentence("Period  here"), "plain:Period here");
  EXPECT_EQ(normalizer.normalizeSentence("no  words"), "plain:no  words");
  // With neither span nor sentence function, a span request ends at the plain one.
  EXPECT_EQ(normalizer.normalizeSentence("x  dot", 4), "plain:x dot");
  EXPECT_EQ(normalizer.version(), "9.1");
}

TEST(TextNormalizer, NullResultKeepsThePrePassedTextAndFreesNothing) {
  auto symbols = requiredSymbols();
  symbols["nemo_normalize_sentence"] = reinterpret_cast<void*>(&FakeNative::sentence);
  TextNormalizer normalizer(lookupOf(symbols));
  FakeNative::frees = 0;
  EXPECT_EQ(normalizer.normalizeSentence("null"), "null");
  EXPECT_EQ(normalizer.normalize("null"), "null");
  // A null answer owns no memory, so release must not be called for it.
  EXPECT_EQ(FakeNative::frees, 0);
  EXPECT_EQ(normalizer.normalizeSentence(" a  slash b "), "sentence:a slash b");
  // One non-null answer, one release: the normalizer copies the text and hands the buffer back.
  EXPECT_EQ(FakeNative::frees, 1);
  // Without the span function the sentence function serves.
  EXPECT_EQ(normalizer.normalizeSentence("a  b", 5), "sentence:a  b");
}

TEST(TextNormalizer, SpanAndRulesReachTheNativeLibrary) {
  auto symbols = requiredSymbols();
  symbols["nemo_normalize_sentence_with_max_span"] = reinterpret_cast<void*>(&FakeNative::span);
  symbols["nemo_add_rule"] = reinterpret_cast<void*>(&FakeNative::addRule);
  symbols["nemo_remove_rule"] = reinterpret_cast<void*>(&FakeNative::removeRule);
  symbols["nemo_clear_rules"] = reinterpret_cast<void*>(&FakeNative::clearRules);
  symbols["nemo_rule_count"] = reinterpret_cast<void*>(&FakeNative::ruleCount);
  TextNormalizer normalizer(lookupOf(symbols));
  EXPECT_EQ(normalizer.normalizeSentence("PLUS  one", 6), "span:PLUS one");
  EXPECT_EQ(FakeNative::lastSpan, 6);
  // Empties what the fake may still hold, so the count of 1 below is exact.
  normalizer.clearRules();
  normalizer.addRule("gee pee you", "GPU");
  EXPECT_EQ(FakeNative::rules["gee pee you"], "GPU");
  EXPECT_EQ(normalizer.ruleCount(), 1u);
  EXPECT_TRUE(normalizer.removeRule("gee pee you"));
  EXPECT_FALSE(normalizer.removeRule("gee pee you"));
  EXPECT_EQ(normalizer.ruleCount(), 0u);
}

TEST(TextNormalizer, ResultLosesItsMetricsOnlyWhenTheTextChanges) {
  TextNormalizer normalizer(lookupOf(requiredSymbols()));
  Recognised result{"twenty one", 0.5f, 3};
  auto changed = normalizer.normalize(result);
  EXPECT_EQ(changed.text, "plain:twenty one");
  EXPECT_EQ(changed.confidence, 0.5f);
  // The metrics described the old text; the confidence is kept.
  EXPECT_FALSE(changed.performanceMetrics);
}

TEST(TextNormalizer, SymbolWordPass) {
  EXPECT_EQ(TextNormalizer::symbolWordPass("  end  PERIOD  "), "end PERIOD");
  // "symbol" is itself no symbol word, so the text comes back untouched.
  EXPECT_EQ(TextNormalizer::symbolWordPass("no  symbol  here"), "no  symbol  here");
  // Words are split at spaces, not tabs, so "dot" isn't seen as a word of its own here.
  EXPECT_EQ(TextNormalizer::symbolWordPass("a\tdot"), "a\tdot");
  EXPECT_EQ(TextNormalizer::symbolWordPass(""), "");
}

}  // namespace
}  // namespace vantrel
