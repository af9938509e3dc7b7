#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "platform/speech/speech_analyzer.h"
#include "platform/speech/testing/scripted_recognition.h"

namespace platform::speech {
namespace {

using testing::ScriptedEndpointer;
using testing::ScriptedRecognitionEngine;
using TextRun = AttributedText::Run;

media::PcmBuffer buffer16k(std::size_t frames, float value = 0.1f, double rate = kEngineSampleRate,
                           std::uint32_t channels = 1) {
  auto buffer = *media::PcmBuffer::make(media::AudioFormat::floatPlanar(rate, channels),
                                       std::max<std::uint32_t>(1, std::uint32_t(frames)));
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < frames; ++i) buffer.channel(c)[i] = value;
  }
  buffer.setFrameLength(std::uint32_t(frames));
  return buffer;
}

AnalyzerInput input(std::size_t frames, std::optional<std::int64_t> startSample = std::nullopt, float value = 0.1f) {
  AnalyzerInput in{buffer16k(frames, value), std::nullopt};
  if (startSample) in.bufferStartTime = media::MediaTime{*startSample, 16000};
  return in;
}

// Counts the inputs the analyzer's worker has consumed.
class ConsumedInputs {
 public:
  explicit ConsumedInputs(SpeechAnalyzer& analyzer) : analyzer_(analyzer) {
    analyzer.setVolatileRangeChangedHandler([this](TimeRange, bool, bool) {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    });
  }
  ~ConsumedInputs() { analyzer_.setVolatileRangeChangedHandler({}); }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void waitFor(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  // Pushes 100 ms buffers one at a time, each taken before the next, until `samples` are in.
  void feedTo(Channel<AnalyzerInput>& inputs, std::int64_t samples) {
    while (count() < int(samples / 1600)) {
      const int next = count() + 1;
      inputs.push(input(1600));
      waitFor(next);
    }
  }

 private:
  SpeechAnalyzer& analyzer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

struct Harness {
  std::shared_ptr<ScriptedRecognitionEngine> engine;
  std::shared_ptr<SpeechTranscriber> transcriber =
      std::make_shared<SpeechTranscriber>("ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
                                          std::vector<SpeechTranscriber::AttributeOption>{});
  std::shared_ptr<Channel<AnalyzerInput>> inputs = std::make_shared<Channel<AnalyzerInput>>();
  std::unique_ptr<SpeechAnalyzer> analyzer;

  Harness(std::vector<ScriptedRecognitionEngine::Runs> script, std::vector<std::pair<std::int64_t, std::int64_t>> cuts,
          SpeechAnalyzer::Mode mode = SpeechAnalyzer::Mode::live,
          std::shared_ptr<DecodeScheduler> scheduler = std::make_shared<DecodeScheduler>(4, 2),
          std::int64_t endDelay = 0, std::int64_t enginePause = 0, bool volatileDecodesAreFinal = true)
      : engine(std::make_shared<ScriptedRecognitionEngine>(std::move(script))) {
    engine->setMinimumPause(enginePause);
    engine->setVolatileDecodesAreFinal(volatileDecodesAreFinal);
    analyzer = std::make_unique<SpeechAnalyzer>(
        std::vector{transcriber},
        EngineProvider{[e = engine](SpeechJob) { return e; },
                       [cuts, endDelay] { return std::make_unique<ScriptedEndpointer>(cuts, endDelay); },
                       std::move(scheduler)},
        mode);
    EXPECT_TRUE(analyzer->start(inputs).hasValue());
  }

  std::vector<TranscriberResult> finishAndCollect() {
    inputs->finish();
    analyzer->finalizeAndFinishThroughEndOfInput();
    std::vector<TranscriberResult> results;
    while (auto r = transcriber->results().pop()) results.push_back(std::move(*r));
    return results;
  }
};

TEST(SpeechAnalyzer, FinalRangeFollowsTheTokensAndNoVolatileFollowsItsFinal) {
  // One utterance 0.5 s … 2.75 s: two volatile decodes (at 1 s and 2 s of audio), then the final.
  const std::vector<TextRun> runs{{"A", TimeRange{0.25, 0.25}, 0.9}, {"B", std::nullopt, std::nullopt},
                              {"C", TimeRange{1.0, 0.5}, 0.5}};
  Harness h({runs}, {{8000, 44000}});
  // Each volatile result is taken before more audio comes, so no newer one replaces it.
  std::vector<TranscriberResult> results;
  for (int i = 0; i < 3; ++i) h.inputs->push(input(8000));
  results.push_back(*h.transcriber->results().pop());
  for (int i = 0; i < 2; ++i) h.inputs->push(input(8000));
  results.push_back(*h.transcriber->results().pop());
  h.inputs->push(input(8000));
  for (auto& rest : h.finishAndCollect()) results.push_back(std::move(rest));

  ASSERT_EQ(h.engine->calls().size(), 3u);
  EXPECT_EQ(h.engine->calls()[0].size(), 16000u);
  EXPECT_EQ(h.engine->calls()[2].size(), 36000u);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0].isFinal);
  EXPECT_FALSE(results[1].isFinal);
  EXPECT_DOUBLE_EQ(results[0].range.start, 0.5);
  EXPECT_DOUBLE_EQ(results[0].range.duration, 1.0);
  const auto& final = results.back();
  EXPECT_TRUE(final.isFinal);
  EXPECT_EQ(final.text.characters(), "ABC");
  // Token times move onto the session's axis; the range spans first to last token.
  EXPECT_DOUBLE_EQ(final.range.start, 0.75);
  EXPECT_DOUBLE_EQ(final.range.end(), 2.0);
  ASSERT_TRUE(final.text.runs[2].audioTimeRange);
  EXPECT_DOUBLE_EQ(final.text.runs[2].audioTimeRange->start, 1.5);
  EXPECT_FALSE(final.text.runs[1].audioTimeRange);
}

// An engine whose volatile decodes are a cheaper glimpse than its finals.
class GlimpsingEngine final : public testing::ScriptedWindowEngine {
 public:
  Result<Runs, EngineError> decode(std::span<const float>, int, const CancellationToken&) override {
    return Runs{{"final", TimeRange{0.1, 0.2}, 0.9}};
  }
  Result<Runs, EngineError> decodeVolatile(std::span<const float>, int, const CancellationToken&) override {
    return Runs{{"glimpse", TimeRange{0.1, 0.2}, 0.5}};
  }
  bool volatileDecodesAreFinal() const override { return false; }
  Result<Finals, EngineError> decodeLong(std::vector<float>, const PieceSpeech&, const Progress&,
                                         const CancellationToken&) override {
    return Finals{};
  }
};

// The utterance's last volatile decode holds all of it by the time its end is found (half a
// second late); from an engine whose volatile decodes are glimpses it still shows only while the
// utterance goes on, and the final is decoded as a final.
TEST(SpeechAnalyzer, AGlimpseThatHoldsTheWholeUtteranceNeverStandsForItsFinal) {
  auto engine = std::make_shared<GlimpsingEngine>();
  const EngineProvider provider{
      [engine](SpeechJob) { return engine; },
      [] { return std::make_unique<ScriptedEndpointer>(std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 32000}}, 8000); },
      std::make_shared<DecodeScheduler>(4, 2)};
  auto transcriber =
      std::make_shared<SpeechTranscriber>("ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
                                          std::vector<SpeechTranscriber::AttributeOption>{});
  auto inputs = std::make_shared<Channel<AnalyzerInput>>();
  SpeechAnalyzer analyzer({transcriber}, provider);
  ASSERT_TRUE(analyzer.start(inputs).hasValue());
  std::vector<TranscriberResult> results;
  inputs->push(input(16000));
  results.push_back(*transcriber->results().pop());
  inputs->push(input(16000));
  results.push_back(*transcriber->results().pop());
  inputs->push(input(8000));
  inputs->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  while (auto r = transcriber->results().pop()) results.push_back(std::move(*r));

  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(results[std::size_t(i)].isFinal);
    EXPECT_EQ(results[std::size_t(i)].text.characters(), "glimpse");
  }
  EXPECT_TRUE(results[2].isFinal);
  EXPECT_EQ(results[2].text.characters(), "final");
}

// Counts the audio that its finals and its volatile decodes read.
class MeteredEngine final : public testing::ScriptedWindowEngine {
 public:
  Result<Runs, EngineError> decode(std::span<const float> samples, int, const CancellationToken&) override {
    std::lock_guard lock(mutex_);
    finalSamples += std::int64_t(samples.size());
    return Runs{{"final", TimeRange{0.1, 0.2}, 0.9}};
  }
  Result<Runs, EngineError> decodeVolatile(std::span<const float> samples, int, const CancellationToken&) override {
    std::lock_guard lock(mutex_);
    volatileSamples += std::int64_t(samples.size());
    ++volatiles;
    return Runs{{"glimpse", TimeRange{0.1, 0.2}, 0.5}};
  }
  bool volatileDecodesAreFinal() const override { return false; }
  Result<Finals, EngineError> decodeLong(std::vector<float>, const PieceSpeech&, const Progress&,
                                         const CancellationToken&) override {
    return Finals{};
  }
  std::mutex mutex_;
  std::int64_t finalSamples = 0;
  std::int64_t volatileSamples = 0;
  int volatiles = 0;
};

