/*
 * Takes one system-audio recording from the choice of a backend to the finished file. A start
 * prepares a source, builds writer, observers and pipeline for the format it reports, and only
 * then lets it produce into the pipeline's ring; the session's members are set once all of that
 * has worked. A bounce stops and restarts the same source on the same pipeline, with silence
 * written for the gap in between. Source calls that prepare or produce run on the capture pool, so
 * a stop can arrive during a wait and is checked for afterwards. Ending takes requestStop, the
 * caller's wait for the drain, then finishPipeline.
 */
#include "capture/session/system_audio_capture_session.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "capture/fixed_format_monitor_source.h"
#include "capture/native_format_monitor_source.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"

namespace ostrel {

using platform::ClockKind;
using platform::Result;
using platform::media::AudioFormat;

namespace {

constexpr std::int64_t kWaveformBinsPerSecond = 100;
constexpr double kWaveformSeconds = 3.0;
constexpr double kFailedStartDrainWait = 2.0;
constexpr auto kHangWait = std::chrono::milliseconds(500);
constexpr auto kStreamLossRetry = std::chrono::milliseconds(500);
constexpr int kStreamLossAttempts = 20;
// Each pause also takes its 20 ms off the plan's budget, so the smallest budget of 500 ms allows
// 25 pauses.
constexpr auto kSilenceRetry = std::chrono::milliseconds(20);

std::string fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

SystemAudioError platformFailure(const std::string& domain, const std::string& description) {
  platform::Error error;
  error.domain = domain;
  error.description = description;
  return SystemAudioError{error};
}

}  // namespace

std::string formatText(const AudioFormat& format) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1fHz/%uch", format.sampleRate, format.channelCount);
  return text;
}

bool isBrowserMicActive(const std::set<std::string>& inputBundleIDs) {
  for (std::string identifier : inputBundleIDs) {
    // The loop variable is a copy, so it can be lower-cased in place. Taking `unsigned char` keeps
    // std::tolower defined for bytes above 127, which a signed char would pass as negative values.
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (identifier.find("chrome") != std::string::npos || identifier.find("chromium") != std::string::npos) {
      return true;
    }
  }
  return false;
}

QCoro::Task<void> waitForBrowserMicReacquisition(platform::Clock& clock, std::function<bool()> browserMicActive) {
  static const platform::log::Logger log("TapBounce");
  // A missing probe counts as no browser, so a session built without one restarts at once.
  if (!browserMicActive || !browserMicActive()) {
    log.notice("adaptive bounce: no browser holds the microphone; restarting at once");
    co_return;
  }
  log.notice("adaptive bounce: waiting for Chrome mic re-acquisition (min=1500ms, timeout=45000ms)");
  // An interrupted sleep counts as elapsed: the wait goes on by its own count.
  auto first = platform::sleep(clock, ClockKind::continuous, platform::seconds(1.5));
  co_await first;
  constexpr int kPolls = 87;  // 43.5 s in steps of 0.5 s
  // Probes at 1.5 s, 2.0 s and so on up to 44.5 s after the start. A hit ends the wait one second
  // later; after the last miss the final half second brings the total to 45 s.
  for (int poll = 0; poll < kPolls; ++poll) {
    if (browserMicActive && browserMicActive()) {
      auto hold = platform::sleep(clock, ClockKind::continuous, platform::seconds(1.0));
      co_await hold;
      log.notice("adaptive bounce: hold ended (reason=browser-mic-active)");
      co_return;
    }
    auto step = platform::sleep(clock, ClockKind::continuous, platform::seconds(0.5));
    co_await step;
  }
  log.notice("adaptive bounce: hold ended (reason=timeout)");
}

