#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>

#include "nemotron_test_models.h"
#include "platform/log/log_sinks.h"
#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NemotronEncoderKind;
using testing::NemotronSet;

constexpr std::size_t S = 17920;  // one 1120 ms chunk

std::vector<float> loudNemotronStreaming(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
  return samples;
}

PcmBuffer bufferNemotronStreaming(const std::vector<float>& samples) { return *PcmBuffer::wrap(samples, 16000); }

// Existing contents are kept, so a folder used twice holds whatever the second use does not
// overwrite. The folders share one parent per process, which TearDownTestSuite removes as a whole.
fs::path scratch(const std::string& name) {
  auto path = fs::temp_directory_path() / ("nemotron-" + std::to_string(::getpid())) / name;
  fs::create_directories(path);
  return path;
}

TEST(NemotronStreamingConfig, ChunkSizesAndMetadata) {
  EXPECT_EQ(nemotronChunkSize(2240), NemotronChunkSize::ms2240);
  EXPECT_EQ(nemotronChunkSize(1120), NemotronChunkSize::ms1120);
  EXPECT_EQ(nemotronChunkSize(560), NemotronChunkSize::ms560);
  EXPECT_EQ(nemotronChunkSize(1000), std::nullopt);
  EXPECT_EQ(subfolderName(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
  EXPECT_EQ(repo(NemotronChunkSize::ms1120).folderName(), "nemotron-streaming/1120ms");

  const auto dir = scratch("config");
  auto load = [&](const std::string& json) {
    std::ofstream(dir / "metadata.json") << json;
    return NemotronStreamingConfig::load(dir / "metadata.json");
  };
  auto small = load(R"({"chunk_ms": 560, "chunk_mel_frames": 56, "total_mel_frames": 65})");
  ASSERT_TRUE(small);
  NemotronStreamingConfig expected;  // the 1120 ms defaults of a file with the chunk keys replaced
  expected.chunkMs = 560;
  expected.chunkMelFrames = 56;
  expected.totalMelFrames = 65;
  EXPECT_EQ(*small, expected);
  EXPECT_EQ(small->chunkSamples(), 8960);
  auto none = load("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->chunkMelFrames, 112);
  EXPECT_EQ(none->totalMelFrames, 121);
  // There are two sets of defaults: keys missing from a file are filled in for 1120 ms (112
  // frames), while a configuration built without a file describes 2240 ms (224 frames).
  EXPECT_EQ(NemotronStreamingConfig{}.chunkMelFrames, 224);
  auto text = load(R"({"blank_idx": "7", "cache_time_shape": [1, "a"]})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->blankIdx, 1024);
  EXPECT_EQ(text->cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
  auto array = load("[1]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().localizedDescription(), "ASR processing failed: Invalid metadata.json format");
  EXPECT_FALSE(load("{"));
  EXPECT_FALSE(NemotronStreamingConfig::load(dir / "missing.json"));

  auto extractor = NemotronMelExtractor::make(128);
  // One frame per 160 samples and one more: 17920 / 160 + 1 = 113 and 35840 / 160 + 1 = 225.
  for (auto [samples, frames] : {std::pair<std::size_t, std::int64_t>{17920, 113}, {35840, 225}}) {
    auto mel = extractor.extract(std::vector<float>(samples, 0.01f));
    ASSERT_TRUE(mel);
    EXPECT_EQ((*mel)->shape(), (std::vector<std::int64_t>{1, 128, frames}));
  }
  // Mel-major: element [0, m, t] is bin m of frame t of the flat front end.
  const auto audio = loudNemotronStreaming(4000);
  auto mel = extractor.extract(audio);
  auto flat = extractor.mel->computeFlat(audio);
  ASSERT_TRUE(mel);
  // The flat front end stores frame after frame, 128 bins each, so bin 7 of frame 3 is value 391.
  EXPECT_EQ((*mel)->value({0, 7, 3}), flat.values[3 * 128 + 7]);
}

class NemotronStreaming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new fs::path(scratch("models"));
    testing::installNemotronSet(*root / "plain");
    testing::installNemotronSet(*root / "fused", NemotronSet{.fused = true});
    testing::installNemotronSet(*root / "greedy", NemotronSet{.greedy = true});
    testing::installNemotronSet(*root / "zeros", NemotronSet{.encoder = NemotronEncoderKind::zeros});
    testing::installNemotronSet(*root / "gated", NemotronSet{.encoder = NemotronEncoderKind::gated});
    // Without metadata the built-in blank index 1024 applies, so this set's joint needs 1025
    // classes. With the default blank of 16 its logits would have no entry at that index.
    testing::installNemotronSet(*root / "builtin", NemotronSet{.metadata = nullptr, .blank = 1024});
  }
  static void TearDownTestSuite() {
    fs::remove_all(root->parent_path());
    delete root;
  }
  std::unique_ptr<StreamingNemotronAsrManager> loaded(const std::string& folder = "plain") {
    auto manager = std::make_unique<StreamingNemotronAsrManager>();
    auto result = manager->loadModels(*root / folder);
    EXPECT_TRUE(result) << result.error().localizedDescription();
    return manager;
  }

  static fs::path* root;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* NemotronStreaming::root = nullptr;

TEST_F(NemotronStreaming, WholeChunksRunAndTheRestWaits) {
  auto nemotron = loaded();
  EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (1120ms)");
  EXPECT_TRUE(sink->contains("Loaded config: 1120ms chunks, 112 mel frames"));
  auto nothing = nemotron->processAudio(bufferNemotronStreaming(loudNemotronStreaming(S - 1)));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, "");
  EXPECT_EQ(nemotron->processedChunks(), 0);
  // The 17919 samples already waiting and these 26881 make 44800: two chunks and 8960 samples
  // over.
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S * 3 / 2 + 1))));
  ASSERT_TRUE(nemotron->processBufferedAudio());
  EXPECT_EQ(nemotron->processedChunks(), 2);
  EXPECT_EQ(nemotron->bufferedSamples(), S / 2);
  // One token per loud 80 ms step, alternating, with the whole transcript so far.
  const auto timings = nemotron->tokenTimings();
  ASSERT_EQ(timings.size(), 28u);
  EXPECT_EQ(timings[1].token, "\xE2\x96\x81on");
  EXPECT_DOUBLE_EQ(timings[27].startTime, 27 * 0.08);
  EXPECT_EQ(nemotron->currentTranscript().substr(0, 11), "go on go on");
  auto done = nemotron->finishWithTimings();
  ASSERT_TRUE(done);
  // The half chunk left, padded: its 7 steps and the one whose window reaches into it.
  EXPECT_EQ(done->tokenTimings.size(), 36u);
  // The first finish handed over its text and drained the buffer, so a second one has nothing to
  // decode.
  auto again = nemotron->finish();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "");
  // Audio of another format is converted.
  auto stereo = PcmBuffer::make(AudioFormat{48000, 2, CommonFormat::float32, false}, 4800);
  stereo->frameLength = 4800;
  for (auto& channel : stereo->channels) channel.assign(4800, 0.1f);
  ASSERT_TRUE(nemotron->appendAudio(*stereo));
  EXPECT_EQ(nemotron->bufferedSamples(), 1600u);
}