// Volatile decodes re-read their utterance from its start; however long the utterances, they
// read no more audio than the finals and an allowance (and the one decode that crosses it), yet
// each utterance still has volatile results. Fed a second at a time, each decode done before
// the next second comes, as on a computer that keeps up.
TEST(SpeechAnalyzer, VolatileDecodesReadNoMoreAudioThanTheFinals) {
  using namespace std::chrono_literals;
  constexpr std::int64_t kUtterance = 12 * 16000;
  auto engine = std::make_shared<MeteredEngine>();
  const std::vector<std::pair<std::int64_t, std::int64_t>> cuts{
      {0, kUtterance}, {kUtterance + 8000, 2 * kUtterance + 8000}, {2 * kUtterance + 16000, 3 * kUtterance + 16000}};
  const EngineProvider provider{[engine](SpeechJob) { return engine; },
                                [cuts] { return std::make_unique<ScriptedEndpointer>(cuts); },
                                std::make_shared<DecodeScheduler>(4, 2)};
  auto transcriber =
      std::make_shared<SpeechTranscriber>("ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
                                          std::vector<SpeechTranscriber::AttributeOption>{});
  auto inputs = std::make_shared<Channel<AnalyzerInput>>();
  SpeechAnalyzer analyzer({transcriber}, provider);
  ConsumedInputs consumed(analyzer);
  ASSERT_TRUE(analyzer.start(inputs).hasValue());
  std::vector<int> volatilesBefore;
  for (int second = 0; second < 38; ++second) {
    if (second % 13 == 0) {
      std::lock_guard lock(engine->mutex_);
      volatilesBefore.push_back(engine->volatiles);
    }
    inputs->push(input(16000));
    consumed.waitFor(second + 1);
    std::this_thread::sleep_for(20ms);
  }
  inputs->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  while (transcriber->results().pop()) {
  }

  std::lock_guard lock(engine->mutex_);
  EXPECT_EQ(engine->finalSamples, 3 * kUtterance);
  EXPECT_LE(engine->volatileSamples,
            engine->finalSamples + SpeechAnalyzer::kVolatileAllowanceSamples + kUtterance);
  volatilesBefore.push_back(engine->volatiles);
  for (std::size_t i = 1; i < volatilesBefore.size(); ++i) {
    EXPECT_GT(volatilesBefore[i], volatilesBefore[i - 1]) << "utterance " << i;
  }
}

TEST(SpeechAnalyzer, ShortUtterancesArePaddedAndLongOnesCutAtTheCap) {
  Harness h({{{"x", TimeRange{0, 0.1}, 1.0}}}, {{0, 1000}, {16000, 16000 + 250000}});
  h.inputs->push(input(16000, 0));
  for (int i = 0; i < 32; ++i) h.inputs->push(input(8000, std::nullopt));
  const auto results = h.finishAndCollect();

  std::vector<std::size_t> finals;
  const auto calls = h.engine->calls();
  ASSERT_GE(calls.size(), 3u);
  // Volatile decodes run beside finals, so the order the engine sees the calls in is not fixed: each
  // expected size is looked for among them.
  const auto decodedWith = [&](std::size_t samples) {
    return std::any_of(calls.begin(), calls.end(), [&](const auto& call) { return call.size() == samples; });
  };
  EXPECT_TRUE(decodedWith(std::size_t(kMinUtteranceSamples)));
  for (const auto& call : calls) EXPECT_LE(call.size(), std::size_t(testing::kScriptedWindowSamples));
  int finalCount = 0;
  for (const auto& r : results) finalCount += r.isFinal;
  // The short one, the capped one and the 10,000-sample rest.
  EXPECT_EQ(finalCount, 3);
  EXPECT_TRUE(decodedWith(std::size_t(testing::kScriptedWindowSamples)));
  EXPECT_TRUE(decodedWith(10000u));
}

TEST(SpeechAnalyzer, EmptyDecodeClearsTheLineWithoutAFinal) {
  Harness h({}, {{0, 8000}});
  h.inputs->push(input(16000, 0));
  const auto results = h.finishAndCollect();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].isFinal);
  EXPECT_TRUE(results[0].text.characters().empty());
}

TEST(SpeechAnalyzer, BadBuffersNeverReachTheEngine) {
  Harness h({{{"x", std::nullopt, std::nullopt}}}, {{0, 1 << 30}});
  h.inputs->push(AnalyzerInput{buffer16k(1600, 0.1f, 44100), media::MediaTime{0, 16000}});
  h.inputs->push(input(0, 0));
  // Stereo is mixed down.
  h.inputs->push(AnalyzerInput{buffer16k(1600, 0.5f, kEngineSampleRate, 2), media::MediaTime{0, 16000}});
  h.finishAndCollect();
  const auto calls = h.engine->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FLOAT_EQ(calls[0][0], 0.5f);
  EXPECT_EQ(calls[0].size(), std::size_t(kMinUtteranceSamples));
  EXPECT_FLOAT_EQ(calls[0][1599], 0.5f);
  EXPECT_FLOAT_EQ(calls[0][1600], 0.0f);
}

TEST(SpeechAnalyzer, LateStartClosesTheUtteranceAndEarlyStartTrimsTheOverlap) {
  Harness h({{{"x", std::nullopt, std::nullopt}}}, {{0, 1 << 30}});
  h.inputs->push(input(1600, 0, 0.1f));
  // Overlaps the first by 800 samples: only the last 800 are new.
  h.inputs->push(input(1600, 800, 0.2f));
  // A gap of one second: the open utterance ends and the time line re-bases.
  h.inputs->push(input(1600, 2400 + 16000, 0.3f));
  h.inputs->finish();
  h.analyzer->finalizeAndFinishThroughEndOfInput();
  const auto calls = h.engine->calls();
  // The gap closed the first utterance at 2400 samples; the speech after it is a second one.
  // Their finals may be decoded side by side, so the engine sees them in either order.
  ASSERT_EQ(calls.size(), 2u);
  const std::size_t second = calls[0][0] == 0.3f ? 0 : 1;
  const auto& first = calls[1 - second];
  EXPECT_FLOAT_EQ(calls[second][0], 0.3f);
  EXPECT_FLOAT_EQ(first[1599], 0.1f);
  EXPECT_FLOAT_EQ(first[1600], 0.2f);
  EXPECT_FLOAT_EQ(first[2399], 0.2f);
  EXPECT_FLOAT_EQ(first[2400], 0.0f);
}

// The failure ends the input as well, so its feeder learns of it at once.
TEST(SpeechAnalyzer, EngineFailureEndsTheResultsAndTheInputWithAnError) {
  Harness h({}, {{0, 4000}});
  h.engine->failWith(EngineError{"model exploded"});
  h.inputs->push(input(8000, 0));
  EXPECT_THROW(
      {
        while (h.transcriber->results().pop()) {
        }
      },
      std::runtime_error);
  EXPECT_TRUE(h.inputs->isFinished());
  EXPECT_FALSE(h.inputs->push(input(1600)));
  h.analyzer->finalizeAndFinishThroughEndOfInput();
}

TEST(SpeechAnalyzer, CancelStopsAStalledDecodeAndEmitsNothingMore) {
  Harness h({{{"late", std::nullopt, std::nullopt}}}, {{0, 4000}});
  h.engine->hold();
  h.inputs->push(input(8000, 0));
  h.engine->waitForCalls(1);
  bool progressed = false;
  h.analyzer->setVolatileRangeChangedHandler([&](TimeRange, bool, bool) { progressed = true; });
  h.analyzer->cancelAndFinishNow();
  std::vector<TranscriberResult> results;
  while (auto r = h.transcriber->results().pop()) results.push_back(*r);
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(progressed);
}

// Speech heard has no text out while its final waits for its decode, nor while the final is on
// its way to whoever reads the results; it has once they have handled it.
TEST(SpeechAnalyzer, SpeechHeardAwaitsItsTextUntilItsFinalIsHandled) {
  Harness h({{{"A", TimeRange{0.05, 0.1}, 0.9}}}, {{0, 4000}});
  EXPECT_FALSE(h.analyzer->hearsSpeechWithoutText(0));
  h.engine->hold();
  h.inputs->push(input(8000, 0));
  ASSERT_TRUE(h.engine->waitForCalls(1));
  EXPECT_TRUE(h.analyzer->hearsSpeechWithoutText(0));
  h.engine->release();
  std::uint64_t handled = 0;
  for (bool final = false; !final; ++handled) {
    const auto result = h.transcriber->results().pop();
    ASSERT_TRUE(result);
    final = result->isFinal;
    // Taken from the results, not yet handled.
    EXPECT_TRUE(h.analyzer->hearsSpeechWithoutText(handled));
  }
  EXPECT_FALSE(h.analyzer->hearsSpeechWithoutText(handled));
  h.finishAndCollect();
}

