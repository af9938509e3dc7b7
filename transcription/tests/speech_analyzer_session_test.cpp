#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <mutex>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/completion.h"
#include "platform/log/log_sinks.h"
#include "platform/speech/speech_analyzer.h"
#include "platform/speech/testing/scripted_recognition.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/tests/scripted_speech_test.h"

namespace ostrel {
namespace {

namespace speech = platform::speech;
using speech::testing::ScriptedRecognitionEngine;
using testing::samples;
using platform::testing::awaitTask;
using TextRun = speech::AttributedText::Run;

// Sessions over the scripted engine and endpointer.
class SessionTest : public testing::ScriptedSpeechTest {
 protected:
  std::unique_ptr<SpeechAnalyzerSession> makeSession(const char* locale = "ja-JP") {
    return std::make_unique<SpeechAnalyzerSession>(
        locale, [this](const TranscribingUpdate& u) { updates.push_back(u); }, provisioner(),
        "import", clock);
  }

  // The sessions' set is `engine`, beside an endpointer that hears no speech.
  void useEngine(std::shared_ptr<speech::RecognitionEngine> engine) {
    engines = {[engine](speech::SpeechJob) { return engine; },
               [] { return std::make_unique<speech::testing::ScriptedEndpointer>(std::vector<std::pair<std::int64_t, std::int64_t>>{}); },
               scheduler};
  }

