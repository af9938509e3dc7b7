#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/pockettts/testing/test_files.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/pockettts/pocket_tts_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace synth = PocketTtsSynthesizer;
using synth::AudioFrame;

// An error fails the test and ends the loop, and the frames received up to then are returned. The
// stream must be one that ends by itself or was cancelled.
std::vector<AudioFrame> drainSynthesis(synth::FrameStream& stream) {
  std::vector<AudioFrame> frames;
  while (true) {
    auto next = stream.next();
    EXPECT_TRUE(next) << next.error().localizedDescription();
    // The order matters: a failed result must not be dereferenced, so it is tested before the
    // optional frame inside it.
    if (!next || !*next) return frames;
    frames.push_back(std::move(**next));
  }
}

// Binary mode keeps the bytes of a WAV file unchanged, so the size can be compared exactly. A file
// that can't be opened reads as an empty string.
std::string readFileSynthesis(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

class SynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  // A ready manager over a fresh pack.
  std::unique_ptr<PocketTtsManager> manager(const testing::TestPack& pack = {}) {
    const auto base = dir.path() / ("pack" + std::to_string(packs++));
    testing::writeTestPack(base, pack);
    auto made = std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, base);
    auto ready = made->initialize();
    EXPECT_TRUE(ready) << ready.error().localizedDescription();
    return made;
  }

  // Temperature 0 makes the noise all zeros, so that the results don't depend on a seed.
  PocketTtsManager::Request quiet() const {
    PocketTtsManager::Request request;
    request.temperature = 0;
    return request;
  }

  platform::testing::TemporaryDirectory dir;
  int packs = 0;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(SynthesisTest, EndOfSpeechKeepsItsTailAndFramesRestartPerChunk) {
  auto eosAtStart = manager({.eosAt = 0});
  struct Case {
    const char* text;
    std::vector<std::int64_t> frames;
  };
  // Speech ends at step 0 in both cases. The five-word text keeps 2 frames after that one, the
  // two-word text keeps 4.
  for (const auto& c : {Case{"one two three four five", {0, 1, 2}}, Case{"hi there", {0, 1, 2, 3, 4}}}) {
    auto stream = eosAtStart->synthesizeStreaming(c.text, quiet());
    ASSERT_TRUE(stream) << stream.error().localizedDescription();
    std::vector<std::int64_t> indices;
    for (const auto& frame : drainSynthesis(**stream)) {
      indices.push_back(frame.frameIndex);
      EXPECT_EQ(frame.samples.size(), 1920u);
      // Frames of this stream carry no utterance number; that belongs to sessions.
      EXPECT_FALSE(frame.utteranceIndex);
    }
    EXPECT_EQ(indices, c.frames) << c.text;
  }
  EXPECT_TRUE(sink->contains("Stream chunk 1 EOS at step 0"));

  // The default pack never signals the end of speech here, so each chunk runs until its frame
  // budget is used up.
  auto never = manager();
  PocketTtsManager::Request request = quiet();
  // A small token limit forces the two sentences into separate chunks; 2 chunks of 37 frames give
  // the 74 below.
  request.maxTokensPerChunk = 8;
  auto stream = never->synthesizeStreaming("Hello. Again.", request);
  ASSERT_TRUE(stream);
  const auto frames = drainSynthesis(**stream);
  ASSERT_EQ(frames.size(), 74u) << "one word is a budget of 37 frames, per chunk";
  EXPECT_EQ(frames[36].frameIndex, 36);
  EXPECT_EQ(frames[36].chunkIndex, 0);
  EXPECT_EQ(frames[37].frameIndex, 0);
  EXPECT_EQ(frames[37].chunkIndex, 1);
  EXPECT_EQ(frames[37].chunkCount, 2);
  // The step counts from each chunk's first sequence; the decoder's own count runs on.
  EXPECT_EQ(frames[37].samples[0], 0.0f);
  // The decoder has counted 37 frames of the first chunk, and this one is the 38th.
  EXPECT_EQ(frames[37].samples[1], 38.0f);
  // The log counts chunks from 1 while chunkIndex starts at 0, and it quotes the short text with
  // the spaces put in front of it.
  EXPECT_TRUE(sink->contains("Stream chunk 2/2: '        Again.'"));
}

TEST_F(SynthesisTest, CancelledStreamEndsWithoutError) {
  auto ready = manager();
  auto stream = ready->synthesizeStreaming("a long text that goes on", quiet());
  ASSERT_TRUE(stream);
  auto first = (*stream)->next();
  ASSERT_TRUE(first && *first);
  (*stream)->cancel();
  const auto rest = drainSynthesis(**stream);
  // The frame taken before the cancel is not part of this count.
  EXPECT_LT(rest.size(), 40u);
}

