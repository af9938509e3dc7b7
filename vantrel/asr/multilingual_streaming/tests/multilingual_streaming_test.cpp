/*
 * Checks a streaming speech recogniser, with its array, voice-gate and window helpers, against
 * small scripted models whose answers are fixed, so that expected tokens, times and cache values
 * can be worked out by hand. A test picks models into a set, attaches the set to a manager, feeds
 * it synthetic loud or quiet audio, and reads back tokens, timings, decoder state, caches and
 * counters. Several tests run the same audio twice, once plainly and once with a failure, a switch
 * or a nosy callback, and require matching outcomes. Environment switches are set in scopes that
 * must still be open while the audio is processed. The global allocation functions are replaced as
 * well, so that array reuse can be measured as a difference between two counts.
 */
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>

#include "multilingual_test_models.h"
#include "platform/log/log_sinks.h"
#include "platform/core/half.h"
#include "platform/testing/support/temporary_directory.h"

// Allocation counter for the tests of array reuse; malloc and free pair up below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> gAllocations{0};
// Replaces the allocation function for the whole test binary, so the count takes in every thread
// and library that allocates through it. A single reading means little; tests subtract two
// readings taken around the work they measure.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace ml = multilingual;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::Fused;
using testing::Model;
using testing::Script;
using Manager = StreamingNemotronMultilingualAsrManager;

// 17920 samples at 16 kHz are 1.12 s, and 17920 / 14 gives 1280 samples or 0.08 s per encoder
// frame. The expected times in the tests are built from these two numbers: frame 3 of the second
// chunk starts at (14 + 3) * 0.08 = 1.36 s.
constexpr std::size_t L = 17920;  // one 1120 ms chunk: 14 encoder frames

// A sine of amplitude 0.3 has an RMS level near 0.21, far above the 0.01 threshold the gated tests
// use. The phase restarts at sample 0 in each call, so joined pieces are not one continuous wave.
std::vector<float> loud(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
  return samples;
}
// Exact zeros have an RMS level of 0, which is below any threshold that turns the voice gate on.
std::vector<float> quiet(std::size_t n) { return std::vector<float>(n, 0.0f); }
std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The process id in the path keeps test processes running at the same time out of each other's
// model directories. Calling it again with the same name returns the same directory, so tests that
// build their own models use names of their own.
fs::path scratch(const std::string& name) {
  auto path = fs::temp_directory_path() / ("multilingual-" + std::to_string(::getpid())) / name;
  fs::create_directories(path);
  return path;
}

using platform::testing::ScopedEnv;

// The stand-ins, built once for the whole binary.
struct Models {
  Model encoder, encoderWithProjection, encoderWithoutTimeCache, statefulEncoder, decoder;
  Model joint, greedyJoint, tagJoint, merged, argmax, noEncProj, greedyMerged;
  // The function-local static is built on first use, and by one thread even if several arrive
  // together. The models are then shared by all tests, so call counts kept in them would run on
  // from test to test; a test that depends on a call number builds its own model.
  static const Models& get() {
    static const Models models = [] {
      const auto dir = scratch("models");
      Models m;
      m.encoder = testing::encoder(dir / "encoder.mlmodelc");
      m.encoderWithProjection = testing::encoder(dir / "encoder_proj.mlmodelc", {.projection = true});
      m.encoderWithoutTimeCache = testing::encoder(dir / "encoder_notime.mlmodelc", {.cacheTimeOut = false});
      m.statefulEncoder = testing::encoder(dir / "encoder_state.mlmodelc", {.stateful = true});
      m.decoder = testing::decoder(dir / "decoder.mlmodelc");
      m.joint = testing::joint(dir / "joint.mlmodelc");
      m.greedyJoint = testing::joint(dir / "joint_greedy.mlmodelc", Script::greedy);
      m.tagJoint = testing::joint(dir / "joint_tags.mlmodelc", Script::tags);
      m.merged = testing::fused(dir / "decoder_joint.mlmodelc", Fused::merged);
      m.argmax = testing::fused(dir / "decoder_joint_argmax.mlmodelc", Fused::argmax);
      m.noEncProj = testing::fused(dir / "decoder_joint_noencproj.mlmodelc", Fused::noEncProj);
      m.greedyMerged = testing::fused(dir / "decoder_joint_greedy.mlmodelc", Fused::merged, Script::greedy);
      return m;
    }();
    return models;
  }
};

// A null argument means the shared default, so bare(nullptr, x) changes the encoder and keeps the
// usual joint. No fused or batched model is set, which leaves the separate decoder and joint as
// the decode path unless the caller adds one.
NemotronMultilingualModelSet bare(Model joint = nullptr, Model encoder = nullptr) {
  const auto& m = Models::get();
  auto set = testing::modelSet(encoder ? encoder : m.encoder);
  set.decoder = m.decoder;
  set.joint = joint ? joint : m.joint;
  return set;
}

std::unique_ptr<Manager> attached(NemotronMultilingualModelSet set) {
  auto manager = std::make_unique<Manager>();
  // Setting the gate explicitly to its defaults keeps gate settings from elsewhere out of the
  // expected counts. Tests of the gate set their own values afterwards.
  manager->setVoiceGate({});
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
  // failed attach the manager is still returned, and the test goes on to fail at its first audio
  // call.
  EXPECT_TRUE(manager->attachModels(std::move(set)));
  return manager;
}

// The test models write one value that tells how far they have run into their state and cache
// arrays, so element 0 is enough to read it.
float first(const platform::ml::MLMultiArrayPtr& array) { return static_cast<float>(array->value(0)); }

