/*
 * Times the normalising and the tokenizing of about 100 KB of generated English text, each alone
 * and then chained. englishText builds the input and englishModel serialises a small SentencePiece
 * model in memory, so no model file is needed. Both are deterministic, which keeps runs
 * comparable. The setup stands before each timing loop, so only the encode and normalize calls are
 * measured.
 */
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/tts/frontend/english/english_text_normalizer.h"
#include "vantrel/tts/frontend/sentencepiece/sentence_piece_tokenizer.h"

namespace {

const char* const kWords[] = {"the",  "meeting", "starts", "at",    "ten",     "and",   "we",    "will",
                              "talk", "about",   "the",    "plan",  "for",     "next",  "year",  "budget",
                              "is",   "twelve",  "million", "dollars", "please", "send", "notes", "today"};
// Every kind of number the normaliser reads, and some it leaves alone.
const char* const kNumbers[] = {"3:05 p.m.", "3.14", "21st", "007", "1234", "1,234", "10:30", "v2"};

// Grows by whole words, so the result can end slightly beyond the requested size; throughput is
// therefore computed from text.size().
std::string englishText(std::size_t bytes) {
  std::string text;
  std::size_t i = 0;
  while (text.size() < bytes) {
    text += kWords[i % std::size(kWords)];
    // A number follows words 4, 13, 22 and so on, and i / 9 moves to the next one each time: i = 4
    // gives "ten 3:05 p.m.", i = 13 gives "next 3.14".
    if (i % 9 == 4) {
      text += ' ';
      text += kNumbers[(i / 9) % std::size(kNumbers)];
    }
    text += (i % 11 == 10) ? ". " : " ";
    ++i;
  }
  return text;
}

// Protobuf varint: seven bits per byte, lowest group first, with the high bit set on every byte
// but the last. 300 becomes 0xAC 0x02; the cast to char drops the bits above the low byte.
void appendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Writes one length-delimited protobuf message holding the text and a fixed 32-bit score. The body
// is built first because its length has to precede it.
void appendPiece(std::string& model, const std::string& text, float score) {
  std::string body;
  body.push_back(0x0A);
  appendVarint(body, text.size());
  body += text;
  body.push_back(0x15);
  const auto raw = std::bit_cast<uint32_t>(score);
  // Shifting sends the lowest byte first, the order protobuf wants, whatever the byte order of the
  // host.
  for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<char>(raw >> shift));
  model.push_back(0x0A);
  appendVarint(model, body.size());
  model += body;
}

// Single characters, their pairs with the marker, and whole words with and without it.
std::string englishModel() {
  const std::string mark = "\xE2\x96\x81";
  std::string model;
  appendPiece(model, mark, -3.0f);
  for (char c = 32; c < 127; ++c) appendPiece(model, std::string(1, c), -8.0f);
  for (char c = 'a'; c <= 'z'; ++c) appendPiece(model, mark + c, -6.0f);
  for (const char* word : kWords) {
    // Whole words outscore their spelling: the marked "at" has -4, while marked "a" plus "t" sums
    // to -14.
    appendPiece(model, mark + word, -4.0f);
    appendPiece(model, word, -5.0f);
  }
  // No entry of kWords contains this word, so it lengthens the longest piece without ever matching
  // the text whole.
  appendPiece(model, mark + "photosynthesising", -9.0f);
  return model;
}

void BM_SentencePieceEncode100KB(benchmark::State& state) {
  auto tokenizer = vantrel::SentencePieceTokenizer::make(englishModel());
  const std::string text = englishText(100 * 1024);
  std::size_t ids = 0;
  for (auto _ : state) {
    auto encoded = tokenizer->encode(text);
    ids = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["ids"] = static_cast<double>(ids);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SentencePieceEncode100KB)->Unit(benchmark::kMillisecond);

void BM_EnglishNormalize100KB(benchmark::State& state) {
  const std::string text = englishText(100 * 1024);
  for (auto _ : state) {
    auto normalized = vantrel::EnglishTextNormalizer::normalize(text);
    benchmark::DoNotOptimize(normalized.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EnglishNormalize100KB)->Unit(benchmark::kMillisecond);

// The budget: normalising and tokenizing 100 KB of English text under 50 ms on one core.
void BM_NormalizeAndTokenize100KB(benchmark::State& state) {
  auto tokenizer = vantrel::SentencePieceTokenizer::make(englishModel());
  const std::string text = englishText(100 * 1024);
  for (auto _ : state) {
    // The ids come from the spelled-out text, while the bytes reported below count the text before
    // normalising.
    auto ids = tokenizer->encode(vantrel::EnglishTextNormalizer::normalize(text));
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeAndTokenize100KB)->Unit(benchmark::kMillisecond);

}  // namespace
