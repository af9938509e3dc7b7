/*
 * Drives system audio capture end to end against a fake monitor source, without a real audio
 * server. The first tests cover the pieces in isolation: the format contract, the producer that
 * copies frames into the ring, and the error texts. The two fixtures then take a source through
 * prepare, startProducing, buffers delivered by the fake stream, and stop, and check what reached
 * the ring, the wakeup semaphore and the first host time. The native source takes the monitor's
 * own format, while the fixed one asks for 48 kHz stereo float and judges the format when the
 * first buffer arrives. The last test feeds the stall detector plain second values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/fixed_format_monitor_source.h"
#include "capture/native_format_monitor_source.h"
#include "capture/system_audio_capture.h"
#include "platform/audio/testing/fake_monitor_source.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {
namespace {

using platform::audio::FakeMonitorSource;
using platform::audio::FakeMonitorStream;
using platform::audio::MonitorError;
using platform::audio::StreamDescription;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;
using Kind = SystemAudioFormatContract::ViolationError::Kind;

// Builds a stream description with one frame per packet, so bytesPerPacket repeats bytesPerFrame.
// For planar formats bytesPerFrame covers a single channel: float stereo is 8 when interleaved but
// 4 when planar.
StreamDescription description(std::uint32_t flags, std::uint32_t bits, std::uint32_t channels,
                              std::uint32_t bytesPerFrame, double rate = 48000,
                              std::uint32_t formatID = StreamDescription::kLinearPCM) {
  StreamDescription d;
  d.sampleRate = rate;
  d.formatID = formatID;
  d.formatFlags = flags;
  d.bitsPerChannel = bits;
  d.channelsPerFrame = channels;
  d.bytesPerFrame = bytesPerFrame;
  d.bytesPerPacket = bytesPerFrame;
  return d;
}

constexpr std::uint32_t kFloat = StreamDescription::kFlagIsFloat | StreamDescription::kFlagIsPacked;
constexpr std::uint32_t kInt = StreamDescription::kFlagIsSignedInteger | StreamDescription::kFlagIsPacked;
// Combined with kFloat or kInt by OR. Interleaved layout has no flag of its own; it is the absence
// of this one.
constexpr std::uint32_t kPlanar = StreamDescription::kFlagIsNonInterleaved;

// Swaps the global log sink for a recording one during its lifetime and puts the earlier sink back
// on destruction, so one test's messages do not leak into another.
struct CaptureLog {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Default member initialisers run before the constructor body, so this still sees the earlier
  // sink. Read after setSink, it would hold the capture sink and the destructor would restore the
  // wrong one.
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
  CaptureLog() { platform::log::setSink(sink); }
  ~CaptureLog() { platform::log::setSink(previous); }
  // Counts messages that contain the text, not occurrences: a message holding it twice adds one.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& message : sink->messages()) n += message.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// Interleaved frames the ring holds, read back as planar channels.
std::vector<std::vector<float>> drainSystemAudioSource(AudioRingBuffer& ring, std::uint32_t channels) {
  std::vector<std::vector<float>> out(channels);
  // The buffer is only a 4096-frame window. The loop refills it until the ring reports zero
  // frames, so the ring is empty afterwards, which some tests rely on to make room again.
  auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, channels), 4096);
  for (;;) {
    const auto read = ring.read(buffer);
    if (read.frames == 0) break;
    for (std::uint32_t c = 0; c < channels; ++c) {
      out[c].insert(out[c].end(), buffer.channel(c), buffer.channel(c) + read.frames);
    }
  }
  return out;
}

// Consumes the pending permits while counting them, so each call reports just the wakeups since
// the previous one.
int signals(WakeupSemaphore& wakeup) {
  int n = 0;
  while (wakeup.try_acquire()) ++n;
  return n;
}

// Several cases break more than one rule, which is how the order is pinned down. The 16-bit
// integer stream is neither float nor 32 bits deep and must report notFloat. The planar stereo
// stream also has 4 bytes per frame instead of 2 * 4 = 8, yet must report notInterleaved.
TEST(SystemAudioFormatContractTest, AppliesItsRulesInOrderWithTheirMessages) {
  struct Case {
    const char* name;
    StreamDescription description;
    // Empty means the contract must accept the description; the message is then not looked at.
    std::optional<Kind> kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not linear PCM", description(kFloat, 32, 2, 8, 48000, 0x61616320), Kind::notLinearPCM,
       "システム音声が LinearPCM ではありません"},
      {"16-bit integer is not float before it is the wrong depth", description(kInt, 16, 2, 4), Kind::notFloat,
       "システム音声が Float 形式ではありません"},
      {"64-bit float", description(kFloat, 64, 2, 16), Kind::wrongBitDepth,
       "システム音声のビット深度が非対応です（64bit）"},
      {"deinterleaved float with 4 bytes per frame", description(kFloat | kPlanar, 32, 2, 4), Kind::notInterleaved,
       "システム音声がインターリーブ形式ではありません"},
      {"stereo at 4 bytes per frame", description(kFloat, 32, 2, 4), Kind::wrongBytesPerFrame,
       "システム音声のフレームバイト数が不正です（expected 8, actual 4）"},
      {"mono at 16 kHz", description(kFloat, 32, 1, 4, 16000), std::nullopt, ""},
      {"stereo at 44.1 kHz", description(kFloat, 32, 2, 8, 44100), std::nullopt, ""},
      {"8 channels at 96 kHz", description(kFloat, 32, 8, 32, 96000), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = SystemAudioFormatContract::validate(c.description);
    if (!c.kind) {
      EXPECT_TRUE(result.hasValue());
      continue;
    }
    // Fatal on purpose: the lines below read error(), which needs a failed result.
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(result.error().localizedDescription(), c.message);
  }
}

// The ring takes a write whole or not at all. 8192 bytes hold 1024 stereo float frames; after 1000
// are written, 24 are free, so the next 100 are refused together and counted as 100 dropped, not
// 76.
TEST(SystemAudioFormatContractTest, FullRingStillSignalsAndRecordsNoAnchor) {
  auto ring = AudioRingBuffer::create(2, 8192);  // 1024 frames
  WakeupSemaphore wakeup{0};
  FirstHostTimeAnchor anchor;
  std::vector<float> frames(2 * 1000, 0.25f);
  produceFrames(*ring, &wakeup, anchor, frames.data(), 1000, std::nullopt);
  EXPECT_EQ(signals(wakeup), 1);
  EXPECT_FALSE(anchor.firstHostTime()) << "a buffer without a time stamp sets no anchor";
  produceFrames(*ring, &wakeup, anchor, frames.data(), 100, 5000);
  EXPECT_EQ(signals(wakeup), 1) << "a refused write still wakes the drain thread";
  EXPECT_EQ(ring->droppedFrames(), 100u);
  EXPECT_FALSE(anchor.firstHostTime()) << "the anchor belongs to a frame that reached the ring";
  (void)drainSystemAudioSource(*ring, 2);
  // The drain above emptied the ring, so this write lands. The anchor becomes 7000 because neither
  // the unstamped buffer nor the refused one at 5000 was allowed to set it.
  produceFrames(*ring, &wakeup, anchor, frames.data(), 10, 7000);
  EXPECT_EQ(anchor.firstHostTime(), 7000u);
}

TEST(SystemAudioErrorTest, TapAndScreenCaptureErrorsKeepTheirTexts) {
  // The outer parentheses keep the preprocessor from taking the comma inside the braces as a
  // separator between macro arguments.
  EXPECT_EQ((TapError{TapError::Kind::ioProcCreateFailed, -50}.localizedDescription()),
            "システム音声 IOProc の作成に失敗しました（-50）");
  EXPECT_EQ((TapError{TapError::Kind::processTapCreateFailed, 5}.localizedDescription()),
            "システム音声タップの作成に失敗しました（5）");
  EXPECT_EQ((MonitorSourceError{MonitorSourceError::Kind::unsupportedPlanarChannelCount, 1}.localizedDescription()),
            "非インターリーブ音声の変換に対応していないチャンネル数です（1ch）");
  EXPECT_EQ(MonitorSourceError{MonitorSourceError::Kind::noDisplay}.localizedDescription(), "画面情報を取得できませんでした");
  EXPECT_EQ(SystemAudioError{SystemAudioStartError{}}.localizedDescription(),
            "システム音声を取得できませんでした（全バックエンド失敗）");
}

// Gives each test a source on its own fake monitor, with a stereo ring of 65536 bytes, or 8192
// float frames, and a semaphore that starts without permits.
class NativeFormatMonitorSourceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeMonitorSource> monitors = std::make_shared<FakeMonitorSource>();
  // Has to stay below monitors: members are initialised in declaration order and this one is built
  // from that pointer.
  NativeFormatMonitorSource source{monitors};
  std::shared_ptr<AudioRingBuffer> ring = AudioRingBuffer::create(2, 1 << 16);
  std::shared_ptr<WakeupSemaphore> wakeup = std::make_shared<WakeupSemaphore>(0);
};

TEST_F(NativeFormatMonitorSourceTest, PreparesAtTheMonitorsNativeSpecUnderAFreshName) {
  monitors->nativeDescription = StreamDescription::float32Interleaved(44100, 6);
  auto format = source.prepare();
  ASSERT_TRUE(format.hasValue()) << format.error().localizedDescription();
  // prepare announces the planar format used downstream, while bytesPerFrame below describes the
  // interleaved data the stream delivers: 6 channels * 4 bytes = 24.
  EXPECT_EQ(format.value(), AudioFormat::floatPlanar(44100, 6));
  EXPECT_EQ(source.bytesPerFrame(), 24);
  const std::string first = source.aggregateUID();
  EXPECT_EQ(monitors->requests().back().mediaName, first);
  EXPECT_EQ(monitors->requests().back().mode, platform::audio::MonitorSource::Mode::nativeFormat);
  source.stop();
  ASSERT_TRUE(source.prepare().hasValue());
  const std::string second = source.aggregateUID();
  for (const auto& uid : {first, second}) {
    EXPECT_EQ(uid.rfind("OstrelRecorder-", 0), 0u) << uid;
    // The prefix "OstrelRecorder-" is 15 characters long; what follows is a UUID in its usual
    // form, 32 hex digits and 4 hyphens.
    const std::string uuid = uid.substr(15);
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << "upper-case UUID: " << uuid;
  }
  EXPECT_NE(first, second);
}

// Maps the monitor's failure step to the kind of TapError and checks that the numeric code passes
// through as status. The three open errors surface from prepare, the connect and start errors from
// startProducing.
TEST_F(NativeFormatMonitorSourceTest, EachFailingStepGivesItsErrorWithTheServersCode) {
  using Step = MonitorError::Step;
  struct Case {
    FakeMonitorSource::Script script;
    TapError::Kind kind;
    int code;
  };
  const std::vector<Case> cases = {
      {{.openError = MonitorError{Step::resolveMonitor, 5, "no sink"}}, TapError::Kind::processTapCreateFailed, 5},
      {{.openError = MonitorError{Step::createStream, 3, "refused"}}, TapError::Kind::aggregateCreateFailed, 3},
      {{.openError = MonitorError{Step::readFormat, 19, "no spec"}}, TapError::Kind::tapFormatUnavailable, 19},
      {{.connectError = MonitorError{Step::connect, -50, "bad"}}, TapError::Kind::ioProcCreateFailed, -50},
      {{.startError = MonitorError{Step::start, 7, "timeout"}}, TapError::Kind::deviceStartFailed, 7},
  };
  for (const auto& c : cases) {
    NativeFormatMonitorSource tap{monitors};
    // The script has to be queued before prepare, which opens the stream it applies to.
    monitors->push(c.script);
    std::optional<SystemAudioError> error;
    // startProducing runs only if prepare succeeded, so error holds the first failure of whichever
    // step the script breaks.
    if (auto prepared = tap.prepare(); !prepared) error = prepared.error();
    else if (auto started = tap.startProducing(ring, wakeup); !started) error = started.error();
    ASSERT_TRUE(error);
    const TapError* tapError = error->as<TapError>();
    ASSERT_NE(tapError, nullptr) << error->localizedDescription();
    EXPECT_EQ(tapError->kind, c.kind);
    EXPECT_EQ(tapError->status, c.code);
    // Called after a failure too: a failed start leaves the prepared stream open, and stop is what
    // gives it back.
    tap.stop();
    EXPECT_EQ(monitors->liveStreams(), 0u) << "stop releases what the failed step left";
  }
}

TEST_F(NativeFormatMonitorSourceTest, IntegerMonitorFailsTheContractAndKeepsItsStreamUntilStop) {
  monitors->nativeDescription = description(kInt, 16, 2, 4);
  auto prepared = source.prepare();
  ASSERT_FALSE(prepared.hasValue());
  ASSERT_NE(prepared.error().as<SystemAudioFormatContract::ViolationError>(), nullptr);
  EXPECT_EQ(prepared.error().as<SystemAudioFormatContract::ViolationError>()->kind, Kind::notFloat);
  // The format can be read only from an open stream, so a contract violation is found with the
  // stream already held. The caller must call stop even though prepare failed.
  EXPECT_EQ(monitors->liveStreams(), 1u);
  source.stop();
  // The second call checks that stop can be repeated with nothing left to release.
  source.stop();
  EXPECT_EQ(monitors->liveStreams(), 0u);
}

// Two lifecycles: one stream is prepared but never started, the other is started as well. Only the
// second has a connection to undo, and stopping the source twice must still stop that stream once.
TEST_F(NativeFormatMonitorSourceTest, StopReleasesExactlyWhatExists) {
  ASSERT_TRUE(source.prepare().hasValue());
  auto stream = monitors->last();
  source.stop();
  EXPECT_EQ(stream->stopCalls(), 0) << "a stream never connected has nothing to disconnect";
  ASSERT_TRUE(source.prepare().hasValue());
  ASSERT_TRUE(source.startProducing(ring, wakeup).hasValue());
  EXPECT_TRUE(source.isCapturing());
  stream = monitors->last();
  source.stop();
  source.stop();
  EXPECT_EQ(stream->stopCalls(), 1);
  EXPECT_FALSE(source.isCapturing());
  // The test shares ownership of the stream through this pointer, so it lets go before checking
  // that no stream is alive.
  stream.reset();
  EXPECT_EQ(monitors->liveStreams(), 0u);
}

TEST_F(NativeFormatMonitorSourceTest, WritesWholeFramesOnlyAndKeepsTheFirstAnchorAcrossRestarts) {
  ASSERT_TRUE(source.prepare().hasValue());
  ASSERT_TRUE(source.startProducing(ring, wakeup).hasValue());
  auto stream = monitors->last();
  // One byte short of a stereo float frame of 2 * 4 = 8 bytes.
  const unsigned char seven[7] = {};
  EXPECT_TRUE(stream->deliverBytes(seven, 7, 100));
  // A null data pointer must be ignored even though its stated size would make 8 frames.
  EXPECT_TRUE(stream->deliverBytes(nullptr, 64, 100));
  EXPECT_EQ(ring->availableFrames(), 0);
  EXPECT_EQ(signals(*wakeup), 0) << "a buffer smaller than one frame signals nothing";
  EXPECT_FALSE(source.firstHostTime());

  const std::vector<float> frames = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f};  // two frames and a half
  EXPECT_TRUE(stream->deliverInterleaved(frames, 1000));
  // Five floats make two whole stereo frames; the fifth value, 0.3, is half a frame and is dropped
  // rather than carried into the next buffer.
  EXPECT_EQ(ring->availableFrames(), 2);
  EXPECT_EQ(signals(*wakeup), 1);
  EXPECT_EQ(source.firstHostTime(), 1000u);

  source.stop();
  EXPECT_FALSE(stream->deliverInterleaved(frames, 2000)) << "no delivery after stop";
  ASSERT_TRUE(source.prepare().hasValue());
  ASSERT_TRUE(source.startProducing(ring, wakeup).hasValue());
  EXPECT_TRUE(monitors->last()->deliverInterleaved(frames, 3000));
  // stop and prepare leave the anchor alone, so the 3000 of the second run does not replace 1000.
  EXPECT_EQ(source.firstHostTime(), 1000u);
  const auto channels = drainSystemAudioSource(*ring, 2);
  // Two frames from each run, in order. A carried 0.3 would show up here as a shifted or extra
  // sample.
  EXPECT_EQ(channels[0], (std::vector<float>{0.1f, 0.2f, 0.1f, 0.2f}));
}

// Wires a fixed-format source to a hand-driven clock, a captured log and two counters for its
// callbacks. Tests that deliver buffers call syncSampleQueue before they look at the ring, the
// semaphore or the log, because buffers are handled on the source's sample queue.
class FixedFormatMonitorSourceTest : public ::testing::Test {
 protected:
  // Declared first, so the capture sink is in place before the source is built and stays until
  // after the source is destroyed.
  CaptureLog log;
  platform::ManualClock clock;
  std::shared_ptr<FakeMonitorSource> monitors = std::make_shared<FakeMonitorSource>();
  std::shared_ptr<FixedFormatMonitorSource> source =
      std::make_shared<FixedFormatMonitorSource>(2, 48000, clock, monitors);
  std::shared_ptr<AudioRingBuffer> ring = AudioRingBuffer::create(2, 1 << 16);
  std::shared_ptr<WakeupSemaphore> wakeup = std::make_shared<WakeupSemaphore>(0);
  std::atomic<int> mismatches{0};
  std::atomic<int> stops{0};

  void SetUp() override {
    source->setOnFormatMismatch([this] { ++mismatches; });
    source->setOnStreamStopped([this] { ++stops; });
  }
  // Runs prepare and startProducing and returns the fake stream, so a test can push buffers into
  // it. A given description is queued first and becomes what the stream delivers, whatever format
  // was requested.
  std::shared_ptr<FakeMonitorStream> start(std::optional<StreamDescription> delivered = std::nullopt) {
    if (delivered) monitors->push({.description = delivered});
    auto prepared = source->prepare();
    // EXPECT instead of ASSERT, because ASSERT issues a plain return and does not compile in a
    // function that returns a value.
    EXPECT_TRUE(prepared.hasValue());
    // The announced format is the requested one even if the stream will deliver another; the
    // difference comes to light only with the first buffer. The guard keeps value() from being
    // read on a failed result.
    if (prepared) { EXPECT_EQ(prepared.value(), AudioFormat::floatPlanar(48000, 2)); }
    auto started = source->startProducing(ring, wakeup);
    EXPECT_TRUE(started.hasValue());
    return monitors->last();
  }
};

TEST_F(FixedFormatMonitorSourceTest, AsksTheMonitorForFloatStereoAt48k) {
  start();
  const auto request = monitors->requests().back();
  EXPECT_EQ(request.mode, platform::audio::MonitorSource::Mode::fixedFormat);
  EXPECT_EQ(request.sampleRate, 48000);
  EXPECT_EQ(request.channelCount, 2u);
}

// Planar stereo is the one deviation that is converted instead of refused. Planes {1, 2, 3} and
// {-1, -2, -3} enter the ring as 1, -1, 2, -2, 3, -3, and the drain splits them again.
TEST_F(FixedFormatMonitorSourceTest, PlanarStereoReachesTheRingInterleavedLoggedOncePerStream) {
  auto stream = start(description(kFloat | kPlanar, 32, 2, 4));
  ASSERT_TRUE(stream->deliverPlanar({{1, 2, 3}, {-1, -2, -3}}, 500));
  ASSERT_TRUE(stream->deliverPlanar({{4, 5}, {-4, -5}}, 600));
  source->syncSampleQueue();
  const auto channels = drainSystemAudioSource(*ring, 2);
  EXPECT_EQ(channels[0], (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(channels[1], (std::vector<float>{-1, -2, -3, -4, -5}));
  EXPECT_EQ(source->firstHostTime(), 500u);
  // One wakeup per delivered buffer, not per frame.
  EXPECT_EQ(signals(*wakeup), 2);
  const std::string conversion = "SCKit: 非インターリーブ音声を検出。インターリーブへ変換して取り込みます（ch=2）";
  EXPECT_EQ(log.count(conversion), 1);

  source->stop();
  stream = start(description(kFloat | kPlanar, 32, 2, 4));
  ASSERT_TRUE(stream->deliverPlanar({{7}, {-7}}, 900));
  source->syncSampleQueue();
  EXPECT_EQ(log.count(conversion), 2) << "logged again for the new stream";
  // The new stream's buffer at 900 does not move the anchor set by the first stream.
  EXPECT_EQ(source->firstHostTime(), 500u);
  EXPECT_EQ(mismatches, 0);
}

// The format is judged on the first buffer of a stream. A failure there raises one callback and
// one log line, and the stream's later buffers are dropped without another report, a wakeup or a
// write.
TEST_F(FixedFormatMonitorSourceTest, FirstBufferFailuresReportOnceAndDropTheRestOfTheStream) {
  struct Case {
    const char* name;
    StreamDescription delivered;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"planar mono", description(kFloat | kPlanar, 32, 1, 4),
       "非インターリーブ音声の変換に対応していないチャンネル数です（1ch）"},
      {"planar 16-bit integer", description(kInt | kPlanar, 16, 2, 2), "システム音声が Float 形式ではありません"},
      {"interleaved stereo at 4 bytes", description(kFloat, 32, 2, 4),
       "システム音声のフレームバイト数が不正です（expected 8, actual 4）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the counter and the log start afresh for each; otherwise the
    // expected counts of 1 would add up.
    mismatches = 0;
    log.sink->clear();
    auto stream = start(c.delivered);
    const std::uint32_t channels = c.delivered.channelsPerFrame;
    for (int i = 0; i < 3; ++i) {
      // The delivery call must match the layout of the case, with one plane per channel for planar
      // data. The sample values do not matter since nothing may reach the ring.
      if (c.delivered.isNonInterleaved()) stream->deliverPlanar(std::vector<std::vector<float>>(channels, {1, 2}), 10);
      else stream->deliverInterleaved({1, 2, 3, 4}, 10);
    }
    source->syncSampleQueue();
    EXPECT_EQ(mismatches, 1);
    EXPECT_EQ(ring->availableFrames(), 0);
    EXPECT_EQ(signals(*wakeup), 0);
    EXPECT_EQ(log.count("SCKit first-buffer ASBD mismatch: " + c.message + " rate=48000.000000 fmt=1819304813"), 1);
    // Arrival is noted apart from the format check, so a stream with the wrong format does not
    // also look like one that has gone silent.
    EXPECT_TRUE(source->supplyMonitor().state().lastArrivalAt) << "a rejected buffer still counts as supply";
    source->stop();
  }
}

TEST_F(FixedFormatMonitorSourceTest, InterleavedStereoIsWrittenUnchanged) {
  auto stream = start();
  const unsigned char seven[7] = {};
  stream->deliverBytes(seven, 7, 5);
  source->syncSampleQueue();
  EXPECT_EQ(signals(*wakeup), 0);
  stream->deliverInterleaved({0.5f, -0.5f, 0.25f, -0.25f}, 42);
  source->syncSampleQueue();
  const auto channels = drainSystemAudioSource(*ring, 2);
  EXPECT_EQ(channels[0], (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(channels[1], (std::vector<float>{-0.5f, -0.25f}));
  EXPECT_EQ(signals(*wakeup), 1);
  // The seven-byte buffer stamped 5 held no whole frame, so the anchor comes from the first buffer
  // that did.
  EXPECT_EQ(source->firstHostTime(), 42u);
}

// Both notices from the stream are logged, but the callback fires just for the first. The total of
// exactly 2 at the end also shows that source->stop() itself does not count as a stream stopping.
TEST_F(FixedFormatMonitorSourceTest, StopReportsOncePerPreparedStream) {
  auto stream = start();
  stream->stopByItself();
  stream->stopByItself();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(log.count("SCStream stopped: the default sink changed"), 2);
  source->stop();
  auto again = start();
  again->stopByItself();
  EXPECT_EQ(stops, 2) << "a new prepare allows one more report";
}

TEST_F(FixedFormatMonitorSourceTest, LateCallbacksOfAReplacedStreamAreIgnored) {
  // A server may still be inside a callback of the stream being replaced.
  monitors->push({.deliversAfterStop = true});
  // The script queued above lets this stream go on delivering after it has been stopped.
  auto old = start();
  clock.advanceSeconds(5);
  // Started without a stop in between, so prepare itself has to replace the old stream.
  auto current = start();
  ASSERT_NE(old, current);
  // True means that the fake did make the callback, so it is the source that recognises the stale
  // stream and discards the buffer.
  EXPECT_TRUE(old->deliverInterleaved({1, 1}, 1));
  source->syncSampleQueue();
  EXPECT_EQ(ring->availableFrames(), 0);
  EXPECT_FALSE(source->supplyMonitor().state().lastArrivalAt) << "a stale buffer is no supply";
  old->stopByItself();
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(log.count("SCStream stopped: stale stream からの通知のため無視します"), 1);
  current->stopByItself();
  // The stale notice must not have used up the single report the current stream is entitled to.
  EXPECT_EQ(stops, 1);
}

// startProducing does not prepare on demand; without an earlier prepare it fails with
// streamUnavailable.
TEST_F(FixedFormatMonitorSourceTest, StartWithoutPrepareHasNoStream) {
  auto started = source->startProducing(ring, wakeup);
  ASSERT_FALSE(started.hasValue());
  ASSERT_NE(started.error().as<MonitorSourceError>(), nullptr);
  EXPECT_EQ(started.error().as<MonitorSourceError>()->kind, MonitorSourceError::Kind::streamUnavailable);
  EXPECT_EQ(started.error().localizedDescription(), "システム音声ストリームを準備できませんでした");
}

// Times are plain seconds passed in by the caller. Both limits are inclusive: armed at 100, it
// stalls at 110 but not at 109.9; after a buffer at 111, it stalls at 113 but not at 112.9.
TEST(StreamSupplyMonitorTest, StallsTenSecondsAfterArmingOrTwoAfterTheLastBuffer) {
  StreamSupplyMonitor monitor;
  EXPECT_FALSE(monitor.isStalled(1e6)) << "not armed: never stalled";
  monitor.markArmed(100);
  EXPECT_FALSE(monitor.isStalled(109.9));
  EXPECT_TRUE(monitor.isStalled(110));
  monitor.markArrival(111);
  EXPECT_FALSE(monitor.isStalled(112.9));
  EXPECT_TRUE(monitor.isStalled(113));
  // Disarms the monitor and forgets the last arrival, so even a far later time is no stall.
  monitor.reset();
  EXPECT_FALSE(monitor.isStalled(1e6));
}

}  // namespace
}  // namespace ostrel