// The array helpers are checked without any model: padding and cutting of the mel input, the tail
// kept for the next chunk, frame copies through strides, the decoder slice and the argmax.
TEST(MultilingualArrays, EncoderInputCacheTailFramesSlicesAndArgmax) {
  // Mel [1, 2, M] with value 100 * row + column + 1; caches of C frames with value -(column + 1).
  auto mel = [](std::int64_t M) {
    auto a = *MLMultiArray::make({1, 2, M}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 2; ++i)
      for (std::int64_t j = 0; j < M; ++j) a->setValue({0, i, j}, 100.0 * i + j + 1);
    return a;
  };
  auto cache = [](std::int64_t C) {
    auto a = *MLMultiArray::make({1, 2, C}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 2; ++i)
      for (std::int64_t j = 0; j < C; ++j) a->setValue({0, i, j}, -(j + 1.0));
    return a;
  };
  struct Case {
    std::int64_t cacheFrames;  // -1: none
    std::int64_t melFrames;
  };
  // pre-encode 3, total 8: columns 0-2 the cache, 3-7 the chunk.
  for (const Case c : {Case{-1, 5}, Case{2, 5}, Case{3, 5}, Case{7, 5}, Case{3, 2}, Case{3, 9}}) {
    SCOPED_TRACE(std::to_string(c.cacheFrames) + " cached, " + std::to_string(c.melFrames) + " frames");
    auto chunk = mel(c.melFrames);
    auto carried = c.cacheFrames < 0 ? nullptr : cache(c.cacheFrames);
    auto input = *ml::makeEncoderMelInput(carried.get(), *chunk, 2, 8, 3);
    ASSERT_EQ(input->shape(), (std::vector<std::int64_t>{1, 2, 8}));
    for (std::int64_t i = 0; i < 2; ++i) {
      for (std::int64_t j = 0; j < 8; ++j) {
        // Zero is the expected padding wherever neither the cache nor the chunk reaches. The two
        // ranges of j do not overlap, so at most one of the conditions below applies.
        double expected = 0;
        if (j < 3 && j < c.cacheFrames) expected = -(j + 1.0);
        if (j >= 3 && j - 3 < c.melFrames) expected = 100.0 * i + (j - 3) + 1;
        EXPECT_EQ(input->value({0, i, j}), expected) << i << "," << j;
      }
    }
    // The tail comes from the end of the whole chunk, including frames that did not fit into the
    // input. With 9 frames, row 1 of the tail reads 107, 108, 109; with 2 frames the tail is just
    // 2 wide, since it is not padded to 3.
    auto tail = *ml::makeMelCacheTail(*chunk, 2, 3);
    const std::int64_t n = std::min<std::int64_t>(c.melFrames, 3);
    ASSERT_EQ(tail->shape(), (std::vector<std::int64_t>{1, 2, n}));
    for (std::int64_t j = 0; j < n; ++j) EXPECT_EQ(tail->value({0, 1, j}), 100.0 + (c.melFrames - n + j) + 1);
  }

  // Frames through strides: encoded [1, 3, 2] stored frame-major.
  std::vector<float> storage{1, 2, 3, 4, 5, 6};  // element [0, i, t] at t * 3 + i
  // The strides differ from the contiguous layout on purpose. Frame 1 lies at storage offsets 3, 4
  // and 5 and reads 4, 5, 6; a copy that ignored the strides would take offsets 1, 3 and 5 and
  // read 2, 4, 6.
  auto encoded = *MLMultiArray::wrap(storage.data(), {1, 3, 2}, MLMultiArrayDataType::float32, {6, 1, 3}, {});
  auto frame = *ml::makeEncoderFrame(*encoded, 1);
  EXPECT_EQ(frame->shape(), (std::vector<std::int64_t>{1, 3, 1}));
  EXPECT_EQ((std::vector<double>{frame->value(0), frame->value(1), frame->value(2)}), (std::vector<double>{4, 5, 6}));
  // The projection has its axes the other way round, time before width, so frame 1 is a contiguous
  // row of the same storage and its last element is 6.
  auto projection = *MLMultiArray::wrap(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {6, 3, 1}, {});
  auto projected = *ml::makeProjectionFrame(*projection, 1);
  EXPECT_EQ(projected->shape(), (std::vector<std::int64_t>{1, 1, 3}));
  EXPECT_EQ(projected->value(2), 6);
  // A destination smaller than the frame is filled only as far as it reaches.
  auto small = *MLMultiArray::make({1, 2, 1}, MLMultiArrayDataType::float32);
  ml::copyEncoderFrame(*small, *encoded, 0);
  EXPECT_EQ(small->value(1), 2);

  auto decoderOut = *MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::float32);
  // Row 0 becomes 10, 11, 12 and row 1 becomes 13, 14, 15, so the slice at position 0 must read 10
  // and 13. A copy of the first two elements in memory would give 10 and 11 instead.
  for (int k = 0; k < 6; ++k) decoderOut->setValue(k, k + 10);
  auto slice = *ml::makeDecoderSlice(*decoderOut);
  EXPECT_EQ(slice->shape(), (std::vector<std::int64_t>{1, 2, 1}));
  EXPECT_EQ(slice->value(0), 10);
  EXPECT_EQ(slice->value(1), 13);

  auto scores = *MLMultiArray::make({1, 1, 1, 4}, MLMultiArrayDataType::float32);
  // The highest score appears at 1 and at 2, and the lower index has to win.
  const float values[] = {0.5f, 2.0f, 2.0f, 1.0f};
  for (int k = 0; k < 4; ++k) scores->setValue(k, values[k]);
  EXPECT_EQ(ml::argmaxIndex(*scores), 1);
}

TEST(MultilingualVoiceGate, SettingsFromTheEnvironment) {
  // 0 means the gate is off. A threshold counts only if it lies strictly between 0 and 1 and the
  // text is a number from its first character to its last, so a leading space or a trailing letter
  // also turns the gate off. The cast on nullptr is needed for the list to have a single element
  // type.
  for (const char* off : {(const char*)nullptr, "0", "1", "1.5", "-0.1", "abc", "nan", "inf", " 0.01", "", "0.01x"}) {
    ScopedEnv env("VANTREL_VAD_RMS_THRESHOLD", off);
    EXPECT_EQ(ml::vadRmsThresholdFromEnvironment(), 0.0f) << (off ? off : "unset");
  }
  for (const char* on : {"0.01", "1e-2"}) {
    ScopedEnv env("VANTREL_VAD_RMS_THRESHOLD", on);
    EXPECT_FLOAT_EQ(ml::vadRmsThresholdFromEnvironment(), 0.01f) << on;
  }
  // Anything but a whole number of at least 1 falls back to 2, including a fraction and a number
  // too large for an integer. A leading plus sign is accepted, as the check after the loop shows.
  for (const char* fallback : {(const char*)nullptr, "", "0", "-3", "abc", "2.5", "99999999999999999999"}) {
    ScopedEnv env("VANTREL_VAD_HANGOVER_CHUNKS", fallback);
    EXPECT_EQ(ml::vadHangoverChunksFromEnvironment(), 2) << (fallback ? fallback : "unset");
  }
  ScopedEnv plus("VANTREL_VAD_HANGOVER_CHUNKS", "+3");
  EXPECT_EQ(ml::vadHangoverChunksFromEnvironment(), 3);
  ScopedEnv one("VANTREL_VAD_HANGOVER_CHUNKS", "1");
  EXPECT_EQ(ml::vadHangoverChunksFromEnvironment(), 1);
}

// Skipped chunks are not decoded but still take up time. If the frame base stood still during a
// skip, all later tokens would be stamped too early.
TEST(MultilingualStreaming, QuietChunksAfterTheHangoverAreSkippedOnTheFrameClock) {
  auto manager = attached(bare());
  // With a hangover of 2, a chunk is skipped once it is at least the second low one in a row. Here
  // that means chunks 3 and 4 of the five, while a loud chunk sets the run of low chunks back to
  // 0.
  manager->setVoiceGate({0.01f, 2});
  const auto before = manager->counters();
  // loud, quiet, quiet, quiet, loud: the first quiet chunk is decoded, the next two skipped.
  ASSERT_TRUE(manager->processBufferedAudio(join({loud(L), quiet(L), quiet(L)})));
  const auto cachesBeforeSkip = manager->cacheChannel();
  ASSERT_TRUE(manager->processBufferedAudio(quiet(L)));
  // The comparison is of the array itself, not its contents: a skipped chunk must not even replace
  // the encoder cache.
  EXPECT_EQ(manager->cacheChannel(), cachesBeforeSkip);
  ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
  const auto after = manager->counters();
  EXPECT_EQ(after.vadSkipCount - before.vadSkipCount, 2);
  EXPECT_EQ(after.chunkCount - before.chunkCount, 5);
  EXPECT_EQ(after.vadConsecutiveLowChunks, 0);
  // Three chunks were decoded, yet the frame base below has moved by all five, 5 * 14 = 70 frames.
  EXPECT_EQ(manager->processedChunks(), 3);
  EXPECT_EQ(manager->absoluteFrameBase(), 5 * 14);
  // The fifth chunk's first token lies at the start of its own audio: 4 chunks in.
  auto timings = manager->getTokenTimings();
  // Two loud chunks with one token per frame give 28 timings, so index 14 is the first token of
  // the fifth chunk. It starts at frame 4 * 14 = 56, or 56 * 0.08 = 4.48 s.
  ASSERT_EQ(timings.size(), 28u);
  EXPECT_NEAR(timings[14].startTime, 4 * 1.12, 1e-9);
  EXPECT_NEAR(timings[14].endTime, 4 * 1.12 + 0.08, 1e-9);
  // An equal level is not low; no samples is low.
  manager->setVoiceGate({0.3f / std::sqrt(2.0f), 1});
  EXPECT_TRUE(manager->processChunk(std::vector<float>(L, 0.3f / std::sqrt(2.0f)), std::nullopt));
  EXPECT_EQ(manager->counters().vadSkipCount, after.vadSkipCount);
  EXPECT_TRUE(manager->processChunk({}, std::nullopt));
  EXPECT_EQ(manager->counters().vadSkipCount, after.vadSkipCount + 1);
}

