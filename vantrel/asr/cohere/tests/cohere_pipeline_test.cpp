/*
 * Runs the whole recogniser on small models written to a temporary folder, with real mel
 * extraction and a vocabulary of numbered words. The fixture writes an encoder, a decoder whose
 * answers the test chooses, and the vocabulary, then loads them through the pipeline's own loader.
 * Because the answers are known, the returned ids reveal which positions were fed, which masks and
 * caches the decoder saw and when the loop stopped. Score adjustment, window ranges and token
 * merging are tested directly, without models. A final pair of tests covers long audio from end to
 * end and the cut at 35 s.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "platform/log/log_sinks.h"
#include "platform/ml/ml_model.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/cohere/cohere_pipeline.h"
#include "vantrel/asr/cohere/tests/cohere_test_models.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;
using Language = CohereAsrConfig::Language;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<CohereMelSpectrogram> melExtractor() {
  namespace M = CohereAsrConfig::MelSpec;
  return std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config{
      CohereAsrConfig::sampleRate, 400, M::hopLength, M::nMels, M::fMin, M::fMax, M::preemphasis, 2.0f, 5.960464e-8f,
      1e-5f});
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Ids 5 … 204 as the words "w0" … "w199".
std::string wordVocabulary() {
  std::string json = "{";
  // The doubled backslash puts a JSON escape into the file, so the parser produces the U+2581
  // mark. The word number is the id less 5: id 40 reads "w35".
  for (int id = 5; id < 205; ++id) json += (id > 5 ? ", " : "") + ("\"" + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id - 5) + "\"");
  // Id 3 is the one the scripts use to end generation.
  return json + ", \"3\": \"<|endoftext|>\"}";
}

class CoherePipelineTest : public ::testing::Test {
 protected:
  // Writes a complete model set and loads it. The shape describes the decoder's declared inputs
  // and must suit the variant, and the script is data that the chosen body interprets.
  CoherePipeline::LoadedModels load(const std::string& body, DecoderShape shape = {}, std::vector<float> script = {0},
                                    CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2) {
    // A new numbered folder per call lets one test load several sets without overwriting files of
    // models still in use.
    const fs::path root = folder.path() / std::to_string(++made);
    followingEncoder(root / "cohere_encoder.mlmodelc");
    decoder(root / CoherePipeline::fileName(variant), body, shape, std::move(script));
    writeText(root / "vocab.json", wordVocabulary());
    auto models = CoherePipeline::loadModels(root, root, root, variant, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models) << models.error().localizedDescription();
    return *models;
  }
  // A constant signal is enough where the decoder's answers come from its script and not from the
  // sound.
  std::vector<float> seconds(double s) { return std::vector<float>(std::size_t(s * 16000), 0.01f); }

  platform::testing::TemporaryDirectory folder;
  int made = 0;
  // Lives for one test, so its call counters start at zero there but add up over several
  // transcriptions within it.
  CoherePipeline pipeline{melExtractor()};
};

TEST_F(CoherePipelineTest, TheLoopFeedsThePromptThenGeneratesWithinTheCacheLength) {
  // Every position predicts the end id but 9, 10 and 11: the prompt steps' answers are ignored.
  std::vector<float> script(108, 3.0f);
  // Position 9 holds the tenth and last prompt token, so its answer is the first id kept. Id 40 is
  // then fed at position 10 and answers 41, which at position 11 answers the end id.
  script[9] = 40;
  script[10] = 41;
  script[11] = 3;
  auto models = load(kScriptedBody, {}, script);
  auto result = pipeline.transcribe(seconds(1), models, Language::Case::english, 200, 1.0f, 0);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{40, 41}));
  EXPECT_EQ(result->text, "w35 w36");
  // Ten prompt calls and two more for the ids 40 and 41. The end id is neither fed nor returned.
  EXPECT_EQ(pipeline.decoderCalls(), 12);
  EXPECT_GE(result->totalSeconds, result->encoderSeconds + result->decoderSeconds);

  struct Case {
    int maxNewTokens;
    int calls;
    std::size_t ids;
  };
  // The last prompt call already yields an id, so a limit of 0 gives 10 calls and 1 id, and 5
  // gives 15 calls and 6 ids. A limit of 200 runs into the cache length: 108 calls, of which the
  // first 9 yield nothing, leave 99 ids.
  for (const Case& c : {Case{0, 10, 1}, Case{200, 108, 99}, Case{5, 15, 6}}) {
    SCOPED_TRACE(c.maxNewTokens);
    auto counting = load(kScriptedBody, {}, {50});
    // The counter runs on across the cases, so the difference is what counts.
    const int before = pipeline.decoderCalls();
    auto out = pipeline.transcribe(seconds(1), counting, Language::Case::english, c.maxNewTokens, 1.0f, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(pipeline.decoderCalls() - before, c.calls);
    EXPECT_EQ(out->tokenIds.size(), c.ids);
  }

  // The prompt positions before 9 answer 50 here; an empty result shows that none of those answers
  // leaks into the ids.
  std::vector<float> endFirst(108, 50.0f);
  endFirst[9] = 3;
  auto ending = load(kScriptedBody, {}, endFirst);
  auto empty = pipeline.transcribe(seconds(1), ending, Language::Case::english, 50, 1.0f, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tokenIds.empty());
  EXPECT_EQ(empty->text, "");
  EXPECT_GT(empty->totalSeconds, 0.0);
}

TEST_F(CoherePipelineTest, CachesAreSwappedForTheModelsOutputsEveryStep) {
  auto models = load(kCacheCountBody);
  auto result = pipeline.transcribe(seconds(1), models, Language::Case::german, 3, 1.0f, 0);
  ASSERT_TRUE(result);
  // The ids rise by one per step. Feeding the initial caches again would give the same answer
  // every time. A limit of 3 allows four ids, as above.
  EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{29, 30, 31, 32}));
}

// The decoder encodes the mask it sees into its answer. Ten open positions at step 9 give 30 with
// the growing mask and 130 with the fixed one, and each further step opens one more.
TEST_F(CoherePipelineTest, MasksFollowTheVariantAndTheCacheType) {
  struct Case {
    const char* name;
    CoherePipeline::DecoderVariant variant;
    MLMultiArrayDataType type;
    std::vector<std::int64_t> ids;
  };
  // Step 9 onwards: 10, 11, … open positions; only v2 is 108 wide with -10000 after them.
  const std::vector<Case> cases = {
      {"v2, half", CoherePipeline::DecoderVariant::v2, MLMultiArrayDataType::float16, {130, 131, 132}},
      {"v2, float", CoherePipeline::DecoderVariant::v2, MLMultiArrayDataType::float32, {130, 131, 132}},
      {"v1, half", CoherePipeline::DecoderVariant::v1, MLMultiArrayDataType::float16, {30, 31, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second shape field follows the variant, so that the model declares the mask width the
    // pipeline will feed.
    auto models = load(kMaskBody, {c.type, c.variant == CoherePipeline::DecoderVariant::v2}, {0}, c.variant);
    EXPECT_EQ(CoherePipeline::cacheDataType(*models.decoder), c.type);
    auto result = pipeline.transcribe(seconds(1), models, Language::Case::japanese, 2, 1.0f, 0);
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(result->tokenIds, c.ids);
  }

  // Four valid frames out of six: the last two are padding and must be closed.
  auto cross = CoherePipeline::makeCrossAttentionMask(6, 4, MLMultiArrayDataType::float32);
  ASSERT_TRUE(cross);
  std::vector<double> values;
  for (int i = 0; i < 6; ++i) values.push_back((*cross)->value(i));
  EXPECT_EQ(values, (std::vector<double>{0, 0, 0, 0, -10000, -10000}));
  // 107 is the last of 108 positions, so all are open and no closed range begins after it.
  auto last = CoherePipeline::makeAttentionMask(107, true, MLMultiArrayDataType::float16);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)->value(107), 0.0) << "no masked position after the last one";
  auto half = CoherePipeline::makeAttentionMask(0, true, MLMultiArrayDataType::float16);
  ASSERT_TRUE(half);
  // Half floats near 10000 are 8 apart and 10000 is a multiple of 8, so the value is stored
  // exactly and can be compared with ==.
  EXPECT_EQ((*half)->value(1), -10000.0);
}

TEST_F(CoherePipelineTest, EncoderLengthsAndTheMissingPieces) {
  // An eighth of the valid frames, rounded up, then held between 1 and what the encoder returned:
  // 100 / 8 = 12.5 gives 13, and 3500 with 400 encoded frames gives 400. The lower bound keeps one
  // position open for the decoder to attend to.
  EXPECT_EQ(CoherePipeline::encoderLength(3500, 438), 438);
  EXPECT_EQ(CoherePipeline::encoderLength(3500, 400), 400);
  EXPECT_EQ(CoherePipeline::encoderLength(100, 438), 13);
  EXPECT_EQ(CoherePipeline::encoderLength(0, 438), 1);

  auto models = load(kScriptedBody);
  // 100 samples are less than one hop of 160, so there is no valid frame and the call fails with
  // an error instead of returning empty text.
  auto tooShort = pipeline.transcribe(std::vector<float>(100, 0.1f), models, Language::Case::english, 5, 1.0f, 0);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().localizedDescription(), "Invalid input: Audio too short to extract mel features");

  // The encoder and the vocabulary are in place, so the missing decoder is the one thing left to
  // report.
  const fs::path root = folder.path() / "bare";
  followingEncoder(root / "cohere_encoder.mlmodelc");
  writeText(root / "vocab.json", wordVocabulary());
  auto noDecoder = CoherePipeline::loadModels(root, root, root, CoherePipeline::DecoderVariant::v1,
                                              platform::ml::MLComputeUnits::cpuOnly);
  ASSERT_FALSE(noDecoder);
  EXPECT_EQ(noDecoder.error().localizedDescription(),
            "Model not found: Decoder not found at " + (root / "cohere_decoder_cache_external.mlmodelc").string() +
                " (variant: v1).");

  // The last shape field leaves out the cache inputs. The model file exists and can be loaded, but
  // the pipeline's own loader has to refuse it.
  decoder(root / CoherePipeline::fileName(CoherePipeline::DecoderVariant::v2), kScriptedBody,
          {MLMultiArrayDataType::float32, true, false});
  auto notExternal = CoherePipeline::loadModels(root, root, root, CoherePipeline::DecoderVariant::v2,
                                                platform::ml::MLComputeUnits::cpuOnly);
  ASSERT_FALSE(notExternal);
  EXPECT_NE(notExternal.error().localizedDescription().find("is not cache-external (missing k_cache_0)."),
            std::string::npos);
  // Loaded through the model layer directly, because loadModels rejects a decoder without caches.
  auto bare = platform::ml::MLModel::load(root / CoherePipeline::fileName(CoherePipeline::DecoderVariant::v2));
  ASSERT_TRUE(bare);
  EXPECT_EQ(CoherePipeline::cacheDataType(**bare), MLMultiArrayDataType::float16) << "no declaration: half";
}

TEST(CohereScoreProcessors, PenaltiesAndBannedNgrams) {
  std::vector<float> scores{2.0f, -2.0f, 1.0f, 4.0f};
  // 2 is divided to 1 and -2 multiplied to -4. Id 1 occurs twice but is penalised once, 9 and -1
  // lie outside the four scores, and ids 2 and 3 were never used.
  CoherePipeline::applyRepetitionPenalty(scores, {0, 1, 1, 9, -1}, 2.0f);
  EXPECT_EQ(scores, (std::vector<float>{1.0f, -4.0f, 1.0f, 4.0f}));
  std::vector<float> same{2.0f, -2.0f};
  // A penalty of 1 leaves the scores as they are.
  CoherePipeline::applyRepetitionPenalty(same, {0, 1}, 1.0f);
  EXPECT_EQ(same, (std::vector<float>{2.0f, -2.0f}));

  struct Case {
    const char* name;
    std::vector<std::int64_t> history;
    int n;
    std::set<std::int64_t> banned;
  };
  // An id is banned when it would complete an n-gram already in the history. After 1, 2, 1, 3, 1
  // the last id 1 was followed earlier by 2 and by 3, so both go; after 4, 5, 6, 4, 5 the pair 4,
  // 5 was followed by 6.
  const std::vector<Case> cases = {
      {"n 0 bans nothing", {1, 2, 1}, 0, {}},
      {"n 1 bans every id fed", {1, 2, 1}, 1, {1, 2}},
      {"bigram after the last id", {1, 2, 1, 3, 1}, 2, {2, 3}},
      {"trigram", {4, 5, 6, 4, 5}, 3, {6}},
      {"history too short", {4}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> row(8, 0.0f);
    CoherePipeline::applyNoRepeatNgram(row, c.history, c.n);
    std::set<std::int64_t> banned;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // -1e9 marks a banned id; the row starts at zero, so nothing else can hold that value.
      if (row[i] == -1e9f) banned.insert(std::int64_t(i));
    }
    EXPECT_EQ(banned, c.banned);
  }
}

TEST(CohereLongAudio, WindowsEveryThirtySecondsAndTheOverlapMerge) {
  using W = std::vector<std::pair<std::size_t, std::size_t>>;
  // A window is 560000 samples and the next starts 480000 later. One sample past the first window
  // is enough to open a second, and 1040001 needs a third because the second ends at 480000 +
  // 560000 = 1040000.
  EXPECT_EQ(CoherePipeline::longAudioWindows(560000), (W{{0, 560000}}));
  EXPECT_EQ(CoherePipeline::longAudioWindows(560001), (W{{0, 560000}, {480000, 560001}}));
  EXPECT_EQ(CoherePipeline::longAudioWindows(1000000), (W{{0, 560000}, {480000, 1000000}}));
  EXPECT_EQ(CoherePipeline::longAudioWindows(1040001), (W{{0, 560000}, {480000, 1040000}, {960000, 1040001}}));

  using Ids = std::vector<std::int64_t>;
  // The run 3, 4, 5, 6 reaches the minimum of four and is kept once.
  EXPECT_EQ(CoherePipeline::mergeTokenSequences({1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
  // The shared run 4, 5, 6 is one short of the minimum, so the sequences are simply joined and the
  // ids stay twice.
  EXPECT_EQ(CoherePipeline::mergeTokenSequences({1, 2, 3, 4, 5, 6}, {4, 5, 6, 7}, 32, 4), (Ids{1, 2, 3, 4, 5, 6, 4, 5, 6, 7}));
  EXPECT_EQ(CoherePipeline::mergeTokenSequences({1, 2, 3}, {}, 32, 4), (Ids{1, 2, 3}));
  EXPECT_EQ(CoherePipeline::mergeTokenSequences({}, {7}, 32, 4), (Ids{7}));
  // A run inside both: ids of a after it stay, ids of b before its end go.
  EXPECT_EQ(CoherePipeline::mergeTokenSequences({9, 1, 2, 3, 4, 8}, {0, 1, 2, 3, 4, 5}, 32, 4), (Ids{9, 1, 2, 3, 4, 8, 5}));
}

// 70 s of audio, one tone per second from a set of mel bins, chosen so that no four
// consecutive seconds repeat: the stand-in decoder names each second by its tone.
TEST_F(CoherePipelineTest, SeventySecondsGoThroughThreeWindowsAndMergeIntoEverySecondOnce) {
  std::vector<int> bins;
  for (int b = 50; b < 120; b += 3) bins.push_back(b);  // 24 tone bins, 3 apart
  const auto mel = melExtractor();
  const auto centres = [&] {
    // Each bin's centre frequency from the filterbank's peak.
    std::vector<double> hz;
    for (int b : bins) {
      const auto& row = mel->melFilter()[std::size_t(b)];
      const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
      // Spectrum bins are 16000 / 512 = 31.25 Hz apart, so a peak at index 64 would mean 2000 Hz.
      hz.push_back(double(peak) * 16000.0 / 512.0);
    }
    return hz;
  }();
  // A fixed seed gives the same order of tones, and so the same expected ids, on every run.
  std::mt19937 random(11);
  std::vector<int> order;
  std::set<std::vector<int>> grams;
  while (order.size() < 70) {
    const int pick = int(random() % bins.size());
    if (!order.empty() && order.back() == pick) continue;
    if (order.size() >= 3) {
      // The last three tones and the new pick form a group of four, the shortest run the merge
      // accepts. A group that occurred before is drawn again, since it could make the merge match
      // at the wrong second.
      std::vector<int> gram(order.end() - 3, order.end());
      gram.push_back(pick);
      if (grams.count(gram)) continue;
      grams.insert(gram);
    }
    order.push_back(pick);
  }
  std::vector<float> audio;
  for (int second = 0; second < 70; ++second) {
    for (int i = 0; i < 16000; ++i) {
      audio.push_back(float(0.3 * std::sin(2 * M_PI * centres[std::size_t(order[second])] * i / 16000.0)));
    }
  }
  std::vector<float> script;
  // With this decoder body the script lists mel bins and not answers: a tone in the bin at index k
  // of the list is reported as id 5 + k.
  for (int b : bins) script.push_back(float(b));
  auto models = load(kFollowingBody, {}, script);
  CoherePipeline longPipeline(mel);
  // A window holds at most 35 tones, so a limit of 60 does not cut one short.
  auto result = longPipeline.transcribeLong(audio, models, Language::Case::english, 60, 1.0f, 0);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  // 70 s is 1120000 samples, with windows starting at 0, 480000 and 960000. Neighbours share 5 s,
  // hence five ids, one more than the merge needs.
  EXPECT_EQ(longPipeline.encoderCalls(), 3);
  std::vector<std::int64_t> expected;
  for (int pick : order) expected.push_back(5 + pick);
  EXPECT_EQ(result->tokenIds, expected);
  // Words run from "w0" to "w23", so the first three characters hold either a two-digit word or a
  // one-digit word and the space after it.
  EXPECT_EQ(result->text.substr(0, 3), "w" + std::to_string(order[0]) + (order[0] < 10 ? " " : ""));
  EXPECT_GT(result->encoderSeconds, 0.0);
  EXPECT_GE(result->totalSeconds, result->encoderSeconds + result->decoderSeconds);
}

TEST_F(CoherePipelineTest, AudioBeyondThirtyFiveSecondsIsCutWithAWarning) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  auto previous = platform::log::currentSink();
  // The sink is shared by the whole process, so the previous one is kept and put back.
  platform::log::setSink(sink);
  auto models = load(kScriptedBody, {}, {3});
  auto result = pipeline.transcribe(seconds(36), models, Language::Case::english, 5, 1.0f, 0);
  auto exact = pipeline.transcribe(seconds(35), models, Language::Case::english, 5, 1.0f, 0);
  // Restored before the assertions: a failed ASSERT leaves the test at once and would keep the
  // capturing sink in place for later tests.
  platform::log::setSink(previous);
  ASSERT_TRUE(result);
  ASSERT_TRUE(exact);
  int warnings = 0;
  // 36 s is 576000 samples and gets the warning. Exactly 35 s is 560000, which fits, so a second
  // match would mean that the limit is tested one sample too early.
  for (const auto& message : sink->messages()) {
    warnings += message.find("audio too long (576000 samples); truncating to 560000 samples") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1) << "only the longer clip loses audio";
}

}  // namespace
}  // namespace vantrel
