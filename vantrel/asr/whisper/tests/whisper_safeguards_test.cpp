// The makers' safeguards for long recordings: a decode that repeats itself is drawn again at a
// higher temperature, reproducibly, while every other keeps the reference's tokens; and the cut of
// a decode with timestamps into its segments.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace vantrel {
namespace {

using testing::readWav;
using testing::referenceSnapshot;
using testing::whisperFixtures;
using testing::whisperReference;

constexpr double kRepeatsItself = 2.4;

std::shared_ptr<const WhisperRecognizer> referenceRecognizer() {
  static const auto recognizer = [] {
    auto loaded = WhisperRecognizer::load(referenceSnapshot(), WhisperPrecision::float32);
    if (!loaded) ADD_FAILURE() << loaded.error().description;
    return loaded ? *loaded : nullptr;
  }();
  return recognizer;
}

// The reference's set as the recogniser holds it, for its vocabulary and tokenizer.
std::shared_ptr<const WhisperModel> referenceSetModel() {
  static const auto model = [] {
    auto loaded = WhisperModel::load(referenceSnapshot(), WhisperPrecision::float32);
    if (!loaded) ADD_FAILURE() << loaded.error().description;
    return loaded ? *loaded : nullptr;
  }();
  return model;
}

std::string textOf(const WhisperTranscription& window) {
  std::string text;
  for (const auto& piece : window.pieces()) text += piece.text;
  return text;
}

// Every clip of the reference. Plain greedy decoding (the safeguards off) gives the reference's
// tokens and compresses as the makers measure it. With the safeguards, the clip whose greedy text
// repeats itself (above 2.4) is drawn again until it does not, the same in every run, and every
// clip whose greedy decode passes keeps the reference's tokens, with timestamps and without.
TEST(WhisperSafeguards, ARepeatingDecodeIsDrawnAgainTheSameEachRunAndAPassingOneStaysTheReferences) {
  const auto recognizer = referenceRecognizer();
  ASSERT_TRUE(recognizer);
  const auto model = referenceSetModel();
  ASSERT_TRUE(model);
  const int endOfText = model->config().endOfText;
  int repeating = 0;
  for (const auto& [name, clip] : whisperReference()["clips"].items()) {
    const auto samples = readWav(whisperFixtures() / (name + ".wav"));
    const std::string language = clip["language"].get<std::string>();
    const auto reference = clip["plain"]["tokens"].get<std::vector<int>>();
    const double referenceRatio = clip["plain"]["compressionRatio"].get<double>();

    auto greedy = recognizer->transcribe({samples}, language, 2, {}, {}, {.safeguards = false});
    ASSERT_TRUE(greedy) << name;
    const auto& plain = (*greedy)[0];
    EXPECT_EQ(plain.decoded.tokens, reference) << name;
    EXPECT_NEAR(plain.compression, referenceRatio, 1e-9) << name;
    EXPECT_EQ(plain.decodes, 1) << name;

    auto guarded = recognizer->transcribe({samples}, language, 2, {});
    ASSERT_TRUE(guarded) << name;
    const auto& kept = (*guarded)[0];
    const bool silent = whisperWindowIsSilent(plain.decoded, endOfText);
    const bool passes = referenceRatio <= kRepeatsItself && plain.decoded.averageLogProbability(endOfText) >= -1.0;
    if (passes || silent) {
      EXPECT_EQ(kept.decoded.tokens, reference) << name;
      EXPECT_EQ(kept.fallbacks, 0) << name;
      EXPECT_EQ(textOf(kept), textOf(plain)) << name;
      auto stamped = recognizer->transcribe({samples}, language, 2, {}, {}, {.timestamps = true});
      ASSERT_TRUE(stamped) << name;
      auto tokens = (*stamped)[0].decoded.generated();
      if (!tokens.empty() && tokens.back() == endOfText) tokens.pop_back();
      EXPECT_EQ(tokens, clip["timestamps"]["tokens"].get<std::vector<int>>()) << name;
    }
    if (referenceRatio > kRepeatsItself) {
      ++repeating;
      EXPECT_LE(kept.compression, kRepeatsItself) << name << ": " << textOf(kept);
      EXPECT_GE(kept.fallbacks, 1) << name;
      EXPECT_EQ(kept.decodes, kept.fallbacks + 1) << name;
      EXPECT_LT(textOf(kept).size(), textOf(plain).size() / 4) << name << ": " << textOf(kept);
      auto again = recognizer->transcribe({samples}, language, 2, {});
      ASSERT_TRUE(again) << name;
      EXPECT_EQ((*again)[0].decoded.tokens, kept.decoded.tokens) << name;
      EXPECT_EQ(textOf((*again)[0]), textOf(kept)) << name;
    }
  }
  // Whisper tiny repeats itself on the cut clip; the larger sets' records may hold none.
  if (whisperReference().value("model", std::string()) == "openai/whisper-tiny") {
    EXPECT_EQ(repeating, 1);
  }
}

// A window packed with a recording's speech may hold a sentence said again and again, as a
// meeting's are, from stretches of the recording far apart: measured over the makers' 30 s of the
// recording, the window is no loop though its whole text compresses better than 2.4. Told it is
// one 30 s of the recording, the makers' measure of the window draws it again.
TEST(WhisperSafeguards, ASentenceSaidAgainFarApartIsNoLoop) {
  const auto recognizer = referenceRecognizer();
  ASSERT_TRUE(recognizer);
  const auto sentence = readWav(whisperFixtures() / "ja_weather.wav");
  // The sentence every 40 s of the recording, packed with half a second after each.
  std::vector<float> window, recording;
  WhisperWindow packed;
  while (window.size() + sentence.size() <= 480000) {
    recording.resize(packed.spans.size() * 40 * 16000, 0.0f);
    packed.spans.push_back({std::int64_t(recording.size()), std::int64_t(sentence.size()) + 8000});
    recording.insert(recording.end(), sentence.begin(), sentence.end());
    recording.resize(recording.size() + 8000, 0.0f);
    window.insert(window.end(), sentence.begin(), sentence.end());
    window.resize(window.size() + 8000, 0.0f);
  }
  auto apart = recognizer->transcribe(recording, std::span(&packed, 1), {}, "ja", 2, {});
  ASSERT_TRUE(apart);
  ASSERT_GT((*apart)[0].compression, kRepeatsItself);
  EXPECT_GE((*apart)[0].segments.size(), 3u);
  EXPECT_EQ((*apart)[0].decodes, 1);
  auto greedy = recognizer->transcribe({window}, "ja", 2, {}, {}, {.timestamps = true, .safeguards = false});
  ASSERT_TRUE(greedy);
  EXPECT_EQ((*apart)[0].decoded.tokens, (*greedy)[0].decoded.tokens);

  auto together = recognizer->transcribe({window}, "ja", 2, {}, {}, {.timestamps = true});
  ASSERT_TRUE(together);
  EXPECT_GT((*together)[0].decodes, 1);
}

// A glimpse is a rough look, never drawn again: one that repeats itself shows nothing. The cut
// clip repeats itself in a glimpse with timestamps.
TEST(WhisperSafeguards, AGlimpseThatRepeatsItselfGivesNoText) {
  if (whisperReference().value("model", std::string()) != "openai/whisper-tiny") GTEST_SKIP() << "tiny's clip";
  const auto recognizer = referenceRecognizer();
  ASSERT_TRUE(recognizer);
  const auto samples = readWav(whisperFixtures() / "ja_cut.wav");
  const WhisperTranscribeOptions glimpse{.context = WhisperContext::glimpse, .timestamps = true, .safeguards = false};
  auto bare = recognizer->transcribe({samples}, "ja", 2, {}, {}, glimpse);
  ASSERT_TRUE(bare);
  ASSERT_GT((*bare)[0].compression, kRepeatsItself);
  ASSERT_FALSE((*bare)[0].segments.empty());

  auto guarded = recognizer->transcribe({samples}, "ja", 2, {}, {}, {.context = WhisperContext::glimpse, .timestamps = true});
  ASSERT_TRUE(guarded);
  EXPECT_TRUE((*guarded)[0].segments.empty());
  EXPECT_EQ((*guarded)[0].decodes, 1);
}

// The makers' cut of a window decoded with timestamps: closed stretches between pairs, the last
// one closed by a lone timestamp or left open for the next decode, a single stretch to its last
// timestamp or the audio's end, stretches without text left out.
TEST(WhisperTimestamps, ADecodeIsCutIntoTheStretchesItsTimestampsClose) {
  const auto loaded = referenceSetModel();
  ASSERT_TRUE(loaded);
  const auto& model = *loaded;
  const auto& config = model.config();
  const auto at = [&](double seconds) { return config.timestampBegin() + int(std::lround(seconds / 0.02)); };
  const int a = 7000, b = 8000;  // text tokens
  const int end = config.endOfText;
  const std::vector<int> prompt{config.decoderStartToken, config.languageTokens.at("ja"), config.taskTokens.at("transcribe")};
  struct Case {
    const char* what;
    std::vector<int> generated;
    std::vector<WhisperTimedSpan> spans;
    std::optional<WhisperTimedSpan> open;
  };
  // Token indices count the prompt's three.
  const std::vector<Case> cases{
      {"pairs, the last closed by a lone timestamp",
       {at(0), a, at(2.4), at(2.4), b, at(5), end},
       {{3, 6, 0, 2.4}, {6, 9, 2.4, 5.0}},
       std::nullopt},
      {"the last left open", {at(0), a, at(2.4), at(2.4), b, end}, {{3, 6, 0, 2.4}}, WhisperTimedSpan{6, 8, 2.4, 8.0}},
      {"one stretch to its last timestamp", {at(0.5), a, b, at(3), end}, {{3, 7, 0.5, 3.0}}, std::nullopt},
      {"none past the first: to the audio's end", {at(1), a, end}, {{3, 5, 1.0, 8.0}}, std::nullopt},
      {"a stretch without text is left out", {at(0), at(0), a, at(2), end}, {{4, 7, 0, 2.0}}, std::nullopt},
      {"a timestamp past the audio is its end", {at(0), a, at(9.5), end}, {{3, 6, 0, 8.0}}, std::nullopt},
      {"the length limit reached on text", {at(0), a, at(1), at(1), b}, {{3, 6, 0, 1.0}}, WhisperTimedSpan{6, 8, 1.0, 8.0}},
  };
  for (const auto& c : cases) {
    WhisperDecoded decoded;
    decoded.tokens = prompt;
    decoded.tokens.insert(decoded.tokens.end(), c.generated.begin(), c.generated.end());
    decoded.promptLength = int(prompt.size());
    const auto cut = cutAtTimestamps(config, model.tokenizer(), decoded, 8.0);
    EXPECT_EQ(cut.spans, c.spans) << c.what;
    EXPECT_EQ(cut.open, c.open) << c.what;
  }
}

// Two clips in one window, the second near its end: the model closes the second clip's first
// sentence and ends, passing over the last. Told where the window holds speech, the recogniser
// decodes the window again from the last segment's end and gives that sentence too.
TEST(WhisperTimestamps, SpeechPassedOverAtAWindowsEndIsDecodedAgainFromItsLastSegment) {
  const auto recognizer = referenceRecognizer();
  ASSERT_TRUE(recognizer);
  auto window = readWav(whisperFixtures() / "ja_weather.wav");
  const auto second = readWav(whisperFixtures() / "ja_meeting.wav");
  window.resize(std::size_t(20 * 16000), 0.0f);
  window.insert(window.end(), second.begin(), second.end());
  const double end = double(window.size()) / 16000;
  auto plain = recognizer->transcribe({window}, "ja", 2, {}, {}, {.timestamps = true});
  ASSERT_TRUE(plain);
  const auto& passedOver = (*plain)[0].segments;
  ASSERT_FALSE(passedOver.empty());
  ASSERT_LT(passedOver.back().end, end - 1.5) << "the model no longer passes the last sentence over";

  // The same audio as a piece in one window of it, told where it holds speech.
  const WhisperWindow all{{{0, std::int64_t(window.size())}}};
  const std::vector<WhisperUtterance> told{{0.05, 7.9}, {20.05, end}};
  auto again = recognizer->transcribe(window, std::span(&all, 1), told, "ja", 2, {});
  ASSERT_TRUE(again);
  const auto& whole = (*again)[0];
  EXPECT_EQ(whole.decodes, 2);
  ASSERT_EQ(whole.segments.size(), passedOver.size() + 1);
  for (std::size_t i = 0; i < passedOver.size(); ++i) {
    const auto& ours = whole.segments[i].pieces;
    const auto& theirs = passedOver[i].pieces;
    ASSERT_EQ(ours.size(), theirs.size()) << i;
    for (std::size_t k = 0; k < ours.size(); ++k) {
      EXPECT_EQ(ours[k].text, theirs[k].text) << i;
      // On the piece, to the sample.
      EXPECT_NEAR(ours[k].start, theirs[k].start, 1.0 / 16000) << i;
      EXPECT_NEAR(ours[k].end, theirs[k].end, 1.0 / 16000) << i;
    }
  }
  const auto& recovered = whole.segments.back();
  EXPECT_GE(recovered.start, passedOver.back().end - 1e-9);
  EXPECT_LE(recovered.end, end + 1e-9);
  EXPECT_GE(recovered.pieces.size(), 5u);
}

}  // namespace
}  // namespace vantrel