// Follows the sample buffer through its whole life: refusal without models, waiting for a full
// chunk, the read offset, trimming, and a fresh start after cleanup.
TEST(MultilingualStreaming, ChunkLoopBuffersRunsWholeChunksAndTrimsTheBuffer) {
  Manager none;
  auto refused = none.processBufferedAudio(loud(L));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().asr(), nullptr);
  EXPECT_EQ(refused.error().asr()->kind, ASRError::Case::notInitialized);
  // The refusal has to come before the samples are stored; otherwise audio sent too early would
  // turn up once models are attached.
  EXPECT_EQ(none.bufferedSamples(), 0u);
  EXPECT_FALSE(none.finish());

  auto manager = attached(bare());
  auto text = manager->processBufferedAudio(quiet(L - 1));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_EQ(manager->counters().chunkCount, 0);
  EXPECT_EQ(manager->bufferedSamples(), L - 1);
  // One more sample completes the chunk. The offset then moves to L, but the consumed samples stay
  // in the buffer.
  ASSERT_TRUE(manager->processBufferedAudio(quiet(1)));
  EXPECT_EQ(manager->counters().chunkCount, 1);
  EXPECT_EQ(manager->audioBufferOffset(), L);
  // appendAudio stores samples and runs nothing. The call with no samples that follows runs the
  // chunk loop over what is waiting.
  ASSERT_TRUE(manager->appendAudio(*PcmBuffer::wrap(quiet(2 * L), 16000)));
  EXPECT_EQ(manager->counters().chunkCount, 1);
  ASSERT_TRUE(manager->processBufferedAudio({}));
  EXPECT_EQ(manager->counters().chunkCount, 3);
  // Consumed audio is cut only once the offset passes 16 chunks.
  ASSERT_TRUE(manager->processBufferedAudio(quiet(13 * L)));
  EXPECT_EQ(manager->audioBufferOffset(), 16 * L);
  EXPECT_EQ(manager->bufferedSamples(), 16 * L);
  ASSERT_TRUE(manager->processBufferedAudio(quiet(L + 5)));
  EXPECT_EQ(manager->audioBufferOffset(), 0u);
  EXPECT_EQ(manager->bufferedSamples(), 5u);
  EXPECT_EQ(manager->processedChunks(), 17);

  manager->cleanup();
  auto afterCleanup = manager->processBufferedAudio(quiet(L));
  ASSERT_FALSE(afterCleanup);
  EXPECT_EQ(afterCleanup.error().asr()->kind, ASRError::Case::notInitialized);
  ASSERT_TRUE(manager->attachModels(bare()));
  EXPECT_TRUE(manager->processBufferedAudio(quiet(L)));
  // One chunk, not two: the count started again at zero, and the chunk refused after cleanup was
  // not kept.
  EXPECT_EQ(manager->processedChunks(), 1);
}

// finish has to run the whole chunks still waiting before it pads the rest. If it padded or cut
// everything to a single chunk, the speech here, which starts in the third, would be lost.
TEST(MultilingualStreaming, FinishKeepsAudioBeyondTheFirstChunk) {
  auto manager = attached(bare());
  // 2.5 chunks: quiet, quiet, then half a chunk of speech.
  ASSERT_TRUE(manager->appendAudio(*PcmBuffer::wrap(join({quiet(2 * L), loud(L / 2)}), 16000)));
  auto result = manager->finishWithTokenTimings();
  ASSERT_TRUE(result) << result.error().localizedDescription();
  // finish clears the stream, so the number of chunks is read from the statistics saved at that
  // moment, not from the manager's live count.
  EXPECT_EQ(manager->getLastFinishStats().processedChunks, 3);
  ASSERT_FALSE(result->tokenTimings.empty());
  EXPECT_NEAR(result->tokenTimings.front().startTime, 2 * 1.12, 1e-9);
  // The half chunk's seven frames (and the one its edge reaches) each give a word.
  EXPECT_GE(result->tokenTimings.size(), 7u);
  EXPECT_EQ(result->text.rfind("go on go on go on go", 0), 0u) << result->text;
  EXPECT_EQ(manager->bufferedSamples(), 0u);
}

// The order inside finish matters: text, timings and statistics are taken first, and the stream is
// cleared afterwards. The counters belong to the manager rather than the stream and survive both
// finish and reset.
TEST(MultilingualStreaming, FinishSnapshotsTheStreamAndResetKeepsCounters) {
  auto manager = attached(bare(Models::get().tagJoint));
  std::vector<std::string> partials;
  manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
  // Nothing buffered: no chunk runs.
  ASSERT_TRUE(manager->finish());
  EXPECT_EQ(manager->counters().chunkCount, 0);
  // The quiet chunk runs and emits nothing, while the 100 loud samples wait, so there is no
  // partial yet.
  ASSERT_TRUE(manager->processBufferedAudio(join({quiet(L), loud(100)})));
  EXPECT_TRUE(partials.empty());
  EXPECT_EQ(manager->getPartialTranscript(), "");
  auto text = manager->finish();  // pads the 100 samples to a chunk
  ASSERT_TRUE(text);
  EXPECT_EQ(manager->counters().chunkCount, 2);
  EXPECT_TRUE(manager->getTokenTimings().empty());
  const auto stats = manager->getLastFinishStats();
  EXPECT_EQ(stats.language, "de");
  EXPECT_EQ(stats.processedChunks, 2);
  EXPECT_GT(stats.tokenCount, 0);
  const auto counters = manager->counters();
  manager->reset();
  // Finishing a cleared stream succeeds with an empty result and runs no chunk, which is why the
  // counters must equal the earlier copy.
  auto afterReset = manager->finishWithTokenTimings();
  ASSERT_TRUE(afterReset);
  EXPECT_TRUE(afterReset->tokenTimings.empty());
  EXPECT_EQ(manager->counters().chunkCount, counters.chunkCount);
  EXPECT_EQ(manager->counters().encNanos, counters.encNanos);
  EXPECT_EQ(manager->getDetectedLanguage(), std::nullopt);
}