TEST_F(SynthesisTest, WholeTextJoinsFramesAndNormalisesOnlyTheWav) {
  auto ready = manager({.eosAt = 0});
  auto result = ready->synthesizeDetailed("one two three four five", quiet());
  ASSERT_TRUE(result) << result.error().localizedDescription();
  EXPECT_EQ(result->frameCount, 3);
  ASSERT_EQ(result->samples.size(), 3u * 1920);
  // Sample 1 holds the decoder's running frame count, so the third frame has 3, far outside the
  // usual range of -1 to 1.
  EXPECT_EQ(result->samples[1920 * 2 + 1], 3.0f) << "samples keep the generator's scale";
  EXPECT_FALSE(result->eosStep);
  // A header of 44 bytes and then 2 bytes per sample.
  ASSERT_EQ(result->audio.size(), 44u + 2 * result->samples.size());
  // The largest sample (3) is written as full scale.
  auto sampleAt = [&](std::size_t i) {
    // Samples are stored low byte first; the cast to 16 bits brings back the sign.
    return static_cast<std::int16_t>(result->audio[44 + 2 * i] | (result->audio[45 + 2 * i] << 8));
  };
  EXPECT_EQ(sampleAt(1920 * 2 + 1), 32767);
  bool timed = false;
  // The message goes on with a measured time, which differs from run to run, so only its beginning
  // is compared.
  for (const auto& message : sink->messages()) timed = timed || message.rfind("Generated 3 frames in ", 0) == 0;
  EXPECT_TRUE(timed);
  // 3 frames of 1920 samples are 5760, which at 24000 samples per second last 0.24 s.
  EXPECT_TRUE(sink->contains("Audio duration: 0.24s"));
}

TEST_F(SynthesisTest, SameSeedSameNoise) {
  auto ready = manager({.eosAt = 0});
  // synthesize is called here without the manager, so the store has to be bound by hand.
  synth::ModelStoreContext context(ready->modelStore());
  synth::SynthesisOptions options;
  options.seed = 42;
  options.temperature = 1.0f;
  auto voice = ready->modelStore()->voiceData("alba");
  ASSERT_TRUE(voice);
  auto a = synth::synthesize("one two three four five", *voice, options, false);
  auto b = synth::synthesize("one two three four five", *voice, options, false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->samples, b->samples);
  // Sample 2 of frame n is the third value of the n-th noise vector of the seed.
  SeededRNG rng(42);
  // One vector of 32 values is drawn per frame, also for the two frames after the end of speech.
  // Drawing more or fewer values per frame would shift every later comparison.
  for (int n = 0; n < 3; ++n) {
    const auto noise = rng.latentNoise(32, 1.0f);
    EXPECT_EQ(a->samples[1920 * n + 2], noise[2]) << n;
  }
}

