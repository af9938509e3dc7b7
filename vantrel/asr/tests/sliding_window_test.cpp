/*
 * Tests SlidingWindowAsrManager end to end: synthetic audio spells known words, the manager cuts
 * it into overlapping windows on its recognition thread, and the tests read the results from the
 * update stream, the final text and the captured log. Models are loaded once per suite, while each
 * test makes its own managers. RecordingManager sits between the loop and the decoder to note
 * windows or hold one, and a fake rescorer and factory script the vocabulary boosting. The usual
 * order is initialize, take the update stream, start, feed, then finish or cancel; a stream taken
 * later could miss updates.
 */
#include "vantrel/asr/sliding_window_asr_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <set>

#include "parakeet_test_models.h"
#include "platform/log/log_sinks.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const std::string kSlidingWindowMark = "\xE2\x96\x81";
constexpr std::int64_t kRate = 16000;

// Audio whose even global frames spell words `firstId`, `firstId` + 1, …, silence between.
std::vector<float> spokenWords(double seconds, int firstId = 1) {
  // A frame is 1,280 samples, or 80 ms, and a trailing part of a frame carries no word. For 21 s
  // that is 336,000 / 1,280 = 262 whole frames, so 131 words on frames 0, 2, ..., 260.
  const auto samples = static_cast<std::size_t>(seconds * kRate);
  std::vector<std::pair<int, int>> frames;
  for (std::size_t t = 0; t < samples / 1280; ++t) {
    frames.push_back(t % 2 == 0 ? std::pair{firstId + static_cast<int>(t / 2), 1} : std::pair{0, 1});
  }
  return testing::spelledAudio(samples, frames);
}

// Records every window and can hold one window before it is decoded.
class RecordingManager : public SlidingWindowAsrManager {
 public:
  using SlidingWindowAsrManager::SlidingWindowAsrManager;
  using SlidingWindowAsrManager::updateTranscriptState;
  // The recognition thread calls the override below and uses this class's mutex and vector, so it
  // must have ended before those members are destroyed; the base destructor would run too late.
  // The release comes first because joining would otherwise wait forever on a held window.
  ~RecordingManager() override {
    release();
    joinRecognitionLoop();
  }

  struct Window {
    std::int64_t start;
    std::int64_t length;
    bool last;
    bool operator==(const Window&) const = default;
  };
  std::vector<Window> windows() {
    std::lock_guard lock(recordMutex_);
    return windows_;
  }
  // Set this before feeding the audio. The hold stays on until release(), and held_ is not cleared
  // afterwards, so waitUntilHeld() marks just the first hold of a manager.
  void holdNextWindow() {
    std::lock_guard lock(recordMutex_);
    hold_ = true;
  }
  void waitUntilHeld() {
    std::unique_lock lock(recordMutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(recordMutex_);
    hold_ = false;
    changed_.notify_all();
  }

 protected:
  // Runs on the recognition thread. The window is noted before it is decoded, so one whose
  // decoding fails is still in the record.
  void processWindow(const std::vector<float>& samples, std::int64_t start, bool last) override {
    {
      std::unique_lock lock(recordMutex_);
      windows_.push_back({start, static_cast<std::int64_t>(samples.size()), last});
      if (hold_) {
        held_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which is what lets waitUntilHeld(), windows() and release()
        // run on the test's thread meanwhile. The inner block then ends the lock before the real
        // decoding starts.
        changed_.wait(lock, [&] { return !hold_; });
      }
    }
    SlidingWindowAsrManager::processWindow(samples, start, last);
  }

 private:
  std::mutex recordMutex_;
  std::condition_variable changed_;
  std::vector<Window> windows_;
  bool hold_ = false;
  bool held_ = false;
};

// Takes what has been published so far and does not wait for more, so a complete list needs a
// finish() before it. Tests that want the first update of a running stream use pop() instead.
std::vector<SlidingWindowTranscriptionUpdate> drain(const SlidingWindowAsrManager::UpdateStream& stream) {
  std::vector<SlidingWindowTranscriptionUpdate> out;
  while (auto update = stream->tryPop()) out.push_back(std::move(*update));
  return out;
}

class SlidingWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(fs::temp_directory_path() / ("sliding-window-" + std::to_string(::getpid())) /
                          "parakeet-tdt-0.6b-v3");
    // Token id n is the single word "wn", so a token id, a word of the text and a position in the
    // audio can be converted into one another. The ids reach 1,200 to leave room for tests that
    // start at a high word, such as 700.
    std::string json = "{";
    for (int id = 1; id <= 1200; ++id) {
      json += (id > 1 ? ", \"" : "\"") + std::to_string(id) + "\": \"" + kSlidingWindowMark + "w" + std::to_string(id) + "\"";
    }
    testing::installFrameSet(*folder, AsrModelVersion::v3, json + "}");
    models = new AsrModels(testing::loadFrameSet(*folder, AsrModelVersion::v3));
  }
  static void TearDownTestSuite() {
    delete models;
    fs::remove_all(folder->parent_path());
    delete folder;
  }
  // Chunk 8 s and contexts of 2 s keep every window start on a whole frame.
  static SlidingWindowAsrConfig frameAligned(double chunk = 8.0, double threshold = 0.85) {
    // With an 8 s chunk the second window starts at 8 - 2 = 6 s, which is sample 96,000 and
    // exactly frame 75. The default 11 s chunk would start it at 9 s, or frame 112.5, and the
    // spelled frames would be read off their boundaries.
    return {chunk, 1.0, 2.0, 2.0, 10.0, threshold, std::nullopt};
  }
  // Sends the audio in buffers of the given length, the last one shorter if it does not divide
  // evenly. bufferSeconds must amount to at least one sample, or the loop would not advance.
  static void feed(SlidingWindowAsrManager& manager, const std::vector<float>& audio, double bufferSeconds) {
    const auto step = static_cast<std::size_t>(bufferSeconds * kRate);
    for (std::size_t at = 0; at < audio.size(); at += step) {
      std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(at),
                              audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + step)));
      manager.streamAudio(*PcmBuffer::wrap(part, kRate));
    }
  }
  bool logged(const std::string& message) const { return sink->contains(message); }

  static fs::path* folder;
  static AsrModels* models;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* SlidingWindowTest::folder = nullptr;