// With the engine busy, a newer volatile snapshot replaces the one still waiting, and the
// utterance's final replaces that one and has the one that runs, held, give way: its text is
// never shown, and the final, then alone, runs on every core. The decodes made are the first
// volatile and the final.
TEST(SpeechAnalyzer, AFinalHasItsTracksRunningVolatileDecodeGiveWayAndTakesEveryCore) {
  const auto scheduler = std::make_shared<DecodeScheduler>(3, 1);
  Harness h({{{"A", TimeRange{0.1, 0.2}, 0.9}}, {{"B", TimeRange{0.1, 0.2}, 0.9}}}, {{0, 64000}},
            SpeechAnalyzer::Mode::live, scheduler);
  ConsumedInputs consumed(*h.analyzer);
  h.engine->hold();
  h.inputs->push(input(16000, 0));
  ASSERT_TRUE(h.engine->waitForCalls(1));  // the first volatile decode runs and is held
  for (int i = 1; i < 4; ++i) h.inputs->push(input(16000));
  consumed.waitFor(4);
  // The final has begun although the held volatile decode was never released.
  ASSERT_TRUE(h.engine->waitForCalls(2));
  h.engine->release();
  std::vector<std::string> texts;
  for (const auto& r : h.finishAndCollect()) texts.push_back(r.text.characters() + (r.isFinal ? " final" : ""));
  EXPECT_EQ(texts, (std::vector<std::string>{"B final"}));

  std::vector<std::size_t> lengths;
  for (const auto& call : h.engine->calls()) lengths.push_back(call.size());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{16000, 64000}));
  EXPECT_EQ(h.engine->threads(), (std::vector<int>{scheduler->threads(DecodeScheduler::Kind::volatileResult), 3}));
}

// Decodes whose cost is scripted on a manual clock: a volatile decode (the first second of an
// utterance) takes 40 s, the final of a 1.5 s utterance 30 s, any other final 0.5 s; a decode
// asked to stop ends at once.
class ClockedEngine final : public testing::ScriptedWindowEngine {
 public:
  explicit ClockedEngine(ManualClock& clock) : clock_(clock) {}
  Result<Runs, EngineError> decode(std::span<const float> samples, int, const CancellationToken& token) override {
    using namespace std::chrono_literals;
    const platform::Nanos cost = samples.size() == 16000 ? platform::Nanos(40s)
                                 : samples.size() == 24000 ? platform::Nanos(30s)
                                                           : platform::Nanos(500ms);
    {
      std::lock_guard lock(mutex_);
      ++started_;
    }
    (void)clock_.sleepFor(ClockKind::continuous, cost, token);
    return Runs{{"w", TimeRange{0.1, 0.2}, 0.9}};
  }
  Result<Finals, EngineError> decodeLong(std::vector<float>, const PieceSpeech&, const Progress&,
                                         const CancellationToken&) override {
    return Finals{};
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  ManualClock& clock_;
  std::mutex mutex_;
  int started_ = 0;
};

// One live track's analyzer over the tracks' shared provider, and its finals as they come.
struct ClockedTrack {
  std::shared_ptr<SpeechTranscriber> transcriber =
      std::make_shared<SpeechTranscriber>("ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
                                          std::vector<SpeechTranscriber::AttributeOption>{});
  std::shared_ptr<Channel<AnalyzerInput>> inputs = std::make_shared<Channel<AnalyzerInput>>();
  SpeechAnalyzer analyzer;
  std::atomic<int> finals{0};
  std::thread reader;

  explicit ClockedTrack(const EngineProvider& provider) : analyzer({transcriber}, provider) {
    EXPECT_TRUE(analyzer.start(inputs).hasValue());
    reader = std::thread([this] {
      while (auto result = transcriber->results().pop()) finals += result->isFinal;
    });
  }
  ~ClockedTrack() {
    inputs->finish();
    analyzer.cancelAndFinishNow();
    reader.join();
  }
};

// Where the machine cannot keep up, volatile decodes give way to finals: on one core a volatile
// decode of 40 s, and on two a final of 30 s beside it, would hold every thread, yet each
// final comes out within a second or so of the manual clock, and no decode is left running.
TEST(SpeechAnalyzer, FinalsKeepGoingWhenVolatileDecodesCannotKeepUp) {
  using namespace std::chrono_literals;
  for (const int cores : {1, 2}) {
    SCOPED_TRACE(cores);
    ManualClock clock;
    auto engine = std::make_shared<ClockedEngine>(clock);
    // Each track's utterances in the order the tracks open: on two cores the first holds a long
    // final beside the second's volatile decode.
    const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> cuts =
        cores == 1 ? std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>{{{0, 40000}, {48000, 88000}}}
                   : std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>{{{0, 40000}, {48000, 88000}},
                                                                                     {{0, 24000}}};
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    const EngineProvider provider{[engine](SpeechJob) { return engine; },
                                  [cuts, next] { return std::make_unique<ScriptedEndpointer>(cuts[(*next)++]); },
                                  std::make_shared<DecodeScheduler>(cores, DecodeScheduler::slotsFor(cores))};
    std::vector<std::unique_ptr<ClockedTrack>> tracks;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      tracks.push_back(std::make_unique<ClockedTrack>(provider));
      // Each analyzer makes its detector on its own thread: the next track starts once this one
      // has taken its utterances, so that they stay the track's.
      for (int wait = 0; wait < 10000 && *next <= i; ++wait) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(*next, i + 1);
    }
    // The first track's first second of speech: its volatile decode starts and would run 40 s.
    tracks[0]->inputs->push(input(16000, 0));
    // Up to 10 s of the machine's own time for a track to start its decode: a loaded machine
    // starts an analyzer's thread late.
    for (int i = 0; i < 10000 && engine->started() < 1; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(engine->started(), 1);
    if (cores == 2) {
      // The second track's utterance ends: its final starts beside and would run 30 s.
      tracks[1]->inputs->push(input(32000, 0));
      for (int i = 0; i < 10000 && engine->started() < 2; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(engine->started(), 2);
    }
    for (int i = 1; i < 6; ++i) tracks[0]->inputs->push(input(16000));
    const auto from = clock.now(ClockKind::continuous);
    for (int step = 0; step < 400 && tracks[0]->finals < 2; ++step) {
      std::this_thread::sleep_for(2ms);
      clock.advance(100ms);
    }
    EXPECT_EQ(tracks[0]->finals, 2);
    EXPECT_LT(clock.now(ClockKind::continuous) - from, platform::Nanos(3s));
    // Let the long final of the second track end before the tracks go.
    clock.advance(40s);
    tracks.clear();
  }
}

// While a live track runs, file work on the same scheduler leaves the threads of its next
// final free; a whole-file analyzer holds nothing back, and neither does a live one once ended.
TEST(SpeechAnalyzer, ALiveTrackKeepsAFinalsThreadsFromFileWorkWhileItRuns) {
  for (const auto mode : {SpeechAnalyzer::Mode::live, SpeechAnalyzer::Mode::wholeFile}) {
    const auto scheduler = std::make_shared<DecodeScheduler>(2, 2);
    Harness h({}, {}, mode, scheduler);
    const int during = scheduler->acquire(scheduler->cores(), CancellationToken());
    scheduler->release(during);
    h.finishAndCollect();
    const int after = scheduler->acquire(scheduler->cores(), CancellationToken());
    scheduler->release(after);
    const bool live = mode == SpeechAnalyzer::Mode::live;
    EXPECT_EQ(during, scheduler->cores() - (live ? scheduler->threads(DecodeScheduler::Kind::final) : 0)) << live;
    EXPECT_EQ(after, scheduler->cores()) << live;
  }
}

// A track's analyzer lets go of its engine once its decodes have ended, though the analyzer
// itself is kept (its session holds it until the recording's stop is done): the engine's set
// can then be freed before the stop's stored pass.
TEST(SpeechAnalyzer, AnEndedTrackHoldsItsEngineNoLonger) {
  auto engine = std::make_shared<ScriptedRecognitionEngine>(std::vector<ScriptedRecognitionEngine::Runs>{{{"a", std::nullopt, std::nullopt}}});
  const std::weak_ptr<RecognitionEngine> held = engine;
  const auto transcriber = std::make_shared<SpeechTranscriber>(
      "ja-JP", std::vector<SpeechTranscriber::ReportingOption>{}, std::vector<SpeechTranscriber::AttributeOption>{});
  const auto inputs = std::make_shared<Channel<AnalyzerInput>>();
  SpeechAnalyzer analyzer(std::vector{transcriber},
                          EngineProvider{[held](SpeechJob) { return std::shared_ptr<RecognitionEngine>(held.lock()); },
                                         [] { return std::make_unique<ScriptedEndpointer>(std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 8000}}, 0); },
                                         std::make_shared<DecodeScheduler>(2, 2)},
                          SpeechAnalyzer::Mode::live);
  ASSERT_TRUE(analyzer.start(inputs).hasValue());
  engine.reset();
  inputs->push(input(16000, 0));
  EXPECT_FALSE(held.expired());
  inputs->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  int finals = 0;
  while (auto result = transcriber->results().pop()) finals += result->isFinal;
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(held.expired());
}

// Three short utterances, one a second, each closed before the next begins: the second's final
// is decoded beside the first's, the third's waits for a slot. Whichever of the first two ends
// first, the finals come out in the utterances' order.
TEST(SpeechAnalyzer, FinalsDecodedSideBySideComeOutInTheirUtterancesOrder) {
  for (const std::size_t endsFirst : {std::size_t(1), std::size_t(0)}) {
    // File work holds a core, so that no final has the machine to itself and takes every core.
    const auto scheduler = std::make_shared<DecodeScheduler>(4, 2);
    const int held = scheduler->acquire(1, CancellationToken());
    Harness h({{{"w", TimeRange{0.1, 0.2}, 0.9}}}, {{0, 8000}, {16000, 24000}, {32000, 40000}},
              SpeechAnalyzer::Mode::live, scheduler);
    h.engine->hold();
    h.inputs->push(input(16000, 0));
    ASSERT_TRUE(h.engine->waitForCalls(1, std::chrono::seconds(5))) << endsFirst;
    h.inputs->push(input(16000));
    ASSERT_TRUE(h.engine->waitForCalls(2, std::chrono::seconds(5))) << "the second final waits behind the first";
    h.inputs->push(input(16000));
    h.engine->releaseCall(endsFirst);
    // The third starts in the slot that decode leaves, so its final has been taken by then.
    ASSERT_TRUE(h.engine->waitForCalls(3, std::chrono::seconds(5))) << endsFirst;
    h.engine->release();
    std::vector<int> seconds;
    for (const auto& r : h.finishAndCollect()) {
      if (r.isFinal) seconds.push_back(int(std::floor(r.range.start)));
    }
    EXPECT_EQ(seconds, (std::vector<int>{0, 1, 2})) << endsFirst;
    scheduler->release(held);
  }
}

