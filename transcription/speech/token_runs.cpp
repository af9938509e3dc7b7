#include "transcription/speech/token_runs.h"

#include <string_view>

#include "platform/core/trim.h"

namespace ostrel {

namespace {

using platform::speech::AttributedText;
using platform::speech::TimeRange;

// The SentencePiece mark that opens a word.
constexpr std::string_view kWordMarker = "\xE2\x96\x81";

std::string withoutMarker(std::string text) {
  for (auto at = text.find(kWordMarker); at != std::string::npos; at = text.find(kWordMarker, at)) {
    text.replace(at, kWordMarker.size(), " ");
  }
  return text;
}

}  // namespace

std::vector<AttributedText::Run> runsFromTokens(const std::vector<TokenRunInput>& tokens, bool perWord,
                                                const std::vector<double>& pauses) {
  std::vector<AttributedText::Run> runs;
  if (!perWord) {
    // A word mark is a space, as in the tokenizer's own text ("今日は Google"), but not before
    // the utterance's first run.
    for (const auto& t : tokens) {
      if (t.token == "<blank>" || t.token == "<pad>") continue;
      std::string text = withoutMarker(t.token);
      if (runs.empty()) text.erase(0, text.find_first_not_of(' '));
      if (text.empty()) continue;
      runs.push_back({text, TimeRange{t.start, std::max(0.0, t.end - t.start)}, t.confidence});
    }
    return runs;
  }
  struct Word {
    std::string text;
    double start = 0;
    double end = 0;
    double confidenceSum = 0;
    int count = 0;
  };
  std::vector<Word> words;
  auto pause = pauses.begin();
  for (const auto& t : tokens) {
    if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
    bool opens = t.token.starts_with(kWordMarker) || t.token.starts_with(" ");
    // The first token past a pause opens a word, whatever its spelling.
    while (pause != pauses.end() && *pause <= t.start) {
      opens = true;
      ++pause;
    }
    if (opens || words.empty()) words.push_back({{}, t.start, t.end, 0, 0});
    auto& word = words.back();
    word.text += withoutMarker(t.token);
    word.end = t.end;
    word.confidenceSum += t.confidence;
    ++word.count;
  }
  for (const auto& word : words) {
    std::string text(platform::trimmed(word.text, platform::kSpacesAndTabs));
    if (text.empty()) continue;
    if (!runs.empty()) text = " " + text;
    runs.push_back({text, TimeRange{word.start, std::max(0.0, word.end - word.start)},
                    word.confidenceSum / double(word.count)});
  }
  return runs;
}

}  // namespace ostrel
