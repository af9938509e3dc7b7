/*
 * Exercises SlidingWindowAsrSession from the creation of streams and engines through lookup and
 * removal to cleanup. The fixture injects a loader and an engine factory that count their calls or
 * keep what they built, so sharing shows up as a number: one load for two streams, one engine for
 * two concurrent requests. A captured log adds the messages for reused and torn-down items. The
 * last test leaves the factory out and lets the session build real engines from small model sets
 * found through XDG_DATA_HOME.
 */
#include "vantrel/asr/sliding_window_asr_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "parakeet_test_models.h"
#include "platform/log/log_sinks.h"
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"
#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"
#include "vantrel/asr/streaming/tests/eou_test_models.h"
#include "vantrel/asr/streaming/tests/nemotron_test_models.h"
#include "vantrel/asr/streaming/tests/unified_test_models.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A streaming engine that counts its preparations and resets.
class FakeEngine : public StreamingAsrManager {
 public:
  explicit FakeEngine(bool resetFails = false) : resetFails_(resetFails) {}
  std::string displayName() const override { return "fake"; }
  ASRResultOf<void> prepareModels() override {
    // The pause keeps the first preparation running long enough for a concurrent request to arrive
    // during it; without it the two creations could simply follow one another and the race would
    // go untested.
    std::this_thread::sleep_for(20ms);
    ++prepared;
    return {};
  }
  ASRResultOf<void> appendAudio(const PcmBuffer&) override { return {}; }
  ASRResultOf<void> processBufferedAudio() override { return {}; }
  ASRResultOf<std::string> finish() override { return std::string(); }
  ASRResultOf<void> reset() override {
    // Counted before the scripted failure, so a test can see that a reset was attempted even when
    // it failed.
    ++resets;
    if (resetFails_) return platform::fail(ASRFailure(ASRError::processingFailed("reset failed")));
    return {};
  }
  void cleanup() override {}
  void setPartialCallback(PartialCallback) override {}
  std::string currentTranscript() const override { return {}; }
  std::atomic<int> prepared{0}, resets{0};

 private:
  bool resetFails_;
};

class SlidingWindowSessionTest : public ::testing::Test {
 protected:
  // The model set is installed and loaded once for the suite, and the tests share it through the
  // static pointers. The process id in the path keeps test processes that run at the same time out
  // of each other's files.
  static void SetUpTestSuite() {
    folder = new fs::path(fs::temp_directory_path() / ("sliding-session-" + std::to_string(::getpid())) /
                          "parakeet-tdt-0.6b-v3");
    testing::installFrameSet(*folder, AsrModelVersion::v3, "{\"1\": \"\xE2\x96\x81one\"}");
    models = new AsrModels(testing::loadFrameSet(*folder, AsrModelVersion::v3));
  }
  static void TearDownTestSuite() {
    delete models;
    // The installed folder sits inside the per-process directory, so its parent is what has to go;
    // the path object must still exist for this call.
    fs::remove_all(folder->parent_path());
    delete folder;
  }
  // Each call of the returned loader counts itself, pauses so that concurrent creations overlap,
  // and hands out a copy of the suite's AsrModels. It captures the fixture, so a session that uses
  // it must not outlive the test.
  SlidingWindowAsrSession::ModelLoader countingLoader() {
    return [this]() -> ASRResultOf<AsrModels> {
      ++loads;
      std::this_thread::sleep_for(20ms);
      return *models;
    };
  }
  // The fixture keeps its own pointer to each engine built here, so a test can read the counters
  // after the session has let the engine go. The requested variant is ignored.
  SlidingWindowAsrSession::EngineFactory countingFactory(bool resetFails = false) {
    return [this, resetFails](StreamingModelVariant) {
      auto engine = std::make_shared<FakeEngine>(resetFails);
      engines.push_back(engine);
      return engine;
    };
  }
  std::vector<std::string> sessionLines() const {
    std::vector<std::string> lines;
    for (const auto& r : sink->records()) {
      if (r.category == "SlidingWindowSession") lines.push_back(r.message);
    }
    return lines;
  }
  // Counts whole messages, not substrings; each comparison adds 0 or 1.
  int count(const std::string& message) const {
    int n = 0;
    for (const auto& m : sink->messages()) n += m == message;
    return n;
  }