  std::vector<TranscribingUpdate> updates;
};

TEST_F(SessionTest, FinalResultsBecomeSegmentsWithWordsAndWeightedConfidence) {
  script({{{"A", speech::TimeRange{0.0, 2.0}, 0.9}, {"B", std::nullopt, std::nullopt},
           {"C", speech::TimeRange{2.0, 1.0}, 0.5}}},
         {{0, 8000}});
  auto session = makeSession();
  auto format = awaitTask(session->start());
  ASSERT_TRUE(format.hasValue());
  EXPECT_EQ(format->sampleRate, 16000);
  session->feed(samples(16000), {0, 16000});
  auto finals = drive(session->finalize(std::chrono::seconds(120), {}));
  ASSERT_TRUE(finals.hasValue());
  EXPECT_FALSE(finals->undecodedFromSeconds);
  const auto& segments = finals->segments;
  ASSERT_EQ(segments.size(), 1u);
  const auto& segment = segments.front();
  EXPECT_EQ(segment.text, "ABC");
  ASSERT_TRUE(segment.confidence);
  EXPECT_NEAR(*segment.confidence, (0.9 * 2 + 0.5 * 1) / 3, 1e-9);
  ASSERT_TRUE(segment.words);
  ASSERT_EQ(segment.words->size(), 2u);
  EXPECT_EQ((*segment.words)[0].text, "AB");
  EXPECT_EQ((*segment.words)[1].text, "C");
  ASSERT_TRUE(segment.id);
  EXPECT_EQ(segment.id->size(), 36u);
  ASSERT_FALSE(updates.empty());
  EXPECT_TRUE(updates.back().isFinal);
  // Input after finalize is dropped.
  session->feed(samples(16000), {16000, 16000});
  EXPECT_EQ(session->inputStream()->size(), 0u);
}

// A drain that passes its limit, or that the caller cuts short, keeps the finals decoded by
// then and says where the audio begins whose finals it does not hold: after the last of them.
TEST_F(SessionTest, AFinalizeCutShortKeepsItsFinalsAndSaysWhereTheUndecodedAudioBegins) {
  // One decode at a time, in the utterances' order: the calls released below are the first two
  // utterances' whatever the load, not whichever of two side-by-side decodes began first.
  scheduler = std::make_shared<platform::speech::DecodeScheduler>(1, 1);
  for (const bool byCaller : {false, true}) {
    SCOPED_TRACE(byCaller);
    script({{{"A", speech::TimeRange{0.1, 0.2}, 0.9}}}, {{0, 8000}, {16000, 24000}, {32000, 40000}});
    // The first two utterances decode; the third never ends on its own.
    engine->hold();
    engine->releaseCall(0);
    engine->releaseCall(1);
    updates.clear();
    auto session = makeSession();
    ASSERT_TRUE(awaitTask(session->start()).hasValue());
    session->feed(samples(48000), {0, 16000});
    ASSERT_TRUE(engine->waitForCalls(3));
    // The two finals have reached the session.
    const auto finalUpdates = [&] {
      return std::count_if(updates.begin(), updates.end(), [](const TranscribingUpdate& u) { return u.isFinal; });
    };
    ASSERT_TRUE(platform::testing::waitUntil([&] { return finalUpdates() == 2; }));
    platform::CancellationSource cut;
    if (byCaller) cut.cancel();
    auto finals = drive(session->finalize(std::chrono::seconds(15), cut.token()));
    engine->release();
    ASSERT_TRUE(finals.hasValue());
    ASSERT_EQ(finals->segments.size(), 2u);
    EXPECT_NEAR(finals->segments[0].startSeconds, 0.1, 1e-6);
    EXPECT_NEAR(finals->segments[1].startSeconds, 1.1, 1e-6);
    EXPECT_EQ(finals->undecodedFromSeconds, std::optional<double>(1.5));
  }
}

TEST(SessionWords, TimedAndUntimedRunsMakeWords) {
  struct Case {
    std::vector<WordRun> runs;
    std::optional<std::vector<std::string>> words;
  };
  const std::vector<Case> cases{
      {{{"A", 0.0, 1.0, {}}, {"B", {}, {}, {}}, {"C", 1.0, 2.0, {}}}, std::vector<std::string>{"AB", "C"}},
      {{{"A", {}, {}, {}}, {"B", {}, {}, {}}, {"C", 1.0, 2.0, {}}}, std::vector<std::string>{"ABC"}},
      {{{"A", {}, {}, {}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto words = transcriptWords(c.runs);
    ASSERT_EQ(words.has_value(), c.words.has_value());
    if (!words) continue;
    std::vector<std::string> texts;
    for (const auto& w : *words) texts.push_back(w.text);
    EXPECT_EQ(texts, *c.words);
  }
  EXPECT_FALSE(segmentConfidence({{"A", 0.0, 1.0, {}}}));
  // A confidence without a time range weighs 1.
  EXPECT_NEAR(*segmentConfidence({{"A", 0.0, 3.0, 1.0}, {"B", {}, {}, 0.0}}), 0.75, 1e-12);
  // Negative starts become 0; ends before their start become the start.
  const auto runs = wordRuns({{{"x", speech::TimeRange{-1.0, 0.5}, {}}, {"y", speech::TimeRange{2.0, -1.0}, {}}}});
  EXPECT_EQ(runs[0].start, 0.0);
  EXPECT_EQ(runs[0].end, 0.0);
  EXPECT_EQ(runs[1].end, 2.0);
}

TEST_F(SessionTest, StalledFileFinalizeIsCancelledAndLogged) {
  script({{{"x", std::nullopt, std::nullopt}}}, {{0, 4000}});
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  auto session = makeSession();
  ASSERT_TRUE(awaitTask(session->start()).hasValue());
  engine->hold();
  session->feed(samples(8000), {0, 16000});
  engine->waitForCalls(1);
  const auto before = clock.now(platform::ClockKind::continuous);
  auto result = drive(session->finalizeFile(FinalizeStallPolicy::storedFile(), 1, 3600));
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error().kind, TranscriptionSessionError::Kind::finalizeTimedOut);
  const auto messages = capture->messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("[import] finalize stalled; forced cancel (recovered=true)") != std::string::npos;
  }));
  // Far below the one-hour cap: the stall rule ended it.
  EXPECT_LT(clock.now(platform::ClockKind::continuous) - before, platform::seconds(60));
}

TEST_F(SessionTest, FileFinalizeWithoutInputReturnsAtOnceAndEngineFailureIsLogged) {
  script({}, {{0, 4000}});
  auto session = makeSession();
  ASSERT_TRUE(awaitTask(session->start()).hasValue());
  auto none = awaitTask(session->finalizeFile(FinalizeStallPolicy::storedFile(), 0, 0));
  ASSERT_TRUE(none.hasValue());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(engine->calls().empty());

  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  engine->failWith({"broken"});
  auto failing = makeSession();
  ASSERT_TRUE(awaitTask(failing->start()).hasValue());
  failing->feed(samples(8000), {0, 16000});
  auto finals = drive(failing->finalize(std::chrono::seconds(120), {}));
  const auto messages = capture->messages();
  ASSERT_TRUE(finals.hasValue());
  EXPECT_TRUE(finals->segments.empty());
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("[import] transcriber.results failed: broken") != std::string::npos;
  }));
}

