// Vocabulary boosting of the sliding-window recogniser over the real CTC keyword spotter and
// vocabulary rescorer, on spoken audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "parakeet_test_models.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/context-biasing/tests/ctc_test_models.h"
#include "vantrel/asr/ctc_vocabulary_rescorer.h"
#include "vantrel/asr/sliding_window_asr_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kSlidingWindowBoostingRate = 16000;
constexpr std::size_t kFrame = 1280;
const std::string kSlidingWindowBoostingMark = "\xE2\x96\x81";

// `word` spoken by espeak-ng between two seconds of silence, 16 kHz mono floats.
std::vector<float> spoken(const fs::path& dir, const std::string& word) {
  const auto raw = (dir / (word + ".wav")).string();
  const auto f32 = dir / (word + ".f32");
  const auto quiet = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  EXPECT_TRUE(quiet("espeak-ng -v en -s 150 -w '" + raw + "' '" + word + "'")) << "espeak-ng comes from scripts/install-deps.sh";
  EXPECT_TRUE(quiet("sox '" + raw + "' -r 16000 -c 1 -t raw -e floating-point -b 32 '" + f32.string() +
                    "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse pad 2 2"));
  std::ifstream in(f32, std::ios::binary);
  std::vector<float> samples(fs::exists(f32) ? fs::file_size(f32) / sizeof(float) : 0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// The recogniser's stand-ins read each 1,280-sample frame's first two samples as the token it
// hears and its duration: the speech keeps its energy (which the CTC stand-in follows) and the
// recogniser hears `pieces` on speech frames 0, 4, 8, ...
void letRecogniserHear(std::vector<float>& audio, const std::vector<int>& pieces) {
  std::size_t next = 0;
  int speechFrames = 0;
  for (std::size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
    float energy = 0;
    for (std::size_t i = 0; i < kFrame; ++i) energy += audio[at + i] * audio[at + i];
    const bool speech = energy / static_cast<float>(kFrame) > 1e-4f;
    const bool token = speech && speechFrames % 4 == 0 && next < pieces.size();
    audio[at] = token ? static_cast<float>(pieces[next++]) / 10000.0f : 0.0f;
    audio[at + 1] = 0.1f;
    if (speech) ++speechFrames;
  }
  ASSERT_EQ(next, pieces.size()) << "too little speech";
}

class SlidingWindowBoostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path parakeet = dir.path() / "parakeet-tdt-0.6b-v3";
    testing::installFrameSet(parakeet, AsrModelVersion::v3,
                             R"({"1": ")" + kSlidingWindowBoostingMark + R"(cuber", "2": "ne", "3": "tis", "4": ")" + kSlidingWindowBoostingMark +
                                 R"(para", "5": "sol"})");
    models = testing::loadFrameSet(parakeet, AsrModelVersion::v3);
  }

  // A CTC model set whose encoder spells `script` over the speech; its vocabulary has one entry
  // per class but the blank, as the real one.
  CtcModels ctcModels(const std::vector<std::int64_t>& script) {
    testing::installCtcModels(ctcFolder, script);
    std::string json = "{";
    for (int id = 0; id < testing::kCtcBlank; ++id) json += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"t\"";
    testing::writeModelFile(ctcFolder / "vocab.json", json + "}");
    auto loaded = CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m);
    if (!loaded) throw std::runtime_error(loaded.error().localizedDescription());
    return std::move(*loaded);
  }

  std::string transcribe(const std::vector<float>& audio, CtcModels ctc) {
    SlidingWindowAsrManager manager({10.0, 1.0, 2.0, 2.0, 1.0, 0.85, std::nullopt});
    manager.initialize(models);
    auto tokenizer = CtcTokenizer::load(ctcFolder);
    EXPECT_TRUE(tokenizer);
    CustomVocabularyContext vocabulary;
    vocabulary.terms.emplace_back("kubernetes", std::nullopt, std::nullopt, std::nullopt,
                                  (*tokenizer)->encode("kubernetes"));
    CtcStreamingVocabularyRescorerFactory factory(std::move(ctc), std::nullopt, ctcFolder);
    EXPECT_TRUE(manager.configureVocabularyBoosting(vocabulary, factory));
    EXPECT_TRUE(manager.start(AudioSource::microphone));
    manager.streamAudio(*PcmBuffer::wrap(audio, kSlidingWindowBoostingRate));
    auto text = manager.finish();
    EXPECT_TRUE(text) << text.error().localizedDescription();
    return text ? *text : std::string();
  }

  platform::testing::TemporaryDirectory dir;
  fs::path ctcFolder = dir.path() / "parakeet-ctc-110m-coreml";
  AsrModels models;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(SlidingWindowBoostingTest, AMisheardTermComesBackAndOtherSpeechStays) {
  auto term = spoken(dir.path(), "kubernetes");
  ASSERT_GT(term.size(), 64000u);
  letRecogniserHear(term, {1, 2, 3});  // "cubernetis"
  EXPECT_EQ(transcribe(term, ctcModels({1, 2, 3, 4})), "kubernetes");  // ▁ku ber net es
  EXPECT_TRUE(sink->contains("Vocabulary rescoring applied 1 replacement(s) in streaming chunk"));
  EXPECT_TRUE(sink->contains("  'cubernetis' \xE2\x86\x92 'kubernetes'"));

  sink->clear();
  auto other = spoken(dir.path(), "parasol");
  ASSERT_GT(other.size(), 48000u);
  letRecogniserHear(other, {4, 5});  // "parasol"
  EXPECT_EQ(transcribe(other, ctcModels({5, 6, 7})), "parasol");  // ▁pa ra sol
  EXPECT_FALSE(sink->contains("Vocabulary rescoring applied 1 replacement(s) in streaming chunk"));
}

}  // namespace
}  // namespace vantrel
