// Rescoring one 15 s window (188 CTC frames of 1025 classes, 40 words) against 1,000 vocabulary
// terms with the term-centric pass, and loading an ARPA model of 100,000 n-grams.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "platform/json/json_reading.h"
#include "vantrel/asr/context-biasing/arpa_language_model.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr std::int64_t kHeadClasses = 1025;
// The blank is the last class, so token ids can index a row directly.
constexpr std::int64_t kHeadBlank = 1024;

// Both length limits are inclusive. The letters stay within a to z, all of which the tokenizer
// built below knows.
std::string randomWord(std::mt19937& random, int shortest, int longest) {
  std::uniform_int_distribution<int> length(shortest, longest);
  std::uniform_int_distribution<int> letter(0, 25);
  std::string word;
  for (int i = length(random); i > 0; --i) word += static_cast<char>('a' + letter(random));
  return word;
}

struct Window {
  VocabularyRescorer rescorer;
  CtcKeywordSpotter::LogProbs logProbs;
  std::vector<RescorerWordTiming> words;
  std::string text;
};

// Builds the whole input from one seeded generator, so runs compare like with like; adding or
// moving a random draw changes everything drawn after it.
Window window() {
  std::mt19937 random(11);
  // Letters as tokens 1-26, the word start 0.
  std::string vocab = "\"\xE2\x96\x81\": 0";
  for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(c - 'a' + 1);
  // The merge list is empty, so no rule joins letters and words stay split into single-letter
  // tokens.
  auto document = platform::json::parseDocument(R"({"model": {"type": "BPE", "vocab": {)" + vocab + R"(}, "merges": []}})");
  auto tokenizer = std::make_shared<const CtcTokenizer>(*BpeTokenizer::fromJson(*document));

  CustomVocabularyContext vocabulary;
  for (int i = 0; i < 1000; ++i) {
    std::string text = randomWord(random, 5, 12);
    // Gives 100 of the 1000 terms a second word.
    if (i % 10 == 0) text += " " + randomWord(random, 3, 8);  // some phrases
    vocabulary.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer->encode(text));
  }
  Window w{VocabularyRescorer(CtcKeywordSpotter(CtcModels{}, kHeadBlank), vocabulary, tokenizer), {}, {}, {}};
  // Peaky rows: mostly blank, a random token now and then.
  std::uniform_int_distribution<int> token(0, 26);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int t = 0; t < 188; ++t) {
    std::vector<float> row(kHeadClasses);
    for (auto& x : row) x = noise(random) - 8.0f;
    // One class per row is raised to 6 over noise around -8. Rows 0, 3, 6 up to 186 peak at a
    // random token, 63 in all, and the other 125 at the blank.
    row[static_cast<std::size_t>(t % 3 == 0 ? token(random) : kHeadBlank)] = 6.0f;
    CtcKeywordSpotter::logSoftmaxRow(row, kHeadBlank, 1.0f, 0.0f);
    w.logProbs.push_back(std::move(row));
  }
  // 40 words over 15 s; every eighth a misspelled term.
  for (int i = 0; i < 40; ++i) {
    std::string word = randomWord(random, 2, 9);
    // Holds for i = 3, 11, 19, 27 and 35, which pick terms 21, 77, 133, 189 and 245. Terms start
    // with a word of at least 5 letters, so position 1 exists to be overwritten.
    if (i % 8 == 3) {
      word = vocabulary.terms[static_cast<std::size_t>(i * 7)].text;
      word = word.substr(0, word.find(' '));
      word[1] = 'x';
    }
    // Words follow each other without gaps, 40 x 0.375 s = 15 s; word 3 runs from 1.125 to 1.5.
    w.words.push_back({word, i * 0.375, (i + 1) * 0.375});
    // The text is the same words joined by single spaces, so text and timings agree word for word.
    w.text += (i ? " " : "") + word;
  }
  return w;
}

void BM_RescoreWindowAgainst1000Terms(benchmark::State& state) {
  const Window w = window();
  std::size_t replaced = 0;
  for (auto _ : state) {
    // At 0.08 s per frame the 188 rows span 15.04 s, enough to cover the last word.
    auto out = w.rescorer.rescoreTermCentric(w.text, w.words, w.logProbs, 0.08, 4.5f, 0.5, 0.6f);
    replaced = out.replacements.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_RescoreWindowAgainst1000Terms)->Unit(benchmark::kMillisecond);

void BM_LoadArpa100kNgrams(benchmark::State& state) {
  // The process id in the name keeps benchmark processes running at the same time from writing to
  // one file.
  const fs::path file = fs::temp_directory_path() / ("arpa-bench-" + std::to_string(::getpid()) + ".arpa");
  {
    // The inner block closes the stream, so the file is complete on disk before the first load.
    std::mt19937 random(5);
    std::ofstream out(file, std::ios::binary);
    out << "\\data\\\nngram 1=20000\nngram 2=80000\n\n\\1-grams:\n";
    std::vector<std::string> words;
    for (int i = 0; i < 20000; ++i) {
      // The running number makes the words distinct, so 20000 lines give 20000 unigrams even when
      // the letters repeat.
      words.push_back(randomWord(random, 3, 10) + std::to_string(i));
      out << "-" << (1 + i % 50) / 10.0 << "\t" << words.back() << "\t-" << (i % 7) / 10.0 << "\n";
    }
    out << "\n\\2-grams:\n";
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    // Both words come from the unigram list; a pair may be drawn twice, so there can be fewer than
    // 80000 distinct bigrams.
    for (int i = 0; i < 80000; ++i) out << "-" << (1 + i % 30) / 10.0 << "\t" << words[pick(random)] << "\t" << words[pick(random)] << "\n";
    out << "\n\\end\\\n";
  }
  std::size_t count = 0;
  for (auto _ : state) {
    auto model = ARPALanguageModel::load(file);
    count = model->unigrams.size();
    benchmark::DoNotOptimize(model);
  }
  state.counters["unigrams"] = static_cast<double>(count);
  fs::remove(file);
}
BENCHMARK(BM_LoadArpa100kNgrams)->Unit(benchmark::kMillisecond);

}  // namespace
