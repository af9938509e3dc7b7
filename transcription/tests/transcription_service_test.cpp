#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/completion.h"
#include "platform/qt/awaitables.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;
using platform::testing::awaitTask;

// A session that records what it is fed and hands updates back when the test says so.
struct ScriptedSession : TranscribingSession {
  std::string locale;
  std::function<void(const TranscribingUpdate&)> onUpdate;
  std::optional<platform::Completion> startGate;
  std::vector<TranscriptSegment> finals;
  bool cancelled = false;
  // A model's identification of what it heard, for a session whose model identifies languages.
  std::optional<std::map<std::string, double>> heardLanguages;
  int identifications = 0;
  // Holds the model's answer back until completed.
  std::optional<platform::Completion> identifyGate;
  // Speech it heard whose text is still to come (its final waits for cores).
  std::atomic<bool> awaitingText{false};
  // The speech its endpointer found, before any decode of it.
  std::atomic<double> heardSeconds{0};
  std::atomic<std::uint64_t> heardEnded{0};
  // The audio each question was asked on, main thread.
  std::vector<std::int64_t> askedThrough;
  // Fed on the service's pump thread, read by the test.
  std::vector<double> fedStarts() const {
    std::lock_guard guard(fedMutex);
    return fed;
  }

  QCoro::Task<SessionResult<AudioFormat>> start() override {
    if (startGate) {
      auto waiting = platform::CompletionAwaiter(*startGate);
      co_await waiting;
    }
    co_return AudioFormat::floatPlanar(16000, 1);
  }
  void feed(PcmBuffer, platform::media::MediaTime startTime) override {
    std::lock_guard guard(fedMutex);
    fed.push_back(startTime.seconds());
  }
  QCoro::Task<SessionResult<SessionFinals>> finalize(platform::Nanos, platform::CancellationToken) override {
    co_return SessionFinals{finals, std::nullopt};
  }
  QCoro::Task<void> cancel() override {
    cancelled = true;
    co_return;
  }
  bool identifiesLanguage() const override { return heardLanguages.has_value(); }
  bool awaitsTextOfSpeech() const override { return awaitingText; }
  std::optional<SpeechMark> speechMark(double seconds, bool orFirstEnd) const override {
    const double heard = heardSeconds;
    const auto at = [](double s) { return std::int64_t(std::llround(s * 16000)); };
    if (heard >= seconds) return SpeechMark{seconds, at(seconds)};
    if (orFirstEnd && heardEnded > 0) return SpeechMark{heard, at(heard)};
    return std::nullopt;
  }
  QCoro::Task<std::optional<std::map<std::string, double>>> identifyLanguage(std::int64_t throughSamples) override {
    ++identifications;
    askedThrough.push_back(throughSamples);
    if (identifyGate) {
      platform::CompletionAwaiter waiting(*identifyGate);
      co_await waiting;
    }
    co_return heardLanguages;
  }