// An engine whose model identifies languages, which notes when it is asked.
class IdentifyingEngine final : public speech::testing::ScriptedWindowEngine {
 public:
  explicit IdentifyingEngine(std::function<void(std::size_t)> asked) : asked_(std::move(asked)) {}
  platform::Result<Runs, speech::EngineError> decode(std::span<const float>, int, const platform::CancellationToken&) override {
    return Runs{};
  }
  platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float>, const speech::PieceSpeech&, const Progress&,
                                                           const platform::CancellationToken&) override {
    return Finals{};
  }
  bool identifiesLanguage() const override { return true; }
  int threads() const { return threads_; }
  platform::Result<std::map<std::string, double>, speech::EngineError> identifyLanguage(
      std::span<const float> audio, int threads, const platform::CancellationToken&) override {
    threads_ = threads;
    asked_(audio.size());
    return std::map<std::string, double>{{"en", 0.9}, {"ja", 0.1}};
  }

 private:
  std::function<void(std::size_t)> asked_;
  std::atomic<int> threads_{0};
};

// A live track's language is asked alone on every core: the other track's running volatile decode
// gives way to it rather than keep a core, beside which the answer would take twice as long on a
// machine a busy program shares.
TEST_F(SessionTest, ALiveTracksLanguageIsAskedAloneOnEveryCore) {
  scheduler = std::make_shared<speech::DecodeScheduler>(2, 2);
  auto identifying = std::make_shared<IdentifyingEngine>([](std::size_t) {});
  useEngine(identifying);
  auto session = makeSession();
  ASSERT_TRUE(awaitTask(session->start()).hasValue());
  session->feed(samples(8000), {0, 16000});
  platform::Completion running;
  platform::Completion ended;
  std::atomic<bool> askedToGiveWay{false};
  scheduler->submit({speech::DecodeScheduler::Kind::volatileResult, speech::DecodeScheduler::nextTrack(),
                     speech::DecodeScheduler::nextUtterance(),
                     [&](int) {
                       running.complete();
                       ended.wait();
                     },
                     [&] {
                       askedToGiveWay = true;
                       ended.complete();
                     }});
  running.wait();
  const auto languages = awaitTask(session->identifyLanguage(8000));
  ended.complete();
  ASSERT_TRUE(languages.has_value());
  EXPECT_TRUE(askedToGiveWay);
  EXPECT_EQ(identifying->threads(), scheduler->cores());
}