  static fs::path* folder;
  static AsrModels* models;
  std::atomic<int> loads{0};
  std::vector<std::shared_ptr<FakeEngine>> engines;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Declared after sink because its initialiser reads it; members are destroyed in reverse order,
  // so this one goes before the fixture's pointer to the sink.
  platform::log::ScopedSink scoped{sink};
};
fs::path* SlidingWindowSessionTest::folder = nullptr;
AsrModels* SlidingWindowSessionTest::models = nullptr;

TEST_F(SlidingWindowSessionTest, SourcesShareOneModelSetAndASecondCreationReturnsTheFirst) {
  SlidingWindowAsrSession session(countingLoader());
  auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  ASSERT_TRUE(microphone) << microphone.error().localizedDescription();
  auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::relaxedConfirmation());
  ASSERT_TRUE(system);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(count("Loading ASR models for session..."), 1);
  EXPECT_NE(*microphone, *system);
  EXPECT_EQ((*system)->audioSource(), AudioSource::system);

  auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::relaxedConfirmation());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *microphone);
  // The second call asked for another configuration, but the stream that comes back is the first
  // and keeps the threshold of 0.85 it was created with.
  EXPECT_EQ((*again)->config().confirmationThreshold, 0.85);
  EXPECT_EQ(count("Stream already exists for source: microphone. Returning existing stream."), 1);
  EXPECT_EQ(session.activeStreams().size(), 2u);

  session.removeStream(AudioSource::system);
  EXPECT_FALSE(session.streamForSource(AudioSource::system));
  // Emptied so that the repeated removal can be judged alone: removing a source that has no stream
  // writes no session line.
  sink->clear();
  session.removeStream(AudioSource::system);
  // The streams' own recognition threads log on their own time; only the session's lines count.
  EXPECT_TRUE(sessionLines().empty()) << ::testing::PrintToString(sessionLines());

  // Too long a window fails after the models were loaded and stores nothing.
  auto refused = session.createStream(AudioSource::system, {12.0, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt});
  // 12 s of chunk with 2 s of context on either side makes 16 s, above the model's 15 s.
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().slidingWindow());
  EXPECT_EQ(refused.error().slidingWindow()->kind, SlidingWindowAsrError::Case::invalidConfiguration);
  EXPECT_FALSE(session.streamForSource(AudioSource::system));
  session.cleanup();
}

TEST_F(SlidingWindowSessionTest, ConcurrentCreationsBuildOneStreamAndOneEngine) {
  SlidingWindowAsrSession session(countingLoader(), countingFactory());
  auto create = [&] { return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()); };
  auto a = std::async(std::launch::async, create);
  auto b = std::async(std::launch::async, create);
  // Which of the two threads came first is not known and does not matter: both must end up with
  // the same stream and a single load.
  auto first = a.get();
  auto second = b.get();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(loads, 1);

  auto engine = [&] { return session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system); };
  auto c = std::async(std::launch::async, engine);
  auto d = std::async(std::launch::async, engine);
  auto e1 = c.get();
  auto e2 = d.get();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(*e1, *e2);
  // An assertion that stops the test, because the next line indexes the vector. One entry means
  // the later request got the first engine instead of building its own.
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0]->prepared, 1);
  EXPECT_EQ(count("Creating Nemotron 0.6B (560ms) engine for source: system"), 1);
  EXPECT_EQ(count("Engine already exists for source: system. Returning existing engine."), 1);
  session.cleanup();
}

TEST_F(SlidingWindowSessionTest, CleanupCancelsStreamsResetsEnginesAndForgetsTheModels) {
  {
    SlidingWindowAsrSession fresh(countingLoader());
    sink->clear();
    fresh.cleanup();
    // Comparing the whole list shows that cleaning up an unused session writes just its opening
    // and closing lines, with no model load and no item torn down.
    EXPECT_EQ(sink->messages(),
              (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...", "SlidingWindowAsrSession cleanup complete"}));
  }
  SlidingWindowAsrSession session(countingLoader(), countingFactory(true));
  auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system));
  session.cleanup();
  EXPECT_EQ(count("Cancelled stream for source: microphone"), 1);
  EXPECT_EQ(count("SlidingWindowAsrManager cancelled"), 1);
  // A failing reset is logged like any other and the teardown goes on.
  EXPECT_EQ(engines[0]->resets, 1);
  EXPECT_EQ(count("Reset engine for source: system"), 1);
  EXPECT_FALSE(session.streamForSource(AudioSource::microphone));
  EXPECT_FALSE(session.engineForSource(AudioSource::system));
  ASSERT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
  // Two loads in total: cleanup dropped the cached models, so the new stream had to fetch them
  // again.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(count("Loading ASR models for session..."), 2);
  session.cleanup();
}