 private:
  mutable std::mutex fedMutex;
  std::vector<double> fed;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::pumpPostedEvents(clock); }

  std::unique_ptr<TranscriptionService> makeService() {
    TranscriptionService::Configuration c;
    c.hwFormat = AudioFormat::floatPlanar(48000, 1);
    c.inputFormat = c.hwFormat;
    c.channel = TranscriptChannel::mic;
    c.live = &live;
    c.prelude.maxFrames = 48000 * 15;
    c.observer = std::make_shared<TranscriptionObserver>(c.hwFormat, 32);
    c.makeSession = [this](const std::string& locale, std::function<void(const TranscribingUpdate&)> onUpdate) {
      auto session = std::make_shared<ScriptedSession>();
      session->locale = locale;
      session->onUpdate = std::move(onUpdate);
      session->startGate = nextStartGate;
      nextStartGate.reset();
      session->finals = nextFinals;
      session->heardLanguages = nextLanguages;
      sessions.push_back(session);
      return session;
    };
    observer = c.observer;
    return std::make_unique<TranscriptionService>(std::move(c), clock);
  }
  void box(std::int64_t position, std::uint32_t frames = 4800) {
    auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), frames);
    buffer.setFrameLength(frames);
    observer->consume(buffer, position);
  }
  void update(std::string text, bool isFinal, double start = 0, double end = 1) {
    sessions.back()->onUpdate({std::move(text), start, end, isFinal});
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  void advanceMs(int ms) {
    clock.advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  std::string shown() const {
    const auto found = live.volatileByChannel().find(TranscriptChannel::mic);
    return found == live.volatileByChannel().end() ? std::string() : found->second;
  }

  platform::ManualClock clock;
  LiveTranscript live;
  std::shared_ptr<TranscriptionObserver> observer;
  std::vector<std::shared_ptr<ScriptedSession>> sessions;
  std::optional<platform::Completion> nextStartGate;
  std::vector<TranscriptSegment> nextFinals;
  std::optional<std::map<std::string, double>> nextLanguages;
};

TEST_F(ServiceTest, VolatileTextIsThrottledWithATrailingEdgeThatAFinalCancels) {
  auto service = makeService();
  ASSERT_TRUE(awaitTask(service->start()).hasValue());
  update("あ", false);
  EXPECT_EQ(shown(), "あ");
  advanceMs(30);
  update("あい", false);
  EXPECT_EQ(shown(), "あ");
  advanceMs(69);
  EXPECT_EQ(shown(), "あ");
  advanceMs(1);
  EXPECT_EQ(shown(), "あい");

  advanceMs(200);
  update("う", false);
  advanceMs(30);
  update("うえ", false);
  update("うえお", true);
  advanceMs(100);
  EXPECT_NE(shown(), "うえ");
  ASSERT_EQ(live.committedSegments().size(), 1u);
  EXPECT_EQ(live.committedSegments()[0].segment.text, "うえお");
  awaitTask(service->abort());
}

TEST_F(ServiceTest, ConfidentEnglishEarlySwitchesOnceAndReplaysThePrelude) {
  auto service = makeService();
  ASSERT_TRUE(awaitTask(service->start()).hasValue());
  for (int i = 0; i < 5; ++i) box(i * 4800);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return sessions[0]->fedStarts().size() == 5; }));
  update("Let's go through the budget for next quarter and hiring", false);
  platform::testing::waitUntil([&] { return sessions.size() == 2 && sessions[1]->fedStarts().size() == 5; });
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(sessions[0]->cancelled);
  EXPECT_EQ(sessions[1]->locale, "en-US");
  EXPECT_EQ(service->currentLocaleString(), "en-US");
  const auto fed = sessions[1]->fedStarts();
  ASSERT_EQ(fed.size(), 5u);
  // The replay keeps the capture's time line.
  EXPECT_DOUBLE_EQ(fed[0], 0.0);
  EXPECT_NEAR(fed[1], 0.1, 0.002);
  EXPECT_EQ(live.detectedLocale(), "en-US");
  // Only one switch.
  update("今日の会議では来期の予算について話し合います", false);
  EXPECT_EQ(sessions.size(), 2u);
  awaitTask(service->abort());
}

