#include "vantrel/asr/context-biasing/ctc_beam_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vantrel {
namespace {

const std::string kCtcBeamSearchMark = "\xE2\x96\x81";
constexpr float kCtcBeamSearchInf = std::numeric_limits<float>::infinity();

CtcFrames logOf(const std::vector<std::vector<float>>& probabilities) {
  CtcFrames frames;
  for (const auto& row : probabilities) {
    std::vector<float> logs;
    for (float p : row) logs.push_back(p > 0 ? std::log(p) : -kCtcBeamSearchInf);
    frames.push_back(logs);
  }
  return frames;
}

platform::ml::MLMultiArrayPtr arrayOf(const CtcFrames& frames) {
  const auto t = static_cast<std::int64_t>(frames.size());
  const auto v = static_cast<std::int64_t>(frames.front().size());
  auto array = *platform::ml::MLMultiArray::make({1, t, v}, platform::ml::MLMultiArrayDataType::float32);
  auto* data = static_cast<float*>(array->dataPointer());
  for (std::int64_t i = 0; i < t; ++i) std::memcpy(data + i * v, frames[static_cast<std::size_t>(i)].data(), sizeof(float) * v);
  return array;
}

TEST(CtcDecodingTest, TokensToText) {
  const CtcVocabulary vocabulary{{1, kCtcBeamSearchMark + "the"}, {2, kCtcBeamSearchMark + "ca"}, {3, "t"}, {4, "\t"}};
  EXPECT_EQ(ctcTokensToText({1, 2, 3}, vocabulary), "the cat");
  EXPECT_EQ(ctcTokensToText({4, 1, 9, 4}, vocabulary), "the");  // unknown ids skipped, tabs trimmed
  EXPECT_EQ(ctcTokensToText({}, vocabulary), "");
}

TEST(CtcDecodingTest, Greedy) {
  CtcVocabulary vocabulary;
  for (std::int64_t id = 0; id < 8; ++id) vocabulary[id] = kCtcBeamSearchMark + std::string(1, static_cast<char>('a' + id));
  const auto frameFor = [](std::int64_t best) {
    std::vector<float> row(8, -5.0f);
    row[static_cast<std::size_t>(best)] = -0.1f;
    return row;
  };
  // 5, 5, blank, 5, 7, 7 with blank 0: 5 repeated across the blank is emitted twice.
  const CtcFrames frames{frameFor(5), frameFor(5), frameFor(0), frameFor(5), frameFor(7), frameFor(7)};
  EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 0), "f f h");
  EXPECT_EQ(ctcGreedyDecodeFromMultiArray(*arrayOf(frames), vocabulary, 0), "f f h");
  // Two equal maxima: the lower id.
  EXPECT_EQ(ctcGreedyDecode({{-1.0f, -0.5f, -0.5f}}, vocabulary, 0), "b");
  // An empty frame changes nothing; no frames give nothing.
  EXPECT_EQ(ctcGreedyDecode({frameFor(3), {}, frameFor(3)}, vocabulary, 0), "d");
  EXPECT_EQ(ctcGreedyDecode({}, vocabulary, 0), "");
  // A frame without any value above minus infinity reads as id 0 in the array form.
  EXPECT_EQ(ctcGreedyDecodeFromMultiArray(*arrayOf({{-kCtcBeamSearchInf, -kCtcBeamSearchInf, -kCtcBeamSearchInf}}), vocabulary, 2), "a");
}