// Two tracks on one core, its one final's slot held: the speaker's speech heard at 9 s ends first,
// then the mic's heard at 2 s (a prelude fed again in the language identified), its utterance
// opened later. The mic's final starts first: speech decoded again keeps its place on the
// recording's time line rather than wait behind what was heard since.
TEST(SpeechAnalyzer, AFinalOfSpeechHeardEarlierStartsFirstWhateverItsUtterancesAge) {
  const auto scheduler = std::make_shared<DecodeScheduler>(1, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  scheduler->submit({DecodeScheduler::Kind::final, 99, 0, [&](int) {
                       std::unique_lock lock(mutex);
                       changed.wait(lock, [&] { return open; });
                     }});
  const std::int64_t second = kEngineSampleRate;
  Harness speaker({{{"later", TimeRange{0.1, 0.2}, 0.9}}}, {{9 * second, 9 * second + 8000}},
                  SpeechAnalyzer::Mode::live, scheduler);
  Harness mic({{{"earlier", TimeRange{0.1, 0.2}, 0.9}}}, {{2 * second, 2 * second + 8000}},
              SpeechAnalyzer::Mode::live, scheduler);
  speaker.engine->hold();
  mic.engine->hold();
  ConsumedInputs speakerConsumed(*speaker.analyzer);
  speaker.inputs->push(input(std::size_t(second), 9 * second));
  speakerConsumed.waitFor(1);
  ConsumedInputs micConsumed(*mic.analyzer);
  mic.inputs->push(input(std::size_t(second), 2 * second));
  micConsumed.waitFor(1);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  ASSERT_TRUE(mic.engine->waitForCalls(1, std::chrono::seconds(5)));
  EXPECT_TRUE(speaker.engine->calls().empty()) << "the speech heard later waits for the one core";
  mic.engine->release();
  speaker.engine->release();
  EXPECT_EQ(mic.finishAndCollect().back().text.characters(), "earlier");
  EXPECT_EQ(speaker.finishAndCollect().back().text.characters(), "later");
}

// Speech from 0 whose end is found 9,600 samples after it, fed in 100 ms inputs: volatile
// decodes at each second of speech and one once it has settled (kSettleSamples), none while it
// is quiet. An utterance of two seconds or more ends where it settles: its final is the
// decode of its speech alone, out before the endpointer finds the end, and the quiet after it
// is decoded no more. A shorter one becomes its final only at its end.
TEST(SpeechAnalyzer, ALongUtteranceEndsAtItsFirstSettledQuiet) {
  struct Case {
    const char* name;
    std::int64_t speech;
    std::int64_t endDelay;
    // Each decode's length; each is asked for once the audio fed reaches that length, but
    // the final of a split, asked for kSettleSamples after its speech.
    std::vector<std::size_t> decodes;
    bool finalBeforeTheEnd;
  };
  const Case cases[] = {
      {"long", 40000, 9600, {16000, 32000, 40000}, true},
      {"short", 24000, 9600, {16000, 26112}, false},
      {"short with a long wait for its end", 24000, 25600, {16000, 26112}, false},
  };
  for (const auto& c : cases) {
    Harness h({{{"w", TimeRange{0.1, 0.2}, 0.9}}}, {{0, c.speech}}, SpeechAnalyzer::Mode::live,
              std::make_shared<DecodeScheduler>(2, 2), c.endDelay);
    ConsumedInputs consumed(*h.analyzer);
    int fed = 0;
    auto feedThrough = [&](std::int64_t position) {
      while (std::int64_t(fed) * 1600 < position) {
        h.inputs->push(input(1600));
        ++fed;
      }
      consumed.waitFor(fed);
    };
    std::vector<TranscriberResult> results;
    // Each decode is waited for and its result taken before more audio comes.
    for (std::size_t k = 0; k < c.decodes.size(); ++k) {
      const auto asked = std::int64_t(c.decodes[k]) + (c.decodes[k] == std::size_t(c.speech) ? SpeechAnalyzer::kSettleSamples : 0);
      if (asked >= c.speech + c.endDelay) break;
      feedThrough(asked);
      ASSERT_TRUE(h.engine->waitForCalls(k + 1, std::chrono::seconds(5))) << c.name << " decode " << k;
      results.push_back(*h.transcriber->results().pop());
    }
    const bool finalBeforeTheEnd = !results.empty() && results.back().isFinal;
    feedThrough(c.speech + c.endDelay + 16000);
    for (auto& rest : h.finishAndCollect()) results.push_back(std::move(rest));

    std::vector<std::size_t> decodes;
    for (const auto& call : h.engine->calls()) decodes.push_back(call.size());
    EXPECT_EQ(decodes, c.decodes) << c.name;
    EXPECT_EQ(finalBeforeTheEnd, c.finalBeforeTheEnd) << c.name;
    int finals = 0;
    for (const auto& r : results) finals += r.isFinal;
    EXPECT_EQ(finals, 1) << c.name;
    ASSERT_FALSE(results.empty()) << c.name;
    EXPECT_TRUE(results.back().isFinal) << c.name;
    EXPECT_DOUBLE_EQ(results.back().range.end(), 0.3) << c.name;
  }
}

// Speech 0 … 20,000 samples whose end is found 600 ms later: one volatile decode at a second
// of audio, one once the utterance has settled (22,400 samples: the end of the 100 ms input that
// first reaches kSettleSamples past the speech, short of the next 32 ms step). That one holds all of the speech and becomes the final, whether it has ended or
// still runs when the end is found; a volatile decode of the track still held when it comes
// gives way to it, its text never shown. The final is decoded on its own when the end is found
// before the quiet decode and the latest volatile one holds less.
TEST(SpeechAnalyzer, AVolatileDecodeHoldingTheWholeUtteranceBecomesItsFinal) {
  enum class AtTheEnd { ended, running, waiting, shorter };
  struct Case {
    const char* name;
    AtTheEnd second;
    std::int64_t endDelay;
    std::vector<std::size_t> decodes;
    std::vector<std::string> results;
  };
  const Case cases[] = {
      {"ended", AtTheEnd::ended, 9600, {16000, 22400}, {"one", "two", "two final"}},
      {"running", AtTheEnd::running, 9600, {16000, 22400}, {"one", "two final"}},
      {"a held volatile decode gives way", AtTheEnd::waiting, 9600, {16000, 22400}, {"two", "two final"}},
      {"end found early", AtTheEnd::shorter, 1600, {16000, 20000}, {"one", "two final"}},
  };
  const std::vector<ScriptedRecognitionEngine::Runs> script{{{"one", TimeRange{0.1, 0.2}, 0.9}},
                                                            {{"two", TimeRange{0.1, 0.2}, 0.9}}};
  for (const auto& c : cases) {
    Harness h(script, {{0, 20000}}, SpeechAnalyzer::Mode::live, std::make_shared<DecodeScheduler>(2, 2), c.endDelay);
    ConsumedInputs consumed(*h.analyzer);
    auto feed = [&](int count) {
      const int target = consumed.count() + count;
      for (int i = 0; i < count; ++i) h.inputs->push(input(1600));
      consumed.waitFor(target);
    };
    std::vector<TranscriberResult> results;
    // The next result, waited for at most 5 s.
    auto next = [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      auto result = h.transcriber->results().tryPop();
      while (!result && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = h.transcriber->results().tryPop();
      }
      if (result) results.push_back(std::move(*result));
      return result.has_value();
    };
    if (c.second == AtTheEnd::waiting) h.engine->hold();
    feed(10);
    if (c.second == AtTheEnd::waiting) { ASSERT_TRUE(h.engine->waitForCalls(1, std::chrono::seconds(5))) << c.name; }
    if (c.second != AtTheEnd::waiting) { ASSERT_TRUE(next()) << c.name; }
    if (c.second == AtTheEnd::running) h.engine->hold();
    feed(5);
    if (c.second == AtTheEnd::ended) { ASSERT_TRUE(next()) << c.name; }
    if (c.second == AtTheEnd::running) { ASSERT_TRUE(h.engine->waitForCalls(2, std::chrono::seconds(5))) << c.name; }
    if (c.second == AtTheEnd::waiting) {
      // The quiet decode runs once the first, held, has given way to it.
      ASSERT_TRUE(h.engine->waitForCalls(2, std::chrono::seconds(5))) << c.name;
      h.engine->releaseCall(1);
      ASSERT_TRUE(next()) << c.name;
    }
    feed(5);  // the end is found by 30,400
    h.engine->release();
    for (auto& rest : h.finishAndCollect()) results.push_back(std::move(rest));

    std::vector<std::size_t> decodes;
    for (const auto& call : h.engine->calls()) decodes.push_back(call.size());
    EXPECT_EQ(decodes, c.decodes) << c.name;
    std::vector<std::string> texts;
    for (const auto& r : results) texts.push_back(r.text.characters() + (r.isFinal ? " final" : ""));
    EXPECT_EQ(texts, c.results) << c.name;
    ASSERT_FALSE(results.empty());
    EXPECT_DOUBLE_EQ(results.back().range.end(), 0.3) << c.name;
  }
}

// An engine that joins speech across quiets of 8,000 samples, the endpointer hearing each end
// 1,600 samples late, speech from 0 to 20,000 fed in 100 ms inputs: once it has settled its
// likely final is decoded (at 22,400, the end of the input that first reaches kSettleSamples past
// the speech), while the pause still runs. When the quiet lasts, that
// decode is the final, and nothing more is decoded; when speech resumes at 24,000 within the
// pause, the likely final, held, goes on while it may yet cut the utterance at a sentence's end,
// and the utterance's end (at 28,000) waits for it: it ends no sentence, and the final holds all
// the speech.
// Speech that stops at 16,000, just as its volatile decode is asked for, still has its likely
// final decoded once it settles when that volatile decode is a rough one that cannot stand for it;
// its pause has passed by 24,000, so the test waits for that decode to begin before then: a likely
// final still waiting when the end is found gives way to the final.
TEST(SpeechAnalyzer, ALikelyFinalIsDecodedWhileTheEnginesPauseRuns) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> cuts;
    bool exactVolatiles;
    // An input by which the likely final has been asked for, settled in the quiet.
    std::int64_t likelyAt;
    std::vector<std::size_t> decodes;
    std::string text;
  };
  const Case cases[] = {
      {"the quiet lasts", {{0, 20000}}, true, 24000, {16000, 22400}, "likely"},
      {"speech goes on", {{0, 20000}, {24000, 28000}}, true, 24000, {16000, 22400, 28000 + SpeechAnalyzer::kSettleSamples},
       "whole"},
      {"a rough volatile decode at the quiet", {{0, 16000}}, false, 19200, {16000, 18432}, "likely"},
  };
  for (const auto& c : cases) {
    Harness h({{{"volatile", TimeRange{0.1, 0.2}, 0.9}}, {{"likely", TimeRange{0.1, 0.2}, 0.9}},
               {{"whole", TimeRange{0.1, 0.2}, 0.9}}},
              c.cuts, SpeechAnalyzer::Mode::live, std::make_shared<DecodeScheduler>(4, 2), 1600, 8000,
              c.exactVolatiles);
    ConsumedInputs consumed(*h.analyzer);
    auto feedTo = [&](std::int64_t samples) { consumed.feedTo(*h.inputs, samples); };
    feedTo(16000);
    ASSERT_TRUE(h.engine->waitForCalls(1)) << c.name;
    h.engine->hold();
    // Settled in the quiet, before its pause of 500 ms has passed; the likely final, held, has
    // begun before more audio comes.
    feedTo(c.likelyAt);
    ASSERT_TRUE(h.engine->waitForCalls(2, std::chrono::seconds(5))) << c.name;
    // Speech that goes on is heard before the likely final ends.
    feedTo(c.cuts.size() > 1 ? 30400 : 24000);
    h.engine->release();
    feedTo(52000);
    std::string finals;
    for (const auto& r : h.finishAndCollect()) {
      if (r.isFinal) finals += r.text.characters();
    }
    std::vector<std::size_t> decodes;
    for (const auto& call : h.engine->calls()) decodes.push_back(call.size());
    if (c.cuts.size() > 1 && decodes.size() == c.decodes.size()) {
      // The final, a likely one at the quiet after the speech that went on: it holds all of the
      // speech and the settle, and a step or two more as the worker hears the cut decided.
      EXPECT_GE(decodes.back(), c.decodes.back()) << c.name;
      EXPECT_LE(decodes.back(), c.decodes.back() + 3200) << c.name;
      decodes.back() = c.decodes.back();
    }
    EXPECT_EQ(decodes, c.decodes) << c.name;
    EXPECT_EQ(finals, c.text) << c.name;
  }
}