AsrModels* SlidingWindowTest::models = nullptr;

TEST_F(SlidingWindowTest, ConfigurationCheck) {
  // 2 + 11 + 2 = 15 s at 16 kHz is 240,000 samples, exactly the model's limit, so the check has to
  // accept equality.
  EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().windowSamples(), 240000);
  EXPECT_EQ(SlidingWindowAsrConfig::relaxedConfirmation().windowSamples(), 240000);
  EXPECT_TRUE(SlidingWindowAsrManager::validateConfiguration({11.0, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt}));
  auto tooLong = SlidingWindowAsrManager::validateConfiguration({12.0, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt});
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().localizedDescription(),
            "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
            "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
  // A chunk of no samples would never advance.
  EXPECT_FALSE(SlidingWindowAsrManager::validateConfiguration({0.0, 0.0, 2.0, 2.0, 10.0, 0.85, std::nullopt}));
  EXPECT_EQ(SlidingWindowAsrConfig::make(1.5, 0.9).hypothesisChunkSeconds, 0.75);

  SlidingWindowAsrManager manager;
  auto notReady = manager.start(AudioSource::system);
  ASSERT_FALSE(notReady);
  EXPECT_EQ(notReady.error().localizedDescription(), "AsrManager not initialized. Call initialize() first.");
  // Construction and initialize() take the oversized configuration without complaint; it is
  // start() that refuses it.
  SlidingWindowAsrManager refused({12.0, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt});
  refused.initialize(*models);
  EXPECT_FALSE(refused.start(AudioSource::microphone));
  EXPECT_TRUE(logged("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
}

TEST_F(SlidingWindowTest, WindowsCutWhileStreamingAndFlushedAtTheEnd) {
  using W = RecordingManager::Window;
  struct Case {
    double seconds;
    double buffer;
    std::vector<W> windows;
  };
  // The default window is an 11 s chunk with 2 s on each side. The first is cut once 11 + 2 = 13 s
  // have arrived; the second starts at 11 - 2 = 9 s and needs audio up to 24 s. With 20 s that
  // never comes, so the flush takes 9 to 20 s, 11 s long. With 30 s it is cut in full, and the
  // flush covers 20 to 30 s.
  const std::vector<Case> cases = {
      {20, 1.0, {{0, 13 * kRate, false}, {9 * kRate, 11 * kRate, true}}},
      {5, 0.5, {{0, 5 * kRate, true}}},
      // One buffer of 30 s gives both regular windows at once.
      {30, 30.0, {{0, 13 * kRate, false}, {9 * kRate, 15 * kRate, false}, {20 * kRate, 10 * kRate, true}}},
  };
  for (const auto& c : cases) {
    RecordingManager manager;
    manager.initialize(*models);
    ASSERT_TRUE(manager.start(AudioSource::microphone));
    feed(manager, std::vector<float>(static_cast<std::size_t>(c.seconds * kRate), 0.0f), c.buffer);
    ASSERT_TRUE(manager.finish());
    EXPECT_EQ(manager.windows(), c.windows) << c.seconds << " s";
  }
}

TEST_F(SlidingWindowTest, TokensCarryStreamTimesAndTheFinalTextIsDecodedFromAllTokens) {
  SlidingWindowAsrManager manager(frameAligned());
  manager.initialize(*models);
  auto updates = manager.transcriptionUpdates();
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  // Silence at the end, where the last window's flush steps would repeat a spelled frame.
  auto audio = spokenWords(21.0);
  audio.resize(audio.size() + kRate, 0.0f);
  feed(manager, audio, 1.0);
  auto text = manager.finish();
  ASSERT_TRUE(text) << text.error().localizedDescription();
  const auto received = drain(updates);
  // For 22 s of audio, windows are cut when 10 s and 18 s have arrived, and the flush adds one
  // from 14 s to the end.
  ASSERT_GE(received.size(), 3u);
  std::int64_t tokens = 0;
  for (const auto& update : received) {
    ASSERT_EQ(update.tokenIds.size(), update.tokenTimings.size());
    for (const auto& timing : update.tokenTimings) {
      // Word k + 1 sits on global frame 2k, where its timing starts.
      const auto frame = 2 * (timing.tokenId - 1);
      // Word 11, for example, sits on frame 20 and must start at 20 * 0.08 = 1.6 s of the stream,
      // whichever window decoded it. A time counted from the window's own start would fail from
      // the second window on.
      EXPECT_NEAR(timing.startTime, static_cast<double>(frame) * 0.08, 1e-9)
          << timing.token;
      ++tokens;
    }
  }
  // Guards the loop above, which would pass without checking anything if the updates held no
  // tokens.
  EXPECT_GT(tokens, 100);
  // Every word of the audio is in the final text; a window's first tokens that repeat the
  // kept ones were dropped, so no word follows itself.
  std::vector<std::string> words;
  std::string word;
  // The added space closes the last word, which would otherwise stay in the buffer and be missed.
  for (char c : *text + " ") {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::set<std::string> distinct(words.begin(), words.end());
  // 336,000 / 1,280 gives 262 whole frames, and (262 + 1) / 2 = 131 words. The set proves that
  // none is missing at a window's edge; the loop after it proves that none is doubled there.
  EXPECT_EQ(distinct.size(), (21u * kRate / 1280 + 1) / 2);
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_NE(words[i], words[i - 1]);
  EXPECT_TRUE(logged("Final transcription: " + std::to_string(text->size()) + " characters"));
}

TEST_F(SlidingWindowTest, ConfirmationNeedsConfidenceAndContext) {
  // The stand-in's tokens all have confidence 0.9.
  struct Case {
    SlidingWindowAsrConfig config;
    double seconds;  // received when the first window is cut
    bool confirmed;
    std::string line;
  };
  // The first case has confidence enough, 0.9 against 0.85, but 7.5 + 2 = 9.5 s received is under
  // the 10 s its configuration asks for. The second has 12 s but 0.9 is below 0.95. The third
  // meets both conditions and is confirmed.
  const std::vector<Case> cases = {
      {{7.5, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt}, 9.5, false,
       "): insufficient context (9.5s) - updated volatile 'w1 w2 "},
      {{10.0, 1.0, 2.0, 2.0, 10.0, 0.95, std::nullopt}, 12.0, false, "): low confidence - updated volatile 'w1 w2 "},
      {{10.0, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt}, 12.0, true,
       ", 12.0s context): promoted to confirmed; new volatile 'w1 w2 "},
  };
  for (const auto& c : cases) {
    sink->clear();
    SlidingWindowAsrManager manager(c.config);
    manager.initialize(*models);
    auto updates = manager.transcriptionUpdates();
    ASSERT_TRUE(manager.start(AudioSource::microphone));
    // The length fed equals chunk plus right context, so exactly one window is cut and a second
    // cannot follow it before the cancel.
    feed(manager, spokenWords(c.seconds), 0.5);
    // Wait for the first window rather than finishing, which would flush more.
    auto first = updates->pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->isConfirmed, c.confirmed) << c.line;
    EXPECT_NEAR(first->confidence, 0.9f, 1e-6);
    bool found = false;
    for (const auto& message : sink->messages()) {
      // Matched by its start and a later part, because the digits after 0.9 and the rest of the
      // quoted text are not pinned here.
      found = found || (message.starts_with(c.confirmed ? "CONFIRMED (0.9" : "VOLATILE (0.9") &&
                        message.find(c.line) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.line;
    manager.cancel();
  }
}

TEST_F(SlidingWindowTest, UnconfirmedWindowReplacesTheVolatileTextWithoutPromotion) {
  RecordingManager manager;
  // The state is driven directly, with no models and no start. "alpha" becomes volatile, and the
  // unconfirmed "bravo" overwrites it, so "alpha" is lost rather than promoted. The confirmed
  // "charlie" then promotes "bravo" and takes its place as volatile text, and "delta" does the
  // same to "charlie", joined on with a space.
  manager.updateTranscriptState("alpha", 0.9f, true);
  manager.updateTranscriptState("bravo", 0.5f, false);
  manager.updateTranscriptState("charlie", 0.9f, true);
  EXPECT_EQ(manager.confirmedTranscript(), "bravo");
  EXPECT_EQ(manager.volatileTranscript(), "charlie");
  manager.updateTranscriptState("delta", 0.9f, true);
  EXPECT_EQ(manager.confirmedTranscript(), "bravo charlie");
}

TEST_F(SlidingWindowTest, DroppingAnOlderUpdateStreamLeavesTheNewerOneReceiving) {
  SlidingWindowAsrManager manager(frameAligned());
  manager.initialize(*models);
  auto first = manager.transcriptionUpdates();
  auto second = manager.transcriptionUpdates();
  // The second call had already replaced the first stream inside the manager, so the end of the
  // first must not clear what is stored now.
  first.reset();
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  feed(manager, spokenWords(14.0), 1.0);
  ASSERT_TRUE(manager.finish());
  EXPECT_FALSE(drain(second).empty());
  // The newer stream ending does clear the stored one.
  auto third = manager.transcriptionUpdates();
  // The third stream had replaced the second as the stored one, so dropping it leaves none; the
  // second, already drained, stays empty after the restart.
  third.reset();
  manager.reset();
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  EXPECT_TRUE(drain(second).empty());
}

TEST_F(SlidingWindowTest, ResetDuringAWindowTakesEffectAfterItAndKeepsOldTokensOut) {
  RecordingManager manager(frameAligned());
  manager.initialize(*models);
  auto updates = manager.transcriptionUpdates();
  ASSERT_TRUE(manager.start(AudioSource::system));
  manager.holdNextWindow();
  // One 12 s buffer completes a single window, 0 to 10 s, since the next would need 18 s. The last
  // 2 s are still undecoded when the reset comes.
  feed(manager, spokenWords(12.0, 1), 12.0);
  manager.waitUntilHeld();
  // Run on another thread because reset() waits for the window in progress, and this thread is the
  // one that has to release it. The timeout on the next line shows that the reset really is
  // waiting.
  auto reset = std::async(std::launch::async, [&] { manager.reset(); });
  EXPECT_EQ(reset.wait_for(200ms), std::future_status::timeout);
  manager.release();
  reset.get();
  // The held window belonged to the old stream and published its update before the reset.
  auto old = updates->pop();
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->tokenIds.empty());
  EXPECT_EQ(manager.volatileTranscript(), "");
  EXPECT_EQ(manager.confirmedTranscript(), "");

  // The new stream: other words, positions from 0 again.
  feed(manager, spokenWords(5.0, 700), 5.0);
  auto text = manager.finish();
  ASSERT_TRUE(text);
  auto fresh = drain(updates);
  // 5 s is less than the 10 s a regular window needs, so the only update comes from the flush in
  // finish().
  ASSERT_EQ(fresh.size(), 1u);
  for (auto id : fresh[0].tokenIds) EXPECT_GE(id, 700);
  // The time and the sample position both begin at 0 again, so the reset cleared the stream's
  // counters as well as its text and tokens.
  EXPECT_EQ(fresh[0].tokenTimings.front().startTime, 0.0);
  EXPECT_EQ(text->find("w1 "), std::string::npos);
  // rfind with position 0 looks only at the beginning, so this is a prefix test.
  EXPECT_EQ(text->rfind("w700", 0), 0u);
  EXPECT_EQ(manager.windows().back(), (RecordingManager::Window{0, 5 * kRate, true}));
}

TEST_F(SlidingWindowTest, WhenEveryWindowFailsFinishThrowsTheLastError) {
  const fs::path broken = folder->parent_path() / "broken-joint.mlmodelc";
  {
    platform::ml::testing::TinyModelBuilder builder("BrokenJoint");
    // This joint model accepts the two step inputs but answers with just a "logits" array that
    // repeats the encoder step; the test relies on decoding then failing in each window.
    builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    return {"logits": encoder_step * 1.0}
)");
    builder.description(platform::ml::testing::TinyModelBuilder::single(
        {platform::ml::testing::TinyModelBuilder::array("encoder_step", {1, 1024, 1}),
         platform::ml::testing::TinyModelBuilder::array("decoder_step", {1, 640, 1})},
        {platform::ml::testing::TinyModelBuilder::array("logits", {1, 1024, 1})}));
    builder.save(broken);
  }
  // Only the copy gets the broken joint; the set shared by the suite stays as it was.
  AsrModels failing = *models;
  failing.joint = testing::loadModel(broken);
  SlidingWindowAsrManager manager;
  manager.initialize(failing);
  auto updates = manager.transcriptionUpdates();
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  // 30 s under the default configuration makes three windows, two regular and one flushed, which
  // is the 3 in the message expected below.
  feed(manager, spokenWords(30.0), 5.0);
  auto text = manager.finish();
  ASSERT_FALSE(text);
  ASSERT_TRUE(text.error().slidingWindow());
  EXPECT_EQ(text.error().slidingWindow()->kind, SlidingWindowAsrError::Case::modelProcessingFailed);
  EXPECT_TRUE(logged("All 3 window(s) failed to process; throwing last error instead of returning an empty transcript"));
  EXPECT_TRUE(logged("Recovering from model processing error - resetting decoder state"));
  EXPECT_TRUE(drain(updates).empty());
}

TEST_F(SlidingWindowTest, NoAudioGivesAnEmptyTextTwice) {
  SlidingWindowAsrManager manager;
  manager.initialize(*models);
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  EXPECT_EQ(*manager.finish(), "");
  EXPECT_TRUE(logged("Final transcription: 0 characters"));
  // A second finish() on a stream that is already finished still succeeds and gives the empty text
  // again.
  EXPECT_EQ(*manager.finish(), "");
}

// A rescorer that records what it is asked and answers as scripted.
class FakeRescorer : public StreamingVocabularyRescorer {
 public:
  platform::Result<CtcLogProbabilities, platform::Error> spotKeywordsWithLogProbs(
      const std::vector<float>& samples, const CustomVocabularyContext&) override {
    // Recorded before the scripted failure, so the attempt is visible even when the pass fails.
    spottedSamples.push_back(static_cast<std::int64_t>(samples.size()));
    if (spotFails) return platform::fail(platform::Error{"ctc", 1, "the CTC pass failed", {}});
    // The row count comes from frames; setting it to 0 gives a successful pass with no log
    // probabilities, which is a different path from spotFails.
    return CtcLogProbabilities{std::vector<std::vector<float>>(frames, std::vector<float>(4, -1.0f)), 0.04};
  }
  // One word per token is enough here, because each token of this suite's vocabulary is a whole
  // word.
  std::vector<RescorerWordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) const override {
    std::vector<RescorerWordTiming> words;
    for (const auto& t : tokens) words.push_back({t.token, t.startTime, t.endTime});
    return words;
  }
  bool useBKTree() const override { return false; }
  // Returns the text unchanged and records nothing, so an entry in calls shows that the manager
  // took the term-centric way, as it should when useBKTree() is false.
  RescoreOutput rescoreWordCentric(const std::string& text, const std::vector<RescorerWordTiming>&,
                                   const CtcLogProbabilities&, float, double, float) override {
    return {text, {}, false};
  }
  RescoreOutput rescoreTermCentric(const std::string& text, const std::vector<RescorerWordTiming>& words,
                                   const CtcLogProbabilities&, float cbw, double margin, float minSimilarity) override {
    calls.push_back({cbw, margin, minSimilarity, words.size()});
    if (!modify) return {text, {}, false};
    // Two results, but only the first has a replacement text and is flagged as applied. The
    // manager's log counts both, while the arrow line is written for the first alone.
    return {"BOOSTED", {{"w1", -3.0f, std::string("Wone"), -1.0f, true, "term"}, {"w2", -2.0f, std::nullopt, std::nullopt, false, "weak"}}, true};
  }
  struct Call {
    float cbw;
    double margin;
    float minSimilarity;
    std::size_t words;
  };
  std::vector<Call> calls;
  std::vector<std::int64_t> spottedSamples;
  bool modify = true;
  bool spotFails = false;
  std::size_t frames = 10;
};