TEST(MultilingualStreaming, EachPartialIsTheWholeTranscriptSoFarAndANewStreamStartsAfresh) {
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "after finish" : "after reset");
    auto manager = attached(bare());
    const auto tokenizer = testing::tokenizer();
    std::vector<std::string> partials, expected;
    manager->setPartialCallback([&](const std::string& text) {
      partials.push_back(text);
      // The expected text is decoded inside the callback from the tokens accumulated at that
      // moment. This holds only if the chunk's tokens are added to the transcript before the
      // callback is called.
      expected.push_back(tokenizer->decode(manager->accumulatedTokenIds()).text);
    });
    // A first stream shorter than a chunk of speech and with another first word; then two chunks.
    ASSERT_TRUE(manager->processBufferedAudio(join({quiet(4 * 1280), loud(L - 4 * 1280)})));
    if (finish) {
      ASSERT_TRUE(manager->finish());
    } else {
      manager->reset();
    }
    ASSERT_TRUE(manager->processBufferedAudio(join({loud(L), loud(L)})));
    // One partial comes from the first stream and one from each of the two loud chunks after it.
    // Text left over from the first stream would make partial 1 begin with the old first word,
    // which the two-character comparison catches.
    ASSERT_EQ(partials.size(), 3u);
    EXPECT_EQ(partials, expected);
    EXPECT_NE(partials[1].substr(0, 2), partials[0].substr(0, 2));
    EXPECT_EQ(manager->getPartialTranscript(), expected.back());
  }
}

// The callback runs in the middle of a chunk step, while the next chunk is prepared from the
// buffered audio: a call that would change the stream is refused and changes nothing.
TEST(MultilingualStreaming, CallsFromThePartialCallbackThatWouldChangeTheStreamAreRefused) {
  const auto audio = join({loud(L), loud(L), loud(L)});
  // The same audio runs through a manager whose callback makes no calls back. Any refused call
  // that still had an effect would show up as a difference in tokens, chunks, buffer size or
  // number of callbacks.
  auto reference = attached(bare());
  int referenceCalls = 0;
  reference->setPartialCallback([&](const std::string&) { ++referenceCalls; });
  ASSERT_TRUE(reference->processBufferedAudio(audio));

  auto manager = attached(bare());
  int calls = 0;
  std::vector<std::string> accepted;
  manager->setPartialCallback([&](const std::string& text) {
    ++calls;
    // Enough audio to move the buffer the look-ahead reads, were it taken.
    if (manager->processBufferedAudio(loud(64 * L))) accepted.push_back("processBufferedAudio");
    if (manager->processChunk(loud(L), std::nullopt)) accepted.push_back("processChunk");
    if (manager->finish()) accepted.push_back("finish");
    if (manager->resetStates()) accepted.push_back("resetStates");
    // These two calls return nothing to check. A reset that took effect would show in the tokens
    // and chunk count, and a removed callback in the number of calls.
    manager->reset();
    manager->setPartialCallback(nullptr);
    // Reading is fine.
    EXPECT_EQ(manager->getPartialTranscript(), text);
  });
  ASSERT_TRUE(manager->processBufferedAudio(audio));
  EXPECT_TRUE(accepted.empty()) << accepted.front();
  EXPECT_EQ(calls, referenceCalls) << "the callback stays";
  EXPECT_GT(calls, 0);
  EXPECT_EQ(manager->accumulatedTokenIds(), reference->accumulatedTokenIds());
  EXPECT_EQ(manager->processedChunks(), reference->processedChunks());
  EXPECT_EQ(manager->bufferedSamples(), reference->bufferedSamples());
  // Outside the callback the recogniser takes calls again.
  EXPECT_TRUE(manager->processBufferedAudio(loud(L)));
}

// The first part calls the text function directly; the second checks that the setting reaches the
// text finish returns.
TEST(MultilingualStreaming, TerminalPunctuation) {
  struct Case {
    const char* text;
    std::optional<std::string> language;
    const char* expected;
  };
  // Text is trimmed, its first letter is raised and a full stop is added in the form the language
  // uses, with a plain one if no language is known. An existing end mark, the ellipsis included,
  // is kept as it is. Raising the first letter can lengthen the text, as ß becomes SS. Text that
  // is empty or all white space comes back unchanged.
  for (const Case& c : std::vector<Case>{{"  hello world \n", "en", "Hello world."},
                                         {"why?", "en", "Why?"},
                                         {"你好", "zh-CN", "你好。"},
                                         {"こんにちは", "ja", "こんにちは。"},
                                         {"hola", std::nullopt, "Hola."},
                                         {"ßtraße", "de", "SStraße."},
                                         {"", "en", ""},
                                         {" \n ", "en", " \n "},
                                         {"done…", "en", "Done…"}}) {
    EXPECT_EQ(Manager::terminalPunctuation(c.text, c.language), c.expected) << c.text;
  }
  auto manager = attached(bare());
  manager->setAppendTerminalPunctuation(true);
  // A quarter chunk is too short to run, so the tokens come from the chunk that finish pads. The
  // checks below want the stop directly after the last word, with no space between.
  ASSERT_TRUE(manager->processBufferedAudio(loud(L / 4)));
  auto text = manager->finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Go on go", 0), 0u) << *text;
  EXPECT_EQ(text->back(), '.');
  EXPECT_NE(text->at(text->size() - 2), ' ');
}

TEST(MultilingualStreaming, BareStepBlankSymbolLimitAndDecoderSlice) {
  auto manager = attached(bare());
  const auto start = manager->decoderState();
  int calls = 0;
  manager->setPartialCallback([&](const std::string&) { ++calls; });
  // All blank: nothing emitted, the state carried unchanged, no callback.
  ASSERT_TRUE(manager->processBufferedAudio(quiet(L)));
  auto state = manager->decoderState();
  // The arrays are compared by identity: a blank answer must leave the very same state in place,
  // not an equal copy.
  EXPECT_EQ(state.h, start.h);
  EXPECT_EQ(state.c, start.c);
  EXPECT_EQ(state.lastToken, testing::kBlank);
  EXPECT_EQ(calls, 0);
  // One token per loud frame: the first step of each frame emits, the second is blank and
  // keeps the state; only position 0 of "decoder_out" reaches the joint.
  ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
  state = manager->decoderState();
  EXPECT_EQ(manager->accumulatedTokenIds().size(), 14u);
  // The test decoder adds 1 per token to this value and 2 to the one checked next, so 14 and 28
  // show that the state moved on once per emitted token and not for the blank answers.
  EXPECT_EQ(first(state.h), 14.0f);
  EXPECT_EQ(first(state.c), 28.0f);
  // The words alternate between ids 5 and 6, so the fourteenth token is 6.
  EXPECT_EQ(state.lastToken, 6);
  EXPECT_EQ(calls, 1);
  auto timings = manager->getTokenTimings();
  ASSERT_EQ(timings.size(), 14u);
  EXPECT_NEAR(timings[3].startTime, (14 + 3) * 0.08, 1e-9);
  EXPECT_EQ(timings[3].token, "\u2581on");
  EXPECT_EQ(timings[3].confidence, 1.0f);

  // Never blank: ten symbols per frame and no eleventh, the state carried to the next frame.
  auto greedy = attached(bare(Models::get().greedyJoint));
  ASSERT_TRUE(greedy->processBufferedAudio(loud(L)));
  // 14 frames at the limit of ten symbols make 140 tokens. All ten tokens of a frame share its
  // time, so index 9 is still at 0 and index 10 is the first at 0.08 s.
  EXPECT_EQ(greedy->accumulatedTokenIds().size(), 140u);
  EXPECT_EQ(first(greedy->decoderState().h), 140.0f);
  auto greedyTimings = greedy->getTokenTimings();
  EXPECT_NEAR(greedyTimings[9].startTime, 0.0, 1e-9);
  EXPECT_NEAR(greedyTimings[10].startTime, 0.08, 1e-9);
}