// A track whose model identifies languages switches by the model's identification of what it
// heard, asked on the speech its endpointer found before any text of it: the text of a decode
// forced to the track's language decides nothing, nor asks. The transcript's locale is the
// language switched to.
TEST_F(ServiceTest, AModelThatIdentifiesTheLanguageDecidesTheSwitchOnTheSpeechHeard) {
  struct Case {
    const char* name;
    std::map<std::string, double> languages;
    const char* finalText;
    const char* locale;
  };
  const Case cases[] = {
      // English speech decoded as Japanese: the model hears English.
      {"english heard", {{"ja", 0.01}, {"en", 0.95}, {"nn", 0.02}}, "この動画を見てくれてありがとう", "en-US"},
      // English-looking text from Japanese speech changes nothing.
      {"japanese heard", {{"ja", 0.98}, {"en", 0.01}}, "Let's go through the budget for next quarter", "ja-JP"},
      // Too unsure between the two.
      {"unsure", {{"ja", 0.2}, {"en", 0.6}, {"ko", 0.2}}, "えっと", "ja-JP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessions.clear();
    live.reset();
    nextLanguages = c.languages;
    auto service = makeService();
    ASSERT_TRUE(awaitTask(service->start()).hasValue());
    for (int i = 0; i < 5; ++i) box(i * 4800);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return sessions[0]->fedStarts().size() == 5; }));
    update(c.finalText, false);
    ASSERT_TRUE(platform::testing::runUntilIdle());
    EXPECT_EQ(sessions[0]->identifications, 0) << "asked on text, before any speech was heard";
    // The endpointer hears a second of speech; no decode of it has given text.
    sessions[0]->heardSeconds = 1.0;
    box(5 * 4800);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return sessions[0]->identifications == 1; }));
    const bool switches = std::string(c.locale) != "ja-JP";
    if (switches) {
      platform::testing::waitUntil([&] { return sessions.size() == 2 && sessions[1]->fedStarts().size() == 6; });
      ASSERT_EQ(sessions.size(), 2u);
      EXPECT_TRUE(sessions[0]->cancelled);
      EXPECT_EQ(sessions[1]->locale, c.locale);
      EXPECT_EQ(live.detectedLocale(), c.locale);
      // Resolved: the new session is not asked, however much it hears.
      sessions[1]->heardSeconds = 30.0;
      box(6 * 4800);
      update("Thanks for watching this video", true);
      EXPECT_EQ(sessions[1]->identifications, 0);
    } else {
      update(c.finalText, true);
      EXPECT_EQ(sessions[0]->identifications, 1) << "asked again on text";
      EXPECT_EQ(sessions.size(), 1u);
      ASSERT_FALSE(live.committedSegments().empty());
      EXPECT_EQ(live.committedSegments().back().segment.text, c.finalText);
    }
    const auto finished = awaitTask(service->finish());
    ASSERT_TRUE(finished.hasValue());
    EXPECT_EQ(finished->transcript.locale, c.locale);
  }
}

// While the model is unsure, it is asked first on a second of the speech heard, or on less once a
// stretch of it has ended (a short first sentence), then again each time the speech heard has
// doubled: more evidence for an answer it could not give, without a question on every pause.
// Each question holds the audio up to its mark, so that the answer depends on the speech alone.
TEST_F(ServiceTest, TheModelIsAskedOnTheSpeechHeardAndAgainAsItDoubles) {
  struct Step {
    double seconds;
    std::uint64_t ended;
    int asked;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The audio each question is asked on: up to where the speech reached its mark, however
    // far past it the endpointer had read when it was seen.
    std::vector<std::int64_t> through;
  };
  const std::vector<Case> cases{
      {"a second of speech",
       {{0.5, 0, 0}, {0.99, 0, 0}, {1.3, 0, 1}, {1.5, 1, 1}, {1.99, 2, 1}, {2.6, 2, 2}, {3.9, 3, 2}, {4.0, 3, 3}},
       {16000, 32000, 64000}},
      {"a short sentence ended", {{0.3, 0, 0}, {0.4, 1, 1}, {1.39, 1, 1}, {1.4, 2, 2}}, {6400, 22400}},
  };
  for (const auto& [name, steps, through] : cases) {
    SCOPED_TRACE(name);
    sessions.clear();
    nextLanguages = std::map<std::string, double>{{"ja", 0.4}, {"en", 0.6}};
    auto service = makeService();
    ASSERT_TRUE(awaitTask(service->start()).hasValue());
    std::int64_t position = 0;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.seconds);
      sessions[0]->heardSeconds = step.seconds;
      sessions[0]->heardEnded = step.ended;
      box(position);
      position += 4800;
      ASSERT_TRUE(platform::testing::waitUntil([&] { return sessions[0]->fedStarts().size() == std::size_t(position / 4800); }));
      ASSERT_TRUE(platform::testing::runUntilIdle());
      EXPECT_EQ(sessions[0]->identifications, step.asked);
    }
    EXPECT_EQ(sessions[0]->askedThrough, through);
    EXPECT_EQ(sessions.size(), 1u);
    awaitTask(service->abort());
  }
}