// A live track asks the language of what it heard ahead of the finals already waiting for the
// cores (the other track's too): behind them, its speech is decoded in the wrong language for as
// long as they take, and the answer can come too late to switch.
TEST_F(SessionTest, ALiveTracksLanguageIsAskedAheadOfTheFinalsWaitingForTheCores) {
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](const char* what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  scheduler = std::make_shared<speech::DecodeScheduler>(1, 1);
  auto identifying = std::make_shared<IdentifyingEngine>([&](std::size_t) { note("language"); });
  useEngine(identifying);
  auto session = makeSession();
  ASSERT_TRUE(awaitTask(session->start()).hasValue());
  session->feed(samples(8000), {0, 16000});
  // The cores are busy with one final, and another of the other track waits.
  platform::Completion running;
  platform::Completion release;
  platform::Completion waitingRan;
  scheduler->submit({speech::DecodeScheduler::Kind::final, speech::DecodeScheduler::nextTrack(),
                     speech::DecodeScheduler::nextUtterance(), [&](int) {
                       running.complete();
                       release.wait();
                     }, {}});
  running.wait();
  scheduler->submit({speech::DecodeScheduler::Kind::final, speech::DecodeScheduler::nextTrack(),
                     speech::DecodeScheduler::nextUtterance(), [&](int) {
                       note("final");
                       waitingRan.complete();
                     }, {}});
  auto asking = session->identifyLanguage(8000);
  release.complete();
  const auto languages = awaitTask(std::move(asking));
  waitingRan.wait();
  ASSERT_TRUE(languages.has_value());
  EXPECT_EQ(languages->at("en"), 0.9);
  EXPECT_EQ(order, (std::vector<std::string>{"language", "final"}));
}

// A live track whose model identifies languages marks the speech its endpointer finds as the
// analyzer reads it, before any decode of it has given text: what the track's language is asked
// on. A mark falls where the speech itself reaches it, however far past it the endpointer has
// read (its end of a stretch comes half a second late here), and a question holds the audio up
// to the mark alone.
TEST_F(SessionTest, ALiveTracksSpeechIsMarkedWhereTheSpeechReachesItHoweverFarTheEndpointerHasRead) {
  std::mutex mutex;
  std::vector<std::size_t> asked;
  auto identifying = std::make_shared<IdentifyingEngine>([&](std::size_t samples) {
    std::lock_guard lock(mutex);
    asked.push_back(samples);
  });
  engines = {[identifying](speech::SpeechJob) { return identifying; },
             [] {
               return std::make_unique<speech::testing::ScriptedEndpointer>(
                   std::vector<std::pair<std::int64_t, std::int64_t>>{{8000, 24000}, {32000, 40000}}, 8000);
             },
             scheduler};
  auto session = makeSession();
  ASSERT_TRUE(awaitTask(session->start()).hasValue());
  struct Mark {
    double seconds;
    bool orFirstEnd;
    std::optional<SpeechMark> expected;
  };
  struct Step {
    std::size_t frames;
    std::vector<Mark> marks;
  };
  const std::vector<Step> steps{
      // Half a second of the first stretch read, and its last chunks not yet settled.
      {16000, {{0.4, false, SpeechMark{0.4, 14400}}, {0.5, true, std::nullopt}}},
      // Past its end, which the endpointer has not yet found: the quiet after it is not speech.
      {12000, {{0.5, true, SpeechMark{0.5, 16000}}, {1.0, true, SpeechMark{1.0, 24000}},
               {1.2, false, std::nullopt}}},
      // Both stretches ended.
      {28000, {{1.2, false, SpeechMark{1.2, 35200}}, {0.5, true, SpeechMark{0.5, 16000}},
               {1.2, true, SpeechMark{1.0, 24000}}, {2.0, false, std::nullopt}}},
  };
  std::int64_t position = 0;
  for (const auto& step : steps) {
    session->feed(samples(step.frames), {position, 16000});
    position += std::int64_t(step.frames);
    SCOPED_TRACE(position);
    // The first mark of a step is one its audio makes: the analyzer has read the step once it holds.
    const auto& made = step.marks.front();
    platform::testing::waitUntil([&] { return session->speechMark(made.seconds, made.orFirstEnd) == made.expected; },
                                 std::chrono::seconds(2));
    for (const auto& mark : step.marks) {
      SCOPED_TRACE(mark.seconds);
      EXPECT_EQ(session->speechMark(mark.seconds, mark.orFirstEnd), mark.expected);
    }
  }
  const auto languages = awaitTask(session->identifyLanguage(24000));
  ASSERT_TRUE(languages.has_value());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, std::vector<std::size_t>{24000});
  }
  EXPECT_TRUE(std::none_of(updates.begin(), updates.end(), [](const TranscribingUpdate& u) { return !u.text.empty(); }));
  awaitTask(session->cancel());
}