class FakeFactory : public StreamingVocabularyRescorerFactory {
 public:
  platform::Result<std::shared_ptr<StreamingVocabularyRescorer>, platform::Error> make(
      const CustomVocabularyContext&) override {
    if (fails) return platform::fail(platform::Error{"tokenizer", 2, "tokenizer.json not found", {}});
    // Hands out the factory's own rescorer, so a test can script it before the call and read its
    // records while the manager is using it.
    return std::shared_ptr<StreamingVocabularyRescorer>(rescorer);
  }
  std::shared_ptr<FakeRescorer> rescorer = std::make_shared<FakeRescorer>();
  bool fails = false;
};

CustomVocabularyContext vocabularyOf(std::size_t terms, float minSimilarity = 0.52f) {
  CustomVocabularyContext context;
  for (std::size_t i = 0; i < terms; ++i) context.terms.emplace_back("term" + std::to_string(i));
  context.minSimilarity = minSimilarity;
  return context;
}

TEST_F(SlidingWindowTest, VocabularyBoostingThresholdsBySize) {
  struct Case {
    std::size_t terms;
    float ownMinSimilarity;
    float used;
    const char* flag;
  };
  // The sizes sit on both sides of the limits: up to 10 terms the floor is 0.50, from 11 to 100 it
  // is 0.55, above that 0.60. The larger of the floor and the vocabulary's own value is used, so 5
  // terms with 0.7 keep 0.7, while 10 terms with 0.3 are raised to 0.50.
  for (const auto& c : {Case{10, 0.3f, 0.50f, "false"}, Case{11, 0.3f, 0.55f, "true"}, Case{100, 0.3f, 0.55f, "true"},
                        Case{101, 0.3f, 0.60f, "true"}, Case{5, 0.7f, 0.7f, "false"}, Case{150, 0.3f, 0.60f, "true"}}) {
    sink->clear();
    FakeFactory factory;
    // A 10 s chunk means 12 s have arrived when the first window is cut, enough context for it to
    // be confirmed. With the helper's default of 8 s it would have 10 s.
    SlidingWindowAsrManager manager(frameAligned(10.0));
    manager.initialize(*models);
    ASSERT_TRUE(manager.configureVocabularyBoosting(vocabularyOf(c.terms, c.ownMinSimilarity), factory));
    EXPECT_TRUE(logged("Vocabulary boosting configured with " + std::to_string(c.terms) + " terms (isLargeVocab: " +
                       c.flag + ")"));
    auto updates = manager.transcriptionUpdates();
    ASSERT_TRUE(manager.start(AudioSource::microphone));
    feed(manager, spokenWords(12.0), 12.0);
    auto first = updates->pop();
    ASSERT_TRUE(first && first->isConfirmed);
    // Reading the records from this thread after pop() works because the window is rescored before
    // its update is published.
    ASSERT_EQ(factory.rescorer->calls.size(), 1u) << c.terms;
    EXPECT_FLOAT_EQ(factory.rescorer->calls[0].minSimilarity, c.used) << c.terms;
    EXPECT_FLOAT_EQ(factory.rescorer->calls[0].cbw, 4.5f);
    EXPECT_EQ(factory.rescorer->calls[0].margin, 0.5);
    manager.cancel();
  }
}