// The model's answer on the first second of speech comes only after the track's first 15 s of
// audio (a slow machine; beside a busy program more than 15 s after them), or even the speech
// that asks for it is heard only then (the endpointer runs behind the audio while its utterance
// is open): the language still switches on it, and the audio fed meanwhile goes with the replay.
// With neither a question nor speech pending the language stays once 15 s have come.
TEST_F(ServiceTest, AModelsLateAnswerOnTheFirstSpeechStillSwitchesTheTrack) {
  enum class Pending { answer, speechStillHeard, nothing };
  for (const Pending pending : {Pending::answer, Pending::speechStillHeard, Pending::nothing}) {
    SCOPED_TRACE(int(pending));
    const bool asked = pending != Pending::nothing;
    sessions.clear();
    live.reset();
    nextLanguages = std::map<std::string, double>{{"ja", 0.02}, {"en", 0.97}};
    auto service = makeService();
    ASSERT_TRUE(awaitTask(service->start()).hasValue());
    platform::Completion answer;
    sessions[0]->identifyGate = answer;
    if (pending == Pending::answer) sessions[0]->heardSeconds = 1.0;
    if (pending == Pending::speechStillHeard) sessions[0]->awaitingText = true;
    // Fifty seconds of audio in all, the answer still to come.
    for (int i = 0; i < 500; ++i) {
      // The endpointer has found the first second of speech at last.
      if (pending == Pending::speechStillHeard && i == 499) sessions[0]->heardSeconds = 1.0;
      box(i * 4800);
      // Within the observer's bound of boxes.
      if (i % 16 == 15 || i == 499) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return sessions[0]->fedStarts().size() == std::size_t(i + 1); }));
      }
    }
    ASSERT_TRUE(platform::testing::runUntilIdle());
    EXPECT_EQ(sessions[0]->identifications, asked ? 1 : 0);
    sessions[0]->awaitingText = false;
    answer.complete();
    ASSERT_TRUE(platform::testing::runUntilIdle());
    if (asked) {
      platform::testing::waitUntil([&] { return sessions.size() == 2 && sessions[1]->fedStarts().size() == 500; });
      ASSERT_EQ(sessions.size(), 2u) << sessions[0]->identifications;
      EXPECT_EQ(sessions[1]->locale, "en-US");
      EXPECT_EQ(sessions[1]->fedStarts().size(), 500u);
    } else {
      sessions[0]->heardSeconds = 3.0;
      box(500 * 4800);
      update("この動画を見てくれてありがとう", true);
      EXPECT_EQ(sessions[0]->identifications, 0);
      EXPECT_EQ(sessions.size(), 1u);
    }
    awaitTask(service->abort());
  }
}

TEST(LanguageDetectorRule, ProbabilityThresholdAndLength) {
  const LanguageDetector detector{12, 0.85};
  EXPECT_EQ(detector.choose(0.15, 0.85), "en-US");
  EXPECT_EQ(detector.choose(0.16, 0.84), std::nullopt);
  EXPECT_EQ(detector.choose(0.5, 0.5), std::nullopt);
  EXPECT_EQ(detector.choose(1.0, 0.0), "ja-JP");
  EXPECT_EQ(detector.detect("Hello there"), std::nullopt);  // 11 graphemes
  EXPECT_EQ(detector.detect("Let's go through the budget for next quarter"), "en-US");
  // A model's probabilities over every language it knows, weighed between the two.
  EXPECT_EQ(detector.identify({{"ja", 0.05}, {"en", 0.43}, {"nn", 0.18}, {"ko", 0.07}}), "en-US");
  EXPECT_EQ(detector.identify({{"ja", 0.063}, {"en", 0.314}, {"nn", 0.325}}), std::nullopt);
  EXPECT_EQ(detector.identify({{"ja", 0.994}, {"en", 0.002}}), "ja-JP");
  EXPECT_EQ(detector.identify({{"zh", 1.0}}), std::nullopt);
}