// A quiet less than a second into the speech, where the utterance cannot be cut: its likely final,
// decoded while the engine's pause runs, is stopped as soon as the speech goes on, and one final
// holds all the speech.
TEST(SpeechAnalyzer, ALikelyFinalWhereTheUtteranceCannotBeCutIsStoppedWhenSpeechGoesOn) {
  Harness h({{{"likely", TimeRange{0.1, 0.2}, 0.9}}, {{"whole", TimeRange{0.1, 0.2}, 0.9}}}, {{0, 9600}, {16000, 28000}},
            SpeechAnalyzer::Mode::live, std::make_shared<DecodeScheduler>(4, 2), 1600, 8000, false);
  h.engine->hold();
  ConsumedInputs consumed(*h.analyzer);
  auto feedTo = [&](std::int64_t samples) { consumed.feedTo(*h.inputs, samples); };
  feedTo(14400);
  ASSERT_TRUE(h.engine->waitForCalls(1, std::chrono::seconds(5)));
  feedTo(17600);
  EXPECT_TRUE(h.engine->waitForStopped(0, std::chrono::seconds(5)));
  h.engine->release();
  feedTo(52000);
  std::string finals;
  for (const auto& r : h.finishAndCollect()) {
    if (r.isFinal) finals += r.text.characters();
  }
  EXPECT_EQ(finals, "whole");
  const auto calls = h.engine->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_GE(calls.back().size(), 28000u);
}

// Speech of 2.5 s, a quiet of 250 ms, and more speech: under an engine that joins speech across
// quiets of 500 ms the quiet is no place to cut a long utterance, however settled; one final
// holds it all. Under one that asks for no pause, the first part is a final of its own.
TEST(SpeechAnalyzer, ALongUtteranceIsCutOnlyAtAQuietAsLongAsTheEnginesPause) {
  for (const std::int64_t pause : {std::int64_t(8000), std::int64_t(0)}) {
    Harness h({{{"w", TimeRange{0.1, 0.2}, 0.9}}}, {{0, 40000}, {44000, 60000}}, SpeechAnalyzer::Mode::live,
              std::make_shared<DecodeScheduler>(4, 2), 1600, pause);
    ConsumedInputs consumed(*h.analyzer);
    for (int i = 1; i <= 50; ++i) {
      h.inputs->push(input(1600));
      consumed.waitFor(i);
    }
    std::vector<double> starts;
    for (const auto& r : h.finishAndCollect()) {
      if (r.isFinal) starts.push_back(std::round(r.range.start * 10) / 10);
    }
    const std::vector<double> expected = pause > 0 ? std::vector<double>{0.1} : std::vector<double>{0.1, 2.9};
    EXPECT_EQ(starts, expected) << pause;
  }
}

// Speech of 2.5 s, then 0.7 s and 0.7 s more, each after a quiet of 300 ms that the endpointer
// (whose ends are heard 1,600 samples late, joined across quiets of 9,600) holds inside one
// utterance, fed in 100 ms inputs: the long first part is split at its settled quiet, and what
// follows, short as it is, ends at its own settled quiet too, its final out before the next speech
// comes; without that it would wait for the endpointer's end, after the next speech.
TEST(SpeechAnalyzer, WhatFollowsASplitEndsAtItsOwnQuietAndItsFinalNeverWaitsForTheNextSpeech) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cuts{{0, 40000}, {44800, 56000}, {60800, 72000}};
  Harness h({{{"w", TimeRange{0.1, 0.2}, 0.9}}}, {});
  // The harness's analyzer gives way to one over an endpointer that joins the three.
  h.inputs->finish();
  h.analyzer.reset();
  h.transcriber = std::make_shared<SpeechTranscriber>(
      "ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
      std::vector<SpeechTranscriber::AttributeOption>{});
  h.inputs = std::make_shared<Channel<AnalyzerInput>>();
  h.analyzer = std::make_unique<SpeechAnalyzer>(
      std::vector{h.transcriber},
      EngineProvider{[e = h.engine](SpeechJob) { return e; },
                     [cuts] {
                       return std::make_unique<JoiningEndpointer>(std::make_unique<ScriptedEndpointer>(cuts, 1600), 9600);
                     },
                     std::make_shared<DecodeScheduler>(4, 2)});
  ASSERT_TRUE(h.analyzer->start(h.inputs).hasValue());
  ConsumedInputs consumed(*h.analyzer);
  std::vector<TranscriberResult> finals;
  auto feedTo = [&](std::int64_t samples) { consumed.feedTo(*h.inputs, samples); };
  // The finals out by now, waiting at most 5 s for the `count`-th.
  auto finalsOut = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (finals.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (auto result = h.transcriber->results().tryPop()) {
        if (result->isFinal) finals.push_back(std::move(*result));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return finals.size();
  };
  // The second part settles at 59,200, before the third begins.
  feedTo(60800);
  EXPECT_EQ(finalsOut(2), 2u) << "the second part's final waits for the third";
  feedTo(120000);
  for (auto& rest : h.finishAndCollect()) {
    if (rest.isFinal) finals.push_back(std::move(rest));
  }
  std::vector<double> starts;
  for (const auto& final : finals) starts.push_back(std::round(final.range.start * 10) / 10);
  EXPECT_EQ(starts, (std::vector<double>{0.1, 2.6, 3.6}));
}

