// The engine against the model's own implementation on the committed clips: the reference's
// features, encoder output, greedy tokens and token times, recorded by reference/make_reference.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "vantrel/asr/whisper/tests/whisper_test_support.h"
#include "vantrel/asr/whisper/whisper_decoding.h"
#include "vantrel/asr/whisper/whisper_features.h"
#include "vantrel/asr/whisper/whisper_model.h"
#include "vantrel/asr/whisper/whisper_recognizer.h"

namespace vantrel {
namespace {

using testing::readFloats;
using testing::readWav;
using testing::referenceSnapshot;
using testing::whisperFixtures;
using testing::whisperReference;
using testing::whisperReferenceFolder;

// The static is filled on the first call, so the weights are read once and the tests that call
// this share one float32 model. A failed load is reported with its description as a failure of the
// test that asked first.
const WhisperModel& referenceModel() {
  static const std::shared_ptr<const WhisperModel> model = [] {
    auto loaded = WhisperModel::load(referenceSnapshot(), WhisperPrecision::float32);
    if (!loaded) ADD_FAILURE() << loaded.error().description;
    return loaded ? *loaded : nullptr;
  }();
  return *model;
}

std::vector<int> ids(const platform::json::Json& list) { return list.get<std::vector<int>>(); }

// Counts the 160-sample hops that the clip's samples reach, rounded up and held to the 3000 frames
// of a window: 161 samples give 2 frames, 16000 give 100, and 480000 or more give 3000. The
// minimum is taken in size_t, before the cast, so a very long clip cannot overflow the int.
int audioFrames(std::size_t samples) { return int(std::min<std::size_t>(3000, (samples + 159) / 160)); }

TEST(WhisperReference, FeaturesEqualTheReferenceExtractorsWithin1e4) {
  const auto& model = referenceModel();
  WhisperFeatures features(model.config());
  // The record keeps one frame in every step, so a kept row k stands for frame k * step of the
  // computed features.
  const int step = whisperReference()["featureStep"].get<int>();
  int compared = 0;
  for (const auto& [name, clip] : whisperReference()["clips"].items()) {
    // Some clips may be recorded without features; they are passed over here, and the count after
    // the loop keeps the test from passing on too few.
    if (!clip.contains("features")) continue;
    const auto expected = readFloats(whisperReferenceFolder() / clip["features"]["file"].get<std::string>());
    const auto computed = features.compute(readWav(whisperFixtures() / (name + ".wav")));
    const int frames = features.frames();
    const int bins = features.bins();
    // The kept rows are the frames divided by step, rounded up, since frame 0 is kept: 3000 frames
    // at a step of 7 would leave 429 rows, the last for frame 2996. This stops the test on a
    // mismatch, because the loops below index both arrays by these sizes.
    ASSERT_EQ(expected.size(), std::size_t((frames + step - 1) / step) * bins) << name;
    double worst = 0;
    for (int kept = 0; kept * step < frames; ++kept) {
      for (int m = 0; m < bins; ++m) {
        // The two arrays are laid out differently: the computed one holds all the frames of a bin
        // together, the recorded one all the bins of a frame. Swapping either index would compare
        // unrelated values without going out of step in size.
        const double difference = std::fabs(computed[std::size_t(m) * frames + kept * step] -
                                            expected[std::size_t(kept) * bins + m]);
        worst = std::max(worst, difference);
      }
    }
    EXPECT_LT(worst, 1e-4) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 2);
}

TEST(WhisperReference, EncoderOutputEqualsTheReferencesWithin1e3) {
  const auto& model = referenceModel();
  WhisperFeatures features(model.config());
  const int step = whisperReference()["encoderStep"].get<int>();
  const auto& clip = whisperReference()["clips"]["ja_weather"];
  const auto expected = readFloats(whisperReferenceFolder() / clip["encoder"]["file"].get<std::string>());
  auto encoded = model.encode(features.compute(readWav(whisperFixtures() / "ja_weather.wav")), 2, {});
  ASSERT_TRUE(encoded) << encoded.error().description;
  const int d = model.config().modelWidth;
  double worst = 0;
  // The record holds whole rows of d values, one for every step rows of the encoder's output. With
  // a step of 10, recorded row 3 would be held against encoded row 30.
  for (std::size_t row = 0; row * d < expected.size(); ++row) {
    for (int i = 0; i < d; ++i) {
      // The explicit double lets a float difference be compared with the double kept in worst.
      worst = std::max<double>(worst, std::fabs((*encoded)[row * step * d + i] - expected[row * d + i]));
    }
  }
  EXPECT_LT(worst, 1e-3);
}

// Every clip, with timestamps off (the prompt ends with <|notimestamps|>) and on.
TEST(WhisperReference, GreedyDecodesGiveTheReferencesTokensAndTokenTimes) {
  const auto& model = referenceModel();
  WhisperFeatures features(model.config());
  for (const auto& [name, clip] : whisperReference()["clips"].items()) {
    const auto samples = readWav(whisperFixtures() / (name + ".wav"));
    auto encoded = model.encode(features.compute(samples), 2, {});
    ASSERT_TRUE(encoded) << name;
    const std::string language = clip["language"].get<std::string>();

    // A batch of one window, given the clip's own frame count and not the padded window's. Token
    // times are asked for in this decode and left off in the one with timestamps, whose record is
    // compared by tokens alone.
    auto plain = decodeWindows(model, std::vector<const std::vector<float>*>{&*encoded}, {audioFrames(samples.size())},
                              {.language = language, .timestamps = false, .tokenTimes = true}, 2, {});
    ASSERT_TRUE(plain) << name;
    // The token list begins with the prompt, so this comparison covers the prompt built for the
    // language as well as the generated text.
    EXPECT_EQ((*plain)[0].tokens, ids(clip["plain"]["tokens"])) << name;
    EXPECT_NEAR((*plain)[0].noSpeechProbability, clip["noSpeechProbability"].get<double>(), 1e-4) << name;
    const auto times = clip["plain"]["tokenTimes"].get<std::vector<double>>();
    // The sizes must agree before the loop, which indexes both lists by the recorded length.
    ASSERT_EQ((*plain)[0].tokenTimes.size(), times.size()) << name;
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR((*plain)[0].tokenTimes[i], times[i], 1e-6) << name << " " << i;

    auto stamped = decodeWindows(model, std::vector<const std::vector<float>*>{&*encoded}, {audioFrames(samples.size())},
                                {.language = language, .timestamps = true, .tokenTimes = false}, 2, {});
    ASSERT_TRUE(stamped) << name;
    auto generated = (*stamped)[0].generated();
    // The recorded list has no end-of-text token, so a closing one is dropped before comparing. A
    // decode stopped by its length limit has none to drop, hence the check of the last token.
    if (!generated.empty() && generated.back() == model.config().endOfText) generated.pop_back();
    EXPECT_EQ(generated, ids(clip["timestamps"]["tokens"])) << name;
    EXPECT_EQ(model.tokenizer().decode((*plain)[0].tokens), clip["plain"]["text"].get<std::string>()) << name;
  }
}

// The language the model identifies in each clip, as its makers' detect_language gives it
// (language.json, made by reference/make_language_reference.py): the same likeliest language and
// the same probabilities.
TEST(WhisperReference, TheIdentifiedLanguageIsTheReferencesWithItsProbabilities) {
  std::ifstream file(whisperReferenceFolder() / "language.json");
  // With exceptions turned off, text that does not parse gives a discarded value instead of a
  // throw. A file that cannot be opened reads as empty text and ends the same way, so the
  // assertion below reports both.
  const auto reference = platform::json::Json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, false);
  ASSERT_TRUE(reference.is_object() && reference.contains("clips"));
  auto recognizer = WhisperRecognizer::load(referenceSnapshot(), WhisperPrecision::float32);
  ASSERT_TRUE(recognizer) << recognizer.error().description;
  int compared = 0;
  for (const auto& [name, clip] : reference["clips"].items()) {
    auto identified = (*recognizer)->identifyLanguage(readWav(whisperFixtures() / (name + ".wav")), 2, {});
    ASSERT_TRUE(identified) << name << ": " << identified.error().description;
    // The entries pair a language code with its probability, so the comparison must look at the
    // second member; the default order would pick the last code by name.
    const auto likeliest = std::max_element(identified->begin(), identified->end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(likeliest->first, clip["detected"].get<std::string>()) << name;
    double total = 0;
    for (const auto& [code, probability] : *identified) total += probability;
    // The probabilities are a distribution over the languages returned, not over the whole
    // vocabulary, so they must sum to one.
    EXPECT_NEAR(total, 1.0, 1e-6) << name;
    for (const auto& [code, probability] : clip["probabilities"].items()) {
      // Checked first because at() throws on a code that is absent.
      ASSERT_TRUE(identified->contains(code)) << name << " " << code;
      EXPECT_NEAR(identified->at(code), probability.get<double>(), 1e-3) << name << " " << code;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 6);
}


// A window drawn again is drawn from the keys and values its batch kept for it, fed its prompt
// beside a window still decoding: each of its draws, and the other window's, is what a batch of
// its own draws at that draw's temperature and seed.
TEST(WhisperDecoding, AWindowDrawnAgainBesideAnotherDrawsWhatABatchOfItsOwnDraws) {
  const auto& model = referenceModel();
  WhisperFeatures features(model.config());
  std::vector<std::vector<float>> encoded;
  std::vector<int> frames;
  for (const char* name : {"ja_weather", "ja_long"}) {
    const auto samples = readWav(whisperFixtures() / (std::string(name) + ".wav"));
    auto output = model.encode(features.compute(samples), 2, {});
    ASSERT_TRUE(output) << name;
    encoded.push_back(std::move(*output));
    frames.push_back(audioFrames(samples.size()));
  }
  const WhisperDecodeOptions options{.language = "ja", .timestamps = true, .tokenTimes = true, .seed = 7};
  const std::vector<double> temperatures{0.0, 0.6, 1.0};
  // The batch is given pointers into encoded, so they are taken after both windows have been
  // pushed; a later push_back could move the elements and leave the pointers dangling.
  auto batch = model.startBatch({&encoded[0], &encoded[1]}, 2);
  std::vector<std::vector<WhisperDecoded>> draws(2);
  // The returned value says whether the window is to be drawn again. Window 0 always asks for more
  // and so runs through the three temperatures, while window 1 accepts its first draw and keeps
  // that one alone.
  auto drawn = [&draws](std::size_t item, WhisperDecoded draw) {
    draws[item].push_back(std::move(draw));
    return item == 0;
  };
  ASSERT_TRUE(decodeDraws(model, batch, frames, options, temperatures, drawn, 2, {}));
  ASSERT_EQ(draws[0].size(), temperatures.size());
  ASSERT_EQ(draws[1].size(), 1u);
  // Decodes one window in a batch of its own with the settings of a given draw. It returns a
  // value, so it reports a failure with EXPECT and hands back an empty result, as ASSERT needs a
  // void function.
  auto alone = [&](std::size_t item, std::size_t draw) {
    WhisperDecodeOptions own = options;
    own.temperature = temperatures[draw];
    // The seed moves on by one with each draw: 7, 8 and 9 for the temperatures 0.0, 0.6 and 1.0.
    own.seed = options.seed + draw;
    auto decoded = decodeWindows(model, {&encoded[item]}, {frames[item]}, own, 2, {});
    EXPECT_TRUE(decoded);
    return decoded ? (*decoded)[0] : WhisperDecoded{};
  };
  for (std::size_t k = 0; k < temperatures.size(); ++k) {
    const auto own = alone(0, k);
    EXPECT_EQ(draws[0][k].temperature, temperatures[k]);
    EXPECT_EQ(draws[0][k].tokens, own.tokens) << "draw " << k;
    EXPECT_EQ(draws[0][k].tokenTimes, own.tokenTimes) << "draw " << k;
    // Compared exactly and not within a tolerance: sharing a batch must not change a single bit of
    // the scores.
    EXPECT_EQ(draws[0][k].logProbabilities, own.logProbabilities) << "draw " << k;
    EXPECT_EQ(draws[0][k].noSpeechProbability, own.noSpeechProbability) << "draw " << k;
  }
  // Drawn at a temperature, the window takes another course than its greedy one.
  EXPECT_NE(draws[0][1].tokens, draws[0][0].tokens);
  const auto other = alone(1, 0);
  EXPECT_EQ(draws[1][0].tokens, other.tokens);
  EXPECT_EQ(draws[1][0].tokenTimes, other.tokenTimes);
}

}  // namespace
}  // namespace vantrel