TEST_F(SynthesisTest, EntryPointsNeedABoundStoreAndCheckItInOrder) {
  auto missing = synth::synthesizeStreaming("x", PocketTtsVoiceData{}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Processing failed: PocketTtsSynthesizer requires a model store context.");
  EXPECT_FALSE(synth::synthesize("x", std::string("alba"), {}, false));

  auto unloaded = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, dir.path(),
                                                        PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  synth::ModelStoreContext context(unloaded);
  auto noConstants = synth::synthesizeStreaming("x", PocketTtsVoiceData{}, {});
  ASSERT_FALSE(noConstants);
  EXPECT_EQ(noConstants.error().localizedDescription(), "Model PocketTTS constants not loaded not found");
  // Given a voice by name, the call has to look it up first, so it fails on the repository before
  // it gets to the constants that the call above reports.
  auto noVoice = synth::synthesizeStreaming("x", std::string("alba"), {});
  EXPECT_EQ(noVoice.error().localizedDescription(), "Model PocketTTS repository not loaded not found");
}

TEST(PocketTtsPostFilter, ConstantShortAndTwoSampleSignals) {
  std::vector<float> one{0.5f};
  synth::postFilter(one);
  EXPECT_EQ(one, std::vector<float>{0.5f});

  // The high-pass keeps the first sample and turns the equal second one into 0. The shelf is left
  // out for a signal this short.
  std::vector<float> two{0.5f, 0.5f};
  synth::postFilter(two);
  EXPECT_EQ(two, (std::vector<float>{0.5f, 0.0f})) << "only the high-pass";

  std::vector<float> constant(6, 1.0f);
  synth::postFilter(constant);
  // After the high-pass the signal is 1, 0, 0, ...; the shelf then gives its impulse response.
  const float b0 = 0.84139514f, b1 = 0.085031606f, a1 = -0.10106043f;
  EXPECT_FLOAT_EQ(constant[0], b0);
  // The second output has no new input: it is b1 times the previous input, 1, minus a1 times the
  // previous output, b0. That is about 0.0850 + 0.0850 = 0.1701.
  EXPECT_FLOAT_EQ(constant[1], b1 - a1 * b0);
  for (float v : constant) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(SynthesisTest, ManagerGateOpensWithInitializeAndClosesWithCleanup) {
  const auto base = dir.path() / "gated";
  testing::writeTestPack(base, {.eosAt = 0});
  PocketTtsManager gated("alba", PocketTtsLanguage::english, base);
  auto closed = gated.synthesize("one two three four five", quiet());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().localizedDescription(), "Model PocketTTS model not initialized not found");
  EXPECT_FALSE(gated.isVoiceCloningAvailable());
  ASSERT_TRUE(gated.initialize());
  EXPECT_TRUE(gated.isReady());
  EXPECT_TRUE(gated.synthesize("one two three four five", quiet()));
  gated.cleanup();
  // cleanup shuts the gate again, so a request that worked a moment ago is refused.
  EXPECT_FALSE(gated.synthesize("one two three four five", quiet()));
  // The first initialize may have logged the line searched for below, so the sink is emptied
  // before the second.
  sink->clear();
  ASSERT_TRUE(gated.initialize());
  EXPECT_FALSE(sink->contains("models found in cache")) << "a second load returns at once";
  EXPECT_TRUE(gated.synthesize("one two three four five", quiet()));

  // The default voice decides unless a voice is given.
  gated.setDefaultVoice("nobody");
  EXPECT_FALSE(gated.synthesize("one two three four five", quiet()));
  auto named = quiet();
  named.voice = "alba";
  EXPECT_TRUE(gated.synthesize("one two three four five", named));
}

TEST_F(SynthesisTest, FailedInitializationIsReportedAgain) {
  const auto base = dir.path() / "broken";
  const auto root = testing::writeTestPack(base);
  // 124 bytes are 31 floats, one short of the 32 expected; these are the two numbers in the error
  // below.
  testing::writeBytes(root / "constants_bin" / "bos_emb.bin", std::string(124, '\0'));
  PocketTtsManager broken("alba", PocketTtsLanguage::english, base);
  // The second attempt has to give the same error, so a failed load must not be remembered as
  // done.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = broken.initialize();
    ASSERT_FALSE(result) << "attempt " << attempt;
    // load returns a pointer, which has to be checked before the next line reads through it.
    ASSERT_NE(result.error().load(), nullptr);
    EXPECT_EQ(*result.error().load(), PocketTtsConstantsLoader::LoadError::invalidSize("bos_emb", 32, 31));
    EXPECT_FALSE(broken.isReady());
  }
  EXPECT_FALSE(broken.modelStore()->isLoaded());
  EXPECT_FALSE(broken.modelStore()->contents().condStepModel) << "nothing partial is kept";
}

TEST_F(SynthesisTest, FileSynthesisNeverLosesTheExistingFile) {
  const auto output = dir.path() / "speech.wav";
  testing::writeBytes(output, "the user's file");
  const auto base = dir.path() / "files";
  testing::writeTestPack(base, {.eosAt = 0});
  PocketTtsManager files("alba", PocketTtsLanguage::english, base);
  // The manager is not initialized yet, so this fails before there is any audio. The next refusal
  // comes later, at the unknown voice; in both cases the old file must keep its content.
  auto refused = files.synthesizeToFile("one two three four five", output, quiet());
  ASSERT_FALSE(refused);
  EXPECT_EQ(readFileSynthesis(output), "the user's file");

  ASSERT_TRUE(files.initialize());
  auto unknownVoice = quiet();
  unknownVoice.voice = "nobody";
  EXPECT_FALSE(files.synthesizeToFile("one two three four five", output, unknownVoice));
  EXPECT_EQ(readFileSynthesis(output), "the user's file");

  ASSERT_TRUE(files.synthesizeToFile("one two three four five", output, quiet()));
  const auto written = readFileSynthesis(output);
  EXPECT_EQ(written.substr(0, 4), "RIFF");
  // The header and 3 frames of 1920 two-byte samples: 44 + 11520 = 11564 bytes.
  EXPECT_EQ(written.size(), 44u + 2 * 3 * 1920);
  EXPECT_TRUE(sink->contains("Saved synthesized audio to: speech.wav"));
  // Looks through the folder of the output file, where neither the successful call nor the refused
  // ones may leave a temporary file behind.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vantrel