TEST_F(NemotronStreaming, TokenTimesFollowTheEncoderStepsAcrossChunksFinishAndReset) {
  // The fused set adds a combined decoder and joint with the same token rule, so both folders must
  // give the same times and ids.
  for (const char* folder : {"plain", "fused"}) {
    auto nemotron = loaded(folder);
    std::vector<std::string> reported;
    nemotron->setPartialCallback([&](const std::string& text) { reported.push_back(text); });
    // Silence for the first chunk and the first three steps of the second, speech after.
    std::vector<float> audio(S + 3900, 0.0f);
    const auto speech = loudNemotronStreaming(S - 3900);
    audio.insert(audio.end(), speech.begin(), speech.end());
    ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(audio)));
    ASSERT_TRUE(nemotron->processBufferedAudio());
    auto timings = nemotron->tokenTimings();
    ASSERT_FALSE(timings.empty()) << folder;
    EXPECT_DOUBLE_EQ(timings[0].startTime, 17 * 0.08) << folder;
    EXPECT_DOUBLE_EQ(timings[0].endTime, 18 * 0.08) << folder;
    EXPECT_EQ(timings[0].tokenId, 6) << folder;  // step 3 is odd
    EXPECT_EQ(timings[0].confidence, 1.0f);
    ASSERT_EQ(reported.size(), 1u) << folder;  // the silent chunk reports nothing
    EXPECT_EQ(reported[0], nemotron->currentTranscript());
    // After finish the time base goes on; after reset it starts again.
    ASSERT_TRUE(nemotron->finish());
    ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S))));
    ASSERT_TRUE(nemotron->processBufferedAudio());
    // Two full chunks ran and nothing was left for finish to pad, so the next step is number 28.
    // Finding it at the front also shows that finish dropped the earlier timings.
    EXPECT_DOUBLE_EQ(nemotron->tokenTimings().front().startTime, 28 * 0.08) << folder;
    EXPECT_EQ(reported.back(), nemotron->currentTranscript());
    ASSERT_TRUE(nemotron->reset());
    ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S))));
    ASSERT_TRUE(nemotron->processBufferedAudio());
    EXPECT_DOUBLE_EQ(nemotron->tokenTimings().front().startTime, 0.0) << folder;
  }
}