SystemAudioCaptureSession::SilencePlan SystemAudioCaptureSession::planSilence(double gapSeconds, double sampleRate) {
  SilencePlan plan;
  // Written as negated comparisons so that a NaN gap or rate is turned away along with zero and
  // negative ones.
  if (!(gapSeconds > 0) || !(sampleRate > 0)) return plan;
  plan.frames = std::llround(gapSeconds * sampleRate);
  // A gap of less than half a frame rounds to nothing: 0.00001 s at 48000 Hz is 0.48 frames.
  if (plan.frames <= 0) return {};
  // The floor of one frame keeps the division below from dividing by zero at rates under 2 Hz.
  plan.chunkFrames = std::max<std::int64_t>(1, std::llround(sampleRate * 0.25));
  // Rounds up so that a part chunk counts: 2.5 s at 48000 Hz is 120000 frames, or 10 chunks of
  // 12000; one frame more would make it 11.
  plan.chunks = std::max<std::int64_t>(1, (plan.frames + plan.chunkFrames - 1) / plan.chunkFrames);
  plan.budgetMilliseconds = std::max<std::int64_t>(500, 50 * plan.chunks);
  return plan;
}

// Keeps the clock by reference, so the clock must outlive the session. The three hooks set here
// are defaults; two of them capture `this`, which holds because the session can be neither copied
// nor moved.
SystemAudioCaptureSession::SystemAudioCaptureSession(platform::Clock& clock,
                                                     std::shared_ptr<platform::audio::MonitorSource> monitors,
                                                     std::function<bool()> browserMicActive)
    : clock_(clock), monitors_(std::move(monitors)), browserMicActive_(std::move(browserMicActive)) {
  makeSource = [this](SystemAudioBackend backend) -> std::shared_ptr<SystemAudioCapture> {
    if (backend == SystemAudioBackend::fixedFormat) return std::make_shared<FixedFormatMonitorSource>(2, 48000, clock_, monitors_);
    return std::make_shared<NativeFormatMonitorSource>(monitors_);
  };
  screenRecordingGranted = [] { return platform::permissions::ScreenCaptureAccess::system()->preflight(); };
  supplyStallWait = [this] {
    return waitForBrowserMicReacquisition(clock_, browserMicActive_);
  };
}

SystemAudioCaptureSession::~SystemAudioCaptureSession() = default;

// Tries the backends in order until one starts, with a new source for each attempt. Only the last
// backend's error reaches the caller; those before it are just logged. The microphone anchor is
// kept even when all attempts fail.
QCoro::Task<Result<void, SystemAudioError>> SystemAudioCaptureSession::startWithBackendFallback(
    std::filesystem::path outputURL, std::shared_ptr<MuteGate> muteGate, ObserversBuilder observers,
    MicAnchor micAnchor, Callback onFormatMismatch) {
  micAnchor_ = std::move(micAnchor);
  std::vector<SystemAudioBackend> backends;
  // An empty hook counts as not granted, which leaves the fixed-format backend alone.
  if (screenRecordingGranted && screenRecordingGranted()) {
    backends = {SystemAudioBackend::fixedFormat, SystemAudioBackend::nativeFormat};
  } else {
    backends = {SystemAudioBackend::fixedFormat};
    log_.notice("tap fallback suppressed because screen recording is not granted");
  }
  if (backends.empty()) co_return platform::fail(SystemAudioError{SystemAudioStartError{}});
  for (std::size_t i = 0; i < backends.size(); ++i) {
    const SystemAudioBackend backend = backends[i];
    std::shared_ptr<SystemAudioCapture> source = makeSource(backend);
    if (auto* fixedFormat = dynamic_cast<FixedFormatMonitorSource*>(source.get())) {
      // The callback is stored in the source itself, so a strong pointer here would make the
      // source keep itself alive.
      std::weak_ptr<SystemAudioCapture> weak = source;
      // The callback holds the flag by its own shared pointer instead of going through the
      // session, which it can therefore outlive.
      auto flag = failureFlag_;
      fixedFormat->setOnFormatMismatch([weak, flag, onFormatMismatch] {
        // On the sample queue: once per session, whichever source reports it.
        if (!flag->trySet()) return;
        // The stop runs off the sample queue that reported the mismatch, and does nothing if the
        // source is gone by then.
        platform::ThreadPool::capture().post([weak] {
          if (auto current = weak.lock()) current->stop();
        });
        platform::MainExecutor::post([onFormatMismatch] {
          if (onFormatMismatch) onFormatMismatch();
        });
      });
      // Both stream-stopped reports are read from the session here, once per source, so they have
      // to be set before the start.
      fixedFormat->setOnStreamStopped(onMonitorStreamStopped);
    } else if (auto* tap = dynamic_cast<NativeFormatMonitorSource*>(source.get())) {
      tap->setOnStreamStopped(onTapStreamStopped);
    }
    // Path, gate and observer builder are passed as copies because the next backend needs them
    // again. The builder can thus run twice, once for each attempt that gets past its writer.
    auto starting = start(source, outputURL, muteGate, observers);
    auto started = co_await starting;
    if (started) {
      activeBackend_ = backend;
      log_.notice(std::string("system audio backend adopted: ") + backendName(backend));
      co_return Result<void, SystemAudioError>{};
    }
    log_.error(std::string(backendName(backend)) + " source failed: " + started.error().localizedDescription());
    if (i + 1 == backends.size()) co_return platform::fail(std::move(started).error());
  }
  co_return platform::fail(SystemAudioError{SystemAudioStartError{}});
}