TEST_F(SlidingWindowTest, ConfirmedWindowsAreRescoredAndTheFinalTextJoinsTheirTexts) {
  FakeFactory factory;
  SlidingWindowAsrManager manager(frameAligned(10.0));
  manager.initialize(*models);
  ASSERT_TRUE(manager.configureVocabularyBoosting(vocabularyOf(3), factory));
  auto updates = manager.transcriptionUpdates();
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  feed(manager, spokenWords(14.0), 14.0);
  auto text = manager.finish();
  ASSERT_TRUE(text);
  auto received = drain(updates);
  ASSERT_EQ(received.size(), 2u);
  // Each confirmed window is rescored over its own audio: 12 s, then the flush's 6 s.
  EXPECT_EQ(received[0].text, "BOOSTED");
  EXPECT_TRUE(received[0].isConfirmed);
  // The flush starts at 10 - 2 = 8 s and ends with the audio at 14 s, hence 6 s.
  EXPECT_EQ(factory.rescorer->spottedSamples, (std::vector<std::int64_t>{12 * kRate, 6 * kRate}));
  EXPECT_TRUE(logged("Vocabulary rescoring applied 2 replacement(s) in streaming chunk"));
  EXPECT_TRUE(logged("  'w1' \xE2\x86\x92 'Wone'"));
  EXPECT_FALSE(logged("  'w2' \xE2\x86\x92 ''"));
  EXPECT_TRUE(received[1].isConfirmed);
  // With boosting on, the final text is put together from the window texts. Decoding all tokens
  // again would bring back "w1 w2 ..." and lose the replacements.
  EXPECT_EQ(*text, "BOOSTED BOOSTED");
}

