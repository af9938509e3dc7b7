#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/json_reading.h"
#include "vantrel/asr/context-biasing/ctc_tokenizer.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

// A letter-by-letter CTC world: ids 0 = word start, 1-26 = a-z, 27 = blank.
namespace vantrel::testing {

inline constexpr std::int64_t kLetterBlank = 27;
inline constexpr std::int64_t kLetterClasses = 28;

inline std::shared_ptr<const CtcTokenizer> letterTokenizer() {
  std::string vocab = "\"\xE2\x96\x81\": 0";
  for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(c - 'a' + 1);
  auto document = platform::json::parseDocument(R"({"model": {"type": "BPE", "vocab": {)" + vocab + R"(}, "merges": []}})");
  return std::make_shared<const CtcTokenizer>(*BpeTokenizer::fromJson(*document));
}

// The ids of a text as the tokenizer gives them, word-start mark first.
inline std::vector<std::int64_t> letterIds(const std::string& text) { return letterTokenizer()->encode(text); }

// Frames that spell `text` letter by letter (word start before every word), each symbol on
// `framesPerSymbol` frames with probability `p`, the rest of the frame on the blank.
// The word-start mark may be given its own probability.
inline CtcKeywordSpotter::LogProbs spelledFrames(const std::string& text, int framesPerSymbol = 2, float p = 0.9f,
                                                 float markP = 0.0f) {
  CtcKeywordSpotter::LogProbs rows;
  for (auto id : letterIds(text)) {
    const float q = id == 0 && markP > 0.0f ? markP : p;
    for (int k = 0; k < framesPerSymbol; ++k) {
      std::vector<float> row(kLetterClasses, -20.0f);
      row[static_cast<std::size_t>(id)] = std::log(q);
      row[kLetterBlank] = std::log(1.0f - q);
      rows.push_back(row);
    }
  }
  return rows;
}

inline CustomVocabularyTerm letterTerm(const std::string& text, std::optional<float> minSimilarity = std::nullopt,
                                       std::optional<std::vector<std::string>> aliases = std::nullopt) {
  return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, letterIds(text), minSimilarity);
}

inline VocabularyRescorer letterRescorer(std::vector<CustomVocabularyTerm> terms,
                                         VocabularyRescorer::Config config = {}) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  return VocabularyRescorer(CtcKeywordSpotter(CtcModels{}, kLetterBlank), std::move(vocabulary), letterTokenizer(),
                            config);
}

// Words one after another, `seconds` each.
inline std::vector<RescorerWordTiming> timedWords(const std::vector<std::string>& words, double seconds = 0.5) {
  std::vector<RescorerWordTiming> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    out.push_back({words[i], static_cast<double>(i) * seconds, static_cast<double>(i + 1) * seconds});
  }
  return out;
}

// Audio in which `spoken` is said (CTC frames of 40 ms) and a recogniser heard `heard`: one
// entry per spoken word, its recognised words separated by "|" and sharing the word's time.
struct Scene {
  CtcKeywordSpotter::LogProbs logProbs;
  std::vector<RescorerWordTiming> words;
  std::string text;
  double frameDuration = 0.04;
};

inline Scene scene(const std::string& spoken, const std::vector<std::string>& heard) {
  Scene out;
  out.logProbs = spelledFrames(spoken);
  std::vector<std::string> spokenWords;
  for (std::size_t at = 0; at <= spoken.size();) {
    const auto space = spoken.find(' ', at);
    const auto end = space == std::string::npos ? spoken.size() : space;
    spokenWords.push_back(spoken.substr(at, end - at));
    at = end + 1;
  }
  double frame = 0;
  for (std::size_t i = 0; i < spokenWords.size() && i < heard.size(); ++i) {
    const double frames = 2.0 * static_cast<double>(spokenWords[i].size() + 1);
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= heard[i].size();) {
      const auto bar = heard[i].find('|', at);
      const auto end = bar == std::string::npos ? heard[i].size() : bar;
      parts.push_back(heard[i].substr(at, end - at));
      at = end + 1;
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const double start = frame + frames * static_cast<double>(k) / static_cast<double>(parts.size());
      const double stop = frame + frames * static_cast<double>(k + 1) / static_cast<double>(parts.size());
      out.words.push_back({parts[k], start * out.frameDuration, stop * out.frameDuration});
      out.text += (out.text.empty() ? "" : " ") + parts[k];
    }
    frame += frames;
  }
  return out;
}

}  // namespace vantrel::testing
