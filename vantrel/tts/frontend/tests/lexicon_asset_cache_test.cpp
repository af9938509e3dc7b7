/*
 * Checks how LexiconAssetCache reads us_lexicon_cache.json from a folder, filters the token lists
 * by an allowed set, and decides whether to read again. Each test writes its JSON into folders of
 * a temporary root and loads them into a cache. Outcomes are compared as text, so a mismatch
 * prints the error. The last test covers which failures keep the lexicon loaded before and which
 * clear it.
 */
#include "vantrel/tts/frontend/english/lexicon_asset_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using Lexicon = LexiconAssetCache::Lexicon;
using Tokens = std::set<std::string, std::less<>>;

class LexiconAssetCacheTest : public ::testing::Test {
 protected:
  // Returns the folder and not the file, because load is given the folder and looks for the file
  // name itself.
  fs::path folder(const std::string& name, const std::string& json) {
    const fs::path path = root_.path() / name;
    fs::create_directories(path);
    std::ofstream(path / "us_lexicon_cache.json") << json;
    return path;
  }
  // Success becomes the word "success", so one comparison covers both outcomes.
  std::string failure(const platform::Result<void, TTSError>& result) {
    return result ? std::string("success") : result.error().errorDescription();
  }

  TemporaryDirectory root_;
  std::shared_ptr<platform::log::CaptureSink> log_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scopedLog_{log_};
  LexiconAssetCache cache_;
};

const char* const kLexicon = R"({
  "lower": {"cat": ["k", "a", "t"], "axa": ["a", "x", "a"], "xx": ["x"]},
  "caseSensitive": {"US": ["j", "u", "x", "e", "s"]},
  "comment": "ignored"
})";

// Filtering removes single tokens and keeps the order of the rest: "axa" loses its "x" and becomes
// "a", "a". An entry left with no tokens, such as "xx", stays in the lexicon. The logged count of
// 3 covers the lower entries and not "US".
TEST_F(LexiconAssetCacheTest, KeepsOnlyAllowedTokensAndEveryEntry) {
  ASSERT_EQ(failure(cache_.load(folder("a", kLexicon), Tokens{"a", "k", "t", "u", "s"})), "success");
  const auto [lower, caseSensitive] = cache_.lexicons();
  EXPECT_EQ(lower, (Lexicon{{"cat", {"k", "a", "t"}}, {"axa", {"a", "a"}}, {"xx", {}}}));
  EXPECT_EQ(caseSensitive, (Lexicon{{"US", {"u", "s"}}}));
  EXPECT_TRUE(cache_.isLoaded());
  EXPECT_TRUE(log_->contains("Loaded lexicon cache: 3 entries"));
}

// An empty set allows no token; it does not switch the filter off. The load still succeeds,
// because the entries themselves remain.
TEST_F(LexiconAssetCacheTest, AnEmptyAllowedSetLeavesEveryListEmpty) {
  ASSERT_EQ(failure(cache_.load(folder("a", kLexicon), Tokens{})), "success");
  EXPECT_EQ(cache_.lexicons().first, (Lexicon{{"cat", {}}, {"axa", {}}, {"xx", {}}}));
}

TEST_F(LexiconAssetCacheTest, ALoadedLexiconWithCaseSensitiveEntriesIsNotReadAgain) {
  ASSERT_EQ(failure(cache_.load(folder("a", kLexicon), Tokens{"a"})), "success");
  const auto other = folder("b", R"({"lower": {"dog": ["d"]}, "caseSensitive": {}})");
  // This load succeeds without reading the other folder, so neither its entries nor the new
  // allowed set take effect, and "cat" is still there.
  ASSERT_EQ(failure(cache_.load(other, Tokens{"d"})), "success");
  EXPECT_TRUE(cache_.lexicons().first.contains("cat"));

  // Without case-sensitive entries the file is read and filtered again on every load.
  LexiconAssetCache second;
  ASSERT_EQ(failure(second.load(other, Tokens{"d"})), "success");
  ASSERT_EQ(failure(second.load(folder("a", kLexicon), Tokens{"a"})), "success");
  EXPECT_TRUE(second.lexicons().first.contains("cat"));
  EXPECT_FALSE(second.lexicons().first.contains("dog"));
}

TEST_F(LexiconAssetCacheTest, FailuresAndWhatTheyLeaveBehind) {
  // An ASSERT macro needs a function returning void, which this lambda is; a failure in it leaves
  // the lambda and not the test.
  const auto loadedFirst = [&](LexiconAssetCache& cache) {
    // Empty case-sensitive entries, so that the next load reads its file.
    ASSERT_EQ(failure(cache.load(folder("good", R"({"lower": {"cat": ["k"]}, "caseSensitive": {}})"), Tokens{"k"})),
              "success");
  };
  // An absent file or an empty "lower" map keeps the earlier lexicon, the latter even though "US"
  // has an allowed token. A file whose content cannot be read as a lexicon clears it, so isLoaded
  // turns false.
  const struct {
    const char* name;
    std::optional<std::string> json;
    std::string description;
    bool keepsLexicon;
  } cases[] = {
      {"file absent", std::nullopt, "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)", true},
      {"empty lower", R"({"lower": {}, "caseSensitive": {"US": ["u"]}})",
       "Processing failed: us_lexicon_cache.json had no entries within the allowed token set", true},
      {"no caseSensitive", R"({"lower": {"cat": ["k"]}})",
       "Processing failed: Failed to load lexicon cache: the key \"caseSensitive\" is missing", false},
      {"tokens not strings", R"({"lower": {"cat": [1]}, "caseSensitive": {}})",
       "Processing failed: Failed to load lexicon cache: the entry \"cat\" of \"lower\" holds a value that is not a "
       "string",
       false},
      {"entry not an array", R"({"lower": {"cat": "k"}, "caseSensitive": {}})",
       "Processing failed: Failed to load lexicon cache: the entry \"cat\" of \"lower\" is not an array", false},
  };
  // Each case starts from a new cache holding "cat", so the outcome of one failure cannot affect
  // the next.
  for (const auto& c : cases) {
    LexiconAssetCache cache;
    loadedFirst(cache);
    // The folder "nowhere" is never created, which gives the case of the absent file.
    const fs::path path = c.json ? folder(c.name, *c.json) : root_.path() / "nowhere";
    EXPECT_EQ(failure(cache.load(path, Tokens{"k", "u"})), c.description) << c.name;
    EXPECT_EQ(cache.isLoaded(), c.keepsLexicon) << c.name;
    EXPECT_EQ(cache.lexicons().first.contains("cat"), c.keepsLexicon) << c.name;
  }

  LexiconAssetCache malformed;
  loadedFirst(malformed);
  const auto result = malformed.load(folder("malformed", "{ \"lower\": "), Tokens{});
  ASSERT_FALSE(result.hasValue());
  // Only the start of the description is compared, as the rest depends on how the JSON error is
  // worded.
  EXPECT_TRUE(result.error().errorDescription().starts_with("Processing failed: Failed to load lexicon cache: "));
  EXPECT_FALSE(malformed.isLoaded());
}

}  // namespace
}  // namespace vantrel