TEST_F(ServiceTest, PartialFollowsTheLateStartAndASecondFinishIsEmpty) {
  for (const auto& [position, partial] : {std::pair{std::int64_t(24000), false}, std::pair{std::int64_t(24480), true}}) {
    sessions.clear();
    nextFinals = {TranscriptSegment{1.0, 2.0, TranscriptChannel::speaker, "はい"}};
    auto service = makeService();
    ASSERT_TRUE(awaitTask(service->start()).hasValue());
    box(position);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return sessions[0]->fedStarts().size() == 1; }));
    auto finished = awaitTask(service->finish());
    ASSERT_TRUE(finished.hasValue());
    const Transcript& transcript = finished->transcript;
    EXPECT_EQ(transcript.version, 4);
    EXPECT_EQ(transcript.partial, partial) << position;
    EXPECT_DOUBLE_EQ(transcript.startedAtSeconds, double(position) / 48000);
    ASSERT_EQ(transcript.segments.size(), 1u);
    EXPECT_EQ(transcript.segments[0].channel, TranscriptChannel::mic);
    // A late start leaves the head to the stored track.
    ASSERT_EQ(finished->undecoded.size(), partial ? 1u : 0u) << position;
    if (partial) {
      EXPECT_EQ(finished->undecoded[0].startSeconds, 0);
      EXPECT_DOUBLE_EQ(finished->undecoded[0].endSeconds.value_or(-1), double(position) / 48000);
    }
    auto second = awaitTask(service->finish());
    ASSERT_TRUE(second.hasValue());
    EXPECT_TRUE(second->transcript.segments.empty());
    EXPECT_FALSE(second->transcript.partial);
    EXPECT_TRUE(second->undecoded.empty());
  }
}

TEST_F(ServiceTest, AFinalHandedOverJustBeforeTheStopReachesTheLiveTranscript) {
  auto service = makeService();
  ASSERT_TRUE(awaitTask(service->start()).hasValue());
  // The session hands the final over in the same turn as the stop begins.
  sessions.back()->onUpdate({"最後です。", 3, 4, true});
  ASSERT_TRUE(awaitTask(service->finish()).hasValue());
  ASSERT_EQ(live.committedSegments().size(), 1u);
  EXPECT_EQ(live.committedSegments()[0].segment.text, "最後です。");
}

TEST_F(ServiceTest, FinishWhileStartingCancelsTheLateSession) {
  platform::Completion gate;
  nextStartGate = gate;
  auto service = makeService();
  std::optional<platform::Result<void, TranscriptionSessionError>> started;
  auto body = [&]() -> QCoro::Task<void> {
    auto starting = service->start();
    started.emplace(co_await starting);
  };
  auto starting = body();
  auto finished = awaitTask(service->finish());
  ASSERT_TRUE(finished.hasValue());
  EXPECT_TRUE(finished->transcript.segments.empty());
  // It never took audio: the whole track is left to the stored file.
  ASSERT_EQ(finished->undecoded.size(), 1u);
  EXPECT_EQ(finished->undecoded[0].startSeconds, 0);
  EXPECT_FALSE(finished->undecoded[0].endSeconds);
  gate.complete();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return started.has_value(); }));
  EXPECT_TRUE(sessions[0]->cancelled);
  EXPECT_EQ(service->state(), TranscriptionService::State::finalized);
}

}  // namespace
}  // namespace ostrel