// The greedy joint never answers blank on a loud step, so the limit of ten symbols is what ends
// the step. Two loud steps therefore give 20 tokens, ten at each time.
TEST_F(NemotronStreaming, AStepWithoutBlankStopsAtTenSymbols) {
  auto nemotron = loaded("greedy");
  std::vector<float> audio(S, 0.0f);
  const auto speech = loudNemotronStreaming(1280);  // the last 80 ms: steps 12 (by its last window) and 13
  std::copy(speech.begin(), speech.end(), audio.end() - 1280);
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(audio)));
  ASSERT_TRUE(nemotron->processBufferedAudio());
  const auto timings = nemotron->tokenTimings();
  ASSERT_EQ(timings.size(), 20u);
  for (std::size_t i = 0; i < timings.size(); ++i) EXPECT_DOUBLE_EQ(timings[i].startTime, (i < 10 ? 12 : 13) * 0.08);
}

TEST_F(NemotronStreaming, ProbeRefusesAZeroEncoderAndSeesTheCacheLength) {
  StreamingNemotronAsrManager zeros;
  auto failed = zeros.loadModels(*root / "zeros");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(),
            "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output on a load-time "
            "probe \u2014 the ANE program did not instantiate (see CoreML ANEProgramProcessRequestDirect "
            "status=0x12). This is the iPadOS cold-start failure in issue #739; re-download or update the encoder "
            "model.");
  // The models stay loaded.
  ASSERT_TRUE(zeros.appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S))));
  EXPECT_TRUE(zeros.processBufferedAudio());

  // This stand-in answers only while the cache length it is given is 1.
  auto gated = loaded("gated");
  ASSERT_TRUE(gated->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S))));
  ASSERT_TRUE(gated->processBufferedAudio());
  // One chunk has moved the carried cache length away from 1, so the gated encoder answers zeros
  // and the probe reports false. The probe thus follows the running stream's state, which reset
  // restores.
  EXPECT_EQ(*gated->probeEncoder(), false);
  ASSERT_TRUE(gated->reset());
  EXPECT_EQ(*gated->probeEncoder(), true);
  StreamingNemotronAsrManager empty;
  // This tests the result itself, not the value in it: without models the probe returns an error
  // rather than false.
  EXPECT_FALSE(empty.probeEncoder());
}

TEST_F(NemotronStreaming, FolderWithoutMetadataKeepsTheBuiltInGeometry) {
  auto nemotron = loaded("builtin");
  EXPECT_EQ(nemotron->config(), NemotronStreamingConfig{});
  EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (2240ms)");
  // 224 frames of 160 samples are 35840, so this is one chunk of 28 steps; the 1120 ms geometry
  // would have made two.
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(35840))));
  ASSERT_TRUE(nemotron->processBufferedAudio());
  EXPECT_EQ(nemotron->processedChunks(), 1);
  EXPECT_EQ(nemotron->tokenTimings().size(), 28u);
}

