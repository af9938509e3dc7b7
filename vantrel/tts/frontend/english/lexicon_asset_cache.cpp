/*
 * Loads a JSON dictionary from words to token lists and keeps it in memory, reduced to the tokens
 * the caller allows. The load checks the document step by step, filters each of its two maps into
 * a local result and stores both together at the end. The accessors take the same mutex as the
 * load, so they see the state before or after it, not one in between.
 */
#include "vantrel/tts/frontend/english/lexicon_asset_cache.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "us_lexicon_cache.json";

// One of the file's two maps, each entry's tokens kept only where allowed.
platform::Result<LexiconAssetCache::Lexicon, std::string> filtered(const platform::json::Json& payload,
                                                                    const char* key,
                                                                    const std::set<std::string, std::less<>>& allowed) {
  const auto member = payload.find(key);
  if (member == payload.end()) return platform::fail("the key \"" + std::string(key) + "\" is missing");
  if (!member->is_object()) return platform::fail("\"" + std::string(key) + "\" is not an object");
  LexiconAssetCache::Lexicon lexicon;
  lexicon.reserve(member->size());
  for (const auto& [word, tokens] : member->items()) {
    if (!tokens.is_array()) return platform::fail("the entry \"" + word + "\" of \"" + key + "\" is not an array");
    std::vector<std::string> kept;
    for (const auto& token : tokens) {
      if (!token.is_string()) {
        return platform::fail("the entry \"" + word + "\" of \"" + key + "\" holds a value that is not a string");
      }
      // get_ref throws on a value of another type, so the string check above has to come first.
      const auto& text = token.get_ref<const std::string&>();
      // A token outside the allowed set is dropped by itself and the word keeps the rest in order:
      // with only "a" and "c" allowed, ["a", "b", "c"] becomes ["a", "c"].
      if (allowed.contains(text)) kept.push_back(text);
    }
    lexicon.emplace(word, std::move(kept));
  }
  return lexicon;
}

}  // namespace

platform::Result<void, TTSError> LexiconAssetCache::load(const fs::path& folder,
                                                          const std::set<std::string, std::less<>>& allowedTokens) {
  // Held through the file read and the parse as well, so readers wait until the load ends.
  // std::mutex is not recursive: nothing called from here on may use lexicons() or isLoaded().
  std::lock_guard lock(mutex_);
  if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return {};
  const fs::path path = folder / kFileName;
  std::error_code ec;
  // With an error code, exists does not throw but returns false, so a path that cannot be examined
  // is reported as missing too.
  if (!fs::exists(path, ec)) {
    return platform::fail(TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)"));
  }
  // An exit through this lambda also throws away what an earlier load stored, so isLoaded_ is not
  // left true over emptied maps.
  const auto failed = [&](const std::string& cause) {
    wordToPhonemes_.clear();
    caseSensitiveWordToPhonemes_.clear();
    isLoaded_ = false;
    return platform::fail(TTSError::processingFailed("Failed to load lexicon cache: " + cause));
  };
  auto bytes = platform::fs::AtomicFile::read(path);
  if (!bytes) return failed(bytes.error().description());
  auto payload = platform::json::parseDocument(*bytes);
  if (!payload) return failed(payload.error().message);
  if (!payload->is_object()) return failed("the file does not hold a JSON object");
  auto lower = filtered(*payload, "lower", allowedTokens);
  if (!lower) return failed(lower.error());
  auto caseSensitive = filtered(*payload, "caseSensitive", allowedTokens);
  if (!caseSensitive) return failed(caseSensitive.error());
  if (lower->empty()) {
    return platform::fail(TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set"));
  }
  // Counted before the move, since a moved-from map has no dependable size.
  const std::size_t entries = lower->size();
  wordToPhonemes_ = std::move(*lower);
  caseSensitiveWordToPhonemes_ = std::move(*caseSensitive);
  isLoaded_ = true;
  logger_.info("Loaded lexicon cache: " + std::to_string(entries) + " entries");
  return {};
}

std::pair<LexiconAssetCache::Lexicon, LexiconAssetCache::Lexicon> LexiconAssetCache::lexicons() {
  std::lock_guard lock(mutex_);
  return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() {
  std::lock_guard lock(mutex_);
  return isLoaded_;
}

}  // namespace vantrel