// A live track whose model identifies languages counts the speech its endpointer finds, and the
// analyzer still sees through that count the pause the endpointer only sees at its finest, and
// asks it to tell pauses as soon as the audio shows them: the likely final at a short pause between
// two sentences is decoded there, read through the pause's settle, rather than only once the
// utterance ends.
TEST_F(SessionTest, ALiveTracksCountedEndpointerStillShowsTheAnalyzerAShortPause) {
  class PausingEngine final : public speech::testing::ScriptedWindowEngine {
   public:
    platform::Result<Runs, speech::EngineError> decode(std::span<const float> audio, int,
                                                       const platform::CancellationToken&) override {
      std::lock_guard lock(mutex_);
      lengths_.push_back(audio.size());
      return Runs{{"了解です。", speech::TimeRange{0.1, 0.2}, 0.9}};
    }
    platform::Result<Finals, speech::EngineError> decodeLong(std::vector<float>, const speech::PieceSpeech&,
                                                             const Progress&, const platform::CancellationToken&) override {
      return Finals{};
    }
    bool identifiesLanguage() const override { return true; }
    std::int64_t minimumPauseSamples() const override { return 12800; }
    std::vector<std::size_t> lengths() const {
      std::lock_guard lock(mutex_);
      return lengths_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> lengths_;
  };
  constexpr std::int64_t pause = 24000;
  auto engine = std::make_shared<PausingEngine>();
  auto followsClosely = std::make_shared<std::atomic<bool>>(false);
  engines = {[engine](speech::SpeechJob) { return engine; },
             [pause, followsClosely] {
               auto endpointer = std::make_unique<speech::testing::ScriptedEndpointer>(
                   std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 56000}});
               endpointer->setPauses({{pause, pause + 4800}});
               endpointer->noteFollowingClosely(followsClosely);
               return endpointer;
             },
             scheduler};
  auto session = makeSession();
  ASSERT_TRUE(awaitTask(session->start()).hasValue());
  for (std::int64_t at = 0; at < pause + 4800; at += 1600) session->feed(samples(1600), {at, 16000});
  const auto heldThePause = [&] {
    const auto lengths = engine->lengths();
    return std::any_of(lengths.begin(), lengths.end(), [&](std::size_t n) {
      return std::int64_t(n) >= pause + speech::SpeechAnalyzer::kSettleSamples && std::int64_t(n) < pause + 4800;
    });
  };
  platform::testing::waitUntil(heldThePause, std::chrono::seconds(5));
  EXPECT_TRUE(heldThePause());
  EXPECT_TRUE(*followsClosely);
  awaitTask(session->cancel());
}

TEST_F(SessionTest, ProvisioningErrors) {
  script({}, {});
  auto unsupported = makeSession("fr-FR");
  auto failed = awaitTask(unsupported->start());
  ASSERT_FALSE(failed.hasValue());
  EXPECT_EQ(failed.error(), TranscriptionSessionError::of(ProvisionError::localeUnsupported));
  // English is not installed and this build has nothing to install it from.
  auto english = makeSession("en-GB");
  failed = awaitTask(english->start());
  ASSERT_FALSE(failed.hasValue());
  EXPECT_EQ(failed.error(), TranscriptionSessionError::of(ProvisionError::downloadFailed));
  // An engine that does not load leaves no format.
  engines = {[](speech::SpeechJob) { return nullptr; }, {}};
  auto noEngine = makeSession("ja");
  failed = awaitTask(noEngine->start());
  ASSERT_FALSE(failed.hasValue());
  EXPECT_EQ(failed.error().kind, TranscriptionSessionError::Kind::noCompatibleFormat);
  // Never started: finalize returns nothing at once.
  auto finals = awaitTask(noEngine->finalize(std::chrono::seconds(1), {}));
  ASSERT_TRUE(finals.hasValue());
  EXPECT_TRUE(finals->segments.empty());
}

}  // namespace
}  // namespace ostrel