TEST_F(NemotronStreaming, GeometryThatCannotStreamIsRefusedAtLoad) {
  // A chunk of 0 or -4 frames would take no samples from the buffer, a cache of 200 frames is
  // longer than the 121-frame input, and the largest 64-bit count overflows when turned into
  // samples.
  for (const char* json : {R"({"chunk_mel_frames": 0})", R"({"chunk_mel_frames": -4})",
                           R"({"pre_encode_cache": 200, "total_mel_frames": 121})",
                           R"({"chunk_mel_frames": 9223372036854775807})"}) {
    const auto dir = scratch("bad");
    testing::installNemotronSet(dir, NemotronSet{.metadata = json});
    StreamingNemotronAsrManager nemotron;
    auto result = nemotron.loadModels(dir);
    ASSERT_FALSE(result) << json;
    EXPECT_TRUE(result.error().localizedDescription().starts_with("ASR processing failed: metadata.json cannot be streamed"))
        << result.error().localizedDescription();
    EXPECT_EQ(nemotron.config(), NemotronStreamingConfig{}) << json;
    // Nothing was loaded, so nothing can loop.
    ASSERT_TRUE(nemotron.appendAudio(bufferNemotronStreaming(loudNemotronStreaming(100))));
    EXPECT_FALSE(nemotron.processBufferedAudio());
  }
}

TEST_F(NemotronStreaming, FinishKeepsAudioBeyondTheFirstChunk) {
  auto nemotron = loaded();
  std::vector<float> audio(S, 0.0f);
  const auto speech = loudNemotronStreaming(S / 2);
  audio.insert(audio.end(), speech.begin(), speech.end());
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(audio)));
  // Finish has one and a half chunks to handle: the full one runs first, then the remaining 8960
  // samples are padded into a second. Stopping after one would lose the speech, which starts only
  // at sample 17920.
  auto done = nemotron->finishWithTimings();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->text.empty());
  ASSERT_FALSE(done->tokenTimings.empty());
  EXPECT_GE(done->tokenTimings.front().startTime, 14 * 0.08);
  EXPECT_EQ(nemotron->bufferedSamples(), 0u);
  EXPECT_EQ(nemotron->processedChunks(), 2);
  // One sample makes one padded chunk.
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming({0.0f})));
  ASSERT_TRUE(nemotron->finish());
  // The chunk count runs on across finish, unlike the text and timings; reset sets it back to 0.
  EXPECT_EQ(nemotron->processedChunks(), 3);
}