// Each failure after this point stops the source and returns before any member is set, so a failed
// attempt leaves nothing of itself in the session and the next backend can be tried. The active
// backend is left to the caller.
QCoro::Task<Result<void, SystemAudioError>> SystemAudioCaptureSession::start(std::shared_ptr<SystemAudioCapture> source,
                                                                             std::filesystem::path outputURL,
                                                                             std::shared_ptr<MuteGate> muteGate,
                                                                             ObserversBuilder observers) {
  auto preparing = platform::runOn(platform::ThreadPool::capture(), [source] { return source->prepare(); });
  auto prepared = co_await preparing;
  if (!prepared) {
    source->stop();
    co_return platform::fail(std::move(prepared).error());
  }
  const AudioFormat format = prepared.value();
  // The file gets a single channel, while the observers and the pipeline are still built for the
  // source's full format.
  auto writer = ALACFileWriter::create(outputURL, format, /*downmixToMono=*/true);
  if (!writer) {
    source->stop();
    co_return platform::fail(platformFailure("ALACFileWriter", writer.error().description()));
  }
  auto waveform = std::make_shared<WaveformConsumer>(format, kWaveformBinsPerSecond, kWaveformSeconds);
  // The session's own waveform goes first. The caller's observers are built only now because they
  // need the format that prepare reported.
  std::vector<std::shared_ptr<AudioObserver>> all{waveform};
  if (observers) {
    for (auto& observer : observers(format)) all.push_back(std::move(observer));
  }
  // A null result carries no reason, so the error below names the format instead.
  auto pipeline = AudioPipeline::create(format, std::move(all), writer.value(), muteGate);
  if (!pipeline) {
    source->stop();
    co_return platform::fail(platformFailure("AudioPipeline", "cannot build the capture pipeline for " +
                                                                  formatText(format)));
  }
  // The consumer runs before the producer starts, so the ring is being emptied from the first
  // frame on.
  pipeline->startDrainThread();
  auto ring = pipeline->sharedRing();
  auto wakeup = pipeline->sharedWakeup();
  auto producing = platform::runOn(platform::ThreadPool::capture(),
                                   [source, ring, wakeup] { return source->startProducing(ring, wakeup); });
  auto produced = co_await producing;
  if (!produced) {
    // Producer first, then consumer, so that the source is told to stop before the pipeline it
    // feeds.
    source->stop();
    pipeline->stop();
    // Blocks the main thread briefly so the drain thread is done with the writer.
    (void)pipeline->awaitCompletion(kFailedStartDrainWait);
    co_return platform::fail(std::move(produced).error());
  }
  // The point where the attempt becomes the session's. These five members are set together here
  // and cleared together in finishPipeline.
  source_ = std::move(source);
  pipeline_ = std::move(pipeline);
  writer_ = std::move(writer).value();
  waveform_ = std::move(waveform);
  lockedFormat_ = format;
  co_return Result<void, SystemAudioError>{};
}