TEST_F(SlidingWindowTest, RescoringThatChangesNothingOrFailsKeepsTheWindowText) {
  struct Case {
    bool modify;
    bool spotFails;
    std::size_t frames;
    const char* line;
  };
  // The three ways to end up without a change: the rescorer reports no modification, the CTC pass
  // returns an error, or it succeeds with no frames. The first has no message to look for, hence
  // the null line.
  for (const auto& c : {Case{false, false, 10, nullptr}, Case{true, true, 10, "Vocabulary rescoring failed: the CTC pass failed"},
                        Case{true, false, 0, "Vocabulary rescoring skipped: no log probs from CTC"}}) {
    sink->clear();
    FakeFactory factory;
    factory.rescorer->modify = c.modify;
    factory.rescorer->spotFails = c.spotFails;
    factory.rescorer->frames = c.frames;
    SlidingWindowAsrManager manager(frameAligned(10.0));
    manager.initialize(*models);
    ASSERT_TRUE(manager.configureVocabularyBoosting(vocabularyOf(3), factory));
    auto updates = manager.transcriptionUpdates();
    ASSERT_TRUE(manager.start(AudioSource::microphone));
    feed(manager, spokenWords(12.0), 12.0);
    auto first = updates->pop();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isConfirmed);
    // The window's own text must survive, and the window is still published as confirmed: a failed
    // rescoring costs the replacement, not the transcript.
    EXPECT_EQ(first->text.rfind("w1 w2", 0), 0u);
    EXPECT_FALSE(logged("Vocabulary rescoring applied 2 replacement(s) in streaming chunk"));
    if (c.line) { EXPECT_TRUE(logged(c.line)) << c.line; }
    manager.cancel();
  }
  // A failed configuration leaves boosting off: the final text comes from the tokens.
  FakeFactory failing;
  failing.fails = true;
  SlidingWindowAsrManager manager(frameAligned(10.0));
  manager.initialize(*models);
  auto configured = manager.configureVocabularyBoosting(vocabularyOf(3), failing);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().localizedDescription(), "tokenizer.json not found");
  ASSERT_TRUE(manager.start(AudioSource::microphone));
  feed(manager, spokenWords(12.0), 12.0);
  auto text = manager.finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("w1 w2", 0), 0u);
  // The factory failed before handing out its rescorer, and the manager transcribed as if boosting
  // had not been requested.
  EXPECT_TRUE(failing.rescorer->calls.empty());
}

}  // namespace
}  // namespace vantrel