// Tags use up symbols like words do, but they are left out of the timings and the text. Both
// decode paths must agree on this.
TEST(MultilingualStreaming, LanguageTagsCountTowardTheLimitAndOnlyTheFirstSetsTheLanguage) {
  for (bool fusedPath : {false, true}) {
    SCOPED_TRACE(fusedPath ? "merged" : "bare");
    auto set = bare(Models::get().tagJoint);
    if (fusedPath) set.decoderJoint = testing::fused(scratch("tags") / "decoder_joint.mlmodelc", Fused::merged, Script::tags);
    auto manager = attached(std::move(set));
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    // The 1000 loud samples end inside the first frame's 1280, so all tokens come from frame 0,
    // and the symbol limit is what stops them.
    ASSERT_TRUE(manager->processBufferedAudio(join({loud(1000), quiet(L - 1000)})));
    // Frame 0: <de>, <fr> and eight words make the ten symbols; the tags get no timing.
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{10, 11, 5, 5, 5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(manager->getTokenTimings().size(), 8u);
    EXPECT_EQ(manager->getDetectedLanguage(), "de");
    EXPECT_EQ(manager->decoderState().lastToken, 5);
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(partials[0], "go go go go go go go go");
  }
  auto tokenizer = testing::tokenizer();
  EXPECT_EQ(Manager::tagText(10, *tokenizer), "<de>");
  EXPECT_EQ(Manager::tagText(5, *tokenizer), "go");
  EXPECT_EQ(Manager::tagText(3, *tokenizer), std::nullopt);
}

// Each decode path's test model adds a different amount to the decoder state per token: 1, 100,
// 1000 or 10000. After 14 tokens the value shows which path ran, for example 1400 for the merged
// model.
TEST(MultilingualStreaming, StepKindPriority) {
  const auto& m = Models::get();
  struct Case {
    const char* name;
    bool projection, noEncProj, argmax, merged, bareModels;
    float hPerToken;  // 0: no decode path
  };
  for (const Case& c : std::vector<Case>{{"B3+B1 over the triple-fused", true, true, true, false, true, 10000},
                                         {"no projection: triple-fused", false, true, true, false, true, 1000},
                                         {"triple-fused over merged", true, false, true, true, true, 1000},
                                         {"merged over bare", true, false, false, true, true, 100},
                                         {"no projection: bare", false, true, false, false, true, 1},
                                         {"no projection and no bare pair", false, true, false, false, false, 0}}) {
    SCOPED_TRACE(c.name);
    auto set = testing::modelSet(c.projection ? m.encoderWithProjection : m.encoder);
    if (c.noEncProj) set.decoderJointNoEncProj = m.noEncProj;
    if (c.argmax) set.decoderJointArgmax = m.argmax;
    if (c.merged) set.decoderJoint = m.merged;
    if (c.bareModels) {
      set.decoder = m.decoder;
      set.joint = m.joint;
    }
    auto manager = attached(std::move(set));
    auto ran = manager->processBufferedAudio(loud(L));
    // Attaching a set without a usable decode path succeeds; the error appears when the first
    // chunk is decoded.
    if (c.hPerToken == 0) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().localizedDescription(),
                "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
      continue;
    }
    ASSERT_TRUE(ran) << ran.error().localizedDescription();
    EXPECT_EQ(manager->accumulatedTokenIds().size(), 14u);
    EXPECT_EQ(first(manager->decoderState().h), 14 * c.hPerToken);
  }
}

// The switch counts as set whenever the variable is present, even if it is empty or "0".
TEST(MultilingualStreaming, TokenArraysAreFreshAtEveryStepWhileTheSwitchIsPresent) {
  auto set = bare();
  // Removing the separate decoder and joint leaves the fused model as the one decode path. It
  // never answers blank, so a chunk has the full 140 steps and the difference in allocations is
  // easy to see.
  set.decoder.reset();
  set.joint.reset();
  set.decoderJoint = Models::get().greedyMerged;
  auto manager = attached(std::move(set));
  auto allocationsOfAChunk = [&] {
    const long before = gAllocations.load();
    EXPECT_TRUE(manager->processBufferedAudio(loud(L)));
    return gAllocations.load() - before;
  };
  // The first chunk also pays for one-time set-up, so its count is thrown away and the second
  // serves as the baseline.
  allocationsOfAChunk();
  const long reused = allocationsOfAChunk();
  for (const char* value : {"", "0", "1"}) {
    ScopedEnv env("VANTREL_DISABLE_TOKEN_PREALLOC", value);
    // 140 steps, each with a fresh "token" and "token_length" array.
    EXPECT_GE(allocationsOfAChunk(), reused + 2 * 140) << '"' << value << '"';
  }
  // With the variable gone again, reuse must return. The bound leaves room for incidental
  // allocations such as growing token lists, but not for one extra array per step.
  EXPECT_LT(allocationsOfAChunk(), reused + 140);
}

TEST(MultilingualStreaming, EncoderCachesMelCacheAndStatefulEncoder) {
  const auto& m = Models::get();
  auto manager = attached(bare());
  // Keeping this copy also keeps the old array alive, so a new cache cannot happen to get the same
  // address and pass for the old one.
  const auto freshTime = manager->cacheTime();
  ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
  // The first chunk's carried columns are zeros; the second carries the first's last frames.
  EXPECT_EQ(first(manager->cacheTime()), 0.0f);
  EXPECT_NE(manager->cacheTime(), freshTime);
  EXPECT_EQ(first(manager->cacheChannel()), 1.0f);
  // The length is 1 on a fresh stream and grows by 1 per chunk here, so it reads 2 now and 3 after
  // the next chunk.
  EXPECT_EQ(manager->cacheLength(), 2);
  ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
  EXPECT_GT(first(manager->cacheTime()), 0.0f);
  EXPECT_EQ(first(manager->cacheChannel()), 2.0f);
  EXPECT_EQ(manager->cacheLength(), 3);
  // After a reset the carried columns are zeros again.
  manager->reset();
  ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
  EXPECT_EQ(first(manager->cacheTime()), 0.0f);

  // An encoder without "cache_time_out": the time cache is kept.
  auto keeping = attached(bare(nullptr, m.encoderWithoutTimeCache));
  const auto kept = keeping->cacheTime();
  ASSERT_TRUE(keeping->processBufferedAudio(loud(2 * L)));
  EXPECT_EQ(keeping->cacheTime(), kept);

  // A stateful encoder takes "mel", "mel_length", "cache_len" and "prompt_id" only; the
  // explicit caches never change.
  auto stateful = attached(bare(nullptr, m.statefulEncoder));
  const auto channel = stateful->cacheChannel();
  const auto time = stateful->cacheTime();
  ASSERT_TRUE(stateful->processBufferedAudio(loud(2 * L)));
  EXPECT_EQ(stateful->cacheChannel(), channel);
  EXPECT_EQ(stateful->cacheTime(), time);
  // The length is still carried by the manager and moves on with each chunk, although the cache
  // arrays beside it stay untouched.
  EXPECT_EQ(stateful->cacheLength(), 3);
  EXPECT_EQ(stateful->accumulatedTokenIds().size(), 28u);
}