// Only asks; the caller still has to wait for the drain. The flag is not cleared again, so a
// bounce that is waiting, or one begun later, gives up when it next checks.
void SystemAudioCaptureSession::requestStop() {
  stopRequested_ = true;
  if (source_) source_->stop();
  if (pipeline_) pipeline_->stop();
}

SystemAudioCaptureSession::FinishResult SystemAudioCaptureSession::finishPipeline(bool finished) {
  if (!pipeline_ || !writer_) return {};
  FinishResult result;
  result.droppedFrames = pipeline_->ringBuffer().droppedFrames();
  // The drain thread may still be using the writer, so its figures are not read and nothing is
  // released. The caller can come back with `true` once the drain has ended.
  if (!finished) {
    log_.error("speaker pipeline finish timed out; retaining pipeline to avoid UAF");
    result.retained = true;
    return result;
  }
  result.durationSeconds = writer_->duration();
  result.frames = writer_->framesWritten();
  result.error = writer_->firstError();
  // Backend and microphone anchor outlive the finish, but the source does not: read
  // offsetFromMicSeconds before this, as it answers 0.0 without a source.
  pipeline_.reset();
  writer_.reset();
  waveform_.reset();
  source_.reset();
  lockedFormat_.reset();
  return result;
}

// Positive when system audio began after the microphone: 5.25e9 ns against 5.0e9 ns gives 0.25 s.
// The result is also 0.0 while either first time is unknown.
double SystemAudioCaptureSession::offsetFromMicSeconds() const {
  if (!source_ || !micAnchor_) return 0.0;
  const auto system = source_->firstHostTime();
  if (!system) return 0.0;
  const auto mic = micAnchor_();
  if (!mic) return 0.0;
  // Host times are nanoseconds already.
  return (static_cast<double>(*system) - static_cast<double>(*mic)) / 1e9;
}

QCoro::Task<bool> SystemAudioCaptureSession::bounceAfterHang() {
  auto bouncing = bounce(BounceCause::hang);
  co_return co_await bouncing;
}

QCoro::Task<bool> SystemAudioCaptureSession::bounceAfterSupplyStall() {
  auto bouncing = bounce(BounceCause::supplyStall);
  co_return co_await bouncing;
}

QCoro::Task<bool> SystemAudioCaptureSession::bounceAfterStreamLoss() {
  auto bouncing = bounce(BounceCause::streamLoss);
  co_return co_await bouncing;
}