// The engine of the sentence cut's tests: it joins speech across quiets of 0.8 s and glimpses its
// volatile decodes (as Whisper does), and the endpointer hears speech from 0 to `before`, a quiet of
// 0.4 s that the engine's pause holds inside one utterance, and speech from there to `end`.
struct SentenceCutCase {
  const char* name;
  const char* text;
  std::int64_t before;
  std::int64_t after;
  bool cut;
  std::int64_t resumed() const { return before + 6400; }
  std::int64_t end() const { return resumed() + after; }
  std::unique_ptr<Harness> harness() const {
    return std::make_unique<Harness>(std::vector<ScriptedRecognitionEngine::Runs>{{{text, TimeRange{0.1, 0.2}, 0.9}}},
                                     std::vector<std::pair<std::int64_t, std::int64_t>>{{0, before}, {resumed(), end()}},
                                     SpeechAnalyzer::Mode::live, std::make_shared<DecodeScheduler>(4, 2), 0, 12800,
                                     false);
  }
  // Where each final begins: the first part's, and the second's where the utterance is cut.
  std::vector<double> starts() const {
    return cut ? std::vector<double>{0.1, double(before) / 16000 + 0.1} : std::vector<double>{0.1};
  }
};

std::vector<double> finalStarts(const std::vector<TranscriberResult>& results) {
  std::vector<double> starts;
  for (const auto& result : results) {
    if (result.isFinal) starts.push_back(std::round(result.range.start * 10) / 10);
  }
  return starts;
}

// The utterance is cut at the short quiet only where the likely final taken there ends a sentence
// after a second of speech; a comma or a short part before the quiet keeps the utterance whole.
// Fed in 100 ms inputs with every decode held until all of the speech has been fed, as on a
// machine too busy to decode meanwhile: once the likely final is let go, the first part's final
// comes with no more input, and the rest is a final of its own at its end.
TEST(SpeechAnalyzer, AnUtteranceIsCutAtAShortQuietOnlyWhereASentenceEndsAfterASecond) {
  const SentenceCutCase cases[] = {
      {"a sentence's end", "了解です。", 24000, 24000, true},
      {"a question's end", "Can you see it?", 24000, 24000, true},
      {"a comma", "はい、", 24000, 24000, false},
      {"a short part before the quiet", "了解です。", 12800, 24000, false},
  };
  for (const auto& c : cases) {
    auto h = c.harness();
    h->engine->hold();
    ConsumedInputs consumed(*h->analyzer);
    auto feedTo = [&](std::int64_t samples) { consumed.feedTo(*h->inputs, samples); };
    feedTo(c.end());
    h->engine->release();
    // A cut's first final is waited for up to 30 s; where none is due, 0.2 s shows none comes.
    std::vector<TranscriberResult> finals;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.cut ? 30000 : 200);
    while (finals.empty() && std::chrono::steady_clock::now() < deadline) {
      if (auto result = h->transcriber->results().tryPop()) {
        if (result->isFinal) finals.push_back(std::move(*result));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    EXPECT_EQ(finals.size(), c.cut ? 1u : 0u) << c.name;
    // The quiet that ends the utterance.
    feedTo(c.end() + 16000);
    for (auto& rest : h->finishAndCollect()) finals.push_back(std::move(rest));
    EXPECT_EQ(finalStarts(finals), c.starts()) << c.name;
  }
}

// An engine's answer of a word for each stretch of speech it hears: a sentence for one of a second
// or more, 「はい。」 for a shorter one.
ScriptedRecognitionEngine::Runs wordsOfStretches(const std::vector<float>& audio) {
  ScriptedRecognitionEngine::Runs runs;
  for (auto run : testing::wordsOnLoudStretches(audio)) {
    run.text = run.audioTimeRange->duration >= 1.0 ? "了解です。" : "はい。";
    runs.push_back(std::move(run));
  }
  return runs;
}

// The input that starts at `fed` of a sentence cut's case: its speech loud, the quiet between and
// after it silent.
AnalyzerInput sentenceCutInput(const SentenceCutCase& c, std::int64_t fed) {
  const bool speech = fed < c.before || (fed >= c.resumed() && fed < c.end());
  return input(1600, std::nullopt, speech ? 0.1f : 0.0f);
}

// A sentence's end is cut at as soon as its likely final is decoded, before the speech after the
// quiet has shown whether it holds a second. When that speech ends short of one (a lone 「はい」), it
// is read after the sentence, as the whole utterance would have been, and its final keeps only its
// own words of that decode; speech that holds a second is read alone.
TEST(SpeechAnalyzer, SpeechAfterASentencesEndThatTurnsOutAFragmentIsReadAfterItAndKeepsItsOwnWords) {
  struct Case {
    const char* name;
    std::int64_t after;
    const char* text;
    bool readsTheSentence;
  };
  const Case cases[] = {
      {"a fragment", 4800, "はい。", true},
      {"speech of a second and more", 24000, "了解です。", false},
  };
  for (const auto& c : cases) {
    const SentenceCutCase cut{c.name, "", 24000, c.after, true};
    auto h = cut.harness();
    h->engine->setAnswer(wordsOfStretches);
    h->engine->hold();
    ConsumedInputs consumed(*h->analyzer);
    auto feedTo = [&](std::int64_t samples) {
      for (std::int64_t fed = std::int64_t(consumed.count()) * 1600; fed < samples; fed += 1600) {
        const int next = consumed.count() + 1;
        h->inputs->push(sentenceCutInput(cut, fed));
        consumed.waitFor(next);
      }
    };
    feedTo(cut.end());
    h->engine->release();
    std::vector<TranscriberResult> finals;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finals.empty() && std::chrono::steady_clock::now() < deadline) {
      if (auto result = h->transcriber->results().tryPop()) {
        if (result->isFinal) finals.push_back(std::move(*result));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_EQ(finals.size(), 1u) << c.name << ": the sentence's final waits for the speech after it";
    feedTo(cut.end() + 16000);
    for (auto& rest : h->finishAndCollect()) {
      if (rest.isFinal) finals.push_back(std::move(rest));
    }
    ASSERT_EQ(finals.size(), 2u) << c.name;
    EXPECT_EQ(finals[0].text.characters(), "了解です。") << c.name;
    EXPECT_EQ(finals[1].text.characters(), c.text) << c.name;
    EXPECT_NEAR(finals[1].range.start, double(cut.resumed()) / 16000, 0.02) << c.name;
    // The decode the second part's final came from: the last one that heard its speech.
    const auto calls = h->engine->calls();
    ASSERT_FALSE(calls.empty());
    const auto& last = calls.back();
    EXPECT_EQ(!last.empty() && last.front() > 0.05f, c.readsTheSentence) << c.name;
  }
}

// The results of `samples` of input (each 100 ms input made by `make` from where it starts), queued
// all at once while the worker is held on its first input.
std::vector<TranscriberResult> resultsFedFarBehind(Harness& h, std::int64_t samples,
                                                   const std::function<AnalyzerInput(std::int64_t)>& make) {
  std::mutex mutex;
  std::condition_variable queued;
  bool allQueued = false;
  h.analyzer->setVolatileRangeChangedHandler([&](TimeRange, bool, bool) {
    std::unique_lock lock(mutex);
    queued.wait(lock, [&] { return allQueued; });
  });
  for (std::int64_t fed = 0; fed < samples; fed += 1600) h.inputs->push(make(fed));
  {
    std::lock_guard lock(mutex);
    allQueued = true;
  }
  queued.notify_all();
  auto results = h.finishAndCollect();
  h.analyzer->setVolatileRangeChangedHandler({});
  return results;
}

// The same speech and its quiet after it queued all at once while the worker is held on its first
// input, so that it takes the rest more than 2 s behind: the likely final at the short quiet is still
// decoded, and the utterance is cut where its sentence ends, as when the worker keeps up.
TEST(SpeechAnalyzer, AnUtteranceIsCutAtASentencesEndByAWorkerFarBehindItsInput) {
  for (const SentenceCutCase c : {SentenceCutCase{"a sentence's end", "了解です。", 24000, 24000, true},
                                  SentenceCutCase{"a comma", "はい、", 24000, 24000, false}}) {
    auto h = c.harness();
    const auto results = resultsFedFarBehind(*h, c.end() + 16000, [](std::int64_t) { return input(1600); });
    EXPECT_EQ(finalStarts(results), c.starts()) << c.name;
  }
  // A fragment after the sentence, its quiet after it long enough that the worker is still far
  // behind where it settles: with no likely final of its own asked there, its final reads the
  // sentence first all the same.
  const SentenceCutCase fragment{"a fragment", "", 24000, 4800, true};
  auto h = fragment.harness();
  h->engine->setAnswer(wordsOfStretches);
  std::vector<std::string> texts;
  for (const auto& result : resultsFedFarBehind(*h, fragment.end() + 64000, [&](std::int64_t fed) {
         return sentenceCutInput(fragment, fed);
       })) {
    if (result.isFinal) texts.push_back(result.text.characters());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"了解です。", "はい。"}));
  const auto calls = h->engine->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(calls.back().front(), 0.05f) << "the fragment's final read it alone";
}