// Checking output names at attach time turns a wrong model into one clear error that names model
// and output, before any audio is accepted.
TEST(MultilingualStreaming, AModelWithoutAnOutputItsPathReadsIsRefusedWhenAttachedNamingBoth) {
  const auto& m = Models::get();
  const auto dir = scratch("misnamed");
  struct Case {
    const char* text;
    std::function<void(NemotronMultilingualModelSet&)> models;
  };
  const std::vector<Case> cases{
      {"Model decoder has no output h_out", [&](auto& set) { set.decoder = testing::decoder(dir / "d.mlmodelc", true); }},
      {"Model joint has no output logits",
       [&](auto& set) { set.joint = testing::joint(dir / "j.mlmodelc", Script::alternate, 0, true); }},
      {"Model decoder_joint has no output logits",
       [&](auto& set) { set.decoderJoint = testing::fused(dir / "m.mlmodelc", Fused::merged, Script::alternate, true); }},
      {"Model decoder_joint_argmax has no output token_id",
       [&](auto& set) { set.decoderJointArgmax = testing::fused(dir / "a.mlmodelc", Fused::argmax, Script::alternate, true); }},
      {"Model decoder_joint_noencproj has no output logits", [&](auto& set) {
         // The model without an encoder projection is used only together with an encoder that
         // supplies one, so the encoder has to be changed for that path to apply.
         set.encoder = m.encoderWithProjection;
         set.decoderJointNoEncProj = testing::fused(dir / "p.mlmodelc", Fused::noEncProj, Script::alternate, true);
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto set = bare();
    c.models(set);
    Manager manager;
    auto refused = manager.attachModels(std::move(set));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), std::string("Failed to load ASR models: ") + c.text);
    // A refused set leaves the manager without models, so audio is still turned away.
    EXPECT_FALSE(manager.processBufferedAudio(loud(L)));
  }
}

// The parts of a run's result that two runs must share. Equality is exact, for the start times
// too, so both runs have to compute them in the same way and not merely close together.
struct Outcome {
  std::vector<std::int64_t> tokens;
  std::vector<double> starts;
  float h = 0;
  std::int64_t cacheLength = 0;
  float cacheChannel = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome(const Manager& manager) {
  Outcome o{manager.accumulatedTokenIds(), {}, first(manager.decoderState().h), manager.cacheLength(),
            first(manager.cacheChannel())};
  for (const auto& t : manager.getTokenTimings()) o.starts.push_back(t.startTime);
  return o;
}

// A chunk step is all or nothing: tokens, decoder state, gate count and read offset change only if
// the step succeeds. The caller can then retry by calling again without new audio.
TEST(MultilingualStreaming, AFailedStepLeavesNothingAndARetryMatchesAStepThatNeverFailed) {
  const auto audio = join({loud(L), loud(L / 2), quiet(L / 2), loud(L)});
  auto reference = attached(bare());
  ASSERT_TRUE(reference->processBufferedAudio(audio));
  const Outcome expected = outcome(*reference);
  ASSERT_GT(expected.tokens.size(), 28u);

  for (bool stateful : {false, true}) {
    SCOPED_TRACE(stateful ? "stateful encoder" : "explicit caches");
    // The joint's call 30 lies in the second chunk, after its first tokens were emitted.
    const auto dir = scratch(stateful ? "failing-stateful" : "failing");
    // The first chunk takes 28 joint calls, two for each of its 14 loud frames. Call 29 emits a
    // token in the second chunk and call 30 fails, so that token has to be taken back, and the
    // checks below expect 14 tokens and a state of 14.
    auto set = bare(testing::joint(dir / "joint.mlmodelc", Script::alternate, 30),
                    stateful ? Models::get().statefulEncoder : nullptr);
    auto manager = attached(std::move(set));
    auto failed = manager->processBufferedAudio(audio);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().localizedDescription().find("joint failed on purpose"), std::string::npos)
        << failed.error().localizedDescription();
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->accumulatedTokenIds().size(), 14u);
    EXPECT_EQ(first(manager->decoderState().h), 14.0f);
    // The failed chunk had been prepared ahead: it waits again, the caches standing after it.
    EXPECT_EQ(manager->hasPreparedChunk(), !stateful);
    // The length starts at 1. With explicit caches the first chunk and the look-ahead encoding of
    // the second have both moved it on, giving 3; a stateful encoder prepares nothing ahead, and
    // its failed step is not counted, giving 2.
    EXPECT_EQ(manager->cacheLength(), stateful ? 2 : 3);
    // The offset stands after the first chunk, so the failed audio is still unread and the call
    // with no samples below runs it again.
    EXPECT_EQ(manager->audioBufferOffset(), L);

    ASSERT_TRUE(manager->processBufferedAudio({}));
    auto got = outcome(*manager);
    if (stateful) {
      got.cacheChannel = expected.cacheChannel;  // the stateful encoder's caches live in its state
      EXPECT_EQ(got.tokens, expected.tokens);
    }
    EXPECT_EQ(got, expected);
  }

  // A quiet chunk that fails is tried again as the same first quiet chunk of its run, so the
  // voice gate decodes it rather than skipping it.
  const auto gated = join({loud(L), quiet(L), loud(L)});
  auto gatedReference = attached(bare());
  gatedReference->setVoiceGate({0.01f, 2});
  ASSERT_TRUE(gatedReference->processBufferedAudio(gated));
  // Calls 1 to 28 belong to the loud chunk and the quiet one asks once per frame, so call 35 falls
  // inside the quiet chunk. If the failure left that chunk counted as low, the retry would count
  // it as the second in a row, and a hangover of 2 would skip it.
  auto failing = attached(bare(testing::joint(scratch("failing-gated") / "joint.mlmodelc", Script::alternate, 35)));
  failing->setVoiceGate({0.01f, 2});
  ASSERT_FALSE(failing->processBufferedAudio(gated));
  ASSERT_TRUE(failing->processBufferedAudio({}));
  EXPECT_EQ(failing->counters().vadSkipCount, gatedReference->counters().vadSkipCount);
  EXPECT_EQ(failing->processedChunks(), gatedReference->processedChunks());
  EXPECT_EQ(outcome(*failing), outcome(*gatedReference));
}

// Loud and quiet stretches over 60 s of chunks: mostly quiet, with speech now and then.
std::vector<float> minute() {
  std::vector<float> audio;
  for (int chunk = 0; chunk < 54; ++chunk) {
    const auto part = chunk % 9 == 4 ? loud(L) : chunk % 9 == 5 ? join({loud(L / 3), quiet(L - L / 3)}) : quiet(L);
    audio.insert(audio.end(), part.begin(), part.end());
  }
  return audio;
}

// Windowed decoding needs a projection 640 wide, the separate decoder and joint, and a joint that
// scores K frames at once. Both joints follow the same script; otherwise the window test and the
// frame-by-frame steps could disagree about a token.
NemotronMultilingualModelSet speculativeSet(const fs::path& dir, int K, Script script = Script::alternate) {
  auto set = testing::modelSet(testing::encoder(dir / "encoder.mlmodelc", {.projection = true, .projectionWidth = 640}));
  set.decoder = Models::get().decoder;
  set.joint = testing::joint(dir / "joint.mlmodelc", script);
  set.jointNoEncProjBatched = testing::batchedJoint(dir / "batched.mlmodelc", K, script);
  return set;
}

