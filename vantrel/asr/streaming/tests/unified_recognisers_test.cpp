/*
 * Drives the streaming and the offline unified recogniser from audio to text with small test
 * models. speech() synthesises audio whose words, onsets and text are known beforehand, so
 * transcripts, timings and frame counts can be compared exactly. The suite installs its model
 * folders once in a scratch directory, and streaming() and offline() return managers loaded from
 * one of them. stream() appends a piece, processes it, repeats, and lets finish() decode the rest.
 * Models must be loaded before finish(), though audio may be appended to the streaming manager
 * earlier. Other tests cover refused loads, a reset during a running window and agreement between
 * both recognisers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <future>
#include <random>

#include "platform/log/log_sinks.h"
#include "unified_test_models.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"
#include "vantrel/asr/streaming/unified_asr_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::UnifiedEncoderKind;
using testing::UnifiedJointKind;
using testing::UnifiedSet;

// 80 ms at 16 kHz, the unit in which word onsets, decoded frames and token timings are counted.
constexpr std::int64_t kFrame = 1280;

// One intra-op thread: the stand-ins are tiny, and the machine is shared.
platform::ml::MLModelConfiguration cpuOnly() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  return configuration;
}

PcmBuffer bufferUnifiedRecognisers(const std::vector<float>& samples) { return *PcmBuffer::wrap(samples, 16000); }

// Audio of 80 ms frames over a faint noise floor, with "words": runs of frames that are loud
// as a whole ("full"), in their first half ("early") or in their second half ("late"), the
// three in turn, each followed by a pause.
struct Speech {
  std::vector<float> audio;
  std::vector<std::int64_t> onsets;  // first frame of each word
  std::string text;
};

// Word k lasts 3 + (k * 7) % 4 frames and is followed by at least 4 + (k * 5) % 4 quiet ones, so
// onsets run 2, 9, 20, 31, 42 when no quiet range is given. speech(12) holds just the word at
// frames 2 to 4, because the next would end at 15, past the limit of 10. Samples are drawn from a
// seeded generator in a fixed order, so equal arguments give equal audio.
Speech speech(std::int64_t frames, std::uint32_t seed = 11, std::pair<std::int64_t, std::int64_t> quiet = {-1, -1}) {
  static const char* kWords[] = {"full", "early", "late"};
  Speech result;
  std::mt19937 generator(seed);
  std::normal_distribution<float> floor(0.0f, 0.001f), loud(0.0f, 0.1f);
  result.audio.resize(static_cast<std::size_t>(frames * kFrame));
  for (auto& sample : result.audio) sample = floor(generator);
  std::int64_t t = 2, k = 0;
  while (true) {
    const std::int64_t length = 3 + (k * 7) % 4;
    // A word that would reach into the quiet range starts at the range's end instead, and the
    // later words shift with it. The default {-1, -1} has no effect, since t starts at 2.
    if (t < quiet.second && t + length > quiet.first) t = quiet.second;
    // Keeps the last two frames free of words. The loop does end, as t grows by at least 3 + 4 = 7
    // per word.
    if (t + length > frames - 2) break;
    const int kind = static_cast<int>(k % 3);
    for (std::int64_t f = t; f < t + length; ++f) {
      // A late word starts 640 samples into each of its frames and an early one stops there, so
      // the kinds differ only in which part of a frame is loud.
      const std::int64_t from = f * kFrame + (kind == 2 ? kFrame / 2 : 0);
      const std::int64_t to = f * kFrame + (kind == 1 ? kFrame / 2 : kFrame);
      for (std::int64_t i = from; i < to; ++i) result.audio[static_cast<std::size_t>(i)] = loud(generator);
    }
    result.onsets.push_back(t);
    result.text += (k ? " " : "") + std::string(kWords[kind]);
    t += length + 4 + (k * 5) % 4;
    ++k;
  }
  return result;
}

// Creates only the parent, whose name carries the process id so that parallel runs stay apart; the
// returned path itself may not exist yet. TearDownTestSuite removes the parent with all its
// contents.
fs::path scratchUnifiedRecognisers(const std::string& name) {
  auto path = fs::temp_directory_path() / ("unified-" + std::to_string(::getpid())) / name;
  fs::create_directories(path.parent_path());
  return path;
}

// Each mel_length the encoder at `folder` has been given, while a recogniser holds it.
std::vector<std::int64_t> encoderLengths(const fs::path& encoder) {
  auto model = *platform::ml::MLModel::load(encoder);
  auto mel = *platform::ml::MLMultiArray::make({1, 128, 9}, platform::ml::MLMultiArrayDataType::float32);
  auto length = *platform::ml::MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::int32);
  auto result = *model->prediction(platform::ml::MLDictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
  // Asking is itself a prediction and is counted, so it is subtracted here. It stays in the
  // record, though, and the next query lists it.
  const auto calls = static_cast<std::int64_t>(result->featureValue("calls")->multiArrayValue()->value(0)) - 1;
  std::vector<std::int64_t> lengths;
  for (std::int64_t i = 0; i < calls; ++i) {
    lengths.push_back(static_cast<std::int64_t>(result->featureValue("lengths")->multiArrayValue()->value(i)));
  }
  return lengths;
}

// The model folders are built once and shared by the tests, so whatever a test adds to a folder,
// such as the links in StreamingFailures, is still there for the tests after it. The log sink is
// created anew for each test.
class UnifiedRecognisers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new fs::path(scratchUnifiedRecognisers("models"));
    testing::installUnifiedSet(*root / "speech");
    testing::installUnifiedSet(*root / "pair", UnifiedSet{.joint = UnifiedJointKind::pair});
    testing::installUnifiedSet(*root / "marks", UnifiedSet{.joint = UnifiedJointKind::marks});
    // Only id 8 has text here, so the id 5 that a "full" word yields finds no entry.
    testing::installUnifiedSet(*root / "unknown", UnifiedSet{.vocabulary = R"({"8": "\u2581start"})"});
    testing::installUnifiedSet(*root / "noLength", UnifiedSet{.encoder = UnifiedEncoderKind::withoutLength});
    testing::installUnifiedSet(*root / "short", UnifiedSet{.encoder = UnifiedEncoderKind::shortOnly});
    testing::installUnifiedSet(*root / "fixed", UnifiedSet{.melShape = {1, 128, 769}});
  }
  static void TearDownTestSuite() {
    fs::remove_all(root->parent_path());
    delete root;
  }
  static std::unique_ptr<StreamingUnifiedAsrManager> streaming(std::int64_t chunk = 2, std::int64_t right = 2,
                                                               const std::string& folder = "speech") {
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(cpuOnly(), UnifiedConfig::streaming(chunk, right));
    auto loaded = manager->loadModels(*root / folder);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in this
    // function. A failed load is therefore recorded and the manager is still returned. The error
    // is read only on failure, when the message is built.
    EXPECT_TRUE(loaded) << loaded.error().localizedDescription();
    return manager;
  }
  static std::unique_ptr<UnifiedAsrManager> offline(const std::string& folder = "speech") {
    auto manager = std::make_unique<UnifiedAsrManager>(cpuOnly());
    auto loaded = manager->loadModels(*root / folder);
    EXPECT_TRUE(loaded) << loaded.error().localizedDescription();
    return manager;
  }
  static std::string stream(StreamingUnifiedAsrManager& manager, const std::vector<float>& audio, std::size_t step) {
    // step must be above zero or the loop never ends. The last piece may be shorter than step.
    // Processing after each append runs a window as soon as its audio is complete.
    for (std::size_t at = 0; at < audio.size(); at += step) {
      std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(at),
                              audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + step)));
      EXPECT_TRUE(manager.appendAudio(bufferUnifiedRecognisers(part)));
      EXPECT_TRUE(manager.processBufferedAudio());
    }
    auto text = manager.finish();
    EXPECT_TRUE(text) << text.error().localizedDescription();
    return text ? *text : "";
  }

  static fs::path* root;
  // Declared before scoped, which is initialised from it: members are built in declaration order
  // and destroyed in reverse.
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* UnifiedRecognisers::root = nullptr;

TEST_F(UnifiedRecognisers, StreamingWindowsFollowTheAudioAndFinishDecodesEveryFrame) {
  auto unified = streaming();
  EXPECT_EQ(unified->displayName(), "Parakeet Unified 0.6B (320ms)");
  EXPECT_TRUE(sink->contains("Parakeet Unified models loaded (latency 320ms)."));
  const auto fixture = speech(40);
  auto part = [&](std::size_t from, std::size_t to) {
    return bufferUnifiedRecognisers(std::vector<float>(fixture.audio.begin() + static_cast<std::ptrdiff_t>(from),
                                     fixture.audio.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  // With 2/2 the first window needs 4 * 1280 = 5120 samples and each further one 2 * 1280 = 2560
  // more, so totals of 5119 and 7679 both fall one sample short.
  ASSERT_TRUE(unified->appendAudio(part(0, 5119)));
  ASSERT_TRUE(unified->processBufferedAudio());
  EXPECT_EQ(unified->processedChunks(), 0);
  ASSERT_TRUE(unified->appendAudio(part(5119, 5120)));
  ASSERT_TRUE(unified->processBufferedAudio());
  EXPECT_EQ(unified->processedChunks(), 1);
  // Two of the first window's four frames decoded, two held back.
  EXPECT_EQ(unified->windower().consumedSamples, 5120);
  EXPECT_EQ(unified->windower().decodedFrames, 2);
  ASSERT_TRUE(unified->appendAudio(part(5120, 7679)));
  ASSERT_TRUE(unified->processBufferedAudio());
  EXPECT_EQ(unified->processedChunks(), 1);
  ASSERT_TRUE(unified->appendAudio(part(7679, 40 * kFrame - 700)));
  ASSERT_TRUE(unified->processBufferedAudio());
  // 50500 samples are in. The last regular window ends at 48640, frame 38, and two frames are held
  // back, which leaves 36.
  EXPECT_EQ(unified->windower().decodedFrames, 36);
  auto text = unified->finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fixture.text);
  // The last window ends at the last sample and holds nothing back.
  EXPECT_EQ(unified->windower().decodedFrames, 39);
  EXPECT_EQ(unified->windower().consumedSamples, 40 * kFrame - 700);
  const auto chunks = unified->processedChunks();
  auto again = unified->finish();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);
  EXPECT_EQ(unified->processedChunks(), chunks);
  // Never more than one window of audio before the consumed position is kept.
  EXPECT_EQ(unified->samplesGlobalStart() + static_cast<std::int64_t>(unified->retainedSamples()),
            40 * kFrame - 700);
  EXPECT_LE(static_cast<std::int64_t>(unified->retainedSamples()), UnifiedConfig::streaming(2, 2).windowSamples());

  auto fresh = streaming();
  auto nothing = fresh->finish();
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, "");
  EXPECT_EQ(fresh->processedChunks(), 0);
}

TEST_F(UnifiedRecognisers, StreamingTimingsTranscriptAndReset) {
  // Two tokens on one frame: the first one's end is cut back to its own start.
  auto pair = streaming(2, 2, "pair");
  std::vector<std::string> reported;
  pair->setPartialCallback([&](const std::string& text) { reported.push_back(text); });
  const auto fixture = speech(12);
  // The audio holds a single word; the second token comes from the pair joint on the same frame.
  // Both reach the callback in one call, not one call each.
  EXPECT_EQ(stream(*pair, fixture.audio, 1600), "full early");
  EXPECT_EQ(reported, (std::vector<std::string>{"full early"}));
  auto timings = pair->takeTokenTimings();
  ASSERT_EQ(timings.size(), 2u);
  // The literal is split because a hex escape takes as many hex digits as follow it, and the f of
  // "full" is one.
  EXPECT_EQ(timings[0].token, "\xE2\x96\x81" "full");
  // The word starts at frame 2, and 2 * 0.08 = 0.16 s. The second token starts there too and lasts
  // one frame, to 0.24 s.
  EXPECT_DOUBLE_EQ(timings[0].startTime, 0.16);
  EXPECT_DOUBLE_EQ(timings[0].endTime, 0.16);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 0.16);
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.24);
  EXPECT_FLOAT_EQ(timings[1].confidence, 0.56f);
  // Taking the timings empties the store.
  EXPECT_TRUE(pair->takeTokenTimings().empty());

  // A whole stream: no space at either end of the text; reset gives the same again.
  auto unified = streaming(13, 13);
  const auto long_ = speech(100);
  const std::string text = stream(*unified, long_.audio, 4000);
  EXPECT_EQ(text, long_.text);
  EXPECT_EQ(unified->currentTranscript(), text);
  const auto words = unified->takeWordTimings();
  ASSERT_EQ(words.size(), long_.onsets.size());
  EXPECT_EQ(words[1].word, "early");
  // The second word starts at frame 9, so 9 * 0.08 = 0.72 s from the start of the stream.
  EXPECT_DOUBLE_EQ(words[1].startTime, static_cast<double>(long_.onsets[1]) * 0.08);
  ASSERT_TRUE(unified->reset());
  EXPECT_EQ(unified->currentTranscript(), "");
  EXPECT_EQ(unified->processedChunks(), 0);
  EXPECT_EQ(stream(*unified, long_.audio, 4000), text);
  // Equal timings show that reset() also restarts the frame count; a count left over from the
  // first pass would shift the start times.
  EXPECT_EQ(WordTiming::fromTokenTimings(unified->takeTokenTimings()), words);

  // Tokens the vocabulary does not have: no text, no timing, but kept and reported.
  auto unknown = streaming(2, 2, "unknown");
  int calls = 0;
  unknown->setPartialCallback([&](const std::string& text) {
    EXPECT_EQ(text, "");
    ++calls;
  });
  EXPECT_EQ(stream(*unknown, fixture.audio, 1600), "");
  // Ids are stored before text matters, so this list can be longer than the timings.
  EXPECT_EQ(unknown->accumulatedTokenIds(), (std::vector<std::int64_t>{5}));
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(unknown->takeTokenTimings().empty());
}

TEST_F(UnifiedRecognisers, StreamingFailures) {
  StreamingUnifiedAsrManager unloaded(std::nullopt, UnifiedConfig::streaming(2, 2));
  ASSERT_TRUE(unloaded.appendAudio(bufferUnifiedRecognisers(std::vector<float>(6000, 0.0f))));
  EXPECT_EQ(unloaded.retainedSamples(), 6000u);
  for (const auto& failure : {unloaded.processBufferedAudio().error(), unloaded.finish().error()}) {
    EXPECT_EQ(failure.localizedDescription(), "AsrManager not initialized. Call initialize() first.");
  }
  // Audio appended before the models is processed once they are there.
  ASSERT_TRUE(unloaded.loadModels(*root / "speech"));
  ASSERT_TRUE(unloaded.processBufferedAudio());
  // 6000 samples cover the first window of 5120 but not the second, which is due at 7680.
  EXPECT_EQ(unloaded.processedChunks(), 1);
  unloaded.cleanup();
  EXPECT_FALSE(unloaded.finish());
  EXPECT_TRUE(sink->contains("StreamingUnifiedAsrManager resources cleaned up"));

  // An encoder without an output the recogniser reads, or whose input does not take the
  // windows it is fed, is refused when it loads, naming what does not fit.
  for (auto [folder, named] : {std::pair{"noLength", "Model encoder has no output encoder_length"},
                               {"fixed", "Model encoder: input mel needs size 593 at dimension 2"}}) {
    // The "fixed" encoder takes 769 mel frames, the size of the 13/13 geometry, while 2/2 produces
    // 593.
    StreamingUnifiedAsrManager refused(cpuOnly(), UnifiedConfig::streaming(2, 2));
    auto loaded = refused.loadModels(*root / folder);
    ASSERT_FALSE(loaded) << folder;
    EXPECT_NE(loaded.error().localizedDescription().find(named), std::string::npos)
        << loaded.error().localizedDescription();
  }

  // A window the retained audio no longer holds.
  auto trimmed = streaming();
  ASSERT_TRUE(trimmed->appendAudio(bufferUnifiedRecognisers(speech(100).audio)));
  ASSERT_TRUE(trimmed->processBufferedAudio());
  // 128000 samples went in, 33280 more than one window, so the front has been dropped. The refusal
  // below depends on sample 0 being gone.
  ASSERT_GT(trimmed->samplesGlobalStart(), 0);
  auto outside = trimmed->processWindow(UnifiedStreamingWindow{0, kFrame, 0, 0});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().localizedDescription(),
            "ASR processing failed: Streaming window out of range (trimmed too aggressively)");

  // A geometry whose windows would never advance is refused before anything loads, though
  // its encoder file is there.
  for (auto [chunk, right] : {std::pair{0, 0}, {0, 2}, {-1, 3}}) {
    // A window's end moves on by chunk frames, so a chunk of 0 would repeat the same window and -1
    // would step backwards, whatever the right context is.
    StreamingUnifiedAsrManager stalled(cpuOnly(), UnifiedConfig::streaming(chunk, right));
    std::error_code ignored;
    // Gives this geometry an existing encoder file, so the refusal cannot stem from a missing one.
    // The error code keeps a link that cannot be made from throwing.
    fs::create_directory_symlink(*root / "speech" / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc",
                                 *root / "speech" / stalled.encoderFile(), ignored);
    auto refused = stalled.loadModels(*root / "speech");
    ASSERT_FALSE(refused) << chunk;
    EXPECT_NE(refused.error().localizedDescription().find("cannot be run"), std::string::npos);
    ASSERT_TRUE(stalled.appendAudio(bufferUnifiedRecognisers(std::vector<float>(5120, 0.0f))));
    // 5120 samples are buffered, yet processing returns an error instead of looping over windows
    // that do not advance.
    EXPECT_FALSE(stalled.processBufferedAudio());
  }
}

TEST_F(UnifiedRecognisers, ResetWaitsForTheWindowInProgressAndStartsAFreshStream) {
  auto unified = streaming();
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, released = false;
  // Holds the window halfway: it signals inside, then waits for released. reset() is started only
  // after inside has been seen, so the two calls are sure to overlap.
  unified->setPartialCallback([&](const std::string&) {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  const auto fixture = speech(12);
  ASSERT_TRUE(unified->appendAudio(bufferUnifiedRecognisers(fixture.audio)));
  auto window = std::async(std::launch::async, [&] { return unified->processBufferedAudio(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  auto reset = std::async(std::launch::async, [&] { return unified->reset(); });
  // A timeout means reset() has not returned while the callback still holds the window open.
  EXPECT_EQ(reset.wait_for(200ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(window.get());
  ASSERT_TRUE(reset.get());
  // The window stored its results before reset() ran, so zero counts and no timings show that
  // reset() cleared them and was not overtaken.
  EXPECT_EQ(unified->processedChunks(), 0);
  EXPECT_EQ(unified->windower().consumedSamples, 0);
  EXPECT_TRUE(unified->takeTokenTimings().empty());
  ASSERT_TRUE(unified->appendAudio(bufferUnifiedRecognisers(fixture.audio)));
  // released stays true, so a further callback passes its wait at once.
  ASSERT_TRUE(unified->processBufferedAudio());
  const auto timings = unified->takeTokenTimings();
  ASSERT_FALSE(timings.empty());
  // Frame 2 again: without a fresh frame count, the second pass would start later.
  EXPECT_DOUBLE_EQ(timings.front().startTime, 0.16);
  EXPECT_EQ(unified->accumulatedTokenIds().front(), 5);
}

TEST_F(UnifiedRecognisers, OfflineWindowsCoverTheAudioOnce) {
  auto unified = offline("marks");
  EXPECT_EQ(unified->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  const fs::path encoder = *root / "marks" / "parakeet_unified_encoder_int8.mlmodelc";
  // Valid mel frames of each window: 239360 samples are one window, one more sample two.
  for (const auto& [total, lengths] : std::vector<std::pair<std::size_t, std::vector<std::int64_t>>>{
           {239360, {1496}}, {239361, {1496, 200}}, {480000, {1496, 1496, 408}}}) {
    // The size leaves out this query's own call, which the record keeps, hence the + 1 below. If
    // the size is 0, the later list for 239360 samples is this query followed by 1496, and
    // dropping one entry leaves {1496}.
    const auto before = encoderLengths(encoder).size();
    // A window's valid length is its samples / 160: 239360 gives 1496, 239361 - 207360 = 32001
    // gives 200, and 480000 - 414720 = 65280 gives 408.
    ASSERT_TRUE(unified->transcribe(std::vector<float>(total, 0.0f)));
    auto all = encoderLengths(encoder);
    EXPECT_EQ(std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(before) + 1, all.end()), lengths)
        << total;
  }
  // Frames are global: the window of 207360 ..< 239361 starts at frame 162 and holds 25 frames.
  auto marks = unified->processWindow(std::vector<float>(239361, 0.0f), 207360, 239361);
  ASSERT_TRUE(marks);
  // The marks fall on the window's first and last frame, 162 and 162 + 24 = 186.
  EXPECT_EQ(*marks, (std::vector<ChunkToken>{{8, 162, 0.58f, 0}, {9, 186, 0.59f, 0}}));

  auto spoken = offline();
  std::vector<float> audio(239361, 0.0f);
  std::normal_distribution<float> loud(0.0f, 0.1f);
  std::mt19937 generator(5);
  // Frames 10 to 13 of the second window are loud, so the first token must carry the global frame
  // 162 + 10 = 172 and not 10.
  for (std::size_t i = 207360 + 10 * kFrame; i < 207360 + 14 * kFrame; ++i) audio[i] = loud(generator);
  auto late = spoken->processWindow(audio, 207360, 239361);
  ASSERT_TRUE(late);
  ASSERT_FALSE(late->empty());
  EXPECT_EQ(late->front().timestamp, 172);
  EXPECT_EQ(late->front().duration, 0);
}

TEST_F(UnifiedRecognisers, OfflineFinishBuffersAndKeepsTheAudioOfAFailedFinish) {
  UnifiedAsrManager unloaded;
  // Offline decoding happens in finish(), so this call succeeds without models and only finish()
  // fails.
  EXPECT_TRUE(unloaded.processBufferedAudio());
  auto early = unloaded.finish();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().localizedDescription(), "AsrManager not initialized. Call initialize() first.");

  auto unified = offline("short");
  std::vector<std::string> reported;
  unified->setPartialCallback([&](const std::string& text) { reported.push_back(text); });
  EXPECT_EQ(unified->currentTranscript(), "");
  auto empty = unified->finish();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // A finish without audio succeeds and still reports its empty text.
  EXPECT_EQ(reported, std::vector<std::string>{""});

  const auto first = speech(60);
  ASSERT_TRUE(unified->appendAudio(bufferUnifiedRecognisers(first.audio)));
  ASSERT_TRUE(unified->processBufferedAudio());
  // Processing leaves the buffer as it is; a successful finish() decodes and empties it.
  EXPECT_EQ(unified->bufferedSamples(), first.audio.size());
  auto text = unified->finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, first.text);
  EXPECT_EQ(unified->bufferedSamples(), 0u);
  // A window this encoder refuses: the audio and the last text stay for a later finish.
  const auto second = speech(160);
  ASSERT_TRUE(unified->appendAudio(bufferUnifiedRecognisers(second.audio)));
  // 160 frames are 204800 samples, which is still a single offline window but more than the
  // "short" encoder takes; the 60 frames before were accepted.
  EXPECT_FALSE(unified->finish());
  EXPECT_EQ(unified->bufferedSamples(), second.audio.size());
  EXPECT_EQ(unified->currentTranscript(), first.text);
  // The empty text and the first transcript; the failed finish reports nothing.
  EXPECT_EQ(reported.size(), 2u);
  ASSERT_TRUE(unified->reset());
  EXPECT_EQ(unified->currentTranscript(), "");
  EXPECT_EQ(unified->bufferedSamples(), 0u);
  unified->cleanup();
  EXPECT_TRUE(sink->contains("UnifiedAsrManager resources cleaned up"));
  EXPECT_FALSE(unified->transcribe(first.audio));
}

TEST_F(UnifiedRecognisers, StreamingAndOfflineGiveTheSameTokensWhateverTheBufferSize) {
  // 20 s; nothing sounds where the offline recogniser's second window starts (frame 162),
  // and words lie in the two windows' overlap (frames 162 ..< 187).
  const auto fixture = speech(250, 17, {158, 167});
  // The word due at frame 162 moves to 167 and the next starts at 174, so both lie in audio that
  // the two offline windows share and must still appear once. This check keeps a change to
  // speech() from emptying the overlap unnoticed.
  ASSERT_GT(std::count_if(fixture.onsets.begin(), fixture.onsets.end(), [](auto t) { return t >= 167 && t < 185; }), 1);
  ASSERT_GE(fixture.onsets.size(), 20u);
  auto batch = offline();
  auto text = batch->transcribe(fixture.audio);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fixture.text);
  for (auto [chunk, right] : {std::pair{2, 2}, {7, 1}, {7, 7}, {13, 13}}) {
    auto unified = streaming(chunk, right);
    // 777 samples align with neither frames nor chunks, while 48000 can complete several windows
    // in one call. The manager is reused across sizes, so the reset() at the end of each round is
    // needed to start from an empty stream.
    for (const std::size_t step : {777, 1600, 48000}) {
      EXPECT_EQ(stream(*unified, fixture.audio, step), fixture.text) << chunk << "/" << right << " by " << step;
      ASSERT_TRUE(unified->reset());
    }
  }
}

}  // namespace
}  // namespace vantrel