// A quiet between two sentences only a little longer than the settle is seen settled whatever the
// buffers the audio comes in: one that ends after the speech went on again still has the likely
// final decoded at the quiet, and the utterance is cut there as with short buffers. A quiet
// shorter than the settle never cuts it.
TEST(SpeechAnalyzer, AShortQuietIsSeenSettledWhateverTheInputsBuffers) {
  struct Case {
    const char* name;
    std::int64_t quiet;
    std::size_t frames;
    bool cut;
  };
  const Case cases[] = {
      {"a quiet 50 ms past the settle in 100 ms inputs", SpeechAnalyzer::kSettleSamples + 800, 1600, true},
      {"a quiet 50 ms past the settle in 300 ms inputs", SpeechAnalyzer::kSettleSamples + 800, 4800, true},
      {"a quiet 10 ms short of the settle in 300 ms inputs", SpeechAnalyzer::kSettleSamples - 160, 4800, false},
  };
  constexpr std::int64_t kPart = 24000;
  for (const auto& c : cases) {
    Harness h({{{"了解です。", TimeRange{0.1, 0.2}, 0.9}}}, {{0, kPart}, {kPart + c.quiet, 2 * kPart + c.quiet}},
              SpeechAnalyzer::Mode::live, std::make_shared<DecodeScheduler>(4, 2), 0, 12800, false);
    for (std::int64_t fed = 0; fed < 2 * kPart + c.quiet + 16000; fed += std::int64_t(c.frames)) {
      h.inputs->push(input(c.frames));
    }
    const auto expected =
        c.cut ? std::vector<double>{0.1, std::round((double(kPart) / 16000 + 0.1) * 10) / 10} : std::vector<double>{0.1};
    EXPECT_EQ(finalStarts(h.finishAndCollect()), expected) << c.name;
  }
}

// An analyzer over the sentence cut's engine (pauses of 0.8 s joined, glimpses) whose endpointer
// hears `utterances` and, inside them, `pauses` seen only at the detector's steps.
std::unique_ptr<Harness> pausedHarness(const char* text, std::vector<std::pair<std::int64_t, std::int64_t>> utterances,
                                       std::vector<std::pair<std::int64_t, std::int64_t>> pauses) {
  auto h = std::make_unique<Harness>(std::vector<ScriptedRecognitionEngine::Runs>{{{text, TimeRange{0.1, 0.2}, 0.9}}},
                                     std::vector<std::pair<std::int64_t, std::int64_t>>{}, SpeechAnalyzer::Mode::live,
                                     std::make_shared<DecodeScheduler>(4, 2), 0, 12800, false);
  h->inputs->finish();
  h->analyzer.reset();
  h->transcriber = std::make_shared<SpeechTranscriber>(
      "ja-JP", std::vector{SpeechTranscriber::ReportingOption::volatileResults},
      std::vector<SpeechTranscriber::AttributeOption>{});
  h->inputs = std::make_shared<Channel<AnalyzerInput>>();
  h->analyzer = std::make_unique<SpeechAnalyzer>(
      std::vector{h->transcriber},
      EngineProvider{[e = h->engine](SpeechJob) { return e; },
                     [utterances, pauses] {
                       auto endpointer = std::make_unique<ScriptedEndpointer>(utterances);
                       endpointer->setPauses(pauses);
                       return std::make_unique<JoiningEndpointer>(std::move(endpointer), 12800);
                     },
                     std::make_shared<DecodeScheduler>(4, 2)});
  EXPECT_TRUE(h->analyzer->start(h->inputs).hasValue());
  return h;
}

// A pause the endpointer cannot end the utterance at is decoded only where the utterance could be
// cut there: one less than a second into the speech has no likely final (it could stand for
// nothing), one after a second has its own.
TEST(SpeechAnalyzer, APauseTooEarlyToCutAtHasNoLikelyFinal) {
  constexpr std::int64_t early = 9600;
  constexpr std::int64_t later = 24000;
  // Speech after the later pause enough to stand alone, so that the cut waits for its decode.
  auto h = pausedHarness("はい、", {{0, 56000}}, {{early, early + 4800}, {later, later + 4800}});
  // Each input taken before the next, so that the worker is never behind, where it would skip
  // any decode but a cut's.
  ConsumedInputs consumed(*h->analyzer);
  while (consumed.count() < (56000 + 16000) / 1600) {
    const int next = consumed.count() + 1;
    h->inputs->push(input(1600));
    consumed.waitFor(next);
  }
  const auto results = h->finishAndCollect();
  EXPECT_EQ(finalStarts(results), (std::vector<double>{0.1})) << "a comma cuts nothing";
  std::vector<std::size_t> lengths;
  for (const auto& call : h->engine->calls()) lengths.push_back(call.size());
  // The first volatile decode comes at a second of speech; anything shorter was asked at the early pause.
  EXPECT_TRUE(std::none_of(lengths.begin(), lengths.end(), [](std::size_t n) { return n < 16000; }))
      << "a likely final at the early pause";
  // The later pause's, read through its settle and none of the speech after it.
  EXPECT_EQ(std::count_if(lengths.begin(), lengths.end(),
                          [](std::size_t n) { return n >= later + SpeechAnalyzer::kSettleSamples && n < later + 4800; }),
            1)
      << "the later pause's likely final";
}

// A pause seen at the detector's steps before the endpointer sees the utterance's end there: the
// likely final taken at the pause is the final, with no second decode once the endpointer puts the
// quiet's start a little later.
TEST(SpeechAnalyzer, TheLikelyFinalOfAPauseTheUtteranceEndsInIsItsFinal) {
  constexpr std::int64_t pause = 36000;
  constexpr std::int64_t end = 40000;
  auto h = pausedHarness("はい、", {{0, end}}, {{pause, end}});
  ConsumedInputs consumed(*h->analyzer);
  while (consumed.count() < (end + 16000) / 1600) {
    const int next = consumed.count() + 1;
    h->inputs->push(input(1600));
    consumed.waitFor(next);
  }
  EXPECT_EQ(finalStarts(h->finishAndCollect()), (std::vector<double>{0.1}));
  const auto calls = h->engine->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.size() >= pause; }), 1);
}

// Two sentences end at short pauses while the first pause's likely final is still being decoded
// (every decode held until both pauses have passed, as on a machine too busy to decode meanwhile):
// once that decode cuts the utterance, the second sentence's end is asked about as it would have
// been at its own pause, so that its final comes before the third sentence has ended.
TEST(SpeechAnalyzer, ASecondSentencesEndDoesNotWaitBehindTheFirstsUndecidedCut) {
  constexpr std::int64_t first = 24000;
  constexpr std::int64_t second = 48000;
  constexpr std::int64_t end = 76800;
  auto h = pausedHarness("了解です。", {{0, end}}, {{first, first + 4800}, {second, second + 4800}});
  h->engine->hold();
  ConsumedInputs consumed(*h->analyzer);
  auto feedTo = [&](std::int64_t samples) { consumed.feedTo(*h->inputs, samples); };
  feedTo(second + 8000);
  h->engine->release();
  // The speech after the second pause holds a second by here, the third sentence still going on.
  feedTo(second + 4800 + 17600);
  std::vector<TranscriberResult> finals;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (finals.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    if (auto result = h->transcriber->results().tryPop()) {
      if (result->isFinal) finals.push_back(std::move(*result));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(finals.size(), 2u) << "the second sentence's final waits for the third's end";
  feedTo(end + 16000);
  for (auto& rest : h->finishAndCollect()) finals.push_back(std::move(rest));
  EXPECT_EQ(finalStarts(finals),
            (std::vector<double>{0.1, double(first) / 16000 + 0.1, double(second) / 16000 + 0.1}));
}

// A whole file goes to the engine once, on its long-audio path, and its words are cut into
// one final per utterance: a word between utterances joins the nearer one, an untimed one the
// word before it, and no final starts with the space of a word run.
TEST(SpeechAnalyzer, AWholeFileIsDecodedOnceAndCutIntoFinalsAtItsUtterances) {
  const std::vector<TextRun> runs{{"a", TimeRange{0.1, 0.2}, 0.9},
                                  {" b", TimeRange{1.2, 0.1}, 0.8},
                                  {" c", TimeRange{2.5, 0.2}, 0.7},
                                  {"d", std::nullopt, std::nullopt},
                                  {" e", TimeRange{3.5, 0.2}, 0.6}};
  Harness h({runs}, {{0, 16000}, {32000, 48000}}, SpeechAnalyzer::Mode::wholeFile);
  std::atomic<int> progressed{0};
  h.analyzer->setVolatileRangeChangedHandler([&](TimeRange, bool, bool) { ++progressed; });
  for (int i = 0; i < 4; ++i) h.inputs->push(input(16000, i * 16000));
  const auto results = h.finishAndCollect();

  EXPECT_TRUE(h.engine->calls().empty());
  ASSERT_EQ(h.engine->longCalls().size(), 1u);
  EXPECT_EQ(h.engine->longCalls()[0].size(), 64000u);
  // Halfway across the quiet between the two utterances, no word may reach.
  EXPECT_EQ(h.engine->pauses(), (std::vector<std::vector<double>>{{1.5}}));
  EXPECT_GT(progressed.load(), 4);  // every input, and the long decode's own progress
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].isFinal && results[1].isFinal);
  EXPECT_EQ(results[0].text.characters(), "a b");
  EXPECT_DOUBLE_EQ(results[0].range.start, 0.1);
  EXPECT_DOUBLE_EQ(results[0].range.end(), 1.3);
  EXPECT_EQ(results[1].text.characters(), "cd e");
  EXPECT_DOUBLE_EQ(results[1].range.start, 2.5);
  EXPECT_DOUBLE_EQ(results[1].range.end(), 3.7);
}