TEST_F(NemotronStreaming, WithoutModels) {
  StreamingNemotronAsrManager nemotron;
  EXPECT_EQ(nemotron.currentTranscript(), "");
  EXPECT_EQ(nemotron.displayName(), "Nemotron 0.6B (2240ms)");
  EXPECT_EQ(nemotron.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(nemotron.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  ASSERT_TRUE(nemotron.appendAudio(bufferNemotronStreaming(loudNemotronStreaming(100))));
  auto failed = nemotron.finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(), "AsrManager not initialized. Call initialize() first.");
  EXPECT_FALSE(nemotron.processAudio(bufferNemotronStreaming(loudNemotronStreaming(100))));
  EXPECT_EQ(nemotron.bufferedSamples(), 100u);  // processAudio appends nothing without models
  // Cleanup after a load returns to this state and keeps the configuration.
  auto loadedOne = loaded();
  loadedOne->cleanup();
  EXPECT_EQ(loadedOne->currentTranscript(), "");
  // 1120 comes from the loaded folder; a fresh manager would report 2240.
  EXPECT_EQ(loadedOne->config().chunkMs, 1120);
  EXPECT_FALSE(loadedOne->processBufferedAudio());
  // A cached encoder is enough to skip the download; the missing joint then fails the load.
  const auto cache = scratch("cache");
  // The layout has to match the folder the loader looks in, nemotron-streaming/560ms, for the
  // cache to be found. Removing the joint fails the load after the cached path is chosen, so no
  // network is needed.
  testing::installNemotronSet(cache / "nemotron-streaming" / "560ms");
  fs::remove_all(cache / "nemotron-streaming" / "560ms" / "joint.mlmodelc");
  StreamingNemotronAsrManager small(std::nullopt, NemotronChunkSize::ms560);
  EXPECT_FALSE(small.downloadAndLoadModels(cache));
  EXPECT_TRUE(sink->contains("Using cached Nemotron models at " + (cache / "nemotron-streaming" / "560ms").string()));
}

TEST_F(NemotronStreaming, ResetWaitsForTheChunkInProgressAndStartsAFreshStream) {
  auto nemotron = loaded();
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, released = false;
  // The callback runs within chunk processing and parks there. Its wait gives up the mutex while
  // asleep, so the test thread can take it, and released stays true, which lets the later chunk
  // pass without stopping.
  nemotron->setPartialCallback([&](const std::string&) {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S))));
  auto chunk = std::async(std::launch::async, [&] { return nemotron->processBufferedAudio(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  // Started only once the callback is known to be inside; otherwise reset could run before the
  // chunk and return at once, and the timeout below would not be seen.
  auto reset = std::async(std::launch::async, [&] { return nemotron->reset(); });
  // An expectation, not an assertion: returning here would leave the callback parked, and the
  // destructors of the two async futures would wait for it without end.
  EXPECT_EQ(reset.wait_for(200ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(chunk.get());
  ASSERT_TRUE(reset.get());
  EXPECT_TRUE(nemotron->tokenTimings().empty());
  EXPECT_EQ(nemotron->processedChunks(), 0);
  ASSERT_TRUE(nemotron->appendAudio(bufferNemotronStreaming(loudNemotronStreaming(S))));
  ASSERT_TRUE(nemotron->processBufferedAudio());
  EXPECT_DOUBLE_EQ(nemotron->tokenTimings().front().startTime, 0.0);
  EXPECT_EQ(nemotron->tokenTimings().front().tokenId, 5);  // the decoder starts from the blank again
}

// Needs espeak-ng and sox on the machine. The text reaches the shell in single quotes, so it must
// not contain an apostrophe.
std::vector<float> spokenNemotronStreaming(const fs::path& dir, const std::string& name, const std::string& text) {
  const auto raw = (dir / (name + ".wav")).string();
  const auto floats = (dir / (name + ".f32")).string();
  EXPECT_EQ(std::system(("espeak-ng -v en -s 170 -w '" + raw + "' '" + text + "'").c_str()), 0);
  // The silence effect trims only the start, so the audio is reversed, trimmed again and turned
  // back. Without the second trim the sample count would not mark where speech stops, and the
  // expected times rest on it.
  EXPECT_EQ(std::system(("sox '" + raw + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + floats +
                         "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse").c_str()),
            0);
  std::ifstream in(floats, std::ios::binary);
  std::vector<float> samples(fs::file_size(floats) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

TEST_F(NemotronStreaming, TwoSentencesGiveTwoUtterancesSplitAtThePause) {
  const auto dir = scratch("speech");
  const auto first = spokenNemotronStreaming(dir, "first", "The meeting starts at nine in the morning.");
  const auto second = spokenNemotronStreaming(dir, "second", "Please bring the quarterly report with you.");
  ASSERT_GT(first.size(), 16000u);
  ASSERT_GT(second.size(), 16000u);
  std::vector<float> audio = first;
  audio.resize(audio.size() + 3 * 16000, 0.0f);
  audio.insert(audio.end(), second.begin(), second.end());

  auto nemotron = loaded();
  // Parts of 1600 samples do not divide a chunk: the twelfth brings the buffer to 19200, which
  // completes the first chunk and leaves 1280 samples for the next.
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(at),
                            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 1600)));
    ASSERT_TRUE(nemotron->processAudio(bufferNemotronStreaming(part)));
  }
  auto done = nemotron->finishWithTimings();
  ASSERT_TRUE(done);
  // Utterances are the runs of tokens with less than a second between them.
  std::vector<std::pair<double, double>> utterances;
  // Relies on timings being in time order. The gap runs from the end of one token to the start of
  // the next: a start at 1.52 after an end at 1.52 joins, while 4.56 after 1.52 is 3.04 s and
  // opens a new utterance.
  for (const auto& timing : done->tokenTimings) {
    if (utterances.empty() || timing.startTime - utterances.back().second > 1.0) {
      utterances.emplace_back(timing.startTime, timing.endTime);
    } else {
      utterances.back().second = timing.endTime;
    }
  }
  ASSERT_EQ(utterances.size(), 2u);
  const double firstEnd = static_cast<double>(first.size()) / 16000, secondStart = firstEnd + 3.0;
  EXPECT_NEAR(utterances[0].second, firstEnd, 0.3);
  EXPECT_NEAR(utterances[1].first, secondStart, 0.3);
}

}  // namespace
}  // namespace vantrel