TEST(CtcDecodingTest, BeamSearchGathersPathsOfOnePrefix) {
  const CtcVocabulary vocabulary{{1, kCtcBeamSearchMark + "a"}, {2, kCtcBeamSearchMark + "b"}};
  const auto frames = logOf({{0.6f, 0.3f, 0.1f}, {0.6f, 0.3f, 0.1f}});
  EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 0), "");
  // [1] gathers 0.09 + 0.18 + 0.18 = 0.45 against 0.36 for the empty prefix.
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 2, 0, 2, 0, 0), "a");
  EXPECT_EQ(ctcBeamSearchFromMultiArray(*arrayOf(frames), vocabulary, nullptr, 2, 0, 2, 0, 0), "a");
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 1, 0, 2, 0, 0), "");
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 0, 0, 2, 0, 0), "");
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 2, 0, 0, 0, 0), "");  // blank extensions only
  EXPECT_EQ(ctcBeamSearch({}, vocabulary, nullptr, 2, 0, 2, 0, 0), "");
  EXPECT_EQ(ctcBeamSearch({{}}, vocabulary, nullptr, 2, 0, 2, 0, 0), "");
  // A blank id outside the frame: no blank probability, every id a candidate.
  const CtcVocabulary three{{0, kCtcBeamSearchMark + "x"}, {1, kCtcBeamSearchMark + "y"}};
  EXPECT_EQ(ctcBeamSearch(logOf({{0.7f, 0.2f, 0.1f}}), three, nullptr, 2, 0, 3, 0, 0), "");
  EXPECT_EQ(ctcBeamSearch(logOf({{0.7f, 0.2f, 0.1f}}), three, nullptr, 2, 9, 3, 0, 0), "x");
  // Exactly equal scores: the beam listed first.
  EXPECT_EQ(ctcBeamSearch(logOf({{0.2f, 0.4f, 0.4f}}), vocabulary, nullptr, 3, 0, 2, 0, 0), "a");
}

TEST(CtcDecodingTest, LanguageModelWeightAndWordBonus) {
  // "▁the ▁ca t" against "▁the ca t": acoustically "thecat" is a little more likely.
  const CtcVocabulary vocabulary{{1, kCtcBeamSearchMark + "the"}, {2, kCtcBeamSearchMark + "ca"}, {3, "t"}, {4, "ca"}};
  const auto frames = logOf({{0.1f, 0.9f, 0, 0, 0}, {0.05f, 0, 0.45f, 0, 0.5f}, {0.1f, 0, 0, 0.9f, 0}});
  ARPALanguageModel model;
  model.unigrams["the"] = {-1.0f * ARPALanguageModel::kLn10, 0};
  model.unigrams["cat"] = {-1.0f * ARPALanguageModel::kLn10, 0};
  model.bigrams["the"]["cat"] = {-0.1f * ARPALanguageModel::kLn10, 0};
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 4, 0, 4, 0, 0), "thecat");
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &model, 4, 0, 4, 0, 0), "thecat");  // weight and bonus 0
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &model, 4, 0, 4, 0, 1.0f), "the cat");  // more words
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &model, 4, 0, 4, 0.5f, 0), "the cat");  // "thecat" is unknown
  // The word in progress is scored at the end, with the previous word as history.
  std::vector<CtcBeam> beams{{{1, 2, 3}, 0, -kCtcBeamSearchInf, 0, {"ca", "t"}, std::string("the")},
                             {{1, 4, 3}, 0, -kCtcBeamSearchInf, 0, {}, std::string("the")}};
  const auto finished = finalizeBeams(beams, &model, 2.0f, 0.5f);
  EXPECT_FLOAT_EQ(finished[0].lmScore, 0.5f + 2.0f * (-0.1f * ARPALanguageModel::kLn10));
  EXPECT_EQ(finished[1].lmScore, 0.0f);
  // A lone mark completes the word and starts an empty one.
  const CtcVocabulary marks{{1, kCtcBeamSearchMark + "go"}, {2, kCtcBeamSearchMark}};
  const auto lone = logOf({{0.1f, 0.9f, 0}, {0.1f, 0, 0.9f}});
  model.unigrams["go"] = {-0.1f * ARPALanguageModel::kLn10, 0};
  EXPECT_EQ(ctcBeamSearch(lone, marks, &model, 2, 0, 2, 1.0f, 0), "go");
}

TEST(CtcDecodingTest, LogAddExp) {
  EXPECT_EQ(logAddExp(-kCtcBeamSearchInf, -2.0f), -2.0f);
  EXPECT_EQ(logAddExp(-2.0f, -kCtcBeamSearchInf), -2.0f);
  EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
}

}  // namespace
}  // namespace vantrel
