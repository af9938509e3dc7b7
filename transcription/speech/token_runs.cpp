#include "transcription/speech/token_runs.h"

#include <algorithm>
#include <string_view>

#include "platform/core/trim.h"

namespace ostrel {

namespace {

using platform::speech::AttributedText;
using platform::speech::TimeRange;

// The SentencePiece mark that opens a word.
constexpr std::string_view kWordMarker = "\xE2\x96\x81";

// The scalar a UTF-8 text begins (ends) with; 0 when it is empty.
char32_t firstScalar(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const int length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 1;
  if (length == 1 || std::size_t(length) > text.size()) return lead;
  char32_t scalar = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[std::size_t(k)]) & 0x3F);
  return scalar;
}

char32_t lastScalar(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) --at;
  return at == 0 ? firstScalar(text) : firstScalar(text.substr(at - 1));
}

// Kana, ideographs and the full-width forms and punctuation of Japanese text, which sets no
// space between its characters.
bool isJapanese(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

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
      const std::size_t spoken = std::min(text.find_first_not_of(' '), text.size());
      // The tokenizer's space between two Japanese characters is none in the text; between Latin
      // words it stays.
      if (runs.empty() || (spoken > 0 && isJapanese(lastScalar(runs.back().text)) &&
                           isJapanese(firstScalar(std::string_view(text).substr(spoken))))) {
        text.erase(0, spoken);
      }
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