// The first voice-activity detector a process makes loads its model and the runtime beneath it:
// made on the analyzer's own thread, it never holds the caller (the main thread, for a file).
TEST(SpeechAnalyzer, ItsEndpointerIsMadeOnItsOwnThreadNotTheCallers) {
  auto engine = std::make_shared<ScriptedRecognitionEngine>(std::vector<ScriptedRecognitionEngine::Runs>{{}});
  auto transcriber = std::make_shared<SpeechTranscriber>("ja-JP", std::vector<SpeechTranscriber::ReportingOption>{},
                                                         std::vector<SpeechTranscriber::AttributeOption>{});
  auto inputs = std::make_shared<Channel<AnalyzerInput>>();
  std::mutex mutex;
  std::vector<std::thread::id> madeOn;
  SpeechAnalyzer analyzer(std::vector{transcriber},
                          EngineProvider{[engine](SpeechJob) { return engine; },
                                         [&] {
                                           std::lock_guard lock(mutex);
                                           madeOn.push_back(std::this_thread::get_id());
                                           return std::make_unique<ScriptedEndpointer>(
                                               std::vector<std::pair<std::int64_t, std::int64_t>>{});
                                         },
                                         std::make_shared<DecodeScheduler>(2, 2)},
                          SpeechAnalyzer::Mode::wholeFile);
  ASSERT_TRUE(analyzer.start(inputs).hasValue());
  inputs->push(input(1600, 0));
  inputs->finish();
  analyzer.finalizeAndFinishThroughEndOfInput();
  std::lock_guard lock(mutex);
  ASSERT_EQ(madeOn.size(), 1u);
  EXPECT_NE(madeOn[0], std::this_thread::get_id());
}

// A long recording goes to the long-audio path in pieces while it comes in, each cut at the
// latest pause within a piece's length, so every utterance's words come whole and in their place.
TEST(SpeechAnalyzer, ALongRecordingIsDecodedPieceByPieceWhileItIsFed) {
  // One utterance in every 2 s: [0.5 s, 1.5 s] of it, loud where the others are quiet.
  constexpr std::int64_t kCycle = 32000;
  constexpr std::int64_t kLength = testing::kScriptedPieceSamples * 5 / 2 / kCycle * kCycle;
  std::vector<std::pair<std::int64_t, std::int64_t>> cuts;
  for (std::int64_t at = 0; at < kLength; at += kCycle) cuts.emplace_back(at + 8000, at + 24000);
  Harness h({}, cuts, SpeechAnalyzer::Mode::wholeFile);
  h.engine->setLongDecoder([](const std::vector<float>& audio, const RecognitionEngine::Progress&,
                              const CancellationToken&) {
    return testing::wordsOnLoudStretches(audio);
  });
  constexpr std::int64_t kInput = 1600;
  std::int64_t fed = 0;
  auto feedThrough = [&](std::int64_t end) {
    for (; fed < end; fed += kInput) {
      const bool loud = fed % kCycle >= 8000 && fed % kCycle < 24000;
      h.inputs->push(input(kInput, fed, loud ? 0.5f : 0.0f));
    }
  };
  // The first piece is decoded before the input ends.
  feedThrough(testing::kScriptedPieceSamples * 3 / 2);
  ASSERT_TRUE(h.engine->waitForLongCalls(1, std::chrono::seconds(10)));
  feedThrough(kLength);
  const auto results = h.finishAndCollect();

  EXPECT_TRUE(h.engine->calls().empty());
  const auto pieces = h.engine->longCalls();
  ASSERT_EQ(pieces.size(), 3u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    total += pieces[i].size();
    if (i + 1 == pieces.size()) break;
    EXPECT_GT(pieces[i].size(), std::size_t(testing::kScriptedPieceSamples - kCycle)) << i;
    EXPECT_LE(pieces[i].size(), std::size_t(testing::kScriptedPieceSamples)) << i;
  }
  EXPECT_EQ(total, std::size_t(kLength));
  ASSERT_EQ(results.size(), cuts.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results[i].isFinal);
    EXPECT_EQ(results[i].text.characters(), "w") << i;
    EXPECT_NEAR(results[i].range.start, double(cuts[i].first) / kEngineSampleRate, 1e-9) << i;
    EXPECT_NEAR(results[i].range.end(), double(cuts[i].second) / kEngineSampleRate, 1e-9) << i;
  }
}

TEST(FinalsByUtterance, KeepEveryWordWhateverTheUtterances) {
  const std::vector<TextRun> runs{{"x", TimeRange{0.5, 0.1}, 1.0}, {" y", TimeRange{9.0, 0.1}, 1.0}};
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> utterances;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"no utterances", {}, {"x y"}},
      {"both before the first", {{20.0, 21.0}, {30.0, 31.0}}, {"x y"}},
      {"one each", {{0.0, 1.0}, {8.0, 10.0}}, {"x", "y"}},
      {"both after the last", {{0.0, 0.2}}, {"x y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& final : finalsByUtterance(runs, c.utterances)) {
      EXPECT_TRUE(final.isFinal);
      texts.push_back(final.text.characters());
    }
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(EnergyGateEndpointer, SpeechNeedsNinetyMillisecondsAboveAndEndsAfterSixHundredBelow) {
  EnergyGateEndpointer gate;
  std::vector<Endpointer::Boundary> out;
  auto feed = [&](std::int64_t& at, std::int64_t frames, float amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * float(std::sin(0.3 * double(i)));
    gate.process(samples, at, out);
    at += frames;
  };
  std::int64_t at = 0;
  feed(at, 4800, 0.001f);            // background, below −50 dBFS
  feed(at, 2 * 480, 0.3f);           // 60 ms burst: too short
  feed(at, 4800, 0.001f);
  EXPECT_TRUE(out.empty());
  const std::int64_t speechAt = at;
  feed(at, 34 * 480, 0.3f);          // about a second of speech
  const std::int64_t speechEnd = at;
  EXPECT_EQ(gate.quietSince(), std::nullopt);
  feed(at, 19 * 480, 0.001f);        // 570 ms below: still open, quiet since the speech stopped
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Endpointer::Boundary{Endpointer::Boundary::Kind::speechStart, speechAt}));
  EXPECT_EQ(gate.quietSince(), speechEnd);
  feed(at, 480, 0.001f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], (Endpointer::Boundary{Endpointer::Boundary::Kind::speechEnd, speechEnd}));
  EXPECT_EQ(gate.quietSince(), std::nullopt);
}

// The utterances the inner endpointer finds (each end heard 3,200 samples late, the quiet known
// before), and what comes out of joining them across quiets shorter than 8,000 samples: the end
// stays where speech stopped and is heard once the pause has passed, while each quiet is known
// as soon as the inner endpointer knows it, so that a likely final can be decoded meanwhile.
TEST(JoiningEndpointer, UtterancesPartedByLessThanThePauseAreOneAndEachEndsAtItsOwnPosition) {
  using Kind = Endpointer::Boundary::Kind;
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> inner;
    std::vector<Endpointer::Boundary> joined;
    std::vector<std::int64_t> quiets;
  };
  const std::vector<Case> cases{
      {"a short quiet joins",
       {{1000, 20000}, {25000, 40000}},
       {{Kind::speechStart, 1000}, {Kind::speechEnd, 40000}},
       {20000, 40000}},
      {"a long quiet parts",
       {{1000, 20000}, {30000, 40000}},
       {{Kind::speechStart, 1000}, {Kind::speechEnd, 20000}, {Kind::speechStart, 30000}, {Kind::speechEnd, 40000}},
       {20000, 40000}},
      {"three in a row",
       {{0, 5000}, {9000, 12000}, {16000, 20000}},
       {{Kind::speechStart, 0}, {Kind::speechEnd, 20000}},
       {5000, 12000, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JoiningEndpointer joining(std::make_unique<testing::ScriptedEndpointer>(c.inner, 3200), 8000);
    std::vector<Endpointer::Boundary> out;
    std::vector<std::int64_t> quiets;
    const std::vector<float> block(160, 0.0f);
    for (std::int64_t at = 0; at < 60000; at += 160) {
      const auto before = out.size();
      joining.process(block, at, out);
      // An end is heard only once its pause has passed.
      for (std::size_t i = before; i < out.size(); ++i) {
        if (out[i].kind == Kind::speechEnd) {
          EXPECT_GE(at + 160 - out[i].position, 8000);
        }
      }
      // A quiet is known from the block that passes its start.
      if (const auto quiet = joining.quietSince(); quiet && (quiets.empty() || quiets.back() != *quiet)) {
        quiets.push_back(*quiet);
        EXPECT_LE(at + 160 - *quiet, 160) << *quiet;
      }
    }
    EXPECT_EQ(out, c.joined);
    EXPECT_EQ(quiets, c.quiets);
  }
}

TEST(SpeechTranscriber, LocalesMatchOnTheLanguageSubtag) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"ja", "ja-JP"}, {"ja_JP", "ja-JP"}, {"JA-jp", "ja-JP"}, {"en", "en-US"},
      {"en-GB", "en-US"}, {"en_US", "en-US"}, {"fr-FR", std::nullopt}, {"", std::nullopt}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(SpeechTranscriber::supportedLocale(given), expected) << given;
}

}  // namespace
}  // namespace platform::speech
