#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/shared/tts_error.h"

namespace vantrel {

// The English pronunciation dictionary of one synthesizer, read from
// "us_lexicon_cache.json" and cut down to the phoneme tokens that synthesizer can say.
// One call runs at a time.
class LexiconAssetCache {
 public:
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

  // Reads the file once: while loaded with case-sensitive entries, later loads do nothing.
  platform::Result<void, TTSError> load(const std::filesystem::path& folder,
                                        const std::set<std::string, std::less<>>& allowedTokens);
  // (wordToPhonemes, caseSensitiveWordToPhonemes), a snapshot.
  std::pair<Lexicon, Lexicon> lexicons();
  bool isLoaded();

 private:
  std::mutex mutex_;
  AppLogger logger_{"LexiconAssetCache"};
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace vantrel