TEST(MultilingualSpeculative, OnAndOffGiveTheSameTokensWithFewerJointCallsOn) {
  const auto audio = minute();
  struct Run {
    Outcome outcome;
    int jointCalls = 0, batchedCalls = 0;
    Manager::Counters counters;
  };
  auto run = [&](const char* value, const std::string& name) {
    // The variable is read while chunks are processed, so this scope has to stay open until the
    // audio has run.
    ScopedEnv env("VANTREL_ENABLE_SMART_SPECULATIVE", value);
    auto set = speculativeSet(scratch("spec-" + name), 4);
    // The set is moved into the manager, so the two joints are copied out first to read their call
    // counts afterwards.
    const auto joint = set.joint, batched = set.jointNoEncProjBatched;
    auto manager = attached(std::move(set));
    EXPECT_TRUE(manager->processBufferedAudio(audio));
    return Run{outcome(*manager), testing::callsOf(*joint), testing::callsOf(*batched), manager->counters()};
  };
  const Run off = run("no", "off");
  const Run on = run(nullptr, "on");
  ASSERT_GT(off.outcome.tokens.size(), 40u);
  EXPECT_EQ(on.outcome, off.outcome);
  EXPECT_EQ(off.batchedCalls, 0);
  EXPECT_EQ(off.counters.specWindowsTotal, 0);
  // Off, every frame costs a joint call; on, a window of four quiet frames costs one.
  EXPECT_GE(off.jointCalls, 54 * 14);
  EXPECT_LT(on.jointCalls + on.batchedCalls, off.jointCalls);
  EXPECT_EQ(on.counters.specWindowsTotal, on.counters.specWindowsAllBlank + on.counters.specWindowsHitNonBlank);
  // One batched call belongs to one window, and the line above requires each window to end as
  // either all blank or a hit.
  EXPECT_EQ(on.counters.specWindowsTotal, on.batchedCalls);
}

TEST(MultilingualSpeculative, WindowsHitsDrainsAndTheirLimit) {
  const auto dir = scratch("spec-windows");
  // An all-blank chunk of 14 frames in windows of 4: four windows, nothing changes.
  {
    auto manager = attached(speculativeSet(dir / "blank", 4));
    const auto state = manager->decoderState();
    ASSERT_TRUE(manager->processBufferedAudio(quiet(L)));
    const auto c = manager->counters();
    // The windows cover 4 + 4 + 4 + 2 frames. In the last one rows 0 and 1 hold frames 12 and 13,
    // and row 2 must be cleared so that it does not repeat data from the window before.
    EXPECT_EQ(c.specWindowsTotal, 4);
    EXPECT_EQ(c.specWindowsAllBlank, 4);
    EXPECT_TRUE(manager->accumulatedTokenIds().empty());
    EXPECT_EQ(manager->decoderState().h, state.h);
    EXPECT_EQ(manager->decoderState().lastToken, state.lastToken);
    ASSERT_NE(manager->batchBuffer(), nullptr);
    EXPECT_EQ(manager->batchBuffer()->shape(), (std::vector<std::int64_t>{1, 4, 640}));
    // Rows past the chunk's last frame are zeros: frames 12 and 13 fill the last window.
    EXPECT_EQ(manager->batchBuffer()->value({0, 2, 0}), 0.0);
  }
  // Speech in every frame: each hit is the frame's first token, the drain ends at blank, and
  // the next window starts at the frame after: 14 windows, all hits.
  {
    auto manager = attached(speculativeSet(dir / "loud", 4));
    ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
    EXPECT_EQ(manager->counters().specWindowsTotal, 14);
    EXPECT_EQ(manager->counters().specWindowsHitNonBlank, 14);
    EXPECT_EQ(manager->accumulatedTokenIds().size(), 14u);
    const auto timings = manager->getTokenTimings();
    for (std::size_t i = 0; i < timings.size(); ++i) EXPECT_NEAR(timings[i].startTime, 0.08 * i, 1e-9);
  }
  // A model that never answers blank: ten symbols per frame, one from the window test and
  // nine from the drain, all at the frame's time.
  {
    // The token found by the window counts toward the ten symbols of its frame. If the drain
    // allowed ten more, there would be 11 per frame and 154 in total instead of 140.
    auto manager = attached(speculativeSet(dir / "greedy", 8, Script::greedy));
    ASSERT_TRUE(manager->processBufferedAudio(loud(L)));
    EXPECT_EQ(manager->accumulatedTokenIds().size(), 140u);
    const auto timings = manager->getTokenTimings();
    EXPECT_NEAR(timings[9].startTime, 0.0, 1e-9);
    EXPECT_NEAR(timings[10].startTime, 0.08, 1e-9);
    EXPECT_EQ(first(manager->decoderState().h), 140.0f);
  }
  // A decoder without "h_out" is refused before any window runs.
  {
    auto set = speculativeSet(dir / "failing", 4);
    set.decoder = testing::decoder(dir / "failing" / "decoder.mlmodelc", true);
    Manager manager;
    auto refused = manager.attachModels(std::move(set));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), "Failed to load ASR models: Model decoder has no output h_out");
  }
}

// One manager serves the whole list of values, so a switch read just once, when the models are
// attached, would fail here.
TEST(MultilingualSpeculative, TheSwitchIsReadAtEveryChunkAndAChangeOfWindowRemakesTheBatch) {
  struct Case {
    const char* value;
    bool speculative;
  };
  const auto dir = scratch("spec-switch");
  auto manager = attached(speculativeSet(dir, 4));
  // Only "0", "false" and "no" turn the windows off, in any mix of upper and lower case. Empty
  // text, "off" and "no " with its trailing space leave them on.
  for (const Case& c : std::vector<Case>{{nullptr, true}, {"", true}, {"1", true}, {"off", true}, {"0", false},
                                         {"false", false}, {"FALSE", false}, {"No", false}, {"no ", true}}) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    ScopedEnv env("VANTREL_ENABLE_SMART_SPECULATIVE", c.value);
    const auto before = manager->counters().specWindowsTotal;
    ASSERT_TRUE(manager->processBufferedAudio(quiet(L)));
    // Any chunk decoded in windows raises the count by at least one, so growth shows which path
    // was taken.
    EXPECT_EQ(manager->counters().specWindowsTotal > before, c.speculative);
  }
  // Without a projection 640 wide, or without the bare decoder, the frame loop decodes.
  auto narrow = speculativeSet(dir / "narrow", 4);
  // This encoder's projection has a different width. The set must still decode, one token per loud
  // frame, with no window counted.
  narrow.encoder = Models::get().encoderWithProjection;
  auto withoutWidth = attached(std::move(narrow));
  ASSERT_TRUE(withoutWidth->processBufferedAudio(loud(L)));
  EXPECT_EQ(withoutWidth->counters().specWindowsTotal, 0);
  EXPECT_EQ(withoutWidth->accumulatedTokenIds().size(), 14u);

  const auto four = manager->batchBuffer();
  const auto allBlank = manager->counters().specWindowsAllBlank;
  ASSERT_TRUE(manager->attachModels(speculativeSet(dir / "two", 2)));
  EXPECT_EQ(manager->jointNoEncProjBatchedK(), 2);
  ASSERT_TRUE(manager->processBufferedAudio(quiet(L)));
  EXPECT_NE(manager->batchBuffer(), four);
  EXPECT_EQ(manager->batchBuffer()->shape(), (std::vector<std::int64_t>{1, 2, 640}));
  // A window of 2 splits 14 frames into 7. Adding to the earlier value also shows that attaching
  // new models keeps the counters.
  EXPECT_EQ(manager->counters().specWindowsAllBlank, allBlank + 7);
}