// Returns true only when the source produces again. On failure the source is stopped but pipeline,
// writer and locked format stay, so the file can still be finished.
QCoro::Task<bool> SystemAudioCaptureSession::bounce(BounceCause cause) {
  if (!source_ || !pipeline_ || !lockedFormat_) co_return false;
  const auto bounceStart = clock_.now(ClockKind::wall);
  log_.notice("bounce: stopping system audio source (tap+aggregate)");
  // Local owners keep source and pipeline alive across the waits below, during which
  // finishPipeline may drop the session's own.
  std::shared_ptr<SystemAudioCapture> stopped = source_;
  std::shared_ptr<AudioPipeline> pipeline = pipeline_;
  stopped->stop();
  if (cause == BounceCause::hang) {
    auto wait = platform::sleep(clock_, ClockKind::continuous, kHangWait);
    co_await wait;
  } else if (cause == BounceCause::supplyStall && supplyStallWait) {
    auto wait = supplyStallWait();
    co_await wait;
  }
  // A finish during the wait clears the source and a new start replaces it; in both cases this
  // bounce no longer has a session to restore.
  if (stopRequested_ || source_ != stopped) {
    log_.notice("bounce: aborted (stop requested during teardown wait)");
    co_return false;
  }
  auto preparing = platform::runOn(platform::ThreadPool::capture(), [stopped] { return stopped->prepare(); });
  auto prepared = co_await preparing;
  // A server that is coming back, or a sink that another replaces, answers a little later.
  for (int attempt = 1; cause == BounceCause::streamLoss && !prepared && attempt < kStreamLossAttempts; ++attempt) {
    log_.notice("bounce: source not ready yet (" + prepared.error().localizedDescription() + "); retrying");
    // Puts the source back to stopped, so that the next prepare starts from the same state as the
    // first.
    stopped->stop();
    auto pause = platform::sleep(clock_, ClockKind::continuous, kStreamLossRetry);
    co_await pause;
    if (stopRequested_ || source_ != stopped) {
      log_.notice("bounce: aborted (stop requested during teardown wait)");
      co_return false;
    }
    auto again = platform::runOn(platform::ThreadPool::capture(), [stopped] { return stopped->prepare(); });
    prepared = co_await again;
  }
  if (!prepared) {
    log_.error("bounce: prepare/startProducing failed: " + prepared.error().localizedDescription());
    stopped->stop();
    co_return false;
  }
  // Ring, observers and writer were built for the locked format and cannot take another one
  // midway. The format is missing if the session was finished during the prepare.
  if (!lockedFormat_ || prepared.value() != *lockedFormat_) {
    log_.error("bounce: restarted format (" + formatText(prepared.value()) + ") != locked format (" +
               (lockedFormat_ ? formatText(*lockedFormat_) : std::string("nil")) + "); giving up");
    stopped->stop();
    co_return false;
  }
  // The requested stop may have reached the source before its prepare was done, so it is stopped
  // once more.
  if (stopRequested_) {
    log_.notice("bounce: aborted after prepare (stop requested); tearing down new tap");
    stopped->stop();
    co_return false;
  }
  // Covers the stop, the waits and all prepare attempts, but not the silence writing or the start
  // of production that follow.
  const double gap = platform::toSeconds(clock_.now(ClockKind::wall) - bounceStart);
  // Before the source produces again, so the zeros stand where the missing audio belongs.
  auto filling = insertSilence(gap, pipeline);
  co_await filling;
  auto ring = pipeline->sharedRing();
  auto wakeup = pipeline->sharedWakeup();
  auto producing = platform::runOn(platform::ThreadPool::capture(),
                                   [stopped, ring, wakeup] { return stopped->startProducing(ring, wakeup); });
  auto produced = co_await producing;
  if (!produced) {
    log_.error("bounce: prepare/startProducing failed: " + produced.error().localizedDescription());
    stopped->stop();
    co_return false;
  }
  log_.notice("bounce: resumed capture (gap=" + fixed(gap) + "s)");
  co_return true;
}

QCoro::Task<std::int64_t> SystemAudioCaptureSession::insertSilence(double gapSeconds,
                                                                   std::shared_ptr<AudioPipeline> pipeline) {
  if (!pipeline || !lockedFormat_) co_return 0;
  const SilencePlan plan = planSilence(gapSeconds, lockedFormat_->sampleRate);
  if (plan.frames <= 0) co_return 0;
  std::int64_t remaining = plan.frames;
  std::int64_t budget = plan.budgetMilliseconds;
  while (remaining > 0) {
    const std::int64_t chunk = std::min(remaining, plan.chunkFrames);
    // On failure `remaining` stays as it is and the same chunk is tried again after the pause.
    if (pipeline->ringBuffer().fillSilence(chunk)) {
      // Wakes the drain thread after each chunk, so that it makes room for the next ones.
      pipeline->signalWakeup();
      remaining -= chunk;
      continue;
    }
    // One budget serves the whole gap and only pauses draw on it; chunks that fit at once cost
    // nothing.
    if (budget > 0) {
      // The drain thread has not caught up: give it a moment.
      budget -= kSilenceRetry.count();
      auto pause = platform::sleep(clock_, ClockKind::continuous, kSilenceRetry);
      co_await pause;
      continue;
    }
    log_.error("bounce: silence insert gave up (ring full) — " + std::to_string(remaining) +
               " frame(s) gap uncorrected");
    break;
  }
  // Less than planned when the budget ran out; the bounce goes on regardless, with the file short
  // by the rest.
  co_return plan.frames - remaining;
}

}  // namespace ostrel