TEST_F(SlidingWindowSessionTest, EnginesForTwoSourcesAreTheVariantsRealRecognisers) {
  // Stand-in model sets in the default model cache, so that preparing finds them and downloads nothing.
  const fs::path data = folder->parent_path() / "data";
  // Hides the fixture's static models inside this test; countingLoader() still returns the
  // fixture's set, since its body resolves the name in the class.
  const fs::path models = data / "Vantrel" / "Models";
  testing::installNemotronSet(models / "nemotron-streaming" / "1120ms");
  const auto& eou = constants(StreamingChunkSize::ms320);
  testing::installEouSet(models / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "320ms", eou.encoderFrames,
                         eou.preEncodeCacheFrames);
  testing::installUnifiedSet(models / "parakeet-unified-en-0.6b");
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned; afterwards
  // previous serves only to tell an unset variable from an empty one.
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  SlidingWindowAsrSession session(countingLoader());
  auto nemotron = streamingModelVariant("nemotron-1120ms");
  auto parakeet = streamingModelVariant("parakeet-eou-320ms");
  auto unifiedVariant = streamingModelVariant("parakeet-unified-320ms");
  ASSERT_TRUE(nemotron && parakeet && unifiedVariant);
  EXPECT_FALSE(streamingModelVariant("nemotron-999ms"));
  auto microphone = session.createEngine(*nemotron, AudioSource::microphone);
  auto system = session.createEngine(*parakeet, AudioSource::system);
  // A session holds one engine per source, and both sources used here are taken in the first, so
  // the third variant needs a session of its own.
  SlidingWindowAsrSession other(countingLoader());
  auto unified = other.createEngine(*unifiedVariant, AudioSource::microphone);
  // Restored before the creation results are asserted, because a failed ASSERT returns from the
  // test and would leave later tests with the changed variable.
  if (previous) ::setenv("XDG_DATA_HOME", kept.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(microphone) << microphone.error().localizedDescription();
  ASSERT_TRUE(system) << system.error().localizedDescription();
  ASSERT_TRUE(unified) << unified.error().localizedDescription();
  EXPECT_TRUE(std::dynamic_pointer_cast<StreamingNemotronAsrManager>(*microphone));
  EXPECT_TRUE(std::dynamic_pointer_cast<StreamingEouAsrManager>(*system));
  EXPECT_TRUE(std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(*unified));
  EXPECT_EQ((*microphone)->displayName(), "Nemotron 0.6B (1120ms)");
  EXPECT_EQ((*system)->displayName(), "Parakeet EOU 120M (630ms)");
  EXPECT_EQ((*unified)->displayName(), "Parakeet Unified 0.6B (320ms)");
  EXPECT_EQ(count("Creating Parakeet EOU 120M (320ms) engine for source: system"), 1);
  EXPECT_EQ(other.engineForSource(AudioSource::microphone), *unified);
  // Loaded: a chunk of audio runs through the stand-ins.
  const std::vector<float> audio(17920, 0.1f);
  // 17,920 samples at 16 kHz last 1.12 s: one chunk for the 1120 ms engine and three and a half
  // for the 320 ms one.
  ASSERT_TRUE((*microphone)->appendAudio(*PcmBuffer::wrap(audio, 16000)));
  EXPECT_TRUE((*microphone)->processBufferedAudio());
  ASSERT_TRUE((*unified)->appendAudio(*PcmBuffer::wrap(audio, 16000)));
  EXPECT_TRUE((*unified)->processBufferedAudio());
  // A source that has its engine keeps it.
  auto again = session.createEngine(StreamingModelVariant::parakeetUnified320ms, AudioSource::microphone);
  ASSERT_TRUE(again);
  // The request named the unified variant, yet the Nemotron engine made earlier comes back.
  EXPECT_EQ(*again, *microphone);
  other.cleanup();
  session.cleanup();
}

}  // namespace
}  // namespace vantrel