// Ties go to the lowest index. Blank is the last index here, so a word that scores as high as
// blank wins, and the result must not depend on the number type or the memory layout.
TEST(MultilingualSpeculative, FrameSymbolsOfFloat32Float16AndStridedScores) {
  using platform::floatToHalf;
  // Two frames of five scores, blank 4. Frame 0: 1 and 3 tie; frame 1: blank and 2 tie.
  const std::vector<float> scores{0, 2, 1, 2, 0, 0, 0, 3, 1, 3};
  struct Case {
    const char* name;
    platform::ml::MLMultiArrayPtr logits;
  };
  auto contiguous = *MLMultiArray::make({1, 2, 1, 5}, MLMultiArrayDataType::float32);
  auto half = *MLMultiArray::make({1, 2, 1, 5}, MLMultiArrayDataType::float16);
  // Strided: the vocabulary on every second element.
  auto memory = std::make_shared<std::vector<float>>(20, -1.0f);
  auto strided = *MLMultiArray::wrap(memory->data(), {1, 2, 1, 5}, MLMultiArrayDataType::float32, {20, 10, 10, 2},
                                     [memory](void*) {});
  for (std::size_t i = 0; i < scores.size(); ++i) {
    contiguous->setValue(static_cast<std::int64_t>(i), scores[i]);
    static_cast<std::uint16_t*>(half->dataPointer())[i] = floatToHalf(scores[i]);
    (*memory)[2 * i] = scores[i];
  }
  for (const Case& c : std::vector<Case>{{"Float32", contiguous}, {"Float16", half}, {"strided", strided}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ml::windowFrameSymbol(*c.logits, 0, 4), 1);
    EXPECT_EQ(ml::windowFrameSymbol(*c.logits, 1, 4), 2);
  }
  // A scan that finds nothing above the lowest finite score gives blank.
  auto lowest = *MLMultiArray::make({1, 1, 1, 3}, MLMultiArrayDataType::float16);
  for (int v = 0; v < 3; ++v) static_cast<std::uint16_t*>(lowest->dataPointer())[v] = floatToHalf(-INFINITY);
  EXPECT_EQ(ml::windowFrameSymbol(*lowest, 0, 2), 2);
}

// Pipelining encodes the next chunk while the current one is decoded. It may change when the work
// is done, but not the tokens, times or final caches.
TEST(MultilingualPipelining, OnAndOffGiveTheSameTokensAndTimingsAndAPreparedChunkSkipsTheEncoder) {
  // Five chunks, of which the second is silent and gives no partial, so the callback records four
  // encoder times.
  const auto audio = join({loud(L), quiet(L), loud(L / 2), quiet(L / 2), loud(L), loud(L)});
  auto run = [&](const char* disable) {
    ScopedEnv env("VANTREL_DISABLE_TRIPLE_STAGE", disable);
    auto manager = attached(bare(nullptr, Models::get().encoderWithProjection));
    std::vector<std::uint64_t> encoderTimes;
    manager->setPartialCallback([&](const std::string&) { encoderTimes.push_back(manager->counters().encNanos); });
    EXPECT_TRUE(manager->processBufferedAudio(audio));
    auto result = outcome(*manager);
    // The stream's caches are those of a run without look-ahead.
    EXPECT_FALSE(manager->hasPreparedChunk());
    return std::make_pair(result, encoderTimes);
  };
  const auto [on, onTimes] = run(nullptr);
  for (const char* disable : {"", "0", "1"}) {
    const auto [off, offTimes] = run(disable);
    EXPECT_EQ(on, off) << '"' << disable << '"';
    // Off, the encoder runs in every chunk step.
    ASSERT_EQ(offTimes.size(), 4u);
    for (std::size_t i = 1; i < offTimes.size(); ++i) EXPECT_GT(offTimes[i], offTimes[i - 1]);
  }
  // On, only the first chunk's step runs the encoder; every later chunk was prepared ahead.
  ASSERT_EQ(onTimes.size(), 4u);
  EXPECT_GT(onTimes[0], 0u);
  // The time does not grow because work done ahead is not added to this counter. It shows that a
  // prepared chunk's own step does not encode a second time.
  for (std::size_t i = 1; i < onTimes.size(); ++i) EXPECT_EQ(onTimes[i], onTimes[0]);
}

TEST(MultilingualPipelining, WhatIsNotPreparedAhead) {
  const auto& m = Models::get();
  // A stateful encoder, and a quiet look-ahead while the voice gate is on.
  auto stateful = attached(bare(nullptr, m.statefulEncoder));
  ASSERT_TRUE(stateful->processChunk(loud(L), loud(L)));
  EXPECT_FALSE(stateful->hasPreparedChunk());
  auto gated = attached(bare());
  gated->setVoiceGate({0.01f, 2});
  // The gate may skip a quiet chunk, and a skip must leave the caches alone, so encoding it ahead
  // would move them too early. The loud look-ahead that follows is the control: the same gate does
  // allow that one.
  ASSERT_TRUE(gated->processChunk(loud(L), quiet(L)));
  EXPECT_FALSE(gated->hasPreparedChunk());
  ASSERT_TRUE(gated->processChunk(loud(L), loud(L)));
  EXPECT_TRUE(gated->hasPreparedChunk());
  // A reset drops the waiting result.
  gated->reset();
  EXPECT_FALSE(gated->hasPreparedChunk());
  // 1 is the length of a fresh stream, so the reset also undid the step ahead that the prepared
  // chunk had made.
  EXPECT_EQ(gated->cacheLength(), 1);
}

// Work done ahead is optional, so its failure is logged and not returned to the caller. The chunk
// is encoded again in its own step, and the outcome must equal that of a run without a failure.
TEST(MultilingualPipelining, AFailedLookAheadPreparesNothingAndTheChunkRunsItsOwnStep) {
  const auto audio = join({loud(L), loud(L), loud(L)});
  auto reference = attached(bare());
  ASSERT_TRUE(reference->processBufferedAudio(audio));
  // The encoder's second call is the look-ahead of the second chunk.
  auto failing = bare(nullptr, testing::encoder(scratch("lookahead-fails") / "encoder.mlmodelc", {.failAtCall = 2}));
  auto manager = attached(std::move(failing));
  auto logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink(logs);
  auto ran = manager->processBufferedAudio(audio);
  ASSERT_TRUE(ran) << ran.error().localizedDescription();
  EXPECT_EQ(outcome(*manager), outcome(*reference));
  EXPECT_EQ(manager->processedChunks(), 3);
  bool logged = false;
  // The text after the prefix depends on the error, so only the start of the message is compared.
  for (const auto& message : logs->messages()) logged |= message.rfind("Look-ahead of the next chunk failed: ", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace vantrel
